#pragma once
// How long a test waits for something that should happen soon: an answer,
// an event, a thread reaching a point. A quiet run takes milliseconds; a
// loaded two-core machine running the sanitizer build can take a hundred
// times that. A wait that only ends when something is wrong costs nothing
// when all is well, so the bound is generous; a test that needs more says
// so beside its own wait.

#include <chrono>

namespace quarl::framework::testing {

inline constexpr std::chrono::milliseconds TEST_WAIT{120'000};

}  // namespace quarl::framework::testing

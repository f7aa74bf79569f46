#pragma once
// What a call writes to standard error, for the diagnostic lines tests
// check word for word.

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace quarl::testing {

// Runs `f` with standard error captured; answers what it returned and the
// text it wrote.
template <class F>
auto capture_stderr(F&& f) {
  ::testing::internal::CaptureStderr();
  auto result = std::forward<F>(f)();
  std::string written = ::testing::internal::GetCapturedStderr();
  return std::pair{std::move(result), std::move(written)};
}

}  // namespace quarl::testing

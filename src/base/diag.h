#pragma once
// Diagnostic lines for people reading standard error. Never pass a secret
// (token, webhook address) here.

#include <string_view>

namespace quarl {

// Writes "[quarl] " + line + "\n" to standard error in one write, so lines
// from several threads do not interleave.
void diag(std::string_view line);

}  // namespace quarl

// Everything this program writes to standard error, from its first test to
// its last, is held and searched for the tokens: none may ever appear in a
// diagnostic line.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "support/stderr_capture.h"

namespace {

class NoTokenOnStderr : public ::testing::Environment {
 public:
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override {
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.find("secret_"), std::string::npos) << written;
    std::cerr << written;  // still shown, after the check
  }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new NoTokenOnStderr);

}  // namespace

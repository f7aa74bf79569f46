// Everything this program writes to standard error, from its first test to
// its last, is held and searched for the webhook addresses: none may ever
// appear in a diagnostic line.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

namespace {

class NoAddressOnStderr : public ::testing::Environment {
 public:
  void SetUp() override { ::testing::internal::CaptureStderr(); }
  void TearDown() override {
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.find("T0SECRET"), std::string::npos) << written;
    std::cerr << written;  // still shown, after the check
  }
};

[[maybe_unused]] auto* const registered =
    ::testing::AddGlobalTestEnvironment(new NoAddressOnStderr);

}  // namespace

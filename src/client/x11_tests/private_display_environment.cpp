// Every window test of this program runs on a display server of its own, started before the
// first test and gone with the process: the tests run beside one another and the rest of the
// suite, and none draws on the desktop of whoever runs them.
#include <gtest/gtest.h>

#include "platform/testing/private_display.hpp"

namespace {

class PrivateDisplay : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(platform_test::use_private_display(), ""); }
};

[[maybe_unused]] ::testing::Environment* const private_display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplay);

}  // namespace

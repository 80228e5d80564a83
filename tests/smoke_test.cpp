/*
 * Builds a TestCore and checks that one command, get_settings, succeeds.
 */
#include <gtest/gtest.h>
#include "support/test_core.h"
TEST(Smoke, Builds) { telvar::test::TestCore tc; EXPECT_TRUE(tc.call("get_settings").ok); }

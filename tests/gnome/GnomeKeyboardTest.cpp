// The key labels of a GNOME session come from its input sources, read
// afresh at each look.

#include "Platform/Input/GnomeEventSink.hpp"
#include "tests/support/GnomeSession.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessary_test {
namespace {

TEST(GnomeKeyboard, FollowsTheSessionsInputSource) {
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    platform::GnomeKeyboardSource source;
    if (!GnomeSession::setInputSource("us")) GTEST_SKIP() << "no input-sources schema";
    auto us = source.current();
    ASSERT_TRUE(us);
    EXPECT_EQ(us->text(0, false), "a");  // the key of "a" on a US keyboard
    ASSERT_TRUE(GnomeSession::setInputSource("fr"));
    auto french = source.current();
    ASSERT_TRUE(french);
    EXPECT_EQ(french->text(0, false), "q");
    EXPECT_EQ(french->text(12, false), "a");
    ASSERT_TRUE(GnomeSession::setInputSource("de+nodeadkeys"));
    EXPECT_EQ(source.current()->text(16, false), "z");  // y and z change places
}

}  // namespace
}  // namespace tessary_test

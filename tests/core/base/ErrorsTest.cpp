/*
 * Checks that systemErrorText turns ENOENT into its plain sentence and still gives text for number
 * 99999.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "core/base/Errors.hpp"

namespace zorvimate {
namespace {

TEST(ErrorsTest, SystemErrorTextIsTheSystemsSentence) {
    EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
    EXPECT_FALSE(systemErrorText(99999).empty());
}

}  // namespace
}  // namespace zorvimate

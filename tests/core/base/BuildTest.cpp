/*
 * Checks the version tag: "dev" by default, then whatever start-up sets, with question marks for
 * unknown parts.
 */
#include <string>

#include <gtest/gtest.h>

#include "BuildInfo.hpp"
#include "core/base/Build.hpp"

namespace zorvimate {
namespace {

TEST(BuildTest, TagIsDevUntilStartUpSetsIt) {
    EXPECT_EQ(Build::tag(), "dev");
    Build::setTag(Build::builtTag());
    EXPECT_EQ(Build::tag(), std::string("v") + buildinfo::version + " build " + buildinfo::buildNumber);
    // The tag is shared by the whole process, so it is put back for tests that run later and
    // expect the default.
    Build::setTag("dev");
}

TEST(BuildTest, MissingPartsAreWrittenAsQuestionMarks) {
    EXPECT_EQ(Build::tagFor("1.4", "12"), "v1.4 build 12");
    EXPECT_EQ(Build::tagFor(std::nullopt, "12"), "v? build 12");
    EXPECT_EQ(Build::tagFor("1.4", std::nullopt), "v1.4 build ?");
    EXPECT_EQ(Build::tagFor(std::nullopt, std::nullopt), "v? build ?");
}

}  // namespace
}  // namespace zorvimate

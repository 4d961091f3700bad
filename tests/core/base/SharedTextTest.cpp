/*
 * Pins down a text value whose copies share one buffer, and which compares, hashes, joins and
 * prints just like the std::string it was made from.
 */
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/base/SharedText.hpp"

namespace zorvimate {
namespace {

TEST(SharedTextTest, CopiesShareOneTextAndAssignmentReplacesOnlyItsOwn) {
    const SharedText original(std::string(400, 'd'));
    SharedText copy = original;
    EXPECT_TRUE(copy.sharesWith(original));
    // The same address shows that no bytes were copied, which equal contents would not.
    EXPECT_EQ(copy.data(), original.data());

    copy = "edited";
    EXPECT_FALSE(copy.sharesWith(original));
    EXPECT_EQ(original.str(), std::string(400, 'd'));
    EXPECT_EQ(copy, "edited");
}

TEST(SharedTextTest, ReadsComparesAndHashesLikeItsText) {
    const SharedText empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty, "");
    EXPECT_EQ(empty, SharedText(""));

    const SharedText text("a|b");
    const std::string same = "a|b";
    EXPECT_EQ(text, same);
    EXPECT_EQ(same, text);
    EXPECT_EQ(text, SharedText(same));  // equal texts stored apart are equal
    EXPECT_NE(text, "a|c");
    // Matches the plain string's hash, so equal texts hash alike even when they are stored apart.
    EXPECT_EQ(std::hash<SharedText>{}(text), std::hash<std::string>{}(same));
    EXPECT_EQ("<" + text + ">", "<a|b>");
    EXPECT_EQ(text.find("|"), 1u);

    std::ostringstream out;
    out << text;
    EXPECT_EQ(out.str(), "a|b");
}

}  // namespace
}  // namespace zorvimate

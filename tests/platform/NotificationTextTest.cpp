/*
 * Pins down the texts that desktop notifications are built from: the joined lines of a change
 * notice, the body and identifier of an alert, and the escaping of markup. The title hash is
 * checked against fixed numbers because the alert identifier is made from it.
 */
#include <gtest/gtest.h>

#include "platform/NotificationText.hpp"

namespace zorvimate {
namespace {

TEST(NotificationTextTest, ChangeNoticeAndAlertTexts) {
    EXPECT_EQ(changeNotification({"Mon 3 Jun: Flight added", "Tue 4 Jun: Meeting moved"}, "Zorvimate", "calendar feed"),
              (DesktopNotification{"Zorvimate: your calendar feed changed",
                                   "Mon 3 Jun: Flight added\nTue 4 Jun: Meeting moved", "changes"}));
    // No changes give an empty body, without a stray line break.
    EXPECT_EQ(changeNotification({}, "Zorvimate", "feed").body, "");

    const auto alert = alertNotification({"Syncing has failed", "Since Mon 3 Jun 14:05.", "09:14"});
    EXPECT_EQ(alert.title, "Syncing has failed");
    EXPECT_EQ(alert.body, "Since Mon 3 Jun 14:05.\nLast successful sync: 09:14");
    // The identifier depends on the title alone, so alerts with the same title share it whatever
    // their body says.
    EXPECT_EQ(alert.identifier, "alert-" + std::to_string(titleHash("Syncing has failed")));
    EXPECT_EQ(alertNotification({"t", "b", ""}).body, "b\nLast successful sync: ");
}

TEST(NotificationTextTest, TheTitleHashIsTheSameInEveryRun) {
    // FNV-1a, 64 bits, read as a signed number: fixed values, not a per-process seed.
    EXPECT_EQ(titleHash(""), static_cast<std::int64_t>(0xcbf29ce484222325ULL));
    EXPECT_EQ(titleHash("a"), static_cast<std::int64_t>(0xaf63dc4c8601ec8cULL));
    EXPECT_LT(titleHash(""), 0) << "a negative hash keeps its minus sign";
    // The first dash belongs to the prefix and the second is the minus sign of the hash.
    EXPECT_EQ(alertNotification({"", "", ""}).identifier, "alert--3750763034362895579");
    EXPECT_NE(titleHash("Outlook needs you"), titleHash("Google needs you"));
}

TEST(NotificationTextTest, EscapesTheMarkupCharacters) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // An ampersand is escaped even where it already begins an entity, but those produced by the
    // escaping are not escaped again. Quotes stay as they are.
    const Case cases[] = {
        {"<a href=\"https://x\">link</a>", "&lt;a href=\"https://x\"&gt;link&lt;/a&gt;"},
        {"Fish & chips", "Fish &amp; chips"},
        {"&amp; stays visible", "&amp;amp; stays visible"},
        {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(escapeNotificationMarkup(c.text), c.expected);
    }
}

}  // namespace
}  // namespace zorvimate

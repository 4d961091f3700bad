#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/XdgUrlOpener.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

/// A stand-in for xdg-open that writes how many arguments it got and the
/// first one to a file beside it, then ends with the given status.
std::filesystem::path recordingOpener(const TempDir& folder, int status) {
    const auto script = folder / ("opener-" + std::to_string(status));
    writeFile(script, "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/arguments\"\nexit " +
                          std::to_string(status) + "\n");
    chmod(script.c_str(), 0700);
    return script;
}

TEST(XdgUrlOpenerTest, HandsTheAddressOverAsOneArgumentWithoutAShell) {
    TempDir folder;
    XdgUrlOpener opener(recordingOpener(folder, 0).string());
    const std::string pwned = (folder / "pwned").string();
    const std::string addresses[] = {
        "https://example.com/help#sync",
        "mailto:anna@example.com?subject=Hello there",
        "/home/anna/My Files/zorvimate history.ics",
        "https://example.com/$(touch " + pwned + ");`touch " + pwned + "`|cat 'x' \"y\"",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(opener.open(address));
        EXPECT_EQ(readFile(folder / "arguments"), "1\n" + address);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "pwned"));
}

TEST(XdgUrlOpenerTest, FailsWhenTheOpenerFailsOrIsMissing) {
    TempDir folder;
    EXPECT_FALSE(XdgUrlOpener(recordingOpener(folder, 3).string()).open("https://example.com"));
    EXPECT_FALSE(XdgUrlOpener((folder / "no-such-opener").string()).open("https://example.com"));
    EXPECT_FALSE(XdgUrlOpener("zorvimate-no-such-opener").open("https://example.com"));
}

}  // namespace
}  // namespace zorvimate

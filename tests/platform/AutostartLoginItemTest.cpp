/*
 * Checks the login item against real files in throwaway folders: what it writes when switched on,
 * how it reads back an entry that something else changed, and which paths it picks for the folder
 * and the program. The expected Exec text is compared with both the quoting function and the
 * written entry, and the entry then goes through the external desktop-file-validate program, which
 * must be installed for that test to pass. Each test builds its own item and folder, so the tests
 * can run in any order.
 */
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "core/base/Errors.hpp"
#include "platform/AutostartLoginItem.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

/// desktop-file-validate's verdict on an entry: empty when it is valid.
std::string validatorComplaints(const std::filesystem::path& entry) {
    // popen hands over standard output only, so 2>&1 is what brings error messages into the
    // result. The single quotes keep a path with spaces as one shell word.
    const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "could not run desktop-file-validate";
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    // Output that comes with exit status 0 is dropped, so mere hints don't count as complaints. A
    // failure without output becomes "failed", because an empty string would read as valid.
    return status == 0 ? std::string() : output.empty() ? "failed" : output;
}

TEST(AutostartLoginItemTest, QuotesTheProgramPathAsTheDesktopEntryFormatAsks) {
    struct Case {
        const char* name;
        std::string program;
        std::string exec;
    };
    // Two layers of escaping add up here. Inside the quotes, a double quote, backslash, dollar or
    // backtick gets a backslash, and the entry's string format then doubles every backslash: one
    // backslash in the path becomes two, then four, and $ becomes \\$. A percent sign is doubled
    // instead, since %u would be a field code.
    const Case cases[] = {
        {"plain", "/usr/bin/zorvimate", R"("/usr/bin/zorvimate")"},
        {"spaces", "/opt/My Apps/zorvimate", R"("/opt/My Apps/zorvimate")"},
        {"double quote", R"(/opt/say "hi"/zorvimate)", R"("/opt/say \\"hi\\"/zorvimate")"},
        {"single quote", "/home/anna's/zorvimate", R"("/home/anna's/zorvimate")"},
        {"backslash", R"(/opt/back\slash/zorvimate)", R"("/opt/back\\\\slash/zorvimate")"},
        {"dollar", "/opt/$HOME/zorvimate", R"("/opt/\\$HOME/zorvimate")"},
        {"backtick", "/opt/`id`/zorvimate", R"("/opt/\\`id\\`/zorvimate")"},
        {"percent", "/opt/100%u/zorvimate", R"("/opt/100%%u/zorvimate")"},
        {"shell characters", "/opt/a;b&c|d<e>f(g)*?#~/zorvimate", R"("/opt/a;b&c|d<e>f(g)*?#~/zorvimate")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AutostartLoginItem::execArgument(c.program), c.exec);

        // The whole entry, as written, is one the desktop's own checker accepts.
        TempDir folder;
        AutostartLoginItem item("com.example.zorvimate", "Zorvimate", folder.path(), c.program);
        item.setEnabled(true);
        const std::string entry = readFile(item.entryPath());
        // The newlines on both sides make this match a whole line, so extra text after the
        // argument fails too.
        EXPECT_NE(entry.find("\nExec=" + c.exec + "\n"), std::string::npos) << entry;
        EXPECT_EQ(validatorComplaints(item.entryPath()), "");
    }
}

TEST(AutostartLoginItemTest, EnablingWritesTheEntryAndDisablingRemovesIt) {
    TempDir folder;
    // Neither level exists yet, so enabling has to create both.
    const auto autostart = folder / "config" / "autostart";
    AutostartLoginItem item("com.example.zorvimate", "Zorvimate", autostart, "/usr/bin/zorvimate");
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(item.requiresApproval());
    EXPECT_EQ(item.entryPath(), autostart / "com.example.zorvimate.desktop");

    item.setEnabled(true);  // creates the folder as well
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(readFile(item.entryPath()),
              "[Desktop Entry]\nType=Application\nName=Zorvimate\nExec=\"/usr/bin/zorvimate\"\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());

    item.setEnabled(false);
    EXPECT_FALSE(std::filesystem::exists(item.entryPath()));
    EXPECT_FALSE(item.isEnabled());
    // Disabling with the entry already gone must be harmless.
    EXPECT_NO_THROW(item.setEnabled(false));
}

TEST(AutostartLoginItemTest, AnEntryTheDesktopHidIsNotEnabled) {
    struct Case {
        const char* name;
        std::string entry;
        bool enabled;
    };
    // Hidden counts only as an exact key inside the [Desktop Entry] group, with spaces around the
    // equals sign allowed.
    const Case cases[] = {
        {"plain entry", "[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
        {"hidden with spaces", "[Desktop Entry]\nHidden = true\n", false},
        {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
        {"hidden in another group", "[Desktop Entry]\nExec=x\n[Desktop Action x]\nHidden=true\n", true},
        {"a comment", "[Desktop Entry]\n# Hidden=true\n", true},
        {"a key that only starts so", "[Desktop Entry]\nHiddenish=true\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        AutostartLoginItem item("com.example.zorvimate", "Zorvimate", folder.path(), "/usr/bin/zorvimate");
        // The entry is written behind the item's back, so isEnabled has to take its answer from
        // the file and not from an earlier setEnabled.
        writeFile(item.entryPath(), c.entry);
        EXPECT_EQ(item.isEnabled(), c.enabled);
    }
}

TEST(AutostartLoginItemTest, AFolderThatCannotBeWrittenIsAnErrorWithASentence) {
    TempDir folder;
    // A plain file in the folder's place makes the write fail even for root, which permission bits
    // would not.
    writeFile(folder / "autostart", "a file where the folder should be");
    AutostartLoginItem item("com.example.zorvimate", "Zorvimate", folder / "autostart", "/usr/bin/zorvimate");
    try {
        item.setEnabled(true);
        FAIL() << "no error";
    } catch (const ZorvimateError& e) {
        // rfind with position 0 tests for a prefix; the reason after the colon is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Could not write the autostart entry " + item.entryPath().string() + ": ", 0), 0U)
            << e.what();
    }
    EXPECT_FALSE(item.isEnabled());
}

TEST(AutostartLoginItemTest, TheFolderFollowsXdgConfigHome) {
    struct Case {
        const char* name;
        const char* configHome;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"set", "/tmp/zorvimate-config", "/tmp/zorvimate-config/autostart"},
        {"unset", nullptr, "/home/anna/.config/autostart"},
        {"empty", "", "/home/anna/.config/autostart"},
        {"relative, so ignored", "config", "/home/anna/.config/autostart"},
    };
    // Three of the four cases fall back to HOME, so it is pinned for the whole loop.
    const test::ScopedEnvironment home("HOME", "/home/anna");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ScopedEnvironment configHome("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ(AutostartLoginItem::defaultAutostartFolder(), c.expected);
    }
}

TEST(AutostartLoginItemTest, TheRunningProgramIsAnAbsolutePathToThisExecutable) {
    const auto program = AutostartLoginItem::runningProgram();
    EXPECT_TRUE(program.is_absolute());
    // This is the test binary's own name, so renaming the build target means changing it here.
    EXPECT_EQ(program.filename(), "platform_tests");
}

}  // namespace
}  // namespace zorvimate

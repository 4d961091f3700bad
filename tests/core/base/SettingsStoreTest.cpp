/*
 * Exercises a settings store that keeps text values by key in a JSON file, and the static readers
 * that turn a snapshot of it into a flag, an integer or a number of alarm minutes. The fixture
 * gives a test its own folder and collects what goes to CoreLog, because a refused save returns
 * only false and puts its reason in the log. Two ways of reading are told apart: read() throws
 * SettingsReadError when something unusable is in the file's place, while all() then gives an
 * empty snapshot. The tests look at the file on disk as well as at the store's answers.
 */
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "support/TempDir.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/SettingsStore.hpp"

namespace zorvimate {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// A member's text in a written file; none when it is missing or not text.
// Indexing a read-only document by a missing key would end the whole test
// binary instead of failing the one check.
std::optional<std::string> textOf(const nlohmann::json& document, const std::string& key) {
    // On a document that is not an object, find also gives end(), so that case comes back as none
    // too.
    const auto found = document.find(key);
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The log sink holds a pointer to the fixture, so it is installed in SetUp and has to be gone
// before the fixture is destroyed.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreLog::set([this](const std::string& line) {
            // The two-writer test saves from threads of its own, so a line logged there would
            // arrive off the main thread.
            std::lock_guard lock(linesMutex_);
            lines_.push_back(line);
        });
    }
    // An empty sink replaces the one that captured this; a line logged after the test would
    // otherwise be pushed into a destroyed vector.
    void TearDown() override { CoreLog::set({}); }

    // Gives a copy taken under the lock, so a test can look at size and last line without holding
    // the mutex.
    std::vector<std::string> lines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

    TempDir dir_;
    // Built from dir_, which must stay declared above it, since members are initialised in order
    // of declaration.
    std::filesystem::path file_ = dir_ / "settings.json";

private:
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
};

// A missing file is a normal empty state, not a read error, and reading alone must not create it.
TEST_F(SettingsStoreTest, NoFileReadsAsEmptyAndNothingIsCreated) {
    SettingsStore store(file_);
    EXPECT_TRUE(store.read().empty());
    EXPECT_TRUE(store.all().empty());
    EXPECT_FALSE(std::filesystem::exists(file_));
}

TEST_F(SettingsStoreTest, FilesFromOtherToolsReadAsTextAndAreNormalisedOnTheNextWrite) {
    writeFile(file_, R"({"NotifyEnabled": true, "Quiet": false, "CheckEvery": 30, "Big": 18446744073709551615,
        "Neg": -4, "Half": 1.5, "Whole": 30.0, "Extra": [1, 2], "Obj": {"a": "b"}, "Name": null, "S": "x"})");
    SettingsStore store(file_);
    // Booleans become 1 or 0 and numbers their decimal text, with 30.0 losing its fraction. Big is
    // 2^64 - 1, which fits only an unsigned 64-bit integer. The array, the object and the null
    // have no text form and are left out.
    const SettingsSnapshot expected = {
        {"NotifyEnabled", "1"}, {"Quiet", "0"},  {"CheckEvery", "30"}, {"Big", "18446744073709551615"},
        {"Neg", "-4"},          {"Half", "1.5"}, {"Whole", "30"},      {"S", "x"},
    };
    EXPECT_EQ(store.read(), expected);

    // A save writes back what was read plus the change, so setting one unrelated key turns the old
    // values into text and drops the members that could not be read as text.
    ASSERT_TRUE(store.set("FeedRung", "1"));
    const auto written = nlohmann::json::parse(readFile(file_));
    EXPECT_EQ(textOf(written, "CheckEvery"), "30");
    EXPECT_EQ(textOf(written, "NotifyEnabled"), "1");
    EXPECT_FALSE(written.contains("Extra"));
    EXPECT_FALSE(written.contains("Obj"));
    EXPECT_FALSE(written.contains("Name"));
    EXPECT_EQ(textOf(written, "SettingsVersion"), "2");
    for (const auto& [key, value] : written.items()) EXPECT_TRUE(value.is_string()) << key;
}

// A save that treated damaged content as empty would wipe the user's other settings, so both set
// and remove must refuse and keep the bytes.
TEST_F(SettingsStoreTest, AFileItCannotReadIsLeftByteForByte) {
    struct Case {
        std::string name;
        std::string content;
    };
    // Some rows are valid JSON but not an object, some are not complete JSON, and the last holds a
    // lone 0xE9 byte, which is not UTF-8.
    const Case cases[] = {
        {"array", "[1, 2, 3]"},
        {"plain word", "hello"},
        {"zero bytes", ""},
        {"top-level text", "\"CheckEvery\""},
        {"top-level number", "42"},
        {"cut off", "{\"CheckEvery\": \"5\""},
        {"invalid UTF-8 inside a value", "{\"CalendarName\": \"Caf\xE9\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file_, c.content);
        // A new store for each row, so nothing from the previous content can play a part.
        SettingsStore store(file_);
        EXPECT_THROW((void)store.read(), SettingsReadError);
        EXPECT_TRUE(store.all().empty());
        // Counted after read() and all(), so the two further lines expected below come from set
        // and remove, one each.
        const auto before = lines().size();
        EXPECT_FALSE(store.set("CheckEvery", "10"));
        EXPECT_FALSE(store.remove({"CheckEvery"}));
        EXPECT_EQ(readFile(file_), c.content);
        const auto logged = lines();
        ASSERT_EQ(logged.size(), before + 2);
        // The text between the brackets is the reason, which differs by row, so just the start and
        // the end are compared.
        EXPECT_TRUE(logged.back().starts_with("Settings not saved: the settings file could not be read ("))
            << logged.back();
        EXPECT_TRUE(logged.back().ends_with("). It was left untouched.")) << logged.back();
    }
}

TEST_F(SettingsStoreTest, AFolderInPlaceOfTheFileIsNotAMissingFile) {
    std::filesystem::create_directory(file_);
    // The file inside shows whether a save removed or replaced the folder.
    writeFile(file_ / "keep", "x");
    SettingsStore store(file_);
    EXPECT_THROW((void)store.read(), SettingsReadError);
    EXPECT_FALSE(store.set("CheckEvery", "10"));
    EXPECT_EQ(readFile(file_ / "keep"), "x");
}

// Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
// here. A store that simply opened the path would hang the test run.
TEST_F(SettingsStoreTest, AFifoInPlaceOfTheFileIsRefusedWithoutHanging) {
    ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
    SettingsStore store(file_);
    // Caught by hand instead of with EXPECT_THROW, because the message has to be checked as well.
    try {
        (void)store.read();
        ADD_FAILURE() << "a FIFO read as settings";
    } catch (const SettingsReadError& error) {
        EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
    }
    // Saving looks at the existing file first, so it must refuse the FIFO without waiting too.
    EXPECT_FALSE(store.set("CheckEvery", "10"));
}

TEST_F(SettingsStoreTest, AFileWithoutReadPermissionIsLeftAlone) {
    // Root reads everything, so the store runs as an unprivileged user in a child.
    const std::string content = R"({"CheckEvery": "30"})";
    writeFile(file_, content);
    // Only the owner may read or write, so the child loses access once it has changed its user.
    std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);  // the child may enter the folder
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    // The child leaves through _exit, so neither the fixture's clean-up nor the rest of the test
    // run happens twice. Codes 10 to 14 tell the parent which step failed.
    if (child == 0) {
        // The group goes first, because after giving up root the process may no longer change it.
        // Without root at the start the child leaves with 10 and the status check fails.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        if (access(file_.c_str(), R_OK) == 0) _exit(11);  // the file must really be unreadable
        std::string logged;
        // Fork copied the process memory, so this sink replaces the fixture's in the child only;
        // the parent still has its own.
        CoreLog::set([&logged](const std::string& line) { logged = line; });
        SettingsStore store(file_);
        const bool saved = store.set("CheckEvery", "10");
        if (saved) _exit(12);
        if (!store.all().empty()) _exit(13);
        if (logged.find("Permission denied") == std::string::npos) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, not after a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(file_), content);
}

TEST_F(SettingsStoreTest, FirstWriteCreatesTheFolderAndAFileWithTwoSortedMembers) {
    const auto nested = dir_ / "a" / "b" / "settings.json";
    SettingsStore store(nested);
    ASSERT_TRUE(store.set("FeedRung", "2"));
    const std::string text = readFile(nested);
    const auto document = nlohmann::json::parse(text);
    // Comparing the whole document also shows that nothing besides the key and the version stamp
    // was written.
    EXPECT_EQ(document, (nlohmann::json{{"FeedRung", "2"}, {"SettingsVersion", "2"}}));
    const auto rung = text.find("\"FeedRung\"");
    const auto version = text.find("\"SettingsVersion\"");
    ASSERT_NE(rung, std::string::npos);
    EXPECT_LT(rung, version);
    EXPECT_NE(text.find('\n'), std::string::npos);  // pretty-printed, one member a line
}

TEST_F(SettingsStoreTest, KeysAreWrittenInSortedOrder) {
    SettingsStore store(file_);
    // Keys go in out of order, so the order in the file cannot come from the order of insertion.
    // The version stamp is sorted like the others and lands between Mid and Zeta.
    ASSERT_TRUE(store.mutate([](SettingsSnapshot& s) {
        s["Zeta"] = "1";
        s["Alpha"] = "2";
        s["Mid"] = "3";
    }));
    const std::string text = readFile(file_);
    EXPECT_LT(text.find("Alpha"), text.find("Mid"));
    EXPECT_LT(text.find("Mid"), text.find("SettingsVersion"));
    EXPECT_LT(text.find("SettingsVersion"), text.find("Zeta"));
}

// Removing a key that is not there counts as success and still saves, which moves the version from
// 1 to 2.
TEST_F(SettingsStoreTest, RemovingAbsentKeysStillStampsTheVersion) {
    writeFile(file_, R"({"CheckEvery": "30", "SettingsVersion": "1"})");
    SettingsStore store(file_);
    EXPECT_TRUE(store.remove({"Nope", "AlsoNot"}));
    EXPECT_EQ(store.read(), (SettingsSnapshot{{"CheckEvery", "30"}, {"SettingsVersion", "2"}}));
    EXPECT_TRUE(store.remove({"CheckEvery", "Nope"}));
    EXPECT_EQ(store.read(), (SettingsSnapshot{{"SettingsVersion", "2"}}));
}

// Whatever the change does to the version key, the saved file carries it; here it is even the only
// member.
TEST_F(SettingsStoreTest, ChangeRemovingTheVersionStillEndsWithIt) {
    SettingsStore store(file_);
    ASSERT_TRUE(store.mutate([](SettingsSnapshot& s) { s.erase("SettingsVersion"); }));
    EXPECT_EQ(store.read().at("SettingsVersion"), "2");
}

TEST_F(SettingsStoreTest, TextsAreStoredAsGivenAndBadUtf8IsRepairedNotRefused) {
    SettingsStore store(file_);
    // The three bytes are one valid character, while the quotes and the line break need escaping
    // in JSON; all must come back unchanged.
    ASSERT_TRUE(store.set("CalendarName", "Ombrel \xE2\x9C\x88 \"quoted\"\nline"));
    EXPECT_EQ(store.read().at("CalendarName"), "Ombrel \xE2\x9C\x88 \"quoted\"\nline");
    // A name cut in the middle of a character must not make the save fail.
    ASSERT_TRUE(store.set("GoogleCalendarName", "Caf\xC3"));
    // 0xC3 opens a two-byte character that never ends, so it becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(store.read().at("GoogleCalendarName"), "Caf\xEF\xBF\xBD");
    EXPECT_EQ(store.read().at("CalendarName"), "Ombrel \xE2\x9C\x88 \"quoted\"\nline");
}

// The parent of the settings path is a plain file, so no folder can be made there. The log must
// give a reason other than the unreadable file.
TEST_F(SettingsStoreTest, AFailedWriteIsLoggedAndLeavesNothing) {
    writeFile(dir_ / "blocker", "not a folder");
    SettingsStore store(dir_ / "blocker" / "settings.json");
    EXPECT_FALSE(store.set("CheckEvery", "10"));
    ASSERT_FALSE(lines().empty());
    EXPECT_TRUE(lines().back().starts_with("Settings not saved: ")) << lines().back();
    EXPECT_EQ(lines().back().find("could not be read"), std::string::npos);
    EXPECT_EQ(readFile(dir_ / "blocker"), "not a folder");
}

// A save reads the whole file, changes one key and writes it all back. If two saves overlapped,
// the later one would drop the key of the earlier one.
TEST_F(SettingsStoreTest, TwoThreadsChangingDifferentKeysBothSurvive) {
    SettingsStore store(file_);
    constexpr int rounds = 40;
    const auto writer = [&store](const std::string& prefix) {
        for (int i = 0; i < rounds; ++i) EXPECT_TRUE(store.set(prefix + std::to_string(i), std::to_string(i)));
    };
    std::thread a(writer, "A");
    std::thread b(writer, "B");
    // Plain reads alongside never see a half-written file.
    std::thread reader([&store] {
        for (int i = 0; i < rounds; ++i) EXPECT_NO_THROW((void)store.read());
    });
    a.join();
    b.join();
    reader.join();
    const auto all = store.read();
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(all.count("A" + std::to_string(i)), 1u) << i;
        EXPECT_EQ(all.count("B" + std::to_string(i)), 1u) << i;
    }
    // 40 keys from each writer and the version stamp make 81.
    EXPECT_EQ(all.size(), 2u * rounds + 1);
}

// Only the text 1 means on. The default is for an absent key; an empty or odd text is off even
// when the default is on.
TEST(SettingsStoreReadersTest, FlagReadsTheRawValue) {
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        bool defaultValue;
        bool expected;
    };
    const Case cases[] = {
        {"one", {{"K", "1"}}, false, true},
        {"zero", {{"K", "0"}}, true, false},
        {"true is not one", {{"K", "true"}}, true, false},
        {"empty", {{"K", ""}}, true, false},
        {"absent takes the default", {}, true, true},
        {"absent takes the default (off)", {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsStore::flag(c.settings, "K", c.defaultValue), c.expected);
    }
}

TEST(SettingsStoreReadersTest, IntValueReadsAnIntegerTextOrTheDefault) {
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        std::int64_t expected;
    };
    // The whole text must be an integer, with an optional sign and no blank in front.
    // 9223372036854775808 is one more than a signed 64-bit integer holds, so it gives the default
    // 7 instead of wrapping.
    const Case cases[] = {
        {"digits", {{"K", "3"}}, 3},
        {"plus", {{"K", "+3"}}, 3},
        {"minus", {{"K", "-3"}}, -3},
        {"blank", {{"K", " 3"}}, 7},
        {"word", {{"K", "three"}}, 7},
        {"empty", {{"K", ""}}, 7},
        {"too big", {{"K", "9223372036854775808"}}, 7},
        {"largest", {{"K", "9223372036854775807"}}, 9223372036854775807},
        {"absent", {}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsStore::intValue(c.settings, "K", 7), c.expected);
    }
}

// Minutes count only from 15 to 2880. Otherwise hours are used, times 60 and capped at 2880, and
// hours below 1 give 120. So 49 hours would be 2940 and becomes 2880, and the largest integer must
// be capped without overflowing the multiplication.
TEST(SettingsStoreReadersTest, AlarmMinutesAgreesWithWhatTheSettingsWindowShows) {
    struct Case {
        std::string name;
        SettingsSnapshot settings;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"at the minimum", {{"AlarmMinutes", "15"}}, 15},
        {"below the minimum falls to hours", {{"AlarmMinutes", "14"}, {"AlarmHours", "3"}}, 180},
        {"at the maximum", {{"AlarmMinutes", "2880"}}, 2880},
        // The window shows the default for a value past the maximum; so does the alarm.
        {"past the maximum", {{"AlarmMinutes", "5000"}}, 120},
        {"past the maximum falls to hours", {{"AlarmMinutes", "5000"}, {"AlarmHours", "3"}}, 180},
        {"neither key", {}, 120},
        {"both unreadable", {{"AlarmMinutes", "abc"}, {"AlarmHours", "0"}}, 120},
        {"hours only", {{"AlarmHours", "5"}}, 300},
        {"hours at two days", {{"AlarmHours", "48"}}, 2880},
        {"hours past two days", {{"AlarmHours", "49"}}, 2880},
        {"hours that would overflow", {{"AlarmHours", "9223372036854775807"}}, 2880},
        {"negative hours", {{"AlarmHours", "-2"}}, 120},
        {"minutes win over hours", {{"AlarmMinutes", "30"}, {"AlarmHours", "5"}}, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsStore::alarmMinutes(c.settings), c.expected);
    }
}

}  // namespace
}  // namespace zorvimate

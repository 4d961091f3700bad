#include "core/sync/SyncInvocation.hpp"

#include <gtest/gtest.h>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "core/base/FeedClock.hpp"
#include "core/base/StampFile.hpp"
#include "core/edition/MemoryKeychainStore.hpp"
#include "core/fetch/CurlTransport.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "core/fetch/MemoryCredentialStore.hpp"
#include "core/fetch/URLSessionTransport.hpp"
#include "core/sync/FeedGuard.hpp"
#include "core/tracking/EventArchive.hpp"
#include "support/FetchFakes.hpp"
#include "support/LocalFeedServer.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string feedText =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
    "BEGIN:VEVENT\r\nUID:one\r\nDTSTART;TZID=Europe/Berlin:20260105T090000\r\n"
    "DTEND;TZID=Europe/Berlin:20260105T100000\r\nSUMMARY:Planning\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:two\r\nDTSTART;TZID=Europe/Berlin:20260210T090000\r\n"
    "DTEND;TZID=Europe/Berlin:20260210T100000\r\nSUMMARY:Review\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

class ThrowingCredentialStore final : public CredentialStore {
public:
    std::optional<FeedCredential> load() override { throw ZorvimateError("Keychain error -25293: locked."); }
    void save(const FeedCredential&) override {}
    void deleteCredential() override {}
};

// The feed pass over the real fetcher (curl with the URL session behind it)
// against the local https feed server; only pauses and the clock are fake.
class SyncInvocationTest : public ::testing::Test {
protected:
    SyncInvocationTest() {
        FeedClock::clear();
        FeedClock::setMachineZoneSource([] { return FeedClock::findZone("UTC"); });
        server.setReply("/feed.ics", 200, feedText, "text/calendar");
        server.setReply("/empty.ics", 200, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n", "text/calendar");
    }
    ~SyncInvocationTest() override {
        FeedClock::clear();
        FeedClock::setMachineZoneSource({});
    }

    FetchStore fetchStore() {
        FetchStore store;
        store.blockedUntilPath = paths.blockedUntilFile();
        store.quietUntilPath = paths.quietUntilFile();
        store.tempDir = paths.tmpFolder();
        store.readSettings = [this] { return settings.all(); };
        store.writeSetting = [this](const std::string& key, const std::string& value) {
            return settings.set(key, value);
        };
        store.now = [this] { return clock.now(); };
        store.resolves = [](const std::string&) { return true; };
        return store;
    }
    void useLink(std::string_view path, std::string password = {}) {
        credentials.save({server.user(), password.empty() ? server.password() : password, server.url(path)});
    }
    std::string stampOf(const fs::path& file) const { return fs::exists(file) ? test::readFile(file) : "none"; }

    test::LocalFeedServer server;
    test::TempDir dir;
    test::LogCapture log;
    AppPaths paths{dir.path(), "Zorvimate"};
    SettingsStore settings{paths.settingsFile()};
    MemoryCredentialStore credentials;
    test::RecordingSleeper sleeper;
    FixedClock clock{WallTime{2026, 1, 7, 12, 0, 0}.utcDate()};
    CurlTransport curl{paths.tmpFolder(), std::filesystem::path(CurlTransport::defaultCurlPath),
                       CurlTransport::defaultWatchdogDelay, server.caFile()};
    URLSessionTransport urlSession{[this](URLSessionConfiguration& configuration) {
        configuration.caFile = server.caFile();
    }};
    FeedFetcher fetcher{fetchStore(), &curl, urlSession, sleeper};
    SyncInvocation invocation{paths, settings, credentials, fetcher, clock, Product::general()};
};

TEST_F(SyncInvocationTest, ReadsRecordsAndStampsAGoodFeed) {
    useLink("/feed.ics");
    EXPECT_EQ(invocation.runFeedPass(), FeedOutcome::ok(2, true));
    EXPECT_EQ(invocation.lastEvents().size(), 2u);
    EXPECT_EQ(invocation.lastRaw(), feedText);
    EXPECT_EQ(invocation.lastCheck().read, 2);
    EXPECT_TRUE(invocation.lastFeedArrived());
    EXPECT_EQ(settings.read().at("FeedZoneId"), "Europe/Berlin");
    EXPECT_EQ(EventArchive::read(paths.archiveFile(), FeedClock::now(clock)).size(), 1u);
    EXPECT_EQ(stampOf(paths.lastSyncFile()), "2026-01-07T12:00:00Z");
    EXPECT_EQ(stampOf(paths.lastPassFile()), "2026-01-07T12:00:00Z");
    EXPECT_EQ(invocation.lastSyncDate(), clock.now());
    const std::string hash = test::readFile(paths.feedSeenFile());
    // The feed's digest is taken once, kept with its events, and is what the
    // pass recorded.
    EXPECT_EQ(invocation.lastDigest().feedHash, hash);
    EXPECT_EQ(invocation.lastDigest().feedHash, ChangeDetector::feedHash(invocation.lastEvents()));
    EXPECT_EQ(invocation.lastDigest().eventHashes.size(), 2u);
    EXPECT_THAT(log.lines(), Contains("--- Feed pass started (" + Product::general().name + " for Linux) ---"));
    EXPECT_THAT(log.lines(), Contains("Feed OK - 2 events parsed from feed."));
    EXPECT_THAT(log.lines(), Contains("FEED CHANGED (none -> " + hash + ")."));

    // The same feed again: unchanged, and the fetch line is not repeated.
    clock.advance(300);
    EXPECT_EQ(invocation.runFeedPass(), FeedOutcome::ok(2, false));
    EXPECT_THAT(log.lines(), Contains("No changes (fingerprint " + hash + ")."));
    EXPECT_EQ(log.startingWith("Fetched via curl, signed in as '").size(), 1u);
    EXPECT_EQ(stampOf(paths.lastSyncFile()), "2026-01-07T12:05:00Z");
}

// The fetch line says how the feed was read: signed in with the rung's method
// when a login was sent, and plainly without one for an open feed.
TEST_F(SyncInvocationTest, TheFetchLineSaysWhetherALoginWasSent) {
    server.setReply("/open.ics", 200, feedText, "text/calendar");
    credentials.save({"", "", server.url("/open.ics")});
    EXPECT_EQ(invocation.runFeedPass(), FeedOutcome::ok(2, true));
    const std::string rungs = std::to_string(Product::general().feed.rungs.size());
    EXPECT_THAT(log.lines(), Contains("Fetched via curl, no login needed (rung 1 of " + rungs + ")."));
    EXPECT_TRUE(log.containing("signed in as").empty());
}

// A state file grown past anything the app writes (a 12 GB sparse file costs
// no disk) is read as unreadable, named in the log and left as it is; the
// pass goes on and never throws.
TEST_F(SyncInvocationTest, AnOversizedStateFileIsNamedAndThePassGoesOn) {
    useLink("/feed.ics");
    paths.ensure();
    for (const auto& file : {paths.feedSeenFile(), paths.blockedUntilFile()}) {
        SCOPED_TRACE(file.filename().string());
        test::writeFile(file, "");
        fs::resize_file(file, 12ull << 30);
        log.clear();
        FeedOutcome outcome;
        ASSERT_NO_THROW(outcome = invocation.runFeedPass());
        EXPECT_EQ(outcome.kind, FeedOutcome::Kind::ok);
        EXPECT_EQ(log.containing(file.string()).size(), 1u);
        EXPECT_THAT(log.containing(file.string()), Contains(HasSubstr("far more than this file ever holds")));
        // A good pass then writes the fingerprint afresh and clears the stamp.
        fs::remove(file);
    }
}

// A feed whose window holds more events than any calendar is refused whole:
// nothing is recorded, no fingerprint, no events, no archive.
TEST_F(SyncInvocationTest, AFeedPastTheEventCeilingIsRefusedAndChangesNothing) {
    const auto daily = [](int series) {
        std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
        for (int i = 0; i < series; ++i) {
            text += "BEGIN:VEVENT\r\nUID:s" + std::to_string(i) +
                    "\r\nDTSTART:20260101T090000\r\nDTEND:20260101T100000\r\nRRULE:FREQ=DAILY;COUNT=10\r\n"
                    "SUMMARY:Daily\r\nEND:VEVENT\r\n";
        }
        return text + "END:VCALENDAR\r\n";
    };
    // From 2026-01-01, ten days a series: all ten in the window of 2026-01-07.
    server.setReply("/thirty.ics", 200, daily(3), "text/calendar");
    server.setReply("/forty.ics", 200, daily(4), "text/calendar");
    SyncInvocation ceiling30{paths, settings, credentials, fetcher, clock, Product::general(), 30};

    useLink("/forty.ics");
    const std::string refusal =
        "The feed holds more than 30 events in the sync window, far more than a calendar holds, so it was not "
        "synced and nothing was changed.";
    EXPECT_EQ(ceiling30.runFeedPass(), FeedOutcome::failed(refusal));
    EXPECT_THAT(log.lines(), Contains(refusal));
    EXPECT_TRUE(ceiling30.lastEvents().empty());
    EXPECT_FALSE(fs::exists(paths.feedSeenFile()));
    EXPECT_FALSE(fs::exists(paths.archiveFile()));
    EXPECT_FALSE(fs::exists(paths.lastSyncFile()));
    EXPECT_EQ(settings.read().count("FeedZoneId"), 0u);

    useLink("/thirty.ics");
    EXPECT_EQ(ceiling30.runFeedPass(), FeedOutcome::ok(30, true));
}

TEST_F(SyncInvocationTest, AnEmptyFeedChangesNothing) {
    useLink("/feed.ics");
    ASSERT_EQ(invocation.runFeedPass().kind, FeedOutcome::Kind::ok);
    clock.advance(300);
    useLink("/empty.ics");
    log.clear();
    EXPECT_EQ(invocation.runFeedPass(), FeedOutcome::empty());
    EXPECT_EQ(invocation.lastEvents().size(), 2u);
    EXPECT_EQ(invocation.lastDigest().eventHashes.size(), 2u);
    EXPECT_EQ(invocation.lastRaw(), feedText);
    EXPECT_FALSE(invocation.lastFeedArrived());
    EXPECT_THAT(log.lines(), Contains("Feed OK - 0 events parsed from feed."));
    EXPECT_THAT(log.lines(), Contains(std::string(FeedGuard::emptyLog)));
    EXPECT_EQ(stampOf(paths.lastSyncFile()), "2026-01-07T12:00:00Z");
    EXPECT_EQ(stampOf(paths.lastPassFile()), "2026-01-07T12:05:00Z");
}

TEST_F(SyncInvocationTest, ARejectedPasswordPausesPollingWithoutTheNetwork) {
    useLink("/basic/calendar.ics", "wrong");
    const FeedOutcome refused = invocation.runFeedPass();
    EXPECT_EQ(refused, FeedOutcome::failed(FeedProvider::current().rejectedMessage));
    EXPECT_EQ(settings.read().at("CredentialsBad"), "1");
    EXPECT_EQ(log.startingWith("Fetch failed [unauthorized]: ").size(), 1u);
    EXPECT_THAT(log.lines(), Contains("Polling paused until the password is updated in Settings."));
    EXPECT_FALSE(fs::exists(paths.lastSyncFile()));

    const std::size_t asked = server.requests().size();
    clock.advance(300);
    log.clear();
    EXPECT_EQ(invocation.runFeedPass(), FeedOutcome::paused());
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_THAT(log.lines(), Contains("Sync skipped: stored feed password was rejected earlier. Polling is paused "
                                      "until it is updated. Open " +
                                      Product::general().name + ", go to Settings, and enter the new feed password."));
    EXPECT_EQ(stampOf(paths.lastPassFile()), "2026-01-07T12:05:00Z");
}

TEST_F(SyncInvocationTest, FailuresReportTheirReasonAndStampOnlyThePass) {
    struct Case {
        const char* name;
        std::string link;
        std::string logPrefix;
    };
    const std::string secretLink = "https://who:pa55word@127.0.0.1:9/feed.ics?token=s3cr3tkey#anch0r";
    const Case cases[] = {
        {"not a calendar", server.url("/signin"), "Fetch failed [notCalendar]: "},
        {"nobody answers", secretLink, "Fetch failed [networkError]: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        credentials.save({server.user(), server.password(), c.link});
        log.clear();
        clock.advance(60);
        const FeedOutcome outcome = invocation.runFeedPass();
        EXPECT_EQ(outcome.kind, FeedOutcome::Kind::failed);
        EXPECT_FALSE(outcome.reason.empty());
        const auto failed = log.startingWith(c.logPrefix);
        ASSERT_EQ(failed.size(), 1u);
        for (const char* secret : {"pa55word", "s3cr3tkey", "anch0r"}) {
            EXPECT_THAT(failed[0], Not(HasSubstr(secret)));
            EXPECT_THAT(outcome.reason, Not(HasSubstr(secret)));
        }
        EXPECT_EQ(StampFile::read(paths.lastPassFile()), clock.now());
        EXPECT_FALSE(fs::exists(paths.lastSyncFile()));
        EXPECT_FALSE(settings.read().contains("CredentialsBad"));
    }
}

TEST_F(SyncInvocationTest, EndsEarlyWithoutAUsableCredential) {
    ThrowingCredentialStore broken;
    SyncInvocation brokenInvocation{paths, settings, broken, fetcher, clock, Product::general()};
    EXPECT_EQ(brokenInvocation.runFeedPass(), FeedOutcome::failed("The stored feed password can no longer be read."));
    EXPECT_THAT(log.lines(), Contains("feed credential could not be read from the keyring (Keychain error -25293: "
                                      "locked.). Enter it again in Settings."));

    EXPECT_EQ(invocation.runFeedPass(), FeedOutcome::noCredential());
    EXPECT_THAT(log.lines(), Contains("No feed credential stored yet."));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(invocation.lastPassDate(), clock.now());
    EXPECT_EQ(invocation.lastSyncDate(), std::nullopt);
}

// A keyring that cannot answer now says nothing of what it holds: the pass
// says why it could not read the credential, asks nobody to enter again what
// is stored, and its outcome names the keyring's state, not a bad secret.
TEST_F(SyncInvocationTest, AKeyringThatCannotAnswerNowIsNotAStoredSecretGoneBad) {
    struct Case {
        KeyringUnavailable reason;
        std::string outcome;
        std::string line;
    };
    const Case cases[] = {
        {KeyringUnavailable::locked, "The keyring is locked",
         "feed credential could not be read from the keyring now: the keyring is locked (Keyring error 2: the "
         "collection is locked). It stays stored; the next pass reads it again."},
        {KeyringUnavailable::noAnswer, "The keyring did not answer",
         "feed credential could not be read from the keyring now: the keyring did not answer in time (Keyring error "
         "24: Timeout was reached). It stays stored; the next pass reads it again."},
        {KeyringUnavailable::gone, "The keyring is not running",
         "feed credential could not be read from the keyring now: no keyring service is running (Keyring error 2: "
         "the name is not activatable). It stays stored; the next pass reads it again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        MemoryKeychainStore keychain;
        KeychainCredentialStore stored(keychain);
        stored.save({server.user(), server.password(), server.url("/feed.ics")});
        keychain.unavailable(c.reason);
        SyncInvocation pass{paths, settings, stored, fetcher, clock, Product::general()};
        log.clear();
        const FeedOutcome outcome = pass.runFeedPass();
        EXPECT_EQ(outcome, FeedOutcome::keyringUnavailable(c.reason));
        EXPECT_EQ(outcome.kind, FeedOutcome::Kind::failed);
        EXPECT_EQ(outcome.reason, c.outcome);
        EXPECT_THAT(log.lines(), Contains(c.line));
        EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("Enter it again"))));
        EXPECT_TRUE(server.requests().empty());
        EXPECT_EQ(StampFile::read(paths.lastPassFile()), clock.now());
    }
}

// Another program may have stored the login with a NUL or a line break in it;
// it would reach curl's configuration and libcurl. It is refused at load,
// with a line that asks for it again, and nothing is sent.
TEST_F(SyncInvocationTest, AStoredLoginWithAControlCharacterIsRefusedUnsent) {
    const std::string link = server.url("/feed.ics");
    struct Case {
        const char* name;
        std::string username;
        std::string password;
        std::string url;
    };
    const Case cases[] = {
        {"a NUL in the password", server.user(), std::string("pa\0output = /tmp/x", 18), link},
        {"a line feed in the password", server.user(), server.password() + "\noutput = /tmp/x", link},
        {"a carriage return in the user name", server.user() + "\r", server.password(), link},
        {"a tab in the user name", "u\tv", server.password(), link},
        {"DEL in the link", server.user(), server.password(), link + "\x7f"},
        {"a line feed in the link", server.user(), server.password(), link + "\nurl = https://else.test/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryKeychainStore keychain;
        keychain.write(nlohmann::json{{"username", c.username}, {"password", c.password}, {"url", c.url}}.dump(),
                       KeychainCredentialStore::account);
        KeychainCredentialStore stored(keychain);
        SyncInvocation pass{paths, settings, stored, fetcher, clock, Product::general()};
        EXPECT_EQ(pass.runFeedPass(), FeedOutcome::failed("The stored feed password can no longer be read."));
        EXPECT_THAT(log.lines(),
                    Contains("feed credential could not be read from the keyring (it holds a line break or another "
                             "control character, so nothing was sent). Enter it again in Settings."));
        EXPECT_TRUE(server.requests().empty());
    }
}

TEST_F(SyncInvocationTest, ACancelledFetchIsAFailureWithoutALogLine) {
    useLink("/signin");  // refused, so the fetcher pauses before the next rung
    sleeper.cancelAt = 0;
    log.clear();
    EXPECT_EQ(invocation.runFeedPass(), FeedOutcome::failed("Fetch cancelled: The pause was cancelled."));
    EXPECT_TRUE(log.startingWith("Fetch failed").empty());
    EXPECT_EQ(invocation.lastPassDate(), clock.now());
}

}  // namespace
}  // namespace zorvimate

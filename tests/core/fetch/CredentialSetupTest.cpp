/*
 * Checks the sign-in setup from typed entries to stored credential. CredentialSetup::check cleans
 * and validates the entries, tries them against the server through a real FeedFetcher with
 * scripted answers, saves the credential and last of all updates the settings. The order carries
 * the main promise: a failure at one step leaves everything behind it as it was, so the tests look
 * at the credential, the settings and the log after each run. The last tests hold the two
 * credential stores to one contract and fix the format of the keychain item.
 */
#include "core/fetch/CredentialSetup.hpp"

#include <gtest/gtest.h>

#include "core/edition/FeedProvider.hpp"
#include "core/edition/MemoryKeychainStore.hpp"
#include "core/edition/Product.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/fetch/FeedFetcher.hpp"
#include "core/fetch/KeychainCredentialStore.hpp"
#include "core/fetch/MemoryCredentialStore.hpp"
#include "support/FetchFakes.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the type's own
// namespace and not in the unnamed one below.
void PrintTo(const CredentialResult& result, std::ostream* out) {
    *out << "{ok " << result.ok << ", \"" << result.message << "\", wasBlank " << result.wasBlank << "}";
}

namespace {

using test::httpResult;
using test::okResult;

// Already in the store when each fixture test starts, so a run that should save nothing can be
// caught replacing it.
const FeedCredential earlier{"old", "old-pw", "https://old.example.com/"};

// Joins a real fetcher and a real settings file in a temporary directory to scripted transports
// and sleepers that record pauses instead of waiting, so no test needs a network or a delay.
class CredentialSetupTest : public ::testing::Test {
protected:
    CredentialSetupTest() {
        FetchStore store;
        store.blockedUntilPath = dir / "blocked_until.txt";
        store.quietUntilPath = dir / "quiet_until.txt";
        store.tempDir = dir / "tmp";
        // The fetcher reads and writes the same settings object that the setup updates, so both
        // see one state.
        store.readSettings = [this] { return settings.all(); };
        store.writeSetting = [this](const std::string& key, const std::string& value) {
            return settings.set(key, value);
        };
        // The clock stands still and each host name resolves, so neither time nor DNS can change a
        // result.
        store.now = [] { return Instant(std::chrono::duration<double>(1709803800)); };
        store.resolves = [](const std::string&) { return true; };
        fetcher = std::make_unique<FeedFetcher>(store, &curl, urlSession, fetchPauses);
        // Starts paused and on rung 3, values that a successful setup must change. A failed one
        // must leave both, which makes either mistake visible.
        EXPECT_TRUE(settings.mutate([](SettingsSnapshot& values) {
            values["CredentialsBad"] = "1";
            values["FeedRung"] = "3";
        }));
    }
    // The product is global to the process. Without this reset, the test that switches to the crew
    // edition would change the messages and rules for those that run after it.
    ~CredentialSetupTest() override { Product::setCurrent(Product::general()); }

    CredentialResult run(std::string_view user, std::string_view password, std::string_view link) {
        return CredentialSetup::check(user, password, link, *fetcher, credentials, settings, setupPauses);
    }

    test::TempDir dir;
    test::LogCapture log;
    // Built from dir, so it must be declared after it.
    SettingsStore settings{dir / "settings.json"};
    MemoryCredentialStore credentials{earlier};
    test::ScriptedTransport curl{"curl"};
    test::ScriptedTransport urlSession{"URLSession"};
    // Two sleepers keep the waits between sign-in attempts apart from the waits between settings
    // attempts, so each can be counted alone.
    test::RecordingSleeper fetchPauses;
    test::RecordingSleeper setupPauses;
    // Declared after the transports, sleepers and settings it refers to, so it is destroyed before
    // them.
    std::unique_ptr<FeedFetcher> fetcher;
    // Read once, when the fixture is built. A test that changes the product afterwards has to ask
    // for the provider again. The two messages below are built from it and must stay after it.
    const FeedProvider feed = FeedProvider::current();
    const std::string accepted = feed.serverTitle() + " accepted your details. Saved on this computer, in the keyring.";
    const std::string unreachable = "Could not reach " + feed.serverName + ". Check this computer is online, then try again.";
};

TEST_F(CredentialSetupTest, RefusesBadEntriesBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::string user, password, link;
        CredentialResult result;
    };
    const std::string controls =
        "The username and password cannot contain line breaks, tabs or other control characters. Type them again "
        "without those.";
    const std::string tooLong = "The username and password can each be at most 4 KB long.";
    // Only a blank link sets wasBlank; the other refusals are about something that was typed.
    // Control characters are refused here inside an entry, and a NUL even at its end, although a
    // line break at the end of a password is trimmed and accepted in a later test. The length
    // cases use 4097 bytes, one more than 4 KB.
    const Case cases[] = {
        {"link of white space", "u", "p", " \n ", {false, feed.linkMissingMessage, true}},
        {"empty link", "u", "p", "", {false, feed.linkMissingMessage, true}},
        {"http link", "u", "p", "http://feeds.example.com/c.ics", {false, feed.notHttpsMessage, false}},
        {"not a link", "u", "p", "https://exa mple.com", {false, feed.notAWebLinkMessage, false}},
        {"line break inside the password", "u", "p\ninsecure", "https://feeds.example.com/", {false, controls, false}},
        {"tab inside the user name", "u\tv", "p", "https://feeds.example.com/", {false, controls, false}},
        {"escape character", "u", "p\x1b[0m", "https://feeds.example.com/", {false, controls, false}},
        // A NUL would cut the password short wherever it becomes a C string.
        {"NUL inside the password", "u", std::string("pa\0ss", 5), "https://feeds.example.com/", {false, controls, false}},
        {"NUL at the end of the user name", std::string("u\0", 2), "p", "https://feeds.example.com/",
         {false, controls, false}},
        {"password over 4 KB", "u", std::string(4097, 'p'), "https://feeds.example.com/", {false, tooLong, false}},
        {"user name over 4 KB", std::string(4097, 'u'), "p", "https://feeds.example.com/", {false, tooLong, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.user, c.password, c.link), c.result);
    }
    // The entries are refused locally: nothing is sent, stored or logged, and syncing stays
    // paused.
    EXPECT_TRUE(curl.calls.empty());
    EXPECT_EQ(credentials.load(), earlier);
    EXPECT_EQ(settings.all().at("CredentialsBad"), "1");
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CredentialSetupTest, CrewEditionNeedsBothUserAndPassword) {
    // Must come before the provider is read, because the provider follows the current product.
    Product::setCurrent(Product::crew());
    const FeedProvider crew = FeedProvider::current();
    // A link on the crew domain, so the first two refusals can only come from the blank entries.
    const std::string link = "https://qvr." + std::string(FeedProvider::crewDomain) + "/sync.ics";
    EXPECT_EQ(run("E12345", "   ", link), (CredentialResult{false, crew.blankMessage, true}));
    EXPECT_EQ(run("", "secret", link), (CredentialResult{false, crew.blankMessage, true}));
    // With both entries filled, the host of the link decides, and the message names the refused
    // host. Nothing was left blank, so wasBlank is false.
    EXPECT_EQ(run("E12345", "secret", "https://example.com/x"),
              (CredentialResult{false, crew.foreignHostMessage("example.com"), false}));
    EXPECT_TRUE(curl.calls.empty());
}

TEST_F(CredentialSetupTest, StoresTheCleanedCredentialAndTheRungThatWorked) {
    struct Case {
        const char* name;
        std::string user, password;
        std::vector<FetchResult> script;
        FeedCredential stored;
        // The setting counts rungs from 0 and the log line counts from 1, so "1" goes with "rung 2
        // of 4".
        std::string rung;
        std::vector<std::string> lines;
    };
    const std::vector<FetchOptions> rungs = feed.rungs;
    // A success on the first rung logs only that the test passed; the rung is named when a later
    // one was needed. The fixture starts on saved rung 3 and later cases on the rung of the case
    // before, yet the results begin at 0: setup climbs from the first rung whatever was saved. The
    // last case wraps the password in a non-breaking space and an em space, so trimming has to
    // reach beyond ASCII.
    const Case cases[] = {
        {"first rung", "  alice ", "pw \n", {okResult()}, {"alice", "pw", "https://feeds.example.com/c.ics"}, "0",
         {"Credential setup: live test passed."}},
        {"second rung after a refusal",
         "alice",
         "pw",
         {httpResult(FetchStatus::unauthorized, 401), okResult()},
         {"alice", "pw", "https://feeds.example.com/c.ics"},
         "1",
         {"Sign-in as '" + rungs[0].summary() + "' was refused (unauthorized); trying '" + rungs[1].summary() +
              "' next.",
          "Credential setup: live test passed.",
          "Credential setup: signed in as '" + rungs[1].summary() + "' (rung 2 of 4)."}},
        {"no login where it is optional", " ", "", {okResult()}, {"", "", "https://feeds.example.com/c.ics"}, "0",
         {"Credential setup: live test passed."}},
        {"no login, read on the second rung",
         "",
         "",
         {httpResult(FetchStatus::unauthorized, 401), okResult()},
         {"", "", "https://feeds.example.com/c.ics"},
         "1",
         {"Sign-in as '" + rungs[0].summary() + "' was refused (unauthorized); trying '" + rungs[1].summary() +
              "' next.",
          "Credential setup: live test passed.",
          "Credential setup: " + rungs[1].loginText(false) + " (rung 2 of 4)."}},
        {"password with a non-breaking space around it", "alice", "\xc2\xa0pw\xe2\x80\x83", {okResult()},
         {"alice", "pw", "https://feeds.example.com/c.ics"}, "0", {"Credential setup: live test passed."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning to the member keeps its address, which the fetcher holds, while giving it a
        // new script and an empty list of calls.
        curl = test::ScriptedTransport("curl", c.script);
        log.clear();
        // The case before has cleared the mark, so it is set again; otherwise its removal would go
        // untested.
        ASSERT_TRUE(settings.set("CredentialsBad", "1"));
        // The link is cleaned too: spaces and angle brackets go, webcal becomes https and the host
        // is put in lower case.
        EXPECT_EQ(run(c.user, c.password, " <webcal://Feeds.Example.com/c.ics> "),
                  (CredentialResult{true, accepted, false}));
        EXPECT_EQ(credentials.load(), c.stored);
        EXPECT_EQ(curl.calls.front().credential, c.stored);  // the cleaned entries are what was tested
        const auto values = settings.all();
        // The mark has to be removed, not set to another value.
        EXPECT_EQ(values.count("CredentialsBad"), 0u);
        EXPECT_EQ(values.at("FeedRung"), c.rung);
        EXPECT_EQ(log.lines(), c.lines);
    }
    // One pause before each second rung.
    EXPECT_EQ(fetchPauses.pauses, (std::vector<double>{2.0, 2.0}));
}

TEST_F(CredentialSetupTest, ARefusedTestKeepsTheEarlierCredentialAndSettings) {
    struct Case {
        const char* name;
        FetchResult answer;
        std::string message;
        std::string line;
    };
    // Carries no text of its own, so the general message about an unreachable server must step in.
    const FetchResult noText(FetchStatus::networkError, std::nullopt, std::nullopt, true, 0, 7, std::nullopt);
    const Case cases[] = {
        {"password refused", httpResult(FetchStatus::unauthorized, 401), feed.setupRejectedMessage,
         "Credential setup: rejected (unauthorized)."},
        {"sign-in page", httpResult(FetchStatus::notCalendar, 200),
         feed.serverTitle() + " answered, but not with a " + feed.feedNoun + ". Try again shortly.",
         "Credential setup: rejected (notCalendar)."},
        {"server error", httpResult(FetchStatus::networkError, 500), "answered 500",
         "Credential setup: rejected (networkError)."},
        {"network error without text", noText, unreachable, "Credential setup: rejected (networkError)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        curl = test::ScriptedTransport("curl", {c.answer});
        log.clear();
        EXPECT_EQ(run("u", "p", "https://feeds.example.com/c.ics"), (CredentialResult{false, c.message, false}));
        // Compares only the setup's own lines, because a refusal can also log the move from one
        // rung to the next.
        EXPECT_EQ(log.startingWith("Credential setup:"), std::vector<std::string>{c.line});
        EXPECT_EQ(credentials.load(), earlier);
        EXPECT_EQ(settings.all().at("CredentialsBad"), "1");
        EXPECT_EQ(settings.all().at("FeedRung"), "3");
    }
}

TEST_F(CredentialSetupTest, ACancelledLiveTestCannotReachTheServer) {
    curl.then(httpResult(FetchStatus::unauthorized, 401));
    // The refusal leads to a pause before the second rung, and that pause is cancelled. The test
    // then has no verdict on the password, so the user reads that the server was not reached, and
    // setup logs no rejection.
    fetchPauses.cancelAt = 0;
    EXPECT_EQ(run("u", "p", "https://feeds.example.com/c.ics"), (CredentialResult{false, unreachable, false}));
    EXPECT_EQ(credentials.load(), earlier);
    EXPECT_TRUE(log.startingWith("Credential setup:").empty());
}

TEST_F(CredentialSetupTest, AFailingSecretStoreLeavesTheSettingsUntouched) {
    MemoryKeychainStore keychain;
    KeychainCredentialStore store(keychain);
    keychain.failWith(KeychainError(-25308, std::string("User interaction is not allowed.")));
    curl.then(okResult());
    // Built from the same error, so the expectation follows the wording of the exception instead
    // of repeating it.
    const std::string error = KeychainError(-25308, std::string("User interaction is not allowed.")).what();
    // Calls check directly, because run would pass the memory store in place of the failing one.
    EXPECT_EQ(CredentialSetup::check("u", "p", "https://feeds.example.com/c.ics", *fetcher, store, settings,
                                     setupPauses),
              (CredentialResult{false,
                                feed.serverTitle() +
                                    " accepted your details, but they could not be saved on this computer (" + error + ").",
                                false}));
    EXPECT_EQ(log.startingWith("Credential setup:"),
              std::vector<std::string>{"Credential setup: live test passed but the credential could not be saved: " +
                                       error});
    // Clearing the pause now would let syncing go on with a credential that was never saved, so
    // the settings may change only after the save.
    EXPECT_EQ(settings.all().at("CredentialsBad"), "1");
    EXPECT_EQ(settings.all().at("FeedRung"), "3");
}

TEST_F(CredentialSetupTest, RetriesTheSettingsTwiceWithPausesOfOneSecond) {
    const std::string damaged = "not json";
    struct Case {
        const char* name;
        // Says during which pause the settings file becomes readable. With 2, attempts one and two
        // fail, the second pause repairs the file and the third attempt succeeds; with 0 the
        // pauses never match and all three attempts fail.
        std::size_t repairedAtPause;  // 0: never
        CredentialResult result;
        std::vector<double> pauses;
    };
    // Both cases report ok, since the credential has been accepted and saved by then. The message
    // alone tells the user that syncing is still paused.
    const Case cases[] = {
        {"fails twice, then works", 2, {true, accepted, false}, {1.0, 1.0}},
        {"fails three times", 0,
         {true,
          feed.serverTitle() + " accepted your details and they are saved. Syncing is still paused, though - " +
              Product::current().name + " could not update its own settings file. Try again in a moment.",
          false},
         {1.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file that is not JSON makes the settings update fail, and it is damaged anew because
        // the first case repairs it.
        test::writeFile(settings.url(), damaged);
        setupPauses.pauses.clear();
        // Runs inside the pause, so the next attempt already sees the repaired file. It refers to
        // the current case and is therefore replaced in each round.
        setupPauses.onPause = [&](std::size_t count) {
            if (count == c.repairedAtPause) test::writeFile(settings.url(), "{\"CredentialsBad\": \"1\"}");
        };
        curl = test::ScriptedTransport("curl", {okResult()});
        log.clear();
        EXPECT_EQ(run("u", "p", "https://feeds.example.com/c.ics"), c.result);
        EXPECT_EQ(setupPauses.pauses, c.pauses);
        EXPECT_EQ(credentials.load(), (FeedCredential{"u", "p", "https://feeds.example.com/c.ics"}));
    }
    // The log is cleared at the start of each case, so this line comes from the one that fails
    // three times.
    EXPECT_EQ(log.startingWith("Credential setup:"),
              std::vector<std::string>{"Credential setup: live test passed and the credential was saved, but the "
                                       "paused state could not be cleared after 3 attempts."});
}

/// One contract for every credential store.
class CredentialStoreContract : public ::testing::TestWithParam<const char*> {
protected:
    // A parameter other than "memory" selects the keychain. That store works on the fixture's
    // keychain, so it must not be used after the fixture is gone.
    std::unique_ptr<CredentialStore> make() {
        if (std::string_view(GetParam()) == "memory") return std::make_unique<MemoryCredentialStore>();
        return std::make_unique<KeychainCredentialStore>(keychain);
    }
    MemoryKeychainStore keychain;
};

TEST_P(CredentialStoreContract, SavesReplacesAndDeletes) {
    auto store = make();
    EXPECT_EQ(store->load(), std::nullopt);
    EXPECT_NO_THROW(store->deleteCredential());  // nothing stored is no failure
    // The quote, the backslash and the non-ASCII letter have to survive a store that keeps JSON
    // text.
    store->save({"u", "p\"\\ \u00f6", "https://h/"});
    EXPECT_EQ(store->load(), (FeedCredential{"u", "p\"\\ \u00f6", "https://h/"}));
    // Saving again replaces the credential without a delete in between, and an empty password
    // comes back as empty, not as missing.
    store->save({"u2", "", "https://h2/"});
    EXPECT_EQ(store->load(), (FeedCredential{"u2", "", "https://h2/"}));
    store->deleteCredential();
    EXPECT_EQ(store->load(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialStoreContract, ::testing::Values("memory", "keychain"));

TEST(KeychainCredentialStoreTest, KeepsOneCompactJsonItemAndRefusesADamagedOne) {
    MemoryKeychainStore keychain;
    KeychainCredentialStore store(keychain);
    store.save({"u", "p", "https://h/"});
    // Comparing the raw text fixes the item's name, its keys and their order, and the lack of
    // spaces.
    EXPECT_EQ(keychain.read("feed-credential"), std::optional<std::string>(R"({"password":"p","url":"https://h/","username":"u"})"));
    EXPECT_EQ(keychain.count(), 1u);

    // A number where the password text belongs must raise an error; returning nothing would look
    // as if no credential had been stored.
    keychain.write(R"({"username":"u","password":7,"url":"https://h/"})", "feed-credential");
    EXPECT_THROW((void)store.load(), KeychainDecodeError);
    // A failing keychain is reported by load and delete alike. Only deleting something that is not
    // there counts as success.
    keychain.failWith(KeychainError(-1, std::nullopt));
    EXPECT_THROW((void)store.load(), KeychainError);
    EXPECT_THROW(store.deleteCredential(), KeychainError);
}

}  // namespace
}  // namespace zorvimate

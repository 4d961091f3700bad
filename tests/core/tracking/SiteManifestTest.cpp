/*
 * Checks how a switch named gmailSend is read from a JSON manifest, cached on disk and refreshed
 * from a site. The first tests cover parsing and the cache alone; the fixture then runs
 * SiteManifest::refresh against a local HTTPS server with a cache file of a chosen age. Outcomes
 * are read from GmailSendFlag, which is shared by the whole process, from the cache file and from
 * the server's request log. All three carry over between cases in a loop, so the loops reset what
 * they depend on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "core/base/AppPaths.hpp"
#include "core/net/URLSession.hpp"
#include "core/tracking/GmailSendFlag.hpp"
#include "core/tracking/SiteManifest.hpp"
#include "support/LocalFeedServer.hpp"
#include "support/TempDir.hpp"

namespace zorvimate {
namespace {

using test::LocalFeedServer;
using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr const char* manifestPath = "/updates/latest.json";

// Anything other than a top-level object with a real boolean true means not allowed: the string
// "true", the number 1, an object wrapped in an array and a bare true all give false.
TEST(SiteManifestTest, ReadsOnlyABooleanTrueSwitch) {
    struct Case {
        const char* bytes;
        bool allowed;
    };
    const Case cases[] = {
        {R"({"gmailSend": true, "version": "2.1"})", true},
        {R"({"gmailSend": false})", false},
        {R"({"gmailSend": "true"})", false},
        {R"({"gmailSend": 1})", false},
        {R"({"version": "2.1"})", false},
        {R"([{"gmailSend": true}])", false},
        {"true", false},
        {"<html>maintenance</html>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SiteManifest::gmailSendIn(c.bytes), c.allowed);
    }
}

TEST(SiteManifestTest, CachedSwitchIsFalseWithoutAUsableCache) {
    TempDir dir;
    const AppPaths paths(dir.path(), "Zorvimate");
    EXPECT_FALSE(SiteManifest::cachedGmailSend(paths));
    writeFile(paths.siteManifestFile(), R"({"gmailSend": true})");
    EXPECT_TRUE(SiteManifest::cachedGmailSend(paths));
    writeFile(paths.siteManifestFile(), "not json");
    EXPECT_FALSE(SiteManifest::cachedGmailSend(paths));
}

class SiteManifestRefreshTest : public ::testing::Test {
protected:
    SiteManifestRefreshTest() : paths(dir.path(), "Zorvimate"), session(configuration()) {}

    // The session must be given the server's own CA file, or its requests fail on the certificate.
    // This runs while the constructor initialises `session`, so `server` has to exist by then.
    URLSessionConfiguration configuration() const {
        URLSessionConfiguration c;
        c.caFile = server.caFile();
        return c;
    }
    // The site as a host name with the server's port.
    std::string site() const {
        const std::string url = server.url("");
        return url.substr(std::string("https://").size());
    }
    // Writes the cache and dates it; answers the moment it is dated.
    Instant writeCache(const std::string& bytes, std::time_t modified = 1'780'000'000) {
        // The file is dated after it is written, because writing would set the modification time
        // to the real clock.
        writeFile(paths.siteManifestFile(), bytes);
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        utimensat(AT_FDCWD, paths.siteManifestFile().c_str(), times, 0);
        return Instant(std::chrono::duration<double>(static_cast<double>(modified)));
    }
    std::size_t manifestRequests() const {
        std::size_t n = 0;
        for (const auto& r : server.requests()) {
            if (r.path == manifestPath && r.listener == "main" && r.method == "GET") ++n;
        }
        return n;
    }

    // Members are initialised in this order, whatever the constructor's list says: `session` needs
    // `server` for its CA file, and `paths` needs `dir`.
    LocalFeedServer server;
    TempDir dir;
    AppPaths paths;
    URLSession session;
};

TEST_F(SiteManifestRefreshTest, AsksTheSiteOnlyWhenTheCacheIsStale) {
    server.setReply(manifestPath, 200, R"({"gmailSend": false})");
    struct Case {
        const char* name;
        double ageSeconds;
        bool asks;
    };
    const Case cases[] = {
        {"a second short of a day", 86'399, false},
        {"written just now", 0, false},
        {"exactly a day", 86'400, true},
        {"a week", 7 * 86'400, true},
        {"dated an hour in the future", -3'600, true},
    };
    // The limit is inclusive: 86,399 seconds is still fresh and 86,400 is stale. A cache dated in
    // the future, with an age of -3,600 seconds, also counts as stale.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // The cache has to be rewritten for each case, since a successful refresh replaces it with
        // the site's false.
        const Instant written = writeCache(R"({"gmailSend": true})");
        GmailSendFlag::set(!c.asks);
        SiteManifest::refresh(site(), paths, session, written + std::chrono::duration<double>(c.ageSeconds));
        EXPECT_EQ(manifestRequests(), c.asks ? 1u : 0u);
        // A fresh cache says true; the site, when asked, says false.
        EXPECT_EQ(GmailSendFlag::get(), !c.asks);
    }
}

TEST_F(SiteManifestRefreshTest, KeepsTheCacheUnlessTheSiteSendsJson) {
    const std::string cached = R"({"gmailSend": true})";
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool replacesCache;
        bool allowed;
    };
    const Case cases[] = {
        {"a manifest that allows", 200, R"({"gmailSend": true, "other": [1, 2]})", true, true},
        {"a manifest that forbids", 200, R"({"gmailSend": false})", true, false},
        {"JSON that is not an object", 200, "[1, 2, 3]", true, false},
        {"an HTML error page", 200, "<html>down for maintenance</html>", false, true},
        {"not modified", 304, "", false, true},
        {"missing", 404, R"({"gmailSend": false})", false, true},
        {"server error", 500, R"({"gmailSend": false})", false, true},
    };
    // The 404 and 500 replies carry valid JSON that says false, so it is their status that keeps
    // them out of the cache. The array is valid JSON with status 200, so it replaces the cache and
    // the switch becomes false.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.setReply(manifestPath, c.status, c.body);
        const Instant written = writeCache(cached);
        // Starting from the opposite value shows that refresh sets the flag itself, even when it
        // keeps the old cache.
        GmailSendFlag::set(!c.allowed);
        SiteManifest::refresh(site(), paths, session, written + std::chrono::hours(48));
        EXPECT_EQ(GmailSendFlag::get(), c.allowed);
        EXPECT_EQ(readFile(paths.siteManifestFile()), c.replacesCache ? c.body : cached);
    }
}

TEST_F(SiteManifestRefreshTest, FallsBackToTheCacheWithoutANetwork) {
    struct Case {
        const char* name;
        std::optional<std::string> cache;
        bool allowed;
    };
    const Case cases[] = {
        {"stale cache that allows", R"({"gmailSend": true})", true},
        {"stale cache that forbids", R"({"gmailSend": false})", false},
        {"no cache at all", std::nullopt, false},
    };
    // This is 10,000,000 seconds, about 115 days, after the default date in writeCache, so the
    // cached cases are stale and a request is attempted.
    const Instant now = Instant(std::chrono::duration<double>(1'790'000'000.0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(paths.siteManifestFile());
        if (c.cache) writeCache(*c.cache);
        GmailSendFlag::set(!c.allowed);
        // The certificate is not trusted by this session: the request fails before any reply.
        URLSession untrusting(URLSessionConfiguration{});
        SiteManifest::refresh(site(), paths, untrusting, now);
        EXPECT_EQ(GmailSendFlag::get(), c.allowed);
        // A failed request neither deletes an existing cache nor creates one where there was none.
        EXPECT_EQ(std::filesystem::exists(paths.siteManifestFile()), c.cache.has_value());
    }
    EXPECT_EQ(manifestRequests(), 0u);
}

}  // namespace
}  // namespace zorvimate

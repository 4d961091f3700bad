#pragma once

#include <stop_token>

#include <cstdint>
#include <string_view>

#include "core/base/AppPaths.hpp"
#include "core/base/WallTime.hpp"
#include "core/net/HttpClient.hpp"

namespace zorvimate {

/// The product site's small JSON manifest ("/updates/latest.json"), of which
/// only the "gmailSend" switch is read: whether change e-mails may be sent
/// through a Google mailbox. Fetched at most once a day and cached in the data
/// folder (site_manifest.json), so the switch holds offline too.
class SiteManifest {
public:
    /// A cache younger than this (seconds) is used without asking the site.
    static constexpr double cacheLifetime = 86'400;
    /// Time-out of the manifest request, in seconds.
    static constexpr double requestTimeout = 15;
    /// The largest manifest taken in; the real one is a few hundred bytes.
    static constexpr std::uint64_t maxManifestBytes = 64 * 1024;

    /// The switch from the cache file; false when it is missing, unreadable or
    /// does not hold the switch. No network.
    [[nodiscard]] static bool cachedGmailSend(const AppPaths& paths);
    /// Brings the cache up to date when it is stale and sets
    /// the Gmail-send flag (`GmailSendFlag`) on every path. `site` is the product
    /// site's host name. Blocking; never throws. A stop request ends the
    /// request at once and leaves the cache as it was.
    static void refresh(std::string_view site, const AppPaths& paths, HttpClient& client, Instant now,
                        std::stop_token stop = {});
    /// True only for a JSON object whose "gmailSend" member is the Boolean true.
    [[nodiscard]] static bool gmailSendIn(std::string_view bytes);
};

}  // namespace zorvimate

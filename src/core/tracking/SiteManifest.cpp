#include "core/tracking/SiteManifest.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/base/AtomicFile.hpp"
#include "core/base/TextFile.hpp"
#include "core/tracking/GmailSendFlag.hpp"

namespace zorvimate {
namespace {

bool cachedSwitch(const std::filesystem::path& path) {
    const auto bytes = readWholeFile(path, SiteManifest::maxManifestBytes);
    return bytes && SiteManifest::gmailSendIn(*bytes);
}

// The cache counts as fresh only when it was written less than a day before
// now. One dated in the future (a clock that was wrong when it was written)
// is stale: otherwise it would stay fresh, and unrefreshed, for as long as
// that clock was ahead.
bool isFresh(const std::filesystem::path& path, Instant now) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    const Instant modified{std::chrono::duration<double>(static_cast<double>(info.st_mtim.tv_sec) +
                                                         static_cast<double>(info.st_mtim.tv_nsec) / 1e9)};
    const double age = std::chrono::duration<double>(now - modified).count();
    return age >= 0 && age < SiteManifest::cacheLifetime;
}

}  // namespace

bool SiteManifest::gmailSendIn(std::string_view bytes) {
    const auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return false;
    const auto member = json.find("gmailSend");
    return member != json.end() && member->is_boolean() && member->get<bool>();
}

bool SiteManifest::cachedGmailSend(const AppPaths& paths) {
    return cachedSwitch(paths.siteManifestFile());
}

void SiteManifest::refresh(std::string_view site, const AppPaths& paths, HttpClient& client, Instant now,
                           std::stop_token stop) {
    const auto cache = paths.siteManifestFile();
    if (isFresh(cache, now)) {
        GmailSendFlag::set(cachedSwitch(cache));
        return;
    }
    HttpRequest request;
    request.url = "https://" + std::string(site) + "/updates/latest.json";
    request.timeoutInterval = requestTimeout;
    request.maxBodyBytes = maxManifestBytes;
    const HttpResponse response = client.send(request, stop);
    if (!response.error && response.statusCode == 200) {
        const auto json = nlohmann::json::parse(response.body, nullptr, false);
        if (!json.is_discarded()) {
            try {
                AtomicFile::write(response.body, cache);
            } catch (const ZorvimateError&) {
                // The switch below still holds for this run; the next refresh writes again.
            }
            GmailSendFlag::set(gmailSendIn(response.body));
            return;
        }
    }
    // No usable answer: whatever the cache holds, however old, still counts.
    GmailSendFlag::set(cachedSwitch(cache));
}

}  // namespace zorvimate

#include "ui/UpdateFeed.hpp"

#include <algorithm>
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/base/AsciiText.hpp"
#include "core/base/JsonText.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/net/URLSession.hpp"

namespace zorvimate {

namespace {

std::optional<unsigned long long> buildNumber(std::string_view text) {
    unsigned long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end) return std::nullopt;
    return value;
}

bool fitsVersionCap(std::string_view text) {
    return firstCharacters(text, maxUpdateVersionCharacters).size() == text.size();
}

// Removes every "<...>" with at least one character inside, as the pattern
// "<[^>]+>" would, in one pass: a regular expression engine that recurses
// per character ends the program on a long note with a stray "<".
std::string withoutTags(std::string_view notes) {
    std::string text;
    text.reserve(notes.size());
    std::size_t at = 0;
    while (at < notes.size()) {
        const auto open = notes.find('<', at);
        if (open == std::string_view::npos) break;
        const auto close = notes.find('>', open + 1);
        // Without a ">" after it no later "<" can close either.
        if (close == std::string_view::npos) break;
        text.append(notes.substr(at, open - at));
        if (close == open + 1) {
            // "<>" is no tag: keep the "<" and look again from the ">".
            text.push_back('<');
            at = open + 1;
        } else {
            at = close + 1;
        }
    }
    text.append(notes.substr(std::min(at, notes.size())));
    return text;
}

}  // namespace

std::optional<std::vector<Release>> parseUpdateFeed(std::string_view text) {
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto list = document.find("releases");
    if (list == document.end() || !list->is_array()) return std::nullopt;
    std::vector<Release> releases;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto display = textMember(entry, "displayVersion");
        auto version = textMember(entry, "version");
        if (!display || !version) continue;
        // A longer version is no release name but a feed gone wrong; cutting
        // it would change the build number compared.
        if (!fitsVersionCap(*display) || !fitsVersionCap(*version)) continue;
        auto page = textMember(entry, "downloadPage").value_or("");
        // The page is handed to the desktop's opener: only a web page, never a
        // file or another program's scheme.
        if (page.rfind("https://", 0) != 0) page.clear();
        releases.push_back({std::move(*display), std::move(*version), textMember(entry, "notes").value_or(""),
                            std::move(page)});
    }
    return releases;
}

std::optional<Release> newerRelease(const std::vector<Release>& releases, std::string_view runningBuild) {
    const auto running = buildNumber(runningBuild).value_or(0);
    std::optional<Release> best;
    unsigned long long bestNumber = running;
    for (const auto& release : releases) {
        const auto number = buildNumber(release.version);
        if (number && *number > bestNumber) {
            bestNumber = *number;
            best = release;
        }
    }
    return best;
}

std::string plainNote(std::string_view notes) {
    const std::string text = withoutTags(notes);
    return std::string(trimmedWhitespace(firstBytesWhole(trimmedWhitespace(text), maxUpdateNoteBytes)));
}

std::string versionText(const std::optional<std::string>& displayVersion, const std::optional<std::string>& version) {
    return displayVersion.value_or("?") + " (" + version.value_or("?") + ")";
}

FeedProbe probeUpdateFeed(const std::string& address, std::chrono::milliseconds timeout,
                          const std::filesystem::path& caFile, std::stop_token stop) {
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = static_cast<double>(timeout.count()) / 1000.0;
    // A feed that trickles in must not hold the check for long either.
    configuration.timeoutIntervalForResource = 4 * configuration.timeoutIntervalForRequest;
    configuration.caFile = caFile;
    URLSession session(configuration);
    URLRequest request;
    request.url = address;
    request.maxBodyBytes = maxUpdateFeedBytes;
    auto response = session.get(request, stop);
    if (response.error || response.statusCode != 200 || response.body.empty()) return {};
    return {true, std::move(response.body)};
}

}  // namespace zorvimate

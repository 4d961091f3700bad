#include "core/fetch/FeedLink.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/AsciiText.hpp"
#include "core/base/FeedProvider.hpp"

namespace zorvimate {
namespace {

// Redirect wrappers that mail services and scanners put around links. Entries
// without a query item are known but never unwrapped: their target is encoded
// in the path in a way that is not worth guessing at.
struct Wrapper {
    std::string_view hostPattern;  // equal to the host, or a suffix of it
    std::string_view queryItem;
};
constexpr Wrapper wrappers[] = {
    {".safelinks.protection.outlook.com", "url"},
    {"www.google.com", "q"},
    {"urldefense.proofpoint.com", ""},
    {"urldefense.com", ""},
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// URL components over libcurl's URL parser; the path and query are kept as
/// written (no dot-segment folding, no re-encoding).
class UrlParts {
public:
    static std::optional<UrlParts> parse(const std::string& text) {
        // libcurl reads "https:///path" as the host "path"; a link whose
        // authority is empty has no host.
        const auto separator = text.find("://");
        if (separator != std::string::npos && text.compare(separator + 3, 1, "/") == 0) return std::nullopt;
        UrlParts parts;
        if (!parts.handle_) return std::nullopt;
        const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
        if (curl_url_set(parts.handle_.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return std::nullopt;
        return parts;
    }

    [[nodiscard]] std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* value = nullptr;
        if (curl_url_get(handle_.get(), part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
        std::string out(value);
        curl_free(value);
        return out;
    }

    bool set(CURLUPart part, const char* value) {
        return curl_url_set(handle_.get(), part, value, CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK;
    }

    /// The host with percent escapes decoded, as the host rule sees it.
    [[nodiscard]] std::optional<std::string> host() const { return get(CURLUPART_HOST, CURLU_URLDECODE); }

    /// The first query item with this exact name: (present, decoded value when it has one).
    [[nodiscard]] std::optional<std::optional<std::string>> queryItem(std::string_view name) const {
        const auto query = get(CURLUPART_QUERY);
        if (!query) return std::nullopt;
        std::string_view rest = *query;
        while (true) {
            const auto amp = rest.find('&');
            const std::string_view item = rest.substr(0, amp);
            const auto eq = item.find('=');
            if (decoded(item.substr(0, eq)) == name) {
                if (eq == std::string_view::npos) return std::optional<std::string>();
                return std::optional<std::string>(decoded(item.substr(eq + 1)));
            }
            if (amp == std::string_view::npos) return std::nullopt;
            rest.remove_prefix(amp + 1);
        }
    }

private:
    UrlParts() : handle_(curl_url(), &curl_url_cleanup) {}

    static std::string decoded(std::string_view text) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
                out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle_;
};

FeedLink::Result refusal(std::string reason) {
    return FeedLink::Result{false, std::string(), std::move(reason)};
}

}  // namespace

std::string FeedLink::unwrap(const std::string& link) {
    const auto parts = UrlParts::parse(link);
    if (!parts) return link;
    const auto rawHost = parts->host();
    if (!rawHost) return link;
    const std::string host = asciiLowered(*rawHost);
    for (const auto& wrapper : wrappers) {
        if (wrapper.queryItem.empty()) continue;
        if (host != wrapper.hostPattern && !endsWith(host, wrapper.hostPattern)) continue;
        const auto item = parts->queryItem(wrapper.queryItem);
        if (item && *item && startsWith(asciiLowered(**item), "http")) return **item;
    }
    return link;
}

FeedLink::Result FeedLink::check(const std::optional<std::string>& pasted) {
    const FeedProvider feed = FeedProvider::current();
    std::string text(trimmedWhitespace(pasted.value_or(std::string())));
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = trimmedWhitespace(text.substr(1, text.size() - 2));
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = trimmedWhitespace(text.substr(1, text.size() - 2));
    if (text.empty()) return refusal(feed.linkMissingMessage);

    const std::string lower = asciiLowered(text);
    if (startsWith(lower, "webcal://")) {
        text = "https://" + text.substr(9);
    } else if (startsWith(lower, "webcals://")) {
        text = "https://" + text.substr(10);
    }
    if (text.find("://") == std::string::npos) text = "https://" + text;
    text = unwrap(text);

    auto parts = UrlParts::parse(text);
    if (!parts) return refusal(feed.notAWebLinkMessage);
    const auto scheme = parts->get(CURLUPART_SCHEME);
    const auto host = parts->host();
    if (!scheme || scheme->empty() || !host || host->empty()) return refusal(feed.notAWebLinkMessage);
    if (asciiLowered(*scheme) != "https") return refusal(feed.notHttpsMessage);
    if (!feed.isAllowedHost(*host)) return refusal(feed.foreignHostMessage(*host));

    const std::string lowerHost = asciiLowered(*host);
    bool built = parts->set(CURLUPART_SCHEME, "https") && parts->set(CURLUPART_HOST, lowerHost.c_str()) &&
                 parts->set(CURLUPART_USER, nullptr) && parts->set(CURLUPART_PASSWORD, nullptr) &&
                 parts->set(CURLUPART_OPTIONS, nullptr) && parts->set(CURLUPART_FRAGMENT, nullptr);
    if (built && parts->get(CURLUPART_PORT) == std::optional<std::string>("443")) {
        built = parts->set(CURLUPART_PORT, nullptr);
    }
    const auto link = built ? parts->get(CURLUPART_URL) : std::nullopt;
    if (!link) return refusal(feed.notAWebLinkMessage);
    return Result{true, *link, std::string()};
}

bool FeedLink::isValid(const std::optional<std::string>& pasted) {
    return check(pasted).ok;
}

std::string FeedLink::hostOf(const std::string& link) {
    const auto parts = UrlParts::parse(link);
    if (!parts) return {};
    return parts->host().value_or(std::string());
}

std::string FeedLink::missingMessage() {
    return FeedProvider::current().linkMissingMessage;
}

}  // namespace zorvimate

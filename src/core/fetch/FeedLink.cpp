/*
 * Cleans a pasted link into one canonical https link, and strips secrets from texts that quote
 * links. check runs in a fixed order of trimming, scheme mapping, unwrapping, parsing, host rule
 * and rebuilding; each step relies on the text the one before it left, and the first refusal ends
 * it. redacted makes two passes: it cuts back the links found in the text, then masks parts of the
 * given link that are quoted by themselves.
 */
#include "core/fetch/FeedLink.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "core/base/AsciiText.hpp"
#include "core/base/Utf8Text.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/net/UrlParts.hpp"

namespace zorvimate {
namespace {

// Redirect wrappers that mail services and scanners put around links. Entries
// without a query item are known but never unwrapped: their target is encoded
// in the path in a way that is not worth guessing at.
struct Wrapper {
    // Must be lower case, since unwrap lowers the host before comparing. A pattern with a leading
    // dot matches only names below that domain.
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

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

FeedLink::Result refusal(std::string reason) {
    return FeedLink::Result{false, std::string(), std::move(reason)};
}

constexpr std::string_view hidden = "***";
// Shorter pieces are too likely to stand in ordinary words of the message.
constexpr std::size_t shortestHiddenPiece = 4;

bool isSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool endsLink(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           c == '`';
}

// scheme://[userinfo@]host[:port][/path][?query][#fragment] without the
// userinfo, query and fragment.
std::string withoutSecrets(std::string_view link) {
    const auto scheme = link.find("://");
    std::string_view rest = link.substr(scheme + 3);
    const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    // The last @ ends the userinfo, so a password with a raw @ in it is removed whole.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view path = rest.substr(authorityEnd);
    path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    return std::string(link.substr(0, scheme + 3)) + std::string(authority) + std::string(path);
}

// The search resumes after the inserted stars, so replaced text is not scanned again and the loop
// ends. Pieces under four characters are left standing, which also keeps an empty piece from
// matching everywhere.
std::string replacedAll(std::string text, const std::string& piece) {
    if (piece.size() < shortestHiddenPiece) return text;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + hidden.size())) {
        text.replace(at, piece.size(), hidden);
    }
    return text;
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
        // The item may be absent or present without a value, hence the two tests. Its value must
        // also begin with "http", so a search such as "q=calendar" leaves the link unchanged.
        const auto item = parts->queryItem(wrapper.queryItem);
        if (item && *item && startsWith(asciiLowered(**item), "http")) return **item;
    }
    return link;
}

FeedLink::Result FeedLink::check(const std::optional<std::string>& pasted) {
    const FeedProvider feed = FeedProvider::current();
    // A link pasted from a page or a mail often brings a no-break space or a
    // line separator along; left on, it would become part of the path.
    std::string text(unicodeTrimmed(pasted.value_or(std::string())));
    // The size test keeps a lone quote mark from being taken as both ends of a pair. Quotes come
    // off before angle brackets, so "<link>" inside quotes loses both layers.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = unicodeTrimmed(std::string_view(text).substr(1, text.size() - 2));
    }
    if (text.size() >= 2 && text.front() == '<' && text.back() == '>') {
        text = unicodeTrimmed(std::string_view(text).substr(1, text.size() - 2));
    }
    if (text.empty()) return refusal(feed.linkMissingMessage);

    // The lowered copy is only for comparing schemes; the text itself keeps its case, which can
    // matter in a path or query.
    const std::string lower = asciiLowered(text);
    if (startsWith(lower, "webcal://")) {
        text = "https://" + text.substr(9);
    } else if (startsWith(lower, "webcals://")) {
        text = "https://" + text.substr(10);
    }
    // The scheme has to be in place before unwrap, which parses the text as a full link.
    if (text.find("://") == std::string::npos) text = "https://" + text;
    // Unwrapping precedes the checks below, so the scheme and host rules apply to the wrapper's
    // target and not to the wrapper.
    text = unwrap(text);

    auto parts = UrlParts::parse(text);
    if (!parts) return refusal(feed.notAWebLinkMessage);
    const auto scheme = parts->get(UrlParts::Part::scheme);
    const auto host = parts->host();
    if (!scheme || scheme->empty() || !host || host->empty()) return refusal(feed.notAWebLinkMessage);
    if (asciiLowered(*scheme) != "https") return refusal(feed.notHttpsMessage);
    if (!feed.isAllowedHost(*host)) return refusal(feed.foreignHostMessage(*host));

    const std::string lowerHost = asciiLowered(*host);
    bool built = parts->set(UrlParts::Part::scheme, "https") && parts->set(UrlParts::Part::host, lowerHost.c_str()) &&
                 parts->set(UrlParts::Part::user, nullptr) && parts->set(UrlParts::Part::password, nullptr) &&
                 parts->set(UrlParts::Part::options, nullptr) && parts->set(UrlParts::Part::fragment, nullptr);
    if (built && parts->get(UrlParts::Part::port) == std::optional<std::string>("443")) {
        built = parts->set(UrlParts::Part::port, nullptr);
    }
    const auto link = built ? parts->get(UrlParts::Part::url) : std::nullopt;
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

std::string FeedLink::redacted(std::string_view text, const std::string& link) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t from = 0;
    for (auto mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", from)) {
        from = mark + 3;
        // Walks back over the scheme's characters, but not into text already copied. A "://" with
        // no scheme in front is left as it stands, and the search goes on behind it.
        std::size_t begin = mark;
        while (begin > copied && isSchemeChar(text[begin - 1])) --begin;
        if (begin == mark) continue;
        std::size_t end = mark + 3;
        while (end < text.size() && !endsLink(text[end])) ++end;
        out.append(text.substr(copied, begin - copied));
        out += withoutSecrets(text.substr(begin, end - begin));
        copied = from = end;
    }
    out.append(text.substr(copied));

    // The same parts may also be quoted without the rest of the link.
    if (const auto parts = UrlParts::parse(link)) {
        for (const auto part : {UrlParts::Part::user, UrlParts::Part::password, UrlParts::Part::query,
                                UrlParts::Part::fragment}) {
            const auto piece = parts->get(part);
            if (!piece) continue;
            // Each part is masked both as parsed and with its escapes decoded, because a message
            // may quote either form.
            out = replacedAll(std::move(out), *piece);
            out = replacedAll(std::move(out), UrlParts::decoded(*piece));
        }
    }
    return out;
}

std::string FeedLink::missingMessage() {
    return FeedProvider::current().linkMissingMessage;
}

}  // namespace zorvimate

/*
 * Produces the help page's HTML and sorts clicked links. The page comes through the caller's
 * reader, is cut down to the passages for the current edition's tags, and then has its
 * placeholders filled from the product, the feed provider and the build. Link handling is separate
 * and works on the address text alone.
 */
#include "app/windows/HelpPage.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/base/AsciiText.hpp"
#include "core/base/HelpFilter.hpp"
#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {
namespace {

// Both tags() and build() ask here, so the passages kept and the words filled in agree on the
// edition.
bool isCrewEdition() { return FeedProvider::current().serviceName == "QVR+"; }

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains the key is not
    // replaced again. The key must not be empty: it would match at every position and the loop
    // would not end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string upperFirst(std::string text) {
    // The nouns are ASCII words ("events", "trips"); only the first letter changes.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// Version 1.2 with build 34 gives "1.2 (34)"; a missing part shows as "?".
std::string versionText(const BuildInfo& build) {
    return build.shortVersion.value_or("?") + " (" + build.buildNumber.value_or("?") + ")";
}

}  // namespace

std::set<std::string> HelpPage::tags() { return {"direct", "mac", isCrewEdition() ? "qvr" : "generic"}; }

std::string HelpPage::build(const ResourceReader& read, const BuildInfo& build) {
    const Product product = Product::current();
    std::optional<std::string> page = read("help.html");
    if (!page) page = read("Help/help.html");
    if (!page) {
        return "<html><body style='font:14px -apple-system'><p>Help could not be loaded. Write to " +
               product.supportEmail + ".</p></body></html>";
    }
    // Filtering comes before filling, so the inserted values never pass through the filter.
    std::string text = HelpFilter::filter(*page, tags());
    const FeedProvider provider = FeedProvider::current();
    const bool crew = isCrewEdition();
    const std::pair<std::string_view, std::string> values[] = {
        {"{{Product}}", product.name},
        {"{{thing}}", provider.eventNoun},
        {"{{things}}", provider.eventNounPlural},
        {"{{Things}}", upperFirst(provider.eventNounPlural)},
        {"{{feed}}", crew ? "QVR+" : "your feed"},
        {"{{feedtab}}", crew ? "QVR+" : "Feed"},
        {"{{site}}", product.site},
        {"{{support}}", product.supportEmail},
        {"{{version}}", versionText(build)},
    };
    // The closing braces are part of each key, so "{{thing}}" does not match inside "{{things}}",
    // nor "{{feed}}" inside "{{feedtab}}".
    for (const auto& [key, value] : values) replaceAll(text, key, value);
    return text;
}

std::string HelpPage::elementId(std::string_view anchor) {
    std::string id;
    const auto* bytes = reinterpret_cast<const uint8_t*>(anchor.data());
    const auto length = static_cast<int32_t>(anchor.size());
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 c = 0;
        // U8_NEXT moves `at` past the character it reads, even a broken one, so the loop always
        // advances. The bytes from `start` to `at` are then copied unchanged: "#sync 2-a" gives
        // "sync2-a".
        U8_NEXT(bytes, at, length, c);
        if (c < 0) continue;  // a broken sequence is not a letter
        if (c == '-' || u_isalpha(c) || u_isdigit(c)) id.append(anchor.substr(start, at - start));
    }
    return id;
}

HelpPage::LinkAction HelpPage::linkAction(std::string_view address) {
    if (address.empty()) return LinkAction::ignore;
    // Tested before the colon search, so "#a:b" scrolls in the page instead of being read as a
    // scheme.
    if (address.front() == '#') return LinkAction::scrollInPage;
    const auto colon = address.find(':');
    // An address without a scheme, such as "help.html", is ignored.
    if (colon == std::string_view::npos) return LinkAction::ignore;
    const std::string scheme = asciiLowered(address.substr(0, colon));
    if (scheme == "http" || scheme == "https" || scheme == "mailto") return LinkAction::openOutside;
    // Only the app's own bundled pages may load inside the window.
    if (scheme == "qrc") return LinkAction::followInside;
    return LinkAction::ignore;
}

}  // namespace zorvimate

/*
 * Splits a URL into parts, lets single parts be replaced, and looks up query items, with libcurl's
 * URL parser doing the splitting. A successful parse yields an object owning one libcurl handle,
 * and the getters and setter work on that handle. Query lookup takes the raw query from it and
 * decodes names and values itself.
 */
#include "core/net/UrlParts.hpp"

#include <curl/curl.h>

namespace zorvimate {

namespace {

CURLUPart curlPart(UrlParts::Part part) {
    switch (part) {
        case UrlParts::Part::url: return CURLUPART_URL;
        case UrlParts::Part::scheme: return CURLUPART_SCHEME;
        case UrlParts::Part::user: return CURLUPART_USER;
        case UrlParts::Part::password: return CURLUPART_PASSWORD;
        case UrlParts::Part::options: return CURLUPART_OPTIONS;
        case UrlParts::Part::host: return CURLUPART_HOST;
        case UrlParts::Part::port: return CURLUPART_PORT;
        case UrlParts::Part::path: return CURLUPART_PATH;
        case UrlParts::Part::query: return CURLUPART_QUERY;
        case UrlParts::Part::fragment: return CURLUPART_FRAGMENT;
    }
    // Reached only by a value outside the enumerators; it is treated as the whole URL.
    return CURLUPART_URL;
}

// Accepts schemes libcurl cannot transfer, and leaves dot segments alone: "/a/../b" is not
// shortened to "/b".
constexpr unsigned keepAsWritten = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;

// A part the URL lacks comes back as nullopt, like any other libcurl failure. libcurl allocates
// the text, so it is copied and then released with curl_free.
std::optional<std::string> read(CURLU* handle, CURLUPart part, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

// Sole owner of the libcurl handle; a copy would free it twice. `url` is null if libcurl could not
// allocate, which parse checks.
struct UrlParts::Handle {
    CURLU* url = curl_url();
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { curl_url_cleanup(url); }
};

UrlParts::UrlParts() : handle_(std::make_unique<Handle>()) {}
// A moved-from object has no handle: only assign to it or destroy it.
UrlParts::UrlParts(UrlParts&&) noexcept = default;
UrlParts& UrlParts::operator=(UrlParts&&) noexcept = default;
UrlParts::~UrlParts() = default;

std::optional<UrlParts> UrlParts::parse(const std::string& text) {
    // libcurl reads "https:///path" as the host "path"; a link whose
    // authority is empty has no host.
    const auto separator = text.find("://");
    if (separator != std::string::npos && text.compare(separator + 3, 1, "/") == 0) return std::nullopt;
    UrlParts parts;
    if (parts.handle_->url == nullptr) return std::nullopt;
    if (curl_url_set(parts.handle_->url, CURLUPART_URL, text.c_str(), keepAsWritten) != CURLUE_OK) return std::nullopt;
    return parts;
}

std::optional<std::string> UrlParts::get(Part part) const { return read(handle_->url, curlPart(part), 0); }

bool UrlParts::set(Part part, const char* value) {
    return curl_url_set(handle_->url, curlPart(part), value, keepAsWritten) == CURLUE_OK;
}

std::optional<std::string> UrlParts::host() const { return read(handle_->url, CURLUPART_HOST, CURLU_URLDECODE); }

// The outer optional is empty when no item matches, the inner one when the item has no "=". With
// "a=1&b&a=2", "a" gives "1" (first match wins), "b" an empty inner value, "c" nothing. Splitting
// precedes decoding, so an escaped "&" stays inside its value.
std::optional<std::optional<std::string>> UrlParts::queryItem(std::string_view name) const {
        const auto query = get(Part::query);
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
            // Must come before the step below: npos + 1 wraps to 0, and the loop would never end.
            if (amp == std::string_view::npos) return std::nullopt;
            rest.remove_prefix(amp + 1);
        }
    }

std::string UrlParts::decoded(std::string_view text) {
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // "%2B" becomes 2 * 16 + 11 = 43, a "+". Incomplete or non-hex escapes are copied
            // unchanged, and a literal "+" is not turned into a space.
            if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
                out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

}  // namespace zorvimate

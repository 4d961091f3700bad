/*
 * Looks up a header field by comparing lowered names; a field present with an empty value differs
 * from an absent one.
 */
#include "core/net/HttpClient.hpp"

#include "core/base/AsciiText.hpp"

namespace zorvimate {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string wanted = asciiLowered(name);
    for (const auto& [field, value] : headers) {
        if (asciiLowered(field) == wanted) return value;
    }
    return std::nullopt;
}

}  // namespace zorvimate

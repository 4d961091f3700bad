#pragma once

#include <string>
#include <string_view>

namespace zorvimate {

/// Percent-encodes text for a part of a URL: ASCII letters and digits and the
/// characters in `keep` stay as they are; every other byte (UTF-8 included)
/// becomes "%" and two upper-case hex digits.
[[nodiscard]] std::string percentEncoded(std::string_view text, std::string_view keep);

/// What `percentEncoded` keeps besides letters and digits, per use.
struct PercentKeep {
    /// An identifier placed in a path or a query value: RFC 3986's unreserved characters only.
    static constexpr std::string_view unreserved = "-._~";
    /// A query as a whole: everything a query may hold as it is, "&" and "=" included.
    static constexpr std::string_view query = "-._~!$&'()*+,;=:@/?";
    /// One name or value inside a query: as `query`, less "&", "=" and "+",
    /// which would change how the query splits.
    static constexpr std::string_view queryComponent = "-._~!$'()*,;:@/?";
};

}  // namespace zorvimate

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace zorvimate {

/// The built-in table from three-letter airport code to IANA time-zone
/// identifier, parsed once on first use. Safe from any thread.
class AirportZones {
public:
    /// The zone identifier of the code, upper-cased first (not trimmed); absent when unknown.
    [[nodiscard]] static std::optional<std::string> lookup(std::string_view code);
    /// The zone of the code from the system's zone database; nullptr when the
    /// code has no entry or the database does not know its identifier.
    [[nodiscard]] static const date::time_zone* zone(std::string_view code);
    /// Number of entries.
    [[nodiscard]] static std::size_t count();
    /// The table as built in: "CODE=Zone" pieces joined by ";".
    [[nodiscard]] static std::string_view text();
};

}  // namespace zorvimate

/*
 * Turns the table text compiled in from the `.inc` into a hash map on first use and answers code
 * questions from that map. `zone` goes through `lookup` first and passes the identifier it finds
 * to `FeedClock`. The map is complete before any caller sees it and never changes afterwards, so
 * readers take no lock.
 */
#include "core/feed/AirportZones.hpp"

#include <unordered_map>

#include "core/base/FeedClock.hpp"

namespace zorvimate {

namespace {

constexpr std::string_view tableText =
#include "core/feed/AirportZonesTable.inc"
    ;

using ZoneMap = std::unordered_map<std::string, std::string>;

ZoneMap parseTable() {
    ZoneMap map;
    std::size_t position = 0;
    // When no `;` is left, `next` becomes the text's size and `position` ends one past it, which
    // stops the loop: "AAA=X;BBB=Y" (11 characters) gives positions 0, 6, 12.
    while (position <= tableText.size()) {
        std::size_t next = tableText.find(';', position);
        if (next == std::string_view::npos) next = tableText.size();
        const std::string_view piece = tableText.substr(position, next - position);
        position = next + 1;
        if (piece.empty()) continue;
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        // A later duplicate replaces an earlier one.
        map[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
    }
    return map;
}

const ZoneMap& table() {
    // Allocated and never freed, so it stays readable while the process exits.
    static const auto& map = *new ZoneMap(parseTable());
    return map;
}

}  // namespace

std::optional<std::string> AirportZones::lookup(std::string_view code) {
    std::string key(code);
    // Table keys are stored as written, so only upper-case ones can match.
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    const auto& map = table();
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

const date::time_zone* AirportZones::zone(std::string_view code) {
    const auto id = lookup(code);
    if (!id) return nullptr;
    return FeedClock::findZone(*id);
}

std::size_t AirportZones::count() {
    return table().size();
}

std::string_view AirportZones::text() {
    return tableText;
}

}  // namespace zorvimate

/*
 * Turns a moment into one fixed line of UTC text and back, and keeps that line in a file. Writing
 * floors the moment to a whole second and hands the text to an atomic write. Reading takes a
 * size-limited file, trims it and parses it by fixed positions, so a misplaced character makes the
 * result absent.
 */
#include "core/base/StampFile.hpp"

#include <cmath>

#include "core/base/AsciiText.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/TextFile.hpp"

namespace zorvimate {

namespace {

// Refuses signs and blanks as well as a text that ends too early. After a false return `value` may
// hold a partial number or be unset.
bool digitsAt(std::string_view text, std::size_t at, std::size_t count, long long& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string StampFile::text(Instant moment) {
    // Floor rather than truncation: half a second before the epoch becomes second -1, not 0.
    const auto seconds = std::floor(moment.time_since_epoch().count());
    return WallTime::fromUtc(Instant(std::chrono::duration<double>(seconds)))
        .formatted("%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ");
}

std::optional<Instant> StampFile::parse(std::string_view text) {
    long long year, month, day, hour, minute, second;
    // The size is tested first because the separators are indexed directly: 19 characters of date
    // and time, then at least one of zone.
    if (text.size() < 20 || !digitsAt(text, 0, 4, year) || text[4] != '-' || !digitsAt(text, 5, 2, month) ||
        text[7] != '-' || !digitsAt(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !digitsAt(text, 11, 2, hour) || text[13] != ':' || !digitsAt(text, 14, 2, minute) || text[16] != ':' ||
        !digitsAt(text, 17, 2, second)) {
        return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > WallTime::daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59) {
        return std::nullopt;
    }
    long long offset = 0;
    const auto zone = text.substr(19);
    if (zone == "Z" || zone == "z") {
        offset = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        long long offsetHours, offsetMinutes;
        if (!digitsAt(zone, 1, 2, offsetHours) || !digitsAt(zone, 4, 2, offsetMinutes) || offsetHours > 23 ||
            offsetMinutes > 59) {
            return std::nullopt;
        }
        // "+02:00" gives 7200 and "-05:30" gives -19800.
        offset = (offsetHours * 3600 + offsetMinutes * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const WallTime wall{year, month, day, hour, minute, second};
    // Subtracting the offset leads back to UTC: 14:00 at "+02:00" is 12:00Z.
    return wall.utcDate() - std::chrono::duration<double>(static_cast<double>(offset));
}

std::optional<Instant> StampFile::read(const std::filesystem::path& path) {
    const auto bytes = readWholeFile(path, StateFileLimit::marker);
    if (!bytes) return std::nullopt;
    return parse(trimmedWhitespace(*bytes));
}

void StampFile::write(const std::filesystem::path& path, Instant moment) noexcept {
    try {
        AtomicFile::writeText(text(moment), path);
    } catch (...) {
        // A lost stamp only makes the next reader think no pass happened yet.
    }
}

}  // namespace zorvimate

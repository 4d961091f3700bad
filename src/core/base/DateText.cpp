/*
 * Formats an instant through ICU in the default locale and the given zone, or as plain wall-time
 * text when ICU yields no formatter.
 */
#include "core/base/DateText.hpp"

#include <cmath>
#include <memory>

#include <date/tz.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace zorvimate {

std::string DateText::shortRelative(Instant moment, const date::time_zone& zone) {
    const auto style = static_cast<icu::DateFormat::EStyle>(icu::DateFormat::kShort | icu::DateFormat::kRelative);
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(style, icu::DateFormat::kShort, icu::Locale::getDefault()));
    if (!format) return WallTime::inZone(moment, zone).displayText();
    // The format owns the new zone; without this it would use ICU's default one.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(std::string(zone.name()))));
    // Seconds to UDate's milliseconds, floored toward the past: 12.7 gives 12000, -0.5 gives
    // -1000.
    const double millis = std::floor(moment.time_since_epoch().count()) * 1000.0;
    icu::UnicodeString text;
    format->format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace zorvimate

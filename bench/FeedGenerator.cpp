/*
 * Builds synthetic iCalendar text in memory for the parser benchmarks. generateFeed picks one of
 * three builders by shape; each starts its own generator from the same seed, writes the calendar
 * header with the zones its events refer to, then appends VEVENT blocks until the requested count
 * is reached. A moved instance is a block of its own and counts towards that number. Since each
 * builder draws its values from one sequence, adding, removing or reordering a single draw changes
 * the feed from there on, and timings taken before and after no longer compare.
 */
#include "FeedGenerator.hpp"

#include <cstdint>
#include <chrono>
#include <cstdio>

namespace zorvimate::bench {

namespace {

// A small fixed generator: the same feed on every machine and run.
class Lcg {
public:
    // Returns the upper 31 bits of the state, because the low bits of a generator with a
    // power-of-two modulus repeat after short periods.
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    // Gives 0 to n - 1; n must be positive, as 0 would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    // The fixed seed makes each new generator replay the same sequence, so a builder must create
    // its own and not share one across calls.
    std::uint64_t state_ = 0x5eed;
};

// Appends one content line with its CRLF, folded where needed. The cut is made by octet and could
// split a multi-byte character, so the texts passed in are kept to ASCII.
void line(std::string& out, const std::string& text) {
    // Fold at 75 octets: CRLF and one space before each continuation.
    std::size_t at = 0;
    std::size_t width = 75;
    // Text of exactly 75 octets stays whole; only a longer rest is cut.
    while (text.size() - at > width) {
        out.append(text, at, width);
        out += "\r\n ";
        at += width;
        // The leading space counts towards the 75 octets, so a continuation carries 74 of the
        // text: 200 octets become 75, 74 and 51.
        width = 74;
    }
    out.append(text, at, std::string::npos);
    out += "\r\n";
}

// Formats a basic iCalendar date-time with seconds fixed at 00: 2025, 3, 8, 9, 30 gives
// 20250308T093000. Nothing is range-checked, so callers must pass a real date and time.
// realWorldFeed relies on the fixed width when it overwrites the hour digits in place.
std::string stamp(int year, int month, int day, int hour, int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d00", year, month, day, hour, minute);
    return text;
}

// Holds 14 entries; the below(14) calls that index it must change along with the list.
const char* const words[] = {"agenda", "review", "planning", "quarterly", "notes", "follow-up", "client",
                             "budget", "design", "roadmap", "release", "retro", "onboarding", "sync"};

// Builds one long description already escaped for iCalendar: the doubled backslashes put a literal
// \n and \, into the feed.
std::string description(Lcg& random) {
    std::string text = "Dial-in https://meet.example.com/j/" + std::to_string(random.next()) +
                       "?pwd=abc123\\nAgenda:\\n";
    // The last word may overshoot, so the length ends between 420 and 432. With the 12 octets of
    // "DESCRIPTION:" that folds into six physical lines.
    while (text.size() < 420) {
        text += words[random.below(14)];
        text += random.below(6) == 0 ? "\\, " : " ";
    }
    return text;
}

// Long-text shape: one zone, and a long folded description in each block except the moved
// instances.
std::string longFeed(std::size_t events) {
    Lcg random;
    std::string out;
    // An estimate of the size per block, so that the text rarely has to be reallocated while it
    // grows; it sets no limit.
    out.reserve(events * 760 + 1024);
    out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zorvimate//Bench//EN\r\n";
    out += "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
           "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
           "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
           "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
           "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
           "END:VTIMEZONE\r\n";
    // `written` counts blocks and ends the loop, while `serial` numbers the uids. A moved instance
    // raises only the first, since it shares its series' uid.
    std::size_t written = 0;
    std::size_t serial = 0;
    while (written < events) {
        const int kind = random.below(4);  // 0, 1: single; 2: weekly; 3: monthly
        const int month = 1 + random.below(12);
        // Days stop at 28 so that the date exists in every month, also when a series or a moved
        // instance goes on to the next one.
        const int day = 1 + random.below(28);
        // Hours run from 7 to 17, so adding one for the end never passes midnight.
        const int hour = 7 + random.below(11);
        const int minute = random.below(4) * 15;
        const std::string uid = "evt-" + std::to_string(++serial) + "@bench.example";
        const bool utc = random.below(5) == 0;
        const std::string start = stamp(2025, month, day, hour, minute);
        const std::string end = stamp(2025, month, day, hour + 1, minute);
        // Writes a property either in UTC with a trailing Z or with a TZID parameter. The digits
        // are the same in both forms; nothing is converted.
        const auto when = [&](const char* name, const std::string& value) {
            return utc ? std::string(name) + ":" + value + "Z"
                       : std::string(name) + ";TZID=Europe/Berlin:" + value;
        };

        out += "BEGIN:VEVENT\r\n";
        line(out, "UID:" + uid);
        line(out, "DTSTAMP:20250101T000000Z");
        line(out, when("DTSTART", start));
        line(out, when("DTEND", end));
        line(out, "SUMMARY:" + std::string(words[random.below(14)]) + " " + words[random.below(14)] + " #" +
                      std::to_string(serial));
        line(out, "LOCATION:Room " + std::to_string(random.below(40)));
        line(out, "DESCRIPTION:" + description(random));
        if (kind == 2) {
            line(out, "RRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20260630T000000Z");
            // The exception names the start itself, so the series loses its first instance.
            line(out, when("EXDATE", stamp(2025, month, day, hour, minute)));
        } else if (kind == 3) {
            line(out, "RRULE:FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(day) + ";COUNT=18");
            // Excludes the date one month after the start; a December start rolls over to January
            // 2026.
            line(out, when("EXDATE", stamp(month == 12 ? 2026 : 2025, month == 12 ? 1 : month + 1, day, hour, minute)));
        }
        out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
        out += "END:VEVENT\r\n";
        ++written;

        // One moved instance for every other series.
        if (kind >= 2 && written < events && random.below(2) == 0) {
            const int moved = month == 12 ? 1 : month + 1;
            const int movedYear = month == 12 ? 2026 : 2025;
            out += "BEGIN:VEVENT\r\n";
            line(out, "UID:" + uid);
            line(out, when("RECURRENCE-ID", stamp(movedYear, moved, day, hour, minute)));
            // The start moves by two hours and the end by three, which keeps the length at one
            // hour: 09:30 to 10:30 becomes 11:30 to 12:30.
            line(out, when("DTSTART", stamp(movedYear, moved, day, hour + 2 > 20 ? 20 : hour + 2, minute)));
            line(out, when("DTEND", stamp(movedYear, moved, day, hour + 3 > 21 ? 21 : hour + 3, minute)));
            line(out, "SUMMARY:Moved");
            out += "END:VEVENT\r\n";
            ++written;
        }
    }
    out += "END:VCALENDAR\r\n";
    return out;
}


// lightFeed defines each of these in its header and draws from them with below(4); a new entry
// needs a timezone call and a larger bound.
const char* const zones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Europe/London"};

// Standard-time-only definitions are enough for a reader that looks zones up
// by name; libical reads them as any other component.
void timezone(std::string& out, const char* name, const char* offset) {
    out += "BEGIN:VTIMEZONE\r\nTZID:";
    out += name;
    out += "\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:";
    // The same offset before and after means the definition has no clock change, so a reader that
    // uses it sees one offset all year.
    out += offset;
    out += "\r\nTZOFFSETTO:";
    out += offset;
    out += "\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

// Light shape: short lines and four zones, with 60 % of the draws single events, 30 % weekly and
// 10 % daily series.
std::string lightFeed(std::size_t events) {
    Lcg random;
    std::string out;
    out.reserve(events * 330 + 2048);
    out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zorvimate//Bench light//EN\r\n";
    timezone(out, zones[0], "+0100");
    timezone(out, zones[1], "-0500");
    timezone(out, zones[2], "+0900");
    timezone(out, zones[3], "+0000");
    std::size_t written = 0;
    std::size_t serial = 0;
    while (written < events) {
        const int kind = random.below(10);  // 0-5: single; 6-8: weekly; 9: daily
        // Months 4 to 11 keep the events inside 2025, so no year rollover is needed here.
        const int month = 4 + random.below(8);
        const int day = 1 + random.below(28);
        const int hour = 7 + random.below(11);
        const int minute = random.below(4) * 15;
        const char* zone = zones[random.below(4)];
        const bool utc = random.below(6) == 0;
        const std::string uid = "l" + std::to_string(++serial) + "@light.example";
        const auto when = [&](const char* name, const std::string& value) {
            return utc ? std::string(name) + ":" + value + "Z" : std::string(name) + ";TZID=" + zone + ":" + value;
        };
        out += "BEGIN:VEVENT\r\n";
        line(out, "UID:" + uid);
        line(out, "DTSTAMP:20250101T000000Z");
        line(out, when("DTSTART", stamp(2025, month, day, hour, minute)));
        line(out, when("DTEND", stamp(2025, month, day, hour + 1, minute)));
        line(out, "SUMMARY:" + std::string(words[random.below(14)]) + " " + std::to_string(serial));
        line(out, "DESCRIPTION:Room " + std::to_string(random.below(40)) + "\\, floor " +
                      std::to_string(random.below(9)));
        if (kind >= 6 && kind <= 8) {
            line(out, "RRULE:FREQ=WEEKLY;COUNT=16");
            line(out, when("EXDATE", stamp(2025, month, day, hour, minute)));
        } else if (kind == 9) {
            // COUNT counts instances and not days: 20 weekdays span about four weeks.
            line(out, "RRULE:FREQ=DAILY;COUNT=20;BYDAY=MO,TU,WE,TH,FR");
        }
        out += "END:VEVENT\r\n";
        ++written;

        // About one series in three, weekly or daily, gets a moved instance, unless the block
        // count is already reached.
        if (kind >= 6 && written < events && random.below(3) == 0) {
            out += "BEGIN:VEVENT\r\n";
            line(out, "UID:" + uid);
            // One week after the start, capped at 28 so that the month need not change: day 10
            // gives 17, day 25 gives 28. The next two lines repeat the same expression so that
            // only the hour moves.
            line(out, when("RECURRENCE-ID", stamp(2025, month, day + 7 > 28 ? 28 : day + 7, hour, minute)));
            line(out, when("DTSTART", stamp(2025, month, day + 7 > 28 ? 28 : day + 7, hour + 1, minute)));
            line(out, when("DTEND", stamp(2025, month, day + 7 > 28 ? 28 : day + 7, hour + 2, minute)));
            line(out, "SUMMARY:Moved");
            out += "END:VEVENT\r\n";
            ++written;
        }
    }
    out += "END:VCALENDAR\r\n";
    return out;
}

// Zones as real feeds name them, one by its Windows name; the offsets are
// only for libical, which reads the definitions.
struct RealZone {
    const char* name;
    const char* offset;
};
// Six entries, matching below(6) in realWorldFeed, whose header loop defines each of them.
const RealZone realZones[] = {{"Europe/Berlin", "+0100"},      {"America/New_York", "-0500"},
                              {"Asia/Tokyo", "+0900"},         {"Europe/London", "+0000"},
                              {"Australia/Sydney", "+1000"},   {"Pacific Standard Time", "-0800"}};

// Holds 25 entries, matching below(25) in sentences.
const char* const sentenceWords[] = {"please", "join", "the", "call", "from", "your", "desk", "we", "will",
                                     "review", "last", "week", "numbers", "and", "next", "steps", "bring",
                                     "questions", "notes", "are", "shared", "in", "folder", "room", "changed"};

// 0 to 9 sentences; commas and line breaks written escaped, as feeds do.
std::string sentences(Lcg& random) {
    std::string text;
    // A count of 0 returns an empty text, which callers take as a sign to leave DESCRIPTION out.
    const int count = random.below(10);
    for (int s = 0; s < count; ++s) {
        if (s > 0) text += random.below(3) == 0 ? "\\n" : " ";
        // Between 4 and 13 words; this local count hides the word list of the same name.
        const int words = 4 + random.below(10);
        for (int w = 0; w < words; ++w) {
            if (w > 0) text += random.below(7) == 0 ? "\\, " : " ";
            text += sentenceWords[random.below(25)];
        }
        text += '.';
    }
    return text;
}

// Only utcSingle is written in UTC; the other kinds carry a TZID. The last three are series with
// an RRULE.
enum class Kind { utcSingle, single, weekly, monthly, daily };

// Real-world shape: mixed kinds, six zones, and optional location, description, alarm and
// exceptions. Optional parts are drawn per block, so blocks differ in length.
std::string realWorldFeed(std::size_t events) {
    Lcg random;
    std::string out;
    out.reserve(events * 420 + 4096);
    out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zorvimate//Bench real-world//EN\r\n";
    for (const auto& zone : realZones) timezone(out, zone.name, zone.offset);
    std::size_t written = 0;
    std::size_t serial = 0;
    while (written < events) {
        // Per hundred draws: 15 single events in UTC, 39 zoned single events,
        // 15 weekly, 7.5 monthly and 3.5 daily series; the series bring
        // about 20 overrides with them.
        const int draw = random.below(800);
        // The widths 150, 390, 150, 75 and 35 add up to 800 draws. The 225 weekly and monthly
        // series among them bring about 200 overrides, which makes 1,000 blocks, so a width of 150
        // is 15 % of the finished feed.
        const Kind kind = draw < 150   ? Kind::utcSingle
                          : draw < 540 ? Kind::single
                          : draw < 690 ? Kind::weekly
                          : draw < 765 ? Kind::monthly
                                       : Kind::daily;
        const bool series = kind == Kind::weekly || kind == Kind::monthly || kind == Kind::daily;
        // Series begin before the window too, as long-lived meetings do.
        const int year = series && random.below(3) == 0 ? 2024 : 2025;
        // Single events draw 3 to 14, where 13 and 14 mean January and February of the next year:
        // 14 becomes month 2 of 2026. Series draw 1 to 12 and never roll over.
        const int month = series ? 1 + random.below(12) : 3 + random.below(12);
        const int startYear = month > 12 ? year + 1 : year;
        const int startMonth = month > 12 ? month - 12 : month;
        const int day = 1 + random.below(28);
        const int hour = 7 + random.below(11);
        const int minute = random.below(4) * 15;
        // Drawn for UTC events as well, although `when` then ignores it.
        const RealZone& zone = realZones[random.below(6)];
        const bool utc = kind == Kind::utcSingle;
        // The serial alone keeps the uid unique, even if the random number repeats.
        const std::string uid = "rw-" + std::to_string(++serial) + "-" + std::to_string(random.next()) + "@example.com";
        const auto when = [&](const char* name, const std::string& value) {
            return utc ? std::string(name) + ":" + value + "Z" : std::string(name) + ";TZID=" + zone.name + ":" + value;
        };
        // The start moved by whole days on the real calendar.
        const auto at = [&](int addDays) {
            // Going through sys_days carries over month ends and leap days: 25 February 2024 plus
            // 7 days is 3 March. Hour and minute stay as they are, so the result matches a series
            // that recurs at the same local time across a clock change.
            const std::chrono::year_month_day date{
                std::chrono::sys_days{std::chrono::year{startYear} / startMonth / day} + std::chrono::days{addDays}};
            return stamp(static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
                         static_cast<int>(static_cast<unsigned>(date.day())), hour, minute);
        };
        out += "BEGIN:VEVENT\r\n";
        line(out, "UID:" + uid);
        line(out, "DTSTAMP:20250101T000000Z");
        line(out, "CREATED:20240601T120000Z");
        line(out, when("DTSTART", stamp(startYear, startMonth, day, hour, minute)));
        line(out, when("DTEND", stamp(startYear, startMonth, day, hour + 1, minute)));
        line(out, "SUMMARY:" + std::string(words[random.below(14)]) + " " + words[random.below(14)]);
        if (random.below(2) == 0) line(out, "LOCATION:Room " + std::to_string(random.below(40)));
        const std::string text = sentences(random);
        if (!text.empty()) line(out, "DESCRIPTION:" + text);
        if (kind == Kind::weekly) {
            // Drawn before the choice below, so it uses up a number even when the rule ends by
            // UNTIL.
            const int count = 25 + random.below(50);
            // The rule ends either after 25 to 74 instances or one year after the start. UNTIL is
            // written in UTC because iCalendar requires that when DTSTART carries a zone.
            line(out, random.below(2) == 0 ? "RRULE:FREQ=WEEKLY;COUNT=" + std::to_string(count)
                                           : "RRULE:FREQ=WEEKLY;UNTIL=" + stamp(startYear + 1, startMonth, day, 23, 59) + "Z");
        } else if (kind == Kind::monthly) {
            line(out, "RRULE:FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(day) + ";COUNT=" + std::to_string(6 + random.below(18)));
        } else if (kind == Kind::daily) {
            line(out, "RRULE:FREQ=DAILY;COUNT=" + std::to_string(30 + random.below(80)) + ";BYDAY=MO,TU,WE,TH,FR");
        }
        if ((kind == Kind::weekly || kind == Kind::daily) && random.below(2) == 0) {
            // An EXDATE list of one to three instances.
            std::string list;
            const int n = 1 + random.below(3);
            for (int i = 0; i < n; ++i) {
                if (i > 0) list += ',';
                // Whole weeks keep a weekly exception on the weekday of the start, 7 to 56 days
                // on; daily ones lie 1 to 20 days on. The draws are independent, so a date can
                // appear twice in the list.
                list += kind == Kind::weekly ? at(7 * (1 + random.below(8))) : at(1 + random.below(20));
            }
            // `when` would put a single Z after the whole list, so this relies on series never
            // being in UTC.
            line(out, when("EXDATE", list));
        }
        if (random.below(3) == 0) {
            out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
        }
        out += "END:VEVENT\r\n";
        ++written;
        // Single events and daily series end here; only weekly and monthly ones go on to
        // overrides.
        if (!series || kind == Kind::daily) continue;

        // About 0.9 overrides per weekly or monthly series: moved, retitled or re-described instances.
        const int overrides = random.below(100) < 30 ? 0 : random.below(100) < 73 ? 1 : 2;
        // Checks the block count too, so the last series may get fewer overrides than drawn and
        // the feed still has exactly `events` blocks.
        for (int o = 0; o < overrides && written < events; ++o) {
            // The first override falls in weeks 2 to 4 after the start and the second in weeks 5
            // to 7, so the two can't name the same instance.
            const int offset = kind == Kind::weekly ? 7 * (2 + o * 3 + random.below(3)) : 0;
            std::string id;
            if (kind == Kind::weekly) {
                id = at(offset);
            } else {
                // Monthly overrides take the first and second month after the start. A December
                // start gives 13 and 14, written as January and February of the next year.
                const int m = startMonth + 1 + o;
                id = stamp(m > 12 ? startYear + 1 : startYear, m > 12 ? m - 12 : m, day, hour, minute);
            }
            std::string moved = id;
            // Positions 9 and 10 of YYYYMMDDTHHMMSS are the hour. The instance starts an hour
            // later on the same day, 09:15 becoming 10:15; with hours up to 17 the end reaches 19
            // at most.
            moved[9] = static_cast<char>('0' + (hour + 1) / 10);
            moved[10] = static_cast<char>('0' + (hour + 1) % 10);
            out += "BEGIN:VEVENT\r\n";
            line(out, "UID:" + uid);
            line(out, when("RECURRENCE-ID", id));
            line(out, "DTSTAMP:20250101T000000Z");
            line(out, when("DTSTART", moved));
            std::string movedEnd = moved;
            movedEnd[9] = static_cast<char>('0' + (hour + 2) / 10);
            movedEnd[10] = static_cast<char>('0' + (hour + 2) % 10);
            line(out, when("DTEND", movedEnd));
            line(out, "SUMMARY:" + std::string(words[random.below(14)]) + " (moved)");
            const std::string note = sentences(random);
            if (!note.empty()) line(out, "DESCRIPTION:" + note);
            out += "END:VEVENT\r\n";
            ++written;
        }
    }
    out += "END:VCALENDAR\r\n";
    return out;
}

}  // namespace

// Short name of a shape. longText breaks out to the last return, so the function returns a value
// on every path while the switch needs no default, which lets compilers warn about an enumerator
// not handled here.
std::string_view shapeName(FeedShape shape) {
    switch (shape) {
        case FeedShape::light: return "light";
        case FeedShape::realWorld: return "real";
        case FeedShape::longText: break;
    }
    return "long";
}

// Picks the builder for a shape, with longText again falling through to the end. With `events` at
// 0 the result is still a complete calendar that holds only its zones.
std::string generateFeed(std::size_t events, FeedShape shape) {
    switch (shape) {
        case FeedShape::light: return lightFeed(events);
        case FeedShape::realWorld: return realWorldFeed(events);
        case FeedShape::longText: break;
    }
    return longFeed(events);
}

}  // namespace zorvimate::bench

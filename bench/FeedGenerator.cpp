#include "FeedGenerator.hpp"

#include <cstdint>
#include <cstdio>

namespace zorvimate::bench {

namespace {

// A small fixed generator: the same feed on every machine and run.
class Lcg {
public:
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }

private:
    std::uint64_t state_ = 0x5eed;
};

void line(std::string& out, const std::string& text) {
    // Fold at 75 octets: CRLF and one space before each continuation.
    std::size_t at = 0;
    std::size_t width = 75;
    while (text.size() - at > width) {
        out.append(text, at, width);
        out += "\r\n ";
        at += width;
        width = 74;
    }
    out.append(text, at, std::string::npos);
    out += "\r\n";
}

std::string stamp(int year, int month, int day, int hour, int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d00", year, month, day, hour, minute);
    return text;
}

const char* const words[] = {"agenda", "review", "planning", "quarterly", "notes", "follow-up", "client",
                             "budget", "design", "roadmap", "release", "retro", "onboarding", "sync"};

std::string description(Lcg& random) {
    std::string text = "Dial-in https://meet.example.com/j/" + std::to_string(random.next()) +
                       "?pwd=abc123\\nAgenda:\\n";
    while (text.size() < 420) {
        text += words[random.below(14)];
        text += random.below(6) == 0 ? "\\, " : " ";
    }
    return text;
}

std::string longFeed(std::size_t events) {
    Lcg random;
    std::string out;
    out.reserve(events * 760 + 1024);
    out += "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Zorvimate//Bench//EN\r\n";
    out += "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
           "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
           "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
           "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
           "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
           "END:VTIMEZONE\r\n";
    std::size_t written = 0;
    std::size_t serial = 0;
    while (written < events) {
        const int kind = random.below(4);  // 0, 1: single; 2: weekly; 3: monthly
        const int month = 1 + random.below(12);
        const int day = 1 + random.below(28);
        const int hour = 7 + random.below(11);
        const int minute = random.below(4) * 15;
        const std::string uid = "evt-" + std::to_string(++serial) + "@bench.example";
        const bool utc = random.below(5) == 0;
        const std::string start = stamp(2025, month, day, hour, minute);
        const std::string end = stamp(2025, month, day, hour + 1, minute);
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
            line(out, when("EXDATE", stamp(2025, month, day, hour, minute)));
        } else if (kind == 3) {
            line(out, "RRULE:FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(day) + ";COUNT=18");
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


const char* const zones[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Europe/London"};

// Standard-time-only definitions are enough for a reader that looks zones up
// by name; libical reads them as any other component.
void timezone(std::string& out, const char* name, const char* offset) {
    out += "BEGIN:VTIMEZONE\r\nTZID:";
    out += name;
    out += "\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:";
    out += offset;
    out += "\r\nTZOFFSETTO:";
    out += offset;
    out += "\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
}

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
            line(out, "RRULE:FREQ=DAILY;COUNT=20;BYDAY=MO,TU,WE,TH,FR");
        }
        out += "END:VEVENT\r\n";
        ++written;

        if (kind >= 6 && written < events && random.below(3) == 0) {
            out += "BEGIN:VEVENT\r\n";
            line(out, "UID:" + uid);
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

}  // namespace

std::string_view shapeName(FeedShape shape) { return shape == FeedShape::light ? "light" : "long"; }

std::string generateFeed(std::size_t events, FeedShape shape) {
    return shape == FeedShape::light ? lightFeed(events) : longFeed(events);
}

}  // namespace zorvimate::bench

/*
 * Gives the benchmark its libical figure: parses the text into a component tree, walks the VEVENTs
 * and steps through the first RRULE of each from its DTSTART, counting the starts inside a fixed
 * window.
 */
#include "LibicalYardstick.hpp"

#include <libical/ical.h>

namespace zorvimate::bench {

std::size_t libicalParseAndExpand(const std::string& text) {
    const icaltimetype windowStart = icaltime_from_string("20250308T000000");
    const icaltimetype windowEnd = icaltime_from_string("20260315T000000");
    std::size_t produced = 0;
    icalcomponent* calendar = icalparser_parse_string(text.c_str());
    for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
         event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
        if (!rule) {
            ++produced;
            continue;
        }
        const icaltimetype start = icalcomponent_get_dtstart(event);
        icalrecur_iterator* it = icalrecur_iterator_new(icalproperty_get_rrule(rule), start);
        if (!it) continue;
        for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t); t = icalrecur_iterator_next(it)) {
            // Starts come in rising order, so the first one at or past the end finishes the rule;
            // without this, a rule with no COUNT or UNTIL would run on far beyond the window.
            if (icaltime_compare(t, windowEnd) >= 0) break;
            if (icaltime_compare(t, windowStart) >= 0) ++produced;
        }
        icalrecur_iterator_free(it);
    }
    icalcomponent_free(calendar);
    return produced;
}

}  // namespace zorvimate::bench

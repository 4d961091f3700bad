#!/usr/bin/python3
"""Lists a feed's occurrences as an independent expander sees them.

Usage: expand_reference.py FEED.ics YYYYMMDD

Prints one line per occurrence whose start lies in the window
[today - 7 days, today + 12 months): series uid|start|end|summary, times as
YYYYMMDDTHHMMSS wall times in the feed zone (the zone of the feed's last
TZID, UTC when there is none), end empty when the event has none (DTEND, or
DTSTART plus DURATION). Lines are sorted.
"""
import datetime
import re
import sys
import zoneinfo

import icalendar
import recurring_ical_events


def wall(value, zone):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(zone).replace(tzinfo=None)
        return value
    return datetime.datetime(value.year, value.month, value.day)


def main():
    path, today_text = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as handle:
        text = handle.read()
    zone_names = re.findall(r'TZID="?([^";:]+)"?', text)
    zone = zoneinfo.ZoneInfo(zone_names[-1] if zone_names else "UTC")

    today = datetime.datetime.strptime(today_text, "%Y%m%d")
    window_start = today - datetime.timedelta(days=7)
    window_end = today.replace(year=today.year + 1)
    calendar = icalendar.Calendar.from_ical(text)
    # Ask a little wider, then keep exactly the starts inside the window.
    ask_start = window_start - datetime.timedelta(days=2)
    ask_end = window_end + datetime.timedelta(days=2)
    lines = []
    for event in recurring_ical_events.of(calendar).between(ask_start, ask_end):
        start = wall(event["DTSTART"].dt, zone)
        if not window_start <= start < window_end:
            continue
        if "DTEND" in event:
            end = wall(event["DTEND"].dt, zone).strftime("%Y%m%dT%H%M%S")
        elif "DURATION" in event:
            end = wall(event["DTSTART"].dt + event["DURATION"].dt, zone).strftime("%Y%m%dT%H%M%S")
        else:
            end = ""
        lines.append("|".join([str(event["UID"]), start.strftime("%Y%m%dT%H%M%S"), end,
                               str(event.get("SUMMARY", ""))]))
    for line in sorted(lines):
        print(line)


if __name__ == "__main__":
    main()

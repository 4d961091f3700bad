/*
 * Builds the wording and timing of the calendar alert as pure functions of the kind, the edition's
 * product record and the current time. The body is assembled from the headline, which depends on
 * the kind, and the instruction, which does not; the paused line ends with that same instruction,
 * so both tell the person the same remedy. The slot's end is worked out from its start.
 */
#include "core/notices/AlertEvent.hpp"

namespace zorvimate {

std::string AlertEvent::title(std::string_view kind, const Product& product) {
    if (kind == passwordKind) {
        return "\u26A0 " + product.name + ": " + product.feed.serverTitle() +
               " rejected your sync password \u2014 your calendar has stopped updating";
    }
    return "\u26A0 " + product.name + " needs attention \u2014 syncing has stopped";
}

std::string AlertEvent::headline(std::string_view kind, const Product& product) {
    if (kind == passwordKind) return product.feed.passwordRejectedExplanation;
    return "Syncing has stopped and needs your attention.";
}

std::string AlertEvent::instruction(const Product& product) {
    return "Open " + product.name + ", go to Settings, and enter the new " + product.feed.passwordNoun + ".";
}

std::string AlertEvent::body(std::string_view kind, std::string_view lastSync, const Product& product) {
    return headline(kind, product) + "\n\n" + instruction(product) + "\n\nLast successful sync: " +
           std::string(lastSync) + "\n\nThis event was placed by " + product.name +
           " and deletes itself as soon as syncing recovers. While the problem stands it will remind you once a day.";
}

std::string AlertEvent::pausedMessage(std::string_view serviceWord, const Product& product) {
    return std::string(serviceWord) + " skipped: stored " + product.feed.passwordShort +
           " was rejected earlier. Polling is paused until it is updated. " + instruction(product);
}

WallTime AlertEvent::slotStart(const WallTime& now) { return now.addingSeconds(leadMinutes * 60); }

// Takes the current time, not the start: 10:00 gives a start of 10:30 and an end of 11:00.
WallTime AlertEvent::slotEnd(const WallTime& now) { return slotStart(now).addingSeconds(lengthMinutes * 60); }

std::string AlertEvent::dayKey(const WallTime& now) { return now.formatted("%04lld-%02lld-%02lld"); }

}  // namespace zorvimate

/*
 * Builds the feed-side record of each edition and turns a rung's flags into log text and curl
 * options. Each record is a fresh value holding message texts, a ladder of request settings and a
 * few callables for the host rule, the calendar name and the wrong-host message. Callables that
 * need the current product look it up when they run, not when the record is built. The ladder's
 * order is part of the behaviour, because rungs are identified by index.
 */
#include "core/edition/FeedProvider.hpp"

#include <cctype>

#include "core/base/AsciiText.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

namespace {

/// The rung's settings besides its sign-in method, each after a comma.
std::string otherSettings(const FetchOptions& options) {
    // Each part brings its own leading comma, so the result only reads well after another phrase.
    // With all three flags off it is empty.
    std::string text;
    if (options.forceHttp11) text += ", http1.1";
    if (options.forceIpv4) text += ", ipv4";
    if (options.sessionRetryOn403) text += ", session retry";
    return text;
}

}  // namespace

std::string FetchOptions::summary() const {
    // The flags {true, false, false, true} read "basic up front, session retry".
    return (preemptiveBasic ? "basic up front" : "negotiate") + otherSettings(*this);
}

std::string FetchOptions::loginText(bool withLogin) const {
    if (withLogin) return "signed in as '" + summary() + "'";
    // The sign-in method means nothing when no login was sent.
    return "no login needed" + otherSettings(*this);
}

std::string FetchOptions::curlConfigLines() const {
    std::string lines;
    // curl sends Basic credentials with the first request by default, so only the negotiating case
    // needs a line. The session retry has none because it means a further request, not a curl
    // option.
    if (!preemptiveBasic) lines += "anyauth\n";
    if (forceHttp11) lines += "http1.1\n";
    if (forceIpv4) lines += "ipv4\n";
    return lines;
}

std::string FetchOptions::curlArguments() const {
    std::string text;
    // Each option starts with a space so that the text can be appended directly to a command. The
    // sign-in method is left out here.
    if (forceHttp11) text += " --http1.1";
    if (forceIpv4) text += " --ipv4";
    return text;
}

// The result is a copy, so changing it does not affect the product's own record.
FeedProvider FeedProvider::current() { return Product::current().feed; }

std::string FeedProvider::serverTitle() const {
    std::string title = serverName;
    // Only the copy is changed: "the feed server" becomes "The feed server" while `serverName`
    // keeps its form for use inside a sentence.
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

bool FeedProvider::isCrewHost(std::string_view host) {
    // Lower-casing first makes both comparisons below independent of letter case. An empty host,
    // or one with a port or trailing dot still attached, matches neither and is refused.
    const std::string lower = asciiLowered(host);
    const std::string domain(crewDomain);
    if (lower == domain) return true;
    // Only a whole label counts: "evilombrel.com" must not pass.
    return lower.ends_with("." + domain);
}

// Rung values are positional, in the field order of FetchOptions: Basic up front, HTTP/1.1, IPv4,
// session retry. Reordering those fields would still compile but change every rung, and reordering
// the rungs would change what a stored index selects.
FeedProvider FeedProvider::general() {
    FeedProvider p;
    p.serviceName = "feed";
    p.serverName = "the feed server";
    p.feedNoun = "calendar";
    p.eventNoun = "event";
    p.eventNounPlural = "events";
    p.passwordNoun = "feed password";
    p.passwordShort = "feed password";
    p.passwordRejectedExplanation =
        "The feed server rejected the feed password, so your calendar is no longer updating. "
        "If the password was changed on the service, enter the new one.";
    // Read when called, so a renamed edition proposes its own name.
    p.defaultCalendarName = [] { return Product::current().name; };
    // Plainest request first; each rung adds a restriction.
    p.rungs = {
        {false, false, false, false},
        {true, false, false, false},
        {true, false, false, true},
        {true, true, true, true},
    };
    p.hiddenSettings = {"Preset", "CodesAllDay", "NotifyCodes", "NotifyHotel", "TripsOnly", "TripShape"};
    p.loginOptional = true;
    // Any host with at least one character passes, since this edition is not tied to one service.
    p.isAllowedHost = [](std::string_view host) { return !host.empty(); };
    // Only the empty host fails this edition's rule, so the message never names one.
    p.foreignHostMessage = [](std::string_view) {
        return std::string("That link has no server name in it. Check the address and try again.");
    };
    p.linkMissingMessage =
        "Paste the address of the calendar feed - the link your service gives you for subscribing.";
    p.notAWebLinkMessage = "That does not look like a web link. Check the address and try again.";
    p.notHttpsMessage = "The link must start with https. A plain http link would send your password unencrypted.";
    p.blankMessage = "Enter both your username and your password.";
    p.rejectedMessage = "The feed server rejected the username/password (401).";
    p.setupRejectedMessage =
        "The feed server rejected these details. Check the username and password your calendar service "
        "gave you for this feed.";
    return p;
}

// This ladder runs from restricted to plain, the reverse of general(), so the same index means
// different settings in the two editions: index 0 is the most restricted rung here and the
// plainest there.
FeedProvider FeedProvider::crew() {
    FeedProvider p;
    p.serviceName = "QVR+";
    p.serverName = "Ombrel";
    p.feedNoun = "schedule";
    p.eventNoun = "trip";
    p.eventNounPlural = "trips";
    p.passwordNoun = "QVR+ sync password";
    p.passwordShort = "QVR+ password";
    p.passwordRejectedExplanation =
        "Ombrel rejected the QVR+ sync password, so your schedule is no longer updating. "
        "Ombrel sometimes rotates this password. It is the calendar sync password from QVR+ "
        "(the arrow beside your picture, Schedule, Calendar syncing) - not your Ombrel sign-in password.";
    // A fixed name, unlike the general edition, which proposes the product's own name.
    p.defaultCalendarName = [] { return std::string("Ombrel"); };
    // The portal is known to need the most restricted request; relax rung by rung.
    p.rungs = {
        {true, true, true, true},
        {false, true, true, true},
        {true, false, false, true},
        {false, false, false, false},
    };
    p.hiddenSettings = {"MidnightAllDay"};
    p.loginOptional = false;
    p.isAllowedHost = [](std::string_view host) { return isCrewHost(host); };
    // The host appears in the message exactly as passed in, without lower-casing. Looking up the
    // product name inside the lambda lets this record be built without asking for the current
    // product.
    p.foreignHostMessage = [](std::string_view host) {
        return "That link points at " + std::string(host) + ", which is not Ombrel. " + Product::current().name +
               " only sends your QVR+ password to Ombrel's own site. Copy the link from QVR+ and try again.";
    };
    p.linkMissingMessage =
        "Paste the calendar sync link from QVR+ - the arrow beside your picture, QVR+ Settings, Schedule, "
        "Calendar syncing - the same page as your sync password.";
    p.notAWebLinkMessage = "That does not look like a web link. Copy the whole link from QVR+.";
    p.notHttpsMessage = "The link must start with https. Copy it again from QVR+.";
    p.blankMessage = "Enter both your username and your QVR+ sync password.";
    p.rejectedMessage =
        "Ombrel rejected the username/password (401). Username must be 'E' + file number (capital E).";
    p.setupRejectedMessage =
        "Ombrel rejected these details. The username is 'E' followed by your file number, and the password is "
        "the QVR+ sync password from the arrow beside your picture > QVR+ Settings > Schedule > Calendar "
        "syncing, not your Ombrel login.";
    return p;
}

}  // namespace zorvimate

// Each flag has its own bit, so the sixteen combinations give sixteen different values; {true,
// false, false, true} gives 8 + 1 = 9. A field added to FetchOptions joins the defaulted equality
// by itself but has to be added here by hand, or rungs differing only in it will collide.
std::size_t std::hash<zorvimate::FetchOptions>::operator()(const zorvimate::FetchOptions& o) const noexcept {
    // Field by field, in declaration order.
    return (static_cast<std::size_t>(o.preemptiveBasic) << 3) | (static_cast<std::size_t>(o.forceHttp11) << 2) |
           (static_cast<std::size_t>(o.forceIpv4) << 1) | static_cast<std::size_t>(o.sessionRetryOn403);
}

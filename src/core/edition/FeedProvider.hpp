#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zorvimate {

/// One rung of the sign-in ladder: how a transport presents the feed
/// credential and which protocol restrictions it applies.
struct FetchOptions {
    /// Send Basic authorization with the first request instead of waiting for a challenge.
    bool preemptiveBasic = false;
    /// Keep the request on HTTP/1.1.
    bool forceHttp11 = false;
    /// Resolve and connect over IPv4 only.
    bool forceIpv4 = false;
    /// On a first answer of 403, fetch a session cookie and try once more (curl only).
    bool sessionRetryOn403 = false;

    friend bool operator==(const FetchOptions&, const FetchOptions&) = default;

    /// The rung's name in log lines, e.g. "basic up front, http1.1, ipv4, session retry".
    [[nodiscard]] std::string summary() const;
    /// How the feed was read with this rung, for the log: "signed in as
    /// '<summary>'" with a login, "no login needed" (and the rung's other
    /// settings) for a feed read without one.
    [[nodiscard]] std::string loginText(bool withLogin) const;
    /// The rung's lines of a curl configuration read from standard input, each
    /// ending in a line feed ("anyauth", "http1.1", "ipv4"); may be empty.
    [[nodiscard]] std::string curlConfigLines() const;
    /// The restrictions as command-line text (" --http1.1 --ipv4"); may be empty.
    [[nodiscard]] std::string curlArguments() const;
};

/// Everything that differs between the editions on the feed side: the words
/// of messages, the sign-in ladder, hidden settings and the host rule.
/// A plain value; `current()` hands out a fresh copy on every call.
struct FeedProvider {
    std::string serviceName;
    std::string serverName;
    std::string feedNoun;
    std::string eventNoun;
    std::string eventNounPlural;
    std::string passwordNoun;
    std::string passwordShort;
    std::string passwordRejectedExplanation;
    /// The name proposed for a new calendar; may read the current edition when called.
    std::function<std::string()> defaultCalendarName;
    /// The ladder the fetcher climbs; never empty. A rung's index is what "FeedRung" stores.
    std::vector<FetchOptions> rungs;
    /// Keys of user settings the settings window does not show in this edition.
    std::set<std::string> hiddenSettings;
    /// True when the feed may be read with an empty user name and password.
    bool loginOptional = false;
    /// The host rule of the feed-link check.
    std::function<bool(std::string_view host)> isAllowedHost;
    /// The message for a link whose host fails the rule.
    std::function<std::string(std::string_view host)> foreignHostMessage;
    std::string linkMissingMessage;
    std::string notAWebLinkMessage;
    std::string notHttpsMessage;
    std::string blankMessage;
    std::string rejectedMessage;
    std::string setupRejectedMessage;

    /// The feed record of the current edition, read afresh (never cache it).
    [[nodiscard]] static FeedProvider current();

    /// `serverName` with its first character upper-cased, for the start of a sentence.
    [[nodiscard]] std::string serverTitle() const;

    /// The general edition's record: any https iCalendar feed.
    [[nodiscard]] static FeedProvider general();
    /// The crew edition's record: the airline's crew portal.
    [[nodiscard]] static FeedProvider crew();

    /// The airline's web domain; the crew edition sends its password only to it and its subdomains.
    static constexpr std::string_view crewDomain = "ombrel.com";
    /// The crew edition's host rule: the domain itself or any subdomain, in any letter case.
    [[nodiscard]] static bool isCrewHost(std::string_view host);
};

}  // namespace zorvimate

template <>
struct std::hash<zorvimate::FetchOptions> {
    std::size_t operator()(const zorvimate::FetchOptions& options) const noexcept;
};

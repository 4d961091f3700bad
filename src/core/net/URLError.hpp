#pragma once

#include <cstdint>
#include <string>

namespace zorvimate {

/// A request that ended without a usable reply: the error codes and wording of
/// the platform's URL errors, so the backoff can tell local failures (no host,
/// no connection, certificate problems) from a server that said nothing.
struct URLError {
    static constexpr std::int64_t unknown = -1;
    static constexpr std::int64_t cancelled = -999;
    static constexpr std::int64_t badURL = -1000;
    static constexpr std::int64_t timedOut = -1001;
    static constexpr std::int64_t unsupportedURL = -1002;
    static constexpr std::int64_t cannotFindHost = -1003;
    static constexpr std::int64_t cannotConnectToHost = -1004;
    static constexpr std::int64_t networkConnectionLost = -1005;
    static constexpr std::int64_t dnsLookupFailed = -1006;
    static constexpr std::int64_t httpTooManyRedirects = -1007;
    static constexpr std::int64_t notConnectedToInternet = -1009;
    static constexpr std::int64_t badServerResponse = -1011;
    static constexpr std::int64_t userAuthenticationRequired = -1013;
    static constexpr std::int64_t cannotDecodeContentData = -1016;
    static constexpr std::int64_t dataLengthExceedsMaximum = -1103;
    static constexpr std::int64_t secureConnectionFailed = -1200;
    static constexpr std::int64_t serverCertificateHasBadDate = -1201;
    static constexpr std::int64_t serverCertificateUntrusted = -1202;
    static constexpr std::int64_t serverCertificateHasUnknownRoot = -1203;
    static constexpr std::int64_t serverCertificateNotYetValid = -1204;
    static constexpr std::int64_t clientCertificateRejected = -1205;
    static constexpr std::int64_t clientCertificateRequired = -1206;

    std::int64_t code = unknown;
    /// The error's own sentence ("The request timed out.").
    std::string description;
    /// What the HTTP library said underneath, when it said anything.
    std::string underlying;

    /// The description, then " <- " and the underlying text when there is one.
    [[nodiscard]] std::string chainText() const;
    /// The error for a libcurl result code; every code maps through one table.
    [[nodiscard]] static URLError fromCurlCode(int curlCode, std::string underlying);
    /// The error of that code with its usual wording ("The request timed
    /// out." for timedOut), for a failure found above the HTTP library.
    [[nodiscard]] static URLError fromCode(std::int64_t code, std::string underlying = {});
};

}  // namespace zorvimate

#include "core/net/URLSession.hpp"

#include <array>
#include <cmath>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

namespace zorvimate {
namespace {

struct ErrorRow {
    CURLcode curl;
    std::int64_t code;
    const char* description;
};

constexpr const char* timedOutText = "The request timed out.";
constexpr const char* noHostText = "A server with the specified hostname could not be found.";
constexpr const char* noConnectText = "Could not connect to the server.";
constexpr const char* lostText = "The network connection was lost.";
constexpr const char* secureText =
    "An SSL error has occurred and a secure connection to the server cannot be made.";
constexpr const char* untrustedText = "The certificate for this server is invalid.";
constexpr const char* badResponseText = "The server returned a bad response.";

// The one place libcurl's result codes become the platform's URL error codes.
// The backoff reads these codes to tell a failure on this side of the
// connection (no host, no connection, a certificate we refuse) from a server
// that went quiet, so each row matters: a certificate problem filed as a lost
// connection would count the server as silent.
constexpr std::array errorTable{
    ErrorRow{CURLE_OPERATION_TIMEDOUT, URLError::timedOut, timedOutText},
    ErrorRow{CURLE_COULDNT_RESOLVE_HOST, URLError::cannotFindHost, noHostText},
    ErrorRow{CURLE_COULDNT_RESOLVE_PROXY, URLError::cannotFindHost, noHostText},
    ErrorRow{CURLE_COULDNT_CONNECT, URLError::cannotConnectToHost, noConnectText},
    ErrorRow{CURLE_GOT_NOTHING, URLError::networkConnectionLost, lostText},
    ErrorRow{CURLE_RECV_ERROR, URLError::networkConnectionLost, lostText},
    ErrorRow{CURLE_SEND_ERROR, URLError::networkConnectionLost, lostText},
    ErrorRow{CURLE_PARTIAL_FILE, URLError::networkConnectionLost, lostText},
    ErrorRow{CURLE_HTTP2, URLError::networkConnectionLost, lostText},
    ErrorRow{CURLE_HTTP2_STREAM, URLError::networkConnectionLost, lostText},
    ErrorRow{CURLE_SSL_SHUTDOWN_FAILED, URLError::networkConnectionLost, lostText},
    ErrorRow{CURLE_SSL_CONNECT_ERROR, URLError::secureConnectionFailed, secureText},
    ErrorRow{CURLE_SSL_CIPHER, URLError::secureConnectionFailed, secureText},
    ErrorRow{CURLE_SSL_ENGINE_NOTFOUND, URLError::secureConnectionFailed, secureText},
    ErrorRow{CURLE_SSL_ENGINE_SETFAILED, URLError::secureConnectionFailed, secureText},
    ErrorRow{CURLE_SSL_ENGINE_INITFAILED, URLError::secureConnectionFailed, secureText},
    ErrorRow{CURLE_SSL_CACERT_BADFILE, URLError::secureConnectionFailed, secureText},
    ErrorRow{CURLE_SSL_CRL_BADFILE, URLError::secureConnectionFailed, secureText},
    ErrorRow{CURLE_USE_SSL_FAILED, URLError::secureConnectionFailed, secureText},
    ErrorRow{CURLE_PEER_FAILED_VERIFICATION, URLError::serverCertificateUntrusted, untrustedText},
    ErrorRow{CURLE_SSL_ISSUER_ERROR, URLError::serverCertificateUntrusted, untrustedText},
    ErrorRow{CURLE_SSL_PINNEDPUBKEYNOTMATCH, URLError::serverCertificateUntrusted, untrustedText},
    ErrorRow{CURLE_SSL_INVALIDCERTSTATUS, URLError::serverCertificateUntrusted, untrustedText},
    ErrorRow{CURLE_SSL_CERTPROBLEM, URLError::clientCertificateRejected,
             "The server did not accept the certificate."},
    ErrorRow{CURLE_SSL_CLIENTCERT, URLError::clientCertificateRequired,
             "The server requires a client certificate."},
    ErrorRow{CURLE_UNSUPPORTED_PROTOCOL, URLError::unsupportedURL, "unsupported URL"},
    ErrorRow{CURLE_URL_MALFORMAT, URLError::badURL, "bad URL"},
    ErrorRow{CURLE_TOO_MANY_REDIRECTS, URLError::httpTooManyRedirects, "too many HTTP redirects"},
    ErrorRow{CURLE_WEIRD_SERVER_REPLY, URLError::badServerResponse, badResponseText},
    ErrorRow{CURLE_BAD_CONTENT_ENCODING, URLError::cannotDecodeContentData, "cannot decode raw data"},
    ErrorRow{CURLE_FILESIZE_EXCEEDED, URLError::dataLengthExceedsMaximum, "resource exceeds maximum size"},
    ErrorRow{CURLE_AUTH_ERROR, URLError::userAuthenticationRequired, "The user name or password was not accepted."},
    ErrorRow{CURLE_ABORTED_BY_CALLBACK, URLError::cancelled, "cancelled"},
};

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

long milliseconds(double seconds) {
    if (!(seconds > 0)) return 1;
    return static_cast<long>(std::ceil(seconds * 1000));
}

// Frees the easy handle and header list however a request ends.
struct EasyRequest {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyRequest() {
        curl_slist_free_all(headers);
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

}  // namespace

std::string URLError::chainText() const {
    return underlying.empty() ? description : description + " <- " + underlying;
}

URLError URLError::fromCurlCode(int curlCode, std::string underlying) {
    for (const auto& row : errorTable) {
        if (row.curl == curlCode) return {row.code, row.description, std::move(underlying)};
    }
    return {URLError::unknown, "An unknown error occurred.", std::move(underlying)};
}

// The cookies every request of one session shares, held only in memory. libcurl
// asks for a lock per kind of shared data; each kind gets its own mutex.
struct URLSession::Cookies {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;

    Cookies() {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Cookies::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Cookies::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~Cookies() { curl_share_cleanup(share); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Cookies*>(self)->mutexes.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Cookies*>(self)->mutexes.at(static_cast<std::size_t>(data)).unlock();
    }
};

URLSession::URLSession(URLSessionConfiguration configuration) : configuration_(std::move(configuration)) {
    initialiseCurlOnce();
    cookies_ = std::make_unique<Cookies>();
}

URLSession::~URLSession() = default;

bool URLSession::isValidURL(const std::string& text) {
    initialiseCurlOnce();
    CURLU* url = curl_url();
    if (url == nullptr) return false;
    const bool valid = curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(url);
    return valid;
}

URLResponse URLSession::get(const URLRequest& request) {
    URLResponse response;
    EasyRequest easy;
    if (easy.handle == nullptr) {
        response.error = URLError::fromCurlCode(CURLE_FAILED_INIT, "");
        return response;
    }
    CURL* h = easy.handle;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const double idle = request.timeoutInterval.value_or(configuration_.timeoutIntervalForRequest);

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // https only, for the first request and every redirect: a feed password
    // never travels in clear, whatever a server redirects to.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!configuration_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, configuration_.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_SHARE, cookies_->share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    // The request time-out bounds the wait for a connection and any stretch
    // without data; the resource time-out bounds the whole request.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(idle));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(idle))));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(configuration_.timeoutIntervalForResource));
    if (request.http11Only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    if (easy.headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
    if (request.challengeLogin) {
        // Several methods allowed: libcurl sends nothing until the server's
        // challenge names one, answers it once, and hands back a second 401.
        curl_easy_setopt(h, CURLOPT_USERNAME, request.challengeLogin->user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, request.challengeLogin->password.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST |
                                                                          CURLAUTH_NTLM | CURLAUTH_NEGOTIATE));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
        response.error = URLError::fromCurlCode(code, errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                                              : std::string(curl_easy_strerror(code)));
        response.body.clear();
        return response;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = status;
    return response;
}

}  // namespace zorvimate

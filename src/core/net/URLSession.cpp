#include "core/net/URLSession.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "core/base/AsciiText.hpp"
#include "core/base/Errors.hpp"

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
constexpr const char* refusedResendText =
    "The connection closed before the service answered; the request was not sent again, so nothing is written twice.";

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

// libcurl refused an option. The request does not go out without it: the
// option left unset could be the one that keeps it on https.
class OptionRefused : public ZorvimateError {
public:
    OptionRefused(const std::string& name, CURLcode code)
        : ZorvimateError("libcurl refused " + name + ": " + curl_easy_strerror(code)), code_(code) {}
    [[nodiscard]] CURLcode code() const { return code_; }

private:
    CURLcode code_;
};

std::string optionName(CURLoption option) {
    const curl_easyoption* known = curl_easy_option_by_id(option);
    if (known == nullptr || known->name == nullptr) return "option " + std::to_string(static_cast<int>(option));
    return std::string("CURLOPT_") + known->name;
}

// Every option of a request goes through here; `value` must have the type
// libcurl reads for the option (long, curl_off_t, a pointer).
template <typename Value>
void setOption(CURL* handle, CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(handle, option, value);
    if (code != CURLE_OK) throw OptionRefused(optionName(option), code);
}

void setShareOption(CURLSH* share, CURLSHoption option, const char* name, auto value) {
    const CURLSHcode code = curl_share_setopt(share, option, value);
    if (code != CURLSHE_OK) {
        throw ZorvimateError(std::string("Could not set up the HTTP client: libcurl refused ") + name + ": " +
                             curl_share_strerror(code));
    }
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the body goes. It never holds more than `limit` bytes: the chunk
// that would pass the limit stops the transfer instead (libcurl hands the
// bytes over decoded, so a small gzip body cannot unpack past it either).
struct BodySink {
    std::string body;
    std::uint64_t limit = UINT64_MAX;
    bool overLimit = false;
    bool outOfMemory = false;
};

// Called from inside libcurl, so no exception may leave it; a short count
// makes libcurl abort the transfer.
std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* out) noexcept {
    auto& sink = *static_cast<BodySink*>(out);
    const std::size_t bytes = size * count;
    if (bytes > sink.limit - sink.body.size()) {
        sink.overLimit = true;
        return 0;
    }
    try {
        sink.body.append(data, bytes);
    } catch (...) {
        sink.outOfMemory = true;
        return 0;
    }
    return bytes;
}

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

// A request body handed to libcurl piece by piece, so that libcurl has to ask
// before it sends the body again. libcurl sends a request again on its own
// when a reused connection closes before any reply; a POST or PATCH may
// already have taken effect then (a create would be made twice), so those
// are sent again only after a reply (a redirect or a login round).
struct Upload {
    std::string_view body;
    std::size_t offset = 0;
    bool repeatUnanswered = true;
    const bool* answered = nullptr;
    /// Set when a resend was refused, so the failure can say so.
    bool refused = false;
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* data) noexcept {
    auto& upload = *static_cast<Upload*>(data);
    const std::size_t length = std::min(size * count, upload.body.size() - upload.offset);
    std::memcpy(buffer, upload.body.data() + upload.offset, length);
    upload.offset += length;
    return length;
}

int seekUpload(void* data, curl_off_t offset, int origin) noexcept {
    auto& upload = *static_cast<Upload*>(data);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > upload.body.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (!upload.repeatUnanswered && !*upload.answered) {
        upload.refused = true;
        return CURL_SEEKFUNC_FAIL;
    }
    upload.offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// The header fields of the reply, and whether any reply began at all.
struct ReplyHeaders {
    HeaderFields& fields;
    bool answered = false;
};

// Keeps the header fields of the last reply only: every status line (a
// redirect, a 100 Continue, an authentication round) starts the list again.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* out) noexcept try {
    auto& reply = *static_cast<ReplyHeaders*>(out);
    reply.answered = true;
    auto& fields = reply.fields;
    const std::string_view line = trimmedWhitespace(std::string_view(data, size * count));
    if (line.starts_with("HTTP/")) {
        fields.clear();
    } else if (!line.empty() && (data[0] == ' ' || data[0] == '\t') && !fields.empty()) {
        // An old-style folded line continues the previous field.
        fields.back().second += ' ';
        fields.back().second += line;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        fields.emplace_back(std::string(trimmedBlanks(line.substr(0, colon))),
                            std::string(trimmedBlanks(line.substr(colon + 1))));
    }
    return size * count;
} catch (...) {
    // Out of memory: a short count makes libcurl abort the transfer.
    return 0;
}

// The caller's stop request, and when this request first saw it.
struct StopWatch {
    const std::stop_token& stop;
    std::chrono::duration<double> grace;
    std::optional<std::chrono::steady_clock::time_point> seenAt;
};

// Asks libcurl to give up once the caller's stop request is seen and the
// request's grace is over; libcurl calls this at least once a second, also
// while it waits for the server.
int checkStop(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto& watch = *static_cast<StopWatch*>(data);
    if (!watch.stop.stop_requested()) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (!watch.seenAt) watch.seenAt = now;
    return now - *watch.seenAt >= watch.grace ? 1 : 0;
}

long milliseconds(double seconds) {
    if (!(seconds > 0)) return 1;
    return static_cast<long>(std::ceil(seconds * 1000));
}

bool hasHeader(const HeaderFields& fields, std::string_view name) {
    const std::string wanted = asciiLowered(name);
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& field) { return asciiLowered(field.first) == wanted; });
}

// A bearer token is meant for the host it was asked for: a request that
// carries one never follows a redirect, whatever it asked.
bool carriesToken(const HeaderFields& fields) {
    return std::any_of(fields.begin(), fields.end(), [](const auto& field) {
        return asciiLowered(field.first) == "authorization" &&
               asciiLowered(trimmedBlanks(field.second)).starts_with("bearer ");
    });
}

void appendHeader(curl_slist*& list, std::string_view name, std::string_view value) {
    // "Name:" alone would tell libcurl to drop the field; "Name;" sends it empty.
    std::string line(name);
    line += value.empty() ? ";" : ": ";
    line += value;
    list = curl_slist_append(list, line.c_str());
}

// Keeps libcurl from sending a field of its own choosing.
void dropHeader(curl_slist*& list, std::string_view name) {
    const std::string line = std::string(name) + ":";
    list = curl_slist_append(list, line.c_str());
}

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

URLError URLError::fromCode(std::int64_t code, std::string underlying) {
    for (const auto& row : errorTable) {
        if (row.code == code) return {row.code, row.description, std::move(underlying)};
    }
    return {code, "An unknown error occurred.", std::move(underlying)};
}

// What the requests of one session share: the cookies, held only in memory,
// and the easy handles that are not in use, each with the connections it keeps
// open. A request takes an idle handle, so calls one after another reuse one
// connection, while calls at the same time each get their own; libcurl cannot
// safely share one connection cache between threads.
struct URLSession::Shared {
    CURLSH* cookies = nullptr;
    // libcurl asks for a lock per kind of shared data; each kind gets its own.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> cookieMutexes;

    std::mutex idleMutex;
    std::vector<CURL*> idle;
    // More idle handles than this are closed: they only hold connections that
    // requests at the same time once needed.
    static constexpr std::size_t idleLimit = 4;

    Shared() {
        cookies = curl_share_init();
        if (cookies == nullptr) throw ZorvimateError("Could not set up the HTTP client: libcurl has no memory left.");
        try {
            setShareOption(cookies, CURLSHOPT_LOCKFUNC, "CURLSHOPT_LOCKFUNC", &Shared::lock);
            setShareOption(cookies, CURLSHOPT_UNLOCKFUNC, "CURLSHOPT_UNLOCKFUNC", &Shared::unlock);
            setShareOption(cookies, CURLSHOPT_USERDATA, "CURLSHOPT_USERDATA", static_cast<void*>(this));
            setShareOption(cookies, CURLSHOPT_SHARE, "CURLSHOPT_SHARE", CURL_LOCK_DATA_COOKIE);
        } catch (...) {
            curl_share_cleanup(cookies);
            throw;
        }
    }
    ~Shared() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
        curl_share_cleanup(cookies);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // An idle handle with its settings cleared (its connections stay), or a new one.
    CURL* take() {
        CURL* handle = nullptr;
        {
            const std::lock_guard lock(idleMutex);
            if (!idle.empty()) {
                handle = idle.back();
                idle.pop_back();
            }
        }
        if (handle != nullptr) {
            // The reset would drop the list of cookie files without freeing
            // it, so it is emptied first; the shared cookies stay. A handle
            // that cannot be emptied is closed rather than reused.
            if (curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr)) == CURLE_OK) {
                curl_easy_reset(handle);
                return handle;
            }
            curl_easy_cleanup(handle);
        }
        return curl_easy_init();
    }
    void giveBack(CURL* handle) {
        {
            const std::lock_guard lock(idleMutex);
            if (idle.size() < idleLimit) {
                idle.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Shared*>(self)->cookieMutexes.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Shared*>(self)->cookieMutexes.at(static_cast<std::size_t>(data)).unlock();
    }
};

// What only the feed's GET asks of a request.
struct URLSession::FeedExtras {
    bool http11Only = false;
    const URLRequest::Login* challengeLogin = nullptr;
};

URLSession::URLSession(URLSessionConfiguration configuration) : configuration_(std::move(configuration)) {
    initialiseCurlOnce();
    shared_ = std::make_unique<Shared>();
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

HttpResponse URLSession::send(const HttpRequest& request, std::stop_token stop) {
    if (request.followRedirects && carriesToken(request.headers)) {
        HttpRequest staying = request;
        staying.followRedirects = false;
        return perform(staying, {}, stop);
    }
    return perform(request, {}, stop);
}

URLResponse URLSession::get(const URLRequest& request, std::stop_token stop) {
    HttpRequest http;
    http.url = request.url;
    http.headers = request.headers;
    http.timeoutInterval = request.timeoutInterval;
    http.followRedirects = true;
    http.maxBodyBytes = request.maxBodyBytes.value_or(UINT64_MAX);
    const FeedExtras extras{request.http11Only, request.challengeLogin ? &*request.challengeLogin : nullptr};
    HttpResponse reply = perform(http, extras, stop);
    return URLResponse{reply.statusCode, std::move(reply.body), std::move(reply.error)};
}

HttpResponse URLSession::perform(const HttpRequest& request, const FeedExtras& extras, const std::stop_token& stop) {
    HttpResponse response;
    if (stop.stop_requested()) {
        response.error = URLError::fromCode(URLError::cancelled);
        return response;
    }
    // Hands the handle back and frees the header list however the request ends.
    struct Exchange {
        Shared& shared;
        CURL* handle;
        curl_slist* headers = nullptr;
        ~Exchange() {
            curl_slist_free_all(headers);
            if (handle != nullptr) shared.giveBack(handle);
        }
    } exchange{*shared_, shared_->take()};
    if (exchange.handle == nullptr) {
        response.error = URLError::fromCurlCode(CURLE_FAILED_INIT, "");
        return response;
    }
    CURL* h = exchange.handle;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    ReplyHeaders reply{response.headers};
    Upload upload;
    upload.answered = &reply.answered;
    const double idle = request.timeoutInterval.value_or(configuration_.timeoutIntervalForRequest);
    BodySink sink;
    sink.limit = request.maxBodyBytes;
    StopWatch stopWatch{stop, std::chrono::duration<double>(std::max(0.0, request.stopGrace)), std::nullopt};
    const double whole = request.deadline ? std::min(*request.deadline, configuration_.timeoutIntervalForResource)
                                          : configuration_.timeoutIntervalForResource;

    try {
        setOption(h, CURLOPT_ERRORBUFFER, errorBuffer);
        setOption(h, CURLOPT_URL, request.url.c_str());
        setOption(h, CURLOPT_NOSIGNAL, 1L);
        // https only, for the first request and every redirect: a password or
        // token never travels in clear, whatever a server redirects to.
        setOption(h, CURLOPT_PROTOCOLS_STR, "https");
        setOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        setOption(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        setOption(h, CURLOPT_MAXREDIRS, 16L);
        setOption(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
        setOption(h, CURLOPT_SSL_VERIFYPEER, 1L);
        setOption(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!configuration_.caFile.empty()) setOption(h, CURLOPT_CAINFO, configuration_.caFile.c_str());
        setOption(h, CURLOPT_ACCEPT_ENCODING, "");
        setOption(h, CURLOPT_SHARE, shared_->cookies);
        // An empty cookie file switches the cookie engine on without reading a file.
        setOption(h, CURLOPT_COOKIEFILE, "");
        // The request time-out bounds the wait for a connection and any stretch
        // without data; the resource time-out bounds the whole request.
        setOption(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(idle));
        setOption(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        setOption(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(idle))));
        setOption(h, CURLOPT_TIMEOUT_MS, milliseconds(whole));
        if (extras.http11Only) setOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

        if (request.method == "GET" && !request.body) {
            setOption(h, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            setOption(h, CURLOPT_NOBODY, 1L);
        } else {
            if (request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
                // A POST, PUT or PATCH without a body still says "Content-Length: 0":
                // some services refuse one that says nothing.
                // The body is read from the request itself, which outlives the transfer.
                if (request.body) upload.body = *request.body;
                upload.repeatUnanswered = request.method != "POST" && request.method != "PATCH";
                setOption(h, CURLOPT_POST, 1L);
                setOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload.body.size()));
                setOption(h, CURLOPT_READFUNCTION, &readUpload);
                setOption(h, CURLOPT_READDATA, &upload);
                setOption(h, CURLOPT_SEEKFUNCTION, &seekUpload);
                setOption(h, CURLOPT_SEEKDATA, &upload);
                // Not libcurl's form type: the caller names the body's type, or none is sent.
                if (!hasHeader(request.headers, "Content-Type")) dropHeader(exchange.headers, "Content-Type");
                if (!hasHeader(request.headers, "Expect")) dropHeader(exchange.headers, "Expect");
            }
            // POST stays libcurl's own so that a followed 303 turns it into a GET.
            if (request.method != "POST") setOption(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        for (const auto& [name, value] : request.headers) appendHeader(exchange.headers, name, value);
        if (exchange.headers != nullptr) setOption(h, CURLOPT_HTTPHEADER, exchange.headers);
        if (extras.challengeLogin != nullptr) {
            // Several methods allowed: libcurl sends nothing until the server's
            // challenge names one, answers it once, and hands back a second 401.
            setOption(h, CURLOPT_USERNAME, extras.challengeLogin->user.c_str());
            setOption(h, CURLOPT_PASSWORD, extras.challengeLogin->password.c_str());
            setOption(h, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST |
                                                                      CURLAUTH_NTLM | CURLAUTH_NEGOTIATE));
        }
        setOption(h, CURLOPT_WRITEFUNCTION, &appendBody);
        setOption(h, CURLOPT_WRITEDATA, &sink);
        setOption(h, CURLOPT_HEADERFUNCTION, &collectHeader);
        setOption(h, CURLOPT_HEADERDATA, &reply);
        setOption(h, CURLOPT_XFERINFOFUNCTION, &checkStop);
        setOption(h, CURLOPT_XFERINFODATA, static_cast<void*>(&stopWatch));
        setOption(h, CURLOPT_NOPROGRESS, 0L);
    } catch (const OptionRefused& refused) {
        response.error = URLError::fromCurlCode(refused.code(), refused.what());
        return response;
    }

    const CURLcode code = curl_easy_perform(h);
    long connects = 0;
    if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) connectionsOpened_ += connects;
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    if (sink.overLimit) {
        // The server did answer: its status stays, so no one takes the cut-off
        // feed for a server that said nothing.
        response.statusCode = status;
        response.error = URLError::fromCode(URLError::dataLengthExceedsMaximum,
                                            "The body passed " + std::to_string(sink.limit) + " bytes.");
        response.headers.clear();
        return response;
    }
    if (code != CURLE_OK && upload.refused) {
        // libcurl's own words here name only its seek callback. The service
        // may or may not have applied the request: the caller's rules decide.
        response.error = URLError::fromCode(URLError::networkConnectionLost, refusedResendText);
        response.headers.clear();
        return response;
    }
    if (code != CURLE_OK) {
        std::string underlying = sink.outOfMemory       ? std::string("Not enough memory for the reply.")
                                 : errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                          : std::string(curl_easy_strerror(code));
        response.error = URLError::fromCurlCode(code, std::move(underlying));
        response.headers.clear();
        return response;
    }
    response.statusCode = status;
    response.body = std::move(sink.body);
    return response;
}

}  // namespace zorvimate

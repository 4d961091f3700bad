#include "core/net/URLSession.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "core/base/AsciiText.hpp"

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
};

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& upload = *static_cast<Upload*>(data);
    const std::size_t length = std::min(size * count, upload.body.size() - upload.offset);
    std::memcpy(buffer, upload.body.data() + upload.offset, length);
    upload.offset += length;
    return length;
}

int seekUpload(void* data, curl_off_t offset, int origin) {
    auto& upload = *static_cast<Upload*>(data);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > upload.body.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (!upload.repeatUnanswered && !*upload.answered) return CURL_SEEKFUNC_FAIL;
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
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* out) {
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
}

// Asks libcurl to give up as soon as the caller's stop request is seen; libcurl
// calls this at least once a second, also while it waits for the server.
int checkStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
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
        curl_share_setopt(cookies, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(cookies, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(cookies, CURLSHOPT_USERDATA, this);
        curl_share_setopt(cookies, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    ~Shared() {
        for (CURL* handle : idle) curl_easy_cleanup(handle);
        curl_share_cleanup(cookies);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // An idle handle with its settings cleared (its connections stay), or a new one.
    CURL* take() {
        {
            const std::lock_guard lock(idleMutex);
            if (!idle.empty()) {
                CURL* handle = idle.back();
                idle.pop_back();
                // The reset would drop the list of cookie files without freeing
                // it, so it is emptied first; the shared cookies stay.
                curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
                curl_easy_reset(handle);
                return handle;
            }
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

URLResponse URLSession::get(const URLRequest& request) {
    HttpRequest http;
    http.url = request.url;
    http.headers = request.headers;
    http.timeoutInterval = request.timeoutInterval;
    http.followRedirects = true;
    const FeedExtras extras{request.http11Only, request.challengeLogin ? &*request.challengeLogin : nullptr};
    HttpResponse reply = perform(http, extras, {});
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

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // https only, for the first request and every redirect: a password or
    // token never travels in clear, whatever a server redirects to.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!configuration_.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, configuration_.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_SHARE, shared_->cookies);
    // An empty cookie file switches the cookie engine on without reading a file.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    // The request time-out bounds the wait for a connection and any stretch
    // without data; the resource time-out bounds the whole request.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(idle));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(idle))));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(configuration_.timeoutIntervalForResource));
    if (extras.http11Only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));

    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        if (request.body || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
            // A POST, PUT or PATCH without a body still says "Content-Length: 0":
            // some services refuse one that says nothing.
            // The body is read from the request itself, which outlives the transfer.
            if (request.body) upload.body = *request.body;
            upload.repeatUnanswered = request.method != "POST" && request.method != "PATCH";
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload.body.size()));
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &readUpload);
            curl_easy_setopt(h, CURLOPT_READDATA, &upload);
            curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &seekUpload);
            curl_easy_setopt(h, CURLOPT_SEEKDATA, &upload);
            // Not libcurl's form type: the caller names the body's type, or none is sent.
            if (!hasHeader(request.headers, "Content-Type")) dropHeader(exchange.headers, "Content-Type");
            if (!hasHeader(request.headers, "Expect")) dropHeader(exchange.headers, "Expect");
        }
        // POST stays libcurl's own so that a followed 303 turns it into a GET.
        if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    for (const auto& [name, value] : request.headers) appendHeader(exchange.headers, name, value);
    if (exchange.headers != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, exchange.headers);
    if (extras.challengeLogin != nullptr) {
        // Several methods allowed: libcurl sends nothing until the server's
        // challenge names one, answers it once, and hands back a second 401.
        curl_easy_setopt(h, CURLOPT_USERNAME, extras.challengeLogin->user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, extras.challengeLogin->password.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST |
                                                                          CURLAUTH_NTLM | CURLAUTH_NEGOTIATE));
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &collectHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &checkStop);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&stop));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = curl_easy_perform(h);
    long connects = 0;
    if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK) connectionsOpened_ += connects;
    if (code != CURLE_OK) {
        response.error = URLError::fromCurlCode(code, errorBuffer[0] != '\0' ? std::string(errorBuffer)
                                                                              : std::string(curl_easy_strerror(code)));
        response.body.clear();
        response.headers.clear();
        return response;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = status;
    return response;
}

}  // namespace zorvimate

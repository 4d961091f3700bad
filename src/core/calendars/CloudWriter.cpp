/*
 * Turns set-up values into a working REST client and gives the cloud writers one strict way to
 * read replies. A reply passes through `object`, then `textId`, and whatever cannot be accepted
 * leaves as a CalendarWriteError through `fail` or `failListing`. Ids pass `usableId` and
 * percent-encoding before they enter an address.
 */
#include "core/calendars/CloudWriter.hpp"

#include <memory>
#include <utility>

#include "core/base/FeedClock.hpp"
#include "core/calendars/CalendarWriteError.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/net/PercentEncoding.hpp"
#include "core/net/URLSession.hpp"

namespace zorvimate {
namespace {

// `configure` runs first, so a custom factory and the default URLSession both get the adjusted
// configuration.
std::unique_ptr<HttpClient> makeSession(CloudWriterSetup& setup) {
    URLSessionConfiguration configuration = CloudWriter::sessionConfiguration();
    if (setup.configure) setup.configure(configuration);
    if (setup.makeSession) return setup.makeSession(configuration);
    return std::make_unique<URLSession>(configuration);
}

}  // namespace

URLSessionConfiguration CloudWriter::sessionConfiguration() {
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForRequest = 60;
    configuration.timeoutIntervalForResource = 120;
    return configuration;
}

// Empty set-up fields fall back to defaults here, once; a later change of edition does not reach
// this writer. Token provider and clock must outlive it.
CloudWriter::CloudWriter(std::string providerId, std::string defaultBaseURL, TokenProvider& token,
                         const Clock& clock, CloudWriterSetup setup)
    : providerId_(std::move(providerId)),
      rest_(makeSession(setup), token, setup.stop),
      baseURL_(setup.baseURL.empty() ? std::move(defaultBaseURL) : std::move(setup.baseURL)),
      model_(setup.model ? std::move(setup.model) : FeedModel::current()),
      productName_(setup.productName.empty() ? Product::currentShared()->name : std::move(setup.productName)),
      clock_(clock) {}

WallTime CloudWriter::now() const { return FeedClock::now(clock_); }

std::string CloudWriter::encodedId(std::string_view id) { return percentEncoded(id, PercentKeep::unreserved); }

// Parsing does not throw: broken JSON, arrays and bare values all come back discarded, so callers
// need one test.
nlohmann::json CloudWriter::object(const RestReply& reply) {
    nlohmann::json json = nlohmann::json::parse(reply.body, nullptr, false);
    if (!json.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
    return json;
}

std::optional<std::string> CloudWriter::textId(const nlohmann::json& object) {
    auto id = textMember(object, "id");
    if (id && !usableId(*id)) return std::nullopt;
    return id;
}

bool CloudWriter::usableId(std::string_view id) { return !id.empty() && id != "." && id != ".."; }

// Encoding alone would not do: dots are unreserved, so ".." would pass through unchanged.
std::string CloudWriter::eventSegment(std::string_view id) {
    if (!usableId(id)) throw ZorvimateError("The event id \"" + std::string(id) + "\" names no event; nothing was sent.");
    return encodedId(id);
}

// Each listing needs its own `seen` set. Tokens A, B, A fail at the third call; page 10000 may end
// a listing but not name another page.
void CloudWriter::followPage(std::unordered_set<std::string>& seen, const std::string& next, std::size_t pagesRead,
                             const RestReply& reply) {
    if (!seen.insert(next).second) failListing(reply, "the service named a page it had already given");
    if (pagesRead >= maxPages) {
        failListing(reply, "the listing ran past " + std::to_string(maxPages) + " pages");
    }
}

void CloudWriter::failListing(const RestReply& reply, const std::string& reason) {
    // The reply itself may be a success, so the text can read "List events failed: 200 - " and the
    // reason.
    throw CalendarWriteError("List events", reply.status, std::nullopt, reason);
}

std::string CloudWriter::sendForId(const std::string& label, std::string_view method, const std::string& url,
                                   const nlohmann::json& body) {
    const RestReply reply = rest_.send(method, url, body);
    const auto id = textId(object(reply));
    if (!succeeded(reply) || !id) fail(label, reply);
    return *id;
}

void CloudWriter::fail(const std::string& label, const RestReply& reply) {
    throw CalendarWriteError(label, reply.status, RestClient::retryAfter(reply.headers),
                             RestClient::bodyText(reply.body));
}

}  // namespace zorvimate

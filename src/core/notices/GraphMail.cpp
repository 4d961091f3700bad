#include "core/notices/GraphMail.hpp"

#include <nlohmann/json.hpp>

namespace zorvimate {

const std::vector<std::string>& GraphMail::scopes() {
    static const std::vector<std::string> scopes{"Mail.Send", "User.Read"};
    return scopes;
}

std::string GraphMail::requestBody(std::string_view recipient, std::string_view subject, std::string_view body) {
    // "Text", never "HTML": the lines come from the feed, which is outside input.
    const nlohmann::json message{
        {"subject", subject},
        {"body", {{"contentType", "Text"}, {"content", body}}},
        {"toRecipients", nlohmann::json::array({{{"emailAddress", {{"address", recipient}}}}})},
    };
    return nlohmann::json{{"message", message}, {"saveToSentItems", true}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

MailSend GraphMail::outcome(std::int64_t status) {
    switch (status) {
        case 401:
        case 403: return MailSend::revoked;
        case 404: return MailSend::noMailbox;
        // 402 too: unlike 401 and 403 it is no lost permission.
        default: return MailSend::transient;
    }
}

}  // namespace zorvimate

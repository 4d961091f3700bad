#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts/OAuth.hpp"
#include "core/base/Providers.hpp"
#include "core/notices/MailSend.hpp"

namespace zorvimate {

class AppModel;

/// Change e-mails go out from the person's own Outlook or Google mailbox
/// through a second sign-in per provider used for mail only (token store
/// "<provider>-mail"). This wires `ChangeEmail`'s hooks to those sign-ins and
/// holds the model's e-mail switches and test.
class MailSenders {
public:
    explicit MailSenders(AppModel& model) : model_(model) {}

    /// Installs the `canAsk`, `stillGranted` and `ask` hooks (the model
    /// installs `send`). Start-up, main thread.
    void installHooks();
    /// The mail sign-in's settings, hinted with the calendar sign-in's account.
    [[nodiscard]] OAuthConfig mailConfig(const std::string& provider) const;

    /// One change e-mail from the provider's mailbox; `revoked` without a
    /// request when the recipient is empty. Worker thread.
    [[nodiscard]] MailSend sendChangeEmail(const std::vector<std::string>& lines, const std::string& provider,
                                           const std::string& to);
    /// Ticking "Email notifications": asks every switched-on provider; the
    /// outcome lands in `emailNotice`. `done` runs on the main thread.
    void turnOnEmail(std::function<void()> done = {});
    /// After a sign-in or a calendar choice: asks the provider for its mail
    /// permission when e-mail is on and it has none yet.
    void offerEmail(const ProviderDef& def, std::function<void()> done = {});
    /// Shows the test notices and, when there is a sender, sends a test
    /// e-mail; `done` gets the text to show.
    void testNotifications(std::function<void(std::string)> done);

private:
    [[nodiscard]] bool canAsk(const std::string& provider) const;
    [[nodiscard]] bool stillGranted(const std::string& provider) const;
    /// Runs the mail sign-in on the main thread and waits for it: worker thread only.
    [[nodiscard]] std::optional<std::string> ask(const std::string& provider);

    AppModel& model_;
};

}  // namespace zorvimate

/*
 * Connects ChangeEmail to the app's sign-ins, settings and worker thread. installHooks gives
 * ChangeEmail three callbacks, through which it learns whether mail permission can be requested or
 * is still held, and requests it in the browser. Mail tokens live in their own keyring entry, the
 * provider's id plus "-mail", apart from the calendar sign-in, which supplies just the account.
 * turnOnEmail, offerEmail and testNotifications let ChangeEmail work on the worker and publish its
 * answer on the main thread.
 */
#include "app/MailSenders.hpp"

#include <memory>

#include "app/AppModel.hpp"
#include "app/SignInFlow.hpp"
#include "app/WorkerHop.hpp"
#include "core/accounts/KeychainTokenStore.hpp"
#include "core/accounts/OAuthTokenProvider.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/notices/ChangeEmail.hpp"
#include "core/notices/GoogleMail.hpp"
#include "core/notices/GraphMail.hpp"
#include "core/notices/Notifier.hpp"
#include "core/tracking/SiteManifest.hpp"

namespace zorvimate {

namespace {

// A keyring that fails reads the same as one with nothing stored: the config gets no account hint,
// and canAsk and stillGranted answer false.
std::optional<TokenSet> loadQuietly(TokenStore& store) {
    try {
        return store.load();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Its callers are callbacks on the main thread, run after the worker's part has ended.
void bumpSettingsVersion(AppModel& model) { model.settingsVersion.set(model.settingsVersion.get() + 1); }

}  // namespace

void MailSenders::installHooks() {
    // Starts from the hooks already set, so those not replaced here are kept.
    ChangeEmail::Hooks hooks = ChangeEmail::hooks();
    AppModel* model = &model_;
    // Captures the model and builds a short-lived MailSenders per call, so the object that
    // installed the hooks may go away; the model has to outlive them.
    hooks.canAsk = [model](const std::string& provider) { return MailSenders(*model).canAsk(provider); };
    hooks.stillGranted = [model](const std::string& provider) { return MailSenders(*model).stillGranted(provider); };
    hooks.ask = [model](const std::string& provider) { return MailSenders(*model).ask(provider); };
    ChangeEmail::setHooks(std::move(hooks));
}

OAuthConfig MailSenders::mailConfig(const std::string& provider) const {
    std::optional<std::string> hint;
    const auto found = model_.tokens().find(provider);
    if (found != model_.tokens().end() && found->second) {
        // The hint is the account of the calendar sign-in, so the browser can suggest the same one
        // for mail.
        if (const auto tokens = loadQuietly(found->second->store())) hint = tokens->account;
    }
    const Product& product = model_.product();
    const OAuthHosts& hosts = model_.options().oauthHosts;
    // Any provider id other than "outlook" gets the Google configuration.
    if (provider == "outlook") return GraphMail::config(product.entraClientId, product.bundleId, hint, hosts);
    return GoogleMail::config(product.googleClientId, hint, hosts);
}

// Looks at the calendar sign-in, not the mail one: mail is offered to a provider the user is
// already signed in to. The keyring is read last, after the cheaper checks have passed.
bool MailSenders::canAsk(const std::string& provider) const {
    const auto found = model_.tokens().find(provider);
    // A build without the provider's client id has no sign-in to ask with.
    return found != model_.tokens().end() && found->second && !found->second->config().clientId.empty() &&
           loadQuietly(found->second->store()).has_value();
}

bool MailSenders::stillGranted(const std::string& provider) const {
    KeychainTokenStore store(model_.keychain(), provider + "-mail");
    const auto tokens = loadQuietly(store);
    // An empty refresh token can no more be refreshed than a missing one.
    if (!tokens || !tokens->refreshToken || tokens->refreshToken->empty()) return false;
    // Google lets the user leave a permission unticked and still finish signing in, so its stored
    // scope must be checked; for other providers a usable refresh token is enough.
    return provider == "google" ? GoogleMail::granted(tokens->scope) : true;
}

// Blocks until the browser sign-in ends, so it must not run on the main thread. Returns the
// mailbox address, or nothing for each way of not getting permission: no sign-in flow, a cancelled
// wait, a failed exchange, a missing scope or no known address.
std::optional<std::string> MailSenders::ask(const std::string& provider) {
    SignInFlow* flow = model_.signInFlow();
    if (flow == nullptr) return std::nullopt;
    auto token = std::make_shared<OAuthTokenProvider>(
        mailConfig(provider), std::make_unique<KeychainTokenStore>(model_.keychain(), provider + "-mail"),
        model_.session(), false, model_.ports().clock);
    // Only the wait for the browser runs on the main thread; the code is
    // traded here, on this worker thread, which the wait keeps busy anyway.
    const CodeResult code = flow->awaitCodeBlocking(token->config());
    // A cancelled or failed mail sign-in is reported by ChangeEmail as no permission.
    if (code.error || !code.code) return std::nullopt;
    SignInResult result;
    try {
        // The verifier must be the one made for this code, so both are taken from the same result.
        result.tokens = token->completeSignIn(code.code->code, code.code->verifier);
    } catch (const std::exception&) {
        return std::nullopt;
    }

    if (provider == "google" && !GoogleMail::granted(result.tokens->scope)) {
        try {
            // Leaves no mail sign-in behind that cannot send. If clearing fails, stillGranted
            // still answers false, because it checks the same scope again.
            token->store().clear();
        } catch (const std::exception&) {
        }
        CoreLog::log("Email: Google did not grant \"Send email to yourself\" - the box on its screen was not ticked.");
        return std::nullopt;
    }
    CoreLog::log("Email: " + ChangeEmail::label(provider) + " granted " + result.tokens->scope);
    std::string mailbox = result.tokens->account;
    // The mail tokens may name no account; the calendar sign-in's account then stands in.
    if (mailbox.empty()) {
        const auto found = model_.tokens().find(provider);
        if (found != model_.tokens().end() && found->second) mailbox = found->second->account();
    }
    // The caller gets an address it can send to or nothing, not an empty string.
    if (mailbox.empty()) return std::nullopt;
    return mailbox;
}

MailSend MailSenders::sendChangeEmail(const std::vector<std::string>& lines, const std::string& provider,
                                      const std::string& to) {
    const MailText mail = ChangeEmail::compose(model_.product(), lines);
    return ChangeEmail::send(provider, to, mail.subject, mail.body);
}

void MailSenders::turnOnEmail(std::function<void()> done) {
    AppModel* model = &model_;
    // Shared by both functions: the worker fills it and the callback reads it. It starts as a
    // default answer, so there is one to read even if the worker's part threw.
    auto answer = std::make_shared<EmailAnswer>();
    workerThenMain(
        model_.ports().dispatcher, model_.aliveToken(),
        [model, answer] {
            // Brings the Gmail switch up to date before ChangeEmail consults it.
            if (model->options().refreshSiteManifest) {
                SiteManifest::refresh(model->product().site, model->paths(), model->session(),
                                      model->ports().clock.now());
            }
            *answer = ChangeEmail::turnOn(model->settings(), model->paths());
        },
        [model, answer, done = std::move(done)](std::exception_ptr) {
            // The notice and the version are set before `done`, so a caller that looks at the
            // model from there sees the new state.
            model->emailNotice.set(answer->message);
            bumpSettingsVersion(*model);
            if (done) done();
        });
}

void MailSenders::offerEmail(const ProviderDef& def, std::function<void()> done) {
    AppModel* model = &model_;
    // Empty until addSender has an answer. If it gives none or throws, the notice and the settings
    // version stay untouched and `done` still runs.
    auto answer = std::make_shared<std::optional<EmailAnswer>>();
    workerThenMain(
        model_.ports().dispatcher, model_.aliveToken(),
        [model, answer, provider = def.id] { *answer = ChangeEmail::addSender(provider, model->settings(), model->paths()); },
        [model, answer, done = std::move(done)](std::exception_ptr) {
            if (*answer) {
                model->emailNotice.set((*answer)->message);
                bumpSettingsVersion(*model);
            }
            if (done) done();
        });
}

// `done` must be callable here, while turnOnEmail and offerEmail accept a null one. Without a mail
// sender it runs before this method returns; otherwise it runs later, from the worker's callback.
void MailSenders::testNotifications(std::function<void(std::string)> done) {
    const SettingsSnapshot settings = model_.settings().all();
    // Outlook is the label when neither provider is active. Otherwise the first match in active
    // order wins: if another provider comes first and Google second, Google is shown.
    ProviderDef shown = Providers::outlook;
    for (const auto& def : Providers::active(settings)) {
        if (def.id == Providers::outlook.id || def.id == Providers::google.id) {
            shown = def;
            break;
        }
    }
    // Shown right away, ahead of the test mail, so a slow or failing mail does not hold the
    // notifications back.
    Notifier::sendTest(model_.product(), shown.label, model_.ports().clock.now(), FeedClock::zone());
    if (!ChangeEmail::hasSender(settings)) return done("Test notifications shown.");
    AppModel* model = &model_;
    auto answer = std::make_shared<EmailAnswer>();
    workerThenMain(
        model_.ports().dispatcher, model_.aliveToken(),
        [model, answer] { *answer = ChangeEmail::sendTest(model->product(), model->settings()); },
        [model, answer, done = std::move(done)](std::exception_ptr) {
            bumpSettingsVersion(*model);
            done("Test notifications shown. " + answer->message);
        });
}

}  // namespace zorvimate

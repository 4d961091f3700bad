#include "app/CalendarAccounts.hpp"

#include <memory>

#include "app/AppModel.hpp"
#include "app/SignInFlow.hpp"
#include "app/WorkerHop.hpp"
#include "core/accounts/OAuth.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/AsciiText.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/SettingsSchema.hpp"
#include "core/edition/PlatformWords.hpp"
#include "core/notices/HealthMonitor.hpp"
#include "core/sync/CalendarPass.hpp"
#include "core/sync/SyncInvocation.hpp"

namespace zorvimate {

namespace {

std::string stored(const SettingsSnapshot& settings, const std::string& key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

void bumpSettingsVersion(AppModel& model) { model.settingsVersion.set(model.settingsVersion.get() + 1); }

/// Runs `then` once the keyring is open where the last reading found it
/// locked (the person's action needs it, so the unlock is asked); at once
/// otherwise. `then` gets whether to go on.
void unlockedFirst(AppModel& model, std::function<void(bool)> then) {
    if (!model.keyringView().locked()) return then(true);
    model.unlockKeyring([then = std::move(then)](UnlockOutcome outcome) {
        // The program's stop ended the unlock: the action ends with the
        // program, and nothing is said of a keyring that refused nothing.
        if (outcome == UnlockOutcome::stopped) return;
        then(outcome == UnlockOutcome::unlocked);
    });
}

/// Why a sign-in's removal failed: for the log, and as the sentence that
/// tells the person what to do.
struct RemovalFailure {
    std::string why;
    std::string sentence;
};

/// The sentence names no button: the row shows the unlock while the keyring
/// is locked, and none while it does not answer.
RemovalFailure signInRemovalFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const KeychainUnavailableError& e) {
        const std::string state = asciiLowerFirst(keyringUnavailableText(e.reason()));
        switch (e.reason()) {
            case KeyringUnavailable::locked:
                return {state + " (" + e.what() + ")", state + " and was not unlocked, so nothing was changed."};
            case KeyringUnavailable::stopped: return {state, state + ", so nothing was changed."};
            case KeyringUnavailable::noAnswer:
            case KeyringUnavailable::gone: break;
        }
        return {state + " (" + e.what() + ")", state + ", so nothing was changed. Try again in a minute."};
    } catch (const std::exception& e) {
        return {e.what(), "the " + std::string(PlatformWords::keyring) + " refused to remove the sign-in (" +
                              e.what() + "), so nothing was changed."};
    } catch (...) {
        return {"an unknown error", "the sign-in could not be removed, so nothing was changed."};
    }
}

}  // namespace

bool CalendarAccounts::isConfigured(const ProviderDef& def) const {
    const auto& tokens = model_.tokens();
    const auto found = tokens.find(def.id);
    return found != tokens.end() && found->second && !found->second->config().clientId.empty();
}

void CalendarAccounts::signIn(const ProviderDef& def, std::function<void(std::exception_ptr)> done) {
    SignInFlow* flow = model_.signInFlow();
    if (flow == nullptr || !model_.tokens().contains(def.id)) {
        done(std::make_exception_ptr(OAuthError("no_browser", "the sign-in window could not be opened")));
        return;
    }
    // Without a client id the provider would only show its error page in the
    // browser. The section offers no sign-in then, but the status's fix still
    // asks for one: say why there is none.
    if (!isConfigured(def)) {
        done(std::make_exception_ptr(
            SignInRequiredError(def.id, def.label + " sign-in is not configured in this build yet.")));
        return;
    }
    AppModel* model = &model_;
    unlockedFirst(model_, [model, flow, def, done = std::move(done)](bool open) {
        if (!open) {
            return done(std::make_exception_ptr(
                KeychainUnavailableError(KeyringUnavailable::locked, 0, "the unlock was not given")));
        }
        CalendarAccounts(*model).signInUnlocked(*flow, def, done);
    });
}

void CalendarAccounts::signInUnlocked(SignInFlow& flow, const ProviderDef& def,
                                      std::function<void(std::exception_ptr)> done) {
    AppModel* model = &model_;
    flow.signIn(model_.tokens(def.id), [model, def, done = std::move(done)](SignInResult result) {
        if (result.error) {
            // The keyring locked while the browser was open: the sign-in is
            // not stored; the unlock is asked so that the next one is.
            try {
                std::rethrow_exception(result.error);
            } catch (const KeychainUnavailableError& error) {
                CoreLog::log(def.label + ": signed in, but the sign-in could not be stored - " +
                             asciiLowerFirst(keyringUnavailableText(error.reason())) + " (" + error.what() + ").");
                if (error.reason() == KeyringUnavailable::locked) model->unlockKeyring();
            } catch (...) {
            }
            return done(result.error);
        }
        CalendarAccounts accounts(*model);
        HealthMonitor(def, model->paths()).clearSignInToast();
        (void)model->settings().remove({def.keyPrefix + "SignInRequired"});
        const std::string account = result.tokens->account;
        CoreLog::log(def.label + ": signed in as " + account + ".");
        model->keyringSignInIs(def.id, account);
        model->refresh();
        accounts.takeUpRememberedCalendar(def, account, [done] { done(nullptr); });
    });
}

void CalendarAccounts::takeUpRememberedCalendar(const ProviderDef& def, const std::string& account,
                                                std::function<void()> done) {
    const SettingsSnapshot settings = model_.settings().all();
    const std::string rememberedId = stored(settings, def.keyPrefix + "LastCalendarId");
    if (!stored(settings, CalendarPass::calendarIdKey(def)).empty() || rememberedId.empty() ||
        asciiLowered(stored(settings, def.keyPrefix + "LastAccount")) != asciiLowered(account)) {
        afterSignIn(def);
        return done();
    }
    auto found = std::make_shared<std::optional<std::string>>();
    AppModel* model = &model_;
    workerThenMain(
        model_.ports().dispatcher, model_.aliveToken(),
        [model, def, rememberedId, found] { *found = model->writer(def)->findCalendar(rememberedId); },
        [model, def, rememberedId, found, remembered = stored(settings, def.keyPrefix + "LastCalendarName"),
         done = std::move(done)](std::exception_ptr error) {
            CalendarAccounts accounts(*model);
            // A look-up that fails or finds the calendar gone leaves the
            // choice to the person, without a word: the keys stay for later.
            if (error || !*found) {
                accounts.afterSignIn(def);
                return done();
            }
            const std::string name = (*found)->empty() ? remembered : **found;
            CoreLog::log(def.label + ": the calendar used before ('" + name + "') still exists - using it again.");
            accounts.useCalendar(def, rememberedId, name);
            done();
        });
}

void CalendarAccounts::afterSignIn(const ProviderDef& def) {
    if (SettingsSchema::effectiveValue(model_.settings().all(), def.settingKey) == "1") model_.scheduleSync(0);
    AppModel* model = &model_;
    model_.ports().dispatcher.postToMain([model, alive = model_.aliveToken(), def] {
        if (*alive) model->mailSenders().offerEmail(def);
    });
}

void CalendarAccounts::useCalendar(const ProviderDef& def, const std::string& id, const std::string& name) {
    (void)model_.settings().mutate([&](SettingsSnapshot& settings) {
        settings[CalendarPass::calendarIdKey(def)] = id;
        settings[CalendarPass::calendarNameKey(def)] = name;
        settings.erase(def.keyPrefix + "CalendarMissing");
        settings[def.settingKey] = "1";
        settings.erase(def.keyPrefix + "DisplaySig");
        if (def.id == "google") settings.erase("GoogleFeedHash");
    });
    CoreLog::log(def.label + ": now writing into calendar '" + name + "' (id " + id + ").");
    if (def.id == "google") {
        // The sign-in's account as the keyring last gave it: this runs on the main thread.
        const auto& signedIn = model_.keyringView().signedIn;
        const auto found = signedIn.find("google");
        model_.listings().rememberGoogleCalendar(id, name, found == signedIn.end() ? std::string() : found->second);
    }
    model_.lastFailure.set(std::nullopt);
    bumpSettingsVersion(model_);
    model_.refresh();
    model_.scheduleSync(0);
    AppModel* model = &model_;
    model_.ports().dispatcher.postToMain([model, alive = model_.aliveToken(), def] {
        if (*alive) model->mailSenders().offerEmail(def);
    });
}

void CalendarAccounts::removeMarkers(const ProviderDef& def, std::function<void(bool)> then) {
    std::shared_ptr<CalendarPass> pass = model_.makePass(def);
    auto cleared = std::make_shared<bool>(false);
    workerThenMain(
        model_.ports().dispatcher, model_.aliveToken(), [pass, cleared] { *cleared = pass->removeMarkers(FeedClock::now()); },
        [cleared, then = std::move(then)](std::exception_ptr error) { then(!error && *cleared); });
}

void CalendarAccounts::letGoOfCalendar(const ProviderDef& def, std::function<void(std::optional<std::string>)> done) {
    if (model_.syncing.get()) return done(std::string(busyText));
    model_.syncing.set(true);
    const std::string calendarId = stored(model_.settings().all(), CalendarPass::calendarIdKey(def));
    (void)model_.settings().set(def.settingKey, "0");
    AppModel* model = &model_;
    removeMarkers(def, [model, def, calendarId, done = std::move(done)](bool) {
        const std::string& p = def.keyPrefix;
        (void)model->settings().remove({CalendarPass::calendarIdKey(def), CalendarPass::calendarNameKey(def),
                                        p + "CalendarMissing", p + "DisplaySig", p + "LastCalendarId",
                                        p + "LastCalendarName", p + "LastAccount"});
        if (def.id == "google") {
            (void)model->settings().remove({"GoogleFeedHash"});
            if (!calendarId.empty()) model->listings().forgetGoogleCalendar(calendarId);
        }
        (void)model->settings().set(def.settingKey, "1");
        model->lastFailure.set(std::nullopt);
        CoreLog::log(def.label +
                     ": let go of the calendar that was in use. Choose or create one to carry on syncing.");
        bumpSettingsVersion(*model);
        model->refresh();
        model->syncing.set(false);
        done(std::nullopt);
    });
}

void CalendarAccounts::signOut(const ProviderDef& def, std::function<void(std::optional<std::string>)> done) {
    if (model_.syncing.get()) return done(std::string(busyText));
    // Signing out needs the keyring open (the markers' removal reads the
    // sign-in, and the sign-in is removed from it): the unlock comes first,
    // and without it nothing changes.
    AppModel* model = &model_;
    unlockedFirst(model_, [model, def, done = std::move(done)](bool open) {
        if (model->syncing.get()) return done(std::string(busyText));
        if (!open) {
            CoreLog::log("Sign out of " + def.label + ": nothing was changed - the " +
                         std::string(PlatformWords::keyring) + " is locked and was not unlocked.");
            return done("You are still signed in to " + def.label + ": the " + std::string(PlatformWords::keyring) +
                        " is locked and was not unlocked, so nothing was changed.");
        }
        CalendarAccounts(*model).signOutUnlocked(def, done);
    });
}

void CalendarAccounts::signOutUnlocked(const ProviderDef& def, std::function<void(std::optional<std::string>)> done) {
    model_.syncing.set(true);
    AppModel* model = &model_;
    std::shared_ptr<CalendarPass> pass = model_.makePass(def);
    const auto found = model_.tokens().find(def.id);
    OAuthTokenProvider* token = found != model_.tokens().end() ? found->second.get() : nullptr;
    auto cleared = std::make_shared<bool>(false);
    const SettingsSnapshot before = model_.settings().all();
    const auto switched = before.find(def.settingKey);
    const std::optional<std::string> switchedBefore =
        switched == before.end() ? std::nullopt : std::optional<std::string>(switched->second);
    // On the worker, which a keyring prompt may hold. The keyring is opened
    // first (the markers' removal reads the sign-in, and the sign-in is
    // removed from it): without it nothing is touched. The calendar's
    // settings change only once the sign-in is gone: a removal that did not
    // happen changes nothing and is said, never shown as done, so the
    // syncing and the chosen calendar stay and a later sign-out tries again
    // (a marker removed on the way comes back with the next pass).
    workerThenMain(
        model_.ports().dispatcher, model_.aliveToken(),
        [model, pass, token, cleared, key = def.settingKey, switchedBefore] {
            if (token) {
                try {
                    model->withKeyringUnlocked([token] { (void)token->store().load(); });
                } catch (const KeychainUnavailableError&) {
                    throw;
                } catch (const std::exception&) {
                    // A stored sign-in that does not decode is still removed below.
                }
            }
            // Switched off first: while the provider is on, its heartbeat
            // marker is wanted and stays.
            (void)model->settings().set(key, "0");
            try {
                *cleared = pass->removeMarkers(FeedClock::now());
            } catch (const std::exception&) {
                // Said below: the marker is left in the calendar.
            }
            try {
                if (token) model->withKeyringUnlocked([token] { token->store().clear(); });
            } catch (...) {
                if (switchedBefore) {
                    (void)model->settings().set(key, *switchedBefore);
                } else {
                    (void)model->settings().remove({key});
                }
                throw;
            }
        },
        [model, def, cleared, done = std::move(done)](std::exception_ptr error) {
            std::optional<std::string> result;
            if (error) {
                const RemovalFailure failure = signInRemovalFailure(error);
                CoreLog::log("Sign out of " + def.label + ": nothing was changed - the sign-in could NOT be removed "
                             "from this " + std::string(PlatformWords::computer) + " - " + failure.why +
                             ". It is still stored.");
                result = "You are still signed in to " + def.label + ": " + failure.sentence;
            } else {
                CalendarAccounts(*model).forgetSignedOutCalendar(def);
                model->keyringSignInIs(def.id, std::nullopt);
                const std::string marker =
                    *cleared ? "" : " The heartbeat marker could NOT be removed and is still in the calendar.";
                CoreLog::log("Signed out of " + def.label + ": sign-in removed from this " +
                             std::string(PlatformWords::computer) + " and " + def.label + " syncing turned off." +
                             marker);
                if (!*cleared) {
                    result = "Signed out. A \"syncing has stopped\" reminder may be left in your " + def.label +
                             " calendar - delete it by hand.";
                }
            }
            bumpSettingsVersion(*model);
            model->refresh();
            model->syncing.set(false);
            done(result);
        });
}

void CalendarAccounts::forgetSignedOutCalendar(const ProviderDef& def) {
    const std::string& p = def.keyPrefix;
    const SettingsSnapshot settings = model_.settings().all();
    // The account as the keyring last gave it: this runs on the main thread.
    const auto& signedIn = model_.keyringView().signedIn;
    const auto known = signedIn.find(def.id);
    const std::string account = known != signedIn.end() ? known->second : std::string();
    (void)model_.settings().mutate([&](SettingsSnapshot& fresh) {
        const auto remember = [&](const std::string& from, const std::string& to) {
            const auto value = settings.find(from);
            if (value == settings.end()) {
                fresh.erase(to);
            } else {
                fresh[to] = value->second;
            }
        };
        remember(CalendarPass::calendarIdKey(def), p + "LastCalendarId");
        remember(CalendarPass::calendarNameKey(def), p + "LastCalendarName");
        fresh[p + "LastAccount"] = account;
        fresh[def.settingKey] = "0";
        for (const auto& key : {CalendarPass::calendarIdKey(def), CalendarPass::calendarNameKey(def),
                                p + "CalendarMissing", p + "SignInRequired", p + "DisplaySig"}) {
            fresh.erase(key);
        }
        if (def.id == "google") fresh.erase("GoogleFeedHash");
    });
}

}  // namespace zorvimate

/*
 * Turns the app model's answers and a little view state into the rows and picker of one provider,
 * and runs the flows behind their buttons. Rows and picker are computed afresh on each call, so a
 * listener only has to ask again after a change. The asynchronous flows share one pattern: set
 * busy_, announce it, start the action, and in its completion check that the presenter still
 * exists, store the outcome, clear busy_ and announce again. A calendar request chains these
 * flows, signing in first where needed and then loading the calendars, which opens the picker.
 */
#include "app/settings/CalendarSetupPresenter.hpp"

#include <algorithm>

#include "core/accounts/OAuth.hpp"
#include "core/accounts/SignInRequiredError.hpp"
#include "core/base/AsciiText.hpp"
#include "core/edition/PlatformWords.hpp"
#include "core/edition/Product.hpp"
#include "core/sync/PassErrors.hpp"
#include "core/sync/SyncInvocation.hpp"

namespace zorvimate {

namespace {

bool isOutlook(const ProviderDef& provider) { return provider.id == "outlook"; }

// A missing key and a stored empty value look the same to callers: both give an empty string.
std::string storedText(const SettingsSnapshot& settings, const std::string& key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
}

}  // namespace

// The actions are kept by reference, so they must outlive the presenter.
CalendarSetupPresenter::CalendarSetupPresenter(ProviderDef provider, CalendarSetupActions& actions)
    : provider_(std::move(provider)), actions_(actions) {}

// Completions hold their own copy of the shared pointer, so the flag can still be read after the
// presenter is gone. Each tests it before touching a member.
CalendarSetupPresenter::~CalendarSetupPresenter() { *alive_ = false; }

void CalendarSetupPresenter::changed() {
    if (changed_) changed_();
}

// All three must hold: the provider is switched on, its calendar is not marked missing, and a
// calendar name is stored. The name is required because calendarRow() prints it.
bool CalendarSetupPresenter::calendarInUse(const SettingsSnapshot& settings) const {
    const std::string nameKey = isOutlook(provider_) ? "CalendarName" : "GoogleCalendarName";
    return SettingsSchema::effectiveValue(settings, provider_.settingKey) == "1" &&
           !Providers::isCalendarMissing(settings, provider_) && !storedText(settings, nameKey).empty();
}

// The order of the cases matters. An unread keyring comes first, then a sign-in that cannot be
// read, and only then signed in or not, because the later answers mean nothing until the earlier
// cases are ruled out.
AccountRow CalendarSetupPresenter::accountRow() const {
    AccountRow row;
    // Before the keyring's first reading nobody is known to be signed in or
    // not: no button, so that no sign-in replaces one that is stored.
    if (!actions_.keyringKnown()) {
        row.label = "Reading the " + std::string(PlatformWords::keyring) + "\u2026";
        row.secondary = true;
        return row;
    }
    // A sign-in the keyring cannot give now is neither "signed in as" nobody
    // nor "not signed in": it is stored, and waits for the keyring.
    if (const auto reason = actions_.signInUnreadable(provider_)) {
        row.label = keyringUnavailableText(*reason) + ", so your " + provider_.label + " sign-in cannot be shown" +
                    (*reason == KeyringUnavailable::locked ? "." : " now.");
        row.secondary = true;
        // Only a locked keyring gets a button. For other reasons the button text stays empty, so
        // none is shown.
        if (*reason == KeyringUnavailable::locked) {
            row.button = "Unlock the " + std::string(PlatformWords::keyring) + "\u2026";
            row.enabled = !busy_;
            row.unlock = true;
        }
        return row;
    }
    if (actions_.isSignedIn(provider_)) {
        row.label = "Signed in as " + actions_.account(provider_);
        row.button = "Sign out";
        row.enabled = !busy_;
        row.signOut = true;
        row.signInAgain = Providers::isSignInRequired(actions_.settings(), provider_);
        // A repeated sign-in needs a configured provider just as a first one does, while signing
        // out above depends only on busy_.
        row.signInAgainEnabled = row.signInAgain && !busy_ && actions_.isConfigured(provider_);
        return row;
    }
    const bool configured = actions_.isConfigured(provider_);
    row.label = configured ? "Not signed in" : provider_.label + " sign-in is not configured in this build yet.";
    row.secondary = true;
    row.button = "Sign in\u2026";
    row.enabled = !busy_ && configured;
    return row;
}

CalendarRow CalendarSetupPresenter::calendarRow() const {
    const auto settings = actions_.settings();
    CalendarRow row;
    row.inUse = calendarInUse(settings);
    if (row.inUse) {
        row.label = "Calendar: " + storedText(settings, isOutlook(provider_) ? "CalendarName" : "GoogleCalendarName");
        row.button = "Change\u2026";
    } else {
        row.label = "No calendar in use";
        row.button = "Choose\u2026";
    }
    // Choosing needs a sign-in even when a calendar is in use, since the picker's list is read
    // from the account.
    row.enabled = !busy_ && actions_.isSignedIn(provider_);
    return row;
}

std::string CalendarSetupPresenter::signingInText() const {
    return signingIn_ ? "Signing in to " + provider_.label + "\u2026" : std::string();
}

std::string CalendarSetupPresenter::describe(const std::exception_ptr& error) {
    return PassErrors::text(error);
}

// Rethrows the error to sort it by type. The pointer must not be null, which signInThen() ensures
// by calling this only when there is an error. Handlers are tried in order, so the general
// std::exception one has to stay below the specific ones.
std::string CalendarSetupPresenter::signInMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const KeychainUnavailableError& e) {
        // The sentence lands in the middle of another one, after "Not signed in: ", hence the
        // lower-case first letter.
        const std::string state = asciiLowerFirst(keyringUnavailableText(e.reason()));
        // No button is named: while the keyring is locked the row may show
        // the unlock instead of "Sign in…".
        return "Not signed in: " + state + ", so the sign-in could not be stored." +
               (e.reason() == KeyringUnavailable::locked ? "" : " Try again in a minute.");
    } catch (const SignInRequiredError& e) {
        return e.message();
    } catch (const OAuthError& e) {
        // Closing the sign-in window is a choice, not a failure, so the message line stays empty.
        if (e.code() == "cancelled") return {};
        return "Sign-in failed: " + std::string(e.what());
    } catch (const std::exception& e) {
        return "Sign-in failed: " + std::string(e.what());
    } catch (...) {
        return "Sign-in failed: an unknown error";
    }
}

// Runs one sign-in and then `next`, which may be empty. `next` is called after a failed sign-in
// too, so it has to check the outcome itself. If the keyring has not been read yet, nothing starts
// and `next` is never called.
void CalendarSetupPresenter::signInThen(std::function<void()> next) {
    // A sign-in would replace one the keyring has not given yet.
    if (!actions_.keyringKnown()) return;
    busy_ = true;
    message_.clear();
    signingIn_ = true;
    changed();
    actions_.signIn(provider_, [this, alive = alive_, next = std::move(next)](std::exception_ptr error) {
        if (!*alive) return;
        message_ = error ? signInMessage(error) : std::string();
        busy_ = false;
        // refresh_ goes up after actions that can change the stored sign-in or the calendar in
        // use; merely listing calendars leaves it alone.
        ++refresh_;
        signingIn_ = false;
        changed();
        // Comes last because the next step may set busy_ again and clear the message; run earlier,
        // its state would be overwritten by the lines above.
        if (next) next();
    });
}

void CalendarSetupPresenter::signIn() { signInThen(nullptr); }

void CalendarSetupPresenter::signOut() {
    if (!actions_.keyringKnown()) return;
    busy_ = true;
    changed();
    actions_.signOut(provider_, [this, alive = alive_](std::optional<std::string> text) {
        if (!*alive) return;
        // No text clears the message left by an earlier action, which stayed visible while the
        // sign-out ran.
        message_ = text.value_or("");
        busy_ = false;
        ++refresh_;
        changed();
    });
}

void CalendarSetupPresenter::unlock() {
    busy_ = true;
    message_.clear();
    changed();
    // The result is not needed here: the listener asks for accountRow() again, and that reads the
    // keyring's state afresh.
    actions_.unlockKeyring([this, alive = alive_](bool) {
        if (!*alive) return;
        busy_ = false;
        ++refresh_;
        changed();
    });
}

// Lists the calendars and opens the picker only once the list has arrived. An Outlook failure
// leaves the picker closed with a message; the Google listing reports no error, so its picker
// opens even with an empty list.
void CalendarSetupPresenter::loadCalendars() {
    busy_ = true;
    message_.clear();
    changed();
    if (isOutlook(provider_)) {
        actions_.outlookCalendars([this, alive = alive_](std::vector<OutlookCalendarRow> list, std::exception_ptr error) {
            if (!*alive) return;
            if (error) {
                message_ = "Could not list your calendars: " + describe(error);
                busy_ = false;
                changed();
                return;
            }
            calendars_ = std::move(list);
            // Each opening proposes the product's name again, replacing what was typed the last
            // time.
            newName_ = Product::current().name;
            showPicker_ = true;
            busy_ = false;
            changed();
        });
        return;
    }
    actions_.googleCalendars([this, alive = alive_](std::vector<GoogleCalendarRow> list) {
        if (!*alive) return;
        googleCalendars_ = std::move(list);
        newName_ = Product::current().name;
        showPicker_ = true;
        busy_ = false;
        changed();
    });
}

// Requests for another provider are left untouched, so that provider's own presenter can still
// answer them. A matching one is cleared before any work starts, because it is meant to be
// answered once.
void CalendarSetupPresenter::calendarRequestChanged(const std::optional<std::string>& request) {
    if (!request || *request != provider_.id) return;
    actions_.clearCalendarRequest();
    auto afterSignIn = [this, alive = alive_] {
        if (!*alive) return;
        const auto settings = actions_.settings();
        const std::string id = storedText(settings, isOutlook(provider_) ? "CalendarId" : "GoogleCalendarId");
        // A stored calendar that still exists needs no picker. It opens when no id is stored, or
        // when the stored calendar is marked missing.
        if (!id.empty() && !Providers::isCalendarMissing(settings, provider_)) return;
        loadCalendars();
    };
    // Being signed in is not enough: a provider that wants a new sign-in goes through signInThen()
    // first.
    if (actions_.isSignedIn(provider_) && !Providers::isSignInRequired(actions_.settings(), provider_)) {
        afterSignIn();
        return;
    }
    signInThen([this, alive = alive_, afterSignIn] {
        // This also runs after a failed or cancelled sign-in, hence the second test. The alive
        // check comes first because the listener was called just before and may have ended the
        // presenter.
        if (*alive && actions_.isSignedIn(provider_)) afterSignIn();
    });
}

void CalendarSetupPresenter::setNewName(std::string name) {
    newName_ = std::move(name);
    changed();
}

void CalendarSetupPresenter::setIncludeHistory(bool on) {
    includeHistory_ = on;
    changed();
}

// Strips spaces and tabs at both ends and keeps inner ones: in "  My plan " the first kept index
// is 2 and the last 8, so 7 characters remain. A name of blanks only becomes empty, which disables
// creating.
std::string CalendarSetupPresenter::trimmedName() const {
    const auto first = newName_.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return newName_.substr(first, newName_.find_last_not_of(" \t") - first + 1);
}

PickerView CalendarSetupPresenter::picker() const {
    const Product product = Product::current();
    const FeedProvider& feed = product.feed;
    const std::string& name = product.name;
    PickerView view;
    if (isOutlook(provider_)) {
        view.headline = "Where should your schedule be written in Outlook?";
        const std::string inUseId = storedText(actions_.settings(), "CalendarId");
        for (const auto& c : calendars_) {
            // Calendars not marked as owned are never listed, in line with the promise in the
            // intro below.
            if (!c.owned) continue;
            const bool inUse = c.id == inUseId;
            // The values follow the field order of PickerEntry: tag, inUse, useEnabled,
            // showForget, forgetEnabled. The calendar in use cannot be picked again, and Outlook
            // entries have no Forget.
            view.entries.push_back({c.id, c.name, inUse ? "in use now" : "made by " + name, inUse, !inUse, false, false});
        }
        view.showList = !view.entries.empty();
        view.intro = view.showList
                         ? "Pick a calendar " + name +
                               " made before, or make a new one. Your own calendars are not offered: the schedule "
                               "always lives in a calendar of its own."
                         : "No calendar made by " + name +
                               " yet - make one below. Your own calendars are never used: the schedule always lives "
                               "in a calendar of its own.";
    } else {
        view.headline = "Create a Google calendar for your schedule";
        for (const auto& c : googleCalendars_) {
            view.entries.push_back(
                {c.id, c.name, c.current ? "in use now" : "", c.current, !c.current, true, !busy_});
        }
        view.showList = !view.entries.empty();
        if (view.showList) {
            view.intro = "Pick a calendar " + name +
                         " made before, or make a new one. Google's permissions let it use only calendars it created "
                         "itself.";
            view.forgetNote = "Forget takes a calendar off this list so " + name +
                              " no longer goes back to it - including the one in use, which stops being synced to "
                              "until you choose another. Nothing is deleted: remove a calendar in Google Calendar if "
                              "you no longer want it.";
        } else {
            view.intro = "Google's permissions let " + name +
                         " use only calendars it creates itself, so a new one is made for your schedule.";
        }
    }
    const std::size_t n = actions_.historyOnlyCount();
    // With a count of 0 the label stays empty, which hides the switch. A count of 1 takes the
    // singular noun and "it", larger counts the plural and "them".
    if (n >= 1) {
        const bool one = n == 1;
        view.historyLabel = "Also put back my history (" + std::to_string(n) + " past " +
                            (one ? feed.eventNoun : feed.eventNounPlural) + ")";
        view.historyNote = name + " has kept " + (one ? "a past " + feed.eventNoun : "past " + feed.eventNounPlural) +
                           " that " + (feed.serviceName == "QVR+" ? "QVR+" : "your feed") +
                           " no longer sends. On: the new calendar gets " + (one ? "it" : "them") +
                           " as well as your current schedule. Off: current schedule only.";
    }
    if (provider_.id == "google") {
        view.googleHint = "If the calendar does not appear in Google Calendar, reload the page and tick it under My "
                          "calendars.";
    }
    view.showProgress = busy_;
    // The total is 0 until the first progress report, so a spinner shows. After a report of 3 and
    // 40 the text reads "Putting back your history: 3 of 40".
    view.indeterminate = progressTotal_ < 1;
    view.progressDone = progressDone_;
    view.progressTotal = progressTotal_;
    view.progressText = view.indeterminate ? "Creating the calendar\u2026"
                                           : "Putting back your history: " + std::to_string(progressDone_) + " of " +
                                                 std::to_string(progressTotal_);
    view.cancelEnabled = !busy_;
    view.createEnabled = !busy_ && !trimmedName().empty();
    return view;
}

// The name is looked up in the list loaded for the picker, so an id that is not in it does
// nothing.
void CalendarSetupPresenter::use(const std::string& id) {
    std::string name;
    if (isOutlook(provider_)) {
        const auto c = std::find_if(calendars_.begin(), calendars_.end(), [&](const auto& e) { return e.id == id; });
        if (c == calendars_.end()) return;
        name = c->name;
    } else {
        const auto c = std::find_if(googleCalendars_.begin(), googleCalendars_.end(),
                                    [&](const auto& e) { return e.id == id; });
        if (c == googleCalendars_.end()) return;
        name = c->name;
    }
    actions_.useCalendar(provider_, id, name);
    showPicker_ = false;
    ++refresh_;
    changed();
}

// Takes one of two ways. A calendar not in use is forgotten at once; the one in use must first be
// let go of, which is asynchronous and makes the section busy.
void CalendarSetupPresenter::forget(const std::string& id) {
    const auto entry = std::find_if(googleCalendars_.begin(), googleCalendars_.end(),
                                    [&](const auto& e) { return e.id == id; });
    if (entry == googleCalendars_.end()) return;
    // The id is copied because the lambda can outlive this call, and because the caller's
    // reference might point into the very entry being erased. After it runs, `entry` is no longer
    // valid.
    const auto drop = [this, id] {
        std::erase_if(googleCalendars_, [&](const GoogleCalendarRow& e) { return e.id == id; });
    };
    if (!entry->current) {
        actions_.forgetGoogleCalendar(id);
        drop();
        changed();
        return;
    }
    if (busy_) return;
    busy_ = true;
    changed();
    actions_.letGoOfCalendar(provider_, [this, alive = alive_, drop](std::optional<std::string> text) {
        if (!*alive) return;
        message_ = text.value_or("");
        drop();
        busy_ = false;
        ++refresh_;
        changed();
    });
}

void CalendarSetupPresenter::cancel() {
    // While a calendar is being made the sheet stays open, since the completion still reports into
    // it.
    if (busy_) return;
    showPicker_ = false;
    changed();
}

void CalendarSetupPresenter::create() {
    const std::string name = trimmedName();
    if (busy_ || name.empty()) return;
    busy_ = true;
    // Both counters start at 0 so that the picker shows a spinner instead of the figures of an
    // earlier run.
    progressDone_ = 0;
    progressTotal_ = 0;
    changed();
    // Progress and completion are separate callbacks, and each checks the flag because either may
    // arrive after the presenter is gone. Progress only moves the counters; busy_ is left to the
    // completion.
    actions_.createSyncCalendar(
        provider_, name, includeHistory_,
        [this, alive = alive_](int done, int total) {
            if (!*alive) return;
            progressDone_ = done;
            progressTotal_ = total;
            changed();
        },
        [this, alive = alive_](std::optional<std::string> text, std::exception_ptr error) {
            if (!*alive) return;
            if (error) {
                // On failure the picker stays open with the typed name and the history choice
                // intact, so Create can be pressed again. Only success closes it.
                message_ = "Could not create the calendar: " + describe(error);
            } else {
                showPicker_ = false;
                message_ = text.value_or("");
            }
            busy_ = false;
            progressTotal_ = 0;
            ++refresh_;
            changed();
        });
}

}  // namespace zorvimate

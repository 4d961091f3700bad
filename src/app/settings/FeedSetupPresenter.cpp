/*
 * Turns the typed link and login, the keyring's state and the outcome of a live check into the
 * texts and button states of the feed section. Keyring and network work goes out through
 * `FeedSetupActions`; its callbacks settle the flags first and then call the listener, which reads
 * the state back through the getters. `checking_` and `forgetting_` keep a check and a removal
 * from overlapping. `stored_` caches whether a credential exists and is cleared wherever that may
 * have changed. `shown()` fills the fields, and `keyringRead()` repeats it when the keyring could
 * not answer the first time.
 */
#include "app/settings/FeedSetupPresenter.hpp"

#include "core/edition/PlatformWords.hpp"
#include "core/sync/SyncInvocation.hpp"

namespace zorvimate {

namespace {

// An exact match on the service name picks the edition's texts; any other name gets the generic
// ones, which leave the hint and the steps empty.
bool isCrew(const FeedProvider& feed) { return feed.serviceName == "QVR+"; }

}  // namespace

FeedSetupPresenter::FeedSetupPresenter(FeedSetupActions& actions) : actions_(actions) {}

// Pending callbacks hold their own copy of this shared flag, so it outlives the presenter and a
// late answer returns before it touches `this`.
FeedSetupPresenter::~FeedSetupPresenter() { *alive_ = false; }

void FeedSetupPresenter::changed() {
    if (changed_) changed_();
}

FeedSetupTexts FeedSetupPresenter::texts(const Product& product) {
    const FeedProvider& feed = product.feed;
    FeedSetupTexts t;
    if (isCrew(feed)) {
        t.header = "QVR+ sign-in";
        t.intro = product.name +
                  " reads your schedule from QVR+ using a sync password and a calendar sync link. The sync password "
                  "is not your Ombrel login password \u2014 it is a separate one you set in QVR+.";
        t.linkLabel = "Calendar sync link";
        t.usernameLabel = "Username";
        t.usernameHint = "Your username is the letter E followed by your file number, for example E123456.";
        t.passwordLabel = "Sync password";
        t.stepsHeading = "The sync password and the calendar sync link are both on one page in QVR+:";
        t.steps = {
            "1.  On the QVR+ dashboard, click the arrow beside your picture, then QVR+ Settings.",
            "2.  Open Schedule, then Calendar syncing.",
            "3.  Turn on calendar export/syncing if it is not already on.",
            "4.  Set a sync password if you do not have one, and type it above.",
            "5.  Press Copy link, and paste the whole link into Calendar sync link above.",
        };
    } else {
        t.header = "Calendar feed";
        t.intro = product.name +
                  " reads your calendar from a feed link. If the feed needs a login, enter it below; if the link works "
                  "on its own, leave the username and password empty.";
        t.linkLabel = "Calendar feed link";
        t.usernameLabel = feed.loginOptional ? "Username (if needed)" : "Username";
        t.passwordLabel = feed.loginOptional ? "Password (if needed)" : "Password";
    }
    t.footnote = "Checked with " + feed.serverName + " before it is saved. Stored in this " +
                 std::string(PlatformWords::computer) + "'s " + std::string(PlatformWords::keyring) + ".";
    return t;
}

std::string FeedSetupPresenter::pausedWarning() const {
    const SyncStatus status = actions_.status();
    // Three things must hold together: a problem, a fix of kind feed, and `CredentialsBad` stored
    // as exactly "1". A missing setting or "0" gives no warning.
    if (!status.problem || !status.fix || status.fix->kind != Fix::Kind::feed) return {};
    const auto settings = actions_.settings();
    const auto bad = settings.find("CredentialsBad");
    if (bad == settings.end() || bad->second != "1") return {};
    return Product::current().feed.serverName +
           " rejected the saved password, so syncing is paused. Enter the new one and press Check and save.";
}

std::string FeedSetupPresenter::checkTitle() const {
    return checking_ ? "Checking\u2026" : "Check and save";
}

// `checkAndSave()` uses this as its own gate too. A link of " \t" disables the check, while "\n"
// leaves it enabled.
bool FeedSetupPresenter::checkEnabled() const {
    // Only spaces and tabs count as blank here; the set-up itself reads a link
    // of line breaks as missing and says so.
    return fieldsShown() && !checking_ && !forgetting_ && link_.find_first_not_of(" \t") != std::string::npos;
}

bool FeedSetupPresenter::forgetShown() {
    // Tested before the cache is filled, so a keyring that cannot answer is not remembered as
    // "nothing stored".
    if (!fieldsShown()) return false;
    if (!stored_) stored_ = actions_.loadCredential().has_value();
    return *stored_;
}

std::string FeedSetupPresenter::unreadableNotice() const {
    // Comes first because a missing reason means "readable" only after the first reading.
    // `fieldsShown()` is true exactly when this function returns an empty string, so any text
    // returned here also hides the fields.
    if (!actions_.keyringKnown()) return "Reading the " + std::string(PlatformWords::keyring) + "\u2026";
    const auto reason = actions_.credentialUnreadable();
    if (!reason) return {};
    const std::string details = "your " + Product::current().feed.serviceName + " details";
    std::string state = keyringUnavailableText(*reason);
    if (*reason == KeyringUnavailable::locked) {
        return state + ", so " + details + " cannot be shown. Unlock it to see or change them.";
    }
    return state + ", so " + details +
           " cannot be shown now. Nothing stored is lost; they are read again in a minute.";
}

bool FeedSetupPresenter::unlockShown() const {
    // An empty optional never equals a value, so a readable keyring gives false.
    return actions_.credentialUnreadable() == KeyringUnavailable::locked;
}

std::string FeedSetupPresenter::unlockTitle() const {
    return "Unlock the " + std::string(PlatformWords::keyring) + "\u2026";
}

std::string FeedSetupPresenter::progressText() const {
    return checking_ ? "Checking with " + Product::current().feed.serverName + "\u2026" : std::string();
}

// The setters notify even when the text is unchanged, so a listener that writes back through them
// would recurse.
void FeedSetupPresenter::setLink(std::string text) { link_ = std::move(text); changed(); }
void FeedSetupPresenter::setUsername(std::string text) { username_ = std::move(text); changed(); }
void FeedSetupPresenter::setPassword(std::string text) { password_ = std::move(text); changed(); }

void FeedSetupPresenter::shown() {
    // What the keyring cannot give now, or has not given yet, is filled in
    // once it can, never shown as empty fields in the meantime.
    fillWhenReadable_ = !actions_.keyringKnown() || actions_.credentialUnreadable().has_value();
    const auto stored = actions_.loadCredential();
    stored_ = stored.has_value();
    // With nothing stored, text already typed stays in the fields.
    if (!stored) return changed();
    link_ = stored->url;
    username_ = stored->username;
    password_ = stored->password;
    changed();
}

void FeedSetupPresenter::checkAndSave() {
    if (!checkEnabled()) return;
    // Set before the listener and the check run, so a second call in the meantime stops at
    // `checkEnabled()`.
    checking_ = true;
    result_.reset();
    changed();
    actions_.check(username_, password_, link_, [this, alive = alive_](CredentialResult result) {
        if (!*alive) return;
        // Taken before `result` is moved from. A result that is ok but has `wasBlank` set starts
        // no sync.
        const bool sync = result.ok && !result.wasBlank;
        result_ = std::move(result);
        checking_ = false;
        // The check may have saved a credential, so the next `forgetShown()` must ask again;
        // cleared before `changed()` because the listener may ask at once.
        stored_.reset();
        changed();
        actions_.refresh();
        if (sync) actions_.scheduleSync(0);
    });
}

void FeedSetupPresenter::forget() {
    // Refused during a check as well, since both can change the stored credential.
    if (checking_ || forgetting_ || !fieldsShown()) return;
    forgetting_ = true;
    result_.reset();
    changed();
    actions_.deleteCredential([this, alive = alive_](std::optional<std::string> failure) {
        if (!*alive) return;
        forgetting_ = false;
        if (failure) {
            // Still stored: the fields stay as they are, and the line says why.
            result_ = CredentialResult{false, *failure, false};
            changed();
            return;
        }
        stored_.reset();
        link_.clear();
        username_.clear();
        password_.clear();
        changed();
        actions_.refresh();
    });
}

void FeedSetupPresenter::unlock() {
    if (unlocking_) return;
    unlocking_ = true;
    changed();
    // Whether it opened is ignored: `keyringRead()` asks the keyring's state afresh, so a refused
    // unlock simply leaves the notice in place.
    actions_.unlockKeyring([this, alive = alive_](bool) {
        if (!*alive) return;
        unlocking_ = false;
        keyringRead();
    });
}

void FeedSetupPresenter::keyringRead() {
    stored_.reset();
    // `shown()` works out `fillWhenReadable_` again, and with the fields visible it becomes false,
    // so later readings do not overwrite what is being typed. While the keyring is still
    // unreadable the flag stays set for the next reading.
    if (fillWhenReadable_ && fieldsShown()) return shown();
    changed();
}

}  // namespace zorvimate

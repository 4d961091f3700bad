#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SyncStatus.hpp"
#include "core/base/KeychainStore.hpp"
#include "core/base/SettingsSchema.hpp"
#include "core/edition/Product.hpp"
#include "core/fetch/CredentialSetup.hpp"
#include "core/fetch/FeedCredential.hpp"

namespace zorvimate {

/// What the feed section asks of the app model. `check` runs the live test
/// off the main thread and calls `done` on the main thread.
class FeedSetupActions {
public:
    virtual ~FeedSetupActions() = default;
    /// The stored credential; none when there is none or it cannot be read.
    [[nodiscard]] virtual std::optional<FeedCredential> loadCredential() = 0;
    /// Why the stored credential cannot be read now (it may well be
    /// stored); none when it was read or nothing is stored.
    [[nodiscard]] virtual std::optional<KeyringUnavailable> credentialUnreadable() const = 0;
    /// Whether the keyring's first reading has come back; before it nothing
    /// is known of what is stored, not even that nothing is.
    [[nodiscard]] virtual bool keyringKnown() const = 0;
    /// Removes the stored credential; `done` gets nothing once it is gone,
    /// or the sentence saying why it is still stored.
    virtual void deleteCredential(std::function<void(std::optional<std::string> failure)> done) = 0;
    /// Asks the keyring to unlock; `done` gets whether it opened.
    virtual void unlockKeyring(std::function<void(bool opened)> done) = 0;
    virtual void check(const std::string& username, const std::string& password, const std::string& link,
                       std::function<void(CredentialResult)> done) = 0;
    virtual void refresh() = 0;
    virtual void scheduleSync(double seconds) = 0;
    [[nodiscard]] virtual SyncStatus status() const = 0;
    [[nodiscard]] virtual SettingsSnapshot settings() const = 0;
};

/// The fixed texts of the feed section in one edition.
struct FeedSetupTexts {
    std::string header;
    std::string intro;
    std::string linkLabel;
    std::string usernameLabel;
    /// Crew edition only; empty otherwise.
    std::string usernameHint;
    std::string passwordLabel;
    /// Crew edition only: the heading and the five steps; empty otherwise.
    std::string stepsHeading;
    std::vector<std::string> steps;
    std::string footnote;
    static constexpr const char* linkPlaceholder = "https://\u2026";
};

/// The feed set-up section: the typed link and login, the live check that
/// saves them, and forgetting them. Holds only what is typed and the last
/// result. Main thread only.
class FeedSetupPresenter {
public:
    explicit FeedSetupPresenter(FeedSetupActions& actions);
    ~FeedSetupPresenter();
    FeedSetupPresenter(const FeedSetupPresenter&) = delete;
    FeedSetupPresenter& operator=(const FeedSetupPresenter&) = delete;

    void onChange(std::function<void()> listener) { changed_ = std::move(listener); }

    [[nodiscard]] static FeedSetupTexts texts(const Product& product);
    /// The red line while the server's refusal of the saved password paused syncing; else empty.
    [[nodiscard]] std::string pausedWarning() const;
    [[nodiscard]] std::string checkTitle() const;
    [[nodiscard]] bool checkEnabled() const;
    /// Whether a credential is stored. The keyring is asked once and again
    /// only after something here may have changed it, not at every keystroke.
    [[nodiscard]] bool forgetShown();
    [[nodiscard]] bool forgetEnabled() const { return !checking_ && !forgetting_; }
    /// While the keyring cannot give the stored credential, or has not been
    /// read yet, the fields, the buttons and Forget are not shown (they would
    /// show nothing for what is stored, and a save would replace it) and this
    /// says why; empty otherwise.
    [[nodiscard]] std::string unreadableNotice() const;
    [[nodiscard]] bool fieldsShown() const { return unreadableNotice().empty(); }
    /// The unlock offered in their place while the keyring is locked.
    [[nodiscard]] bool unlockShown() const;
    [[nodiscard]] std::string unlockTitle() const;
    [[nodiscard]] bool unlockEnabled() const { return !unlocking_; }
    /// "Checking with the feed server…" while a check runs, else empty.
    [[nodiscard]] std::string progressText() const;

    [[nodiscard]] const std::string& link() const { return link_; }
    [[nodiscard]] const std::string& username() const { return username_; }
    [[nodiscard]] const std::string& password() const { return password_; }
    [[nodiscard]] bool checking() const { return checking_; }
    [[nodiscard]] const std::optional<CredentialResult>& result() const { return result_; }

    void setLink(std::string text);
    void setUsername(std::string text);
    void setPassword(std::string text);

    /// The section came on screen: a stored credential fills the fields.
    void shown();
    void checkAndSave();
    /// Removes the stored credential; the fields empty only once it is gone.
    void forget();
    void unlock();
    /// The keyring was read again: fields held back for a keyring that could
    /// not give them are filled now that it can.
    void keyringRead();

private:
    void changed();

    FeedSetupActions& actions_;
    std::function<void()> changed_;
    std::string link_;
    std::string username_;
    std::string password_;
    bool checking_ = false;
    bool forgetting_ = false;
    bool unlocking_ = false;
    /// The section came on screen while the keyring could not give the credential.
    bool fillWhenReadable_ = false;
    std::optional<CredentialResult> result_;
    /// What the keyring last said about a stored credential; none: ask it.
    std::optional<bool> stored_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zorvimate

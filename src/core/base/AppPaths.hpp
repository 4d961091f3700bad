#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zorvimate {

/// The data folder and the name of every state file in it. No other part of
/// the system builds a file name of its own. An immutable value.
class AppPaths {
public:
    /// `productName` is the edition's product name ("Zorvimate"); the log file is named after it.
    AppPaths(std::filesystem::path root, std::string productName);
    /// A product's own data folder (`defaultRoot`), named after the product.
    [[nodiscard]] static AppPaths standard(std::string productName);


    /// $<PRODUCT>_HOME when set and not empty (relative to the working folder),
    /// else $XDG_DATA_HOME (default ~/.local/share) plus the product name.
    [[nodiscard]] static std::filesystem::path defaultRoot(std::string_view productName);

    /// Creates the root (mode 0700) with any missing parents; throws FileError.
    void ensure() const;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] const std::string& productName() const { return productName_; }

    [[nodiscard]] std::filesystem::path settingsFile() const;
    /// The product name in lower case plus ".log".
    [[nodiscard]] std::filesystem::path logFile() const;
    [[nodiscard]] std::filesystem::path syncStateFile() const;
    /// What an unfinished calendar pass of the provider wrote: pass_progress_<id>.json.
    [[nodiscard]] std::filesystem::path passProgressFile(std::string_view providerId) const;
    [[nodiscard]] std::filesystem::path feedSeenFile() const;
    [[nodiscard]] std::filesystem::path feedNotifiedFile() const;
    [[nodiscard]] std::filesystem::path feedEmailedFile(std::string_view providerId) const;
    [[nodiscard]] std::filesystem::path healthFile() const;
    [[nodiscard]] std::filesystem::path googleHealthFile() const;
    /// "google_health.json" for the id "google", "health.json" for any other.
    [[nodiscard]] std::filesystem::path healthFile(std::string_view providerId) const;
    [[nodiscard]] std::filesystem::path blockedUntilFile() const;
    [[nodiscard]] std::filesystem::path quietUntilFile() const;
    [[nodiscard]] std::filesystem::path updateEmailedFile() const;
    [[nodiscard]] std::filesystem::path lastSyncFile() const;
    [[nodiscard]] std::filesystem::path lastPassFile() const;
    [[nodiscard]] std::filesystem::path lastSyncFile(std::string_view providerId) const;
    [[nodiscard]] std::filesystem::path authToastFile() const;
    [[nodiscard]] std::filesystem::path signinToastFile(std::string_view providerId) const;
    [[nodiscard]] std::filesystem::path archiveFile() const;
    [[nodiscard]] std::filesystem::path snapshotsFolder() const;
    [[nodiscard]] std::filesystem::path tmpFolder() const;
    [[nodiscard]] std::filesystem::path siteManifestFile() const;

private:
    std::filesystem::path root_;
    std::string productName_;
};

}  // namespace zorvimate

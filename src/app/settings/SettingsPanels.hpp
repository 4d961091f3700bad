#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/Providers.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

/// A link of the About panel: the text shown and the address it opens.
struct PanelLink {
    std::string text;
    std::string address;

    friend bool operator==(const PanelLink&, const PanelLink&) = default;
};

/// The texts and enabled states of the About, History and Log and data panels.
class SettingsPanels {
public:
    /// "Zorvimate for Linux".
    [[nodiscard]] static std::string aboutTitle(const Product& product);
    /// "Version 1.2 (34) - direct download"; "?" stands for a missing part.
    [[nodiscard]] static std::string versionLine(const std::optional<std::string>& shortVersion,
                                                 const std::optional<std::string>& build);
    /// "Version 1.3 is available: <note>", or ending in a full stop without a note.
    [[nodiscard]] static std::string updateLine(std::string_view version, std::string_view note);
    /// The site, the support address, the terms and the privacy policy.
    [[nodiscard]] static std::vector<PanelLink> links(const Product& product);

    /// "Put back into my Outlook calendar…" / "…my Google calendar…".
    [[nodiscard]] static std::string putBackTitle(const ProviderDef& provider);
    /// A put-back works only with history kept and the service signed in and switched on.
    [[nodiscard]] static bool putBackEnabled(std::size_t historyCount, bool signedIn, const SettingsSnapshot& settings,
                                             const ProviderDef& provider);
    [[nodiscard]] static std::string historyExplanation(const Product& product);

    /// The self-test button, named with the platform's word for the secret store.
    [[nodiscard]] static std::string keyringTestTitle();
    /// What the self-test's line says while the test waits for the secret store.
    [[nodiscard]] static std::string keyringTestRunning();
    [[nodiscard]] static std::string dataFolderLine(std::string_view path);
};

}  // namespace zorvimate

#pragma once

#include <string>
#include <string_view>

#include "core/base/SettingsSchema.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {

/// Setting texts in an edition's words: "{trip}", "{Trips}", "{a trip}",
/// "{report}" and "{Product}" take the edition's nouns and name; "{Mac}",
/// "{macOS}" and "{System Settings}" take the platform's words (PlatformWords),
/// capitalised at the start of a sentence; any other brace is kept.
class EditionText {
public:
    [[nodiscard]] static std::string text(std::string_view text, const Product& product);
    /// A settings row's label and note with the edition's words filled in.
    [[nodiscard]] static std::string label(const SettingDef& row, const Product& product) {
        return text(row.label, product);
    }
    [[nodiscard]] static std::string note(const SettingDef& row, const Product& product) {
        return text(row.note, product);
    }
};

}  // namespace zorvimate

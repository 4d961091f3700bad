#pragma once

#include <memory>

#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// The event model in force: the current edition's model. Setting the edition
/// sets it, so edition and model never disagree. Every caller reaches the
/// model through here and keeps none of its own.
class FeedModel {
public:
    /// Never null: the general model while none is set.
    [[nodiscard]] static std::shared_ptr<const EventModel> current();
    /// Replaces the model in force; the current edition's record reads it back.
    /// Like any change of the edition, this belongs to start-up and tests.
    static void setCurrent(std::shared_ptr<const EventModel> model);
    /// The one general-edition model, shared by every holder.
    [[nodiscard]] static const std::shared_ptr<const EventModel>& general();
};

}  // namespace zorvimate

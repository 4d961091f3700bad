#pragma once

#include <memory>

#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// The event model in force. It is the current edition's model, read from
/// the current `Product` at every call, so edition and model never disagree.
/// Every caller reaches the model through here and keeps none of its own.
class FeedModel {
public:
    /// Never null: the general model while the current edition carries none.
    [[nodiscard]] static std::shared_ptr<const EventModel> current();
    /// Replaces the current edition's model (the edition's other fields stay).
    /// Like any change of the edition, this belongs to start-up and tests.
    static void setCurrent(std::shared_ptr<const EventModel> model);
};

}  // namespace zorvimate

#pragma once

#include <memory>

#include "core/feed/EventModel.hpp"

namespace zorvimate {

/// The event model in force. It is the current edition's model, read from
/// the current `Product` at every call, so edition and model never disagree.
/// Every caller reaches the model through here and keeps none of its own.
class FeedModel {
public:
    /// Never null: the general model until an edition with another is made current.
    [[nodiscard]] static std::shared_ptr<const EventModel> current();
};

}  // namespace zorvimate

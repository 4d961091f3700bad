#include "core/feed/FeedModel.hpp"

#include "core/feed/GenericEventModel.hpp"

namespace zorvimate {

std::shared_ptr<const EventModel> FeedModel::current() {
    static const auto general = std::make_shared<const GenericEventModel>();
    return general;
}

}  // namespace zorvimate

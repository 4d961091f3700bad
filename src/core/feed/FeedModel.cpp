#include "core/feed/FeedModel.hpp"

#include <mutex>

#include "core/feed/GenericEventModel.hpp"

namespace zorvimate {

namespace {

// The lock covers only copying the pointer in or out; a model never changes
// once published.
struct CurrentModel {
    std::mutex mutex;
    std::shared_ptr<const EventModel> model;
};

CurrentModel& currentModel() {
    // Never destroyed: a worker may still read it while the process exits.
    static auto* slot = new CurrentModel{};
    return *slot;
}

}  // namespace

std::shared_ptr<const EventModel> FeedModel::current() {
    {
        CurrentModel& slot = currentModel();
        std::lock_guard lock(slot.mutex);
        if (slot.model) return slot.model;
    }
    // An edition assembled without a model (a test's, say) still reads feeds
    // the general way rather than crashing.
    return general();
}

const std::shared_ptr<const EventModel>& FeedModel::general() {
    static const auto* model = new std::shared_ptr<const EventModel>(std::make_shared<const GenericEventModel>());
    return *model;
}

void FeedModel::setCurrent(std::shared_ptr<const EventModel> model) {
    CurrentModel& slot = currentModel();
    std::lock_guard lock(slot.mutex);
    slot.model = std::move(model);
}

}  // namespace zorvimate

#include "core/feed/FeedModel.hpp"

#include "core/base/Product.hpp"
#include "core/feed/GenericEventModel.hpp"

namespace zorvimate {

std::shared_ptr<const EventModel> FeedModel::current() {
    if (auto model = Product::currentShared()->events) return model;
    // An edition assembled without a model (a test's, say) still reads feeds
    // the general way rather than crashing.
    static const std::shared_ptr<const EventModel> general = std::make_shared<const GenericEventModel>();
    return general;
}

void FeedModel::setCurrent(std::shared_ptr<const EventModel> model) {
    Product::update([&](Product& product) { product.events = std::move(model); });
}

}  // namespace zorvimate

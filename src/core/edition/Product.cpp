#include "core/edition/Product.hpp"

#include <mutex>

#include "core/feed/FeedModel.hpp"
#include "core/feed/QvrPlusEventModel.hpp"

// The build passes each edition's client ids (empty when it was given none).
#if !defined(ZORVIMATE_GENERAL_MICROSOFT_CLIENT_ID) || !defined(ZORVIMATE_GENERAL_GOOGLE_CLIENT_ID) || \
    !defined(ZORVIMATE_CREW_MICROSOFT_CLIENT_ID) || !defined(ZORVIMATE_CREW_GOOGLE_CLIENT_ID)
#error "The build must define the editions' client ids, empty or not (see CMakeLists.txt)."
#endif

namespace zorvimate {

namespace {

// The edition in force. The lock covers only copying the pointer in or out;
// the record behind it never changes once published.
struct CurrentEdition {
    std::mutex mutex;
    std::shared_ptr<const Product> product;
};

CurrentEdition& currentEdition() {
    // Initialised exactly once, even when first touched from several threads,
    // and never destroyed: a worker may still read it while the process exits.
    static auto* edition = new CurrentEdition{{}, std::make_shared<const Product>(Product::general())};
    return *edition;
}

Product makeGeneral() {
    Product p;
    p.name = "Zorvimate";
    p.site = "zorvimate.app";
    p.bundleId = "com.lumbrix.zorvimate";
    p.supportEmail = "support@zorvimate.app";
    p.archiveProdId = "-//Zorvimate//History//EN";
    p.archiveName = "History";
    p.entraClientId = ZORVIMATE_GENERAL_MICROSOFT_CLIENT_ID;
    p.googleClientId = ZORVIMATE_GENERAL_GOOGLE_CLIENT_ID;
    p.events = FeedModel::general();
    p.feed = FeedProvider::general();
    return p;
}

Product makeCrew() {
    Product p;
    p.name = "Lumbrix";
    p.site = "lumbrix.app";
    p.bundleId = "com.lumbrix.lumbrix";
    p.supportEmail = "support@lumbrix.app";
    p.archiveProdId = "-//Lumbrix//Flight Archive//EN";
    p.archiveName = "Flight history";
    p.entraClientId = ZORVIMATE_CREW_MICROSOFT_CLIENT_ID;
    p.googleClientId = ZORVIMATE_CREW_GOOGLE_CLIENT_ID;
    p.events = std::make_shared<const QvrPlusEventModel>();
    p.feed = FeedProvider::crew();
    return p;
}

}  // namespace

const Product& Product::general() {
    static const auto* product = new Product(makeGeneral());
    return *product;
}

const Product& Product::crew() {
    static const auto* product = new Product(makeCrew());
    return *product;
}

std::shared_ptr<const Product> Product::currentShared() {
    CurrentEdition& edition = currentEdition();
    std::lock_guard lock(edition.mutex);
    return edition.product;
}

Product Product::current() { return *currentShared(); }

void Product::setCurrent(const Product& product) {
    auto snapshot = std::make_shared<const Product>(product);
    {
        CurrentEdition& edition = currentEdition();
        std::lock_guard lock(edition.mutex);
        edition.product = std::move(snapshot);
    }
    FeedModel::setCurrent(product.events);
}

void Product::update(const std::function<void(Product&)>& change) {
    Product changed = current();
    change(changed);
    setCurrent(changed);
}

}  // namespace zorvimate

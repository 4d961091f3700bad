#include "core/edition/Product.hpp"

#include <mutex>

#include "core/feed/FeedModel.hpp"
#include "core/feed/QvrPlusEventModel.hpp"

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
    p.entraClientId = "5c1f9a2e-7b3d-4e8a-9f06-2d4b8c7e1a53";
    p.googleClientId = "417283905162-q8v2n5k1m7c3x9s4p0d6t2r8w1y5b3h7.apps.googleusercontent.com";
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
    p.entraClientId = "e2a7c4b9-1f5d-4c3a-8b60-9d3e7f2a1c84";
    p.googleClientId = "602948173355-j4m8r1t6v9b2n5x0c7k3p8s2d6f1g4h9.apps.googleusercontent.com";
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

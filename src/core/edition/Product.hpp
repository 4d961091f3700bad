#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/edition/FeedProvider.hpp"

namespace zorvimate {

class EventModel;

/// One edition of the product: the names the user sees, identifiers towards
/// the system and the calendar services, its event model and its feed record.
/// A plain value; the current edition is held as an immutable snapshot, so a
/// reader on any thread gets a consistent record.
struct Product {
    /// Shown to the user; also names the data folder, its environment override and the log file.
    std::string name;
    /// Host name of the edition's web site (no scheme).
    std::string site;
    /// The application identifier; the service of every secret-store item.
    std::string bundleId;
    std::string supportEmail;
    /// The PRODID of the history archive file.
    std::string archiveProdId;
    std::string archiveName;
    /// Microsoft identity platform client id (8-4-4-4-12 hex digits). Set
    /// by the build; empty when it had none, and then there is no Outlook sign-in.
    std::string entraClientId;
    /// Google installed-application client id. Set by the build; empty when
    /// it had none, and then there is no Google sign-in.
    std::string googleClientId;
    /// How this edition reads feed events. Shared and immutable.
    std::shared_ptr<const EventModel> events;
    FeedProvider feed;

    /// The general edition, built once on first use.
    [[nodiscard]] static const Product& general();
    /// The crew edition, built once on first use.
    [[nodiscard]] static const Product& crew();

    /// A copy of the edition in force; the general edition until something assigns one.
    [[nodiscard]] static Product current();
    /// The same record without copying it; never null.
    [[nodiscard]] static std::shared_ptr<const Product> currentShared();
    /// Makes a copy of the edition current. Meant for start-up, before any
    /// background work runs; the event model in force (`FeedModel`) follows at once.
    static void setCurrent(const Product& product);
    /// Changes fields of the current edition: the change runs on a copy that then
    /// becomes current. Two changes racing each other may lose one; like
    /// `setCurrent`, this belongs to start-up and tests.
    static void update(const std::function<void(Product&)>& change);
};

}  // namespace zorvimate

/*
 * Collects notices and alerts in two lists behind one mutex, so a test can read them while other
 * threads still post. The installing guard creates the surface, hands it to the notifier and gives
 * the test access through its pointer operators; its destruction passes null to the notifier.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/notices/AlertSurface.hpp"
#include "core/notices/Notifier.hpp"

namespace zorvimate::test {

/// A surface that keeps what it was asked to show, in order.
class RecordingSurface final : public AlertSurface {
public:
    void notice(const std::vector<std::string>& lines) override {
        std::lock_guard lock(shownMutex_);
        notices_.push_back(lines);
    }
    void alert(const Notice& notice) override {
        std::lock_guard lock(shownMutex_);
        alerts_.push_back(notice);
    }
    // Returns a copy made under the lock, since a reference would be read after the lock is gone.
    [[nodiscard]] std::vector<std::vector<std::string>> notices() const {
        std::lock_guard lock(shownMutex_);
        return notices_;
    }
    [[nodiscard]] std::vector<Notice> alerts() const {
        std::lock_guard lock(shownMutex_);
        return alerts_;
    }

private:
    mutable std::mutex shownMutex_;
    // One entry per call: a notice of three lines adds one entry holding three strings. The order
    // between notices and alerts is not kept.
    std::vector<std::vector<std::string>> notices_;
    std::vector<Notice> alerts_;
};

/// Installs a recording surface for its lifetime, then puts the log-only one back.
class InstalledSurface {
public:
    InstalledSurface() : surface_(std::make_shared<RecordingSurface>()) { Notifier::setSurface(surface_); }
    ~InstalledSurface() { Notifier::setSurface(nullptr); }
    InstalledSurface(const InstalledSurface&) = delete;
    InstalledSurface& operator=(const InstalledSurface&) = delete;

    [[nodiscard]] RecordingSurface& operator*() const { return *surface_; }
    [[nodiscard]] RecordingSurface* operator->() const { return surface_.get(); }

private:
    std::shared_ptr<RecordingSurface> surface_;
};

}  // namespace zorvimate::test

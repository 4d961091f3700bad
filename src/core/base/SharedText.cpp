#include "core/base/SharedText.hpp"

#include <ostream>

#include "core/base/EventUid.hpp"

namespace zorvimate {

// The empty text needs no allocation: most locations and many descriptions are empty.
SharedText::SharedText(std::string text) : node_(text.empty() ? nullptr : new Node{{1}, std::move(text)}) {}

const SharedText::Node SharedText::absentMark_{{0}, {}};

SharedText::SharedText(const EventUid& uid) : SharedText(uid.shared()) {}

void SharedText::release() noexcept {
    // The last holder frees the text; acquire-release so every write made
    // through another holder happens before the delete, as std::shared_ptr does.
    if (node_ && node_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
    node_ = nullptr;
}

const std::string& SharedText::emptyText() noexcept {
    // Never destroyed: a worker may still read an event's text while the process exits.
    static const std::string* const text = new std::string();
    return *text;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

}  // namespace zorvimate

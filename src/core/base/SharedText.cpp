#include "core/base/SharedText.hpp"

#include <ostream>

namespace zorvimate {

// The empty text needs no allocation: most locations and many descriptions are empty.
SharedText::SharedText(std::string text)
    : text_(text.empty() ? nullptr : std::make_shared<const std::string>(std::move(text))) {}

const std::string& SharedText::emptyText() noexcept {
    // Never destroyed: a worker may still read an event's text while the process exits.
    static const std::string* const text = new std::string();
    return *text;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

}  // namespace zorvimate

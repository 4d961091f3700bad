#include "core/feed/Fingerprints.hpp"

#include "core/base/SHA256.hpp"

namespace zorvimate {

const std::string& Fingerprints::cleaned(const SharedText& description) {
    auto found = cleaned_.find(description.identity());
    if (found == cleaned_.end()) {
        found = cleaned_.emplace(description.identity(), std::pair(description, model_.cleanText(description))).first;
    }
    return found->second.second;
}

std::string Fingerprints::fingerprint(const CalEvent& event) { return event.fingerprint(cleaned(event.description)); }

std::string Fingerprints::eventHash(const CalEvent& event) { return SHA256::hex(fingerprint(event)).substr(0, 12); }

}  // namespace zorvimate

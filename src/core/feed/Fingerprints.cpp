/*
 * Builds an event's canonical text or short hash from its head and its cleaned description, which
 * comes from a cache filled on first request. Hashing writes the head into a shared buffer, then
 * feeds both parts to one reused digest.
 */
#include "core/feed/Fingerprints.hpp"

#include "core/base/SHA256.hpp"

namespace zorvimate {

std::string_view Fingerprints::cleaned(const SharedText& description) {
    auto found = cleaned_.find(description.identity());
    if (found == cleaned_.end()) {
        const std::string_view text = description.str();
        Cleaned entry{description, std::nullopt};
        if (model_.mayCleanText(text)) entry.text = model_.cleanText(text);
        found = cleaned_.emplace(description.identity(), std::move(entry)).first;
    }
    // The map never moves its elements, even when it grows, so views handed out earlier stay valid
    // as descriptions are added.
    const Cleaned& entry = found->second;
    return entry.text ? std::string_view(*entry.text) : entry.stored.str();
}

std::string Fingerprints::fingerprint(const CalEvent& event) { return event.fingerprint(cleaned(event.description)); }

void Fingerprints::append(const CalEvent& event, std::string& out) {
    event.appendFingerprint(out, cleaned(event.description));
}

std::string Fingerprints::eventHash(const CalEvent& event) {
    text_.clear();
    event.appendFingerprintHead(text_);
    return eventHash(text_, cleaned(event.description));
}

std::string Fingerprints::eventHash(std::string_view head, std::string_view cleanedDescription) {
    if (!digest_) digest_.emplace();
    // Two updates digest like one joined text, "ab" then "c" as "abc", so the parts need no
    // joining.
    digest_->update(head);
    digest_->update(cleanedDescription);
    const auto digest = digest_->finish();
    // Twelve hex digits are the first six bytes.
    return SHA256::hexOf(std::string_view(reinterpret_cast<const char*>(digest.data()), 6));
}

}  // namespace zorvimate

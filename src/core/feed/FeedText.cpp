/*
 * Leaves feed trimming to the shared Unicode helper, adding no rule.
 */
#include "core/feed/FeedText.hpp"

#include "core/base/Utf8Text.hpp"

namespace zorvimate {

std::string_view FeedText::trimmed(std::string_view text) { return unicodeTrimmed(text); }

}  // namespace zorvimate

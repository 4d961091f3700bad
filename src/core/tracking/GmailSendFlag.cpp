/*
 * Gives the shared flag its one definition, starting at false.
 */
#include "core/tracking/GmailSendFlag.hpp"

namespace zorvimate {

std::atomic<bool> GmailSendFlag::allowed_{false};

}  // namespace zorvimate

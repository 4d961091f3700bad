#include "core/tracking/ChangeEmail.hpp"

namespace zorvimate {

std::atomic<bool> ChangeEmail::gmailSendAllowed_{false};

}  // namespace zorvimate

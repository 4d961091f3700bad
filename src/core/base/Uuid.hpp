#pragma once

#include <string>

namespace zorvimate {

/// A fresh random (version 4) UUID in its canonical upper-case text form, for
/// names that must not collide (temporary files, probe items). Throws
/// FileError when the system gives no random bytes.
[[nodiscard]] std::string newUuidText();

}  // namespace zorvimate

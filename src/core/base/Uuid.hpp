#pragma once

#include <cstddef>
#include <string>

namespace zorvimate {

/// A fresh random (version 4) UUID in its canonical upper-case text form, for
/// names that must not collide (temporary files, probe items). Throws
/// FileError when the system gives no random bytes.
[[nodiscard]] std::string newUuidText();

/// Bytes from the kernel's secure random source (getrandom), each uniform over
/// 0-255. Throws FileError when the system gives none.
[[nodiscard]] std::string secureRandomBytes(std::size_t count);

}  // namespace zorvimate

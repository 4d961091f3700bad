#pragma once

#include <cstddef>

namespace zorvimate {

/// Asks the kernel to back a large buffer with large pages where it offers
/// them. Filling a fresh buffer costs one page fault per 4 KiB page, and on
/// virtual machines a fault costs microseconds: the tens of megabytes a large
/// feed's events take spend more time faulting than being written. A hint
/// only: it changes no content and is ignored where not supported.
namespace LargePages {

/// Applies to the whole 2 MiB pages inside [data, data + bytes); buffers
/// smaller than a few such pages are left alone.
void prefer(void* data, std::size_t bytes) noexcept;

}  // namespace LargePages

}  // namespace zorvimate

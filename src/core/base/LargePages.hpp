#pragma once

#include <cstddef>

namespace zorvimate {

/// How a large feed's buffers meet the kernel's pages. Filling a fresh buffer
/// costs one page fault per 4 KiB page, and on virtual machines a fault
/// costs microseconds: the tens of megabytes a large feed's events take
/// spend more time faulting than being written. And memory a stage of the
/// work has finished with should not count while the next stage fills.
namespace LargePages {

/// Gives the whole pages inside [data, data + bytes) back to the system, for
/// memory about to be freed or no longer read: freed memory stays with the
/// allocator and would still count while the rest of the work goes on.
/// Those pages read as zero afterwards; bytes of pages only partly inside
/// are kept.
void discard(void* data, std::size_t bytes) noexcept;

/// A block of `bytes` from the C allocator, to be freed with std::free. A
/// block of a large page or more starts on a 2 MiB boundary, and the kernel
/// is asked to back it with large pages where it offers them, so filling it
/// faults once per 2 MiB instead of once per 4 KiB; smaller blocks are plain
/// malloc. Null when memory runs out. The program's operator new hands out
/// every block through this, so a large buffer needs no advice of its own.
[[nodiscard]] void* allocate(std::size_t bytes) noexcept;

}  // namespace LargePages

}  // namespace zorvimate

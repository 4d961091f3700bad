#pragma once

#include <cstddef>

namespace zorvimate {

/// How a large feed's buffers meet the kernel's pages. Filling a fresh buffer
/// costs one page fault per 4 KiB page, and on virtual machines a fault
/// costs microseconds: the tens of megabytes a large feed's events take
/// spend more time faulting than being written. And memory a stage of the
/// work has finished with should not count while the next stage fills.
namespace LargePages {

/// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes)
/// with large pages where it offers them; buffers smaller than a few such
/// pages are left alone. A hint only: it changes no content and is ignored
/// where not supported.
void prefer(void* data, std::size_t bytes) noexcept;

/// Gives the whole pages inside [data, data + bytes) back to the system, for
/// a buffer read once from front to back whose passed part is no longer
/// needed: its memory then stops counting while the rest of the work goes on.
/// Those pages read as zero afterwards; bytes of pages only partly inside are
/// kept. The buffer stays allocated and may be freed as usual.
void discard(void* data, std::size_t bytes) noexcept;

/// Hands memory that freed allocations left with the allocator back to the
/// system. Small freed blocks stay with the allocator for reuse, and after a
/// large scratch structure goes they can be megabytes the next stage of the
/// work would stand on top of. Costs a walk over the free blocks.
void giveBackFreed() noexcept;

}  // namespace LargePages

}  // namespace zorvimate

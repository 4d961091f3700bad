// The program's operator new: every C++ allocation goes through
// LargePages::allocate, so the few large blocks a big feed fills (the fetched
// text, the blocks read, the expanded instances) fault in 2 MiB pages instead
// of 4 KiB ones. Everything else is malloc as before, and the default
// operator delete frees either with free(). Only the executables link this
// (not the libraries, and not sanitizer builds, whose own operator new keeps
// its checks); the other variants of operator new call this one.

#include <new>

#include "core/base/LargePages.hpp"

void* operator new(std::size_t bytes) {
    for (;;) {
        if (void* block = zorvimate::LargePages::allocate(bytes)) return block;
        const auto handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

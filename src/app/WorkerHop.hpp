#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "app/Ports.hpp"

namespace zorvimate {

/// Runs blocking work on the worker thread, then `then` on the main thread
/// with the exception the work threw (null when it finished). Results travel
/// in whatever the two functions share. `then` is skipped when `alive` has
/// gone false by then (the model was destroyed).
inline void workerThenMain(Dispatcher& dispatcher, std::shared_ptr<bool> alive, std::function<void()> work,
                           std::function<void(std::exception_ptr)> then) {
    dispatcher.runOnWorker([&dispatcher, alive = std::move(alive), work = std::move(work),
                            then = std::move(then)]() mutable {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        dispatcher.postToMain([alive = std::move(alive), then = std::move(then), error] {
            if (*alive) then(error);
        });
    });
}

}  // namespace zorvimate

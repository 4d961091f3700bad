#pragma once

#include "app/Ports.hpp"

namespace zorvimate {

/// Modal questions as message boxes and file choices as the save dialog. Each
/// call returns at once; the answer comes later on the main thread, from the
/// event loop, so the caller never runs inside a nested loop. Main thread only.
class QtPrompter final : public Prompter {
public:
    void ask(const Question& question, std::function<void(std::optional<int> button)> answer) override;
    void chooseSavePath(const std::string& title, const std::string& defaultName, const std::string& extension,
                        std::function<void(std::optional<std::string> path)> answer) override;
};

}  // namespace zorvimate

#pragma once

#include <stdexcept>
#include <string>

namespace zorvimate {

/// Base of every failure the core raises: the pass cannot go on. `what()` is
/// an English sentence fit for the log.
class ZorvimateError : public std::runtime_error {
public:
    explicit ZorvimateError(const std::string& sentence) : std::runtime_error(sentence) {}
};

/// A file-system step failed. Carries the errno-style code next to the sentence.
class FileError : public ZorvimateError {
public:
    FileError(const std::string& sentence, int code) : ZorvimateError(sentence), code_(code) {}
    [[nodiscard]] int code() const noexcept { return code_; }

private:
    int code_;
};

/// The system's text for an error number ("No such file or directory").
[[nodiscard]] std::string systemErrorText(int errorNumber);

}  // namespace zorvimate

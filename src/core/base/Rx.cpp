/*
 * Runs ICU regular expressions over UTF-8 text. The constructor compiles a pattern once, and the
 * Rx, its copies and its matches share the result read-only; each search builds its own matcher,
 * which is what lets threads share one Rx. The matcher reads the string's bytes through a UText,
 * so that string must outlive it. Errors split two ways: a bad pattern or template ends the
 * process, while a text that exhausts the engine's limits ends the search or comes back
 * unreplaced.
 */
#include "core/base/Rx.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

namespace zorvimate {

// Keeps the source text beside the compiled form for pattern() and error messages. Each Match
// holds it too, so named groups can still be resolved after the Rx is gone.
struct Rx::Compiled {
    std::string pattern;
    std::unique_ptr<icu::RegexPattern> re;
};

namespace {

// Limits that stop a hostile text from hanging or exhausting the matcher.
// The time limit counts engine steps (one unit is roughly a millisecond), and
// applies to each search on its own; the backtrack stack is kept on the heap,
// so its limit caps memory rather than guarding the thread's stack.
constexpr std::int32_t matchTimeLimit = 1000;
// Counted in bytes, so 4 * 1024 * 1024 allows each matcher 4 MiB.
constexpr std::int32_t matchStackLimit = 4 * 1024 * 1024;

// Does not return, so callers need no failure path after it. `where` is passed only for a failed
// compile, the one case that has a line and offset to report.
[[noreturn]] void stopOnDefect(const std::string& what, const std::string& pattern, UErrorCode status,
                               const UParseError* where) {
    if (where) {
        std::fprintf(stderr, "Internal error: %s \"%s\" does not compile: %s (line %d, offset %d).\n",
                     what.c_str(), pattern.c_str(), u_errorName(status), where->line, where->offset);
    } else {
        std::fprintf(stderr, "Internal error: %s \"%s\" is not valid: %s.\n", what.c_str(), pattern.c_str(),
                     u_errorName(status));
    }
    // abort() is not required to flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

// Reads UTF-8 in place, so match positions come back as byte offsets.
struct Utf8Input {
    // The handle only points at the text's bytes; nothing is copied, so the text must outlive this
    // object.
    explicit Utf8Input(std::string_view text) {
        UErrorCode status = U_ZERO_ERROR;
        handle = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    }
    ~Utf8Input() {
        if (handle) utext_close(handle);
    }
    // A copy would close the same handle a second time.
    Utf8Input(const Utf8Input&) = delete;
    Utf8Input& operator=(const Utf8Input&) = delete;
    UText* handle = nullptr;
};

// The limits belong to a matcher, not to the pattern, so each new one needs them set before its
// first search. The matcher does not own the text it reads, so callers declare their Utf8Input
// first and it is destroyed last.
std::unique_ptr<icu::RegexMatcher> newMatcher(const Rx::Compiled& compiled, UText* input) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled.re->matcher(status));
    if (U_FAILURE(status) || !matcher) stopOnDefect("the pattern", compiled.pattern, status, nullptr);
    matcher->setTimeLimit(matchTimeLimit, status);
    matcher->setStackLimit(matchStackLimit, status);
    matcher->reset(input);
    return matcher;
}

// The next match, or false when there is none or the engine gave up (time or
// stack limit): a text that defeats the engine is treated as not matching.
bool findNext(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher.find(status);
    return found && U_SUCCESS(status);
}

}  // namespace

// compiled_ is set only once compilation has succeeded and points to const, so a finished Rx
// always has a usable pattern.
Rx::Rx(std::string_view pattern) {
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = std::string(pattern);
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    compiled->re.reset(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(compiled->pattern), 0, where, status));
    if (U_FAILURE(status) || !compiled->re) stopOnDefect("the pattern", compiled->pattern, status, &where);
    compiled_ = std::move(compiled);
}

const std::string& Rx::pattern() const { return compiled_->pattern; }

// Copies the text once and lets all the matches share that copy, so results outlive the caller's
// string. Positions are bytes: in "é12", `\d+` matches from 2 to 4, because "é" takes two bytes.
std::vector<Rx::Match> Rx::search(std::string_view text, std::size_t limit) const {
    std::vector<Match> found;
    auto shared = std::make_shared<const std::string>(text);
    Utf8Input input(*shared);
    auto matcher = newMatcher(*compiled_, input.handle);
    const std::int32_t groupCount = matcher->groupCount();
    // The limit is tested first, so no time goes into finding a match that would be dropped.
    while (found.size() < limit && findNext(*matcher)) {
        Match match;
        match.compiled_ = compiled_;
        match.text_ = shared;
        match.groups_.reserve(static_cast<std::size_t>(groupCount) + 1);
        for (std::int32_t g = 0; g <= groupCount; ++g) {
            UErrorCode status = U_ZERO_ERROR;
            const int64_t from = matcher->start64(g, status);
            const int64_t to = matcher->end64(g, status);
            // ICU reports -1 for a group that took no part. An absent entry is still added to keep
            // the numbering: `(a)|(b)` on "b" gives group 0 "b", group 1 absent and group 2 "b".
            if (U_FAILURE(status) || from < 0) {
                match.groups_.emplace_back(std::nullopt);  // the group took no part
            } else {
                match.groups_.emplace_back(
                    shared->substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
            }
        }
        UErrorCode status = U_ZERO_ERROR;
        match.begin_ = static_cast<std::size_t>(matcher->start64(status));
        match.end_ = static_cast<std::size_t>(matcher->end64(status));
        found.push_back(std::move(match));
    }
    return found;
}

std::vector<Rx::Match> Rx::matches(std::string_view text) const {
    // -1 becomes the largest size_t, which means no limit.
    return search(text, static_cast<std::size_t>(-1));
}

std::optional<Rx::Match> Rx::firstMatch(std::string_view text) const {
    auto found = search(text, 1);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

// Builds no Match, so neither the text nor its groups are copied.
bool Rx::matchesAnywhere(std::string_view text) const {
    Utf8Input input(text);
    auto matcher = newMatcher(*compiled_, input.handle);
    return findNext(*matcher);
}

// Calls find() itself instead of findNext(), because it must tell "gave up" from "no more
// matches".
std::string Rx::replacing(std::string_view text, std::string_view templ) const {
    Utf8Input input(text);
    auto matcher = newMatcher(*compiled_, input.handle);
    const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(
        icu::StringPiece(templ.data(), static_cast<std::int32_t>(templ.size())));
    icu::UnicodeString result;
    bool any = false;
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = matcher->find(status);
        // Replacements already made are dropped too, so a caller does not get a half-replaced
        // text.
        if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW) return std::string(text);
        if (U_FAILURE(status) || !found) break;
        any = true;
        matcher->appendReplacement(result, replacement, status);
        // The template is parsed only here, so a mistake such as "$9" without a ninth group stays
        // unnoticed until some text matches.
        if (U_FAILURE(status)) stopOnDefect("the replacement template", std::string(templ), status, nullptr);
    }
    // Returning the input directly keeps it byte for byte, without a round trip through UTF-16.
    if (!any) return std::string(text);
    matcher->appendTail(result);
    std::string out;
    result.toUTF8String(out);
    return out;
}

std::optional<std::string> Rx::Match::group(std::size_t number) const {
    if (number >= groups_.size()) return std::nullopt;
    return groups_[number];
}

// Names are resolved through the shared pattern, then read by number. A default-constructed Match
// has no pattern, and an unknown name is absent, not an error.
std::optional<std::string> Rx::Match::group(std::string_view name) const {
    if (!compiled_) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t number = compiled_->re->groupNumberFromName(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size()))),
        status);
    if (U_FAILURE(status) || number < 0) return std::nullopt;
    return group(static_cast<std::size_t>(number));
}

std::string Rx::Match::groupOrEmpty(std::size_t number) const { return group(number).value_or(std::string()); }

std::string Rx::Match::groupOrEmpty(std::string_view name) const { return group(name).value_or(std::string()); }

// The result is a reference, so the absent case needs a string that outlives the call.
const std::string& Rx::Match::matched() const {
    static const auto& none = *new std::string;
    return groups_.empty() || !groups_[0] ? none : *groups_[0];
}

}  // namespace zorvimate

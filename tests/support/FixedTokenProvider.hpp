/*
 * Stands in for a real token source in tests. The constructor fixes the provider, account and
 * token, and setting `failure` later switches accessToken from answering to throwing.
 */
#pragma once

#include <exception>
#include <stop_token>
#include <string>
#include <utility>

#include "core/accounts/TokenProvider.hpp"

namespace zorvimate::test {

/// A token provider that hands out one token, or throws a set error, and counts its calls.
class FixedTokenProvider final : public TokenProvider {
public:
    explicit FixedTokenProvider(std::string provider = "google", std::string token = "token-1",
                                std::string account = "someone@example.com")
        : provider_(std::move(provider)), token_(std::move(token)), account_(std::move(account)) {}

    [[nodiscard]] std::string provider() const override { return provider_; }
    [[nodiscard]] std::string account() const override { return account_; }
    [[nodiscard]] std::string accessToken(std::stop_token) override {
        // Counted before the failure check, so a call that throws counts too.
        ++calls;
        if (failure) std::rethrow_exception(failure);
        return token_;
    }

    // Null means accessToken answers. Rethrowing does not clear it, so calls keep failing until a
    // test resets it.
    std::exception_ptr failure;
    int calls = 0;

private:
    std::string provider_;
    std::string token_;
    std::string account_;
};

}  // namespace zorvimate::test

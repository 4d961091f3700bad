#pragma once

#include <cstddef>
#include <string>

#include <libsecret/secret.h>

namespace zorvimate::test {

/// The schema the keyring store files its items under, written out again as
/// any other program of the person would have to, so that the tests see the
/// store keep to it.
const SecretSchema& keychainItemSchema();

/// Stores an item of `size` bytes for the current product's `account` the
/// way any other program of the person could, past our own write's size
/// check. A refused store is a test failure.
void plantSecret(const std::string& account, std::size_t size);

}  // namespace zorvimate::test

#pragma once

#include <filesystem>

namespace zorvimate::test {

/// A certificate authority and a server certificate it signed for 127.0.0.1,
/// 127.0.0.2 and localhost, made fresh by openssl (nothing secret is committed).
/// Only clients told to trust `caFile` accept the server; no test switches
/// certificate checks off.
struct TestCertificates {
    std::filesystem::path caFile;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

/// Makes the authority and the server certificate in the folder; throws
/// std::runtime_error with openssl's output when it fails.
[[nodiscard]] TestCertificates makeTestCertificates(const std::filesystem::path& folder);

}  // namespace zorvimate::test

#pragma once

namespace zorvimate::test {

/// A loopback TCP port that refuses every connection for as long as this
/// object lives: the port is bound but never listened on, so no other test
/// running at the same time can be handed it and start answering there.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    [[nodiscard]] int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace zorvimate::test

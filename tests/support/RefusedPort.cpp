/*
 * Reserves a loopback port by binding a socket without listening, and holds the descriptor until
 * destruction.
 */
#include "RefusedPort.hpp"

#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zorvimate::test {

RefusedPort::RefusedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("Could not make a socket.");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero from the initialiser, so the system picks a free one; getsockname then
    // writes it into the address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // A throwing constructor gets no destructor call, so the descriptor is closed here.
        close(fd_);
        throw std::runtime_error("Could not bind a loopback port.");
    }
    port_ = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort() {
    close(fd_);
}

}  // namespace zorvimate::test

#include "AsNobody.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvimate::test {

unsigned nobodyId() {
    const passwd* entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 65534u;
}

int exitCodeAsNobody(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1000;
    if (child == 0) {
        const uid_t id = nobodyId();
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(125);
        // Make sure the drop is real and cannot be undone: a test that still
        // runs as root would pass without proving anything.
        if (::geteuid() == 0 || ::getuid() == 0 || ::setuid(0) == 0) ::_exit(125);
        int result = 126;
        try {
            result = body();
        } catch (...) {
            result = 126;
        }
        ::_exit(result);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1000;
}

}  // namespace zorvimate::test

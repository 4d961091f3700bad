/*
 * Makes a throwaway certificate authority and a server certificate by running the openssl program
 * three times, one run after the other. Each run reads files the earlier ones left in the folder,
 * so the order is fixed. A run that fails throws, and the later ones do not start.
 */
#include "TestCertificates.hpp"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "TempDir.hpp"

extern char** environ;

namespace zorvimate::test {
namespace {

// Runs a tool to its end with its output in a file, and throws with that output
// when it fails.
void runTool(const std::vector<std::string>& args, const std::filesystem::path& outputFile) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as its input, a tool that asks a question reads end of file instead of
    // waiting for the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order added: stderr is copied from stdout after stdout points at the
    // file, so error text lands there too.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which outlive the spawn. The list must end with a
    // null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks the tool up in PATH and returns its error code directly.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("Could not start " + args[0]);
    int status = 0;
    // A signal can interrupt the wait, which is then repeated so that status is filled in.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal has not exited normally, so it fails here as well as one with a
    // nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed: " + readFile(outputFile));
}

}  // namespace

TestCertificates makeTestCertificates(const std::filesystem::path& folder) {
    const auto out = folder / "openssl.out";
    const auto caKey = folder / "ca.key";
    const auto serverCsr = folder / "server.csr";
    const auto ext = folder / "server.ext";
    TestCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
    // Elliptic-curve keys: made in milliseconds, so every test gets its own authority.
    runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", caKey.string(), "-out", made.caFile.string(), "-days", "2", "-subj",
             "/CN=Zorvimate Test Authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            out);
    runTool({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", made.serverKey.string(), "-out", serverCsr.string(), "-subj", "/CN=127.0.0.1"},
            out);
    // The names and usages are given to the signing step through this file, since openssl x509
    // -req reads extensions from -extfile.
    writeFile(ext,
              "subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n"
              "basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n");
    // Signs the request with the authority's key. -CAcreateserial makes the serial number file
    // that a new authority lacks.
    runTool({"openssl", "x509", "-req", "-in", serverCsr.string(), "-CA", made.caFile.string(), "-CAkey",
             caKey.string(), "-CAcreateserial", "-out", made.serverCert.string(), "-days", "2", "-extfile",
             ext.string()},
            out);
    return made;
}

}  // namespace zorvimate::test

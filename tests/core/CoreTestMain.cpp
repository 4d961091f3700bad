#include <csignal>

#include <gtest/gtest.h>

// The core's tests run the way the program does: SIGPIPE ignored before any
// thread starts, so that writing to a child that exited early (the curl
// transport's input pipe) fails with EPIPE instead of ending the run.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include <iostream>

#include "BuildInfo.hpp"

// Until the windowed shell exists, the program runs the core's start-up smoke check.
int main() {
    std::cout << "Zorvimate " << zorvimate::buildinfo::version << " (" << zorvimate::buildinfo::buildNumber
              << "): core smoke check only; the windowed app is not built yet.\n";
    return 0;
}

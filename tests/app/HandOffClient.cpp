// A later start of the program, reduced to its first step: it hands its
// arguments to the running copy through the same channel the program uses,
// and exits 0 when they were handed over. Used by the sign-in journey test.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/SingleInstance.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: handoff_client <folder> [argument...]\n";
        return 64;
    }
    const std::vector<std::string> arguments(argv + 2, argv + argc);
    try {
        if (zorvimate::SingleInstance::claim(argv[1], arguments) == nullptr) return 0;
        std::cerr << "no running copy took the hand-off\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}

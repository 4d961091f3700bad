#include <csignal>
#include <iostream>
#include <string>

#include "BuildInfo.hpp"
#include "core/base/AppPaths.hpp"
#include "core/base/Clock.hpp"
#include "core/base/CoreLog.hpp"
#include "core/base/Errors.hpp"
#include "core/base/FileLog.hpp"
#include "core/edition/Product.hpp"

// Until the windowed shell exists, the program runs the core's start-up smoke
// check: the first steps the app takes, with what each did printed.
int main() {
    using namespace zorvimate;
    // Before any thread starts: writing to a pipe or socket whose reader is
    // gone (a curl that exited early) must fail with EPIPE, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    Product::setCurrent(Product::general());
    const std::string productName = Product::current().name;
    const std::string version = buildinfo::version;

    const AppPaths paths(AppPaths::defaultRoot(productName), productName);
    std::cout << productName << " " << version << " (" << buildinfo::buildNumber << "): core smoke check.\n";
    std::cout << "Data folder: " << paths.root().string() << "\n";
    try {
        paths.ensure();
        std::cout << "The data folder is ready.\n";
    } catch (const FileError& error) {
        // The app carries on without it: each later write reports its own failure.
        std::cout << "The data folder could not be created: " << error.what() << "\n";
    }

    SystemClock clock;
    auto log = FileLog::create(paths.logFile(), clock);
    log->setEcho([](const std::string& line) { std::cout << "Logged: " << line << "\n"; });
    log->installAsCoreSink();
    CoreLog::log(productName + " " + version + " started; data folder " + paths.root().string() + ".");
    std::cout << "Log file: " << paths.logFile().string() << "\n";

    std::cout << "The windowed app is not built yet.\n";
    CoreLog::set({});
    return 0;
}

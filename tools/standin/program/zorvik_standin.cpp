// The stand-in of the central database's web service, for running the card
// program offline. By default it listens where the program's default
// configuration looks for the service.
//
//   zorvik_standin [--port N] [--offset MINUTES] [--cert FILE --key FILE]
//                  [--updates FOLDER [--updates-port N]]
//
// With --updates it is the update server too: the files of FOLDER (and of
// its subfolder "test") at the program's default update address.
//
// It serves until it gets SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "tools/standin/Standin.h"
#include "tools/standin/StandinAktualizacje.h"

namespace {

// The port of the card program's default service address.
constexpr uint16_t kDefaultPort = 18080;

int usage() {
    std::fprintf(stderr,
                 "usage: zorvik_standin [--port N] [--offset MINUTES] [--cert FILE --key FILE]\n"
                 "                      [--updates FOLDER [--updates-port N]]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    TStandinOptions options;
    options.port = kDefaultPort;
    std::string updates;
    uint16_t updatesPort = kStandinAktualizacjePort;
    // Searches find the invented persons of the fixtures.
    options.directory = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--port") {
            const long port = std::strtol(value, &end, 10);
            if (*end || port < 0 || port > 65535)
                return usage();
            options.port = static_cast<uint16_t>(port);
        } else if (arg == "--offset") {
            const long offset = std::strtol(value, &end, 10);
            if (*end)
                return usage();
            options.clockOffset = std::chrono::minutes(offset);
        } else if (arg == "--updates") {
            updates = value;
        } else if (arg == "--updates-port") {
            const long port = std::strtol(value, &end, 10);
            if (*end || port < 0 || port > 65535)
                return usage();
            updatesPort = static_cast<uint16_t>(port);
        } else if (arg == "--cert") {
            options.certificateFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else {
            return usage();
        }
    }
    // Wait for the signal in this thread rather than in a handler.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        TStandin standin(options);
        std::printf("The stand-in serves %s/webservices/BrevianDatabaseService\n",
                    standin.BaseUrl().c_str());
        std::unique_ptr<TStandinAktualizacje> server;
        if (!updates.empty()) {
            server = std::make_unique<TStandinAktualizacje>(updates, updatesPort);
            std::printf("The update stand-in serves %s\n", server->BaseUrl().c_str());
        }
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zorvik_standin: %s\n", e.what());
        return 1;
    }
    return 0;
}

// The temporary folder of a benchmark's files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// "/tmp/<aName>_<pid>", made on first use and removed when the program
// ends. One name per program.
inline std::string benchTempFolder(const char* aName) {
    static const std::string folder =
        "/tmp/" + std::string(aName) + "_" + std::to_string(::getpid());
    static const bool made = [] {
        std::filesystem::create_directories(folder);
        return std::atexit([] { std::filesystem::remove_all(folder); }) == 0;
    }();
    (void)made;
    return folder;
}

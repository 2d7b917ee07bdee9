// Seeds of a fuzz target's corpus: LLVMFuzzerInitialize writes the inputs it
// makes into the corpus folder named on the command line, each once, so that
// the fuzzer starts from well-formed files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// The first command-line argument that names a folder (the corpus), or
// nullptr; options start with '-'.
inline const char* qxpFuzzCorpusFolder(int aArgc, char** aArgv) {
    for (int i = 1; i < aArgc; ++i) {
        const char* arg = aArgv[i];
        struct stat st;
        if (arg[0] != '-' && stat(arg, &st) == 0 && S_ISDIR(st.st_mode))
            return arg;
    }
    return nullptr;
}

// Writes aSize bytes as the file aName in aFolder, unless it is there already.
inline void qxpWriteFuzzSeed(std::string_view aFolder, std::string_view aName, const void* aData,
                             size_t aSize) {
    const std::string path = std::string(aFolder) + "/" + std::string(aName);
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return;
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(aData, 1, aSize, file);
        std::fclose(file);
    }
}

inline void qxpWriteFuzzSeed(std::string_view aFolder, std::string_view aName,
                             std::string_view aBytes) {
    qxpWriteFuzzSeed(aFolder, aName, aBytes.data(), aBytes.size());
}

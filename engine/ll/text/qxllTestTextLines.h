// Test support: a file of texts one a line, such as the program's SQL texts
// (testdata/sql/program_queries.sql).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

// The lines of aPath, empty lines and comment lines ("--" first) left out; a
// text of two lines is written with the escape of its line break ("\r\n" as
// four characters), which becomes the line break itself.
inline std::vector<std::string> qxReadTestTextLines(const char* aPath) {
    std::ifstream file(aPath);
    EXPECT_TRUE(file.good()) << aPath;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.rfind("--", 0) == 0)
            continue;
        for (size_t at; (at = line.find("\\r\\n")) != std::string::npos;)
            line.replace(at, 4, "\r\n");
        lines.push_back(line);
    }
    return lines;
}

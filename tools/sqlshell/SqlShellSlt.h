// The SQL shell's runner of sqllogictest files: the public corpus's record
// format read and checked against the engine's answers.
//
//   statement ok | statement error       a statement and whether it fails
//   query <types> [<sort> [<label>]]     a query, its column types (I, R, T),
//   <sql>                                its sort mode (nosort, rowsort,
//   ----                                 valuesort) and its expected values,
//   <values>                             one a line, or "N values hashing to
//                                        <md5>" of the sorted values, each
//                                        followed by a line feed
//   skipif <name> | onlyif <name>        a condition on the record after it;
//                                        this engine's name is "zorvik"
//   hash-threshold <n> | halt            halt ends the file (under its
//                                        conditions)
//
// Records are separated by blank lines; a line starting with "#" is a
// comment. A value is written as the corpus's peer writes it: NULL as
// "NULL", an integer column in decimal (a real cut to its integer part, a
// text by its leading number), a real column with three decimals, a text
// column as it is with "(empty)" for an empty text and "@" for every byte
// outside the printable ASCII range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sqlshell/SqlShell.h"

// The engine's name in skipif and onlyif.
inline constexpr std::string_view kSqlShellSltEngine = "zorvik";

struct TSqlShellSltFailure {
    // The line of the record's first line (counted from 1).
    int64_t line = 0;
    // Why it failed: the error, or the values found against the expected.
    std::string reason;
    std::string sql;
};

struct TSqlShellSltResult {
    int64_t records = 0;
    int64_t passed = 0;
    int64_t failed = 0;
    int64_t skipped = 0;
    // Failed records whose statement ran past its deadline.
    int64_t timeouts = 0;
    // The first failures, as many as asked for.
    std::vector<TSqlShellSltFailure> failures;
};

// Runs the records of aScript (a file's text) through aShell, keeping the
// first aKeptFailures failures.
TSqlShellSltResult sqlShellRunSlt(TSqlShell& aShell, std::string_view aScript,
                                  size_t aKeptFailures);

// A value as the corpus writes it in a column of aType ('I', 'R' or 'T').
std::string sqlShellSltValue(const TSqlShellValue& aValue, char aType);

// The lowercase hexadecimal MD5 of the values, each followed by a line feed.
std::string sqlShellSltHash(const std::vector<std::string>& aValues);

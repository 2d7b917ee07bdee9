/*
 * Reads a test script into records, runs them through the shell and compares what came back with
 * what the script expects. sqlShellRunSlt walks the lines once, tracks the conditions and hands
 * each record it builds to TSltRun, which counts it as skipped, passed or failed. Query results
 * pass through sqlShellSltValue before they are sorted, compared or hashed, so the comparison is
 * between texts and not between typed values.
 */
#include "tools/sqlshell/SqlShellSlt.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"

namespace {

// A line feed at the very end adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> sltLines(std::string_view aText) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < aText.size()) {
        size_t end = aText.find('\n', start);
        if (end == std::string_view::npos)
            end = aText.size();
        std::string line(aText.substr(start, end - start));
        // A carriage return left here would spoil the comparisons with "----" and with the
        // expected values.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> sltWords(const std::string& aLine) {
    std::vector<std::string> found;
    size_t i = 0;
    while (i < aLine.size()) {
        while (i < aLine.size() && (aLine[i] == ' ' || aLine[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < aLine.size() && aLine[i] != ' ' && aLine[i] != '\t')
            ++i;
        if (i > start)
            found.push_back(aLine.substr(start, i - start));
    }
    return found;
}

bool sltBlank(const std::string& aLine) {
    return aLine.find_first_not_of(" \t") == std::string::npos;
}

bool sltNumberType(TqxFieldType aType) {
    switch (aType) {
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
    case qxtCurrency:
    case qxtBCD:
    case qxtFmtBCD:
        return true;
    default:
        return qxSqlIsIntegerType(aType);
    }
}

// The number a text starts with (after blanks), 0 when none, as the peer
// reads a text in a numeric column.
double leadingNumber(const std::string& aText) {
    const char* start = aText.c_str();
    while (*start == ' ' || *start == '\t')
        ++start;
    const char first = start[0] == '+' || start[0] == '-' ? start[1] : start[0];
    // strtod would also take "inf" and "nan"; a text that starts with such a word counts as 0
    // here.
    if (!((first >= '0' && first <= '9') || first == '.'))
        return 0;
    char* end = nullptr;
    const double number = std::strtod(start, &end);
    // A lone "." passes the check above but converts nothing.
    return end == start ? 0 : number;
}

// A Boolean that is not a text holds the word TRUE or another one, and leadingNumber would read
// either as 0.
double numberOf(const TSqlShellValue& aValue) {
    if (aValue.type == qxtBoolean && !aValue.isText)
        return aValue.text == "TRUE" ? 1 : 0;
    return leadingNumber(aValue.text);
}

std::string integerText(double aNumber) {
    if (std::isnan(aNumber))
        return "0";
    const double whole = std::trunc(aNumber);
    int64_t integer;
    // The bound is 2^63, which a double holds exactly. Converting a double outside the range of
    // int64_t is undefined in C++, so such values, infinities included, are clamped first.
    if (whole >= 9.2233720368547758e18)
        integer = INT64_MAX;
    else if (whole <= -9.2233720368547758e18)
        integer = INT64_MIN;
    else
        integer = int64_t(whole);
    return std::to_string(integer);
}

std::string realText(double aNumber) {
    // The largest double has 309 digits before the point; with a sign, the point, three decimals
    // and the closing zero it still fits.
    char text[400];
    std::snprintf(text, sizeof text, "%.3f", aNumber);
    return text;
}

// A real as the peer writes it as text: 15 significant digits, ".0" after
// a whole number.
std::string realAsText(double aNumber) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", aNumber);
    std::string written = text;
    // A point, an exponent or the letters of "inf" and "nan" leave the text alone: 3 becomes
    // "3.0", 1e20 stays "1e+20".
    if (written.find_first_of(".eni") == std::string::npos)
        written += ".0";
    return written;
}

// One statement or query with what the script expects of it. types has a letter for each column;
// types and sort are filled for queries, expectError for statements.
struct TRecord {
    int64_t line = 0;
    bool query = false;
    bool expectError = false;
    std::string types;
    std::string sort;
    std::string sql;
    std::vector<std::string> expected;
    bool skip = false;
};

// Runs records one by one and adds up the outcomes. A record raises records and exactly one of
// passed, failed and skipped, so these three add up to records.
class TSltRun {
public:
    TSltRun(TSqlShell& aShell, size_t aKept) : shell_(aShell), kept_(aKept) {}

    void Record(const TRecord& aRecord) {
        ++result_.records;
        if (aRecord.skip) {
            ++result_.skipped;
            return;
        }
        if (aRecord.query)
            Query(aRecord);
        else
            Statement(aRecord);
    }

    // Moves the figures out, so it is to be called once, after the last record.
    TSqlShellSltResult Result() { return std::move(result_); }

private:
    // Counts the failure in any case but keeps its details only while fewer than kept_ are stored.
    // aCode stays 0 when the engine reported no error and the record failed on its expectation.
    void Fail(const TRecord& aRecord, std::string aReason, uint32_t aCode = 0) {
        ++result_.failed;
        if (aCode == qxeTimedOut)
            ++result_.timeouts;
        if (result_.failures.size() < kept_)
            result_.failures.push_back({aRecord.line, std::move(aReason), aRecord.sql});
    }

    static std::string ErrorText(const TSqlShellOutcome& aOutcome) {
        std::string text;
        TSqlShell::WriteError(aOutcome.code, aOutcome.message,
                              [&text](std::string_view aText) { text += aText; });
        // "ERROR <code> <message>\n.\n" without its end.
        return text.substr(0, text.find('\n'));
    }

    void Statement(const TRecord& aRecord) {
        const TSqlShellOutcome outcome = shell_.Run(aRecord.sql, [](const auto&) {});
        // Passes when failing and being expected to fail agree; which error it was does not
        // matter.
        if ((outcome.code != 0) == aRecord.expectError)
            ++result_.passed;
        else if (aRecord.expectError)
            Fail(aRecord, "the statement ran; an error was expected");
        else
            Fail(aRecord, ErrorText(outcome), outcome.code);
    }

    void Query(const TRecord& aRecord) {
        std::vector<std::vector<std::string>> rows;
        bool columnsDiffer = false;
        size_t columns = 0;
        const TSqlShellOutcome outcome =
            shell_.Run(aRecord.sql, [&](const std::vector<TSqlShellValue>& aValues) {
                std::vector<std::string> row;
                columns = aValues.size();
                // Compared row by row, so a query that gives no rows is not checked for its column
                // count.
                if (aValues.size() != aRecord.types.size())
                    columnsDiffer = true;
                // Columns beyond the expected types are written as 'T' only to keep the index in
                // range; the record fails below anyway.
                for (size_t i = 0; i < aValues.size(); ++i)
                    row.push_back(sqlShellSltValue(
                        aValues[i], i < aRecord.types.size() ? aRecord.types[i] : 'T'));
                rows.push_back(std::move(row));
            });
        if (outcome.code != 0) {
            Fail(aRecord, ErrorText(outcome), outcome.code);
            return;
        }
        if (columnsDiffer) {
            Fail(aRecord, std::to_string(columns) + " columns; " +
                              std::to_string(aRecord.types.size()) + " expected");
            return;
        }
        // Rows are sorted as lists of texts, so "10" comes before "9". This has to happen before
        // they are flattened, and valuesort after it.
        if (aRecord.sort == "rowsort")
            std::sort(rows.begin(), rows.end());
        std::vector<std::string> values;
        for (const std::vector<std::string>& row : rows)
            values.insert(values.end(), row.begin(), row.end());
        if (aRecord.sort == "valuesort")
            std::sort(values.begin(), values.end());

        const std::vector<std::string>& expected = aRecord.expected;
        long long count = 0;
        // Room for 32 digits and the closing zero.
        char hash[33] = {};
        // Only a lone expected line of this form is taken as a hash; the count and the digest must
        // then both match.
        if (expected.size() == 1 &&
            std::sscanf(expected[0].c_str(), "%lld values hashing to %32[0-9a-f]", &count, hash) ==
                2) {
            const std::string found = sqlShellSltHash(values);
            if (count == static_cast<long long>(values.size()) && found == hash)
                ++result_.passed;
            else
                Fail(aRecord, std::to_string(values.size()) + " values hashing to " + found +
                                  "; expected " + expected[0]);
            return;
        }
        // The values one a line; a row a line (values apart by blanks) is
        // read too.
        bool same = values == expected;
        // With rows (1, x) and (2, y) there are four values but two expected lines, "1 x" and "2
        // y", one for each row. valuesort orders the values across rows, so this form is not tried
        // for it.
        if (!same && expected.size() == rows.size() && !rows.empty() &&
            aRecord.sort != "valuesort") {
            same = true;
            for (size_t i = 0; i < rows.size() && same; ++i) {
                std::string line;
                for (const std::string& value : rows[i])
                    line += (line.empty() ? "" : " ") + value;
                same = line == expected[i];
            }
        }
        if (same) {
            ++result_.passed;
            return;
        }
        // Shortens a long list for the message: the first 12 values, then "...".
        const auto shown = [](const std::vector<std::string>& aValues) {
            std::string text;
            for (size_t i = 0; i < aValues.size() && i < 12; ++i)
                text += (i ? " " : "") + aValues[i];
            if (aValues.size() > 12)
                text += " ...";
            return text;
        };
        Fail(aRecord, std::to_string(values.size()) + " values: " + shown(values) + "; expected " +
                          std::to_string(expected.size()) + ": " + shown(expected));
    }

    TSqlShell& shell_;
    size_t kept_;
    TSqlShellSltResult result_;
};

} // namespace

std::string sqlShellSltValue(const TSqlShellValue& aValue, char aType) {
    if (aValue.null)
        return "NULL";
    switch (aType) {
    case 'I':
        // An integer keeps its own text, since going through a double could round values beyond
        // 2^53.
        if (qxSqlIsIntegerType(aValue.type) && !aValue.isText)
            return aValue.text;
        return integerText(numberOf(aValue));
    case 'R':
        return realText(numberOf(aValue));
    default: {
        std::string text = aValue.text;
        // A value that is a text already is not rewritten, even when it looks like a number.
        if (!aValue.isText) {
            if (aValue.type == qxtBoolean)
                text = aValue.text == "TRUE" ? "1" : "0";
            else if (sltNumberType(aValue.type) && !qxSqlIsIntegerType(aValue.type))
                text = realAsText(std::strtod(aValue.text.c_str(), nullptr));
        }
        if (text.empty())
            return "(empty)";
        // Without the cast, bytes from 0x80 up would be negative where char is signed. A character
        // of two UTF-8 bytes gives two "@".
        for (char& c : text)
            if (static_cast<unsigned char>(c) < ' ' || static_cast<unsigned char>(c) > '~')
                c = '@';
        return text;
    }
    }
}

// The line feed after each value keeps the boundaries in the digest, so {"1", "2"} and {"12"} are
// hashed as different input. The values are taken in the order given; sorting is up to the caller.
std::string sqlShellSltHash(const std::vector<std::string>& aValues) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    for (const std::string& value : aValues) {
        EVP_DigestUpdate(context, value.data(), value.size());
        EVP_DigestUpdate(context, "\n", 1);
    }
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first, so the byte 0x0a is written "0a".
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

// Each turn of the loop handles the line at i and must move i forward. The SQL and the expected
// values of a skipped record are collected all the same, so that i passes them and they are not
// read as records themselves.
TSqlShellSltResult sqlShellRunSlt(TSqlShell& aShell, std::string_view aScript,
                                  size_t aKeptFailures) {
    const std::vector<std::string> lines = sltLines(aScript);
    TSltRun run(aShell, aKeptFailures);
    // Whether the conditions read so far let the next record run.
    bool applies = true;
    size_t i = 0;
    while (i < lines.size()) {
        const std::string& line = lines[i];
        // A blank line also drops a pending condition: it holds only for a record that follows
        // without a gap.
        if (sltBlank(line)) {
            applies = true;
            ++i;
            continue;
        }
        if (line[0] == '#') {
            ++i;
            continue;
        }
        // The line is not blank, so it has at least one word and head[0] exists.
        const std::vector<std::string> head = sltWords(line);
        const std::string& kind = head[0];
        if ((kind == "skipif" || kind == "onlyif") && head.size() >= 2) {
            // skipif with this engine's name and onlyif with another name both exclude the record.
            // applies is only cleared here, so of several conditions in a row each one must hold.
            if ((kind == "skipif") == (head[1] == kSqlShellSltEngine))
                applies = false;
            ++i;
            continue;
        }
        // A halt that its conditions exclude uses them up, and reading goes on.
        if (kind == "halt") {
            if (applies)
                break;
            applies = true;
            ++i;
            continue;
        }
        if ((kind != "statement" && kind != "query") || head.size() < 2) {
            // hash-threshold and what this runner does not know: passed over
            // up to the next blank line.
            while (i < lines.size() && !sltBlank(lines[i]))
                ++i;
            continue;
        }
        TRecord record;
        // The line of the word "statement" or "query" itself, not of a condition before it.
        record.line = int64_t(i) + 1;
        record.skip = !applies;
        record.query = kind == "query";
        if (record.query) {
            record.types = head[1];
            record.sort = head.size() >= 3 ? head[2] : "nosort";
        } else {
            record.expectError = head[1] == "error";
        }
        ++i;
        // Lines are joined with their indentation kept, and one that starts with "#" is part of
        // the SQL here.
        while (i < lines.size() && !sltBlank(lines[i]) && lines[i] != "----") {
            record.sql += (record.sql.empty() ? "" : "\n") + lines[i];
            ++i;
        }
        // A query without this part expects no values, so it passes only when it gives none.
        if (i < lines.size() && lines[i] == "----") {
            ++i;
            while (i < lines.size() && !sltBlank(lines[i]))
                record.expected.push_back(lines[i++]);
        }
        applies = true;
        run.Record(record);
    }
    return run.Result();
}

// The SQL shell: a server engine with the SQL engine, one session and one
// database opened on a folder by alias type "Path", and one statement of
// that database through which each block of a script is prepared and run as
// one script. The output of a block: its result rows (values separated by
// one tab, SqlShellFormat.h), then "OK <rows affected>" or
// "ERROR <code> <message>", then a line holding ".".
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxAbstractCursor;
class TqxAbstractDatabase;
class TqxAbstractSession;
class TqxAbstractStatement;
class TqxServerEngine;
class TqxSqlEngine;

// The database could not be opened; what() is the engine's text.
class ESqlShellOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value of a result row.
struct TSqlShellValue {
    bool null = false;
    // A character type or a memo: text is the value's UTF-8 as it is.
    // Anything else: text is its output form (SqlShellFormat.h).
    bool isText = false;
    TqxFieldType type = qxtBoolean;
    std::string text;
};

// How a block ended: code 0 and the rows it affected, or an error.
struct TSqlShellOutcome {
    uint32_t code = 0;
    std::u16string message;
    int64_t rowsAffected = 0;
};

class TSqlShell {
public:
    // Opens aFolder (an existing folder) as the database; aTimeout: the
    // statement's time-out in milliseconds, 0 for none; aFast: commits are
    // not made durable (a kill or a power loss may lose or tear what they
    // wrote), else every commit is fail-safe. Raises ESqlShellOpenError.
    TSqlShell(const std::string& aFolder, uint32_t aTimeout, bool aFast = false);
    ~TSqlShell();
    TSqlShell(const TSqlShell&) = delete;
    TSqlShell& operator=(const TSqlShell&) = delete;

    // Where the output goes, a line or more at a time: the rows of a large
    // result are not gathered first.
    using TWrite = std::function<void(std::string_view aText)>;

    // Prepares and runs aText (UTF-8; a byte that is not UTF-8 stands for
    // U+FFFD) and writes its output.
    void RunBlock(std::string_view aText, const TWrite& aWrite);
    // The same, each result row handed to aRow as it is read.
    using TRow = std::function<void(const std::vector<TSqlShellValue>& aValues)>;
    TSqlShellOutcome Run(std::string_view aText, const TRow& aRow);
    // The output of a block that ends with an error: its error line and
    // "."; an empty message is the code's own.
    static void WriteError(uint32_t aCode, std::u16string_view aMessage, const TWrite& aWrite);

private:
    void ReadRows(TqxAbstractCursor& aCursor, const TRow& aRow);

    TqxOwnedComponent<TqxSqlEngine> sql_;
    TqxOwnedComponent<TqxServerEngine> engine_;
    TqxAbstractSession* session_ = nullptr;
    TqxAbstractDatabase* database_ = nullptr;
    TqxAbstractStatement* statement_ = nullptr;
};

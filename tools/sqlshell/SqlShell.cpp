/*
 * Brings up a SQL engine, a server engine, a session, a database and a statement, in that order,
 * and then runs every block through that one statement. A block is prepared, executed, and its
 * rows are handed to a callback one at a time, so output can start before the result is complete.
 * Opening failures become ESqlShellOpenError, while failures of a block are returned as a code and
 * a message. The text output is a layer over the same path: it formats each row and closes the
 * block with an OK or ERROR line.
 */
#include "tools/sqlshell/SqlShell.h"

#include <algorithm>
#include <vector>

#include "engine/db/qxdbQueryReply.h"
#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/errors/qxllError.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/sql/psm/qxsqlPsmRegistration.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "tools/sqlshell/SqlShellFormat.h"

namespace {

// The text of the last engine error of this thread, for a failed opening.
std::string lastErrorText(uint32_t aCode) {
    uint32_t code = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(code, text);
    // The recorded text is used only if it belongs to this very code; a leftover from an earlier
    // failure would otherwise be shown for the wrong error.
    if (text.empty() || code != aCode)
        text = qxErrorCodeMessage(aCode);
    return qxUtf16ToUtf8(text);
}

// Code 0 means success. Otherwise the text reads like "no session: <message> (<code>)".
void checkOpen(uint32_t aCode, const char* aWhat) {
    if (aCode != 0)
        throw ESqlShellOpenError(std::string(aWhat) + ": " + lastErrorText(aCode) + " (" +
                                 std::to_string(aCode) + ")");
}

// The message of a failed step's reply: a 4-byte length and that many bytes
// in the ANSI code page, read from the start; empty when the stream holds no
// whole message.
std::u16string replyMessage(TqxMemoryStream& aStream) {
    if (aStream.Size() < 4)
        return {};
    aStream.SetPosition(0);
    int32_t length = 0;
    aStream.ReadBuffer(&length, 4);
    // The length comes from the stream, so it is checked before it sizes a buffer. With 10 bytes
    // in the stream a length of 6 is accepted and 7 gives an empty message, as do zero and
    // negative lengths.
    if (length <= 0 || length > aStream.Size() - 4)
        return {};
    std::string bytes(size_t(length), '\0');
    aStream.ReadBuffer(bytes.data(), length);
    return qxRestoreInBandSigns(qxStringToWideString(bytes));
}

} // namespace

TSqlShell::TSqlShell(const std::string& aFolder, uint32_t aTimeout, bool aFast) {
    qxServerRegisterClasses();
    qxRegisterDataDictionaryClasses();
    qxRegisterSqlPsmClasses();
    sql_.reset(new TqxSqlEngine(nullptr));
    sql_->SetName(u"Sql");
    engine_.reset(new TqxServerEngine(nullptr));
    engine_->SetSqlEngine(sql_.get());
    // The folder forces fail-safe commits (the engine's default): those of
    // every statement, and the folder's own after a table is made, renamed
    // or dropped. --fast leaves flushing to the operating system.
    engine_->SetOptions(aFast ? TqxServerEngineOptions{} : TqxServerEngineOptions{seoForceFailSafe});
    // Starting the engine reports failure by exception, while the opening calls below return
    // codes. Both end as ESqlShellOpenError, so a caller has one type to catch.
    try {
        engine_->SetState(qxsStarted);
    } catch (const EqxBaseException& e) {
        throw ESqlShellOpenError("the server engine does not start: " + qxUtf16ToUtf8(e.Message()));
    }
    checkOpen(engine_->SessionOpen(session_, u"sqlshell", u"", u"sqlshell", 0), "no session");
    // If a later step throws, the destructor will not run for the half-built object, so the
    // session is closed here. The two engines are members and are still destroyed, in reverse
    // order of declaration: the server engine first.
    try {
        checkOpen(session_->DatabaseOpen(database_, u"Path", qxUtf8ToUtf16(aFolder), nullptr,
                                         omReadWrite, smShared, 0),
                  "the database does not open");
        checkOpen(database_->StatementAlloc(statement_, aTimeout), "no statement");
    } catch (...) {
        session_->Close();
        throw;
    }
}

TSqlShell::~TSqlShell() {
    if (session_ != nullptr)
        session_->Close();
    // The server engine was given a plain pointer to the SQL engine, so it goes first; the session
    // was closed before that, while its engine still existed.
    engine_.reset();
    sql_.reset();
}

void TSqlShell::WriteError(uint32_t aCode, std::u16string_view aMessage, const TWrite& aWrite) {
    // As an engine exception reads it: the custom values cut out, the code's
    // own message in place of its sign or of an empty text.
    const EqxBaseException error(aCode, aMessage);
    aWrite("ERROR " + std::to_string(aCode) + " " +
           sqlShellEscape(error.GetProcessedErrorString()) + "\n.\n");
}

// Reads the cursor to its end, using one record buffer and one vector of values for all rows. The
// callback gets a reference to that vector, so it must copy whatever it wants to keep beyond the
// call.
void TSqlShell::ReadRows(TqxAbstractCursor& aCursor, const TRow& aRow) {
    TqxFieldsDescriptor& fields = *aCursor._Dictionary()->FieldsDescriptor();
    // Frees the record buffer on every way out, including an exception from a read or from the
    // callback.
    struct TRecordHold {
        TqxAbstractCursor& cursor;
        uint8_t* record;
        ~TRecordHold() { cursor.RecordBufferFree(record); }
    } hold{aCursor, aCursor.RecordBufferAlloc()};
    uint8_t* record = hold.record;
    // The columns a client sees: a result's hidden ORDER BY columns are not
    // among them.
    std::vector<int32_t> shown;
    // Maps output columns to field numbers. With fields 0, 1 and 2 where 1 is hidden, shown is {0,
    // 2}, and output column 1 reads field 2.
    for (int32_t i = 0; i < fields.FieldCount(); ++i)
        if (!fields.Field(i)->NoClientAccess())
            shown.push_back(i);
    std::vector<TSqlShellValue> values(shown.size());
    for (;;) {
        const uint32_t code = aCursor.RecordGetNext(qxltNoLock, record);
        // The end of the table is the normal exit. Any other non-zero code is thrown, and Run
        // turns it back into the outcome's code.
        if (code == qxeAtEndOfTable)
            return;
        if (code != 0)
            throw EqxBaseException(code);
        for (size_t c = 0; c < shown.size(); ++c) {
            const int32_t i = shown[c];
            TqxFieldDescriptor& field = *fields.Field(i);
            TSqlShellValue& value = values[c];
            // The values are reused from row to row, so each member is set again; a stale null or
            // text would otherwise leak into the next row.
            value.type = field.Type();
            value.null = false;
            value.isText = false;
            value.text.clear();
            // Blob types are handled before the record's null test because their value is fetched
            // through the cursor, not taken from the field's offset in the record. Bytes get the
            // shell's output form; anything else that is not null is converted to UTF-8 text.
            if (qxIsBlobFieldType(field.Type())) {
                TqxVariant blob;
                aCursor.acGetFieldAsVariant(record, i, blob);
                if (blob.IsNull() || blob.IsEmpty()) {
                    value.null = true;
                } else if (blob.VarType() == TqxVarType::Bytes) {
                    value.text = sqlShellBlobText(blob);
                } else {
                    value.isText = true;
                    value.text = qxUtf16ToUtf8(blob.AsString());
                }
            } else if (fields.IsRecordFieldNull(i, record)) {
                value.null = true;
            } else if (sqlShellIsTextType(field.Type())) {
                value.isText = true;
                // The conversion can itself find that there is no value: a false result marks the
                // column null even though the record's null test passed.
                value.null = !sqlShellFieldString(field.Type(), field.UsedStorageCodePage(),
                                                  field.Length(), record + field.Offset(),
                                                  field.Decimals(), value.text);
            } else {
                value.text = sqlShellFieldText(field.Type(), field.UsedStorageCodePage(),
                                               field.Length(), record + field.Offset(),
                                               field.Decimals());
            }
        }
        aRow(values);
    }
}

// Errors arrive in two ways. Prepare and Exec return a code and leave the message in their stream;
// reading the reply or the rows throws, and that is converted to a code below. Rows already passed
// to aRow are not taken back.
TSqlShellOutcome TSqlShell::Run(std::string_view aText, const TRow& aRow) {
    TSqlShellOutcome outcome;
    const std::u16string text = qxUtf8ToUtf16(aText);
    TqxMemoryStream prepared;
    outcome.code = statement_->Prepare(stQuery, text, &prepared);
    if (outcome.code != 0) {
        outcome.message = replyMessage(prepared);
        return outcome;
    }
    TqxMemoryStream reply;
    TqxAbstractCursor* cursor = nullptr;
    outcome.code = statement_->Exec(cursor, omReadOnly, &reply);
    // Holds the pointer by reference and frees the cursor on every return below, also if Exec set
    // one and still returned an error.
    struct TCursorHold {
        TqxAbstractCursor*& cursor;
        ~TCursorHold() {
            if (cursor != nullptr)
                cursor->Free();
        }
    } hold{cursor};
    if (outcome.code != 0) {
        outcome.message = replyMessage(reply);
        return outcome;
    }
    // A failure while the rows are read ends the block after the rows
    // handed on so far.
    try {
        const TqxQueryReply answer = qxReadQueryReply(reply, cursor != nullptr);
        if (cursor != nullptr)
            ReadRows(*cursor, aRow);
        // A negative count is reported as 0, so -1 gives "OK 0" in the text output.
        outcome.rowsAffected = std::max(answer.rowsAffected, 0);
    } catch (...) {
        // This also catches what the callback throws, so a failing writer ends up as the block's
        // error code instead of leaving Run.
        outcome.code = qxConvertException(std::current_exception());
        uint32_t converted = 0;
        EqxBaseException::GetLastConvertedException(converted, outcome.message);
    }
    return outcome;
}

// Writes each row as soon as it is read, so an ERROR line can follow rows that are already out. A
// reader must wait for the last line before it judges the block. The line buffer lives outside the
// callback so that its memory is reused between rows.
void TSqlShell::RunBlock(std::string_view aText, const TWrite& aWrite) {
    std::string line;
    const TSqlShellOutcome outcome = Run(aText, [&](const std::vector<TSqlShellValue>& aValues) {
        line.clear();
        for (size_t i = 0; i < aValues.size(); ++i) {
            // The tab goes before every value but the first: the values 1, null and 2 give "1",
            // tab, "NULL", tab, "2".
            if (i > 0)
                line += '\t';
            const TSqlShellValue& value = aValues[i];
            if (value.null)
                line += "NULL";
            else if (value.isText)
                line += sqlShellEscape(std::string_view(value.text));
            else
                line += value.text;
        }
        line += '\n';
        aWrite(line);
    });
    // Exactly one closing form is written, and both end with the line "." that marks the end of
    // the block.
    if (outcome.code != 0)
        WriteError(outcome.code, outcome.message, aWrite);
    else
        aWrite("OK " + std::to_string(outcome.rowsAffected) + "\n.\n");
}

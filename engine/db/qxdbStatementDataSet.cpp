/*
 * Runs an SQL statement on the database and presents its result as a data set, or just its row
 * count when no cursor comes back. Opening and executing both go through OpenAbstractCursor to
 * sdRun, which takes unbound parameters from the master, runs either the prepared statement or one
 * direct execution, and then reads the reply into the counters, log and descriptors. Whether
 * sdAbstractStatement is null decides between the two ways, and sdWasPrepared remembers that
 * choice for the clean-up afterwards. The query class supplies the text and keeps its parameter
 * list in step with it. The database services at the end build temporary queries from strings,
 * streams and files.
 */
#include "engine/db/qxdbStatementDataSet.h"

#include <cerrno>
#include <memory>

#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbCursor.h"
#include "engine/db/qxdbQueryParams.h"
#include "engine/db/qxdbQueryReply.h"
#include "engine/db/qxdbQueryText.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/text/qxsdFulltextItems.h"
#include "platform/files/qxpFiles.h"

// ---- The master link ----------------------------------------------------------------

TqxBaseDataSet* TqxStatementDataSetDataLink::DetailDataSet() const {
    return sddlStatementDataSet;
}

// This also fires when the master closes, but sdRefreshParams then finds it inactive and leaves
// the detail open with the rows it has.
void TqxStatementDataSetDataLink::ActiveChanged() {
    if (sddlStatementDataSet->Active())
        sddlStatementDataSet->sdRefreshParams();
}

// A null field stands for a change of the whole record; an edit of a single master field does not
// run the detail again.
void TqxStatementDataSetDataLink::RecordChanged(TqxField* aField) {
    if (aField == nullptr && sddlStatementDataSet->Active())
        sddlStatementDataSet->sdRefreshParams();
}

void TqxStatementDataSetDataLink::CheckBrowseMode() {
    if (sddlStatementDataSet->Active())
        sddlStatementDataSet->CheckBrowseMode();
}

// ---- The statement data set -----------------------------------------------------------

TqxStatementDataSet::TqxStatementDataSet(TqxComponent_BCB* aOwner)
    : TqxDataset(aOwner), sdDataLink(std::make_unique<TqxStatementDataSetDataLink>(this)) {}

// The link is detached from its source while it still exists; the member itself is destroyed only
// after this body.
TqxStatementDataSet::~TqxStatementDataSet() {
    sdFreeStatement();
    sdDataLink->SetDataSource(nullptr);
}

// No values are copied here: Open leads to sdRun, which calls sdSetParamsFromMaster. Controls are
// enabled again on the failing path too, so each DisableControls keeps its counterpart.
void TqxStatementDataSet::sdRefreshParams() {
    DisableControls();
    try {
        TqxDataSource* source = sdDataLink->DataSource();
        TqxBaseDataSet* master = source != nullptr ? source->DataSet() : nullptr;
        // In set-key state the master's fields hold search values and not those of a record, so
        // they must not drive the detail.
        if (master != nullptr && master->Active() && master->State() != dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

// Parameters the caller has bound keep their values. The field found is used without a null test,
// so an unbound parameter has to carry the name of a master field.
void TqxStatementDataSet::sdSetParamsFromMaster() {
    if (!sdDataLink->Active())
        return;
    TqxBaseDataSet* master = sdDataLink->DataSet();
    if (master == nullptr)
        return;
    master->FieldDefs().Update();
    for (int i = 0; i < sdParams.Count(); ++i) {
        TqxParam& param = sdParams.Items(i);
        if (param.Bound())
            continue;
        TqxField* field = master->FieldByName(param.Name());
        param.SetDataType(field->DataType());
        param.SetValue(field->Value());
        // Marks the value as borrowed. Were the parameter left bound, the test above would skip it
        // on the next run and the detail would stay on the old master record.
        param.SetBound(false);
    }
}

namespace {

// Compares by position, so the same parameters in another order count as different. Two nulls are
// equal without their values being looked at, provided name, kind and data type agree.
bool qxSameParams(const TqxParams& aLeft, const TqxParams& aRight) {
    if (aLeft.Count() != aRight.Count())
        return false;
    for (int i = 0; i < aLeft.Count(); ++i) {
        const TqxParam& left = aLeft.Items(i);
        const TqxParam& right = aRight.Items(i);
        if (left.Name() != right.Name() || left.ParamType() != right.ParamType() ||
            left.DataType() != right.DataType() || left.IsNull() != right.IsNull() ||
            (!left.IsNull() && !(left.Value() == right.Value())))
            return false;
    }
    return true;
}

} // namespace

// With an ancestor, an emptied list is stored as well: 0 parameters against the ancestor's 2 is a
// difference that the form has to record.
bool TqxStatementDataSet::ParamDataStored(const TqxStatementDataSet* aAncestor) const {
    if (aAncestor != nullptr)
        return !qxSameParams(sdParams, aAncestor->sdParams);
    return sdParams.Count() > 0;
}

void TqxStatementDataSet::PSSetParams(const TqxParams& aParams) {
    if (aParams.Count() > 0)
        sdParams.Assign(aParams);
    Close();
    PSReset();
}

// A row count of -1 means that none is known. Only Prepare and the direct run call this, so
// running a prepared statement again keeps the old figures until sdRun has read the new reply.
void TqxStatementDataSet::sdResetCounters() {
    sdRowsAffected = -1;
    sdRecordsRead = 0;
    sdCanModify = false;
    sdExecuted = false;
}

void TqxStatementDataSet::sdStatementText(std::u16string& aText, TqxStatementType& aType) {
    GetStatementText(aText, aType);
    if (aText.empty())
        throw EqxDatabaseError::qxcCreate(this, std::u16string_view(qxSNoSqlStatement));
}

// The new statement stays in a local variable until its preparation has succeeded, so Prepared()
// does not report true for one that failed halfway.
void TqxStatementDataSet::Prepare() {
    if (sdAbstractStatement != nullptr)
        return;
    CursorComponent()->Open();
    sdResetCounters();
    std::u16string text;
    TqxStatementType type = stQuery;
    sdStatementText(text, type);
    TqxAbstractDatabase* database = Database()->AbstractDatabase();
    TqxAbstractStatement* statement = nullptr;
    dsCheck(database->StatementAlloc(statement, uint32_t(EffectiveTimeout())));
    try {
        TqxMemoryStream stream;
        if (const uint32_t code = statement->Prepare(type, text, &stream); code != 0)
            qxRaiseQueryStepError(this, code, qxQueryPreparePattern, &stream);
    } catch (...) {
        // The member is not assigned yet, so sdFreeStatement could not reach this statement; it
        // has to be freed here.
        TqxAbstractServerObject::Free(statement);
        throw;
    }
    sdAbstractStatement = statement;
}

// Also serves after a direct run, where there is no statement to free but sdRun has opened the
// cursor component, which is closed here.
void TqxStatementDataSet::Unprepare() {
    sdFreeStatement();
    if (!Active() && CursorComponent() != nullptr &&
        CursorComponent()->StateTransition() == qxstNone)
        CursorComponent()->Close();
}

// The member is cleared before the statement is freed, so a repeated call, such as the
// destructor's after Unprepare, finds null and does nothing.
void TqxStatementDataSet::sdFreeStatement() {
    if (TqxAbstractStatement* statement = std::exchange(sdAbstractStatement, nullptr))
        TqxAbstractServerObject::Free(statement);
}

void TqxStatementDataSet::SetPrepared(bool aValue) {
    if (aValue)
        Prepare();
    else
        Unprepare();
}

// Setting the present value is allowed on an open data set. A different one needs it closed,
// because sdRun fixes the open mode when the cursor is made.
void TqxStatementDataSet::SetRequestLive(bool aValue) {
    if (aValue == sdRequestLive)
        return;
    CheckInactive();
    sdRequestLive = aValue;
}

void TqxStatementDataSet::OpenAbstractCursor() {
    try {
        sdRun();
    } catch (const IqxException& e) {
        // A failed run may carry its log in the exception as a comma-separated text; lines that
        // sdRun has already stored take precedence. "a,b" gives two lines: start goes 0, 2, 4 and
        // stops beyond size 3. "a," gives "a" and an empty line, since start 2 still equals the
        // size.
        if (sdLog.empty()) {
            if (const TqxCustomInfos* infos = e.CustomInfosOrNull()) {
                const std::u16string log = infos->Value(u"SqlLog");
                size_t start = 0;
                while (!log.empty() && start <= log.size()) {
                    const size_t comma = log.find(u',', start);
                    const size_t end = comma == std::u16string::npos ? log.size() : comma;
                    sdLog.emplace_back(log.substr(start, end - start));
                    start = end + 1;
                }
            }
        }
        throw;
    }
}

// Each step reports failure as a nonzero code, which is raised with the message pattern and stream
// of that step. The members describing the result are set only after the execution has succeeded.
void TqxStatementDataSet::sdRun() {
    TqxSqlParamList list;
    // Taken before anything runs: sdExecute and ShutdownFromCursor use it to tell a statement the
    // caller prepared, which they keep, from one they must clean up.
    sdWasPrepared = Prepared();
    sdSetParamsFromMaster();
    bool hasOutput = false;
    TqxMemoryStream setParamsStream;
    if (sdParams.Count() > 0) {
        list = qxQueryParamList(sdParams, hasOutput);
        if (sdAbstractStatement != nullptr) {
            if (const uint32_t code = sdAbstractStatement->SetParams(list, &setParamsStream);
                code != 0)
                qxRaiseQueryStepError(this, code, qxQuerySetParamsPattern, &setParamsStream);
        }
    }
    const TqxOpenMode openMode = sdRequestLive ? omReadWrite : omReadOnly;
    TqxMemoryStream reply;
    std::unique_ptr<TqxMemoryStream> getParams;
    // Stays null without output parameters, and the direct execution below is then passed a null
    // stream.
    if (hasOutput)
        getParams = std::make_unique<TqxMemoryStream>();
    // Emptied before the run, so that OpenAbstractCursor does not mistake the lines of an earlier
    // run for those of a failed one.
    sdLog.clear();
    uint32_t code = 0;
    if (sdAbstractStatement != nullptr) {
        code = sdAbstractStatement->Exec(dsAbstractCursor, openMode, &reply);
    } else {
        std::u16string text;
        TqxStatementType type = stQuery;
        // Fetched before the cursor component is opened, so an empty text raises its error without
        // opening anything.
        sdStatementText(text, type);
        CursorComponent()->Open();
        sdResetCounters();
        TqxMemoryStream prepareStream;
        TqxStatementExecDirectPhase phase = sedAlloc;
        code = Database()->AbstractDatabase()->StatementExecDirect(
            uint32_t(EffectiveTimeout()), type, text, &prepareStream, list, &setParamsStream,
            dsAbstractCursor, openMode, &reply, getParams.get(), phase);
        if (code != 0) {
            // The direct execution covers several steps in one call, and phase tells which one
            // failed and so which stream belongs to the error. The cases without a break rely on
            // qxRaiseQueryStepError not returning. A failed execution leaves the switch for the
            // raise below, which the prepared way shares.
            switch (phase) {
            case sedPrepare:
                qxRaiseQueryStepError(this, code, qxQueryPreparePattern, &prepareStream);
            case sedSetParams:
                qxRaiseQueryStepError(this, code, qxQuerySetParamsPattern, &setParamsStream);
            case sedGetParams:
                qxRaiseQueryStepError(this, code, qxQueryGetParamsPattern, getParams.get());
            case sedExec:
                break;
            default:
                dsCheck(code);
            }
        }
    }
    if (code != 0)
        qxRaiseQueryStepError(this, code, qxQueryExecPattern, &reply);
    sdExecuted = true;
    sdCanModify = false;
    // The reply starts where the statement left the stream: after what it
    // wrote before it (the SQL engine's result handle and dictionary).
    const TqxQueryReply answer = qxReadQueryReply(reply, dsAbstractCursor != nullptr);
    // A cursor is the sign that the statement yields rows. Without one the descriptors are
    // cleared, so nothing of an earlier result remains, and the affected row count is taken from
    // the reply.
    if (dsAbstractCursor != nullptr) {
        ds_Dictionary = dsAbstractCursor->_Dictionary();
        dsTableDescriptor = dsAbstractCursor->TableDescriptor();
        dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
        int32_t recRev = -1;
        dsRecRevField = dsFieldsDescriptor->HasRecRevField(recRev);
        // Asking for a live result is not enough; the reply must also say that the result is live.
        sdCanModify = sdRequestLive && answer.live;
        sdRowsAffected = -1;
    } else {
        ds_Dictionary = nullptr;
        dsTableDescriptor = nullptr;
        dsFieldsDescriptor = nullptr;
        sdRowsAffected = answer.rowsAffected;
    }
    sdRecordsRead = answer.recordsRead;
    sdLog = answer.log;
    if (hasOutput) {
        // Only a prepared statement needs this separate call; the direct execution was given the
        // list and the output stream already.
        if (sdAbstractStatement != nullptr) {
            if (const uint32_t getCode = sdAbstractStatement->GetParams(list, getParams.get());
                getCode != 0)
                qxRaiseQueryStepError(this, getCode, qxQueryGetParamsPattern, getParams.get());
        }
        qxQueryParamOutputs(this, sdParams, list);
    }
}

// Goes through OpenAbstractCursor so that a failed execution gets its log in the same way as a
// failed open.
void TqxStatementDataSet::sdExecute() {
    CheckInactive();
    OpenAbstractCursor();
    if (TqxAbstractCursor* cursor = std::exchange(dsAbstractCursor, nullptr)) {
        // These pointers were obtained from the cursor, so they are cleared before it is freed.
        ds_Dictionary = nullptr;
        dsTableDescriptor = nullptr;
        dsFieldsDescriptor = nullptr;
        TqxAbstractServerObject::Free(cursor);
    }
    // Also closes the cursor component that the direct run opened. A statement prepared beforehand
    // stays ready for the next execution.
    if (!sdWasPrepared)
        Unprepare();
}

// A statement prepared before the open survives the close, so the next Open can execute it without
// preparing it again.
void TqxStatementDataSet::ShutdownFromCursor() {
    TqxDataset::ShutdownFromCursor();
    // The cursor component is stopping already.
    if (!sdWasPrepared)
        sdFreeStatement();
}

// Even a statement the caller prepared is dropped here. Until Prepare is called again, runs take
// the direct way.
void TqxStatementDataSet::CursorChanging() {
    TqxDataset::CursorChanging();
    sdFreeStatement();
}

// sdCanModify is the answer of the last run, while the two read-only settings are looked up at
// each call, so changing them takes effect on an open data set.
bool TqxStatementDataSet::GetCanModify() {
    return Active() && sdCanModify && !sdReadOnly && !Database()->ReadOnly();
}

// ---- The query ------------------------------------------------------------------------

TqxQuery::TqxQuery(TqxComponent_BCB* aOwner) : TqxStatementDataSet(aOwner) {}

// Splits at line feeds and drops one carriage return before each. "a\r\n\r\nb" gives "a", an empty
// line and "b"; a line break at the very end adds no further line.
void TqxQuery::SetSQL(std::u16string_view aText) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    while (start < aText.size()) {
        size_t end = aText.find(u'\n', start);
        if (end == std::u16string_view::npos)
            end = aText.size();
        std::u16string_view line = aText.substr(start, end - start);
        if (!line.empty() && line.back() == u'\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    SetSQL(lines);
}

void TqxQuery::SetSQL(const std::vector<std::u16string>& aLines) {
    // Equal lines are skipped only once a text has been built from them; while quText is empty the
    // work is done again.
    if (aLines == quSql && !quText.empty())
        return;
    if (Loading()) {
        // Read from a form: the stored Params stay as they are.
        quSql = aLines;
        quText = qxRewriteQueryParams(quSqlText(), nullptr);
    } else {
        // Close has to come first, because Unprepare closes the cursor component only for an
        // inactive data set.
        Close();
        Unprepare();
        quSql = aLines;
        const std::u16string text = quSqlText();
        // Without the parameter check the text is sent as written and the list is left alone, so
        // the caller must supply parameters that fit it.
        if (quParamCheck || Designing()) {
            std::vector<std::u16string> names;
            quText = qxRewriteQueryParams(text, &names);
            TqxParams fresh;
            for (const std::u16string& name : names)
                fresh.CreateParam(ftUnknown, name, ptUnknown);
            // Values carry over by name. With a=1 and b=2 before and a new text naming b and c, b
            // keeps 2, c starts without a value and a is gone.
            fresh.AssignValues(sdParams);
            sdParams.Assign(fresh);
        } else {
            quText = text;
        }
    }
    // The text ends at the first null character; whatever follows it is not sent.
    if (const size_t nul = quText.find(u'\0'); nul != std::u16string::npos)
        quText.resize(nul);
    if (!Loading())
        DataEvent(dePropertyChange, 0);
}

void TqxQuery::GetStatementText(std::u16string& aText, TqxStatementType& aType) {
    aText = quText;
    aType = stQuery;
}

// The last line gets its line break too, so a single empty line gives a text of two characters,
// while no lines give an empty one.
std::u16string TqxQuery::quSqlText() const {
    std::u16string text;
    for (const std::u16string& line : quSql)
        text += line + u"\r\n";
    return text;
}

// The definition built here belongs to quOrderIndex, so the pointer is good only until a later
// call builds another or the query is destroyed.
const TqxIndexDef* TqxQuery::PSGetDefaultOrder() {
    if (const TqxIndexDef* def = TqxStatementDataSet::PSGetDefaultOrder())
        return def;
    const std::vector<TqxQueryOrderItem> items = qxQueryOrderBy(quSqlText());
    if (items.empty())
        return nullptr;
    std::u16string fields, descending;
    for (const TqxQueryOrderItem& item : items) {
        std::u16string name = item.name;
        // Positions count from 1. For a select list of id, city, name, "ORDER BY 2 DESC, name"
        // takes Fields(1), giving the fields "city;name" with "city" descending. The field
        // definitions serve when there are too few fields; a position beyond both gives no order
        // at all.
        if (item.position > 0) {
            // A position in the select list names the field there.
            if (item.position <= FieldCount())
                name = Fields(item.position - 1)->FieldName();
            else if (item.position <= FieldDefs().Count())
                name = FieldDefs().Items(item.position - 1).Name;
            else
                return nullptr;
        }
        fields += (fields.empty() ? u"" : u";") + name;
        if (item.descending)
            descending += (descending.empty() ? u"" : u";") + name;
    }
    quOrderIndex = std::make_unique<TqxIndexDef>(u"", fields, TqxIndexOptions());
    quOrderIndex->SetDescFields(descending);
    return quOrderIndex.get();
}

std::u16string TqxQuery::PSGetTableName() {
    return qxQueryTableName(quSqlText());
}

void TqxQuery::PSSetCommandText(std::u16string_view aText) {
    if (!aText.empty())
        SetSQL(aText);
}

// ---- Provider statements of every data set ---------------------------------------------------

int TqxDataset::PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams) {
    // For callers that want only the row count: the result set is freed at once.
    TqxBaseDataSet* resultSet = nullptr;
    const int rows = PSExecuteStatement(aSQL, aParams, resultSet);
    TqxComponentDeleter()(resultSet);
    return rows;
}

int TqxDataset::PSExecuteStatement(std::u16string_view aSQL, const TqxParams& aParams,
                                   TqxBaseDataSet*& aResultSet) {
    // Cleared first, so a caller sees null if a later step raises.
    aResultSet = nullptr;
    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    query->SetDatabase(Database());
    query->SetSQL(qxNameQueryPlaceholders(aSQL));
    // Must follow SetSQL, which rebuilds the parameter list from the text and would otherwise
    // replace what was assigned.
    query->Params().Assign(aParams);
    query->Open();
    const int rows = query->RowsAffected();
    // Ownership passes to the caller, also when the statement gave no rows and the query stayed
    // closed. With a cursor the returned count is -1.
    aResultSet = query.release();
    return rows;
}

// ---- The database's statement services ------------------------------------------------------

namespace {

// A query of aDatabase with the text and aParams given to its parameters.
TqxOwnedComponent<TqxQuery> qxQueryWithValues(TqxDatabase& aDatabase, std::u16string_view aQuery,
                                              std::span<const TqxParamValue> aParams) {
    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    query->SetDatabase(&aDatabase);
    query->SetSQL(aQuery);
    // The parameters come into being when SetSQL reads the text, so the values can be given only
    // afterwards.
    query->Params().SetValues(aParams);
    return query;
}

} // namespace

std::vector<TqxVariant> TqxDatabase::ExecQuery(std::u16string_view aQuery,
                                               std::span<const TqxParamValue> aParams) {
    TqxOwnedComponent<TqxQuery> query = qxQueryWithValues(*this, aQuery, aParams);
    query->ExecSQL();
    // Output values are collected while the query still exists; it is freed on return.
    return query->Params().OutputValues();
}

namespace {

// The SQL text of a file's or stream's bytes: UTF-8 or UTF-16 (either byte
// order) after its byte order mark, else ANSI text.
std::u16string qxQueryTextOfBytes(const std::string& aBytes) {
    // Goes through unsigned char because a plain char may be signed, and 0xEF would then compare
    // as a negative number.
    const auto byte = [&](size_t aAt) { return static_cast<unsigned char>(aBytes[aAt]); };
    if (aBytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        return qxUtf8ToUtf16(std::string_view(aBytes).substr(3));
    if (aBytes.size() >= 2 &&
        ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        const bool little = byte(0) == 0xFF;
        std::u16string text;
        text.reserve((aBytes.size() - 2) / 2);
        // Joins two bytes to one unit: 41 00 in little-endian order and 00 41 in big-endian order
        // both give 0x0041. An odd byte at the end is dropped.
        for (size_t i = 2; i + 1 < aBytes.size(); i += 2)
            text.push_back(little ? char16_t(byte(i) | (byte(i + 1) << 8))
                                  : char16_t((byte(i) << 8) | byte(i + 1)));
        return text;
    }
    return qxStringToWideString(aBytes);
}

} // namespace

std::vector<TqxVariant> TqxDatabase::ExecQueryFromStream(TStream& aStream,
                                                         std::span<const TqxParamValue> aParams) {
    // Reads from the stream's current position and not from its start; a position at or past the
    // end gives an empty text.
    const int64_t left = aStream.Size() - aStream.Position();
    std::string bytes(size_t(left > 0 ? left : 0), '\0');
    if (!bytes.empty())
        aStream.ReadBuffer(bytes.data(), int32_t(bytes.size()));
    return ExecQuery(qxQueryTextOfBytes(bytes), aParams);
}

std::vector<TqxVariant> TqxDatabase::ExecQueryFromFile(std::u16string_view aFileName,
                                                       std::span<const TqxParamValue> aParams) {
    std::string bytes;
    try {
        TqxpOpenOptions options;
        options.access = TqxpAccess::Read;
        options.share = TqxpShare::Read;
        const std::unique_ptr<TqxpFile> file =
            qxpLocalFileSystem().Open(qxUtf16ToUtf8(aFileName), options);
        char buffer[65536];
        // The size is not asked for; reading goes on until a read returns 0. With full reads, a
        // file of 100000 bytes comes as 65536, then 34464, then 0.
        for (uint64_t offset = 0;;) {
            const size_t read = file->ReadAt(offset, buffer, sizeof buffer);
            if (read == 0)
                break;
            bytes.append(buffer, read);
            offset += read;
        }
    } catch (const EqxpFileError& e) {
        // A short read has no system error of its own and is reported as EIO. The query runs
        // outside the try block, so its errors are not turned into file errors.
        errno = e.IsShort() ? EIO : e.Errno();
        qxRaiseLastOSError(aFileName);
    }
    return ExecQuery(qxQueryTextOfBytes(bytes), aParams);
}

TqxOwnedComponent<TqxQuery> TqxDatabase::OpenQuery(std::u16string_view aQuery,
                                                   std::span<const TqxParamValue> aParams,
                                                   int aBlockReadSize, bool aRequestLive) {
    TqxOwnedComponent<TqxQuery> query = qxQueryWithValues(*this, aQuery, aParams);
    // The settings precede Open, since SetRequestLive refuses a change on an open data set. If
    // Open raises, the owning pointer frees the query.
    query->SetRequestLive(aRequestLive);
    query->SetBlockReadSize(aBlockReadSize);
    query->Open();
    return query;
}

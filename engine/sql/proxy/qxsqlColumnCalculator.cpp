/*
 * Computes one expression per record by running it as the WHERE of a statement compiled once. The
 * constructor takes the text through scanning, parsing, compiling and name binding; GetValue then
 * points bsfsRecord at a buffer and evaluates. During evaluation control comes back through two
 * callbacks held by the context: ResolveColumn turns a name into a field index and type,
 * ColumnValue turns that index into a value, and BlobValue fetches content that lies outside the
 * record. bsfsRecord is shared by these steps, so one calculator can run only one evaluation at a
 * time.
 */
#include "engine/sql/proxy/qxsqlColumnCalculator.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"

namespace {

// One callback for the whole process, kept without a lock. While it is nullptr,
// calculatorDatabaseProxy works with locale 0 and the persistent dictionary.
TqxSqlEngineSettingsSource gEngineSettings = nullptr;

bool calculatorIsBlob(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobMemo || aType == qxtBlobGraphic ||
           aType == qxtBlobWideMemo;
}

// The kept proxy of the cursor's database, made with the locale and the
// dictionary mode of the SQL engine that serves it (0 and the persistent
// dictionary when its server engine has none of that class); nullptr when
// the database is not a server database.
TqxSqlServerDatabaseProxy* calculatorDatabaseProxy(TqxAbstractCursor* aCursor) {
    // The cast also yields nullptr when the cursor has no database, so that case and a database of
    // another class take the same exit.
    auto* database = aCursor ? dynamic_cast<TqxSqlAbstractDatabase*>(aCursor->Database()) : nullptr;
    if (!database)
        return nullptr;
    int32_t lcid = 0;
    TqxSqlPSMDictionaryMode mode = dmPersistant;
    TqxAbstractSession* session = database->Session();
    TqxBaseServerEngine* server = session ? session->ServerEngine() : nullptr;
    // The source gets both variables by reference and may have written to them before returning
    // false, so both are set back to their defaults.
    if (!server || !gEngineSettings || !gEngineSettings(server->bseSqlEngine(), lcid, mode)) {
        lcid = 0;
        mode = dmPersistant;
    }
    return qxSqlDatabaseProxyFor(database, lcid, mode);
}

} // namespace

void qxSqlSetEngineSettingsSource(TqxSqlEngineSettingsSource aSource) {
    gEngineSettings = aSource;
}

TqxSqlColumnCalculator::TqxSqlColumnCalculator(TqxFieldsDescriptor* aFieldsDescriptor,
                                               TqxObject* aCursor, std::u16string_view aSqlText)
    : bsfsFieldsDescriptor(aFieldsDescriptor), bsfsCursor(aCursor) {
    if (aCursor) {
        // A cursor must at least be an abstract one. sfsServerCursor may stay nullptr after its
        // cast; BlobValue then reads through the abstract cursor.
        sfsAbstractCursor = dynamic_cast<TqxAbstractCursor*>(aCursor);
        if (!sfsAbstractCursor)
            throw EqxInternalSQLException(u"Invalid class typecast");
        sfsServerCursor = dynamic_cast<TqxSqlAbstractCursor*>(aCursor);
    }
    // The fixed prefix is 22 characters long, so the expression's first character is character 23
    // of the text in which error positions are counted.
    sfsWideQuery = u"SELECT * FROM x WHERE " + std::u16string(aSqlText) + u";";
    try {
        TqxSQLTokenizer tokenizer;
        if (!tokenizer.Tokenize(sfsWideQuery.data(), sfsWideQuery.size(), false, sfsTokens)) {
            const std::u16string text =
                sfsTokens ? qxSqlInvalidTokenText(*sfsTokens)
                          : std::u16string(u"Invalid token: error at line 1 pos 1");
            throw EqxInternalSQLException(text);
        }
        {
            // The parser only borrows the tokens. The root node is moved out before this block
            // ends, because the parser and what it still holds go away there.
            TqxSQLParser parser(sfsTokens.get());
            if (!parser.Parse())
                throw EqxInternalSQLException(
                    qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::ExpectedOnly));
            parser.Compile();
            sfsRootNode = std::move(parser.RootNode);
        }
        if (!sfsRootNode)
            throw EqxInternalSQLException(u"Assertion failure");
        TqxSqlServerDatabaseProxy* proxy = calculatorDatabaseProxy(sfsAbstractCursor);
        if (proxy)
            sfsRootNode->SetDatabase(proxy);
        sfsLocalContext = std::make_unique<TqxSqlContext>(proxy, nullptr);
        // Both callbacks capture this, so the object must stay at its address; the deleted copy
        // operations see to that.
        sfsLocalContext->FExternalColumnResolver =
            [this](std::u16string_view aName, TqxFieldType& aType, int32_t& aSize,
                   int32_t& aDecimals, const TqxLocaleDescriptor*& aLocale) {
                return ResolveColumn(aName, aType, aSize, aDecimals, aLocale);
            };
        sfsLocalContext->FExternalColumnGetter = [this](int32_t aIndex) {
            return ColumnValue(aIndex);
        };
        // The names bind now, so that a column neither the statement nor
        // the table knows fails here rather than on the first record.
        sfsRootNode->BindWhere(sfsLocalContext.get());
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the release order
        // has to be kept here as well.
        Release();
        throw;
    }
}

TqxSqlColumnCalculator::~TqxSqlColumnCalculator() {
    Release();
}

// Drops the node tree before the tokens and the context it was built from and bound to. The
// members' own destruction would run the other way round, context first. A second call finds empty
// pointers and does nothing.
void TqxSqlColumnCalculator::Release() {
    sfsRootNode.reset();
    sfsTokens.reset();
    sfsLocalContext.reset();
}

TqxVariant TqxSqlColumnCalculator::GetValue(const uint8_t* aRowBuffer) {
    bsfsRecord = aRowBuffer;
    // Clears the record on every way out, including an exception, so that no pointer to the
    // caller's buffer stays behind. The result is already made when this destructor runs.
    struct TForget {
        const uint8_t*& record;
        ~TForget() { record = nullptr; }
    } forget{bsfsRecord};
    return sfsRootNode->EvaluateFirst(sfsLocalContext.get());
}

int32_t TqxSqlColumnCalculator::ResolveColumn(std::u16string_view aName, TqxFieldType& aType,
                                              int32_t& aSize, int32_t& aDecimals,
                                              const TqxLocaleDescriptor*& aLocale) {
    const int32_t index = bsfsFieldsDescriptor->GetFieldFromName(aName);
    if (index < 0)
        return index;
    TqxFieldDescriptor& field = *bsfsFieldsDescriptor->Field(index);
    // The record holds just the number of a BLOB, so without a cursor its content cannot be had;
    // refusing it here makes the binding fail early.
    if (calculatorIsBlob(field.Type()) && !bsfsCursor)
        return -1;
    aType = field.Type();
    aSize = field.Units();
    aDecimals = field.Decimals();
    aLocale = field.UsedLocaleDescriptor();
    return index;
}

TqxVariant TqxSqlColumnCalculator::ColumnValue(int32_t aIndex) {
    // The index is the one ResolveColumn returned. Outside GetValue there is no record, and a
    // column then reads as Null.
    if (!bsfsRecord || aIndex < 0 || aIndex >= bsfsFieldsDescriptor->FieldCount())
        return TqxVariant::Null();
    TqxFieldType type;
    int32_t size = 0;
    const uint8_t* data = nullptr;
    if (!bsfsFieldsDescriptor->GetRecordFieldForFilter(aIndex, bsfsRecord, type, size, data) ||
        !data)
        return TqxVariant::Null();
    TqxFieldDescriptor& field = *bsfsFieldsDescriptor->Field(aIndex);
    if (calculatorIsBlob(field.Type())) {
        // Assembles the number with the lowest byte first, whatever the host's byte order or the
        // field's alignment: bytes 05 01 and six zeros give 261.
        uint64_t blob = 0;
        for (int i = 0; i < 8; ++i)
            blob |= uint64_t(data[i]) << (8 * i);
        return BlobValue(field, int64_t(blob));
    }
    return qxFieldBufferToVariant(field.Type(), field.UsedStorageCodePage(), field.Units(),
                                  field.Length(), data, field.Decimals());
}

TqxVariant TqxSqlColumnCalculator::BlobValue(TqxFieldDescriptor& aField, int64_t aBlobNumber) {
    if (!sfsServerCursor && !sfsAbstractCursor)
        return TqxVariant::Null();
    const int32_t field = aField.Number();
    uint32_t length = 0;
    uint32_t code = sfsServerCursor
                        ? sfsServerCursor->sbcBlobGetLength(field, aBlobNumber, length, false)
                        : sfsAbstractCursor->BlobGetLength(field, aBlobNumber, length, false);
    if (code != 0)
        throw EqxSqlCheckStatementException(code);
    // An empty BLOB becomes Null, not an empty string or array.
    if (length == 0)
        return TqxVariant::Null();
    TqxMemoryStream stream;
    code = sfsServerCursor
               ? sfsServerCursor->sbcBlobRead(field, aBlobNumber, 0, length, stream, false)
               : sfsAbstractCursor->BlobRead(field, aBlobNumber, 0, length, stream, false);
    if (code != 0)
        throw EqxSqlCheckStatementException(code);
    // The stream may hold fewer bytes than the length reported before, and the copies below must
    // not read past it.
    const size_t read = std::min(size_t(stream.Size()), size_t(length));
    const uint8_t* bytes = stream.Memory();
    switch (aField.Type()) {
    case qxtBlobWideMemo: {
        // Sized in 16-bit units, so an odd last byte is dropped: length 7 gives 3 units and copies
        // at most 6 bytes. Units that were not read stay zero.
        std::u16string text(length / 2, u'\0');
        std::memcpy(text.data(), bytes, std::min(read, size_t(length / 2) * 2));
        return TqxVariant(std::move(text));
    }
    case qxtBlobMemo:
        return TqxVariant(
            qxStringToWideString(std::string_view(reinterpret_cast<const char*>(bytes), read),
                                 aField.UsedStorageCodePage()));
    default: {
        TqxVariant::TBytes data(length, 0);
        std::memcpy(data.data(), bytes, read);
        return TqxVariant(std::move(data));
    }
    }
}

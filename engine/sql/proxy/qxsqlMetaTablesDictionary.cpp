// The meta tables of the meta tables themselves ("#META"), of the one NULL
// row ("#DUMMY") and of the database's tables, columns, indices, index
// segments and files, read from the tables' data dictionaries.
#include <algorithm>
#include <cstring>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/proxy/qxsqlMetaTables.h"
#include "engine/sql/proxy/qxsqlMetaTablesSupport.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

namespace {

using namespace qxsqlMetaValues;

// ---- #META ------------------------------------------------------------------------

class TqxSqlDicTableMeta : public TqxSqlDicTable {
public:
    // The columns are added in this constructor's body because AddColumn makes its fields through
    // the virtual NewField, and a virtual call reaches this class's override only once the base
    // constructor has finished. The order of the AddColumn calls fixes the FIndex that
    // InnerGetValue switches on, so a new column goes at the end or the cases must be renumbered
    // with it. FinishColumns has to follow the last column.
    TqxSqlDicTableMeta(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTable(aOwner, aDatabase) {
        AddColumn(u"METATABLE_INDEX", qxtWord32, 4);
        AddColumn(u"METATABLE_NAME", qxtWideString, 128);
        AddColumn(u"METATABLE_DESCRIPTION", qxtWideString, 256);
        FinishColumns();
    }
    // Has the signature of TqxSqlDicTable::TCreate, so that its address can be given to
    // qxSqlRegisterMetaTableClass.
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableMeta(aOwner, aDatabase);
    }
    bool First() override {
        Nulled = false;
        RecID = 0;
        RecIX = 0;
        return true;
    }
    bool Next() override {
        Nulled = false;
        // 24 is the last row's position in qxSqlMetaTableNames, not the number of rows: First
        // shows row 0 and 24 successful calls lead to row 24, which makes 25 rows. The test comes
        // before the increments, so a call at the end leaves RecIX on a valid name. The bound has
        // to grow together with the name table.
        if (RecIX >= 24)
            return false;
        ++RecIX;
        ++RecID;
        return true;
    }
    // The position in qxSqlMetaTableNames of the current row. First and Next move it in step with
    // RecID.
    int32_t RecIX = 0;

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

class TqxSqlDicFieldMeta : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        // A nulled owner gives NULL in every column, whatever row it stands on. First and Next
        // clear Nulled, so moving to a row makes the values visible again.
        if (OwnerNulled())
            return TqxVariant::Null();
        // The static_cast holds because these fields are made in TqxSqlDicTableMeta::NewField,
        // which passes its own table as the owner.
        const int32_t row = static_cast<TqxSqlDicTableMeta*>(Owner())->RecIX;
        switch (FIndex) {
        case 0:
            return TqxVariant(int64_t(row));
        case 1:
            return Text(qxSqlMetaTableNames[row].Name);
        default:
            return Text(qxSqlMetaTableNames[row].Description);
        }
    }
};

// Defined after the field class because it needs that class complete, while the field class in
// turn reads RecIX from the table. The other tables with a field class of their own are laid out
// in the same order for the same reason.
TqxSqlDicField* TqxSqlDicTableMeta::NewField(std::u16string_view aName, int32_t aSize,
                                             TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldMeta(this, aName, aSize, aType, aIndex);
}

// ---- #DUMMY -----------------------------------------------------------------------

class TqxSqlDicTableNull : public TqxSqlDicTable {
public:
    TqxSqlDicTableNull(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTable(aOwner, aDatabase) {
        // NewField is not overridden here, so the column is a plain TqxSqlDicField, whose
        // InnerGetValue returns NULL. That is what makes the single row a NULL row.
        AddColumn(u"#DUMMY", qxtBoolean, 1);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableNull(aOwner, aDatabase);
    }
    // There is one row whatever the database holds: First succeeds without looking at the table
    // list, and Next has nothing to move to.
    bool First() override {
        Nulled = false;
        RecID = 0;
        return true;
    }
    bool Next() override { return false; }
};

// ---- #TABLES ----------------------------------------------------------------------

constexpr std::u16string_view kDefaultEngine = u"ma2uNckohgq";

// One row per name in dtTableList. A table whose dictionary cannot be read still has its row, with
// its index and name filled in and the columns that need the dictionary NULL. This differs from
// the per-item tables below, which pass over such a table.
class TqxSqlDicTableTables : public TqxSqlDicTable {
public:
    TqxSqlDicTableTables(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTable(aOwner, aDatabase) {
        // The width of TABLE_NAME is the longest name in the list, counted in UTF-16 units: with
        // "Orders" and "Customers" it is 9. Starting from 1 keeps the column from getting size 0
        // when the database has no tables.
        int32_t longest = 1;
        for (int32_t i = 0; i < dtTableList.Count(); ++i)
            longest = std::max(longest, int32_t(dtTableList.Strings(i).size()));
        struct Column {
            std::u16string_view Name;
            TqxFieldType Type;
            int32_t Size;
        };
        // The position in this array is the column's FIndex, from 0 for TABLE_INDEX to 40 for
        // HEADER_SIGNATURE, and TqxSqlDicFieldTable::InnerGetValue relies on it. Inserting an
        // entry in the middle shifts the cases after it. A size of 0 marks the column whose width
        // is computed from the names.
        static constexpr Column kColumns[] = {
            {u"TABLE_INDEX", qxtWord32, 4},
            {u"TABLE_NAME", qxtWideString, 0},
            {u"RECORD_LENGTH", qxtWord32, 4},
            {u"FILES", qxtWord32, 4},
            {u"COLUMNS", qxtWord32, 4},
            {u"INDICES", qxtWord32, 4},
            {u"ENCRYPTION_ENGINE", qxtWideString, 128},
            {u"STREAM_ENGINE", qxtWideString, 128},
            {u"AUTOINC_ENGINE", qxtWideString, 128},
            {u"RECORD_ENGINE", qxtWideString, 128},
            {u"INDEX_ENGINE", qxtWideString, 128},
            {u"TABLE_DESCRIPTION", qxtWideString, 128},
            {u"TABLE_SCHEMA", qxtWideString, 128},
            {u"TABLE_TYPE", qxtWideString, 20},
            {u"IS_INSERTABLE_INTO", qxtWideString, 5},
            {u"COMMIT_ACTION", qxtWideString, 10},
            {u"BLOCK_SIZE", qxtWord32, 4},
            {u"INITIAL_SIZE", qxtWord32, 4},
            {u"GROW_SIZE", qxtWord32, 4},
            {u"DEFAULT_LOCALE", qxtWord32, 4},
            {u"DEFAULT_COLLATION", qxtWideString, 128},
            {u"DEFAULT_CODEPAGE", qxtWord32, 4},
            {u"DEFAULT_CHARACTERSET", qxtWideString, 128},
            {u"AUTOINC_STARTING_VALUE", qxtWord32, 4},
            {u"AUTOINC_INCREMENT_VALUE", qxtWord32, 4},
            {u"IGNORE_KANA_TYPE", qxtBoolean, 1},
            {u"IGNORE_NONSPACE", qxtBoolean, 1},
            {u"IGNORE_SYMBOLS", qxtBoolean, 1},
            {u"IGNORE_WIDTH", qxtBoolean, 1},
            {u"USE_STRING_SORT", qxtBoolean, 1},
            {u"RECORD_COUNT", qxtWord32, 4},
            {u"USED_BLOCKS", qxtWord32, 4},
            {u"AVAILABLE_BLOCKS", qxtWord32, 4},
            {u"PHYSICAL_FILE_NAME", qxtWideString, 270},
            // Reported as 4, as it always was.
            {u"FILE_SIZE", qxtInt64, 4},
            {u"OPEN_CURSORS", qxtWord32, 4},
            {u"OPEN_BY_DATABASES_COUNT", qxtWord32, 4},
            {u"OPEN_BY_SESSIONS_COUNT", qxtWord32, 4},
            {u"NAMED_STREAM_COUNT", qxtWord32, 4},
            {u"FILE_VERSION", qxtWord32, 4},
            {u"HEADER_SIGNATURE", qxtWideString, 4},
        };
        for (const Column& column : kColumns)
            AddColumn(column.Name, column.Type, column.Size == 0 ? longest : column.Size);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableTables(aOwner, aDatabase);
    }
    bool First() override {
        Nulled = false;
        RecID = 0;
        dtTableIndex = 0;
        // The position is reset before this test, so an empty list still leaves RecID and
        // dtTableIndex at 0. LoadRow is not called then, as there is no name to open.
        if (dtTableList.Count() == 0)
            return false;
        LoadRow();
        return true;
    }
    bool Next() override {
        Nulled = false;
        // Tested before anything moves, so that at the last table the index, RecID and the loaded
        // statistics go on describing that last row.
        if (dtTableIndex + 1 >= dtTableList.Count())
            return false;
        ++dtTableIndex;
        ++RecID;
        // Must follow the increment of dtTableIndex: LoadRow opens the table that CurrentTableName
        // gives for the new position.
        LoadRow();
        return true;
    }

    // The figures of the current row, loaded once by First or Next and then read by columns 30 to
    // 40. Reading several of these columns therefore opens the table once per row and not once per
    // value.
    TqxServerTableStats Stats;
    uint32_t recordCount = 0;

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;

private:
    // The statistics and record count of the table, from a cursor opened for
    // the row; zero when it does not open (an enciphered table without its
    // password).
    void LoadRow() {
        // Cleared before the open, because the early return below would otherwise leave the
        // previous table's figures on this row.
        Stats = {};
        recordCount = 0;
        TqxAbstractCursor* cursor = nullptr;
        // Opened read-only and shared, since the cursor serves to read figures and not to change
        // the table. Both the result code and the pointer are tested, so a failed open ends here
        // with the zeros set above, and the row itself stays in the result.
        if (FDataBase->ServerDatabase()->CursorOpen(cursor, CurrentTableName(), u"", omReadOnly,
                                                    smShared, 0, false) != 0 ||
            !cursor)
            return;
        // Frees the cursor on leaving the function by any path, an exception from the calls below
        // included. Declared after the null test, so its destructor has a cursor to free.
        struct Release {
            TqxAbstractCursor* cursor;
            ~Release() { cursor->Free(); }
        } release{cursor};
        // The statistics come from the engine's own cursor class. With another kind of cursor
        // Stats stays zero, but the record count below is still asked for. The figures are taken
        // while this cursor is open.
        if (auto* server = dynamic_cast<TqxSqlAbstractCursor*>(cursor))
            server->sbcGetStats(Stats);
        // A failing call may have written something into recordCount, so it is set back to 0 and
        // the row does not show a partial count.
        if (cursor->GetRecordCount(recordCount, false) != 0)
            recordCount = 0;
    }
};

class TqxSqlDicFieldTable : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableTables*>(Owner());
        const std::u16string name = table->CurrentTableName();
        // The index and the name are answered before the dictionary is fetched, so they have
        // values even for a table whose dictionary cannot be read. With a narrowed list
        // GetTableIndex gives the position in the full list: a filter on the table at position 5
        // shows 5, not 0.
        if (FIndex == 0)
            return TqxVariant(int64_t(table->GetTableIndex()));
        if (FIndex == 1)
            return TqxVariant(name);
        TqxDataDictionary* dictionary = table->GetDictionary();
        if (!dictionary)
            return TqxVariant::Null();
        // The first file descriptor stands for the table as a whole: its description, block size,
        // initial size and grow size fill columns 11 and 16 to 18. Without a file descriptor the
        // pointer is null and these columns are NULL.
        const TqxFileDescriptor* file =
            dictionary->FilesDescriptor() && dictionary->FilesDescriptor()->FileCount() > 0
                ? dictionary->FilesDescriptor()->File(0)
                : nullptr;
        TqxLocaleDescriptor* locale = dictionary->LocaleDescriptor();
        const TqxBaseAutoIncDescriptor* autoInc = dictionary->AutoIncDescriptor();
        // Null when there is no descriptor and also when the descriptor is of another class.
        // Columns 23 and 24 tell the two cases apart by testing autoInc first.
        const auto* advanced = dynamic_cast<const TqxAdvAutoIncDescriptor*>(autoInc);
        const TqxServerTableStats& stats = table->Stats;
        switch (FIndex) {
        case 2:
            return Number(dictionary->FieldsDescriptor()->GetRecordLength());
        case 3:
            // A dictionary without a files descriptor counts as 0 files and not as NULL; the count
            // of indices below does the same.
            return Number(dictionary->FilesDescriptor() ? dictionary->FilesDescriptor()->FileCount()
                                                        : 0);
        case 4:
            return Number(dictionary->FieldsDescriptor()->FieldCount());
        case 5:
            return Number(dictionary->IndicesDescriptor()
                              ? dictionary->IndicesDescriptor()->IndexCount()
                              : 0);
        case 6:
            return Text(dictionary->EncryptionEngine(), 128);
        case 7:
            // Without a stream descriptor the default engine's name is shown. Column 10 does the
            // same for a missing indices descriptor, whereas column 8 shows NULL when the table
            // has no auto-increment descriptor.
            return Text(dictionary->StreamDescriptor()
                            ? dictionary->StreamDescriptor()->StreamEngine()
                            : kDefaultEngine);
        case 8:
            return autoInc ? Text(autoInc->AutoIncEngine()) : TqxVariant::Null();
        // The default engine's name is replaced by "Static" in this column, while columns 7 and 10
        // show it unchanged. A table without a record descriptor takes the default name first and
        // so reads "Static" as well. The name is kept in a local string because the conditional
        // passes Text a view, which needs the characters to outlive the call.
        case 9: {
            const std::u16string engine = dictionary->RecordDescriptor()
                                              ? dictionary->RecordDescriptor()->RecordEngine()
                                              : std::u16string(kDefaultEngine);
            return Text(engine == kDefaultEngine ? std::u16string_view(u"Static") : engine);
        }
        case 10:
            return Text(dictionary->IndicesDescriptor()
                            ? dictionary->IndicesDescriptor()->IndicesEngine()
                            : std::u16string(kDefaultEngine));
        case 11:
            return file ? Text(file->Description()) : TqxVariant::Null();
        case 12:
            // The database's alias serves as the schema name, so the value is the same in every
            // row.
            return TqxVariant(table->DatabaseAlias());
        case 13:
            // The type is read from the name's prefix. "Orders" is a base table, "#tmp" a local
            // temporary and "###tmp" a global temporary. A name of exactly "###" is local, because
            // the test for global asks for more than three characters. An empty name counts as a
            // base table, and testing for it first keeps name[0] from being read there.
            if (name.empty() || name[0] != u'#')
                return Text(u"BASE TABLE");
            return Text(name.size() > 3 && name.compare(0, 3, u"###") == 0 ? u"GLOBAL TEMPORARY"
                                                                           : u"LOCAL TEMPORARY");
        case 14:
            return Text(u"YES");
        case 15:
            // Filled for names beginning with "#", the same test that makes column 13 report a
            // temporary table; NULL for base tables.
            return !name.empty() && name[0] == u'#' ? Text(u"PRESERVE") : TqxVariant::Null();
        case 16:
            return file ? Number(file->GetBlockSizeBytes()) : TqxVariant::Null();
        case 17:
            // The descriptor counts in blocks and the column shows bytes: 4 blocks of 4096 bytes
            // give 16384. The count is widened before the multiplication so that the product is
            // formed in 64 bits. GROW_SIZE below is computed in the same way.
            return file ? Number(int64_t(file->InitialSize()) * file->GetBlockSizeBytes())
                        : TqxVariant::Null();
        case 18:
            return file ? Number(int64_t(file->GrowSize()) * file->GetBlockSizeBytes())
                        : TqxVariant::Null();
        case 19:
            // Without a locale descriptor columns 19 to 22 show 0 and "<Default>", while the five
            // flags in columns 25 to 29 are NULL.
            return Number(locale ? locale->Locale() : 0);
        case 20:
            return Text(locale ? qxLocaleName(locale->Locale()) : std::u16string(u"<Default>"));
        case 21:
            return Number(locale ? locale->StorageCodePage() : 0);
        case 22:
            return Text(locale ? qxCodePageName(locale->StorageCodePage())
                               : std::u16string(u"<Default>"));
        case 23:
            // Three outcomes: NULL without an auto-increment descriptor, the stored initial value
            // for an advanced one, and 1 for another kind. The step in the next column follows the
            // same pattern, so a plain auto-increment shows start 1 and step 1.
            return !autoInc ? TqxVariant::Null()
                            : Number(advanced ? int64_t(advanced->InitialValue()) : 1);
        case 24:
            return !autoInc ? TqxVariant::Null() : Number(advanced ? int64_t(advanced->Step()) : 1);
        case 25:
        case 26:
        case 27:
        case 28:
        case 29:
            // Subtracting the first flag column turns the position into the flag number that
            // LocaleFlag expects: 25 becomes 0 (kana type) and 29 becomes 4 (string sort). The
            // five columns must stay together and in this order.
            return LocaleFlag(locale, FIndex - 25);
        case 30:
            // From here on the values come from LoadRow and not from the dictionary. A 0 can mean
            // an empty table or one that did not open.
            return Number(table->recordCount);
        case 31:
            return Number(stats.stsUsedBlocks);
        case 32:
            return Number(stats.stsAvailableBlocks);
        case 33:
            return TqxVariant(stats.stsMainFileName);
        case 34:
            return TqxVariant(int64_t(stats.stsMainFileSize));
        case 35:
            return Number(stats.stsOpenCursors);
        case 36:
            return Number(stats.stsOpenByDatabases);
        case 37:
            return Number(stats.stsOpenBySessions);
        case 38:
            return Number(stats.stsNamedStreamCount);
        case 39:
            return Number(stats.stsFileVersion);
        default: {
            std::u16string signature;
            // Copied up to the first zero byte or the end of the field, so a signature that fills
            // the field needs no terminator. The cast to unsigned char keeps high bytes from being
            // sign-extended where char is signed: the byte 0xE9 becomes U+00E9 and not U+FFE9.
            for (const char c : stats.stsHeaderSignature) {
                if (c == 0)
                    break;
                signature += char16_t(static_cast<unsigned char>(c));
            }
            return TqxVariant(signature);
        }
        }
    }
};

TqxSqlDicField* TqxSqlDicTableTables::NewField(std::u16string_view aName, int32_t aSize,
                                               TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldTable(this, aName, aSize, aType, aIndex);
}

// A meta table of one row per item (field, index, file) of each table: the
// walk over the tables and their items, for the tables that differ only in
// which items they count.
class TqxSqlDicTablePerItem : public TqxSqlDicTable {
public:
    using TqxSqlDicTable::TqxSqlDicTable;
    // Starts at the first table that has an item, so tables without items and tables with
    // unreadable dictionaries give no rows. Item is set to 0 before the search, which is the right
    // item for whichever table is found.
    bool First() override {
        Nulled = false;
        RecID = 0;
        Item = 0;
        return MoveToTable(
            0, [this](TqxDataDictionary& aDictionary) { return ItemCount(aDictionary) > 0; });
    }
    // Steps to the next item of the table, then to the next table that has one. With table A of
    // two items, B of none and C of one, the rows are A/0, A/1, C/0 with RecID 0, 1, 2.
    bool Next() override {
        Nulled = false;
        // Without a current table there may be no dictionary, and the code below dereferences it.
        // This test makes a call on an empty list, or past its end, return false.
        if (dtTableIndex >= dtTableList.Count())
            return false;
        // The dictionary can be dereferenced because First and Next stop at tables whose
        // dictionary could be read. GetDictionary keeps it per position, so asking for it in each
        // step does not fetch it anew.
        if (Item + 1 < ItemCount(*GetDictionary()))
            ++Item;
        else if (MoveToTable(dtTableIndex + 1, [this](TqxDataDictionary& aDictionary) {
                     return ItemCount(aDictionary) > 0;
                 }))
            Item = 0;
        else
            return false;
        // Counts rows across all tables and is not restarted when the table changes. It is reached
        // only after a successful move.
        ++RecID;
        return true;
    }
    // The item of the current table the row shows.
    int32_t Item = 0;

protected:
    // Must count from the dictionary passed in and not from the current row, because MoveToTable
    // asks it about candidate tables while searching. A result above 0 promises that items 0 to
    // count - 1 can be read, and the field classes dereference their descriptors on the strength
    // of it.
    virtual int32_t ItemCount(TqxDataDictionary& aDictionary) const = 0;
};

// ---- #FIELDS ----------------------------------------------------------------------

class TqxSqlDicTableFields : public TqxSqlDicTablePerItem {
public:
    // Twenty-five columns, positions 0 to 24, matched by the switch in TqxSqlDicFieldField. The
    // last one, LOCALE_DEFINED_AT, has size 6 to hold "COLUMN", the longer of its two texts.
    TqxSqlDicTableFields(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTablePerItem(aOwner, aDatabase) {
        AddColumn(u"TABLE_INDEX", qxtWord32, 4);
        AddColumn(u"TABLE_NAME", qxtWideString, 128);
        AddColumn(u"FIELD_INDEX", qxtWord32, 4);
        AddColumn(u"FIELD_NAME", qxtWideString, 128);
        AddColumn(u"FIELD_TYPE_SQL", qxtWideString, 64);
        AddColumn(u"FIELD_TYPE_ORBELLE", qxtWideString, 64);
        AddColumn(u"FIELD_LENGTH", qxtWord32, 4);
        AddColumn(u"FIELD_UNITS", qxtWord32, 4);
        AddColumn(u"FIELD_DECIMALS", qxtWord32, 4);
        AddColumn(u"FIELD_OFFSET", qxtWord32, 4);
        AddColumn(u"FIELD_REQUIRED", qxtBoolean, 1);
        AddColumn(u"FIELD_DESC", qxtWideString, 128);
        AddColumn(u"FIELD_HASDEFAULT", qxtBoolean, 1);
        AddColumn(u"FIELD_LOCALE", qxtWord32, 4);
        AddColumn(u"FIELD_COLLATION", qxtWideString, 128);
        AddColumn(u"FIELD_CODEPAGE", qxtWord32, 4);
        AddColumn(u"FIELD_CHARACTERSET", qxtWideString, 128);
        AddColumn(u"FIELD_DATABASEALIAS", qxtWideString, 128);
        AddColumn(u"FIELD_DEFAULTVALUE", qxtWideString, 128);
        AddColumn(u"IGNORE_KANA_TYPE", qxtBoolean, 1);
        AddColumn(u"IGNORE_NONSPACE", qxtBoolean, 1);
        AddColumn(u"IGNORE_SYMBOLS", qxtBoolean, 1);
        AddColumn(u"IGNORE_WIDTH", qxtBoolean, 1);
        AddColumn(u"USE_STRING_SORT", qxtBoolean, 1);
        AddColumn(u"LOCALE_DEFINED_AT", qxtWideString, 6);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableFields(aOwner, aDatabase);
    }
    int32_t ItemCount(TqxDataDictionary& aDictionary) const override {
        return aDictionary.FieldsDescriptor()->FieldCount();
    }
    // Valid only on a row, that is after First or Next returned true: neither the dictionary nor
    // the item is checked here.
    TqxFieldDescriptor* CurrentField() { return GetDictionary()->FieldsDescriptor()->Field(Item); }

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

class TqxSqlDicFieldField : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        // Has to come before CurrentField, so that a nulled row is answered without touching a
        // dictionary that may not be there.
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableFields*>(Owner());
        TqxFieldDescriptor& field = *table->CurrentField();
        // The locale in effect for the field, which need not be its own. Columns 13 to 16 and the
        // flags describe this one, and column 24 tells where it was set.
        TqxLocaleDescriptor* locale = field.UsedLocaleDescriptor();
        switch (FIndex) {
        case 0:
            return Number(table->GetTableIndex());
        case 1:
            return TqxVariant(table->CurrentTableName());
        case 2:
            return Number(table->Item);
        case 3:
            return TqxVariant(field.Name());
        case 4:
            // The decimals are passed because they select the form of a string type's name: with 0
            // decimals the varying form is given.
            return TqxVariant(qxSqlFieldTypeSqlName(field.Type(), field.Decimals()));
        case 5:
            return TqxVariant(qxSqlFieldTypeEngineName(field.Type()));
        case 6:
            return Number(field.Length());
        case 7:
            return Number(field.Units());
        case 8:
            return Number(field.Decimals());
        case 9:
            return Number(field.Offset());
        case 10:
            return TqxVariant(field.Required());
        case 11:
            return Text(field.Description(), 128);
        case 12:
            // Tells that a descriptor exists, not that its value can be shown. A constant default
            // holding a NULL or empty value gives TRUE here and NULL in FIELD_DEFAULTVALUE.
            return TqxVariant(field.DefaultValue() != nullptr);
        case 13:
            return Number(locale ? locale->Locale() : 0);
        case 14:
            return Text(locale ? qxLocaleName(locale->Locale()) : std::u16string(u"<Default>"));
        case 15:
            return Number(locale ? locale->StorageCodePage() : 0);
        case 16:
            return Text(locale ? qxCodePageName(locale->StorageCodePage())
                               : std::u16string(u"<Default>"));
        case 17:
            return TqxVariant(table->DatabaseAlias());
        case 18:
            return DefaultValueText(field);
        case 19:
        case 20:
        case 21:
        case 22:
        case 23:
            return LocaleFlag(locale, FIndex - 19);
        default:
            // Looks at the field's own descriptor and not at the one in use. "TABLE" is therefore
            // also the answer when no locale applies at all and the columns above show 0 and
            // "<Default>".
            return Text(field.LocaleDescriptor() ? u"COLUMN" : u"TABLE");
        }
    }
};

TqxSqlDicField* TqxSqlDicTableFields::NewField(std::u16string_view aName, int32_t aSize,
                                               TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldField(this, aName, aSize, aType, aIndex);
}

// ---- #INDICES, #INDEXES -----------------------------------------------------------

std::u16string DupsText(TqxIndexDups aDups) {
    // Values other than idNone and idNull read as "YES". The text for idNull says that duplicates
    // are refused except among NULL keys.
    switch (aDups) {
    case idNone:
        return u"NO";
    case idNull:
        return u"NO (NULLS IGNORED)";
    default:
        return u"YES";
    }
}

int32_t IndexCountOf(const TqxDataDictionary& aDictionary) {
    // A dictionary without an indices descriptor counts as having no index. The walks rely on this
    // to pass over such tables before dereferencing the descriptor.
    return aDictionary.IndicesDescriptor() ? aDictionary.IndicesDescriptor()->IndexCount() : 0;
}

// Serves both "#INDICES" and "#INDEXES", which are registered with this one class, so a change
// here shows under both names. The walk itself is inherited; ItemCount and the columns are what
// this class adds.
class TqxSqlDicTableIndices : public TqxSqlDicTablePerItem {
public:
    TqxSqlDicTableIndices(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTablePerItem(aOwner, aDatabase) {
        AddColumn(u"TABLE_INDEX", qxtWord32, 4);
        AddColumn(u"TABLE_NAME", qxtWideString, 128);
        AddColumn(u"INDEX_INDEX", qxtWord32, 4);
        AddColumn(u"INDEX_NAME", qxtWideString, 128);
        AddColumn(u"INDEX_ALLOWSDUPS", qxtWideString, 20);
        AddColumn(u"INDEX_FILENUMBER", qxtWord32, 4);
        AddColumn(u"INDEX_ENGINE", qxtWideString, 128);
        AddColumn(u"INDEX_KEYDESCRIPTOR", qxtWideString, 128);
        AddColumn(u"INDEX_DATABASEALIAS", qxtWideString, 128);
        AddColumn(u"INDEX_ISDEFAULT", qxtBoolean, 1);
        AddColumn(u"CONSTRAINT_NAME", qxtWideString, 128);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableIndices(aOwner, aDatabase);
    }
    int32_t ItemCount(TqxDataDictionary& aDictionary) const override {
        return IndexCountOf(aDictionary);
    }

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

class TqxSqlDicFieldIndex : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableIndices*>(Owner());
        // The descriptor is dereferenced without a test because a row exists only where
        // IndexCountOf gave more than 0, which needs the descriptor to be there.
        const TqxMainIndicesDescriptor& indices = *table->GetDictionary()->IndicesDescriptor();
        const TqxIndexDescriptor& index = *indices.Index(table->Item);
        switch (FIndex) {
        case 0:
            // The position in the list as walked: 0 when it was narrowed.
            return Number(table->dtTableIndex);
        case 1:
            return TqxVariant(table->CurrentTableName());
        case 2:
            return Number(table->Item);
        case 3:
            return TqxVariant(index.Name());
        case 4:
            return TqxVariant(DupsText(index.Dups()));
        case 5:
            return Number(index.FileNumber());
        case 6:
            return TqxVariant(index.IndexEngine());
        case 7:
            // Shows the run-time class name of the key descriptor, which tells a composite key
            // from other kinds. An index without a key descriptor gives NULL.
            return index.KeyDescriptor()
                       ? TqxVariant(std::u16string(index.KeyDescriptor()->ClassType().ClassName()))
                       : TqxVariant::Null();
        case 8:
            return TqxVariant(table->DatabaseAlias());
        case 9:
            // Compares positions, so TRUE appears in at most one row per table. If the
            // descriptor's default position matches no index, the table's rows all show FALSE.
            return TqxVariant(table->Item == indices.DefaultIndex());
        default:
            return TqxVariant(index.ConstraintName());
        }
    }
};

TqxSqlDicField* TqxSqlDicTableIndices::NewField(std::u16string_view aName, int32_t aSize,
                                                TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldIndex(this, aName, aSize, aType, aIndex);
}

// ---- #INDEXFIELDS -----------------------------------------------------------------

std::u16string NullBehaviourText(TqxNullBehaviour aBehaviour) {
    // nbTop, nbBottom, nbAsAscend and nbFilterNull are named; whatever else comes is reported as
    // "FILTER NON-NULLS". A behaviour added to the type needs its own case here or it will be
    // shown under that text.
    switch (aBehaviour) {
    case nbTop:
        return u"NULLS AT TOP";
    case nbBottom:
        return u"NULLS AT BOTTOM";
    case nbAsAscend:
        return u"NULLS AS ASCEND";
    case nbFilterNull:
        return u"FILTER NULLS";
    default:
        return u"FILTER NON-NULLS";
    }
}

// The composite key of index aIndex, or nullptr.
TqxCompKeyDescriptor* CompositeKey(const TqxDataDictionary& aDictionary, int32_t aIndex) {
    // Guards the upper bound only, so aIndex must not be negative. The result is nullptr past the
    // last index, for an index without a key descriptor (dynamic_cast of a null pointer is null)
    // and for a key that is not composite.
    if (aIndex >= IndexCountOf(aDictionary))
        return nullptr;
    return dynamic_cast<TqxCompKeyDescriptor*>(
        aDictionary.IndicesDescriptor()->Index(aIndex)->KeyDescriptor());
}

// One row per key segment, walked on three levels: table, index, segment. TqxSqlDicTablePerItem
// handles two levels, so this class has its own First and Next. Indices whose key is not
// composite, or has no segments, give no rows here although "#INDICES" lists them.
class TqxSqlDicTableIndexFields : public TqxSqlDicTable {
public:
    TqxSqlDicTableIndexFields(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTable(aOwner, aDatabase) {
        AddColumn(u"TABLE_INDEX", qxtWord32, 4);
        AddColumn(u"TABLE_NAME", qxtWideString, 128);
        AddColumn(u"INDEX_INDEX", qxtWord32, 4);
        AddColumn(u"INDEX_NAME", qxtWideString, 128);
        AddColumn(u"SEGMENT_INDEX", qxtWord32, 4);
        AddColumn(u"SEGMENT_FIELD", qxtWideString, 128);
        AddColumn(u"SEGMENT_ASCENDING", qxtBoolean, 1);
        AddColumn(u"SEGMENT_NULLBEHAVIOR", qxtWideString, 24);
        AddColumn(u"SEGMENT_IGNORECASE", qxtBoolean, 1);
        AddColumn(u"LOCALE", qxtWord32, 4);
        AddColumn(u"COLLATION", qxtWideString, 128);
        AddColumn(u"IGNORE_KANA_TYPE", qxtBoolean, 1);
        AddColumn(u"IGNORE_NONSPACE", qxtBoolean, 1);
        AddColumn(u"IGNORE_SYMBOLS", qxtBoolean, 1);
        AddColumn(u"IGNORE_WIDTH", qxtBoolean, 1);
        AddColumn(u"USE_STRING_SORT", qxtBoolean, 1);
        AddColumn(u"LOCALE_DEFINED_AT", qxtWideString, 12);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableIndexFields(aOwner, aDatabase);
    }
    bool First() override {
        Nulled = false;
        RecID = 0;
        SegmentIndex = 0;
        IndexIndex = 0;
        // The predicate does more than answer: FirstIndexWithSegments leaves IndexIndex on the
        // index it found. When MoveToTable stops at a table, IndexIndex already fits that table.
        return MoveToTable(0, [this](TqxDataDictionary& aDictionary) {
            return FirstIndexWithSegments(aDictionary, 0);
        });
    }
    // Tries the next segment, then the next usable index, then the next table. With index 0 not
    // composite, index 1 of two segments and index 2 of one, the rows of a table are 1/0, 1/1, 2/0
    // (index/segment).
    bool Next() override {
        Nulled = false;
        if (dtTableIndex >= dtTableList.Count())
            return false;
        TqxDataDictionary& dictionary = *GetDictionary();
        // The key is not null here, because IndexIndex was set by FirstIndexWithSegments, which
        // accepts only composite keys with segments.
        if (SegmentIndex + 1 < CompositeKey(dictionary, IndexIndex)->KeyFieldCount())
            ++SegmentIndex;
        else if (FirstIndexWithSegments(dictionary, IndexIndex + 1))
            SegmentIndex = 0;
        else if (MoveToTable(dtTableIndex + 1, [this](TqxDataDictionary& aDictionary) {
                     return FirstIndexWithSegments(aDictionary, 0);
                 }))
            SegmentIndex = 0;
        else
            return false;
        ++RecID;
        return true;
    }
    // Needs a current row, like CurrentField above: the key is dereferenced without a test.
    TqxKeyFieldDescriptor* CurrentSegment() {
        return CompositeKey(*GetDictionary(), IndexIndex)->ckdGetKeyField(SegmentIndex);
    }
    int32_t IndexIndex = 0;
    int32_t SegmentIndex = 0;

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;

private:
    // IndexIndex from aFrom to the first index with a composite key of at
    // least one segment.
    bool FirstIndexWithSegments(TqxDataDictionary& aDictionary, int32_t aFrom) {
        // The member itself is the loop variable, so the result is left in IndexIndex for the
        // caller. On failure it holds the index count, or aFrom if that was larger, and is no
        // valid index.
        for (IndexIndex = aFrom; IndexIndex < IndexCountOf(aDictionary); ++IndexIndex)
            if (const TqxCompKeyDescriptor* key = CompositeKey(aDictionary, IndexIndex);
                key && key->KeyFieldCount() > 0)
                return true;
        return false;
    }
};

class TqxSqlDicFieldIndexSegment : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        // Tested before the index and segment are looked up, since both lookups need a current
        // row.
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableIndexFields*>(Owner());
        TqxDataDictionary& dictionary = *table->GetDictionary();
        const TqxIndexDescriptor& index = *dictionary.IndicesDescriptor()->Index(table->IndexIndex);
        TqxKeyFieldDescriptor& segment = *table->CurrentSegment();
        // Null for a segment that is not a text key. SEGMENT_IGNORECASE is then FALSE and not
        // NULL, and LOCALE_DEFINED_AT cannot read "INDEXSEGMENT".
        auto* text = dynamic_cast<TqxTextKeyFieldDescriptor*>(&segment);
        TqxLocaleDescriptor* locale = segment.UsedLocaleDescriptor();
        switch (FIndex) {
        case 0:
            return Number(table->GetTableIndex());
        case 1:
            return TqxVariant(table->CurrentTableName());
        case 2:
            return Number(table->IndexIndex);
        case 3:
            return TqxVariant(index.Name());
        case 4:
            return Number(table->SegmentIndex);
        case 5: {
            const TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
            // The segment refers to its field by number. A number that is not the position of a
            // field of the table gives NULL instead of an access outside the field list.
            const int32_t field = segment.FieldNumber();
            return field >= 0 && field < fields.FieldCount()
                       ? TqxVariant(fields.Field(field)->Name())
                       : TqxVariant::Null();
        }
        case 6:
            return TqxVariant(segment.Ascending());
        case 7:
            return TqxVariant(NullBehaviourText(segment.NullBehaviour()));
        case 8:
            return TqxVariant(text != nullptr && text->IgnoreCase());
        case 9:
            // NULL without a locale, where "#TABLES" and "#FIELDS" show 0 and "<Default>". A query
            // that joins them on the locale has to allow for the difference.
            return locale ? Number(locale->Locale()) : TqxVariant::Null();
        case 10:
            return locale ? Text(qxLocaleName(locale->Locale()), 128) : TqxVariant::Null();
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return LocaleFlag(locale, FIndex - 11);
        default:
            if (!locale)
                return TqxVariant::Null();
            // "INDEXSEGMENT" requires a text segment whose own descriptor is the very one in use,
            // compared by pointer. A locale taken from elsewhere is "OTHER", without saying where
            // from.
            return Text(text && segment.LocaleDescriptor() == locale ? u"INDEXSEGMENT" : u"OTHER");
        }
    }
};

TqxSqlDicField* TqxSqlDicTableIndexFields::NewField(std::u16string_view aName, int32_t aSize,
                                                    TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldIndexSegment(this, aName, aSize, aType, aIndex);
}

// ---- #FILES -----------------------------------------------------------------------

int32_t FileCountOf(const TqxDataDictionary& aDictionary) {
    // Treats a missing files descriptor as no files, so that ItemCount returns 0 and the walk
    // passes over the table.
    return aDictionary.FilesDescriptor() ? aDictionary.FilesDescriptor()->FileCount() : 0;
}

class TqxSqlDicTableFiles : public TqxSqlDicTablePerItem {
public:
    TqxSqlDicTableFiles(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTablePerItem(aOwner, aDatabase) {
        AddColumn(u"TABLE_INDEX", qxtWord32, 4);
        AddColumn(u"TABLE_NAME", qxtWideString, 128);
        AddColumn(u"FILE_INDEX", qxtWord32, 4);
        AddColumn(u"FILE_EXTENSION", qxtWideString, 3);
        AddColumn(u"FILE_BLOCKSIZE", qxtWord32, 4);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableFiles(aOwner, aDatabase);
    }
    int32_t ItemCount(TqxDataDictionary& aDictionary) const override {
        return FileCountOf(aDictionary);
    }

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

class TqxSqlDicFieldFile : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableFiles*>(Owner());
        // The files descriptor exists on every row, because FileCountOf returned more than 0 for
        // the table before the walk stopped there.
        const TqxFileDescriptor& file =
            *table->GetDictionary()->FilesDescriptor()->File(table->Item);
        switch (FIndex) {
        case 0:
            return Number(table->GetTableIndex());
        case 1:
            return TqxVariant(table->CurrentTableName());
        case 2:
            return Number(table->Item);
        case 3:
            // Item 0 is the table's main file and shows the server engine's table extension; what
            // its descriptor holds is not used. Further files show the extension stored in their
            // descriptors.
            return TqxVariant(table->Item == 0 ? table->TableExtension() : file.Extension());
        default:
            return Number(file.GetBlockSizeBytes());
        }
    }
};

TqxSqlDicField* TqxSqlDicTableFiles::NewField(std::u16string_view aName, int32_t aSize,
                                              TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldFile(this, aName, aSize, aType, aIndex);
}

} // namespace

// ---- Default-value texts ----------------------------------------------------------

namespace qxsqlMetaValues {

// Renders a field's default as the text an SQL definition would use: a literal for a constant, a
// keyword for a computed default. NULL means that there is no default or that its value cannot be
// shown, so a caller that must know whether one exists has to test the descriptor itself.
TqxVariant DefaultValueText(TqxFieldDescriptor& aField) {
    TqxBaseDefaultValueDescriptor* descriptor = aField.DefaultValue();
    if (!descriptor)
        return TqxVariant::Null();
    const TqxFieldType type = aField.Type();
    if (auto* constant = dynamic_cast<TqxConstDefaultValueDescriptor*>(descriptor)) {
        const TqxVariant value = constant->GetDefaultValue();
        // A constant descriptor without a usable value is reported like no default at all. The
        // test also keeps the conversions below from running on a NULL or empty variant.
        if (value.IsNull() || value.IsEmpty())
            return TqxVariant::Null();
        const TqxFormatSettings& settings = qxFormatSettingsForLocale(0);
        switch (type) {
        case qxtBoolean:
            return TqxVariant(std::u16string(value.AsBoolean() ? u"TRUE" : u"FALSE"));
        case qxtChar:
        case qxtWideChar:
        case qxtShortString:
        case qxtNullString:
        case qxtWideString: {
            // Builds a quoted literal in which inner quotes are doubled, so that the text can be
            // read back as one string: O'Brien becomes 'O''Brien'. An empty string that passes the
            // test above gives two quotes.
            std::u16string text = u"'";
            for (const char16_t c : value.AsString()) {
                text += c;
                if (c == u'\'')
                    text += c;
            }
            return TqxVariant(text + u"'");
        }
        case qxtByte:
        case qxtWord16:
        case qxtWord32:
        case qxtInt8:
        case qxtInt16:
        case qxtInt32:
        case qxtAutoInc:
        case qxtRecRev:
            // Read as 64 bits, which holds the full range of the signed and unsigned types listed:
            // a qxtWord32 of 4294967295 does not turn negative.
            return TqxVariant(qxIntToStr(value.AsInt64()));
        case qxtSingle:
        case qxtDouble:
        case qxtExtended:
        case qxtCurrency:
        case qxtBCD:
        case qxtFmtBCD:
            // The types of this group, currency and the decimal ones included, pass through a
            // double, so about 15 to 17 significant digits can come through. 0.25 is shown as
            // 2.5E-1.
            return TqxVariant(qxSqlCompactExponent(value.AsDouble()));
        case qxtDate:
            return TqxVariant(u"DATE'" +
                              qxFormatDateTime(u"yyyy-mm-dd", value.AsDouble(), settings) + u"'");
        case qxtTime:
            // In this pattern "nn" stands for the minutes, as "mm" means the month. The
            // milliseconds are kept, as in TIME'13:05:09.250', while the timestamp below stops at
            // whole seconds.
            return TqxVariant(u"TIME'" +
                              qxFormatDateTime(u"hh:nn:ss.zzz", value.AsDouble(), settings) + u"'");
        case qxtDateTime:
            return TqxVariant(u"TIMESTAMP'" +
                              qxFormatDateTime(u"yyyy-mm-dd hh:nn:ss", value.AsDouble(), settings) +
                              u"'");
        case qxtGuid:
            return TqxVariant(u"GUID'" + value.AsString() + u"'");
        default:
            // Other types show the variant's own text, without quotes or a type prefix.
            return TqxVariant(value.AsString());
        }
    }
    // The descriptor means "now", and the field's type decides which keyword says so. For a type
    // that is not a date, time or timestamp there is no fitting keyword and the result is NULL.
    if (dynamic_cast<TqxCurrentDateTimeDefaultValueDescriptor*>(descriptor)) {
        switch (type) {
        case qxtDate:
            return TqxVariant(std::u16string(u"CURRENT_DATE"));
        case qxtTime:
            return TqxVariant(std::u16string(u"CURRENT_TIME"));
        case qxtDateTime:
            return TqxVariant(std::u16string(u"CURRENT_TIMESTAMP"));
        default:
            return TqxVariant::Null();
        }
    }
    if (dynamic_cast<TqxAutoGuidDefaultValueDescriptor*>(descriptor))
        return TqxVariant(std::u16string(u"NEWGUID"));
    if (dynamic_cast<TqxEmptyDefaultValueDescriptor*>(descriptor))
        return TqxVariant(std::u16string(u"EMPTY"));
    if (dynamic_cast<TqxCurrentUserDefaultValueDescriptor*>(descriptor))
        return TqxVariant(std::u16string(u"CURRENT_USER"));
    // A descriptor of a class not handled above still gives a text, so the column does not look as
    // if the field had no default.
    return TqxVariant(std::u16string(u"<Unknown>"));
}

// aFlag follows the order of the five flag columns as "#TABLES", "#FIELDS" and "#INDEXFIELDS"
// declare them: 0 kana type, 1 nonspace, 2 symbols, 3 width, 4 string sort. Callers pass FIndex
// minus their first flag column. Numbers outside 0 to 3 fall to string sort, so the caller must
// keep the range. Without a locale the flag is NULL and not FALSE.
TqxVariant LocaleFlag(const TqxLocaleDescriptor* aLocale, int32_t aFlag) {
    if (!aLocale)
        return TqxVariant::Null();
    switch (aFlag) {
    case 0:
        return TqxVariant(aLocale->IgnoreKanaType());
    case 1:
        return TqxVariant(aLocale->IgnoreNonSpace());
    case 2:
        return TqxVariant(aLocale->IgnoreSymbols());
    case 3:
        return TqxVariant(aLocale->IgnoreWidth());
    default:
        return TqxVariant(aLocale->UseStringSort());
    }
}

} // namespace qxsqlMetaValues

// Connects the names with the classes above. The names must match the name table, since one it
// does not hold is ignored without an error, and qxSqlCreateMetaTable would then return nullptr
// for the table. The classes are local to this source, so their Create functions are the way to
// them from outside.
void qxRegisterSqlDictionaryMetaTables() {
    qxSqlRegisterMetaTableClass(u"#META", &TqxSqlDicTableMeta::Create);
    qxSqlRegisterMetaTableClass(u"#TABLES", &TqxSqlDicTableTables::Create);
    qxSqlRegisterMetaTableClass(u"#FIELDS", &TqxSqlDicTableFields::Create);
    qxSqlRegisterMetaTableClass(u"#INDICES", &TqxSqlDicTableIndices::Create);
    qxSqlRegisterMetaTableClass(u"#INDEXES", &TqxSqlDicTableIndices::Create);
    qxSqlRegisterMetaTableClass(u"#INDEXFIELDS", &TqxSqlDicTableIndexFields::Create);
    qxSqlRegisterMetaTableClass(u"#FILES", &TqxSqlDicTableFiles::Create);
    qxSqlRegisterMetaTableClass(u"#DUMMY", &TqxSqlDicTableNull::Create);
}

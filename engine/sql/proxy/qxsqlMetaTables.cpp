#include "engine/sql/proxy/qxsqlMetaTables.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/qxllStringList.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

void AddColumn(TqxSqlFieldDefList& aDefs, std::u16string_view aName, TqxFieldType aType,
               int32_t aSize) {
    aDefs.AddField(aName, u"", aType, aSize, 0, 1, 1, false, dtNull, TqxVariant::Null(), false,
                   nullptr, nullptr);
}

void AddRow(TqxSqlServerTableProxy& aTable, std::initializer_list<TqxVariant> aValues) {
    aTable.Insert();
    int32_t column = 0;
    for (const TqxVariant& value : aValues)
        aTable.FieldNC(column++)->SetValue(value, false, false);
    aTable.Post(false);
}

// "#META": one row per name-table entry, in its order.
void FillMeta(TqxSqlServerTableProxy& aTable) {
    for (int32_t i = 0; i < 25; ++i)
        AddRow(aTable,
               {TqxVariant(int64_t(i)), TqxVariant(std::u16string(qxSqlMetaTableNames[i].Name)),
                TqxVariant(std::u16string(qxSqlMetaTableNames[i].Description))});
}

// The database's tables the per-table meta tables list: all but the
// engine's own (names holding "$SQL$").
std::vector<std::u16string> ListedTables(TqxSqlServerDatabaseProxy& aDatabase) {
    TStringList list;
    if (aDatabase.ServerDatabase()->TableGetList(list) != 0)
        return {};
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list.Strings(i).find(u"$SQL$") == std::u16string::npos)
            names.push_back(list.Strings(i));
    return names;
}

std::u16string DupsText(TqxIndexDups aDups) {
    switch (aDups) {
    case idNone:
        return u"NO";
    case idNull:
        return u"NO (NULLS IGNORED)";
    default:
        return u"YES";
    }
}

// "#INDICES" and "#INDEXES": one row per index of each listed table whose
// dictionary can be read, tables in list order, indices in dictionary order.
void FillIndices(TqxSqlServerTableProxy& aTable, TqxSqlServerDatabaseProxy& aDatabase) {
    const std::vector<std::u16string> tables = ListedTables(aDatabase);
    const std::u16string alias = aDatabase.ServerDatabase()->Alias();
    aDatabase.AddRefDictCache();
    struct Release {
        TqxSqlServerDatabaseProxy& database;
        ~Release() { database.ReleaseDictCache(); }
    } release{aDatabase};
    for (size_t t = 0; t < tables.size(); ++t) {
        TqxDataDictionary* dictionary = aDatabase.GetDictionary(tables[t]);
        const TqxMainIndicesDescriptor* indices =
            dictionary ? dictionary->IndicesDescriptor() : nullptr;
        if (!indices)
            continue;
        for (int32_t i = 0; i < indices->IndexCount(); ++i) {
            const TqxIndexDescriptor& index = *indices->Index(i);
            const TqxBaseKeyDescriptor* key = index.KeyDescriptor();
            AddRow(aTable,
                   {TqxVariant(int64_t(t)), TqxVariant(tables[t]), TqxVariant(int64_t(i)),
                    TqxVariant(index.Name()), TqxVariant(DupsText(index.Dups())),
                    TqxVariant(int64_t(index.FileNumber())), TqxVariant(index.IndexEngine()),
                    key ? TqxVariant(std::u16string(key->ClassType().ClassName()))
                        : TqxVariant::Null(),
                    TqxVariant(alias), TqxVariant(i == indices->DefaultIndex()),
                    TqxVariant(index.ConstraintName())});
        }
    }
}

} // namespace

TqxSqlServerTableProxy* qxSqlOpenMetaTable(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase,
                                           int32_t aIndex, std::u16string_view aName,
                                           std::u16string_view aAlias) {
    if (!aOwner)
        throw EqxInternalSQLException("Assertion failure");
    TqxSqlFieldDefList defs;
    switch (aIndex) {
    case 0:
        AddColumn(defs, u"METATABLE_INDEX", qxtWord32, 4);
        AddColumn(defs, u"METATABLE_NAME", qxtWideString, 128);
        AddColumn(defs, u"METATABLE_DESCRIPTION", qxtWideString, 256);
        break;
    case 3:
    case 4:
        AddColumn(defs, u"TABLE_INDEX", qxtWord32, 4);
        AddColumn(defs, u"TABLE_NAME", qxtWideString, 128);
        AddColumn(defs, u"INDEX_INDEX", qxtWord32, 4);
        AddColumn(defs, u"INDEX_NAME", qxtWideString, 128);
        AddColumn(defs, u"INDEX_ALLOWSDUPS", qxtWideString, 20);
        AddColumn(defs, u"INDEX_FILENUMBER", qxtWord32, 4);
        AddColumn(defs, u"INDEX_ENGINE", qxtWideString, 128);
        AddColumn(defs, u"INDEX_KEYDESCRIPTOR", qxtWideString, 128);
        AddColumn(defs, u"INDEX_DATABASEALIAS", qxtWideString, 128);
        AddColumn(defs, u"INDEX_ISDEFAULT", qxtBoolean, 1);
        AddColumn(defs, u"CONSTRAINT_NAME", qxtWideString, 128);
        break;
    case 7:
        AddColumn(defs, u"#DUMMY", qxtBoolean, 1);
        break;
    default:
        return nullptr;
    }
    std::unique_ptr<TqxSqlServerTableProxy> table(
        aDatabase->CreateTemporaryTableWithoutIndex(aOwner, defs));
    if (aIndex == 0)
        FillMeta(*table);
    else if (aIndex == 7)
        AddRow(*table, {TqxVariant::Null()});
    else
        FillIndices(*table, *aDatabase);
    table->FName = aName;
    table->SetAlias(aAlias);
    table->FIsMetaTable = true;
    table->First();
    return table.release();
}

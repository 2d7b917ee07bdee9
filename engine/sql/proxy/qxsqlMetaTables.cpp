#include "engine/sql/proxy/qxsqlMetaTables.h"

#include <cstdint>
#include <memory>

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
        AddRow(aTable, {TqxVariant(int64_t(i)),
                        TqxVariant(std::u16string(qxSqlMetaTableNames[i].Name)),
                        TqxVariant(std::u16string(qxSqlMetaTableNames[i].Description))});
}

}  // namespace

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
    else
        AddRow(*table, {TqxVariant::Null()});
    table->FName = aName;
    table->SetAlias(aAlias);
    table->FIsMetaTable = true;
    table->First();
    return table.release();
}

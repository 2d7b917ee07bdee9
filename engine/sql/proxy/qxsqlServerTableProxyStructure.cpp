// The table proxy's structure changes: each changes a copy of the table's
// dictionary and has the server restructure the table to it.
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

#include <chrono>
#include <thread>

#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

uint32_t qxSqlRunRestructure(TqxSqlAbstractDatabase& aDatabase, std::u16string_view aTableName,
                             TqxDataDictionary& aDictionary, TqxBaseTableMapperDescriptor& aMapper) {
    TqxAbstractTaskInfo* task = nullptr;
    uint32_t code = aDatabase.sdTableRestructure(aTableName, u"", aDictionary, &aMapper, task);
    if (code == 0 && task) {
        if (auto* sqlTask = dynamic_cast<TqxSqlAbstractTaskInfo*>(task))
            sqlTask->Execute();
        bool completed = false;
        TqxTaskStatus status;
        while ((code = task->GetStatus(completed, status)) == 0 && !completed)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (code == 0)
            code = status.tsErrorCode;
    }
    if (task)
        task->Free();
    return code;
}

void TqxSqlServerTableProxy::Restructure(
    const std::function<bool(TqxDataDictionary& aCopy)>& aChange) {
    TqxDataDictionary& old = *stpCursor->_Dictionary();
    TqxDataDictionary changed;
    changed.Assign(old);
    if (!aChange(changed))
        return;
    TqxTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(old, changed, dlaFail);
    Close();
    const uint32_t code = qxSqlRunRestructure(*FDataBase->ServerDatabase(), FName, changed, mapper);
    if (code != 0)
        throw EqxSqlDatabaseProxyException(code);
}

void TqxSqlServerTableProxy::SetDefaultIndex(std::u16string_view aIndexName) {
    Restructure([&](TqxDataDictionary& aCopy) {
        aCopy.EnsureIndicesDescriptor()->SetDefaultIndex(aCopy.GetIndexFromName(aIndexName));
        return true;
    });
}

void TqxSqlServerTableProxy::EnsureRequired(const std::vector<std::u16string>& aFieldList) {
    Restructure([&](TqxDataDictionary& aCopy) {
        std::vector<TqxFieldDescriptor*> fields;
        for (const std::u16string& name : aFieldList) {
            const int32_t number = aCopy.GetFieldFromName(name);
            if (number < 0)
                throw EqxInternalSQLException("Column %s not found in table", name);
            fields.push_back(aCopy.FieldsDescriptor()->Field(number));
        }
        bool changed = false;
        for (TqxFieldDescriptor* field : fields)
            if (!field->Required()) {
                field->SetRequired(true);
                changed = true;
            }
        return changed;
    });
}

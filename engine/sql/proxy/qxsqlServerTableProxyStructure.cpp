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
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sql/front/qxsqlContext.h"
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

uint32_t TqxSqlServerTableProxy::RestructureCode(
    const std::function<bool(TqxDataDictionary& aCopy)>& aChange, TqxDataLossAction aAction,
    std::u16string_view aRenamedFrom, std::u16string_view aRenamedTo) {
    TqxDataDictionary& old = *stpCursor->_Dictionary();
    TqxDataDictionary changed;
    changed.Assign(old);
    if (!aChange(changed))
        return 0;
    TqxTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(old, changed, aAction);
    if (!aRenamedFrom.empty())
        mapper.Mappings()->AddMapping(aRenamedFrom, aRenamedTo, aAction);
    Close();
    const uint32_t code = qxSqlRunRestructure(*FDataBase->ServerDatabase(), FName, changed, mapper);
    // Another session took the table while the restructure had let it go:
    // the refusal names the table.
    if (code == qxeExclusiveUseRefused)
        return EqxBaseException::qxSetMessage(code, qxSqlTableRefusedText(FName, qxeExclusiveUseRefused));
    return code;
}

void TqxSqlServerTableProxy::Restructure(
    const std::function<bool(TqxDataDictionary& aCopy)>& aChange) {
    if (const uint32_t code = RestructureCode(aChange))
        throw EqxSqlDatabaseProxyException(code);
}

void TqxSqlServerTableProxy::RestructureOrRaise(
    const std::function<bool(TqxDataDictionary& aCopy)>& aChange) {
    if (const uint32_t code = RestructureCode(aChange))
        throw EqxSqlTableProxyException(code);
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

// ---- Columns -----------------------------------------------------------------------------------

namespace {

// The copy's field of that name; "Column %s not found in table" when none.
TqxFieldDescriptor& copyField(TqxDataDictionary& aCopy, std::u16string_view aName) {
    const int32_t number = aCopy.GetFieldFromName(aName);
    if (number < 0)
        throw EqxInternalSQLException("Column %s not found in table", std::u16string(aName));
    return *aCopy.FieldsDescriptor()->Field(number);
}

// The column must exist before anything is changed.
void checkColumn(TqxSqlAbstractCursor& aCursor, std::u16string_view aName) {
    if (aCursor._Dictionary()->GetFieldFromName(aName) < 0)
        throw EqxInternalSQLException("Column %s not found in table", std::u16string(aName));
}

uint32_t localeFlags(bool aIgnoreSymbols, bool aIgnoreNonSpace, bool aIgnoreWidth,
                     bool aIgnoreKanaType, bool aUseStringSort) {
    return (aIgnoreKanaType ? qxLocaleIgnoreKanaType : 0) |
           (aIgnoreNonSpace ? qxLocaleIgnoreNonSpace : 0) |
           (aIgnoreSymbols ? qxLocaleIgnoreSymbols : 0) | (aIgnoreWidth ? qxLocaleIgnoreWidth : 0) |
           (aUseStringSort ? qxLocaleStringSort : 0);
}

} // namespace

uint32_t TqxSqlServerTableProxy::AddField(
    std::u16string_view aName, TqxFieldType aType, int32_t aUnit, int32_t aDec, int32_t aIncStart,
    int32_t aIncStep, std::u16string_view aDesc, uint32_t aLocale, uint32_t aCodepage,
    TqxSqlDefaultType aDefaultType, const TqxVariant& aDefaultValue, bool aRequired,
    bool aIgnoreSymbols, bool aIgnoreNonSpace, bool aIgnoreWidth, bool aIgnoreKanaType,
    bool aUseStringSort) {
    if (aType == qxtAutoInc && (aIncStart != 1 || aIncStep != 1)) {
        if (aIncStart == 0)
            throw EqxBaseException("AutoInc start needs to be larger than 0");
        if (aIncStep == 0)
            throw EqxBaseException("AutoInc step needs to be larger than 0");
    }
    return RestructureCode([&](TqxDataDictionary& aCopy) {
        TqxFieldDescriptor* field =
            aCopy.FieldsDescriptor()->AddField(aName, aDesc, aType, aUnit, aDec, aRequired);
        const uint32_t flags = localeFlags(aIgnoreSymbols, aIgnoreNonSpace, aIgnoreWidth,
                                           aIgnoreKanaType, aUseStringSort);
        if (aLocale != 0 || aCodepage != 0 || flags != 0) {
            TqxLocaleDescriptor* locale = field->AddLocaleDescriptor();
            locale->SetLocale(aLocale);
            locale->SetOverrideStorageCodePage(uint16_t(aCodepage));
            locale->SetFlags(flags);
        }
        switch (aDefaultType) {
        case dtLiteral:
            if (!aDefaultValue.IsNull() && !aDefaultValue.IsEmpty())
                static_cast<TqxConstDefaultValueDescriptor*>(
                    field->AddDefaultValue(&TqxConstDefaultValueDescriptor::StaticClass()))
                    ->SetDefaultValue(aDefaultValue);
            break;
        case dtEmpty:
            field->AddDefaultValue(&TqxEmptyDefaultValueDescriptor::StaticClass());
            break;
        case dtDate:
        case dtTime:
        case dtDateTime:
            field->AddDefaultValue(&TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
            break;
        case dtNewGuid:
            field->AddDefaultValue(&TqxAutoGuidDefaultValueDescriptor::StaticClass());
            break;
        case dtCurrentUser:
            field->AddDefaultValue(&TqxCurrentUserDefaultValueDescriptor::StaticClass());
            break;
        default:
            break;
        }
        if (aType == qxtAutoInc && (aIncStart != 1 || aIncStep != 1)) {
            auto* autoInc = static_cast<TqxAdvAutoIncDescriptor*>(
                aCopy.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass()));
            autoInc->SetInitialValue(TqxAutoIncStepRange(aIncStart));
            autoInc->SetStep(TqxAutoIncStepRange(aIncStep));
        }
        return true;
    });
}

uint32_t TqxSqlServerTableProxy::DeleteField(std::u16string_view aName) {
    checkColumn(*stpCursor, aName);
    return RestructureCode([&](TqxDataDictionary& aCopy) {
        aCopy.FieldsDescriptor()->RemoveField(copyField(aCopy, aName).Number());
        return true;
    });
}

uint32_t TqxSqlServerTableProxy::RenameField(std::u16string_view aOldName,
                                             std::u16string_view aNewName) {
    checkColumn(*stpCursor, aOldName);
    return RestructureCode(
        [&](TqxDataDictionary& aCopy) {
            copyField(aCopy, aOldName).ChangeName(aNewName);
            return true;
        },
        dlaFail, aOldName, aNewName);
}

uint32_t TqxSqlServerTableProxy::CastField(std::u16string_view aColumnName, TqxFieldType aNewType,
                                           int32_t aNewDecimalPlaces, int32_t aNewSize,
                                           const TqxLocaleDescriptor* aNewLocaleDesc, bool aIgnore) {
    checkColumn(*stpCursor, aColumnName);
    return RestructureCode(
        [&](TqxDataDictionary& aCopy) {
            TqxFieldDescriptor& field = copyField(aCopy, aColumnName);
            field.SetType(aNewType);
            field.SetUnits(aNewSize);
            field.SetDecimals(aNewDecimalPlaces);
            field.RemoveLocaleDescriptor();
            if (aNewLocaleDesc)
                field.AddLocaleDescriptor()->Assign(*aNewLocaleDesc);
            field.UpdateSetup();
            aCopy.FieldsDescriptor()->UpdateSetupAndOffsets();
            return true;
        },
        aIgnore ? dlaBestFit : dlaFail);
}

uint32_t TqxSqlServerTableProxy::ClearDefaultValue(std::u16string_view aFieldName) {
    checkColumn(*stpCursor, aFieldName);
    return RestructureCode([&](TqxDataDictionary& aCopy) {
        TqxFieldDescriptor& field = copyField(aCopy, aFieldName);
        if (field.DefaultValue() == nullptr)
            return false;
        field.RemoveDefaultValue();
        return true;
    });
}

uint32_t TqxSqlServerTableProxy::SetDefaultValue(std::u16string_view aFieldName,
                                                 const TqxVariant& aValue) {
    checkColumn(*stpCursor, aFieldName);
    return RestructureCode([&](TqxDataDictionary& aCopy) {
        static_cast<TqxConstDefaultValueDescriptor*>(
            copyField(aCopy, aFieldName)
                .AddDefaultValue(&TqxConstDefaultValueDescriptor::StaticClass()))
            ->SetDefaultValue(aValue);
        return true;
    });
}

uint32_t TqxSqlServerTableProxy::SetDefaultSpecial(std::u16string_view aFieldName, bool aEmpty,
                                                   bool aDate, bool aTime, bool aDatetime,
                                                   bool aNewGuid, bool aCurrentUser) {
    checkColumn(*stpCursor, aFieldName);
    const TqxClass* kind = aEmpty       ? &TqxEmptyDefaultValueDescriptor::StaticClass()
                           : aNewGuid   ? &TqxAutoGuidDefaultValueDescriptor::StaticClass()
                           : aCurrentUser ? &TqxCurrentUserDefaultValueDescriptor::StaticClass()
                                          : &TqxCurrentDateTimeDefaultValueDescriptor::StaticClass();
    if (!aEmpty && !aNewGuid && !aCurrentUser && !aDate && !aTime && !aDatetime)
        throw EqxInternalSQLException("Assertion failure");
    return RestructureCode([&](TqxDataDictionary& aCopy) {
        copyField(aCopy, aFieldName).AddDefaultValue(kind);
        return true;
    });
}

uint32_t TqxSqlServerTableProxy::AlterRequiredConstraint(std::u16string_view aFieldName,
                                                         bool aNewRequired) {
    checkColumn(*stpCursor, aFieldName);
    return RestructureCode([&](TqxDataDictionary& aCopy) {
        TqxFieldDescriptor& field = copyField(aCopy, aFieldName);
        if (field.Required() == aNewRequired)
            return false;
        field.SetRequired(aNewRequired);
        return true;
    });
}

uint32_t TqxSqlServerTableProxy::SetColumnDescription(std::u16string_view aFieldName,
                                                      std::u16string_view aNewDescription) {
    checkColumn(*stpCursor, aFieldName);
    return RestructureCode([&](TqxDataDictionary& aCopy) {
        copyField(aCopy, aFieldName).SetDescription(aNewDescription);
        return true;
    });
}

uint32_t TqxSqlServerTableProxy::SetDescription(std::u16string_view aNewDescription) {
    return RestructureCode([&](TqxDataDictionary& aCopy) {
        aCopy.FilesDescriptor()->File(0)->SetDescription(aNewDescription);
        return true;
    });
}

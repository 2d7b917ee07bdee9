// The test double of a table proxy and its field proxies: one record buffer
// laid out by a fields descriptor, which the test fills with SetValue and
// SetNull. Field proxies answer from the field descriptors (name, type,
// size, decimals, the locale the field uses) and read the value from the
// buffer as the SQL engine's field proxies do: texts as wide texts, BCD as
// currency, FmtBCD as the text of the number. Included by tests only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllBcd.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlTableProxy.h"

class TqxSqlTestTableProxy;

// A field image's variant as the SQL engine's field proxies give it: 8-bit
// text as wide text, BCD as currency (aType qxtFmtBCD: the text of the
// number).
inline TqxVariant qxSqlTestProxyValue(TqxVariant aValue, TqxFieldType aType) {
    if (aValue.VarType() == TqxVarType::AnsiString)
        return TqxVariant(aValue.AsString());
    if (aValue.VarType() == TqxVarType::Bcd)
        return aType == qxtFmtBCD ? TqxVariant(BcdToStr(aValue.Get<TBcd>(), u'.'))
                                  : TqxVariant(aValue.AsCurrency());
    return aValue;
}

class TqxSqlTestFieldProxy : public TqxSqlFieldProxy {
public:
    TqxSqlTestFieldProxy(TqxSqlTestTableProxy* aOwner, TqxFieldsDescriptor& aFields,
                         int32_t aNumber);

    std::u16string Name() override { return field_->Name(); }
    int32_t GetSize() override { return field_->Units(); }
    int32_t GetDecimals() override { return field_->Decimals(); }
    bool IsNull() override;
    TqxVariant GetValue(TqxSqlContext* aContext, bool aCast, TqxFieldType aAsType,
                        bool aPad) override;
    const TqxLocaleDescriptor* GetLocaleDesc() override { return field_->UsedLocaleDescriptor(); }
    uint32_t GetLocale() override {
        const TqxLocaleDescriptor* locale = GetLocaleDesc();
        return locale == nullptr ? 0 : locale->Locale();
    }
    uint8_t* GetFieldBuffer() override;
    bool ZeroEndedText(uint16_t& aCodePage) override {
        if (field_->Type() != qxtNullString)
            return false;
        aCodePage = field_->UsedStorageCodePage();
        return true;
    }

private:
    TqxFieldsDescriptor& fields_;
    TqxFieldDescriptor* field_;
    int32_t number_;
};

class TqxSqlTestTableProxy : public TqxSqlTableProxy {
public:
    // A proxy named aName over a new record of aFields (every field NULL).
    TqxSqlTestTableProxy(std::u16string_view aName, TqxFieldsDescriptor& aFields)
        : fields_(aFields), record_(size_t(aFields.GetRecordLength()), 0) {
        FName = aName;
        fields_.InitRecord(record_.data());
        for (int32_t i = 0; i < aFields.FieldCount(); ++i)
            proxies_.push_back(std::make_unique<TqxSqlTestFieldProxy>(this, aFields, i));
    }

    TqxSqlFieldProxy* FieldByName(std::u16string_view aName) override {
        const int32_t number = fields_.GetFieldFromName(aName);
        return number < 0 ? nullptr : proxies_[size_t(number)].get();
    }
    TqxSqlTestFieldProxy* Field(int32_t aNumber) { return proxies_[size_t(aNumber)].get(); }

    // Stores a value (NULL or empty: the field becomes NULL).
    void SetValue(std::u16string_view aName, const TqxVariant& aValue) {
        fields_.fsdSetFieldByNameAsVariant(record_.data(), aName, aValue);
    }
    void SetNull(std::u16string_view aName) { SetValue(aName, TqxVariant::Null()); }

    uint8_t* Record() { return record_.data(); }
    TqxFieldsDescriptor& Fields() { return fields_; }

private:
    TqxFieldsDescriptor& fields_;
    std::vector<uint8_t> record_;
    std::vector<std::unique_ptr<TqxSqlTestFieldProxy>> proxies_;
};

inline TqxSqlTestFieldProxy::TqxSqlTestFieldProxy(TqxSqlTestTableProxy* aOwner,
                                                  TqxFieldsDescriptor& aFields, int32_t aNumber)
    : fields_(aFields), field_(aFields.Field(aNumber)), number_(aNumber) {
    FOwnerTable = aOwner;
    FType =
        field_->Type() == qxtAutoInc || field_->Type() == qxtRecRev ? qxtWord32 : field_->Type();
}

inline bool TqxSqlTestFieldProxy::IsNull() {
    return fields_.IsRecordFieldNull(number_,
                                     static_cast<TqxSqlTestTableProxy*>(FOwnerTable)->Record());
}

inline uint8_t* TqxSqlTestFieldProxy::GetFieldBuffer() {
    return static_cast<TqxSqlTestTableProxy*>(FOwnerTable)->Record() + field_->Offset();
}

inline TqxVariant TqxSqlTestFieldProxy::GetValue(TqxSqlContext*, bool aCast, TqxFieldType aAsType,
                                                 bool) {
    if (IsNull())
        return TqxVariant::Null();
    const TqxFieldType type = aCast ? aAsType : field_->Type();
    return qxSqlTestProxyValue(
        qxFieldBufferToVariant(type, field_->UsedStorageCodePage(), field_->Units(),
                               field_->Length(), GetFieldBuffer(), field_->Decimals()),
        type);
}

// The table proxy the SQL condition benchmarks read their rows through. It
// is the test double of qxsqlProxyTestSupport.h (the same record image,
// filled with SetValue), except that each field proxy reads the facts of its
// field (type, code page, units, length, decimals, offset, null bit) once
// when it is made, as a cursor's field proxy does when its table opens,
// instead of looking the code page up through the data dictionary on every
// read. The
// value is still decoded from the record bytes on every read by the
// engine's field-image decoder, with the double's rules (texts as wide
// texts, BCD as currency, FmtBCD as the text of the number).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sql/front/qxsqlProxyTestSupport.h"

class TqxSqlBenchTableProxy;

class TqxSqlBenchFieldProxy : public TqxSqlFieldProxy {
public:
    TqxSqlBenchFieldProxy(TqxSqlTestTableProxy* aOwner, TqxFieldsDescriptor& aFields,
                          int32_t aNumber) {
        TqxFieldDescriptor* field = aFields.Field(aNumber);
        FOwnerTable = aOwner;
        name_ = field->Name();
        type_ = field->Type();
        FType = type_ == qxtAutoInc || type_ == qxtRecRev ? qxtWord32 : type_;
        codePage_ = field->UsedStorageCodePage();
        units_ = field->Units();
        length_ = field->Length();
        decimals_ = field->Decimals();
        offset_ = field->Offset();
        locale_ = field->UsedLocaleDescriptor();
        // The field's null bit (see TqxFieldsDescriptor::IsRecordFieldNullFast).
        nullByte_ = aFields.LogRecLenAlign() + 4 * (aNumber >> 5) + ((aNumber & 31) >> 3);
        nullMask_ = uint8_t(1u << (aNumber & 7));
    }

    std::u16string Name() override { return name_; }
    int32_t GetSize() override { return units_; }
    int32_t GetDecimals() override { return decimals_; }
    bool IsNull() override { return (record()[nullByte_] & nullMask_) != 0; }
    TqxVariant GetValue(TqxSqlContext*, bool aCast, TqxFieldType aAsType, bool) override {
        if (IsNull())
            return TqxVariant::Null();
        const TqxFieldType type = aCast ? aAsType : type_;
        return qxSqlTestProxyValue(
            qxFieldBufferToVariant(type, codePage_, units_, length_, record() + offset_, decimals_),
            type);
    }
    const TqxLocaleDescriptor* GetLocaleDesc() override { return locale_; }
    uint32_t GetLocale() override { return locale_ == nullptr ? 0 : locale_->Locale(); }
    uint8_t* GetFieldBuffer() override { return record() + offset_; }

private:
    uint8_t* record() { return static_cast<TqxSqlTestTableProxy*>(FOwnerTable)->Record(); }

    std::u16string name_;
    TqxFieldType type_;
    uint16_t codePage_;
    int32_t units_, length_, decimals_, offset_, nullByte_;
    uint8_t nullMask_;
    const TqxLocaleDescriptor* locale_;
};

// The double's record with the field proxies above.
class TqxSqlBenchTableProxy : public TqxSqlTestTableProxy {
public:
    TqxSqlBenchTableProxy(std::u16string_view aName, TqxFieldsDescriptor& aFields)
        : TqxSqlTestTableProxy(aName, aFields) {
        for (int32_t i = 0; i < aFields.FieldCount(); ++i)
            proxies_.push_back(std::make_unique<TqxSqlBenchFieldProxy>(this, aFields, i));
    }
    TqxSqlFieldProxy* FieldByName(std::u16string_view aName) override {
        const int32_t number = Fields().GetFieldFromName(aName);
        return number < 0 ? nullptr : proxies_[size_t(number)].get();
    }

private:
    std::vector<std::unique_ptr<TqxSqlBenchFieldProxy>> proxies_;
};

/*
 * Keeps the parameters of a statement and moves values in and out of them. SetValues hands a row
 * of loose values to the parameters a caller feeds, in list order, and each value ends in
 * SetValue, in Clear or in no change at all. SetValue is where a parameter becomes bound and, if
 * it has no data type yet, gets one from the variant. AssignValues matches two lists by name,
 * Assign rebuilds the whole list, and OutputValues reads the results back.
 */
#include "engine/db/dataset/qxdsParams.h"

#include "engine/db/dataset/qxdsDataSetError.h"
#include "engine/db/dataset/qxdsField.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllRtlError.h"

// Small integers share the smallest type that holds them, and LongWord goes to the 64-bit type
// because a value such as 3000000000 does not fit a signed 32-bit integer. A variant type not
// listed gives ftUnknown, which leaves the parameter open to take its type from a later value.
TFieldType qxVarTypeToDataType(TqxVarType aType) {
    switch (aType) {
    case TqxVarType::ShortInt:
    case TqxVarType::Byte:
    case TqxVarType::SmallInt:
        return ftSmallint;
    case TqxVarType::Word:
        return ftWord;
    case TqxVarType::Integer:
        return ftInteger;
    case TqxVarType::LongWord:
    case TqxVarType::Int64:
    case TqxVarType::UInt64:
        return ftLargeint;
    case TqxVarType::Single:
    case TqxVarType::Double:
        return ftFloat;
    case TqxVarType::Currency:
        return ftCurrency;
    case TqxVarType::Date:
        return ftDateTime;
    case TqxVarType::Boolean:
        return ftBoolean;
    case TqxVarType::AnsiString:
        return ftString;
    case TqxVarType::UString:
        return ftWideString;
    case TqxVarType::Bcd:
        return ftFMTBcd;
    case TqxVarType::Bytes:
        return ftBlob;
    default:
        return ftUnknown;
    }
}

// The first value of a known type settles the data type: an untyped parameter given an int32_t
// becomes ftInteger, and a text set later through here leaves it ftInteger. A null value binds the
// parameter too.
void TqxParam::SetValue(const TqxVariant& aValue) {
    if (dataType_ == ftUnknown)
        dataType_ = qxVarTypeToDataType(aValue.VarType());
    value_ = aValue;
    bound_ = true;
}

// Copies the fields directly instead of calling SetValue, which would set the bound flag even when
// the source is not bound.
void TqxParam::Assign(const TqxParam& aSource) {
    if (&aSource == this)
        return;
    name_ = aSource.name_;
    paramType_ = aSource.paramType_;
    dataType_ = aSource.dataType_;
    size_ = aSource.size_;
    value_ = aSource.value_;
    bound_ = aSource.bound_;
}

// The type is set before the value because SetValue fills in a type only when there is none. That
// way a parameter that was ftInteger does become ftString. The other typed setters work the same
// way.
void TqxParam::SetAsString(std::string aValue) {
    dataType_ = ftString;
    SetValue(TqxVariant(std::move(aValue)));
}
void TqxParam::SetAsWideString(std::u16string aValue) {
    dataType_ = ftWideString;
    SetValue(TqxVariant(std::move(aValue)));
}
void TqxParam::SetAsInteger(int32_t aValue) {
    dataType_ = ftInteger;
    SetValue(TqxVariant(aValue));
}
void TqxParam::SetAsLargeInt(int64_t aValue) {
    dataType_ = ftLargeint;
    SetValue(TqxVariant(aValue));
}
void TqxParam::SetAsFloat(double aValue) {
    dataType_ = ftFloat;
    SetValue(TqxVariant(aValue));
}
void TqxParam::SetAsBoolean(bool aValue) {
    dataType_ = ftBoolean;
    SetValue(TqxVariant(aValue));
}
void TqxParam::SetAsCurrency(TqxCurrency aValue) {
    dataType_ = ftCurrency;
    SetValue(TqxVariant(aValue));
}

std::u16string TqxParam::DisplayName(int aIndex) const {
    if (!name_.empty())
        return name_;
    return qxFormat(qxSUnnamedParam, aIndex);
}

// The method is const for the list, not for the parameter: the caller may change what it gets.
TqxParam& TqxParams::Items(int aIndex) const {
    if (aIndex < 0 || aIndex >= Count())
        throw EListError(qxSListIndexError, aIndex);
    return *items_[size_t(aIndex)];
}

TqxParam& TqxParams::CreateParam(TFieldType aDataType, std::u16string_view aName,
                                 TqxParamKind aType) {
    // Each parameter is a separate heap object, so references handed out earlier survive the
    // growth of the vector. Clear and Assign end them. A name already in the list is not refused.
    items_.push_back(std::make_unique<TqxParam>(aName, aType, aDataType));
    return *items_.back();
}

// Searches from the front, so of two parameters with the same name the first is found.
TqxParam* TqxParams::FindParam(std::u16string_view aName) const {
    for (const auto& param : items_)
        if (qxSameFieldName(param->Name(), aName))
            return param.get();
    return nullptr;
}

TqxParam& TqxParams::ParamByName(std::u16string_view aName) const {
    TqxParam* param = FindParam(aName);
    if (param == nullptr)
        throw EqxDataSetError(std::u16string_view(qxFormat(qxSParamNotFound, aName)));
    return *param;
}

void TqxParams::AssignValues(const TqxParams& aSource) {
    for (const auto& source : aSource.items_)
        if (TqxParam* param = FindParam(source->Name())) {
            param->SetDataType(source->DataType());
            // An empty value has to go through Clear, since SetValue would mark the parameter as
            // bound.
            if (source->Value().IsEmpty())
                param->Clear();
            else
                param->SetValue(source->Value());
            // Comes last because SetValue has just set the flag to true, whatever the source says.
            param->SetBound(source->Bound());
        }
}

// Without this test, assigning a list to itself would clear the source before it is copied.
void TqxParams::Assign(const TqxParams& aSource) {
    if (&aSource == this)
        return;
    items_.clear();
    for (const auto& source : aSource.items_) {
        items_.push_back(std::make_unique<TqxParam>());
        items_.back()->Assign(*source);
    }
}

// Two counters run here: i over the parameters, next over the values. With the kinds result,
// unknown, output, input-output and the values 1 and "dwa", i = 0 and i = 2 are skipped, parameter
// 1 gets 1 and parameter 3 gets "dwa". Parameters beyond the last value keep what they have.
void TqxParams::SetValues(std::span<const TqxParamValue> aValues) {
    size_t next = 0;
    for (size_t i = 0; i < items_.size() && next < aValues.size(); ++i) {
        TqxParam& param = *items_[i];
        if (param.ParamType() == ptOutput || param.ParamType() == ptResult)
            continue;
        // The value is used up before its kind is looked at, so a nil pointer leaves its parameter
        // alone but still takes its place in the row.
        const TqxParamValue& value = aValues[next++];
        switch (value.Kind()) {
        case TqxParamValue::pvNilPointer:
            break;
        case TqxParamValue::pvInteger:
            param.SetAsInteger(value.Value().AsInteger());
            break;
        case TqxParamValue::pvBoolean:
            param.SetAsBoolean(value.Value().AsBoolean());
            break;
        case TqxParamValue::pvChar:
        case TqxParamValue::pvString:
            // Dereferenced without a test: the constructors of TqxParamValue store a std::string
            // for both of these kinds, and a new one must do so too.
            param.SetAsString(*value.Value().GetIf<std::string>());
            break;
        case TqxParamValue::pvFloat:
            param.SetAsFloat(value.Value().AsDouble());
            break;
        case TqxParamValue::pvCurrency:
            param.SetAsCurrency(value.Value().AsCurrency());
            break;
        case TqxParamValue::pvWideString:
            param.SetAsWideString(*value.Value().GetIf<std::u16string>());
            break;
        case TqxParamValue::pvInt64:
            param.SetAsLargeInt(value.Value().AsInt64());
            break;
        case TqxParamValue::pvVariant:
            if (value.Value().IsEmpty())
                param.Clear();
            else
                param.SetValue(value.Value());
            break;
        case TqxParamValue::pvObject:
            // No object: the parameter is emptied (copying from nothing must
            // not fail halfway); a parameter: its value and type, the name
            // staying this one's, and its kind when this one has none yet
            // (so a caller can make a statement's parameter an output one).
            if (value.Object() == nullptr) {
                param.Clear();
            } else {
                const TqxParam& source = *value.Object();
                if (param.ParamType() == ptUnknown)
                    param.SetParamType(source.ParamType());
                // Set before the value, so the type comes from the source parameter and is derived
                // from the variant only if the source has none.
                param.SetDataType(source.DataType());
                param.SetSize(source.Size());
                if (source.Value().IsEmpty())
                    param.Clear();
                else
                    param.SetValue(source.Value());
            }
            break;
        default:
            // The number shown for an unnamed parameter is its index in the list, skipped
            // parameters counted, not the index of the value.
            throw EqxDataSetError(
                std::u16string_view(qxFormat(qxSInvalidParamValue, param.DisplayName(int(i)))));
        }
    }
    // Found only after the matching parameters have been set, and those keep their new values.
    // With two fed parameters and three values, next is 2 and the message names index 2.
    if (next < aValues.size())
        throw EListError(qxSListIndexError, int(next));
}

// Parameters without a value add an empty variant, so the positions follow the order of the output
// parameters.
std::vector<TqxVariant> TqxParams::OutputValues() const {
    std::vector<TqxVariant> values;
    for (const auto& param : items_)
        if (param->ParamType() == ptOutput || param->ParamType() == ptInputOutput ||
            param->ParamType() == ptResult)
            values.push_back(param->Value());
    return values;
}

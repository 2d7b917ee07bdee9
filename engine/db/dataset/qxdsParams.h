// Parameters of statements and stored procedures, and the values a caller
// hands to them.
//
// A parameter has a name, a kind (input, output, both, result or not yet
// known), a data type, a size, a value and a bound flag (it has a value of
// its own, so a master data source does not feed it). The list finds its
// parameters by name without regard to case.
//
// Callers that pass a row of loose values (ExecQuery of the database
// component, ExecStoredProc) pass TqxParamValue: a small tagged value whose
// kind says how it becomes a parameter value (SetValues).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/dataset/qxdsFieldType.h"
#include "engine/ll/values/qxllVariant.h"

enum TqxParamKind : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

inline constexpr char qxSInvalidParamValue[] = "Invalid value for param '%s'";
inline constexpr char qxSUnnamedParam[] = "<UnnamedParam:%d>";
inline constexpr char qxSParamNotFound[] = "Parameter '%s' not found";

class TqxParam;

// A value for a parameter, tagged by what the caller passed.
class TqxParamValue {
public:
    enum TKind : uint8_t {
        pvNilPointer, // leaves the parameter unchanged
        pvInteger,
        pvBoolean,
        pvChar,
        pvFloat,
        pvString, // short string, PChar and ANSI text: 8-bit text
        pvCurrency,
        pvWideString, // PWideChar, wide and Unicode text
        pvInt64,
        pvVariant, // an unassigned (empty) variant clears the parameter
        pvObject,  // a parameter to copy, or none: clears the parameter
        pvOther    // anything else: refused
    };

    TqxParamValue(std::nullptr_t) : kind_(pvNilPointer) {}
    TqxParamValue(int32_t aValue) : kind_(pvInteger), variant_(aValue) {}
    TqxParamValue(bool aValue) : kind_(pvBoolean), variant_(aValue) {}
    TqxParamValue(char aValue) : kind_(pvChar), variant_(std::string(1, aValue)) {}
    TqxParamValue(double aValue) : kind_(pvFloat), variant_(aValue) {}
    TqxParamValue(const char* aValue) : kind_(pvString), variant_(std::string(aValue)) {}
    TqxParamValue(std::string aValue) : kind_(pvString), variant_(std::move(aValue)) {}
    TqxParamValue(TqxCurrency aValue) : kind_(pvCurrency), variant_(aValue) {}
    TqxParamValue(const char16_t* aValue) : kind_(pvWideString), variant_(aValue) {}
    TqxParamValue(std::u16string aValue) : kind_(pvWideString), variant_(std::move(aValue)) {}
    TqxParamValue(int64_t aValue) : kind_(pvInt64), variant_(aValue) {}
    TqxParamValue(long long aValue) : kind_(pvInt64), variant_(int64_t(aValue)) {}
    TqxParamValue(TqxVariant aValue) : kind_(pvVariant), variant_(std::move(aValue)) {}
    TqxParamValue(const TqxParam* aValue) : kind_(pvObject), object_(aValue) {}
    // A value of a kind no parameter takes (a class reference, a wide
    // character, an interface, a pointer, another object).
    static TqxParamValue Other() { return TqxParamValue(pvOther); }

    TKind Kind() const { return kind_; }
    const TqxVariant& Value() const { return variant_; }
    const TqxParam* Object() const { return object_; }

private:
    explicit TqxParamValue(TKind aKind) : kind_(aKind) {}
    TKind kind_;
    TqxVariant variant_;
    const TqxParam* object_ = nullptr;
};

class TqxParam {
public:
    TqxParam() = default;
    TqxParam(std::u16string_view aName, TqxParamKind aType, TFieldType aDataType = ftUnknown)
        : name_(aName), paramType_(aType), dataType_(aDataType) {}

    const std::u16string& Name() const { return name_; }
    void SetName(std::u16string_view aValue) { name_ = aValue; }
    TqxParamKind ParamType() const { return paramType_; }
    void SetParamType(TqxParamKind aValue) { paramType_ = aValue; }
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType aValue) { dataType_ = aValue; }
    int Size() const { return size_; }
    void SetSize(int aValue) { size_ = aValue; }
    // The value: Empty or Null when there is none.
    const TqxVariant& Value() const { return value_; }
    // Sets the value and binds the parameter; the data type follows the
    // value's type while the parameter has none.
    void SetValue(const TqxVariant& aValue);
    bool IsNull() const { return value_.IsEmpty() || value_.IsNull(); }
    bool Bound() const { return bound_; }
    void SetBound(bool aValue) { bound_ = aValue; }
    // Empties the value (the data type stays).
    void Clear() {
        value_ = TqxVariant();
        bound_ = false;
    }
    // Copies another parameter's name, kinds, size, value and bound flag.
    void Assign(const TqxParam& aSource);

    // Typed setters: they set the data type with the value.
    void SetAsString(std::string aValue);
    void SetAsWideString(std::u16string aValue);
    void SetAsInteger(int32_t aValue);
    void SetAsLargeInt(int64_t aValue);
    void SetAsFloat(double aValue);
    void SetAsBoolean(bool aValue);
    void SetAsCurrency(TqxCurrency aValue);

    // The name as messages show it: the name, or "<UnnamedParam:%d>" with
    // aIndex, its index in the list, when there is none.
    std::u16string DisplayName(int aIndex) const;

private:
    std::u16string name_;
    TqxParamKind paramType_ = ptUnknown;
    TFieldType dataType_ = ftUnknown;
    int size_ = 0;
    TqxVariant value_;
    bool bound_ = false;
};

// The data type a variant value gives a parameter without one.
TFieldType qxVarTypeToDataType(TqxVarType aType);

class TqxParams {
public:
    int Count() const { return int(items_.size()); }
    // "List index out of bounds (%d)" (EListError) outside the list.
    TqxParam& Items(int aIndex) const;
    TqxParam& CreateParam(TFieldType aDataType, std::u16string_view aName, TqxParamKind aType);
    void Clear() { items_.clear(); }
    // nullptr when none has that name (any case).
    TqxParam* FindParam(std::u16string_view aName) const;
    // "Parameter '%s' not found" (EqxDataSetError) when none has that name.
    TqxParam& ParamByName(std::u16string_view aName) const;
    // Copies the values (and data types) of the parameters of aSource that
    // have a namesake here.
    void AssignValues(const TqxParams& aSource);
    // The list becomes a copy of aSource.
    void Assign(const TqxParams& aSource);
    // Gives aValues in order to the parameters a caller feeds (kind unknown,
    // input or input-output; output and result parameters are skipped), each
    // by its kind; a value of a kind none takes fails with "Invalid value for
    // param '%s'" (EqxDataSetError), and more values than such parameters
    // with "List index out of bounds (%d)" (EListError).
    void SetValues(std::span<const TqxParamValue> aValues);
    // The values of the output, input-output and result parameters, in order.
    std::vector<TqxVariant> OutputValues() const;

private:
    std::vector<std::unique_ptr<TqxParam>> items_;
};

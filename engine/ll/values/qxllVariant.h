// The engine's variant: a small value that holds one typed value or nothing.
//
// It carries values where the engine passes them untyped: the typed value
// streams (qxllStreams), the exception data, default values and field
// conversions. The types are the original's variant types the engine uses;
// the conversions follow its run-time library's variant conversions, with
// texts formatted by the project's default format settings, and raise
// EVariantTypeCastError (or EVariantOverflowError) where it raised them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/ll/values/qxllBcd.h"

// A currency amount in units of 1/10000.
struct TqxCurrency {
    int64_t units = 0;
    bool operator==(const TqxCurrency&) const = default;
};

// A date and time: days since 1899-12-30, the fraction being the time of day.
struct TqxDateTime {
    double days = 0;
    bool operator==(const TqxDateTime&) const = default;
};

// The variant's null (as opposed to empty, "no value assigned").
struct TqxNull {
    bool operator==(const TqxNull&) const = default;
};

// The variant's types, in the order of TqxVariant's alternatives.
enum class TqxVarType : uint8_t {
    Empty,
    Null,
    ShortInt, // signed 8-bit
    Byte,     // unsigned 8-bit
    SmallInt, // signed 16-bit
    Word,     // unsigned 16-bit
    Integer,  // signed 32-bit
    LongWord, // unsigned 32-bit
    Int64,
    UInt64,
    Single,
    Double,
    Currency,
    Date,
    Boolean,
    AnsiString, // 8-bit text in the default code page
    UString,    // UTF-16 text
    Bcd,
    Bytes, // byte array
    Array  // array of variants (several key values, a composite key)
};

class TqxVariant {
public:
    using TBytes = std::vector<uint8_t>;
    // An array of variants, one dimension, from 0. It converts to no scalar
    // type and no stored format holds one.
    using TArray = std::vector<TqxVariant>;

    TqxVariant() = default;
    TqxVariant(TqxNull) : v_(TqxNull{}) {}
    TqxVariant(int8_t v) : v_(v) {}
    TqxVariant(uint8_t v) : v_(v) {}
    TqxVariant(int16_t v) : v_(v) {}
    TqxVariant(uint16_t v) : v_(v) {}
    TqxVariant(int32_t v) : v_(v) {}
    TqxVariant(uint32_t v) : v_(v) {}
    TqxVariant(int64_t v) : v_(v) {}
    TqxVariant(uint64_t v) : v_(v) {}
    TqxVariant(long long v) : v_(static_cast<int64_t>(v)) {}
    TqxVariant(unsigned long long v) : v_(static_cast<uint64_t>(v)) {}
    TqxVariant(float v) : v_(v) {}
    TqxVariant(double v) : v_(v) {}
    TqxVariant(TqxCurrency v) : v_(v) {}
    TqxVariant(TqxDateTime v) : v_(v) {}
    TqxVariant(bool v) : v_(v) {}
    // 8-bit text in the default code page.
    explicit TqxVariant(std::string v) : v_(std::move(v)) {}
    TqxVariant(std::u16string v) : v_(std::move(v)) {}
    TqxVariant(std::u16string_view v) : v_(std::u16string(v)) {}
    TqxVariant(const char16_t* v) : v_(std::u16string(v)) {}
    TqxVariant(const TBcd& v) : v_(v) {}
    TqxVariant(TBytes v) : v_(std::move(v)) {}
    TqxVariant(TArray v) : v_(std::move(v)) {}
    // A pointer would silently become a Boolean.
    TqxVariant(const char*) = delete;
    TqxVariant(const void*) = delete;

    static TqxVariant Null() { return TqxVariant(TqxNull{}); }

    TqxVarType VarType() const { return static_cast<TqxVarType>(v_.index()); }
    bool IsEmpty() const { return VarType() == TqxVarType::Empty; }
    bool IsNull() const { return VarType() == TqxVarType::Null; }
    // Any integer type.
    bool IsOrdinal() const;
    // Single or Double.
    bool IsFloat() const;
    // AnsiString or UString.
    bool IsString() const;
    bool IsArray() const { return VarType() == TqxVarType::Array; }

    // The held value; std::bad_variant_access when it holds another type.
    template <class T>
    const T& Get() const {
        return std::get<T>(v_);
    }
    template <class T>
    const T* GetIf() const {
        return std::get_if<T>(&v_);
    }
    // The same for a change of the held value in place.
    template <class T>
    T* GetIf() {
        return std::get_if<T>(&v_);
    }

    // Sets the held value in place, as assigning TqxVariant(aValue) would,
    // without a variant made and moved in.
    template <class T>
    void Set(T aValue) {
        v_.template emplace<T>(std::move(aValue));
    }
    // Makes the variant hold a UTF-16 text and returns it to be filled: the
    // text held before, with its room (and its content, for the caller to
    // replace), when it held one, else an empty text.
    std::u16string& TextForWrite() {
        if (auto* text = std::get_if<std::u16string>(&v_))
            return *text;
        return v_.template emplace<std::u16string>();
    }

    // Conversions. Empty converts to the type's zero (the empty text, 0,
    // false); Null, byte arrays and arrays of variants do not convert (an
    // array raises the type-cast error whatever its elements).
    std::u16string AsString() const;
    // The text in the default code page.
    std::string AsAnsiString() const;
    int64_t AsInt64() const;
    int32_t AsInteger() const;
    bool AsBoolean() const;
    double AsDouble() const;
    TqxCurrency AsCurrency() const;
    TqxDateTime AsDateTime() const;
    TBytes AsBytes() const;

    // Same type and same value (Bcd compared byte by byte; arrays of the same
    // length element by element).
    bool operator==(const TqxVariant& other) const;

    // The original's name of a type ("Integer", "UnicodeString", ...), as the
    // conversion errors show it.
    static const char* TypeName(TqxVarType type);

private:
    std::variant<std::monostate, TqxNull, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
                 int64_t, uint64_t, float, double, TqxCurrency, TqxDateTime, bool, std::string,
                 std::u16string, TBcd, TBytes, TArray>
        v_;
};

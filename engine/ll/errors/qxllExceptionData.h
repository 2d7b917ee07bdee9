// Exception data: a tree of named, typed values that travels with an engine
// exception (EqxBaseException::GetExceptionData) and across the engine
// boundary inside a message text.
//
// Values are reference-counted (std::shared_ptr). A container holds values in
// the order they were added; names need not be unique.
//
// Stream form (TqxReader/TqxWriter values): a value is its tag as an integer,
// its name as a string, then its body:
//   0 text     a string            3 double     a float
//   1 integer  a 64-bit integer    4 variant    a variant
//   2 Boolean  a Boolean           5 container  list begin, values, list end
// Text form: the Base64 of a stream holding the identifier "EDV", the
// version as an integer, and the value tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"

class TqxReader;
class TqxWriter;
class IqxExceptionDataValue;
class IqxExceptionDataContainer;

using IqxExceptionDataValuePtr = std::shared_ptr<IqxExceptionDataValue>;
using IqxExceptionDataContainerPtr = std::shared_ptr<IqxExceptionDataContainer>;

// The value tags of the stream form.
enum TqxExceptionDataValueType : uint8_t {
    edvtString = 0,
    edvtInteger = 1,
    edvtBoolean = 2,
    edvtFloat = 3,
    edvtVariant = 4,
    edvtContainer = 5
};

// Receives one line of the readable form.
using TqxExceptionDataLineCallback = void (*)(const std::u16string& line, void* data);

class IqxExceptionDataValue {
public:
    virtual ~IqxExceptionDataValue() = default;

    virtual std::u16string GetName() const = 0;
    // The tag (TqxExceptionDataValueType).
    virtual uint8_t GetValueType() const = 0;
    virtual std::u16string GetAsString() const = 0;
    virtual int64_t GetAsInt64() const = 0;
    virtual bool GetAsBoolean() const = 0;
    virtual double GetAsReal() const = 0;
    virtual TqxVariant GetAsVariant() const = 0;
    virtual IqxExceptionDataContainerPtr GetAsContainer() = 0;
    // The Base64 text form for a peer of the given version.
    virtual std::u16string GetAsText(uint32_t version) const = 0;
    // The readable form: every line followed by CR LF.
    virtual std::u16string ToString() const = 0;
    virtual void SaveToWriter(TqxWriter& writer, uint32_t version) const = 0;
    // The readable form line by line, indented two blanks per level.
    virtual void WriteLines(int level, TqxExceptionDataLineCallback callback, void* data) const = 0;
};

// An object that adds its own values to a container.
class IqxExceptionData {
public:
    virtual void AddExceptionData(IqxExceptionDataContainer& container) = 0;

protected:
    ~IqxExceptionData() = default;
};

class IqxExceptionDataContainer : public virtual IqxExceptionDataValue {
public:
    virtual void AddString(std::u16string_view name, std::u16string_view text) = 0;
    virtual void AddInt64(std::u16string_view name, int64_t value) = 0;
    virtual void AddBoolean(std::u16string_view name, bool value) = 0;
    virtual void AddFloat(std::u16string_view name, double value) = 0;
    virtual void AddVariant(std::u16string_view name, const TqxVariant& value) = 0;
    // Stored zero-extended as an integer value.
    virtual void AddCardinal(std::u16string_view name, uint32_t value) = 0;
    // A new, empty sub-container.
    virtual IqxExceptionDataContainerPtr AddContainer(std::u16string_view name) = 0;
    virtual int32_t GetCount() const = 0;
    // ERangeError outside 0..count-1.
    virtual IqxExceptionDataValuePtr GetValue(int32_t index) const = 0;

    // An object's values: one that implements IqxExceptionData fills a new
    // sub-container of that name; a string list with at least one line gives
    // a sub-container of text values, one per line ("name=value" lines by
    // their name, others as "[index]"); any other object (an empty string list
    // too) adds a text value with its text form (a list's text, an object's
    // ToString(), else its class name); nullptr adds nothing.
    template <class T>
    void AddObject(std::u16string_view name, T* object) {
        if (!object)
            return;
        if constexpr (std::is_polymorphic_v<T>) {
            if (auto* data =
                    dynamic_cast<IqxExceptionData*>(const_cast<std::remove_cv_t<T>*>(object))) {
                AddObjectData(name, *data);
                return;
            }
        }
        if constexpr (std::is_base_of_v<TStringList, T>) {
            if (!AddStringList(name, *object))
                AddString(name, object->Text());
        } else if constexpr (requires { object->ToString(); })
            AddString(name, object->ToString());
        else
            AddString(name, qxTypeName(typeid(*object)));
    }

protected:
    virtual void AddObjectData(std::u16string_view name, IqxExceptionData& data) = 0;
    // False for an empty list (which then counts as any other object).
    virtual bool AddStringList(std::u16string_view name, const TStringList& list) = 0;
};

// A new empty container.
IqxExceptionDataContainerPtr qxNewExceptionDataContainer(std::u16string_view name);
// The value tree of a text form. An identifier other than "EDV" (any case),
// an unknown tag, containers nested deeper than qxMaxExceptionDataDepth or
// malformed Base64 fail with EqxBaseException qxeIncompatibleStream; a Base64 length that is
// not a multiple of 4 above 3 fails with "Base64ToStr: illegal input length!".
IqxExceptionDataValuePtr qxExceptionDataFromText(std::u16string_view text);
// One value (tag, name, body) from a reader.
IqxExceptionDataValuePtr qxReadExceptionDataValue(TqxReader& reader, uint32_t version);

inline constexpr int qxMaxExceptionDataDepth = 64;

// Base64 with the standard alphabet and "=" padding.
std::u16string qxBase64Encode(std::string_view bytes);
std::string qxBase64Decode(std::u16string_view text);

// SQL filters: an SQL condition over the cursor's fields, evaluated for every
// record by the SQL engine.
//
// This layer does not know SQL: the engine makes a statement of the class in
// the process-wide variable SqlFilterStatementClass, which the SQL engine
// assigns when it starts; without it SQL filters cannot be made.
//
// Body in the filter descriptor stream (after the class name):
//
//   1 byte    version, 1 or 2 (the writer writes 2)
//   4 bytes   signed length n
//   v = 1     n bytes of 8-bit text (the default code page)
//   v = 2     n UTF-16 code units
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/keys/qxsdFilterDescriptorBase.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"

class IqxFieldsSource;
class TqxBaseSqlFilterDescriptor;
class TqxLocaleDescriptor;

// The metaclass of SQL filter descriptors: besides the stream constructor it
// knows the constructor from an SQL text.
class TqxSqlFilterDescriptorClass : public TqxClassOf<TqxBaseFilterDescriptor, TStream&> {
public:
    using TextFactory = TqxBaseSqlFilterDescriptor* (*)(std::u16string_view);
    struct Factories {
        Factory stream;
        TextFactory text;
    };

    TqxSqlFilterDescriptorClass(std::u16string_view aName, const TqxClass* aParent,
                                Factories aFactories, TqxClassFamily* aOwnFamily = nullptr)
        : TqxClassOf(aName, aParent, aFactories.stream, aOwnFamily), text_(aFactories.text) {}

    template <class Self>
    static Factories FactoryFor() {
        if constexpr (std::is_abstract_v<Self>)
            return {nullptr, nullptr};
        else
            return {TqxClassOf::FactoryFor<Self>(),
                    [](std::u16string_view aText) -> TqxBaseSqlFilterDescriptor* {
                        return new Self(aText);
                    }};
    }

    // A descriptor of this class holding aText.
    std::unique_ptr<TqxBaseSqlFilterDescriptor> CreateFromText(std::u16string_view aText) const;

private:
    TextFactory text_;
};

class TqxBaseSqlFilterDescriptor : public TqxBaseFilterDescriptor {
public:
    using ClassRefType = TqxSqlFilterDescriptorClass;
    QX_CLASS(TqxBaseSqlFilterDescriptor, TqxBaseFilterDescriptor)

public:
    // Reads the body: qxeIncompatibleStream for another version, a negative length or a body
    // shorter than its stated length.
    explicit TqxBaseSqlFilterDescriptor(TStream& aStream);
    explicit TqxBaseSqlFilterDescriptor(std::u16string_view aExpression)
        : bsfdExpression(aExpression) {}

    const std::u16string& Expression() const { return bsfdExpression; }
    uint32_t WriteToStream(TStream& aStream, int32_t aVersion) const override;

private:
    std::u16string bsfdExpression;
};

class TqxSqlFilterDescriptor : public TqxBaseSqlFilterDescriptor {
    QX_CLASS(TqxSqlFilterDescriptor, TqxBaseSqlFilterDescriptor)

public:
    using TqxBaseSqlFilterDescriptor::TqxBaseSqlFilterDescriptor;
};

// The SQL condition that the SQL engine implements: made once per filter
// engine from the SQL text, asked for every record.
class TqxBaseSqlFilterStatement : public TqxObject {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseSqlFilterStatement, IqxFieldsSource*, std::u16string_view>;
    static const ClassRefType& StaticClass();
    virtual const TqxClass& ClassType() const { return StaticClass(); }

    TqxBaseSqlFilterStatement(IqxFieldsSource* aFieldsSource, std::u16string_view aSqlText);

    // Runs the evaluation with aBuffer under test; any exception of the
    // evaluation answers false.
    bool MatchesBuffer(const uint8_t* aBuffer);

    // For the SQL engine: the field's index, or the fields source's negative
    // answer; -1 for a BLOB field when the source cannot read BLOBs. A found
    // field also gives its type, units, decimals and locale.
    int32_t FindField(std::u16string_view aName, TqxFieldType& aType, int32_t& aSize,
                      int32_t& aDecimals, TqxLocaleDescriptor*& aLocale);
    // The value of a field of the buffer under test; Null when none is.
    TqxVariant FieldValue(int32_t aField);

    IqxFieldsSource* FieldsSource() const { return bsfsFieldsSource; }
    const uint8_t* Buffer() const { return bsfsBuffer; }

protected:
    // Whether the buffer under test satisfies the condition.
    virtual bool Evaluate() = 0;

    IqxFieldsSource* bsfsFieldsSource;
    const uint8_t* bsfsBuffer = nullptr;
};

// The statement class of SQL filters; the SQL engine assigns it at start.
extern std::atomic<const TqxBaseSqlFilterStatement::ClassRefType*> SqlFilterStatementClass;

class TqxBaseSqlFilterEngine : public TqxBaseFilterEngine {
    QX_CLASS(TqxBaseSqlFilterEngine, TqxBaseFilterEngine)

public:
    using TqxBaseFilterEngine::TqxBaseFilterEngine;
};

class TqxSqlFilterEngine : public TqxBaseSqlFilterEngine {
    QX_CLASS(TqxSqlFilterEngine, TqxBaseSqlFilterEngine)

public:
    // aDescriptor must be an SQL filter descriptor; without a statement class
    // qxeCapabilityNotSupported "SQL Filters require SqlFilterStatementClass to be assigned".
    TqxSqlFilterEngine(const TqxBaseFilterDescriptor& aDescriptor, IqxFieldsSource* aFieldsSource);
    ~TqxSqlFilterEngine() override;

    std::unique_ptr<TqxBaseFilterDescriptor> CreateDescriptor() const override;
    // True when inactive or without a buffer; else the statement's answer.
    bool MatchesBuffer(const uint8_t* aBuffer) override;
    // "Active" and "Expression".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

    TqxBaseSqlFilterStatement* Statement() const { return sfeStatement.get(); }

private:
    std::u16string sfeExpression;
    std::unique_ptr<TqxBaseSqlFilterStatement> sfeStatement;
};

// Registers the SQL filter's descriptor and engine classes.
void qxRegisterSqlFilterClasses();
void qxUnregisterSqlFilterClasses();

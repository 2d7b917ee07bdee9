// Simple-expression filters: a CANExpr block (qxsdCANExpr.h) evaluated for
// every record.
//
// The descriptor holds the block, the code page of its text constants (-1:
// none, the thread's code page applies) and the filter text it was built
// from. Every block is checked (qxCheckCANExpr) when a descriptor is made: a
// bad block given in memory raises qxeInvalidFilter "Invalid Filter", one read from a
// stream qxeIncompatibleStream "Incompatible stream", each with the reason appended.
//
// Body in the filter descriptor stream (after the class name):
//
//   1 byte    version v, 1 to 4
//   2 bytes   block length L, then L bytes of the CANExpr block
//   v = 2     2 bytes n, then n bytes of 8-bit filter text
//   v = 3, 4  2 bytes n, then n UTF-16 code units of filter text
//   v = 4     4 bytes: the code page (signed)
//
// The writer uses v = 1 without a filter text, v = 3 with one, and v = 4 when
// the peer's version is above 30001 and the code page is 0 or more; a filter
// text longer than 65,535 code units is refused (qxeInvalidFilter), never cut.
//
// Evaluation (per record, allocating only for text comparisons):
//   unary     "is blank" / "not blank" test a value for null; "not" negates
//   binary    "and" / "or" short-circuit; other operators compare the two
//             operands exactly (not partial, case-sensitive)
//   compare   a comparison with the node's partial length and case flag
//   field     the field's value; as a condition: whether the field exists
//   constant  its value; as a condition: true
//   continue  true when its value is not 0
// A comparison orders nulls first, then compares by the kind of the left
// value's type (Boolean, integer, float, date-time, text or bytes), reading the
// right value as that kind; floats and date-times equal within a relative
// tolerance. "like" passes when the right text occurs in the left text as it
// stands ("%" and "_" have no special meaning).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/sd/keys/qxsdFilterDescriptorBase.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"

class TqxBaseSimpleExpressionFilterDescriptor : public TqxBaseFilterDescriptor {
    QX_CLASS(TqxBaseSimpleExpressionFilterDescriptor, TqxBaseFilterDescriptor)

public:
    // Reads the body (qxeIncompatibleStream when it is bad or cut short).
    explicit TqxBaseSimpleExpressionFilterDescriptor(TStream& aStream);
    // The block's first iTotalSize bytes of the aAvailable bytes at aBlock;
    // nullptr or a stated size of 0 give the empty expression. aCodePage -1:
    // none.
    TqxBaseSimpleExpressionFilterDescriptor(const uint8_t* aBlock, size_t aAvailable,
                                            int32_t aCodePage);
    TqxBaseSimpleExpressionFilterDescriptor(const uint8_t* aBlock, size_t aAvailable,
                                            std::u16string_view aFilterText, int32_t aCodePage);
    TqxBaseSimpleExpressionFilterDescriptor(const TqxCANExpr& aExpression, int32_t aCodePage);
    TqxBaseSimpleExpressionFilterDescriptor(const TqxCANExpr& aExpression,
                                            std::u16string_view aFilterText, int32_t aCodePage);

    const TqxCANExpr& Expression() const { return bsfdExpression; }
    int32_t CodePage() const { return bsfdCodePage; }
    const std::u16string& FilterText() const { return bsfdFilterText; }

    uint32_t WriteToStream(TStream& aStream, int32_t aVersion) const override;

private:
    void Init(const uint8_t* aBlock, size_t aAvailable, int32_t aCodePage);

    TqxCANExpr bsfdExpression;
    int32_t bsfdCodePage = -1;
    std::u16string bsfdFilterText;
};

class TqxSimpleExpressionFilterDescriptor : public TqxBaseSimpleExpressionFilterDescriptor {
    QX_CLASS(TqxSimpleExpressionFilterDescriptor, TqxBaseSimpleExpressionFilterDescriptor)

public:
    using TqxBaseSimpleExpressionFilterDescriptor::TqxBaseSimpleExpressionFilterDescriptor;
};

class TqxBaseSimpleExpressionFilterEngine : public TqxBaseFilterEngine {
    QX_CLASS(TqxBaseSimpleExpressionFilterEngine, TqxBaseFilterEngine)

public:
    using TqxBaseFilterEngine::TqxBaseFilterEngine;
};

class TqxSimpleExpressionFilterEngine : public TqxBaseSimpleExpressionFilterEngine {
    QX_CLASS(TqxSimpleExpressionFilterEngine, TqxBaseSimpleExpressionFilterEngine)

public:
    // aDescriptor must be a simple-expression descriptor; its code page is
    // used when it is 0 or more, else the thread's code page.
    TqxSimpleExpressionFilterEngine(const TqxBaseFilterDescriptor& aDescriptor,
                                    IqxFieldsSource* aFieldsSource);

    // A simple-expression descriptor with the block, the text and the code
    // page (-1 when the descriptor had none).
    std::unique_ptr<TqxBaseFilterDescriptor> CreateDescriptor() const override;
    // True when inactive or the expression is empty; else the root's value.
    bool MatchesBuffer(const uint8_t* aBuffer) override;
    // "Active", "FilterText" and "CodePage" when set.
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

    uint16_t CodePage() const { return sfeCodePage; }
    bool HasCodePage() const { return sfeHasCodePage; }

private:
    TqxCANExpr sfeExpression;
    std::u16string sfeFilterText;
    bool sfeHasCodePage;
    uint16_t sfeCodePage;
    // The field names of the block's field nodes, by node offset.
    std::unordered_map<size_t, std::u16string> sfeFieldNames;
};

// Registers the simple-expression filter's descriptor and engine classes.
void qxRegisterSimpleExpressionFilterClasses();
void qxUnregisterSimpleExpressionFilterClasses();

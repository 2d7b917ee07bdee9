// Native comparers: equality of two fields of the same type tested on the
// bytes of the current records, without building values. A comparison
// predicate installs one for a column-to-column = or <> when it binds.
//
// Compare answers 0 when either field is NULL (F1 asked first), 1 when the
// fields differ, 2 when they are equal. Text compares by its stored bytes,
// exactly: no collation, no trailing-blank rule.
//
// Booleans are equal when both bytes are zero or both are non-zero, as the
// value comparison has it. Every text scan stays inside its field: a
// ShortString's length byte above the field's units counts as the units, and
// a NullString or WideString without a terminator ends at the field's end.
#pragma once

#include <cstdint>

#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlDataType.h"

class TqxSqlFieldProxy;

class TqxSqlNativeComparer {
public:
    TqxSqlNativeComparer(TqxSqlFieldProxy* aField1, TqxSqlFieldProxy* aField2)
        : F1(aField1), F2(aField2) {}
    virtual ~TqxSqlNativeComparer() = default;
    TqxSqlNativeComparer(const TqxSqlNativeComparer&) = delete;
    TqxSqlNativeComparer& operator=(const TqxSqlNativeComparer&) = delete;

    // 0 NULL, 1 unequal, 2 equal.
    virtual uint8_t Compare() = 0;

    TqxSqlFieldProxy* F1;
    TqxSqlFieldProxy* F2;

protected:
    // 0 when either is NULL; else 1 + aEqual(buffer 1, buffer 2).
    template <class Equal>
    uint8_t CompareWith(Equal aEqual);
};

#define QX_SQL_NATIVE_COMPARER(Name)                                                               \
    class Name : public TqxSqlNativeComparer {                                                     \
    public:                                                                                        \
        using TqxSqlNativeComparer::TqxSqlNativeComparer;                                          \
        uint8_t Compare() override;                                                                \
    };

QX_SQL_NATIVE_COMPARER(TqxSqlBooleanComparer)
QX_SQL_NATIVE_COMPARER(TqxSqlCharComparer)
QX_SQL_NATIVE_COMPARER(TqxSqlWideCharComparer)
QX_SQL_NATIVE_COMPARER(TqxSqlByteComparer)
QX_SQL_NATIVE_COMPARER(TqxSqlWord16Comparer)
QX_SQL_NATIVE_COMPARER(TqxSqlWord32Comparer)
QX_SQL_NATIVE_COMPARER(TqxSqlInt8Comparer)
QX_SQL_NATIVE_COMPARER(TqxSqlInt16Comparer)
QX_SQL_NATIVE_COMPARER(TqxSqlInt32Comparer)
QX_SQL_NATIVE_COMPARER(TqxSqlInt64Comparer)
QX_SQL_NATIVE_COMPARER(TqxSqlShortStringComparer)
QX_SQL_NATIVE_COMPARER(TqxSqlNullStringComparer)
QX_SQL_NATIVE_COMPARER(TqxSqlWideStringComparer)

#undef QX_SQL_NATIVE_COMPARER

// A new comparer for two fields of the same type (by aField1's type), or
// nullptr: ShortString and NullString only when both fields use the same
// locale; floating, currency, BCD, date-time, BLOB, byte-array, GUID,
// RecRev and interval fields never.
TqxSqlNativeComparer* qxSqlChooseNativeComparer(TqxSqlFieldProxy* aField1,
                                                TqxSqlFieldProxy* aField2);

// The string comparison options of a column definition, CAST, GROUP BY or
// ORDER BY item. Printed as " IGNORE KANA TYPE", " IGNORE NON-SPACE",
// " IGNORE SYMBOLS", " IGNORE WIDTH", " USE STRING SORT" for each set flag.
// Stream body: the five flags as Booleans in that order. Traverse calls
// nothing, not even for the node itself.
class TqxSqlCompareFlags : public TqxSqlNode {
    QX_CLASS(TqxSqlCompareFlags, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    // A node under AParent holding the flags the grammar read.
    TqxSqlCompareFlags(TqxSqlNode* AParent, const TqxSqlCompareFlagValues& aValues);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    bool FIgnoreSymbols = false;
    bool FIgnoreNonSpace = false;
    bool FIgnoreWidth = false;
    bool FIgnoreKanaType = false;
    bool FUseStringSort = false;
};

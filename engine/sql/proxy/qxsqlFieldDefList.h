// The column list of a table a statement creates, and one segment of an
// index it creates.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/front/qxsqlContext.h"

class TqxLocaleDescriptor;
class TqxSqlExprNode;

// One column to create.
struct TqxSqlFieldDefProxyRec {
    std::u16string fdName;
    std::u16string fdDescription;
    TqxFieldType fdType = qxtInt32;
    int32_t fdUnits = 0;
    int32_t fdDecimals = 0;
    int32_t fdIncStart = 1;
    int32_t fdIncStep = 1;
    bool fdRequired = false;
    TqxSqlDefaultType fdDefaultType = dtNull;
    TqxVariant fdDefaultValue;
    // A hidden column.
    bool fdInternalField = false;
    std::unique_ptr<TqxLocaleDescriptor> fdLocaleDesc;
    bool fdAggregate = false;
    // The expression that computes the column (not owned).
    TqxSqlExprNode* fdExpression = nullptr;

    TqxSqlFieldDefProxyRec();
    ~TqxSqlFieldDefProxyRec();
};

// The size a column of aType is made with: 255 for a string column given
// none.
int32_t qxSqlFieldDefUnits(TqxFieldType aType, int32_t aUnits);
// Whether two columns make the same field of a table (the required flag
// aside): name, type, size, decimals, hidden flag and the locale's stored
// form.
bool qxSqlSameTableField(const TqxSqlFieldDefProxyRec& a, const TqxSqlFieldDefProxyRec& b);

class TqxSqlFieldDefList : public TqxObject {
public:
    TqxSqlFieldDefList();
    ~TqxSqlFieldDefList() override;

    // A column that is no aggregate, with a copy of aLocaleDesc (may be
    // nullptr).
    void AddField(std::u16string_view aName, std::u16string_view aDescription, TqxFieldType aType,
                  int32_t aUnits, int32_t aDecimals, int32_t aIncStart, int32_t aIncStep,
                  bool aRequired, TqxSqlDefaultType aDefaultType, const TqxVariant& aDefaultValue,
                  bool aHidden, const TqxLocaleDescriptor* aLocaleDesc,
                  TqxSqlExprNode* aExpression);
    // The same with the aggregate flag; aLocaleDesc is taken over.
    void AddField_3(std::u16string_view aName, std::u16string_view aDescription,
                    TqxFieldType aType, int32_t aUnits, int32_t aDecimals, int32_t aIncStart,
                    int32_t aIncStep, bool aRequired, TqxSqlDefaultType aDefaultType,
                    const TqxVariant& aDefaultValue, bool aHidden,
                    std::unique_ptr<TqxLocaleDescriptor> aLocaleDesc, bool aAggregate,
                    TqxSqlExprNode* aExpression);
    // A whole record, taken over unchanged.
    void AddField_2(std::unique_ptr<TqxSqlFieldDefProxyRec> aRecord);
    // At aPosition; aLocaleDesc taken over.
    void InsertField(int32_t aPosition, std::u16string_view aName,
                     std::u16string_view aDescription, TqxFieldType aType, int32_t aUnits,
                     int32_t aDecimals, int32_t aIncStart, int32_t aIncStep, bool aRequired,
                     TqxSqlDefaultType aDefaultType, const TqxVariant& aDefaultValue,
                     bool aHidden, std::unique_ptr<TqxLocaleDescriptor> aLocaleDesc,
                     TqxSqlExprNode* aExpression);
    // The common end: the auto-increment checks, size 255 for sizeless
    // strings, a duplicate name refused.
    void InsertField_2(int32_t aPosition, std::u16string_view aName,
                       std::u16string_view aDescription, TqxFieldType aType, int32_t aUnits,
                       int32_t aDecimals, int32_t aIncStart, int32_t aIncStep, bool aRequired,
                       TqxSqlDefaultType aDefaultType, const TqxVariant& aDefaultValue,
                       bool aHidden, std::unique_ptr<TqxLocaleDescriptor> aLocaleDesc,
                       bool aAggregate, TqxSqlExprNode* aExpression);
    // EqxInternalSQLException "Column not found:"name"" for an unknown name.
    void SetRequired(std::u16string_view aName);
    int32_t GetCount() const { return int32_t(FieldList.size()); }
    // ERangeError outside the list.
    TqxSqlFieldDefProxyRec* GetField(int32_t aIndex) const;
    bool FieldExists(std::u16string_view aName) const;
    // Each column takes the common type of itself and aOther's column at the
    // same position (UNION, EXCEPT, INTERSECT); incompatible types raise.
    void CoerceTypes(const TqxSqlFieldDefList& aOther);

private:
    struct NameLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    std::vector<std::unique_ptr<TqxSqlFieldDefProxyRec>> FieldList;
    std::map<std::u16string, TqxSqlFieldDefProxyRec*, NameLess> FieldNames;
};

// The key-field descriptor an index segment needs.
enum TqxSqlKeyFieldDescriptorType : uint8_t { kfdtPlain, kfdtSimpleText, kfdtExtendedText };

// One segment of an index to create.
class TqxIndexFieldDef {
public:
    TqxIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase,
                     bool aIgnoreKanaType, bool aIgnoreNonSpace, bool aIgnoreSymbols,
                     bool aIgnoreWidth, uint32_t aLocale, bool aUseStringSort,
                     TqxNullBehaviour aNullBehaviour);
    // The five options from a string-compare flag mask: 2 ignore non-space,
    // 4 ignore symbols, 0x1000 string sort, 0x10000 ignore kana type,
    // 0x20000 ignore width.
    static TqxIndexFieldDef Create_2(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase,
                                     uint32_t aCompareFlags, uint32_t aLocale,
                                     TqxNullBehaviour aNullBehaviour);
    TqxSqlKeyFieldDescriptorType DescriptorTypeNeeded() const;

    int32_t ifdFieldIndex;
    bool ifdDescending;
    bool ifdIgnoreCase;
    bool ifdIgnoreKanaType;
    bool ifdIgnoreNonSpace;
    bool ifdIgnoreSymbols;
    bool ifdIgnoreWidth;
    uint32_t ifdLocale;
    bool ifdUseStringSort;
    TqxNullBehaviour ifdNullBehaviour;
};

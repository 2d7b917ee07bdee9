/*
 * Keeps the columns of a table to be created, in order and findable by name, and the options of an
 * index segment. FieldList owns the records and gives their order, while FieldNames points into
 * the same records under a key that ignores case; both must change together. The adding calls that
 * take single values all meet in InsertField_2, which checks and completes them, whereas a ready
 * record goes in as it is. For set operations CoerceTypes then widens the collected columns in
 * place against a second list.
 */
#include "engine/sql/proxy/qxsqlFieldDefList.h"

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlSimpleFunc.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

TqxSqlFieldDefProxyRec::TqxSqlFieldDefProxyRec() = default;
TqxSqlFieldDefProxyRec::~TqxSqlFieldDefProxyRec() = default;

int32_t qxSqlFieldDefUnits(TqxFieldType aType, int32_t aUnits) {
    // Only a zero size is replaced: qxtWideString with 0 becomes 255 and with 20 stays 20, while
    // qxtByteArray with 0 stays 0.
    if ((aType == qxtShortString || aType == qxtNullString || aType == qxtWideString) &&
        aUnits == 0)
        return 255;
    return aUnits;
}

bool qxSqlSameTableField(const TqxSqlFieldDefProxyRec& a, const TqxSqlFieldDefProxyRec& b) {
    // Names must match exactly here, so "Id" and "ID" count as different although a list would
    // refuse to hold both. Description, auto-increment values and defaults are not compared. Two
    // missing locales are equal; one missing locale is a difference.
    if (a.fdName != b.fdName || a.fdType != b.fdType || a.fdUnits != b.fdUnits ||
        a.fdDecimals != b.fdDecimals || a.fdInternalField != b.fdInternalField ||
        (a.fdLocaleDesc == nullptr) != (b.fdLocaleDesc == nullptr))
        return false;
    // The same bytes as a dictionary writes them.
    return !a.fdLocaleDesc || a.fdLocaleDesc->SameStoredForm(*b.fdLocaleDesc);
}

namespace {

// Gives the new column a descriptor of its own, so the caller's one may go away afterwards. No
// locale stays no locale.
std::unique_ptr<TqxLocaleDescriptor> qxfdlCopyLocale(const TqxLocaleDescriptor* aSource) {
    if (!aSource)
        return nullptr;
    auto copy = std::make_unique<TqxLocaleDescriptor>(nullptr);
    copy->Assign(*aSource);
    return copy;
}

// The common type of a column of a set operation: the type-combination
// table of CASE, but Double with any number other than Extended and
// Currency stays Double, and Int64 with any integer type stays Int64 (the
// CASE table lets RecRev win).
TqxFieldType qxfdlSetOperationType(TqxFieldType a, TqxFieldType b) {
    // Both special cases look at the left type first: Double with Int32 is settled here, Int32
    // with Double goes on to qxSqlCombinedType.
    if (a == qxtDouble && qxSqlIsNumericType(b) && b != qxtExtended && b != qxtCurrency)
        return qxtDouble;
    if (a == qxtInt64 && qxSqlIsIntegerType(b))
        return qxtInt64;
    return qxSqlCombinedType(a, b);
}

} // namespace

bool TqxSqlFieldDefList::NameLess::operator()(const std::u16string& a,
                                               const std::u16string& b) const {
    // This order decides what a duplicate is: names that differ only in case compare as equal and
    // share one key.
    return qxSqlCompareNamesIC(a, b) < 0;
}

TqxSqlFieldDefList::TqxSqlFieldDefList() = default;
TqxSqlFieldDefList::~TqxSqlFieldDefList() = default;

void TqxSqlFieldDefList::AddField(std::u16string_view aName, std::u16string_view aDescription,
                                  TqxFieldType aType, int32_t aUnits, int32_t aDecimals,
                                  int32_t aIncStart, int32_t aIncStep, bool aRequired,
                                  TqxSqlDefaultType aDefaultType, const TqxVariant& aDefaultValue,
                                  bool aHidden, const TqxLocaleDescriptor* aLocaleDesc,
                                  TqxSqlExprNode* aExpression) {
    // Inserting at the current count appends. The locale is copied because the caller keeps its
    // own; the false marks a column that is no aggregate.
    InsertField_2(GetCount(), aName, aDescription, aType, aUnits, aDecimals, aIncStart, aIncStep,
                  aRequired, aDefaultType, aDefaultValue, aHidden, qxfdlCopyLocale(aLocaleDesc),
                  false, aExpression);
}

void TqxSqlFieldDefList::AddField_3(std::u16string_view aName, std::u16string_view aDescription,
                                    TqxFieldType aType, int32_t aUnits, int32_t aDecimals,
                                    int32_t aIncStart, int32_t aIncStep, bool aRequired,
                                    TqxSqlDefaultType aDefaultType,
                                    const TqxVariant& aDefaultValue, bool aHidden,
                                    std::unique_ptr<TqxLocaleDescriptor> aLocaleDesc,
                                    bool aAggregate, TqxSqlExprNode* aExpression) {
    InsertField_2(GetCount(), aName, aDescription, aType, aUnits, aDecimals, aIncStart, aIncStep,
                  aRequired, aDefaultType, aDefaultValue, aHidden, std::move(aLocaleDesc),
                  aAggregate, aExpression);
}

void TqxSqlFieldDefList::AddField_2(std::unique_ptr<TqxSqlFieldDefProxyRec> aRecord) {
    // The map entry comes first, so a taken name raises before FieldList changes, and the refused
    // record is freed with the parameter. The pointer stays good after the move below, since only
    // its owner changes. The auto-increment checks and the default size of InsertField_2 are not
    // applied on this path.
    if (!FieldNames.emplace(aRecord->fdName, aRecord.get()).second)
        throw EqxInternalSQLException("Duplicate column name: %s", aRecord->fdName);
    FieldList.push_back(std::move(aRecord));
}

void TqxSqlFieldDefList::InsertField(int32_t aPosition, std::u16string_view aName,
                                     std::u16string_view aDescription, TqxFieldType aType,
                                     int32_t aUnits, int32_t aDecimals, int32_t aIncStart,
                                     int32_t aIncStep, bool aRequired,
                                     TqxSqlDefaultType aDefaultType,
                                     const TqxVariant& aDefaultValue, bool aHidden,
                                     std::unique_ptr<TqxLocaleDescriptor> aLocaleDesc,
                                     TqxSqlExprNode* aExpression) {
    InsertField_2(aPosition, aName, aDescription, aType, aUnits, aDecimals, aIncStart, aIncStep,
                  aRequired, aDefaultType, aDefaultValue, aHidden, std::move(aLocaleDesc), false,
                  aExpression);
}

void TqxSqlFieldDefList::InsertField_2(int32_t aPosition, std::u16string_view aName,
                                       std::u16string_view aDescription, TqxFieldType aType,
                                       int32_t aUnits, int32_t aDecimals, int32_t aIncStart,
                                       int32_t aIncStep, bool aRequired,
                                       TqxSqlDefaultType aDefaultType,
                                       const TqxVariant& aDefaultValue, bool aHidden,
                                       std::unique_ptr<TqxLocaleDescriptor> aLocaleDesc,
                                       bool aAggregate, TqxSqlExprNode* aExpression) {
    // Start 1 with step 1 needs no check. Otherwise neither may be zero: start 0 with step 1
    // raises, start 10 with step 5 passes. Other column types keep whatever values they are given.
    if (aType == qxtAutoInc && (aIncStart != 1 || aIncStep != 1)) {
        if (aIncStart == 0)
            throw ErtlException(u"AutoInc start needs to be larger than 0");
        if (aIncStep == 0)
            throw ErtlException(u"AutoInc step needs to be larger than 0");
    }
    aUnits = qxSqlFieldDefUnits(aType, aUnits);
    auto record = std::make_unique<TqxSqlFieldDefProxyRec>();
    record->fdName = aName;
    record->fdDescription = aDescription;
    record->fdType = aType;
    record->fdUnits = aUnits;
    record->fdDecimals = aDecimals;
    record->fdIncStart = aIncStart;
    record->fdIncStep = aIncStep;
    record->fdRequired = aRequired;
    record->fdDefaultType = aDefaultType;
    record->fdDefaultValue = aDefaultValue;
    record->fdInternalField = aHidden;
    record->fdLocaleDesc = std::move(aLocaleDesc);
    record->fdAggregate = aAggregate;
    record->fdExpression = aExpression;
    // Entered by name before the list is touched, so a duplicate leaves the order and the count as
    // they were. The key is a copy of the name; changing fdName later would not move the entry.
    if (!FieldNames.emplace(record->fdName, record.get()).second)
        throw EqxInternalSQLException("Duplicate column name: %s", record->fdName);
    // Positions outside the list are pulled to its ends: with 3 columns, -1 becomes 0 and 10
    // becomes 3, which appends. GetCount does not include the new record yet.
    aPosition = std::clamp<int32_t>(aPosition, 0, GetCount());
    FieldList.insert(FieldList.begin() + aPosition, std::move(record));
}

void TqxSqlFieldDefList::SetRequired(std::u16string_view aName) {
    // The lookup ignores case like the duplicate check. The map is searched by its key type, hence
    // the temporary string.
    const auto it = FieldNames.find(std::u16string(aName));
    if (it == FieldNames.end())
        throw EqxInternalSQLException("Column not found:\"%s\"", std::u16string(aName));
    it->second->fdRequired = true;
}

// The list keeps ownership of the record it returns; the pointer lasts as long as the record is in
// the list.
TqxSqlFieldDefProxyRec* TqxSqlFieldDefList::GetField(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= GetCount())
        throw ERangeError(u"List index out of bounds (" + qxIntToStr(aIndex) + u")");
    return FieldList[size_t(aIndex)].get();
}

bool TqxSqlFieldDefList::FieldExists(std::u16string_view aName) const {
    return FieldNames.count(std::u16string(aName)) != 0;
}

void TqxSqlFieldDefList::CoerceTypes(const TqxSqlFieldDefList& aOther) {
    // Only positions present in both lists are matched; further columns of the longer list stay as
    // they are.
    const int32_t count = std::min(GetCount(), aOther.GetCount());
    for (int32_t i = 0; i < count; ++i) {
        TqxSqlFieldDefProxyRec& own = *FieldList[size_t(i)];
        const TqxSqlFieldDefProxyRec& other = *aOther.FieldList[size_t(i)];
        const TqxFieldType a = own.fdType, b = other.fdType;
        // Checked before this column is changed. Columns at earlier positions have already taken
        // their common type when this raises.
        if (!qxSqlTypesCompatible(a, b))
            throw EqxInternalSQLException(
                "Union/except/intersect error: Types %s and %s are not compatible. Fields %s / %s",
                std::u16string(qxFieldTypeSqlName(a)), std::u16string(qxFieldTypeSqlName(b)),
                own.fdName, other.fdName);
        const TqxFieldType result = qxfdlSetOperationType(a, b);
        own.fdType = result;
        switch (result) {
        case qxtByteArray:
        case qxtShortString:
        case qxtNullString:
        case qxtWideString:
        case qxtBCD:
        case qxtFmtBCD:
            // For these types the larger size wins, so strings of 20 and 50 give 50. With any
            // other result type the column keeps its own size.
            own.fdUnits = std::max(own.fdUnits, other.fdUnits);
            break;
        default:
            break;
        }
        // For strings a zero on either side wins: 0 and 5 give 0, 3 and 5 give 5. For other types
        // the larger number is taken: 2 and 4 give 4.
        if (qxSqlIsStringType(result))
            own.fdDecimals = own.fdDecimals == 0 || other.fdDecimals == 0
                                 ? 0
                                 : std::max(own.fdDecimals, other.fdDecimals);
        else
            own.fdDecimals = std::max(own.fdDecimals, other.fdDecimals);
    }
}

// ---- TqxIndexFieldDef ----

TqxIndexFieldDef::TqxIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase,
                                   bool aIgnoreKanaType, bool aIgnoreNonSpace, bool aIgnoreSymbols,
                                   bool aIgnoreWidth, uint32_t aLocale, bool aUseStringSort,
                                   TqxNullBehaviour aNullBehaviour)
    : ifdFieldIndex(aFieldIndex), ifdDescending(aDescending), ifdIgnoreCase(aIgnoreCase),
      ifdIgnoreKanaType(aIgnoreKanaType), ifdIgnoreNonSpace(aIgnoreNonSpace),
      ifdIgnoreSymbols(aIgnoreSymbols), ifdIgnoreWidth(aIgnoreWidth), ifdLocale(aLocale),
      ifdUseStringSort(aUseStringSort), ifdNullBehaviour(aNullBehaviour) {}

TqxIndexFieldDef TqxIndexFieldDef::Create_2(int32_t aFieldIndex, bool aDescending,
                                            bool aIgnoreCase, uint32_t aCompareFlags,
                                            uint32_t aLocale, TqxNullBehaviour aNullBehaviour) {
    // Each option is one bit, so 0x10002 sets ignore kana type and ignore non-space and leaves the
    // other three off. Case is not taken from the mask but from aIgnoreCase.
    return TqxIndexFieldDef(aFieldIndex, aDescending, aIgnoreCase,
                            (aCompareFlags & 0x10000) != 0, (aCompareFlags & 2) != 0,
                            (aCompareFlags & 4) != 0, (aCompareFlags & 0x20000) != 0, aLocale,
                            (aCompareFlags & 0x1000) != 0, aNullBehaviour);
}

TqxSqlKeyFieldDescriptorType TqxIndexFieldDef::DescriptorTypeNeeded() const {
    // The most demanding kind is tested first. Any locale but 0 and 2048, or any of the five
    // options, needs the extended descriptor even when case is ignored too; locale 0 with nothing
    // but ignored case needs the simple text one.
    if ((ifdLocale != 0 && ifdLocale != 2048) || ifdIgnoreKanaType || ifdIgnoreNonSpace ||
        ifdIgnoreSymbols || ifdIgnoreWidth || ifdUseStringSort)
        return kfdtExtendedText;
    return ifdIgnoreCase ? kfdtSimpleText : kfdtPlain;
}

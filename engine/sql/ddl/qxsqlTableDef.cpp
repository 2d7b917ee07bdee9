#include "engine/sql/ddl/qxsqlTableDef.h"

#include <string>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlSelect.h"

std::u16string qxSqlStatementDatabaseName(const TqxSqlRootNode& aStatement,
                                          const TTokenRecord* aToken, const std::u16string& aText) {
    std::u16string name = qxSqlGetName(aToken, aText);
    if (name.empty() && aStatement.FDatabase != nullptr)
        return aStatement.FDatabase->fDefaultDatabaseStr;
    return name;
}

std::u16string qxSqlGetDescription(const TTokenRecord* aToken, const std::u16string& aText) {
    return aToken ? TokenUnquotedText(aToken) : aText;
}

std::u16string qxSqlGetTextFirst(const TTokenRecord* aToken, const std::u16string& aText) {
    if (!aText.empty() || aToken == nullptr)
        return aText;
    return TokenUnquotedText(aToken);
}

namespace {

// An ordinal read from a stream, refused when it is not below aCount.
int32_t readTableDefOrdinal(TqxSqlPSMReader& aStream, int32_t aCount, const char16_t* aWhat) {
    const int32_t value = aStream.ReadInt();
    if (value < 0 || value >= aCount)
        qxSqlRaiseDamagedStream(std::u16string(u"Invalid ") + aWhat);
    return value;
}

constexpr int32_t kFieldTypeCount = int32_t(qxtFmtBCD) + 1;
constexpr int32_t kDefaultTypeCount = int32_t(dtCurrentUser) + 1;
constexpr int32_t kReferenceActionCount = int32_t(raSetDefault) + 1;

// Compare options, none and all-clear counting as the same.
bool sameCompareFlags(const TqxSqlCompareFlags* a, const TqxSqlCompareFlags* b) {
    if (a && b)
        return a->Equals(b);
    const TqxSqlCompareFlags* one = a ? a : b;
    return one == nullptr || one->ToString().empty();
}

// The locale or code page a name resolves to, without raising (-1 for an
// unknown name): what two nodes compare, resolved or not.
int32_t resolvedLocale(int64_t aHeld, const std::u16string& aName) {
    if (aHeld != 0 || aName.empty())
        return int32_t(aHeld);
    return qxLocaleByName(aName);
}
int32_t resolvedCodePage(int64_t aHeld, const std::u16string& aName) {
    if (aHeld != 0 || aName.empty())
        return int32_t(aHeld);
    return qxCodePageByName(aName);
}

// A token name copied as it is held: the token and the text.
void copyName(const TTokenRecord*& aToken, std::u16string& aText, const TTokenRecord* aFromToken,
              const std::u16string& aFromText) {
    aToken = aFromToken;
    aText = aFromText;
}

// Clones of aSource's columns added to aTarget under aOwner.
void cloneColumns(TqxSqlNode* aOwner, std::vector<TqxSqlColumn*>& aTarget,
                  const std::vector<TqxSqlColumn*>& aSource) {
    for (const TqxSqlColumn* column : aSource)
        aTarget.push_back(static_cast<TqxSqlColumn*>(column->Clone(aOwner)));
}

// The columns' names equal exactly, in order.
bool sameColumnNames(const std::vector<TqxSqlColumn*>& a, const std::vector<TqxSqlColumn*>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i]->GetColumnNameStr() != b[i]->GetColumnNameStr())
            return false;
    return true;
}

template <class T>
bool sameNodes(const std::vector<T*>& a, const std::vector<T*>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i]->Equals(b[i]))
            return false;
    return true;
}

template <class T>
void freeNodes(std::vector<T*>& aNodes) {
    for (T* node : aNodes)
        delete node;
    aNodes.clear();
}

std::u16string joinColumns(const std::vector<TqxSqlColumn*>& aColumns) {
    std::u16string text;
    for (size_t i = 0; i < aColumns.size(); ++i) {
        if (i > 0)
            text += u", ";
        text += aColumns[i]->ToString();
    }
    return text;
}

void writeColumns(TqxSqlPSMWriter& aStream, const std::vector<TqxSqlColumn*>& aColumns) {
    aStream.WriteInt(int32_t(aColumns.size()));
    for (const TqxSqlColumn* column : aColumns)
        aStream.WriteNode(column);
}

void readColumns(TqxSqlPSMReader& aStream, TqxSqlNode* aOwner,
                 std::vector<TqxSqlColumn*>& aTarget) {
    const int32_t count = aStream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        aTarget.push_back(aStream.ReadNodeOf<TqxSqlColumn>(aOwner));
}

// The column's name as a node: exactly, both absent counting as equal.
bool sameColumnExactly(const TqxSqlColumn* a, const TqxSqlColumn* b) {
    if (!a || !b)
        return a == b;
    return a->GetColumnNameStr() == b->GetColumnNameStr();
}

const char16_t* const kUpdateActionText[] = {u" ON UPDATE CASCADE", u" ON UPDATE RESTRICT",
                                             u" ON UPDATE SET NULL", u" ON UPDATE SET DEFAULT"};
const char16_t* const kDeleteActionText[] = {u" ON DELETE CASCADE", u" ON DELETE RESTRICT",
                                             u" ON DELETE SET NULL", u" ON DELETE SET DEFAULT"};

} // namespace

// ---- TqxSqlTableElement -------------------------------------------------------------------

TqxSqlTableElement::~TqxSqlTableElement() {
    FreeKeptNodes();
}

std::u16string TqxSqlTableElement::GetColumnNameStr() const {
    return FCol ? FCol->GetColumnNameStr() : std::u16string();
}
void TqxSqlTableElement::SetDescriptionStr(std::u16string_view aValue) {
    if (GetDescriptionStr() == aValue)
        return;
    FDescription = nullptr;
    FDescriptionStr = std::u16string(aValue);
}
uint32_t TqxSqlTableElement::GetLocale() const {
    const std::u16string name = GetCollationNameStr();
    if (FLocale == 0 && !name.empty()) {
        const int32_t locale = qxLocaleByName(name);
        if (locale < 0)
            throw EqxInternalSQLException(u"Invalid collation name:" + name);
        FLocale = uint32_t(locale);
    }
    return FLocale;
}
int32_t TqxSqlTableElement::GetCodepage() const {
    const std::u16string name = GetCharacterSetStr();
    if (FCodepage == 0 && !name.empty()) {
        const int32_t codePage = qxCodePageByName(name);
        if (codePage < 0)
            throw EqxInternalSQLException(u"Invalid character set:" + name);
        FCodepage = codePage;
    }
    return FCodepage;
}
TqxVariant TqxSqlTableElement::GetActualDefaultValue(TqxSqlContext* Context) {
    if (FDefaultValue == nullptr)
        return TqxVariant::Null();
    return FDefaultValue->GetValue(Context);
}
void TqxSqlTableElement::SetCol(TqxSqlColumn* aValue) {
    qxSqlSetChild(this, FCol, aValue);
}
void TqxSqlTableElement::SetDefaultValue(TqxSqlLiteral* aValue) {
    qxSqlSetChild(this, FDefaultValue, aValue);
}
void TqxSqlTableElement::SetForeignKeyColumn(TqxSqlColumn* aValue) {
    qxSqlSetChild(this, FForeignKeyColumn, aValue);
}
void TqxSqlTableElement::SetCheck(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCheck, aValue);
}
void TqxSqlTableElement::SetCompareFlags(TqxSqlCompareFlags* aValue) {
    qxSqlSetChild(this, FCompareFlags, aValue);
}

void TqxSqlTableElement::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlTableElement&>(Source);
    SetCol(nullptr);
    SetDefaultValue(nullptr);
    SetForeignKeyColumn(nullptr);
    SetCheck(nullptr);
    SetCompareFlags(nullptr);
    FCodepage = s.FCodepage;
    copyName(FCharacterSet, FCharacterSetStr, s.FCharacterSet, s.FCharacterSetStr);
    qxSqlCloneChild(this, FCol, s.FCol);
    FDataType = s.FDataType;
    FSize = s.FSize;
    FRequired = s.FRequired;
    FForeignKey = s.FForeignKey;
    FPrimaryKey = s.FPrimaryKey;
    FUniqueKey = s.FUniqueKey;
    FDecimalPlaces = s.FDecimalPlaces;
    FDefaultType = s.FDefaultType;
    qxSqlCloneChild(this, FDefaultValue, s.FDefaultValue);
    copyName(FDescription, FDescriptionStr, s.FDescription, s.FDescriptionStr);
    copyName(FForeignKeyTable, FForeignKeyTableStr, s.FForeignKeyTable, s.FForeignKeyTableStr);
    FLocale = s.FLocale;
    copyName(FCollationName, FCollationNameStr, s.FCollationName, s.FCollationNameStr);
    qxSqlCloneChild(this, FForeignKeyColumn, s.FForeignKeyColumn);
    FUpdateAction = s.FUpdateAction;
    FDeleteAction = s.FDeleteAction;
    copyName(FConstraintNamePrimary, FConstraintNamePrimaryStr, s.FConstraintNamePrimary,
             s.FConstraintNamePrimaryStr);
    copyName(FConstraintNameUnique, FConstraintNameUniqueStr, s.FConstraintNameUnique,
             s.FConstraintNameUniqueStr);
    copyName(FConstraintNameCheck, FConstraintNameCheckStr, s.FConstraintNameCheck,
             s.FConstraintNameCheckStr);
    copyName(FForeignConstraintName, FForeignConstraintNameStr, s.FForeignConstraintName,
             s.FForeignConstraintNameStr);
    qxSqlCloneChild(this, FCheck, s.FCheck);
    FIncStart = s.FIncStart;
    FIncStep = s.FIncStep;
    qxSqlCloneChild(this, FCompareFlags, s.FCompareFlags);
}
TqxSqlNode* TqxSqlTableElement::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlTableElement::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlTableElement*>(ANode);
    const bool autoInc = FDataType == qxtAutoInc;
    return sameColumnExactly(FCol, o->FCol) && FDataType == o->FDataType && FSize == o->FSize &&
           FDecimalPlaces == o->FDecimalPlaces && FRequired == o->FRequired &&
           FForeignKey == o->FForeignKey && FPrimaryKey == o->FPrimaryKey &&
           FUniqueKey == o->FUniqueKey && FDefaultType == o->FDefaultType &&
           NodesIdentical(FDefaultValue, o->FDefaultValue) &&
           GetDescriptionStr() == o->GetDescriptionStr() &&
           GetForeignKeyTableStr() == o->GetForeignKeyTableStr() &&
           GetCollationNameStr() == o->GetCollationNameStr() &&
           resolvedLocale(FLocale, GetCollationNameStr()) ==
               resolvedLocale(o->FLocale, o->GetCollationNameStr()) &&
           GetCharacterSetStr() == o->GetCharacterSetStr() &&
           resolvedCodePage(FCodepage, GetCharacterSetStr()) ==
               resolvedCodePage(o->FCodepage, o->GetCharacterSetStr()) &&
           sameColumnExactly(FForeignKeyColumn, o->FForeignKeyColumn) &&
           FUpdateAction == o->FUpdateAction && FDeleteAction == o->FDeleteAction &&
           GetConstraintNamePrimaryStr() == o->GetConstraintNamePrimaryStr() &&
           GetConstraintNameUniqueStr() == o->GetConstraintNameUniqueStr() &&
           GetConstraintNameCheckStr() == o->GetConstraintNameCheckStr() &&
           GetForeignConstraintNameStr() == o->GetForeignConstraintNameStr() &&
           NodesIdentical(FCheck, o->FCheck) && NodesIdentical(FCompareFlags, o->FCompareFlags) &&
           (!autoInc || (FIncStart == o->FIncStart && FIncStep == o->FIncStep));
}
std::u16string TqxSqlTableElement::ToString() const {
    std::u16string text =
        qxSqlNodeText(FCol) +
        qxSqlTypeName(FDataType, FDataType == qxtCurrency ? 0 : FDecimalPlaces, FSize);
    if (FDataType == qxtAutoInc)
        text += u"(" + qxIntToStr(FIncStart) + u", " + qxIntToStr(FIncStep) + u")";
    text += qxSqlNodeText(FCompareFlags);
    text += u" DEFAULT " + (FDefaultValue ? FDefaultValue->ToString() : std::u16string(u"NULL "));
    if (FRequired)
        text += u" NOT NULL";
    if (FPrimaryKey)
        text += u" PRIMARY KEY";
    if (FUniqueKey)
        text += u" UNIQUE";
    if (FCheck)
        text += u"CHECK(" + FCheck->ToString() + u") ";
    if (FForeignKey) {
        text += u" FOREIGN KEY REFERENCES " + GetForeignKeyTableStr();
        if (FForeignKeyColumn)
            text += u" (" + FForeignKeyColumn->ToString() + u")";
        text += kUpdateActionText[FUpdateAction];
        text += kDeleteActionText[FDeleteAction];
    }
    const std::u16string collation = GetCollationNameStr();
    if (!collation.empty())
        text += u" COLLATION '" + collation + u"'";
    else if (FLocale != 0)
        text += u" LOCALE " + qxIntToStr(int32_t(FLocale));
    const std::u16string characterSet = GetCharacterSetStr();
    if (!characterSet.empty())
        text += u" CHARACTER SET '" + characterSet + u"'";
    else if (FCodepage != 0)
        text += u" CODEPAGE " + qxIntToStr(FCodepage);
    return text;
}
void TqxSqlTableElement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                  bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCol, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FDefaultValue, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FCheck, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FCompareFlags, Callback, UserData, IncludeNested);
}
void TqxSqlTableElement::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetCol(Stream.ReadNodeOf<TqxSqlColumn>(this));
    SetCheck(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
    SetCompareFlags(Stream.ReadNodeOptOf<TqxSqlCompareFlags>(this));
    FDataType = TqxFieldType(readTableDefOrdinal(Stream, kFieldTypeCount, u"field type"));
    FSize = Stream.ReadInt();
    FDecimalPlaces = Stream.ReadInt();
    FDefaultType = TqxSqlDefaultType(readTableDefOrdinal(Stream, kDefaultTypeCount, u"default"));
    SetDefaultValue(FDefaultType == dtLiteral ? Stream.ReadNodeOf<TqxSqlLiteral>(this) : nullptr);
    FDescription = nullptr;
    FDescriptionStr = Stream.ReadWString();
    FRequired = Stream.ReadBool();
    FLocale = uint32_t(Stream.ReadInt());
    FCollationName = nullptr;
    FCollationNameStr = Stream.ReadLString();
    FCodepage = Stream.ReadInt();
    FCharacterSet = nullptr;
    FCharacterSetStr = Stream.ReadLString();
    FPrimaryKey = Stream.ReadBool();
    FUniqueKey = Stream.ReadBool();
    FForeignKey = Stream.ReadBool();
    FForeignKeyTable = nullptr;
    FForeignKeyTableStr = Stream.ReadLString();
    SetForeignKeyColumn(Stream.ReadNodeOptOf<TqxSqlColumn>(this));
    FUpdateAction =
        TqxSqlReferenceAction(readTableDefOrdinal(Stream, kReferenceActionCount, u"action"));
    FDeleteAction =
        TqxSqlReferenceAction(readTableDefOrdinal(Stream, kReferenceActionCount, u"action"));
    FConstraintNamePrimary = nullptr;
    FConstraintNamePrimaryStr = Stream.ReadLString();
    FConstraintNameUnique = nullptr;
    FConstraintNameUniqueStr = Stream.ReadLString();
    FConstraintNameCheck = nullptr;
    FConstraintNameCheckStr = Stream.ReadLString();
    FForeignConstraintName = nullptr;
    FForeignConstraintNameStr = Stream.ReadLString();
    FIncStart = 1;
    FIncStep = 1;
    if (FDataType == qxtAutoInc) {
        FIncStart = Stream.ReadInt();
        FIncStep = Stream.ReadInt();
    }
}
void TqxSqlTableElement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Resolved first: an unknown name is refused before anything is written.
    const uint32_t locale = GetLocale();
    const int32_t codePage = GetCodepage();
    if (FCol == nullptr || (FDefaultType == dtLiteral && FDefaultValue == nullptr))
        RaiseStatementError(u"Incomplete column definition");
    Stream.WriteNode(FCol);
    Stream.WriteNodeOpt(FCheck);
    Stream.WriteNodeOpt(FCompareFlags);
    Stream.WriteInt(FDataType);
    Stream.WriteInt(FSize);
    Stream.WriteInt(FDecimalPlaces);
    Stream.WriteInt(FDefaultType);
    if (FDefaultType == dtLiteral)
        Stream.WriteNode(FDefaultValue);
    Stream.WriteWString(GetDescriptionStr());
    Stream.WriteBool(FRequired);
    Stream.WriteInt(int32_t(locale));
    Stream.WriteLString(GetCollationNameStr());
    Stream.WriteInt(codePage);
    Stream.WriteLString(GetCharacterSetStr());
    Stream.WriteBool(FPrimaryKey);
    Stream.WriteBool(FUniqueKey);
    Stream.WriteBool(FForeignKey);
    Stream.WriteLString(GetForeignKeyTableStr());
    Stream.WriteNodeOpt(FForeignKeyColumn);
    Stream.WriteInt(FUpdateAction);
    Stream.WriteInt(FDeleteAction);
    Stream.WriteLString(GetConstraintNamePrimaryStr());
    Stream.WriteLString(GetConstraintNameUniqueStr());
    Stream.WriteLString(GetConstraintNameCheckStr());
    Stream.WriteLString(GetForeignConstraintNameStr());
    if (FDataType == qxtAutoInc) {
        Stream.WriteInt(FIncStart);
        Stream.WriteInt(FIncStep);
    }
}

// ---- TqxSqlTableConstraint ----------------------------------------------------------------

TqxSqlTableConstraint::~TqxSqlTableConstraint() {
    FreeKeptNodes();
}
void TqxSqlTableConstraint::SetCheck(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCheck, aValue);
}
TqxSqlColumn* TqxSqlTableConstraint::AddColumn(TqxSqlColumn* ACol) {
    if (ACol->Keeper() != this)
        Keep(ACol);
    ColumnList.push_back(ACol);
    return ACol;
}
TqxSqlColumn* TqxSqlTableConstraint::AddForeignColumn(TqxSqlColumn* ACol) {
    if (ACol->Keeper() != this)
        Keep(ACol);
    ForeignColumnList.push_back(ACol);
    return ACol;
}
void TqxSqlTableConstraint::Clear() {
    SetCheck(nullptr);
    FForeignKeyTable = nullptr;
    FForeignKeyTableStr.clear();
    freeNodes(ColumnList);
    freeNodes(ForeignColumnList);
}
int32_t TqxSqlTableConstraint::GetStreamVersion() const {
    return qxSqlPSMVersion2;
}
void TqxSqlTableConstraint::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlTableConstraint&>(Source);
    Clear();
    qxSqlCloneChild(this, FCheck, s.FCheck);
    copyName(FForeignKeyTable, FForeignKeyTableStr, s.FForeignKeyTable, s.FForeignKeyTableStr);
    FPrimaryKey = s.FPrimaryKey;
    FUnique = s.FUnique;
    cloneColumns(this, ColumnList, s.ColumnList);
    cloneColumns(this, ForeignColumnList, s.ForeignColumnList);
    FUpdateAction = s.FUpdateAction;
    FDeleteAction = s.FDeleteAction;
    copyName(FName, FNameStr, s.FName, s.FNameStr);
}
TqxSqlNode* TqxSqlTableConstraint::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlTableConstraint::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlTableConstraint*>(ANode);
    return NodesIdentical(FCheck, o->FCheck) &&
           GetForeignKeyTableStr() == o->GetForeignKeyTableStr() && FPrimaryKey == o->FPrimaryKey &&
           FUnique == o->FUnique && sameColumnNames(ColumnList, o->ColumnList) &&
           sameColumnNames(ForeignColumnList, o->ForeignColumnList) &&
           FUpdateAction == o->FUpdateAction && FDeleteAction == o->FDeleteAction &&
           GetNameStr() == o->GetNameStr();
}
std::u16string TqxSqlTableConstraint::ToString() const {
    if (FCheck)
        return u"CHECK(" + FCheck->ToString() + u")";
    const char16_t* kind = FPrimaryKey ? u"PRIMARY KEY ("
                           : FUnique   ? u"UNIQUE ("
                                       : u"FOREIGN KEY (";
    std::u16string text = kind + joinColumns(ColumnList) + u") ";
    if (!FPrimaryKey && !FUnique)
        text += u" REFERENCES " + GetForeignKeyTableStr();
    return text;
}
void TqxSqlTableConstraint::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                     bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCheck, Callback, UserData, IncludeNested);
}
void TqxSqlTableConstraint::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    SetCheck(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
    FName = nullptr;
    FNameStr = Stream.ReadLString();
    readColumns(Stream, this, ColumnList);
    FPrimaryKey = Stream.ReadBool();
    FUnique = Stream.ReadBool();
    FForeignKeyTableStr = Stream.ReadLString();
    if (Stream.FVersion < qxSqlPSMVersion2)
        return;
    readColumns(Stream, this, ForeignColumnList);
    FDeleteAction =
        TqxSqlReferenceAction(readTableDefOrdinal(Stream, kReferenceActionCount, u"action"));
    FUpdateAction =
        TqxSqlReferenceAction(readTableDefOrdinal(Stream, kReferenceActionCount, u"action"));
}
void TqxSqlTableConstraint::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNodeOpt(FCheck);
    Stream.WriteLString(GetNameStr());
    writeColumns(Stream, ColumnList);
    Stream.WriteBool(FPrimaryKey);
    Stream.WriteBool(FUnique);
    Stream.WriteLString(GetForeignKeyTableStr());
    writeColumns(Stream, ForeignColumnList);
    Stream.WriteInt(FDeleteAction);
    Stream.WriteInt(FUpdateAction);
}

// ---- TqxSqlCloneName ----------------------------------------------------------------------

void TqxSqlCloneName::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlCloneName&>(Source);
    copyName(FTableName, FTableNameStr, s.FTableName, s.FTableNameStr);
    copyName(FSchemaName, FSchemaNameStr, s.FSchemaName, s.FSchemaNameStr);
    FIndex = s.FIndex;
}
TqxSqlNode* TqxSqlCloneName::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCloneName::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlCloneName*>(ANode);
    return qxSqlSameName(GetTableNameStr(), o->GetTableNameStr()) &&
           qxSqlSameName(GetSchemaNameStr(), o->GetSchemaNameStr()) && FIndex == o->FIndex;
}
std::u16string TqxSqlCloneName::ToString() const {
    std::u16string text = u"LIKE ";
    const std::u16string schema = GetSchemaNameStr();
    if (!schema.empty())
        text += schema + u".";
    return text + GetTableNameStr();
}
void TqxSqlCloneName::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSqlCloneName::LoadFromStream(TqxSqlPSMReader& Stream) {
    FSchemaName = nullptr;
    FSchemaNameStr = Stream.ReadLString();
    FTableName = nullptr;
    FTableNameStr = Stream.ReadLString();
    FIndex = Stream.ReadInt();
}
void TqxSqlCloneName::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetSchemaNameStr());
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteInt(FIndex);
}

// ---- TqxSqlCREATETABLE --------------------------------------------------------------------

TqxSqlCREATETABLE::~TqxSqlCREATETABLE() {
    FreeKeptNodes();
}
uint32_t TqxSqlCREATETABLE::GetDefaultLocale() const {
    const std::u16string name = GetDefaultCollationNameStr();
    if (FDefaultLocale == 0 && !name.empty()) {
        const int32_t locale = qxLocaleByName(name);
        if (locale < 0) {
            if (FDefaultCollationName)
                throw EqxInternalSQLException(u"Invalid collation name:" + name + u" " +
                                              TokenLocationText(FDefaultCollationName));
            throw EqxInternalSQLException(u"Invalid collation name:" + name);
        }
        FDefaultLocale = uint32_t(locale);
    }
    return FDefaultLocale;
}
int32_t TqxSqlCREATETABLE::GetDefaultCodepage() const {
    const std::u16string name = GetDefaultCharacterSetStr();
    if (FDefaultCodepage == 0 && !name.empty()) {
        const int32_t codePage = qxCodePageByName(name);
        if (codePage < 0)
            throw EqxInternalSQLException(u"Invalid character set:" + name);
        FDefaultCodepage = codePage;
    }
    return FDefaultCodepage;
}
std::u16string TqxSqlCREATETABLE::TableNameLocation() const {
    return FTableName ? TokenLocationText(FTableName) : std::u16string();
}
TqxSqlTableElement* TqxSqlCREATETABLE::AddElement(TqxSqlTableElement* Element) {
    if (Element->Keeper() != this)
        Keep(Element);
    ElementList.push_back(Element);
    return Element;
}
TqxSqlTableConstraint* TqxSqlCREATETABLE::AddConstraint(TqxSqlTableConstraint* AConstraint) {
    if (AConstraint->Keeper() != this)
        Keep(AConstraint);
    Constraints.push_back(AConstraint);
    return AConstraint;
}
TqxSqlCloneName* TqxSqlCREATETABLE::AddCloneName(const TTokenRecord* CloneSchemaName,
                                                 const TTokenRecord* CloneTableName) {
    auto* clone = new TqxSqlCloneName(this);
    clone->FSchemaName = CloneSchemaName;
    clone->FTableName = CloneTableName;
    clone->FIndex = GetElementCount();
    return AddCloneName(clone);
}
TqxSqlCloneName* TqxSqlCREATETABLE::AddCloneName(TqxSqlCloneName* aCloneNameObj) {
    if (aCloneNameObj->Keeper() != this)
        Keep(aCloneNameObj);
    CloneNames.push_back(aCloneNameObj);
    return aCloneNameObj;
}
int32_t TqxSqlCREATETABLE::ColumnIndex(std::u16string_view Column) const {
    for (size_t i = 0; i < ElementList.size(); ++i)
        if (qxSqlSameName(ElementList[i]->GetColumnNameStr(), Column))
            return int32_t(i);
    return -1;
}
void TqxSqlCREATETABLE::SetDefaultCompareFlags(TqxSqlCompareFlags* aValue) {
    qxSqlSetChild(this, FDefaultCompareFlags, aValue);
}
void TqxSqlCREATETABLE::SetSubQueryColumnList(TqxSqlNodeList* aValue) {
    qxSqlSetChild(this, FSubQueryColumnList, aValue);
}
void TqxSqlCREATETABLE::SetSubQuery(TqxSqlSELECT* aValue) {
    qxSqlSetChild(this, FSubQuery, aValue);
}
void TqxSqlCREATETABLE::Clear() {
    freeNodes(ElementList);
    freeNodes(Constraints);
    freeNodes(CloneNames);
    SetSubQuery(nullptr);
    SetSubQueryColumnList(nullptr);
    SetDefaultCompareFlags(nullptr);
    Bound = false;
}
int32_t TqxSqlCREATETABLE::GetStreamVersion() const {
    // The first form has no room for these two.
    const bool more =
        !qxSqlGetName(FDatabaseName, FDatabaseNameStr).empty() || FDefaultCompareFlags != nullptr;
    return more ? qxSqlPSMVersion2 : qxSqlPSMVersion1;
}
void TqxSqlCREATETABLE::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlCREATETABLE&>(Source);
    Clear();
    FDefaultLocale = s.FDefaultLocale;
    FDefaultCodepage = s.FDefaultCodepage;
    copyName(FDefaultCollationName, FDefaultCOllationNameStr, s.FDefaultCollationName,
             s.FDefaultCOllationNameStr);
    copyName(FDefaultCharacterSet, FDefaultCharacterSetStr, s.FDefaultCharacterSet,
             s.FDefaultCharacterSetStr);
    qxSqlCloneChild(this, FDefaultCompareFlags, s.FDefaultCompareFlags);
    copyName(FTableName, FTableNameStr, s.FTableName, s.FTableNameStr);
    copyName(FDatabaseName, FDatabaseNameStr, s.FDatabaseName, s.FDatabaseNameStr);
    FBlockSize = s.FBlockSize;
    FEmptySubQuery = s.FEmptySubQuery;
    FInitialSize = s.FInitialSize;
    FGrowSize = s.FGrowSize;
    copyName(FTableDescription, FTableDescriptionStr, s.FTableDescription, s.FTableDescriptionStr);
    for (const TqxSqlTableElement* element : s.ElementList)
        AddElement(static_cast<TqxSqlTableElement*>(element->Clone(this)));
    for (const TqxSqlTableConstraint* constraint : s.Constraints)
        AddConstraint(static_cast<TqxSqlTableConstraint*>(constraint->Clone(this)));
    for (const TqxSqlCloneName* clone : s.CloneNames)
        AddCloneName(static_cast<TqxSqlCloneName*>(clone->Clone(this)));
    copyName(FEncryptionEngine, FEncryptionEngineStr, s.FEncryptionEngine, s.FEncryptionEngineStr);
    copyName(FEncryptionKey, FEncryptionKeyStr, s.FEncryptionKey, s.FEncryptionKeyStr);
    copyName(FStorageEngine, FStorageEngineStr, s.FStorageEngine, s.FStorageEngineStr);
    qxSqlCloneChild(this, FSubQueryColumnList, s.FSubQueryColumnList);
    qxSqlCloneChild(this, FSubQuery, s.FSubQuery);
}
TqxSqlNode* TqxSqlCREATETABLE::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCREATETABLE::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlCREATETABLE*>(ANode);
    return GetTableNameStr() == o->GetTableNameStr() &&
           qxSqlGetName(FDatabaseName, FDatabaseNameStr) ==
               qxSqlGetName(o->FDatabaseName, o->FDatabaseNameStr) &&
           FBlockSize == o->FBlockSize && FGrowSize == o->FGrowSize &&
           FInitialSize == o->FInitialSize &&
           GetTableDescriptionStr() == o->GetTableDescriptionStr() &&
           GetStorageEngineStr() == o->GetStorageEngineStr() &&
           GetEncryptionEngineStr() == o->GetEncryptionEngineStr() &&
           GetEncryptionKeyStr() == o->GetEncryptionKeyStr() &&
           GetDefaultCharacterSetStr() == o->GetDefaultCharacterSetStr() &&
           resolvedCodePage(FDefaultCodepage, GetDefaultCharacterSetStr()) ==
               resolvedCodePage(o->FDefaultCodepage, o->GetDefaultCharacterSetStr()) &&
           GetDefaultCollationNameStr() == o->GetDefaultCollationNameStr() &&
           resolvedLocale(FDefaultLocale, GetDefaultCollationNameStr()) ==
               resolvedLocale(o->FDefaultLocale, o->GetDefaultCollationNameStr()) &&
           NodesIdentical(FDefaultCompareFlags, o->FDefaultCompareFlags) &&
           NodesIdentical(FSubQuery, o->FSubQuery) &&
           NodesIdentical(FSubQueryColumnList, o->FSubQueryColumnList) &&
           FEmptySubQuery == o->FEmptySubQuery && sameNodes(ElementList, o->ElementList) &&
           sameNodes(Constraints, o->Constraints) && sameNodes(CloneNames, o->CloneNames);
}
std::u16string TqxSqlCREATETABLE::ToString() const {
    std::u16string text =
        u"CREATE TABLE " + (FTableName ? TokenText(FTableName) : FTableNameStr) + u" ";
    if (FBlockSize != 4)
        text += u"BLOCKSIZE: " + qxIntToStr(FBlockSize) + u" K ";
    if (!ElementList.empty()) {
        text += u"(";
        for (size_t i = 0; i < ElementList.size(); ++i)
            text += (i > 0 ? u", " : u"") + ElementList[i]->ToString();
        text += u") ";
    }
    for (const TqxSqlTableConstraint* constraint : Constraints)
        text += constraint->ToString();
    return text;
}
void TqxSqlCREATETABLE::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                 bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FSubQuery, Callback, UserData, IncludeNested);
}
void TqxSqlCREATETABLE::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    FTableName = nullptr;
    FTableNameStr = Stream.ReadLString();
    FBlockSize = Stream.ReadInt();
    FGrowSize = Stream.ReadInt();
    FInitialSize = Stream.ReadInt();
    FTableDescription = nullptr;
    FTableDescriptionStr = Stream.ReadWString();
    FStorageEngine = nullptr;
    FStorageEngineStr = Stream.ReadLString();
    FEncryptionEngine = nullptr;
    FEncryptionEngineStr = Stream.ReadLString();
    FEncryptionKey = nullptr;
    FEncryptionKeyStr = Stream.ReadLString();
    FDefaultCharacterSet = nullptr;
    FDefaultCharacterSetStr = Stream.ReadLString();
    FDefaultCodepage = Stream.ReadInt();
    FDefaultCollationName = nullptr;
    FDefaultCOllationNameStr = Stream.ReadLString();
    FDefaultLocale = uint32_t(Stream.ReadInt());
    SetSubQuery(Stream.ReadNodeOptOf<TqxSqlSELECT>(this));
    SetSubQueryColumnList(Stream.ReadNodeOptOf<TqxSqlNodeList>(this));
    // The names given to the query's columns: each a column name node.
    if (FSubQueryColumnList)
        for (const TqxSqlNode* item : FSubQueryColumnList->FList)
            if (!item->ClassType().InheritsFrom(TqxSqlInsertItem::StaticClass()))
                qxSqlRaiseDamagedStream(u"A column name of CREATE TABLE AS is not a name");
    FEmptySubQuery = Stream.ReadBool();
    int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddElement(Stream.ReadNodeOf<TqxSqlTableElement>(this));
    count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddConstraint(Stream.ReadNodeOf<TqxSqlTableConstraint>(this));
    count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddCloneName(Stream.ReadNodeOf<TqxSqlCloneName>(this));
    FDatabaseName = nullptr;
    FDatabaseNameStr.clear();
    if (Stream.FVersion < qxSqlPSMVersion2)
        return;
    FDatabaseNameStr = Stream.ReadLString();
    SetDefaultCompareFlags(Stream.ReadNodeOptOf<TqxSqlCompareFlags>(this));
}
void TqxSqlCREATETABLE::SaveToStream(TqxSqlPSMWriter& Stream) const {
    const int32_t codePage = GetDefaultCodepage();
    const uint32_t locale = GetDefaultLocale();
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteInt(FBlockSize);
    Stream.WriteInt(FGrowSize);
    Stream.WriteInt(FInitialSize);
    Stream.WriteWString(GetTableDescriptionStr());
    Stream.WriteLString(GetStorageEngineStr());
    Stream.WriteLString(GetEncryptionEngineStr());
    Stream.WriteLString(GetEncryptionKeyStr());
    Stream.WriteLString(GetDefaultCharacterSetStr());
    Stream.WriteInt(codePage);
    Stream.WriteLString(GetDefaultCollationNameStr());
    Stream.WriteInt(int32_t(locale));
    Stream.WriteNodeOpt(FSubQuery);
    Stream.WriteNodeOpt(FSubQueryColumnList);
    Stream.WriteBool(FEmptySubQuery);
    Stream.WriteInt(GetElementCount());
    for (const TqxSqlTableElement* element : ElementList)
        Stream.WriteNode(element);
    Stream.WriteInt(GetConstraintCount());
    for (const TqxSqlTableConstraint* constraint : Constraints)
        Stream.WriteNode(constraint);
    Stream.WriteInt(GetCloneNameCount());
    for (const TqxSqlCloneName* clone : CloneNames)
        Stream.WriteNode(clone);
    if (GetStreamVersion() < qxSqlPSMVersion2)
        return;
    Stream.WriteLString(qxSqlGetName(FDatabaseName, FDatabaseNameStr));
    Stream.WriteNodeOpt(FDefaultCompareFlags);
}

// ---- TqxSqlIndexElement -------------------------------------------------------------------

TqxSqlIndexElement::~TqxSqlIndexElement() {
    FreeKeptNodes();
}
int32_t TqxSqlIndexElement::GetLocale() {
    const std::u16string name = GetCollationNameStr();
    if (FLocaleInt == 0 && !name.empty()) {
        const int32_t locale = qxLocaleByName(name);
        if (locale < 0)
            throw EqxInternalSQLException(u"Unknown collation:" + name);
        FLocaleInt = locale;
    }
    return FLocaleInt;
}
void TqxSqlIndexElement::SetCol(TqxSqlColumn* aValue) {
    qxSqlSetChild(this, FCol, aValue);
}
void TqxSqlIndexElement::SetCompareFlags(TqxSqlCompareFlags* aValue) {
    qxSqlSetChild(this, FCompareFlags, aValue);
}
void TqxSqlIndexElement::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlIndexElement&>(Source);
    SetCol(nullptr);
    SetCompareFlags(nullptr);
    FIgnoreCase = s.FIgnoreCase;
    qxSqlCloneChild(this, FCompareFlags, s.FCompareFlags);
    FNullBehaviour = s.FNullBehaviour;
    copyName(FCollationName, FCollationNameStr, s.FCollationName, s.FCollationNameStr);
    qxSqlCloneChild(this, FCol, s.FCol);
    FDescending = s.FDescending;
    FLocaleInt = s.FLocaleInt;
}
TqxSqlNode* TqxSqlIndexElement::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlIndexElement::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlIndexElement*>(ANode);
    return NodesIdentical(FCol, o->FCol) && FDescending == o->FDescending &&
           FIgnoreCase == o->FIgnoreCase && NodesIdentical(FCompareFlags, o->FCompareFlags) &&
           FLocaleInt == o->FLocaleInt;
}
std::u16string TqxSqlIndexElement::ToString() const {
    static const char16_t* const kNulls[] = {u" NULLS AT TOP", u" NULLS AT BOTTOM",
                                             u" NULLS AS ASCEND", u" NO NULLS", u" NULLS ONLY"};
    std::u16string text = qxSqlNodeText(FCol);
    if (FDescending)
        text += u" DESC";
    if (FLocaleInt != 0)
        text += u" LOCALE:" + qxIntToStr(FLocaleInt);
    return text + qxSqlNodeText(FCompareFlags) + kNulls[FNullBehaviour];
}
void TqxSqlIndexElement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                  bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCol, Callback, UserData, IncludeNested);
}
void TqxSqlIndexElement::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetCol(Stream.ReadNodeOf<TqxSqlColumn>(this));
    FDescending = Stream.ReadBool();
    FIgnoreCase = Stream.ReadBool();
    SetCompareFlags(Stream.ReadNodeOptOf<TqxSqlCompareFlags>(this));
    FLocaleInt = Stream.ReadInt();
    FNullBehaviour =
        TqxNullBehaviour(readTableDefOrdinal(Stream, int32_t(nbFilterNonNull) + 1, u"nulls"));
    FCollationName = nullptr;
    FCollationNameStr.clear();
}
void TqxSqlIndexElement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    if (FCol == nullptr)
        RaiseStatementError(u"Incomplete index segment");
    Stream.WriteNode(FCol);
    Stream.WriteBool(FDescending);
    Stream.WriteBool(FIgnoreCase);
    Stream.WriteNodeOpt(FCompareFlags);
    Stream.WriteInt(FLocaleInt);
    Stream.WriteInt(FNullBehaviour);
}

// ---- TqxSqlCREATEINDEX --------------------------------------------------------------------

TqxSqlCREATEINDEX::~TqxSqlCREATEINDEX() {
    FreeKeptNodes();
}
TqxSqlIndexElement* TqxSqlCREATEINDEX::AddElement(TqxSqlIndexElement* Element) {
    if (Element->Keeper() != this)
        Keep(Element);
    ElementList.push_back(Element);
    return Element;
}
void TqxSqlCREATEINDEX::Clear() {
    freeNodes(ElementList);
}
void TqxSqlCREATEINDEX::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlCREATEINDEX&>(Source);
    Clear();
    FPrimary = s.FPrimary;
    copyName(FIndexName, FIndexNameStr, s.FIndexName, s.FIndexNameStr);
    copyName(FTableName, FTableNameStr, s.FTableName, s.FTableNameStr);
    copyName(FDatabaseName, FDatabaseNameStr, s.FDatabaseName, s.FDatabaseNameStr);
    FUnique = s.FUnique;
    for (const TqxSqlIndexElement* element : s.ElementList)
        AddElement(static_cast<TqxSqlIndexElement*>(element->Clone(this)));
}
TqxSqlNode* TqxSqlCREATEINDEX::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCREATEINDEX::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlCREATEINDEX*>(ANode);
    return FPrimary == o->FPrimary && FUnique == o->FUnique &&
           qxSqlSameName(GetIndexNameStr(), o->GetIndexNameStr()) &&
           qxSqlSameName(GetTableNameStr(), o->GetTableNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr()) &&
           sameNodes(ElementList, o->ElementList);
}
std::u16string TqxSqlCREATEINDEX::ToString() const {
    std::u16string text = u"CREATE";
    if (FUnique)
        text += u" UNIQUE";
    text += u" INDEX " + GetIndexNameStr() + u" ON " + GetTableNameStr() + u" (";
    for (size_t i = 0; i < ElementList.size(); ++i)
        text += (i > 0 ? u", " : u"") + ElementList[i]->ToString();
    return text + u")";
}
void TqxSqlCREATEINDEX::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSqlCREATEINDEX::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    FUnique = Stream.ReadBool();
    FPrimary = Stream.ReadBool();
    FIndexName = nullptr;
    FIndexNameStr = Stream.ReadLString();
    FTableName = nullptr;
    FTableNameStr = Stream.ReadLString();
    FDatabaseName = nullptr;
    FDatabaseNameStr = Stream.ReadLString();
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddElement(Stream.ReadNodeOf<TqxSqlIndexElement>(this));
}
void TqxSqlCREATEINDEX::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteBool(FUnique);
    Stream.WriteBool(FPrimary);
    Stream.WriteLString(GetIndexNameStr());
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteInt(GetElementCount());
    for (const TqxSqlIndexElement* element : ElementList)
        Stream.WriteNode(element);
}

// ---- DROP INDEX, DROP TABLE ---------------------------------------------------------------

void TqxSqlDROPINDEX::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlDROPINDEX&>(Source);
    FCheckExists = s.FCheckExists;
    copyName(FIndexName, FIndexNameStr, s.FIndexName, s.FIndexNameStr);
    copyName(FTableName, FTableNamestr, s.FTableName, s.FTableNamestr);
    copyName(FDatabaseName, FDatabaseNamestr, s.FDatabaseName, s.FDatabaseNamestr);
}
bool TqxSqlDROPINDEX::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlDROPINDEX*>(ANode);
    return FCheckExists == o->FCheckExists &&
           qxSqlSameName(GetIndexNameStr(), o->GetIndexNameStr()) &&
           qxSqlSameName(GetTableNameStr(), o->GetTableNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr());
}
std::u16string TqxSqlDROPINDEX::ToString() const {
    std::u16string text = u"DROP INDEX ";
    if (FCheckExists)
        text += u"IF EXISTS ";
    const std::u16string database = GetDatabaseNameStr();
    if (!database.empty())
        text += database + u".";
    return text + GetTableNameStr() + u"." + GetIndexNameStr();
}
void TqxSqlDROPINDEX::LoadFromStream(TqxSqlPSMReader& Stream) {
    FDatabaseName = nullptr;
    FDatabaseNamestr = Stream.ReadLString();
    FIndexName = nullptr;
    FIndexNameStr = Stream.ReadLString();
    FTableName = nullptr;
    FTableNamestr = Stream.ReadLString();
    FCheckExists = Stream.ReadBool();
}
void TqxSqlDROPINDEX::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteLString(GetIndexNameStr());
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteBool(FCheckExists);
}

int32_t TqxSqlDROPTABLE::GetStreamVersion() const {
    return qxSqlGetName(FDatabaseName, FDatabaseNameStr).empty() ? qxSqlPSMVersion1
                                                                 : qxSqlPSMVersion2;
}
void TqxSqlDROPTABLE::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlDROPTABLE&>(Source);
    FCheckExists = s.FCheckExists;
    copyName(FTableName, FTableNameStr, s.FTableName, s.FTableNameStr);
    copyName(FDatabaseName, FDatabaseNameStr, s.FDatabaseName, s.FDatabaseNameStr);
}
bool TqxSqlDROPTABLE::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlDROPTABLE*>(ANode);
    return FCheckExists == o->FCheckExists &&
           qxSqlSameName(GetTableNameStr(), o->GetTableNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr());
}
std::u16string TqxSqlDROPTABLE::ToString() const {
    return u"DROP TABLE " + std::u16string(FCheckExists ? u"IF EXISTS " : u"") + GetTableNameStr();
}
void TqxSqlDROPTABLE::LoadFromStream(TqxSqlPSMReader& Stream) {
    FTableName = nullptr;
    FTableNameStr = Stream.ReadLString();
    FCheckExists = Stream.ReadBool();
    FDatabaseName = nullptr;
    FDatabaseNameStr.clear();
    if (Stream.FVersion >= qxSqlPSMVersion2)
        FDatabaseNameStr = Stream.ReadLString();
}
void TqxSqlDROPTABLE::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteBool(FCheckExists);
    if (GetStreamVersion() >= qxSqlPSMVersion2)
        Stream.WriteLString(qxSqlGetName(FDatabaseName, FDatabaseNameStr));
}

// ---- TqxSqlALTERTABLE ---------------------------------------------------------------------

TqxSqlALTERTABLE::~TqxSqlALTERTABLE() {
    FreeKeptNodes();
}
std::u16string TqxSqlALTERTABLE::GetColumnDescriptionStr() const {
    if (!FColumnDescriptionStr.empty() || FColumnDescription == nullptr)
        return FColumnDescriptionStr;
    return TokenUnquotedText(FColumnDescription);
}
std::u16string TqxSqlALTERTABLE::GetTableDescriptionStr() const {
    if (!FTableDescriptionStr.empty() || FTableDescription == nullptr)
        return FTableDescriptionStr;
    return TokenUnquotedText(FTableDescription);
}
int32_t TqxSqlALTERTABLE::GetNewLocale() const {
    if (FLocale == 0)
        FLocale = resolvedLocale(0, GetCollationNameStr());
    return FLocale;
}
int32_t TqxSqlALTERTABLE::GetNewCodePage() const {
    if (FCodepage == 0)
        FCodepage = resolvedCodePage(0, GetCharacterSetStr());
    return FCodepage;
}
void TqxSqlALTERTABLE::SetCol(TqxSqlColumn* aValue) {
    qxSqlSetChild(this, FCol, aValue);
}
void TqxSqlALTERTABLE::SetDefaultValue(TqxSqlLiteral* aValue) {
    qxSqlSetChild(this, FDefaultValue, aValue);
}
void TqxSqlALTERTABLE::SetElementToAdd(TqxSqlTableElement* aValue) {
    qxSqlSetChild(this, FElementToAdd, aValue);
}
void TqxSqlALTERTABLE::SetConstraintToAdd(TqxSqlTableConstraint* aValue) {
    qxSqlSetChild(this, FConstraintToAdd, aValue);
}
void TqxSqlALTERTABLE::SetCompareFlags(TqxSqlCompareFlags* aValue) {
    qxSqlSetChild(this, FCompareFlags, aValue);
}
void TqxSqlALTERTABLE::Clear() {
    SetCol(nullptr);
    SetDefaultValue(nullptr);
    SetElementToAdd(nullptr);
    SetConstraintToAdd(nullptr);
    FConstraintToDrop = nullptr;
    FConstraintToDropStr.clear();
}
int32_t TqxSqlALTERTABLE::GetStreamVersion() const {
    return qxSqlPSMVersion2;
}
void TqxSqlALTERTABLE::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& s = static_cast<const TqxSqlALTERTABLE&>(Source);
    Clear();
    SetCompareFlags(nullptr);
    FAddRequired = s.FAddRequired;
    FDropRequired = s.FDropRequired;
    FAlteration = s.FAlteration;
    FCheckExists = s.FCheckExists;
    qxSqlCloneChild(this, FCol, s.FCol);
    copyName(FColumnDescription, FColumnDescriptionStr, s.FColumnDescription,
             s.FColumnDescriptionStr);
    qxSqlCloneChild(this, FConstraintToAdd, s.FConstraintToAdd);
    copyName(FConstraintToDrop, FConstraintToDropStr, s.FConstraintToDrop, s.FConstraintToDropStr);
    FDefaultType = s.FDefaultType;
    qxSqlCloneChild(this, FDefaultValue, s.FDefaultValue);
    FDropDefault = s.FDropDefault;
    qxSqlCloneChild(this, FElementToAdd, s.FElementToAdd);
    copyName(FTableDescription, FTableDescriptionStr, s.FTableDescription, s.FTableDescriptionStr);
    copyName(FTableName, FTableNameStr, s.FTableName, s.FTableNameStr);
    copyName(FDatabaseName, FDatabaseNameStr, s.FDatabaseName, s.FDatabaseNameStr);
    copyName(FConstraintName, FConstraintNameStr, s.FConstraintName, s.FConstraintNameStr);
    FChangeType = s.FChangeType;
    FChangeName = s.FChangeName;
    FCodepage = s.FCodepage;
    copyName(FCollationName, FCollationNameStr, s.FCollationName, s.FCollationNameStr);
    copyName(FCharacterSet, FCharacterSetStr, s.FCharacterSet, s.FCharacterSetStr);
    FLocale = s.FLocale;
    FDataType = s.FDataType;
    FDecimalPlaces = s.FDecimalPlaces;
    FSize = s.FSize;
    qxSqlCloneChild(this, FCompareFlags, s.FCompareFlags);
    copyName(FNewName, FNewNameStr, s.FNewName, s.FNewNameStr);
    AccessQualifier = s.AccessQualifier;
    BestFit = s.BestFit;
}
TqxSqlNode* TqxSqlALTERTABLE::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlALTERTABLE::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* o = static_cast<const TqxSqlALTERTABLE*>(ANode);
    const bool same =
        FAlteration == o->FAlteration && FCheckExists == o->FCheckExists &&
        NodesIdentical(FCol, o->FCol) && FDefaultType == o->FDefaultType &&
        NodesIdentical(FDefaultValue, o->FDefaultValue) && FDropDefault == o->FDropDefault &&
        FAddRequired == o->FAddRequired && FDropRequired == o->FDropRequired &&
        NodesIdentical(FElementToAdd, o->FElementToAdd) &&
        qxSqlSameName(GetTableNameStr(), o->GetTableNameStr()) &&
        qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr()) &&
        GetTableDescriptionStr() == o->GetTableDescriptionStr() &&
        GetColumnDescriptionStr() == o->GetColumnDescriptionStr() &&
        NodesIdentical(FConstraintToAdd, o->FConstraintToAdd) &&
        qxSqlSameName(GetConstraintToDropStr(), o->GetConstraintToDropStr()) &&
        qxSqlSameName(GetConstraintNameStr(), o->GetConstraintNameStr()) &&
        AccessQualifier == o->AccessQualifier && FChangeType == o->FChangeType &&
        FChangeName == o->FChangeName && qxSqlSameName(GetNewNameStr(), o->GetNewNameStr());
    if (!same || !FChangeType)
        return same;
    return FDataType == o->FDataType && FDecimalPlaces == o->FDecimalPlaces && FSize == o->FSize &&
           qxSqlSameName(GetCharacterSetStr(), o->GetCharacterSetStr()) &&
           GetNewCodePage() == o->GetNewCodePage() &&
           qxSqlSameName(GetCollationNameStr(), o->GetCollationNameStr()) &&
           GetNewLocale() == o->GetNewLocale() && sameCompareFlags(FCompareFlags, o->FCompareFlags);
}
std::u16string TqxSqlALTERTABLE::ToString() const {
    std::u16string text = u"ALTER TABLE ";
    const std::u16string database = qxSqlGetName(FDatabaseName, FDatabaseNameStr);
    if (!database.empty())
        text += database + u".";
    text += GetTableNameStr();
    switch (FAlteration) {
    case saAdd:
        return text + u" ADD" + qxSqlNodeText(FElementToAdd);
    case saAlter:
        text += u" ALTER " + qxSqlNodeText(FCol);
        if (FDropDefault)
            return text + u" DROP DEFAULT";
        return text + u" SET DEFAULT " +
               (FDefaultValue ? FDefaultValue->ToString() : std::u16string(u"NULL"));
    case saDrop:
        return text + u" DROP " + qxSqlNodeText(FCol);
    case saAddConstraint:
        return text + u"ADD CONSTRAINT";
    case saDropConstraint:
        return text + u"DROP CONSTRAINT";
    default:
        return text;
    }
}
void TqxSqlALTERTABLE::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCol, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FDefaultValue, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FElementToAdd, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FConstraintToAdd, Callback, UserData, IncludeNested);
}
void TqxSqlALTERTABLE::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    SetCompareFlags(nullptr);
    FAlteration =
        TqxSqlAlteration(readTableDefOrdinal(Stream, int32_t(saRenameTable) + 1, u"alteration"));
    FCheckExists = Stream.ReadBool();
    SetCol(Stream.ReadNodeOptOf<TqxSqlColumn>(this));
    FDefaultType = TqxSqlDefaultType(readTableDefOrdinal(Stream, kDefaultTypeCount, u"default"));
    SetDefaultValue(Stream.ReadNodeOptOf<TqxSqlLiteral>(this));
    FDropDefault = Stream.ReadBool();
    FAddRequired = Stream.ReadBool();
    FDropRequired = Stream.ReadBool();
    SetElementToAdd(Stream.ReadNodeOptOf<TqxSqlTableElement>(this));
    FTableName = nullptr;
    FTableNameStr = Stream.ReadLString();
    FDatabaseName = nullptr;
    FDatabaseNameStr = Stream.ReadLString();
    FTableDescription = nullptr;
    FTableDescriptionStr = Stream.ReadWString();
    FColumnDescription = nullptr;
    FColumnDescriptionStr = Stream.ReadWString();
    SetConstraintToAdd(Stream.ReadNodeOptOf<TqxSqlTableConstraint>(this));
    FConstraintToDropStr = Stream.ReadLString();
    FConstraintName = nullptr;
    FConstraintNameStr = Stream.ReadLString();
    AccessQualifier = aqNopref;
    FChangeType = false;
    FChangeName = false;
    FNewName = nullptr;
    FNewNameStr.clear();
    if (Stream.FVersion < qxSqlPSMVersion2)
        return;
    AccessQualifier = TqxSqlAccessQualifier(
        readTableDefOrdinal(Stream, int32_t(aqRestrict) + 1, u"access qualifier"));
    FChangeType = Stream.ReadBool();
    FChangeName = Stream.ReadBool();
    FNewNameStr = Stream.ReadLString();
    if (!FChangeType)
        return;
    FDataType = TqxFieldType(readTableDefOrdinal(Stream, kFieldTypeCount, u"field type"));
    FDecimalPlaces = Stream.ReadInt();
    FSize = Stream.ReadInt();
    FCharacterSet = nullptr;
    FCharacterSetStr = Stream.ReadLString();
    FCodepage = Stream.ReadInt();
    FCollationName = nullptr;
    FCollationNameStr = Stream.ReadLString();
    FLocale = Stream.ReadInt();
    SetCompareFlags(Stream.ReadNodeOf<TqxSqlCompareFlags>(this));
}
void TqxSqlALTERTABLE::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FAlteration);
    Stream.WriteBool(FCheckExists);
    Stream.WriteNodeOpt(FCol);
    Stream.WriteInt(FDefaultType);
    Stream.WriteNodeOpt(FDefaultValue);
    Stream.WriteBool(FDropDefault);
    Stream.WriteBool(FAddRequired);
    Stream.WriteBool(FDropRequired);
    Stream.WriteNodeOpt(FElementToAdd);
    Stream.WriteLString(GetTableNameStr());
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteWString(GetTableDescriptionStr());
    Stream.WriteWString(GetColumnDescriptionStr());
    Stream.WriteNodeOpt(FConstraintToAdd);
    Stream.WriteLString(GetConstraintToDropStr());
    Stream.WriteLString(GetConstraintNameStr());
    Stream.WriteInt(AccessQualifier);
    Stream.WriteBool(FChangeType);
    Stream.WriteBool(FChangeName);
    Stream.WriteLString(GetNewNameStr());
    if (!FChangeType)
        return;
    Stream.WriteInt(FDataType);
    Stream.WriteInt(FDecimalPlaces);
    Stream.WriteInt(FSize);
    Stream.WriteLString(GetCharacterSetStr());
    Stream.WriteInt(GetNewCodePage());
    Stream.WriteLString(GetCollationNameStr());
    Stream.WriteInt(GetNewLocale());
    if (FCompareFlags) {
        Stream.WriteNode(FCompareFlags);
    } else {
        // The record needs a node here: options all clear.
        TqxSqlCompareFlags none(nullptr);
        Stream.WriteNode(&none);
    }
}

/*
 * Implements the statement nodes for CREATE FUNCTION, CREATE PROCEDURE and RETURN: their ownership
 * of bodies and parameters, their copying and comparison, and their stored records. A function has
 * a block, a value expression or a query as its body, while a procedure has a block; most tree
 * operations are simply passed on to whichever child is present. The records carry no field tags,
 * so each LoadFromStream must read exactly what its SaveToStream wrote, in the same order. Both
 * routine classes share the parameter helpers, and only procedures store a parameter mode.
 * Integers read from a record are checked against their enum's range before they are cast.
 */
#include "engine/sql/psm/qxsqlRoutineDef.h"

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/ddl/qxsqlTableDef.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/psm/qxsqlPsmNodeSupport.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

// A name already among aList (ignoring case) raises the duplicate message
// with the routine name's location.
void checkNewParam(const std::vector<std::unique_ptr<TqxSqlParmDef>>& aList,
                   std::u16string_view aName, const TTokenRecord* aRoutineName) {
    // The scan runs before the callers append, so a refused name leaves the list unchanged.
    for (const auto& parm : aList)
        if (qxCompareStringLocaleI(parm->FNameStr, aName) == 0)
            throw EqxInternalSQLException(u"Duplicate name in parameter list:\"" +
                                          std::u16string(aName) + u"\" " +
                                          TokenLocationText(aRoutineName));
}

// The constructor takes decimals before size, whereas the stored record has size before decimals;
// going through the named fields of aValues keeps the two from being swapped.
std::unique_ptr<TqxSqlParmDef> makeParam(const TqxSqlParamValues& aValues,
                                         std::unique_ptr<TqxSqlLiteral> aDefault,
                                         TqxSqlDefaultType aDefaultType, TqxSqlParmMode aMode) {
    return std::make_unique<TqxSqlParmDef>(aValues.Name, aValues.FieldType, aValues.Decimals,
                                           aValues.Size, aValues.CharacterSet, aValues.CodePage,
                                           aValues.CollationName, aValues.Locale, aMode,
                                           aDefaultType, std::move(aDefault));
}

// Compares position by position, so the same parameters in another order differ. Ordinary
// parameters compare by type and default, not by name: (a INTEGER) and (b INTEGER) are the same
// list.
bool sameParams(const std::vector<std::unique_ptr<TqxSqlParmDef>>& a,
                const std::vector<std::unique_ptr<TqxSqlParmDef>>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i]->Equals(*b[i]))
            return false;
    return true;
}

// Replaces the whole target list; each cloned definition owns its own default literal, so source
// and copy can be freed independently.
void cloneParams(std::vector<std::unique_ptr<TqxSqlParmDef>>& aTarget,
                 const std::vector<std::unique_ptr<TqxSqlParmDef>>& aSource) {
    aTarget.clear();
    for (const auto& parm : aSource)
        aTarget.push_back(parm->Clone());
}

// The RETURN statements of a block at any depth: whether any was met and
// whether every one returns a query.
struct TReturnWalk {
    // Read AllQueries only together with Any: a block without a RETURN leaves it true.
    bool Any = false;
    bool AllQueries = true;
};

// The last argument of Traverse asks for nested nodes too, so a RETURN inside a WHILE, IF or TRY
// is met as well as one at the top of the block.
TReturnWalk walkReturns(TqxSqlStatementBlock* aBlock) {
    TReturnWalk walk;
    aBlock->Traverse(
        [&walk](TqxSqlNode* aNode, TqxObject*) {
            // Comparing the class identity exactly is what makes the static_cast below valid.
            if (&aNode->ClassType() != &TqxSqlRETURN::StaticClass())
                return;
            walk.Any = true;
            // A RETURN of a value and a bare RETURN both lack a query, and a single one of them
            // settles the answer for the whole block.
            if (static_cast<TqxSqlRETURN*>(aNode)->FSelect == nullptr)
                walk.AllQueries = false;
        },
        nullptr, true);
    return walk;
}

// A parameter list as stored: with the mode for procedures.
void writeParams(TqxSqlPSMWriter& aStream, const std::vector<std::unique_ptr<TqxSqlParmDef>>& aList,
                 bool aWithMode) {
    // The count comes first, then the fields of each parameter in the order readParams expects.
    // Defaults are not part of the record.
    aStream.WriteInt(int32_t(aList.size()));
    for (const auto& parm : aList) {
        aStream.WriteLString(parm->FNameStr);
        aStream.WriteInt(parm->FDataType);
        aStream.WriteInt(parm->FSize);
        aStream.WriteInt(parm->FDecimals);
        // The mode sits in the middle of the fields, so writer and reader must be given the same
        // flag; otherwise every later field is read from the wrong place.
        if (aWithMode)
            aStream.WriteInt(parm->FMode);
        aStream.WriteLString(parm->FCharacterSet);
        aStream.WriteLString(parm->FCollationName);
        aStream.WriteInt(parm->FLocale);
        aStream.WriteInt(parm->FCodePage);
    }
}

// The check comes before the cast because a damaged record can hold any integer, negative ones
// included.
TqxFieldType readFieldType(TqxSqlPSMReader& aStream) {
    const int32_t type = aStream.ReadInt();
    if (type < 0 || type > qxtFmtBCD)
        qxSqlRaiseDamagedStream(u"a field type out of range");
    return TqxFieldType(type);
}

// The size given to ReadCount is the smallest a parameter can take: three empty strings at four
// bytes of length each plus five four-byte integers make 32, and the mode raises that to 36. A
// field added to writeParams must be added here and to both numbers.
void readParams(TqxSqlPSMReader& aStream, std::vector<std::unique_ptr<TqxSqlParmDef>>& aList,
                bool aWithMode) {
    aList.clear();
    // Name, charset and collation lengths and five or six integers.
    const int32_t count = aStream.ReadCount(aWithMode ? 36 : 32);
    for (int32_t i = 0; i < count; ++i) {
        TqxSqlParamValues v;
        v.Name = aStream.ReadLString();
        v.FieldType = readFieldType(aStream);
        v.Size = aStream.ReadInt();
        v.Decimals = aStream.ReadInt();
        // Function records have no mode, so their parameters come back as pmIn, the mode
        // TqxSqlCREATEFUNC::AddParam gives them.
        TqxSqlParmMode mode = pmIn;
        if (aWithMode) {
            const int32_t m = aStream.ReadInt();
            if (m < pmIn || m > pmInOut)
                qxSqlRaiseDamagedStream(u"a parameter mode out of range");
            mode = TqxSqlParmMode(m);
        }
        v.CharacterSet = aStream.ReadLString();
        v.CollationName = aStream.ReadLString();
        v.Locale = aStream.ReadInt();
        v.CodePage = aStream.ReadInt();
        // With no default in the record, each parameter read is built without a literal and with
        // dtNull.
        aList.push_back(makeParam(v, nullptr, dtNull, mode));
    }
}

// Reads the two characteristics both routine kinds store, null behavior before SQL access. The
// deterministic flag follows only in a function's record, so that class reads it itself. Nothing
// is assigned until both values have passed the range check.
void readCharacteristics(TqxSqlPSMReader& aStream, TqxSqlRoutineCharacteristics& aValue) {
    const int32_t nullBehavior = aStream.ReadInt();
    const int32_t access = aStream.ReadInt();
    if (nullBehavior < nbNone || nullBehavior > nbCalledWithNulls || access < saNoSQL ||
        access > saModifiesData)
        qxSqlRaiseDamagedStream(u"a routine characteristic out of range");
    aValue.NullBehavior = TqxSqlNullBehavior(nullBehavior);
    aValue.SqlAccess = TqxSqlAccessIndicator(access);
}

} // namespace

// ---- TqxSqlCREATEFUNC -----------------------------------------------------------------------

TqxSqlCREATEFUNC::TqxSqlCREATEFUNC(TqxSqlNode* AParent) : TqxSqlAbstractFunc(AParent) {}

// Both calls belong in the destructor body, where the members of this class are still alive.
TqxSqlCREATEFUNC::~TqxSqlCREATEFUNC() {
    ForgetResultTable();
    FreeKeptNodes();
}

std::u16string TqxSqlCREATEFUNC::GetDatabaseNameStr() const {
    return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
}
// The three body setters do not clear one another. Whoever changes the kind of body must set the
// old one to null first, as Assign does, or the function ends up with two.
void TqxSqlCREATEFUNC::SetBlock(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FBlock, aValue);
}
void TqxSqlCREATEFUNC::SetValueExp(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FValueExp, aValue);
}
void TqxSqlCREATEFUNC::SetSelect(TqxSqlSELECT* aValue) {
    qxSqlSetChild(this, FSelect, aValue);
}

void TqxSqlCREATEFUNC::AddParam(const TqxSqlParamValues& aValues,
                                std::unique_ptr<TqxSqlLiteral> aDefault,
                                TqxSqlDefaultType aDefaultType) {
    // Checking first means a duplicate name raises before a definition is built; the default
    // literal passed in is then freed with its unique_ptr.
    checkNewParam(FParmList, aValues.Name, FFuncName);
    AddParmDef(makeParam(aValues, std::move(aDefault), aDefaultType, pmIn));
}

// Judges by the body alone and does not look at FIsTableFunction. Without a block, a query as body
// decides. With a block, at least one RETURN must exist and each must return a query: IF with
// RETURN SELECT a FROM t and ELSE RETURN 1 gives false, and so does a block holding just a plain
// SELECT.
bool TqxSqlCREATEFUNC::ReturnsTable() {
    if (!FBlock)
        return FSelect != nullptr;
    const TReturnWalk walk = walkReturns(FBlock);
    return walk.Any && walk.AllQueries;
}

void TqxSqlCREATEFUNC::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlCREATEFUNC>(*this, Source);
    // The old bodies go first, so that a source with another kind of body cannot leave this node
    // with two.
    SetBlock(nullptr);
    SetValueExp(nullptr);
    SetSelect(nullptr);
    // The name and description tokens are copied as pointers, so the copy refers to the same
    // tokens as the source and relies on them living long enough. Bodies and parameters further
    // down are real clones.
    FFuncName = s.FFuncName;
    FFuncNameStr = s.FFuncNameStr;
    FDatabaseName = s.FDatabaseName;
    FDatabaseNameStr = s.FDatabaseNameStr;
    FDescription = s.FDescription;
    FDescriptionStr = s.FDescriptionStr;
    FReturnType = s.FReturnType;
    FReturnSize = s.FReturnSize;
    FReturnDecimals = s.FReturnDecimals;
    FIsTableFunction = s.FIsTableFunction;
    qxSqlCloneChild(this, FBlock, s.FBlock);
    qxSqlCloneChild(this, FValueExp, s.FValueExp);
    qxSqlCloneChild(this, FSelect, s.FSelect);
    cloneParams(FParmList, s.FParmList);
    FSource = s.FSource;
    FCharacteristics = s.FCharacteristics;
}
TqxSqlNode* TqxSqlCREATEFUNC::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// Return type, description, source text and characteristics take no part. The database name and
// FIsTableFunction do, although the record lacks them, so a function read back can differ from the
// one that was written.
bool TqxSqlCREATEFUNC::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlCREATEFUNC>(*this, ANode);
    return o && qxSqlSameName(GetFuncNameStr(), o->GetFuncNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr()) &&
           FIsTableFunction == o->FIsTableFunction && NodesIdentical(FBlock, o->FBlock) &&
           NodesIdentical(FValueExp, o->FValueExp) && NodesIdentical(FSelect, o->FSelect) &&
           sameParams(FParmList, o->FParmList);
}
std::u16string TqxSqlCREATEFUNC::ToString() const {
    return u"TqxSqlCREATEFUNC.ToString - not impl";
}
// Visits this node before its bodies; parameter definitions are not visited.
void TqxSqlCREATEFUNC::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FBlock, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FValueExp, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FSelect, Callback, UserData, IncludeNested);
}
void TqxSqlCREATEFUNC::LoadFromStream(TqxSqlPSMReader& Stream) {
    StreamVersion = Stream.ReadInt();
    // Clearing the token leaves the string just read as the only source of the name; the
    // description is handled the same way.
    FFuncName = nullptr;
    FFuncNameStr = Stream.ReadLString();
    FDescription = nullptr;
    FDescriptionStr = Stream.ReadWString();
    readParams(Stream, FParmList, false);
    FReturnType = readFieldType(Stream);
    FReturnSize = Stream.ReadInt();
    FReturnDecimals = Stream.ReadInt();
    SetBlock(Stream.ReadNodeOptOf<TqxSqlStatementBlock>(this));
    SetValueExp(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
    SetSelect(Stream.ReadNodeOptOf<TqxSqlSELECT>(this));
    // Counts the bodies present: a block plus a query gives 2 and is refused, while 0 passes, so a
    // function without a body still loads.
    if (int(FBlock != nullptr) + int(FValueExp != nullptr) + int(FSelect != nullptr) > 1)
        qxSqlRaiseDamagedStream(u"a function with more than one body");
    FSource = Stream.ReadWString();
    readCharacteristics(Stream, FCharacteristics);
    FCharacteristics.IsDeterministic = Stream.ReadBool();
}
void TqxSqlCREATEFUNC::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(qxSqlRoutineStreamVersion);
    // Names go out through the getters rather than the fields, so a parsed function and one read
    // back write the same bytes.
    Stream.WriteLString(GetFuncNameStr());
    Stream.WriteWString(GetDescriptionStr());
    writeParams(Stream, FParmList, false);
    Stream.WriteInt(FReturnType);
    Stream.WriteInt(FReturnSize);
    Stream.WriteInt(FReturnDecimals);
    // All three are written each time, absent ones included, because the reader expects three
    // optional nodes in this order.
    Stream.WriteNodeOpt(FBlock);
    Stream.WriteNodeOpt(FValueExp);
    Stream.WriteNodeOpt(FSelect);
    Stream.WriteWString(FSource);
    Stream.WriteInt(FCharacteristics.NullBehavior);
    Stream.WriteInt(FCharacteristics.SqlAccess);
    Stream.WriteBool(FCharacteristics.IsDeterministic);
}
bool TqxSqlCREATEFUNC::RefersTo(std::u16string_view aTableName) {
    return (FBlock && FBlock->RefersTo(aTableName)) ||
           (FValueExp && FValueExp->RefersTo(aTableName)) ||
           (FSelect && FSelect->RefersTo(aTableName));
}
// Stops at the first body that reports a change.
bool TqxSqlCREATEFUNC::Simplify() {
    return (FBlock && FBlock->Simplify()) || (FValueExp && FValueExp->Simplify()) ||
           (FSelect && FSelect->Simplify());
}
void TqxSqlCREATEFUNC::Unbind() {
    if (FBlock)
        FBlock->Unbind();
    if (FValueExp)
        FValueExp->Unbind();
    if (FSelect)
        FSelect->Unbind();
}

// ---- TqxSqlCREATEPROC -----------------------------------------------------------------------

TqxSqlCREATEPROC::TqxSqlCREATEPROC(TqxSqlNode* AParent) : TqxSqlCREATE(AParent) {}

TqxSqlCREATEPROC::~TqxSqlCREATEPROC() {
    FreeKeptNodes();
}

std::u16string TqxSqlCREATEPROC::GetProcNameStr() const {
    return qxSqlGetName(FProcName, FProcNameStr);
}
std::u16string TqxSqlCREATEPROC::GetDatabaseNameStr() const {
    return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
}
std::u16string TqxSqlCREATEPROC::GetDescriptionStr() const {
    return qxSqlGetDescription(FDescription, FDescriptionStr);
}
TqxSqlParmDef* TqxSqlCREATEPROC::GetParm(int32_t aIndex) const {
    // The negative test must come before the cast, since -1 as size_t would be a huge index.
    if (aIndex < 0 || size_t(aIndex) >= FParmList.size())
        throw EListError(qxSListIndexError, aIndex);
    return FParmList[size_t(aIndex)].get();
}
void TqxSqlCREATEPROC::SetBlock(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FBlock, aValue);
}
// Hands the database on to the block present at the time of the call.
void TqxSqlCREATEPROC::SetDatabase(TqxSqlDatabaseProxy* aValue) {
    TqxSqlRootNode::SetDatabase(aValue);
    if (FBlock)
        FBlock->SetDatabase(aValue);
}

void TqxSqlCREATEPROC::AddParam(const TqxSqlParamValues& aValues,
                                std::unique_ptr<TqxSqlLiteral> aDefault,
                                TqxSqlDefaultType aDefaultType, TqxSqlParmMode aMode) {
    checkNewParam(FParmList, aValues.Name, FProcName);
    FParmList.push_back(makeParam(aValues, std::move(aDefault), aDefaultType, aMode));
}

// Assign, Clone and Equals all raise an engine exception for procedures, so code that handles
// mixed statements must test for this class before it copies or compares.
void TqxSqlCREATEPROC::Assign(const TqxSqlNode&) {
    RaiseNotImplemented(u"");
}
TqxSqlNode* TqxSqlCREATEPROC::Clone(TqxSqlNode*) const {
    RaiseNotImplemented(u"");
}
bool TqxSqlCREATEPROC::Equals(const TqxSqlNode*) const {
    RaiseNotImplemented(u"");
}
std::u16string TqxSqlCREATEPROC::ToString() const {
    std::u16string text = u"CREATE PROCEDURE " + GetProcNameStr() + u"(";
    for (const auto& parm : FParmList)
        text += parm->FNameStr;
    return text + u") AS " + qxSqlNodeText(FBlock);
}
void TqxSqlCREATEPROC::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FBlock, Callback, UserData, IncludeNested);
}
// Version 2 marks records that hold a locale after the routine version. LoadFromStream depends on
// this number to know whether to read it.
int32_t TqxSqlCREATEPROC::GetStreamVersion() const {
    return qxSqlPSMVersion2;
}
void TqxSqlCREATEPROC::LoadFromStream(TqxSqlPSMReader& Stream) {
    StreamVersion = Stream.ReadInt();
    // Both are reset up front, so a version 1 record or a stored 0 leaves no locale from an
    // earlier load, and the pointer never outlives the descriptor it refers to.
    FDefaultStringLocale = nullptr;
    ownedLocale_.reset();
    // This is the version of the record, not StreamVersion read above, which is the routine's own
    // number. A version 1 record goes straight on to the name.
    if (Stream.FVersion > qxSqlPSMVersion1) {
        if (const int32_t locale = Stream.ReadInt()) {
            // After a load the node owns the descriptor and FDefaultStringLocale merely points at
            // it, so the two have to change together.
            ownedLocale_ = std::make_unique<TqxLocaleDescriptor>(nullptr);
            ownedLocale_->SetLocale(uint32_t(locale));
            FDefaultStringLocale = ownedLocale_.get();
        }
    }
    FProcName = nullptr;
    FProcNameStr = Stream.ReadLString();
    FDescription = nullptr;
    FDescriptionStr = Stream.ReadWString();
    readParams(Stream, FParmList, true);
    // Unlike a function's bodies, the block is mandatory here, which matches the check at the top
    // of SaveToStream.
    SetBlock(Stream.ReadNodeOf<TqxSqlStatementBlock>(this));
    FSource = Stream.ReadWString();
    readCharacteristics(Stream, FCharacteristics);
}
void TqxSqlCREATEPROC::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Tested before this method writes its first field, so the failure does not leave half a
    // procedure body of fields behind.
    if (!FBlock)
        RaiseStatementError(u"A procedure without a body");
    Stream.WriteInt(qxSqlRoutineStreamVersion);
    // 0 stands for no locale. The field is written even then, because a version 2 reader always
    // takes an integer here.
    Stream.WriteInt(FDefaultStringLocale ? int32_t(FDefaultStringLocale->Locale()) : 0);
    Stream.WriteLString(GetProcNameStr());
    Stream.WriteWString(GetDescriptionStr());
    writeParams(Stream, FParmList, true);
    Stream.WriteNode(FBlock);
    Stream.WriteWString(FSource);
    Stream.WriteInt(FCharacteristics.NullBehavior);
    Stream.WriteInt(FCharacteristics.SqlAccess);
}
bool TqxSqlCREATEPROC::RefersTo(std::u16string_view aTableName) {
    return FBlock && FBlock->RefersTo(aTableName);
}
bool TqxSqlCREATEPROC::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FBlock && FBlock->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlCREATEPROC::Simplify() {
    // A change in the body ends the call before the parameters are looked at, and the first
    // parameter that changes ends it too.
    if (FBlock && FBlock->Simplify())
        return true;
    for (const auto& parm : FParmList)
        if (parm->Simplify())
            return true;
    return false;
}
void TqxSqlCREATEPROC::Unbind() {
    if (FBlock)
        FBlock->Unbind();
}

// ---- TqxSqlRETURN ---------------------------------------------------------------------------

TqxSqlRETURN::~TqxSqlRETURN() {
    FreeKeptNodes();
}
// Setting the query does not remove an expression, or the reverse. If both were set, ToString and
// SaveToStream would use the expression.
void TqxSqlRETURN::SetSelect(TqxSqlSELECT* aValue) {
    qxSqlSetChild(this, FSelect, aValue);
}
void TqxSqlRETURN::SetCondExp(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCondExp, aValue);
}
void TqxSqlRETURN::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlRETURN>(*this, Source);
    // The base class copies its own part first; the two children are then dropped and cloned here.
    TqxSqlLockNode::Assign(Source);
    SetSelect(nullptr);
    SetCondExp(nullptr);
    qxSqlCloneChild(this, FSelect, s.FSelect);
    qxSqlCloneChild(this, FCondExp, s.FCondExp);
}
TqxSqlNode* TqxSqlRETURN::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlRETURN::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlRETURN>(*this, ANode);
    return o && NodesIdentical(FSelect, o->FSelect) && NodesIdentical(FCondExp, o->FCondExp);
}
std::u16string TqxSqlRETURN::ToString() const {
    if (FCondExp)
        return u"RETURN " + FCondExp->ToString();
    if (FSelect)
        return u"RETURN " + FSelect->ToString();
    // Neither child set is a valid state: a RETURN without a value.
    return u"RETURN";
}
void TqxSqlRETURN::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                            bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCondExp, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FSelect, Callback, UserData, IncludeNested);
}
void TqxSqlRETURN::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Dropping both children first is what makes kind 2 come out as a bare RETURN on a node that
    // was used before.
    SetSelect(nullptr);
    SetCondExp(nullptr);
    // The kind decides what follows: 0 an expression, 1 a query, 2 nothing. RETURN 1 is stored as
    // 0 and then the expression's node. Another number means a damaged record.
    switch (Stream.ReadInt()) {
    case 0:
        SetCondExp(Stream.ReadNodeOf<TqxSqlCondExp>(this));
        break;
    case 1:
        SetSelect(Stream.ReadNodeOf<TqxSqlSELECT>(this));
        break;
    case 2:
        break;
    default:
        qxSqlRaiseDamagedStream(u"a RETURN of an unknown kind");
    }
}
// The kind numbers are part of the stored format and must stay in step with the switch in
// LoadFromStream.
void TqxSqlRETURN::SaveToStream(TqxSqlPSMWriter& Stream) const {
    if (FCondExp) {
        Stream.WriteInt(0);
        Stream.WriteNode(FCondExp);
    } else if (FSelect) {
        Stream.WriteInt(1);
        Stream.WriteNode(FSelect);
    } else {
        Stream.WriteInt(2);
    }
}
void TqxSqlRETURN::Bind(bool, TqxSqlContext*) {
    RaiseNotImplemented(u"TqxSqlRETURN.Bind");
}
bool TqxSqlRETURN::RefersTo(std::u16string_view aTableName) {
    return (FCondExp && FCondExp->RefersTo(aTableName)) ||
           (FSelect && FSelect->RefersTo(aTableName));
}
bool TqxSqlRETURN::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return (FCondExp && FCondExp->RefersTo2(aTableName, aColumnName)) ||
           (FSelect && FSelect->RefersTo2(aTableName, aColumnName));
}
// The query is left alone in a call where the expression reports a change.
bool TqxSqlRETURN::Simplify() {
    return (FCondExp && FCondExp->Simplify()) || (FSelect && FSelect->Simplify());
}
void TqxSqlRETURN::Unbind() {
    if (FCondExp)
        FCondExp->Unbind();
    if (FSelect)
        FSelect->Unbind();
}

/*
 * Gives the statement nodes their copying, comparing, printing and streaming, in one pattern: a
 * name is held as a parser token or as plain text, and the getters take both. Assign goes through
 * sourceOf, which raises for a node of another class, while the Equals methods here go through
 * sameClass and answer false. SaveToStream writes names as text, and LoadFromStream must read the
 * same fields in the same order, dropping the tokens. The view is the node here that has child
 * nodes, which are cloned where tokens are merely pointed at. Binding USE reaches outside its node
 * and changes the database proxy.
 */
#include "engine/sql/ddl/qxsqlObjectDef.h"

#include <string>

#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/query/qxsqlQueryText.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// The source's class must be the node's own.
template <class T>
const T& sourceOf(const TqxSqlNode& aSelf, const TqxSqlNode& aSource) {
    // Class objects are compared by address, so the class must be exactly the same; a node of a
    // derived class is refused too. The cast below relies on RaiseNotCompatible not returning.
    if (&aSource.ClassType() != &aSelf.ClassType())
        aSelf.RaiseNotCompatible(aSource);
    return static_cast<const T&>(aSource);
}

// The other node as the node's own class, nullptr for another class.
template <class T>
const T* sameClass(const TqxSqlNode& aSelf, const TqxSqlNode* aNode) {
    // The same exact test as in sourceOf, but without raising, since Equals may be asked about a
    // null or about a node of another kind.
    if (!aNode || &aNode->ClassType() != &aSelf.ClassType())
        return nullptr;
    return static_cast<const T*>(aNode);
}

// A name read from a stream: the text, no token.
void readObjectName(TqxSqlPSMReader& aStream, const TTokenRecord*& aToken, std::u16string& aText) {
    // The getters hand both token and text to qxSqlGetName. A token left from an earlier parse
    // must not stand beside the name just read, so it is cleared whenever the text is replaced.
    aToken = nullptr;
    aText = aStream.ReadLString();
}

// "db" and "r" give "db.r"; with an empty database the name stands alone, without a dot.
std::u16string qualifiedObjectName(const std::u16string& aDatabase, const std::u16string& aName) {
    return aDatabase.empty() ? aName : aDatabase + u"." + aName;
}

} // namespace

// ---- Aliases --------------------------------------------------------------------------------

void TqxSqlCREATEALIAS::Assign(const TqxSqlNode& Source) {
    // The class is checked before the first field changes, so a refused source leaves this node as
    // it was. Tokens are copied as pointers: the copy refers to the same token records as its
    // source, and these must outlive both.
    auto& s = sourceOf<TqxSqlCREATEALIAS>(*this, Source);
    FAliasName = s.FAliasName;
    FAliasNameStr = s.FAliasNameStr;
    FAliasPath = s.FAliasPath;
    FAliasPathStr = s.FAliasPathStr;
    FEnforce = s.FEnforce;
    FInMemory = s.FInMemory;
}
bool TqxSqlCREATEALIAS::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxSqlCREATEALIAS>(*this, ANode);
    // Names are compared through the getters, not field by field, so it does not matter whether a
    // name is held as a token or as text.
    return o && qxSqlSameName(GetAliasNameStr(), o->GetAliasNameStr()) &&
           qxSqlSameName(GetAliasPathStr(), o->GetAliasPathStr()) && FEnforce == o->FEnforce;
}
std::u16string TqxSqlCREATEALIAS::ToString() const {
    // Alias A with path P and FEnforce set prints as CREATE ALIAS A FROM P ENFORCE.
    return u"CREATE ALIAS " + GetAliasNameStr() + u" FROM " + GetAliasPathStr() +
           (FEnforce ? u" ENFORCE" : u"");
}
void TqxSqlCREATEALIAS::LoadFromStream(TqxSqlPSMReader& Stream) {
    readObjectName(Stream, FAliasName, FAliasNameStr);
    readObjectName(Stream, FAliasPath, FAliasPathStr);
    FEnforce = Stream.ReadBool();
    FInMemory = false;
}
void TqxSqlCREATEALIAS::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // The getters supply the names, so a parsed node and one read from a stream are written in the
    // same form. No token goes into the stream.
    Stream.WriteLString(GetAliasNameStr());
    Stream.WriteLString(GetAliasPathStr());
    Stream.WriteBool(FEnforce);
}

void TqxSqlALTERALIAS::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxSqlALTERALIAS>(*this, Source);
    FAliasName = s.FAliasName;
    FAliasNameStr = s.FAliasNameStr;
    FAliasNewName = s.FAliasNewName;
    FAliasNewNameStr = s.FAliasNewNameStr;
    FAliasPath = s.FAliasPath;
    FAliasPathStr = s.FAliasPathStr;
    FEnforce = s.FEnforce;
}
bool TqxSqlALTERALIAS::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxSqlALTERALIAS>(*this, ANode);
    // The new name and the path both take part, so a renaming never equals a change of path for
    // the same alias.
    return o && qxSqlSameName(GetAliasNameStr(), o->GetAliasNameStr()) &&
           qxSqlSameName(GetAliasNewNameStr(), o->GetAliasNewNameStr()) &&
           qxSqlSameName(GetAliasPathStr(), o->GetAliasPathStr()) && FEnforce == o->FEnforce;
}
std::u16string TqxSqlALTERALIAS::ToString() const {
    std::u16string text = u"ALTER ALIAS " + GetAliasNameStr() + u" SET ";
    const std::u16string path = GetAliasPathStr();
    // The path decides which form is printed, and the new name is used only when the path is
    // empty. With alias A, path P gives ALTER ALIAS A SET PATH TO P, while new name B and no path
    // gives ALTER ALIAS A SET NAME TO B.
    if (!path.empty())
        return text + u"PATH TO " + path + (FEnforce ? u" ENFORCE" : u"");
    return text + u"NAME TO " + GetAliasNewNameStr();
}
void TqxSqlALTERALIAS::LoadFromStream(TqxSqlPSMReader& Stream) {
    // All three names are read whichever form the statement has; the one that was not given comes
    // back as an empty text.
    readObjectName(Stream, FAliasName, FAliasNameStr);
    readObjectName(Stream, FAliasNewName, FAliasNewNameStr);
    readObjectName(Stream, FAliasPath, FAliasPathStr);
    FEnforce = Stream.ReadBool();
}
void TqxSqlALTERALIAS::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetAliasNameStr());
    Stream.WriteLString(GetAliasNewNameStr());
    Stream.WriteLString(GetAliasPathStr());
    Stream.WriteBool(FEnforce);
}

void TqxSqlDROPALIAS::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxSqlDROPALIAS>(*this, Source);
    fCheckExists = s.fCheckExists;
    FAliasName = s.FAliasName;
    FAliasNameStr = s.FAliasNameStr;
}
bool TqxSqlDROPALIAS::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxSqlDROPALIAS>(*this, ANode);
    return o && qxSqlSameName(GetAliasNameStr(), o->GetAliasNameStr());
}
std::u16string TqxSqlDROPALIAS::ToString() const {
    return u"DROP ALIAS " + GetAliasNameStr();
}
void TqxSqlDROPALIAS::LoadFromStream(TqxSqlPSMReader& Stream) {
    readObjectName(Stream, FAliasName, FAliasNameStr);
    // The flag is not part of the stream body, so it is set to a known value even when the node
    // held another one before. A DROP ALIAS read back treats an unknown alias as a fault.
    fCheckExists = false;
}
void TqxSqlDROPALIAS::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetAliasNameStr());
}

// ---- USE, ALTER SYSTEMPASSWORD -----------------------------------------------------------

void TqxSqlUseAlias::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxSqlUseAlias>(*this, Source);
    FAlias = s.FAlias;
    fAliasNameStr = s.fAliasNameStr;
}
void TqxSqlUseAlias::LoadFromStream(TqxSqlPSMReader& Stream) {
    readObjectName(Stream, FAlias, fAliasNameStr);
}
void TqxSqlUseAlias::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetAliasNameStr());
}
void TqxSqlUseAlias::Bind(bool, TqxSqlContext*) {
    // Without a database proxy the statement has no effect here. For DEFAULT_ALIAS the getter's
    // name is empty, and that empty name replaces the current default.
    if (FDatabase)
        FDatabase->fDefaultDatabaseStr = GetAliasNameStr();
}

void TqxSqlAlterSystemPassword::Assign(const TqxSqlNode& Source) {
    // Called for its class check alone; the result is dropped, and the password and engine tokens
    // of this node stay as they are.
    sourceOf<TqxSqlAlterSystemPassword>(*this, Source);
}
void TqxSqlAlterSystemPassword::SaveToStream(TqxSqlPSMWriter&) const {
    // Raised before this method writes anything of its own, and whatever the node holds.
    throw EqxInternalSQLException(u"ALTER SYSTEMPASSWORD cannot be stored in a compiled statement");
}

// ---- DROP TRIGGER, DROP ROUTINE ------------------------------------------------------------

void TqxSqlDROPTRIGGER::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxSqlDROPTRIGGER>(*this, Source);
    FTriggerName = s.FTriggerName;
    FTriggerNameStr = s.FTriggerNameStr;
    FDatabaseName = s.FDatabaseName;
    FDatabaseNameStr = s.FDatabaseNameStr;
    FCheckExists = s.FCheckExists;
}
bool TqxSqlDROPTRIGGER::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxSqlDROPTRIGGER>(*this, ANode);
    // The database names come from GetDatabaseNameStr, which also looks at the statement around
    // the node, and not from the bare fields. IF EXISTS counts: with and without it are two
    // different statements.
    return o && qxSqlSameName(GetTriggerNameStr(), o->GetTriggerNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr()) &&
           FCheckExists == o->FCheckExists;
}
std::u16string TqxSqlDROPTRIGGER::ToString() const {
    return u"DROP TRIGGER " + GetTriggerNameStr();
}
void TqxSqlDROPTRIGGER::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Trigger first, database second, as SaveToStream writes them. Both are plain strings of the
    // same kind, so swapping them on one side would go unnoticed by the reader and exchange the
    // two names.
    readObjectName(Stream, FTriggerName, FTriggerNameStr);
    readObjectName(Stream, FDatabaseName, FDatabaseNameStr);
    FCheckExists = Stream.ReadBool();
}
void TqxSqlDROPTRIGGER::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetTriggerNameStr());
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteBool(FCheckExists);
}

void TqxSqlDROPROUTINE::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxSqlDROPROUTINE>(*this, Source);
    FRoutineName = s.FRoutineName;
    FRoutineNameStr = s.FRoutineNameStr;
    FDatabaseName = s.FDatabaseName;
    FDatabaseNameStr = s.FDatabaseNameStr;
    FCheckExists = s.FCheckExists;
    FRestrict = s.FRestrict;
    // The kind does travel with a copy made in memory, unlike one that goes through a stream.
    FRoutineType = s.FRoutineType;
}
bool TqxSqlDROPROUTINE::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxSqlDROPROUTINE>(*this, ANode);
    return o && qxSqlSameName(GetRoutineNameStr(), o->GetRoutineNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr()) &&
           FCheckExists == o->FCheckExists && FRoutineType == o->FRoutineType &&
           FRestrict == o->FRestrict;
}
std::u16string TqxSqlDROPROUTINE::ToString() const {
    // The database is read from the node's own token and text instead of GetDatabaseNameStr, so it
    // is printed only when the node itself carries one.
    return u"DROP ROUTINE " +
           qualifiedObjectName(qxSqlGetName(FDatabaseName, FDatabaseNameStr), GetRoutineNameStr()) +
           (FCheckExists ? u" IF EXISTS" : u"");
}
void TqxSqlDROPROUTINE::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Here the database comes before the name, the reverse of DROP TRIGGER and of the view nodes.
    // Keep that in mind when moving code between them.
    readObjectName(Stream, FDatabaseName, FDatabaseNameStr);
    readObjectName(Stream, FRoutineName, FRoutineNameStr);
    FCheckExists = Stream.ReadBool();
    FRestrict = Stream.ReadBool();
    // Equals compares the kind, so a node with rtProcedure differs from the same statement after
    // it was written and read back.
    FRoutineType = rtAny;
}
void TqxSqlDROPROUTINE::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteLString(GetRoutineNameStr());
    Stream.WriteBool(FCheckExists);
    // The two flags are neighbouring booleans and are told apart by position alone: IF EXISTS
    // first, then restrict.
    Stream.WriteBool(FRestrict);
}

// ---- Assemblies -------------------------------------------------------------------------------

void TqxsqlCREATEASSEMBLY::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxsqlCREATEASSEMBLY>(*this, Source);
    fAssemblyType = s.fAssemblyType;
    fAssemblyName = s.fAssemblyName;
    FAssemblyNameStr = s.FAssemblyNameStr;
    fAssemblyPath = s.fAssemblyPath;
    fAssemblyPathStr = s.fAssemblyPathStr;
}
bool TqxsqlCREATEASSEMBLY::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxsqlCREATEASSEMBLY>(*this, ANode);
    // Compared with ==, so case matters here, unlike in the alias, trigger and view nodes: Lib and
    // lib are two assemblies. Type and path play no part.
    return o && GetAssemblyNameStr() == o->GetAssemblyNameStr();
}
std::u16string TqxsqlCREATEASSEMBLY::ToString() const {
    return u"CREATE " + fAssemblyType + u" ASSEMBLY " + GetAssemblyNameStr() + u" FROM '" +
           GetAssemblyPathStr() + u"'";
}
void TqxsqlCREATEASSEMBLY::LoadFromStream(TqxSqlPSMReader& Stream) {
    fAssemblyType = Stream.ReadWString();
    // The tokens are cleared by hand because readObjectName reads an LString, while assembly names
    // and paths are stored as WString. The two kinds of string must not be mixed between reader
    // and writer.
    fAssemblyName = nullptr;
    FAssemblyNameStr = Stream.ReadWString();
    fAssemblyPath = nullptr;
    fAssemblyPathStr = Stream.ReadWString();
}
void TqxsqlCREATEASSEMBLY::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteWString(fAssemblyType);
    Stream.WriteWString(GetAssemblyNameStr());
    Stream.WriteWString(GetAssemblyPathStr());
}

void TqxsqlDROPASSEMBLY::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxsqlDROPASSEMBLY>(*this, Source);
    fAssemblyName = s.fAssemblyName;
    FAssemblyNameStr = s.FAssemblyNameStr;
}
bool TqxsqlDROPASSEMBLY::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxsqlDROPASSEMBLY>(*this, ANode);
    // The same exact comparison of names as for CREATE ASSEMBLY.
    return o && GetAssemblyNameStr() == o->GetAssemblyNameStr();
}
std::u16string TqxsqlDROPASSEMBLY::ToString() const {
    return u"DROP ASSEMBLY " + std::u16string(fCheckExists ? u" IF EXISTS " : u"") +
           GetAssemblyNameStr();
}
void TqxsqlDROPASSEMBLY::LoadFromStream(TqxSqlPSMReader& Stream) {
    fAssemblyName = nullptr;
    FAssemblyNameStr = Stream.ReadWString();
    // Reset because the body holds the name alone; a flag from an earlier use of the node must not
    // survive the load.
    fCheckExists = false;
}
void TqxsqlDROPASSEMBLY::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteWString(GetAssemblyNameStr());
}

// ---- Views ------------------------------------------------------------------------------------

TqxSqlCREATEVIEW::~TqxSqlCREATEVIEW() {
    // Called from this destructor's own body, where the fields of the view still exist; they are
    // gone by the time a base destructor runs.
    FreeKeptNodes();
}
void TqxSqlCREATEVIEW::SetColumnList(TqxSqlNodeList* aValue) {
    // The children are replaced through the shared setter, which is given this node as well as the
    // field, and not by plain assignment. A null clears the field.
    qxSqlSetChild(this, FColumnList, aValue);
}
void TqxSqlCREATEVIEW::SetTableExp(TqxSqlTableExp* aValue) {
    qxSqlSetChild(this, FTableExp, aValue);
}
void TqxSqlCREATEVIEW::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxSqlCREATEVIEW>(*this, Source);
    // Both old children go before the new ones are cloned. The source must therefore be another
    // node: assigning a view to itself would clear the children that are about to be copied.
    SetColumnList(nullptr);
    SetTableExp(nullptr);
    // Child nodes are cloned, so each view has a column list and a query of its own and can change
    // them without touching the source.
    qxSqlCloneChild(this, FColumnList, s.FColumnList);
    FSource = s.FSource;
    qxSqlCloneChild(this, FTableExp, s.FTableExp);
    FViewName = s.FViewName;
    FViewNameStr = s.FViewNameStr;
    FDatabaseName = s.FDatabaseName;
    FDatabaseNameStr = s.FDatabaseNameStr;
    FDescription = s.FDescription;
    FDescriptionStr = s.FDescriptionStr;
}
TqxSqlNode* TqxSqlCREATEVIEW::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCREATEVIEW::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxSqlCREATEVIEW>(*this, ANode);
    // Description and source text are left out, so two views that differ only in these count as
    // equal.
    return o && qxSqlSameName(GetViewNameStr(), o->GetViewNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr()) &&
           NodesIdentical(FColumnList, o->FColumnList) && NodesIdentical(FTableExp, o->FTableExp);
}
std::u16string TqxSqlCREATEVIEW::ToString() const {
    // The text starts at VIEW and holds neither the database nor the description. A view v without
    // a column list, whose query prints as Q, gives VIEW v AS Q.
    std::u16string text = u"VIEW " + GetViewNameStr();
    if (FColumnList)
        text += u"(" + FColumnList->ToString() + u")";
    return text + u" AS " + qxSqlNodeText(FTableExp);
}
void TqxSqlCREATEVIEW::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    // The callback does not reach the column list or the query. Whoever looks for something inside
    // the query has to go to FTableExp, as RefersTo does.
    Callback(this, UserData);
}
void TqxSqlCREATEVIEW::LoadFromStream(TqxSqlPSMReader& Stream) {
    readObjectName(Stream, FViewName, FViewNameStr);
    readObjectName(Stream, FDatabaseName, FDatabaseNameStr);
    // The column list may be missing and is read as optional; the query is read as required, which
    // is why SaveToStream refuses a view without one. Both are created with this node as their
    // parent.
    SetColumnList(Stream.ReadNodeOptOf<TqxSqlNodeList>(this));
    SetTableExp(Stream.ReadNodeOf<TqxSqlTableExp>(this));
    FDescription = nullptr;
    FDescriptionStr = Stream.ReadWString();
}
void TqxSqlCREATEVIEW::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Tested before the first field is written, so a view without a query leaves no partial body
    // in the stream.
    if (FTableExp == nullptr)
        RaiseStatementError(u"A view without a query");
    Stream.WriteLString(GetViewNameStr());
    Stream.WriteLString(GetDatabaseNameStr());
    // The optional form must be kept for the list, since it is null for a view declared without
    // columns and the reader expects that form.
    Stream.WriteNodeOpt(FColumnList);
    Stream.WriteNode(FTableExp);
    Stream.WriteWString(GetDescriptionStr());
}
bool TqxSqlCREATEVIEW::RefersTo(std::u16string_view aTableName) {
    // A view that has no query refers to nothing. The test for null comes first, so the call is
    // never made on a missing query.
    return FTableExp && FTableExp->RefersTo(aTableName);
}
bool TqxSqlCREATEVIEW::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FTableExp && FTableExp->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlCREATEVIEW::Simplify() {
    return FTableExp && FTableExp->Simplify();
}
void TqxSqlCREATEVIEW::Unbind() {
    // The query is the part to unbind: binding the view itself does nothing.
    if (FTableExp)
        FTableExp->Unbind();
}

void TqxSqlDROPVIEW::Assign(const TqxSqlNode& Source) {
    auto& s = sourceOf<TqxSqlDROPVIEW>(*this, Source);
    FCheckExists = s.FCheckExists;
    FViewName = s.FViewName;
    FViewNameStr = s.FViewNameStr;
    FDatabaseName = s.FDatabaseName;
    FDatabaseNameStr = s.FDatabaseNameStr;
}
bool TqxSqlDROPVIEW::Equals(const TqxSqlNode* ANode) const {
    auto* o = sameClass<TqxSqlDROPVIEW>(*this, ANode);
    // IF EXISTS is part of the comparison, so DROP VIEW v and DROP VIEW IF EXISTS v are not equal.
    return o && qxSqlSameName(GetViewNameStr(), o->GetViewNameStr()) &&
           qxSqlSameName(GetDatabaseNameStr(), o->GetDatabaseNameStr()) &&
           FCheckExists == o->FCheckExists;
}
std::u16string TqxSqlDROPVIEW::ToString() const {
    return u"DROP VIEW " + GetViewNameStr() + (FCheckExists ? u" IF EXISTS" : u"");
}
void TqxSqlDROPVIEW::LoadFromStream(TqxSqlPSMReader& Stream) {
    // View name before database name, then the flag; SaveToStream below must keep this order.
    readObjectName(Stream, FViewName, FViewNameStr);
    readObjectName(Stream, FDatabaseName, FDatabaseNameStr);
    FCheckExists = Stream.ReadBool();
}
void TqxSqlDROPVIEW::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetViewNameStr());
    Stream.WriteLString(GetDatabaseNameStr());
    Stream.WriteBool(FCheckExists);
}

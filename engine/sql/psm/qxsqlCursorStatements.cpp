/*
 * Copies, compares, prints and streams the nodes for OPEN, CLOSE and FETCH. A cursor name may be
 * held as a token or as plain text, and GetCursorNameStr gives printing, comparing and saving one
 * view of both. FETCH alone has a child node, its position expression, which is why it adds its
 * own destructor, Traverse, Simplify and Unbind to the shared behaviour. The load and save methods
 * of a class handle the same fields in the same order, so they must be changed together.
 */
#include "engine/sql/psm/qxsqlCursorStatements.h"

#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/psm/qxsqlPsmNodeSupport.h"

// ---- The shared parts -----------------------------------------------------------------------

std::u16string TqxSqlCursorStatement::GetCursorNameStr() const {
    // Callers should read the name through this method, since FCursorNameStr by itself need not
    // hold the name while FCursorName is set.
    return qxSqlGetName(FCursorName, FCursorNameStr);
}
void TqxSqlCursorStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
TqxSqlNode* TqxSqlCursorStatement::Clone(TqxSqlNode* AParent) const {
    // One Clone serves the three statements because it passes the node's own class; what has to be
    // copied is stated in the Assign of that class. A new field must therefore be added there.
    return CloneAs(ClassType(), AParent);
}

// ---- OPEN -----------------------------------------------------------------------------------

void TqxSqlOpenStatement::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlOpenStatement>(*this, Source);
    FCursorName = s.FCursorName;
    FCursorNameStr = s.FCursorNameStr;
    FSourceLine = s.FSourceLine;
}
bool TqxSqlOpenStatement::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlOpenStatement>(*this, ANode);
    // The source line is left out, so the same OPEN written at two places in a script compares
    // equal. The line serves the error texts of Execute.
    return o && qxSqlSameName(GetCursorNameStr(), o->GetCursorNameStr());
}
std::u16string TqxSqlOpenStatement::ToString() const {
    return u"OPEN " + GetCursorNameStr();
}
void TqxSqlOpenStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    // A stream carries no tokens. Clearing the pointer keeps a token from an earlier use of the
    // node from standing beside the loaded name.
    FCursorName = nullptr;
    FCursorNameStr = Stream.ReadLString();
    FSourceLine = Stream.ReadInt();
}
void TqxSqlOpenStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // The resolved name is written, not the FCursorNameStr field, so a node that still holds a
    // token is saved correctly.
    Stream.WriteLString(GetCursorNameStr());
    Stream.WriteInt(FSourceLine);
}

// ---- CLOSE ----------------------------------------------------------------------------------

void TqxSqlCloseStatement::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlCloseStatement>(*this, Source);
    FCursorName = s.FCursorName;
    FCursorNameStr = s.FCursorNameStr;
}
bool TqxSqlCloseStatement::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlCloseStatement>(*this, ANode);
    return o && qxSqlSameName(GetCursorNameStr(), o->GetCursorNameStr());
}
std::u16string TqxSqlCloseStatement::ToString() const {
    return u"CLOSE " + GetCursorNameStr();
}
void TqxSqlCloseStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    FCursorName = nullptr;
    FCursorNameStr = Stream.ReadLString();
}
void TqxSqlCloseStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetCursorNameStr());
}

// ---- FETCH ----------------------------------------------------------------------------------

TqxSqlFetchStatement::~TqxSqlFetchStatement() {
    FreeKeptNodes();
}
void TqxSqlFetchStatement::SetPosExpr(TqxSqlSimpleExpression* aValue) {
    // Replaces the child held in FPosExpr; passing nullptr leaves the statement without a position
    // expression.
    qxSqlSetChild(this, FPosExpr, aValue);
}
void TqxSqlFetchStatement::AddTargets(const std::vector<const TTokenRecord*>& aTokens) {
    // Names are appended to those already present, so repeated calls extend the INTO list. Their
    // order matters because FETCH fills targets by column position.
    for (const TTokenRecord* token : aTokens)
        FTargets.push_back(TokenUnquotedText(token));
}
void TqxSqlFetchStatement::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlFetchStatement>(*this, Source);
    // The old expression is dropped before the source's is cloned, so the node never holds two.
    // The clone belongs to this node, and the source keeps its own.
    SetPosExpr(nullptr);
    FCursorName = s.FCursorName;
    FCursorNameStr = s.FCursorNameStr;
    FPosition = s.FPosition;
    qxSqlCloneChild(this, FPosExpr, s.FPosExpr);
    FTargets = s.FTargets;
}
bool TqxSqlFetchStatement::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlFetchStatement>(*this, ANode);
    // Both position expressions take part in the comparison even for NEXT or LAST, where they are
    // normally nullptr on both sides.
    return o && qxSqlSameName(GetCursorNameStr(), o->GetCursorNameStr()) &&
           FPosition == o->FPosition && NodesIdentical(FPosExpr, o->FPosExpr) &&
           FTargets == o->FTargets;
}
std::u16string TqxSqlFetchStatement::ToString() const {
    // Indexed directly by FPosition, so the words must stay in the order of TqxSqlFetchPosition:
    // fpPrior is 2 and selects "PRIOR ". A new position needs an entry here too.
    static constexpr const char16_t* kWords[] = {u"CURRENT ", u"NEXT ",     u"PRIOR ",   u"FIRST ",
                                                 u"LAST ",    u"ABSOLUTE ", u"RELATIVE "};
    std::u16string text = u"FETCH " + std::u16string(kWords[FPosition]);
    if (FPosition == fpAbsolute || FPosition == fpRelative)
        text += qxSqlNodeText(FPosExpr);
    text += u"FROM " + GetCursorNameStr() + u" INTO ";
    for (size_t i = 0; i < FTargets.size(); ++i)
        text += (i ? u", " : u"") + FTargets[i];
    return text;
}
void TqxSqlFetchStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                    bool IncludeNested) {
    // The shared Traverse reports just the node; this one goes on to the position expression so
    // that callbacks reach the nodes inside it.
    Callback(this, UserData);
    qxSqlTraverseChild(FPosExpr, Callback, UserData, IncludeNested);
}
void TqxSqlFetchStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    FCursorName = nullptr;
    FCursorNameStr = Stream.ReadLString();
    const uint8_t position = Stream.ReadByte();
    // Checked before the cast because the value later indexes the word table in ToString and
    // selects the branch in Execute. With fpRelative as 6, a stored 7 is rejected as damage.
    if (position > fpRelative)
        qxSqlRaiseDamagedStream(u"a FETCH position out of range");
    FPosition = TqxSqlFetchPosition(position);
    // The expression is optional in the stream, as NEXT, FIRST and the like have none. The new
    // node is created with this statement as its parent.
    SetPosExpr(Stream.ReadNodeOptOf<TqxSqlSimpleExpression>(this));
    // Without this, loading into a node that already has targets would append to them.
    FTargets.clear();
    const int32_t count = Stream.ReadCount(4);
    for (int32_t i = 0; i < count; ++i)
        FTargets.push_back(Stream.ReadLString());
}
void TqxSqlFetchStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetCursorNameStr());
    Stream.WriteByte(FPosition);
    // Written even when there is no expression, so that the reader finds the target count at the
    // expected place.
    Stream.WriteNodeOpt(FPosExpr);
    Stream.WriteInt(int32_t(FTargets.size()));
    for (const std::u16string& target : FTargets)
        Stream.WriteLString(target);
}
bool TqxSqlFetchStatement::Simplify() {
    // Passes on whether the expression changed; a statement without one reports false.
    return FPosExpr && FPosExpr->Simplify();
}
void TqxSqlFetchStatement::Unbind() {
    if (FPosExpr)
        FPosExpr->Unbind();
}

/*
 * Implements the syntax tree nodes for procedural statements in stored code: DECLARE, SET, IF with
 * its ELSEIF parts, the loops, and statements without operands. Nodes take child expressions,
 * blocks and queries through setters that make the node their parent, and pass tree operations
 * such as Traverse, RefersTo and Unbind down to them. SaveToStream and LoadFromStream form pairs
 * that must keep the same field order, and values out of range raise an error while loading.
 * Assign clears the node before copying children, so a copy has its own subtree.
 */
#include "engine/sql/psm/qxsqlProcedural.h"

#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/psm/qxsqlPsmNodeSupport.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

// The DECLARE tag of the current record form; -2 is the older one.
constexpr int32_t kDeclareTag = -3;
// Tags are negative so that they can't be mistaken for a count, which is what a record without a
// tag starts with.
constexpr int32_t kDeclareTagOld = -2;

// Compares the locals position by position, so the same locals in another order are not equal. The
// size check comes first because the loop indexes both lists by the same i.
bool sameLocals(const std::vector<std::unique_ptr<TqxSqlParmDef>>& a,
                const std::vector<std::unique_ptr<TqxSqlParmDef>>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i]->Equals(*b[i]))
            return false;
    return true;
}

TqxSqlDefaultType readDefaultType(TqxSqlPSMReader& aStream) {
    // The number is checked before the cast, so the enum never holds a value outside dtNull to
    // dtCurrentUser.
    const int32_t kind = aStream.ReadInt();
    if (kind < dtNull || kind > dtCurrentUser)
        qxSqlRaiseDamagedStream(u"a default kind out of range");
    return TqxSqlDefaultType(kind);
}

} // namespace

// ---- TqxSqlDECLAREStatement -----------------------------------------------------------------

TqxSqlDECLAREStatement::~TqxSqlDECLAREStatement() {
    FreeKeptNodes();
}

void TqxSqlDECLAREStatement::SetCursorSelect(TqxSqlSELECT* aValue) {
    qxSqlSetChild(this, FCursorSelect, aValue);
}

// Adds one local for each name of a list such as "DECLARE a, b INTEGER DEFAULT 5", all with the
// same type and default. It takes ownership of aDefault, which may be null; the caller must not
// use or free it afterwards.
void TqxSqlDECLAREStatement::AddLocals(const std::vector<std::u16string>& aNames,
                                       TqxSqlLiteral* aDefault, TqxSqlDefaultType aDefaultType,
                                       const TqxSqlDataTypeValues& aType) {
    std::unique_ptr<TqxSqlLiteral> parsed(aDefault);
    for (const std::u16string& name : aNames) {
        std::unique_ptr<TqxSqlLiteral> copy;
        // Each local owns its default, so each gets its own clone: two names make two clones, and
        // the parsed literal itself is freed on return.
        if (parsed)
            copy.reset(static_cast<TqxSqlLiteral*>(parsed->Clone(nullptr)));
        FLocalList.push_back(
            std::make_unique<TqxSqlParmDef>(name, aType.FieldType, aType.Decimals, aType.Size,
                                            TokenUnquotedText(aType.CharacterSet), aType.CodePage,
                                            TokenUnquotedText(aType.CollationName), aType.Locale,
                                            pmInOut, aDefaultType, std::move(copy)));
    }
}

// Adds a cursor local, which refers to the statement's FCursorSelect as it is now. The query must
// therefore be set before this call; a query set later doesn't reach locals already added.
void TqxSqlDECLAREStatement::AddLocal(std::u16string_view aName) {
    FLocalList.push_back(std::make_unique<TqxSqlParmDef>(aName, FCursorSelect));
}

// Copies the query first and the locals after it, because cursor locals must point to this
// statement's own clone and not to the query of the source.
void TqxSqlDECLAREStatement::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlDECLAREStatement>(*this, Source);
    SetCursorSelect(nullptr);
    FLocalList.clear();
    qxSqlCloneChild(this, FCursorSelect, s.FCursorSelect);
    for (const auto& local : s.FLocalList) {
        // A cursor local is rebuilt by name through AddLocal, which ties it to the cloned query;
        // cloning the definition is left to ordinary locals.
        if (local->FCursorSelect)
            AddLocal(local->FNameStr);
        else
            FLocalList.push_back(local->Clone());
    }
}
TqxSqlNode* TqxSqlDECLAREStatement::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// Both the cursor query and the ordered list of locals must match; a node of another class gives
// null in o and so compares unequal.
bool TqxSqlDECLAREStatement::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlDECLAREStatement>(*this, ANode);
    return o && NodesIdentical(FCursorSelect, o->FCursorSelect) &&
           sameLocals(FLocalList, o->FLocalList);
}
// Gives the names only, as in "DECLARE a, b". Types, defaults and the cursor query are not in the
// text, so it can't tell two declarations apart that differ only in those.
std::u16string TqxSqlDECLAREStatement::ToString() const {
    std::u16string text = u"DECLARE ";
    for (size_t i = 0; i < FLocalList.size(); ++i)
        text += (i ? u", " : u"") + FLocalList[i]->FNameStr;
    return text;
}
// The node reports itself before its query. Locals are not nodes visited here, so their default
// literals don't reach the callback.
void TqxSqlDECLAREStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                      bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCursorSelect, Callback, UserData, IncludeNested);
}
// Reads three record forms, told apart by the first integer. With -3 each local is followed by an
// optional cursor query, with -2 only the last one is, and a first integer of 0 or more is itself
// the number of locals, with no cursor at all.
void TqxSqlDECLAREStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetCursorSelect(nullptr);
    FLocalList.clear();
    const int32_t first = Stream.ReadInt();
    if (first < 0 && first != kDeclareTag && first != kDeclareTagOld)
        qxSqlRaiseDamagedStream(u"a DECLARE of an unknown form");
    // Name, charset and collation lengths, six integers and a flag.
    constexpr int32_t kLocalBytes = 37;
    // 37 is three lengths of 4 bytes, six integers of 4 bytes and 1 byte for the flag of the
    // default literal. It is a lower bound, since texts and nodes add to it.
    const int32_t count = first >= 0 ? first : Stream.ReadCount(kLocalBytes);
    // In the untagged form the count did not pass through ReadCount, so it is checked here. With
    // 100 bytes left, 100 / 37 gives 2 and a count of 3 is refused. Dividing instead of
    // multiplying keeps a huge count from overflowing.
    if (count > 0 && Stream.Remaining() / kLocalBytes < count)
        qxSqlRaiseDamagedStream(u"a DECLARE with more locals than its bytes hold");
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string name = Stream.ReadLString();
        const int32_t type = Stream.ReadInt();
        // Checked before the cast to TqxFieldType further down, so that a damaged number raises
        // here.
        if (type < 0 || type > qxtFmtBCD)
            qxSqlRaiseDamagedStream(u"a field type out of range");
        const int32_t decimals = Stream.ReadInt();
        const int32_t size = Stream.ReadInt();
        const std::u16string characterSet = Stream.ReadLString();
        const std::u16string collation = Stream.ReadLString();
        const int32_t locale = Stream.ReadInt();
        const int32_t codePage = Stream.ReadInt();
        const TqxSqlDefaultType defaultType = readDefaultType(Stream);
        std::unique_ptr<TqxSqlLiteral> literal(Stream.ReadNodeOptOf<TqxSqlLiteral>(nullptr));
        TqxSqlSELECT* cursor = nullptr;
        const bool last = i == count - 1;
        // In the -2 form with three locals, only i = 2 is followed by a cursor entry. Reading one
        // after another local would shift all the fields behind it.
        if (first == kDeclareTag || (first == kDeclareTagOld && last))
            cursor = Stream.ReadNodeOptOf<TqxSqlSELECT>(this);
        // The query has to be in place before AddLocal, which hands FCursorSelect to the new
        // local. The type fields read above are not used for a cursor local, but they had to be
        // read to get past them.
        if (cursor) {
            SetCursorSelect(cursor);
            AddLocal(name);
            continue;
        }
        // The constructor takes the code page before the collation and the locale, while the
        // record stores it after them, so the arguments don't follow the reading order.
        FLocalList.push_back(std::make_unique<TqxSqlParmDef>(
            name, TqxFieldType(type), decimals, size, characterSet, codePage, collation, locale,
            pmInOut, defaultType, std::move(literal)));
    }
}
// Writes only the current form, with a cursor entry for each local; the older forms are just read.
// A changed field order here needs the same change in LoadFromStream and a new tag, or stored
// records become unreadable.
void TqxSqlDECLAREStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(kDeclareTag);
    Stream.WriteInt(int32_t(FLocalList.size()));
    for (const auto& local : FLocalList) {
        Stream.WriteLString(local->FNameStr);
        Stream.WriteInt(local->FDataType);
        Stream.WriteInt(local->FDecimals);
        Stream.WriteInt(local->FSize);
        Stream.WriteLString(local->FCharacterSet);
        Stream.WriteLString(local->FCollationName);
        Stream.WriteInt(local->FLocale);
        Stream.WriteInt(local->FCodePage);
        Stream.WriteInt(local->FDefaultType);
        Stream.WriteNodeOpt(local->FDefaultValue.get());
        Stream.WriteNodeOpt(local->FCursorSelect);
    }
}
// The cursor query is bound only in the real pass; a call with Prebinding set leaves it untouched.
void TqxSqlDECLAREStatement::Bind(bool Prebinding, TqxSqlContext* Context) {
    if (!Prebinding && FCursorSelect)
        FCursorSelect->Bind(Prebinding, Context);
}
// Only the cursor query can name a table, so a DECLARE of plain variables answers false.
bool TqxSqlDECLAREStatement::RefersTo(std::u16string_view aTableName) {
    return FCursorSelect && FCursorSelect->RefersTo(aTableName);
}
bool TqxSqlDECLAREStatement::RefersTo2(std::u16string_view aTableName,
                                       std::u16string_view aColumnName) {
    return FCursorSelect && FCursorSelect->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlDECLAREStatement::Simplify() {
    return FCursorSelect && FCursorSelect->Simplify();
}
void TqxSqlDECLAREStatement::Unbind() {
    if (FCursorSelect)
        FCursorSelect->Unbind();
}

// ---- TqxSqlSETStatement ---------------------------------------------------------------------

TqxSqlSETStatement::~TqxSqlSETStatement() {
    FreeKeptNodes();
}
// The name is taken from both the target reference and the stored text, because after loading
// FTarget is null and only FTargetStr is there.
std::u16string TqxSqlSETStatement::GetTargetStr() const {
    return qxSqlGetName(FTarget, FTargetStr);
}
std::u16string TqxSqlSETStatement::GetTargetAliasStr() const {
    return qxSqlGetName(FTargetAlias, FTargetAliasStr);
}
void TqxSqlSETStatement::SetSource(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FSource, aValue);
}
void TqxSqlSETStatement::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlSETStatement>(*this, Source);
    SetSource(nullptr);
    FIsNew = s.FIsNew;
    // FTarget and FTargetAlias are copied as plain references, not cloned: the statement refers to
    // them without having them as children. Only FSource gets its own copy.
    FTarget = s.FTarget;
    FTargetStr = s.FTargetStr;
    qxSqlCloneChild(this, FSource, s.FSource);
    FValueSourceType = s.FValueSourceType;
    FTargetAlias = s.FTargetAlias;
    FTargetAliasStr = s.FTargetAliasStr;
}
TqxSqlNode* TqxSqlSETStatement::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// Targets are compared by name and not by pointer, so a statement just loaded can equal one whose
// target is already resolved.
bool TqxSqlSETStatement::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlSETStatement>(*this, ANode);
    return o && FIsNew == o->FIsNew && qxSqlSameName(GetTargetStr(), o->GetTargetStr()) &&
           NodesIdentical(FSource, o->FSource) && FValueSourceType == o->FValueSourceType &&
           qxSqlSameName(GetTargetAliasStr(), o->GetTargetAliasStr());
}
// The alias is written only when FIsNew is set: alias n and target b then give "SET n.b = " before
// the source. A missing source stands for NULL.
std::u16string TqxSqlSETStatement::ToString() const {
    std::u16string text = u"SET ";
    if (FIsNew)
        text += GetTargetAliasStr() + u".";
    text += GetTargetStr() + u" = ";
    return text + (FSource ? FSource->ToString() : u" NULL");
}
void TqxSqlSETStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                  bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FSource, Callback, UserData, IncludeNested);
}
// Restores the names as text and sets both references to null, so no pointer from an earlier state
// outlives the names it belonged to.
void TqxSqlSETStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    FTarget = nullptr;
    FTargetStr = Stream.ReadLString();
    const int32_t kind = Stream.ReadInt();
    if (kind < vstNull || kind > vstExpression)
        qxSqlRaiseDamagedStream(u"a SET source of an unknown kind");
    FValueSourceType = TqxSqlValueSourceType(kind);
    SetSource(Stream.ReadNodeOptOf<TqxSqlCondExp>(this));
    // A source node must be present exactly when the kind is vstExpression. An expression kind
    // without a node, or a node with another kind, is refused, so later code can rely on the kind.
    if ((FSource != nullptr) != (FValueSourceType == vstExpression))
        qxSqlRaiseDamagedStream(u"a SET whose source does not match its kind");
    FIsNew = Stream.ReadBool();
    FTargetAlias = nullptr;
    FTargetAliasStr = Stream.ReadLString();
}
// Writes names instead of references, since a pointer means nothing once the record is read back.
void TqxSqlSETStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetTargetStr());
    Stream.WriteInt(FValueSourceType);
    Stream.WriteNodeOpt(FSource);
    Stream.WriteBool(FIsNew);
    Stream.WriteLString(GetTargetAliasStr());
}
// Only the source expression is asked; the target and its alias play no part in the answer.
bool TqxSqlSETStatement::RefersTo(std::u16string_view aTableName) {
    return FSource && FSource->RefersTo(aTableName);
}
bool TqxSqlSETStatement::RefersTo2(std::u16string_view aTableName,
                                   std::u16string_view aColumnName) {
    return FSource && FSource->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlSETStatement::Simplify() {
    return FSource && FSource->Simplify();
}
void TqxSqlSETStatement::Unbind() {
    if (FSource)
        FSource->Unbind();
}

// ---- TqxSqlElseIfBlock ----------------------------------------------------------------------

TqxSqlElseIfBlock::~TqxSqlElseIfBlock() {
    FreeKeptNodes();
}
void TqxSqlElseIfBlock::SetCondition(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCondition, aValue);
}
void TqxSqlElseIfBlock::SetBlock(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FBlock, aValue);
}
void TqxSqlElseIfBlock::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlElseIfBlock>(*this, Source);
    SetCondition(nullptr);
    SetBlock(nullptr);
    qxSqlCloneChild(this, FCondition, s.FCondition);
    qxSqlCloneChild(this, FBlock, s.FBlock);
}
TqxSqlNode* TqxSqlElseIfBlock::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// Also serves the IF node, which compares its ELSEIF parts pair by pair through this method.
bool TqxSqlElseIfBlock::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlElseIfBlock>(*this, ANode);
    return o && NodesIdentical(FCondition, o->FCondition) && NodesIdentical(FBlock, o->FBlock);
}
// Starts with a blank because the IF node appends this text directly after the block before it.
std::u16string TqxSqlElseIfBlock::ToString() const {
    return u" ELSEIF " + qxSqlNodeText(FCondition) + u" THEN " + qxSqlNodeText(FBlock);
}
void TqxSqlElseIfBlock::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                 bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCondition, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FBlock, Callback, UserData, IncludeNested);
}
// Both children are required here, unlike the optional blocks of an IF.
void TqxSqlElseIfBlock::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetCondition(Stream.ReadNodeOf<TqxSqlCondExp>(this));
    SetBlock(Stream.ReadNodeOf<TqxSqlStatementBlock>(this));
}
// The check comes before the first write, so an incomplete node raises without leaving half a
// record that LoadFromStream could not read.
void TqxSqlElseIfBlock::SaveToStream(TqxSqlPSMWriter& Stream) const {
    if (!FCondition || !FBlock)
        RaiseStatementError(u"An ELSEIF without its condition or block");
    Stream.WriteNode(FCondition);
    Stream.WriteNode(FBlock);
}

// ---- TqxSqlIfStatement ----------------------------------------------------------------------

TqxSqlIfStatement::~TqxSqlIfStatement() {
    FreeKeptNodes();
}
void TqxSqlIfStatement::SetCondition(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCondition, aValue);
}
void TqxSqlIfStatement::SetBlock1(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FBlock1, aValue);
}
void TqxSqlIfStatement::SetBlock2(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FBlock2, aValue);
}
// The new part has this IF as its parent and takes over both arguments as its children. Parts are
// kept in the order they are added, which is the order they are printed and stored in.
void TqxSqlIfStatement::AddElseIfBlock(TqxSqlCondExp* aCondition, TqxSqlStatementBlock* aBlock) {
    auto* elseIf = new TqxSqlElseIfBlock(this);
    FElseIfBlocks.push_back(elseIf);
    elseIf->SetCondition(aCondition);
    elseIf->SetBlock(aBlock);
}
void TqxSqlIfStatement::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlIfStatement>(*this, Source);
    SetCondition(nullptr);
    SetBlock1(nullptr);
    SetBlock2(nullptr);
    // The list holds plain pointers, so the parts must be deleted before it is cleared or they
    // would leak.
    for (TqxSqlElseIfBlock* block : FElseIfBlocks)
        delete block;
    FElseIfBlocks.clear();
    qxSqlCloneChild(this, FCondition, s.FCondition);
    qxSqlCloneChild(this, FBlock1, s.FBlock1);
    qxSqlCloneChild(this, FBlock2, s.FBlock2);
    for (const TqxSqlElseIfBlock* block : s.FElseIfBlocks)
        FElseIfBlocks.push_back(static_cast<TqxSqlElseIfBlock*>(block->Clone(this)));
}
TqxSqlNode* TqxSqlIfStatement::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// The sizes are compared before the loop, which indexes both lists; ELSEIF parts must be equal in
// the same order.
bool TqxSqlIfStatement::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlIfStatement>(*this, ANode);
    if (!o || !NodesIdentical(FCondition, o->FCondition) || !NodesIdentical(FBlock1, o->FBlock1) ||
        !NodesIdentical(FBlock2, o->FBlock2) || FElseIfBlocks.size() != o->FElseIfBlocks.size())
        return false;
    for (size_t i = 0; i < FElseIfBlocks.size(); ++i)
        if (!FElseIfBlocks[i]->Equals(o->FElseIfBlocks[i]))
            return false;
    return true;
}
// Builds the text in source order: IF, each ELSEIF, then ELSE only if there is a second block, as
// in "IF c THEN ... ELSEIF d THEN ... ELSE ... END IF".
std::u16string TqxSqlIfStatement::ToString() const {
    std::u16string text = u"IF " + qxSqlNodeText(FCondition) + u" THEN " + qxSqlNodeText(FBlock1);
    for (const TqxSqlElseIfBlock* block : FElseIfBlocks)
        text += block->ToString();
    if (FBlock2)
        text += u" ELSE " + FBlock2->ToString();
    return text + u" END IF";
}
// The ELSE block is visited before the ELSEIF parts, so a callback doesn't see the nodes in the
// order of the source text.
void TqxSqlIfStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                 bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCondition, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FBlock1, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FBlock2, Callback, UserData, IncludeNested);
    for (TqxSqlElseIfBlock* block : FElseIfBlocks)
        block->Traverse(Callback, UserData, IncludeNested);
}
// Only the condition is required; both blocks may be absent. The ELSEIF parts come last in the
// record, after the ELSE block.
void TqxSqlIfStatement::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetCondition(Stream.ReadNodeOf<TqxSqlCondExp>(this));
    SetBlock1(Stream.ReadNodeOptOf<TqxSqlStatementBlock>(this));
    SetBlock2(Stream.ReadNodeOptOf<TqxSqlStatementBlock>(this));
    // The count is read together with the least number of bytes a node takes, like the count of
    // locals in a DECLARE, so that it can be held against the data that is left.
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        FElseIfBlocks.push_back(Stream.ReadNodeOf<TqxSqlElseIfBlock>(this));
}
// A missing condition raises before anything is written, as LoadFromStream insists on one, while
// missing blocks are stored as absent.
void TqxSqlIfStatement::SaveToStream(TqxSqlPSMWriter& Stream) const {
    if (!FCondition)
        RaiseStatementError(u"An IF without its condition");
    Stream.WriteNode(FCondition);
    Stream.WriteNodeOpt(FBlock1);
    Stream.WriteNodeOpt(FBlock2);
    Stream.WriteInt(GetElseIfCount());
    for (const TqxSqlElseIfBlock* block : FElseIfBlocks)
        Stream.WriteNode(block);
}
// Binds the statement blocks only, reaching into each ELSEIF for its block; conditions are not
// bound by this call.
void TqxSqlIfStatement::Bind(bool Prebinding, TqxSqlContext* Context) {
    if (FBlock1)
        FBlock1->Bind(Prebinding, Context);
    for (TqxSqlElseIfBlock* block : FElseIfBlocks)
        if (block->FBlock)
            block->FBlock->Bind(Prebinding, Context);
    if (FBlock2)
        FBlock2->Bind(Prebinding, Context);
}
// Stops at the first child that refers to the table. Conditions count as well as blocks, those of
// the ELSEIF parts included.
bool TqxSqlIfStatement::RefersTo(std::u16string_view aTableName) {
    if ((FCondition && FCondition->RefersTo(aTableName)) ||
        (FBlock1 && FBlock1->RefersTo(aTableName)) || (FBlock2 && FBlock2->RefersTo(aTableName)))
        return true;
    for (TqxSqlElseIfBlock* block : FElseIfBlocks)
        if ((block->FCondition && block->FCondition->RefersTo(aTableName)) ||
            (block->FBlock && block->FBlock->RefersTo(aTableName)))
            return true;
    return false;
}
bool TqxSqlIfStatement::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    if ((FCondition && FCondition->RefersTo2(aTableName, aColumnName)) ||
        (FBlock1 && FBlock1->RefersTo2(aTableName, aColumnName)) ||
        (FBlock2 && FBlock2->RefersTo2(aTableName, aColumnName)))
        return true;
    for (TqxSqlElseIfBlock* block : FElseIfBlocks)
        if ((block->FCondition && block->FCondition->RefersTo2(aTableName, aColumnName)) ||
            (block->FBlock && block->FBlock->RefersTo2(aTableName, aColumnName)))
            return true;
    return false;
}
bool TqxSqlIfStatement::Simplify() {
    return (FCondition && FCondition->Simplify()) || (FBlock1 && FBlock1->Simplify()) ||
           (FBlock2 && FBlock2->Simplify());
}
// Goes further than Bind: the conditions are unbound along with the blocks, so nothing below this
// node keeps a binding.
void TqxSqlIfStatement::Unbind() {
    if (FCondition)
        FCondition->Unbind();
    if (FBlock1)
        FBlock1->Unbind();
    for (TqxSqlElseIfBlock* block : FElseIfBlocks) {
        if (block->FCondition)
            block->FCondition->Unbind();
        if (block->FBlock)
            block->FBlock->Unbind();
    }
    if (FBlock2)
        FBlock2->Unbind();
}

// ---- Loops ----------------------------------------------------------------------------------

TqxSqlLoopParts::~TqxSqlLoopParts() {
    FreeKeptNodes();
}
void TqxSqlLoopParts::SetCond(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCond, aValue);
}
void TqxSqlLoopParts::SetBlock(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FBlock, aValue);
}
// Shared by WHILE and REPEAT, which differ here only in their text; both keep a condition and a
// body.
void TqxSqlLoopParts::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlLoopParts>(*this, Source);
    SetCond(nullptr);
    SetBlock(nullptr);
    qxSqlCloneChild(this, FCond, s.FCond);
    qxSqlCloneChild(this, FBlock, s.FBlock);
}
// ClassType() is asked of the object itself, so a copy of a WHILE is again a WHILE although the
// method is written once for both loops.
TqxSqlNode* TqxSqlLoopParts::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlLoopParts::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlLoopParts>(*this, ANode);
    return o && NodesIdentical(FCond, o->FCond) && NodesIdentical(FBlock, o->FBlock);
}
// The condition is visited before the body for both loops, even for REPEAT, whose text has it at
// the end.
void TqxSqlLoopParts::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                               bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCond, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FBlock, Callback, UserData, IncludeNested);
}
// Condition first, then body, both required. This order holds for both loops and must match
// SaveToStream.
void TqxSqlLoopParts::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetCond(Stream.ReadNodeOf<TqxSqlCondExp>(this));
    SetBlock(Stream.ReadNodeOf<TqxSqlStatementBlock>(this));
}
// Refuses an incomplete loop before writing, because LoadFromStream has no way to read a loop with
// a part absent.
void TqxSqlLoopParts::SaveToStream(TqxSqlPSMWriter& Stream) const {
    if (!FCond || !FBlock)
        RaiseStatementError(u"A loop without its condition or body");
    Stream.WriteNode(FCond);
    Stream.WriteNode(FBlock);
}
// Binds the body only, as the IF node does with its blocks; the condition is left alone here.
void TqxSqlLoopParts::Bind(bool Prebinding, TqxSqlContext* Context) {
    if (FBlock)
        FBlock->Bind(Prebinding, Context);
}
bool TqxSqlLoopParts::RefersTo(std::u16string_view aTableName) {
    return (FCond && FCond->RefersTo(aTableName)) || (FBlock && FBlock->RefersTo(aTableName));
}
bool TqxSqlLoopParts::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return (FCond && FCond->RefersTo2(aTableName, aColumnName)) ||
           (FBlock && FBlock->RefersTo2(aTableName, aColumnName));
}
// The || stops early: when the condition returns true, the body is not simplified in that call.
bool TqxSqlLoopParts::Simplify() {
    return (FCond && FCond->Simplify()) || (FBlock && FBlock->Simplify());
}
// Covers the condition too, although Bind above passes only through the body.
void TqxSqlLoopParts::Unbind() {
    if (FCond)
        FCond->Unbind();
    if (FBlock)
        FBlock->Unbind();
}

std::u16string TqxSqlWHILE::ToString() const {
    return u"WHILE " + qxSqlNodeText(FCond) + u" DO " + qxSqlNodeText(FBlock) + u" END WHILE";
}
// The condition follows the body here, after UNTIL, while WHILE puts it in front; the stored
// record has it first in both cases.
std::u16string TqxSqlREPEAT::ToString() const {
    return u" REPEAT" + qxSqlNodeText(FBlock) + u" UNTIL " + qxSqlNodeText(FCond) + u" END REPEAT";
}

// ---- LEAVE and ITERATE ----------------------------------------------------------------------

void TqxSqlBareStatement::Assign(const TqxSqlNode& Source) {
    qxPsmSourceOf<TqxSqlBareStatement>(*this, Source);
}
TqxSqlNode* TqxSqlBareStatement::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// With no operands to compare, two of these statements are equal as soon as the class check gives
// a node back.
bool TqxSqlBareStatement::Equals(const TqxSqlNode* ANode) const {
    return qxPsmSameClass<TqxSqlBareStatement>(*this, ANode) != nullptr;
}
// The nesting flag has no name because there are no children to descend into; the callback runs
// once, for the node itself.
void TqxSqlBareStatement::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}

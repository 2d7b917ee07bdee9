/*
 * Gives the TRY, CATCH and SIGNAL nodes their tree behaviour, everything except binding and
 * running. A TRY holds one protected block and an ordered list of CATCH phrases, each with a
 * condition and optional statements, while a SIGNAL holds a single expression. Children enter
 * through the setters and AddCatchBlock, which copying and loading use too, so the links to the
 * parent are made in one place. Saving and loading are mirror images and must change together. The
 * TRY answers questions about table references, simplifying and unbinding for its phrases by
 * reaching into their fields.
 */
#include "engine/sql/psm/qxsqlTryCatch.h"

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/psm/qxsqlPsmNodeSupport.h"

// ---- TqxSqlCatchBlock -----------------------------------------------------------------------

TqxSqlCatchBlock::~TqxSqlCatchBlock() {
    FreeKeptNodes();
}
void TqxSqlCatchBlock::SetHandler(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FHandler, aValue);
}
void TqxSqlCatchBlock::SetCatchPhrase(TqxSqlCondExp* aValue) {
    qxSqlSetChild(this, FCatchPhrase, aValue);
}
// Drops the present children first, then clones those of the source with this node as their
// parent, so the two trees share no child.
void TqxSqlCatchBlock::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlCatchBlock>(*this, Source);
    SetHandler(nullptr);
    SetCatchPhrase(nullptr);
    qxSqlCloneChild(this, FHandler, s.FHandler);
    qxSqlCloneChild(this, FCatchPhrase, s.FCatchPhrase);
}
TqxSqlNode* TqxSqlCatchBlock::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCatchBlock::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlCatchBlock>(*this, ANode);
    return o && NodesIdentical(FHandler, o->FHandler) &&
           NodesIdentical(FCatchPhrase, o->FCatchPhrase);
}
void TqxSqlCatchBlock::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                                bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FCatchPhrase, Callback, UserData, IncludeNested);
    qxSqlTraverseChild(FHandler, Callback, UserData, IncludeNested);
}
// The condition comes first because SaveToStream writes it first; the order in Assign has no
// bearing on the stream. Only the statements are read as optional.
void TqxSqlCatchBlock::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetCatchPhrase(Stream.ReadNodeOf<TqxSqlCondExp>(this));
    SetHandler(Stream.ReadNodeOptOf<TqxSqlStatementBlock>(this));
}
void TqxSqlCatchBlock::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Checked before anything is written, since LoadFromStream reads the condition as a required
    // node.
    if (!FCatchPhrase)
        RaiseStatementError(u"A CATCH without its condition");
    Stream.WriteNode(FCatchPhrase);
    Stream.WriteNodeOpt(FHandler);
}

// ---- TqxSqlTRY ------------------------------------------------------------------------------

TqxSqlTRY::~TqxSqlTRY() {
    // CatchBlocks holds plain pointers and deletes nothing itself. The kept nodes are freed in
    // this body, while the list still exists as a member.
    FreeKeptNodes();
}
void TqxSqlTRY::SetProtectedBlock(TqxSqlStatementBlock* aValue) {
    qxSqlSetChild(this, FProtectedBlock, aValue);
}
void TqxSqlTRY::AddCatchBlock(TqxSqlCatchBlock* aCatchBlock) {
    // A phrase created with this TRY as its parent may already be kept by it, as can happen in
    // Assign and LoadFromStream; it is then only listed, not kept a second time.
    if (aCatchBlock->Keeper() != this)
        Keep(aCatchBlock);
    CatchBlocks.push_back(aCatchBlock);
}
// With two phrases, 0 and 1 are valid, while -1 and 2 raise EListError.
TqxSqlCatchBlock* TqxSqlTRY::GetCatchBlock(int32_t aIndex) const {
    if (aIndex < 0 || size_t(aIndex) >= CatchBlocks.size())
        throw EListError(qxSListIndexError, aIndex);
    return CatchBlocks[size_t(aIndex)];
}
void TqxSqlTRY::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlTRY>(*this, Source);
    SetProtectedBlock(nullptr);
    // The old phrases are deleted outright and the list is cleared at once, so no dangling pointer
    // remains when AddCatchBlock appends the copies.
    for (TqxSqlCatchBlock* block : CatchBlocks)
        delete block;
    CatchBlocks.clear();
    qxSqlCloneChild(this, FProtectedBlock, s.FProtectedBlock);
    for (const TqxSqlCatchBlock* block : s.CatchBlocks)
        AddCatchBlock(static_cast<TqxSqlCatchBlock*>(block->Clone(this)));
}
TqxSqlNode* TqxSqlTRY::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlTRY::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlTRY>(*this, ANode);
    // The count is compared before the loop, which indexes both lists with the same i. Order
    // matters too: the same two phrases swapped make the TRYs unequal.
    if (!o || !NodesIdentical(FProtectedBlock, o->FProtectedBlock) ||
        CatchBlocks.size() != o->CatchBlocks.size())
        return false;
    for (size_t i = 0; i < CatchBlocks.size(); ++i)
        if (!CatchBlocks[i]->Equals(o->CatchBlocks[i]))
            return false;
    return true;
}
std::u16string TqxSqlTRY::ToString() const {
    std::u16string text = u"TRY " + qxSqlNodeText(FProtectedBlock);
    // Phrases contribute no text, so two TRYs that differ only in their CATCH phrases print alike;
    // use Equals to tell them apart.
    for (const TqxSqlCatchBlock* block : CatchBlocks)
        text += block->ToString();
    return text + u"END";
}
// Parents are reported before children, and phrases in list order. Within a phrase the condition
// comes before the statements, as in the source.
void TqxSqlTRY::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FProtectedBlock, Callback, UserData, IncludeNested);
    for (TqxSqlCatchBlock* block : CatchBlocks)
        block->Traverse(Callback, UserData, IncludeNested);
}
// Phrases are appended to those already listed, so this expects a TRY that has none yet.
void TqxSqlTRY::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetProtectedBlock(Stream.ReadNodeOf<TqxSqlStatementBlock>(this));
    const int32_t count = Stream.ReadCount(qxSqlPSMMinNodeBytes);
    for (int32_t i = 0; i < count; ++i)
        AddCatchBlock(Stream.ReadNodeOf<TqxSqlCatchBlock>(this));
}
void TqxSqlTRY::SaveToStream(TqxSqlPSMWriter& Stream) const {
    if (!FProtectedBlock)
        RaiseStatementError(u"A TRY without its block");
    Stream.WriteNode(FProtectedBlock);
    // The count tells the reader how many phrases follow: a TRY with two phrases is written as
    // block, 2, phrase, phrase.
    Stream.WriteInt(GetCatchBlockCount());
    for (const TqxSqlCatchBlock* block : CatchBlocks)
        Stream.WriteNode(block);
}
bool TqxSqlTRY::RefersTo(std::u16string_view aTableName) {
    if (FProtectedBlock && FProtectedBlock->RefersTo(aTableName))
        return true;
    // Looks into the phrases directly, because TqxSqlCatchBlock declares no RefersTo of its own.
    // Either part may be null and then counts as no reference.
    for (TqxSqlCatchBlock* block : CatchBlocks)
        if ((block->FCatchPhrase && block->FCatchPhrase->RefersTo(aTableName)) ||
            (block->FHandler && block->FHandler->RefersTo(aTableName)))
            return true;
    return false;
}
bool TqxSqlTRY::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    if (FProtectedBlock && FProtectedBlock->RefersTo2(aTableName, aColumnName))
        return true;
    for (TqxSqlCatchBlock* block : CatchBlocks)
        if ((block->FCatchPhrase && block->FCatchPhrase->RefersTo2(aTableName, aColumnName)) ||
            (block->FHandler && block->FHandler->RefersTo2(aTableName, aColumnName)))
            return true;
    return false;
}
// Returns at the first part that reports a change, so later parts may not have been visited. Only
// false means that every part present was asked and none changed.
bool TqxSqlTRY::Simplify() {
    if (FProtectedBlock && FProtectedBlock->Simplify())
        return true;
    for (TqxSqlCatchBlock* block : CatchBlocks)
        if ((block->FHandler && block->FHandler->Simplify()) ||
            (block->FCatchPhrase && block->FCatchPhrase->Simplify()))
            return true;
    return false;
}
// Covers the protected block and the handlers as well as the conditions, although Bind looks only
// at the conditions: the blocks bind while they run.
void TqxSqlTRY::Unbind() {
    if (FProtectedBlock)
        FProtectedBlock->Unbind();
    for (TqxSqlCatchBlock* block : CatchBlocks) {
        if (block->FHandler)
            block->FHandler->Unbind();
        if (block->FCatchPhrase)
            block->FCatchPhrase->Unbind();
    }
}

// ---- TqxSqlTHROW ----------------------------------------------------------------------------

TqxSqlTHROW::~TqxSqlTHROW() {
    FreeKeptNodes();
}
void TqxSqlTHROW::SetExceptionTextExp(TqxSqlSimpleExpression* aValue) {
    qxSqlSetChild(this, FExceptionTextExp, aValue);
}
void TqxSqlTHROW::Assign(const TqxSqlNode& Source) {
    auto& s = qxPsmSourceOf<TqxSqlTHROW>(*this, Source);
    SetExceptionTextExp(nullptr);
    qxSqlCloneChild(this, FExceptionTextExp, s.FExceptionTextExp);
}
TqxSqlNode* TqxSqlTHROW::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlTHROW::Equals(const TqxSqlNode* ANode) const {
    auto* o = qxPsmSameClass<TqxSqlTHROW>(*this, ANode);
    return o && NodesIdentical(FExceptionTextExp, o->FExceptionTextExp);
}
std::u16string TqxSqlTHROW::ToString() const {
    return u"SIGNAL " + qxSqlNodeText(FExceptionTextExp);
}
void TqxSqlTHROW::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                           bool IncludeNested) {
    Callback(this, UserData);
    qxSqlTraverseChild(FExceptionTextExp, Callback, UserData, IncludeNested);
}
void TqxSqlTHROW::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetExceptionTextExp(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlTHROW::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Execute takes a missing expression as an empty text, but the stream has no form for it, so
    // saving refuses it.
    if (!FExceptionTextExp)
        RaiseStatementError(u"A SIGNAL without its expression");
    Stream.WriteNode(FExceptionTextExp);
}
// Without an expression there is nothing to simplify, and the result is false.
bool TqxSqlTHROW::Simplify() {
    return FExceptionTextExp && FExceptionTextExp->Simplify();
}
void TqxSqlTHROW::Unbind() {
    if (FExceptionTextExp)
        FExceptionTextExp->Unbind();
}

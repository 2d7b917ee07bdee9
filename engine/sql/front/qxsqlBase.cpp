/*
 * Builds, links and frees the tree of SQL nodes and carries what statements share. Three links do
 * different jobs: the parent gives the path for look-ups, the owner names the enclosing statement,
 * and the keeper decides who frees a node. Construction runs from the base up: a node is linked to
 * its parent, then gets a lock container, then enters its owner's list of nested statements;
 * destruction undoes this while the lists it needs still exist. Kind bits mark how far a node is
 * built, so casts are made only while they hold. Parameter questions go up to the nearest script
 * block.
 */
#include "engine/sql/front/qxsqlBase.h"

#include <algorithm>
#include <atomic>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTextHelpers.h"

namespace {

// TqxSqlRootNode::StatementsGeneration.
std::atomic<uint64_t> gStatementsGeneration{0};

// Called when a statement is made, freed or moved to another owner. Relaxed order is enough
// because the counter publishes no other data; the atomic addition only ensures that no change
// made by another thread is lost.
void statementsChanged() {
    gStatementsGeneration.fetch_add(1, std::memory_order_relaxed);
}

[[noreturn]] void raiseText(std::u16string aText) {
    throw EqxInternalSQLException(std::u16string_view(aText));
}

} // namespace

// ---- TqxSqlNode ---------------------------------------------------------------------------

const TqxSqlNode::ClassRefType& TqxSqlNode::StaticClass() {
    // Built at the first call, so other metaclasses can refer to it whatever the order in which
    // static objects are initialised.
    static const ClassRefType meta(u"TqxSqlNode", nullptr, nullptr);
    return meta;
}

TqxSqlNode::TqxSqlNode(TqxSqlNode* AParent) : FParent(AParent) {
    if (!AParent)
        return;
    // An expression directly under a SELECT gets that SELECT as owner; an operand under the
    // expression copies the expression's owner and so reaches the same SELECT without a search.
    FOwner = (AParent->fNodeKind & nkRootNode) ? static_cast<TqxSqlRootNode*>(AParent)
                                               : AParent->FOwner;
    // Checked before the parent keeps the node: a failed construction
    // leaves nothing behind.
    qxAssert(FOwner != nullptr);
    AParent->LinkKept(this);
}

// Kept nodes go first because their destructors edit this node's list; only then does the node
// leave the list of its own keeper.
TqxSqlNode::~TqxSqlNode() {
    FreeKeptNodes();
    Unkeep();
}

// Only walks the kept nodes and frees nothing, so a failed check in a lock node anywhere below
// leaves the whole tree intact.
void TqxSqlNode::BeforeDestruction() {
    for (TqxSqlNode* kept = firstKept_; kept; kept = kept->nextKept_)
        kept->BeforeDestruction();
}

void TqxSqlNode::FreeKeptNodes() noexcept {
    // A node may free others it does not keep (a list its items), so the
    // list is read afresh after every deletion.
    while (TqxSqlNode* kept = firstKept_) {
        // The next one is read while this one's subtree is freed.
        __builtin_prefetch(kept->nextKept_);
        // The destructor calls Unkeep, which moves firstKept_ on to the next node; the loop ends
        // through that side effect alone.
        delete kept;
    }
}

void TqxSqlNode::Unkeep() noexcept {
    if (!keeper_)
        return;
    // A node with no predecessor is the head of the list, so the keeper's own pointer has to move.
    if (prevKept_)
        prevKept_->nextKept_ = nextKept_;
    else
        keeper_->firstKept_ = nextKept_;
    if (nextKept_)
        nextKept_->prevKept_ = prevKept_;
    // With the links cleared a second call returns at once, and LinkKept can take the node again.
    keeper_ = prevKept_ = nextKept_ = nullptr;
}

// Overwrites the node's links without looking at them, so it must be out of any other list first.
// Nodes made in the order a, b, c are stored as c, b, a and therefore freed newest first.
void TqxSqlNode::LinkKept(TqxSqlNode* aNode) noexcept {
    aNode->keeper_ = this;
    aNode->prevKept_ = nullptr;
    aNode->nextKept_ = firstKept_;
    if (firstKept_)
        firstKept_->prevKept_ = aNode;
    firstKept_ = aNode;
}

void TqxSqlNode::Keep(TqxSqlNode* aNode) {
    qxAssert(aNode != nullptr);
    if (aNode->keeper_ == this)
        return;
    // A node that keeps this one (or is this one) would free itself.
    for (const TqxSqlNode* keeper = this; keeper; keeper = keeper->keeper_)
        qxAssert(keeper != aNode);
    // Reached only after the checks, so a refused node still has its old keeper. Neither step can
    // throw, which means the node is never left without one halfway.
    aNode->Unkeep();
    LinkKept(aNode);
}

int32_t TqxSqlNode::GetStreamVersion() const {
    return qxSqlPSMVersion1;
}

TqxSqlFieldProxy* TqxSqlNode::BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                         std::u16string_view TableName,
                                         std::u16string_view ColumnName,
                                         std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                         TqxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                         bool MustSucceed) {
    // The first override on the way up ends the climb. This version passes aIsOuterReference along
    // and does not write it itself.
    if (FParent)
        return FParent->BindColumn(Context, aInAggregate, TableName, ColumnName, SourceLoc,
                                   BindingNode, BindingStyle, aIsOuterReference, MustSucceed);
    if (!MustSucceed)
        return nullptr;
    if (!TableName.empty())
        raiseText(qxFormat("No node could resolve the column %s.%s %s", TableName, ColumnName,
                           SourceLoc));
    raiseText(u"Unknown column " + std::u16string(ColumnName) + std::u16string(SourceLoc));
}

int32_t TqxSqlNode::GetDecimals(TqxSqlContext*) {
    return 0;
}

int32_t TqxSqlNode::GetSize(TqxSqlContext*) {
    return 0;
}

TqxFieldType TqxSqlNode::GetType(TqxSqlContext*) {
    qxAssertFailed(__FILE__, __LINE__);
}

bool TqxSqlNode::NodesIdentical(const TqxSqlNode* N1, const TqxSqlNode* N2) {
    // With a null on either side the pointers are equal only when both are null, and Equals is
    // never called on or with a null.
    if (!N1 || !N2)
        return N1 == N2;
    return N1->Equals(N2);
}

bool TqxSqlNode::IsParentTo(const TqxSqlNode* aChildNode) const {
    // Starts at the child's parent, so a node is not its own parent, and a null child gives false.
    for (const TqxSqlNode* node = aChildNode ? aChildNode->FParent : nullptr; node;
         node = node->FParent)
        if (node == this)
            return true;
    return false;
}

TqxSqlColumnListOwner* TqxSqlNode::GetOwnerSelect() {
    for (TqxSqlNode* node = this; node; node = node->FParent) {
        // The bit makes the static cast below valid. Owners that are not a SELECT are passed over,
        // so for an expression directly in an INSERT the search goes on to whatever encloses the
        // INSERT.
        if (!(node->fNodeKind & nkColumnListOwner))
            continue;
        auto* candidate = static_cast<TqxSqlColumnListOwner*>(node);
        if (candidate->IsSelectStatement())
            return candidate;
    }
    return nullptr;
}

// Changes this node only: nodes below it keep the owner they have, and the keeper stays as it was.
// A plain node needs no more than the pointer, but a statement is also listed in its owner's
// Roots.
void TqxSqlNode::SetOwner(TqxSqlRootNode* aOwner) {
    if (aOwner == FOwner)
        return;
    if (fNodeKind & nkRootNode) {
        auto* self = static_cast<TqxSqlRootNode*>(this);
        qxAssert(aOwner != self);
        statementsChanged();
        // Added first: when that fails nothing has changed.
        if (aOwner)
            aOwner->AddRoot(self);
        // RemoveRoot cannot throw, so once the new entry is in, the move completes.
        if (FOwner)
            FOwner->RemoveRoot(self);
    }
    FOwner = aOwner;
}

TqxSqlNode* TqxSqlNode::CloneAs(const TqxClass& aClass, TqxSqlNode* AParent) const {
    qxAssert(aClass.InheritsFrom(TqxSqlNode::StaticClass()));
    // The assertion above is what allows this cast. The smart pointer covers Assign: if that
    // raises, the new node is deleted and its destructor also takes it out of AParent's list.
    std::unique_ptr<TqxSqlNode> node = static_cast<const ClassRefType&>(aClass).Create(AParent);
    node->Assign(*this);
    return node.release();
}

void TqxSqlNode::RaiseNotCompatible(const TqxSqlNode& Source) const {
    raiseText(qxFormat("%s not compatible with %s", Source.ClassName(), ClassName()));
}

void TqxSqlNode::RaiseStatementError(std::u16string_view aText) {
    raiseText(qxFormat("Error in statement: %s", aText));
}

void TqxSqlNode::RaiseUnknownColumn(std::u16string_view aName) {
    RaiseStatementError(u"Unknown column: " + std::u16string(aName));
}

// For the names t and c the final text is "Error in statement: Unknown column: t.c", since each
// helper adds its part and passes the rest on.
void TqxSqlNode::RaiseUnknownColumn_2(std::u16string_view aTableName,
                                      std::u16string_view aColumnName) {
    RaiseUnknownColumn(std::u16string(aTableName) + u"." + std::u16string(aColumnName));
}

void TqxSqlNode::RaiseUnknownColumnAt(const TTokenRecord* aToken) {
    RaiseUnknownColumn(TokenText(aToken) + TokenLocationText(aToken));
}

void TqxSqlNode::RaiseUnresolvedIdentifier(std::u16string_view aTableName,
                                           std::u16string_view aColumnName,
                                           std::u16string_view aLocation) {
    std::u16string text = u"Unable to resolve the identifier ";
    // Names are unquoted and then quoted again, so t and "t" print alike, with one pair of quotes.
    // Without a table name its part and the dot are left out.
    if (!aTableName.empty())
        text += u"\"" + qxSqlUnquote(aTableName) + u"\".";
    text += u"\"" + qxSqlUnquote(aColumnName) + u"\"";
    text += aLocation;
    RaiseStatementError(text);
}

void TqxSqlNode::RaiseUnableToOpenTable(std::u16string_view aName, std::u16string_view aLocation) {
    RaiseStatementError(u"Unable to open table: \"" + std::u16string(aName) + u"\" " +
                        std::u16string(aLocation));
}

void TqxSqlNode::RaiseUnableToOpenTableAt(const TTokenRecord* aToken) {
    RaiseUnableToOpenTable(TokenUnquotedText(aToken), TokenLocationText(aToken));
}

void TqxSqlNode::RaiseInvalidColumnReference(std::u16string_view aText) {
    std::u16string text = u"Invalid column reference";
    if (!aText.empty())
        text += u":" + std::u16string(aText);
    RaiseStatementError(text);
}

void TqxSqlNode::RaiseTypeMismatch(std::u16string_view aText) const {
    // aText follows the word directly, so a caller that wants a space or colon must include it.
    RaiseStatementError(u"Type mismatch" + std::u16string(aText) + u" [" + ToString() + u"]");
}

void TqxSqlNode::RaiseNotImplemented(std::u16string_view aName) {
    RaiseStatementError(u"Method not implemented:" + std::u16string(aName));
}

// ---- TqxSqlLockNode -----------------------------------------------------------------------

TqxSqlLockNode::TqxSqlLockNode(TqxSqlNode* AParent) : TqxSqlNode(AParent) {
    // Asked of the parent, so a SELECT never finds itself.
    TqxSqlColumnListOwner* select = AParent ? AParent->GetOwnerSelect() : nullptr;
    // A subquery inside a SELECT, though a SELECT itself, takes the outer one's container, so one
    // use count covers the whole query.
    snLockContainer = select ? select->snLockContainer : TqxSqlLockContainer::Create();
}

void TqxSqlLockNode::BeforeDestruction() {
    // The container may be shared, so a use begun through any node of the query stops the
    // destruction of every lock node in it.
    qxAssert(!snLockContainer || snLockContainer->UseCount() == 0);
    TqxSqlNode::BeforeDestruction();
}

void TqxSqlLockNode::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlLockNode*>(&Source);
    if (!source)
        RaiseNotCompatible(Source);
    // Both nodes now count their uses in one container: a BeginUse on the copy also shows as a use
    // of the source.
    snLockContainer = source->snLockContainer;
}

// Each call needs a matching EndUse, or the check in BeforeDestruction fails later.
void TqxSqlLockNode::BeginUse() {
    snLockContainer->IncUse();
}

void TqxSqlLockNode::EndUse() {
    snLockContainer->DecUse();
}

// ---- TqxSqlRootNode -----------------------------------------------------------------------

TqxSqlRootNode* TqxSqlNode::AsRootNode() {
    return (fNodeKind & nkRootNode) ? static_cast<TqxSqlRootNode*>(this) : nullptr;
}

uint64_t TqxSqlRootNode::StatementsGeneration() {
    return gStatementsGeneration.load(std::memory_order_relaxed);
}

TqxSqlRootNode::TqxSqlRootNode(TqxSqlNode* AParent) : TqxSqlLockNode(AParent) {
    statementsChanged();
    fNodeKind |= nkRootNode;
    // The base constructor has already set FOwner. If AddRoot throws, this class's destructor does
    // not run, and none is needed, as the entry was not made; the base destructor still unlinks
    // the node from its parent.
    if (FOwner)
        FOwner->AddRoot(this);
}

// The base destructor calls FreeKeptNodes once more and then finds the list empty.
TqxSqlRootNode::~TqxSqlRootNode() {
    // The nested statements leave Roots as they go, so it must still exist.
    FreeKeptNodes();
    // Nested statements kept elsewhere no longer have this owner.
    if (Roots)
        for (TqxSqlRootNode* root : *Roots)
            root->FOwner = nullptr;
    if (FOwner)
        FOwner->RemoveRoot(this);
    // Cleared last, because until here the object is still a statement and may be cast to one; in
    // the base destructor it no longer is.
    fNodeKind &= ~nkRootNode;
    statementsChanged();
}

void TqxSqlRootNode::AddRoot(TqxSqlRootNode* aRoot) {
    if (!Roots)
        Roots = std::make_unique<std::vector<TqxSqlRootNode*>>();
    Roots->push_back(aRoot);
}

// A statement that is not listed is ignored, so no caller has to check first.
void TqxSqlRootNode::RemoveRoot(TqxSqlRootNode* aRoot) noexcept {
    if (!Roots)
        return;
    // Statements leave newest first as a tree is freed: searched from the
    // end, freeing a script of n statements takes n steps, not n * n / 2.
    auto found = std::find(Roots->rbegin(), Roots->rend(), aRoot);
    // A reverse iterator's base lies one place behind its element, hence the step. For the list a,
    // b, c with c found, std::next(found) refers to b and its base is c, the element to erase.
    if (found != Roots->rend())
        Roots->erase(std::next(found).base());
}

int32_t TqxSqlRootNode::GetParameterCount() {
    IqxSqlScriptBlock* block = GetParentBlock();
    return block ? block->GetParmCount() : 0;
}

void TqxSqlRootNode::BindWhere(TqxSqlContext*) {}

TqxSqlTriStateBool TqxSqlRootNode::EvaluateWhere(TqxSqlContext*) {
    return tsbFalse;
}

TqxVariant TqxSqlRootNode::EvaluateFirst(TqxSqlContext*) {
    return TqxVariant::Null();
}

bool TqxSqlRootNode::RefersToContextVars(TqxSqlContext*) {
    return false;
}

// The search starts at the parent, so a script block finds the block around it and not itself.
// Only a found block is cached: without one each call searches again, and once found it stays even
// if SetParent changes the chain, so a node must be attached before it is first asked.
IqxSqlScriptBlock* TqxSqlRootNode::GetParentBlock() {
    // A script block is a statement: the nodes between are passed by their
    // kind, not searched by a cast (asked for every parameter marker built).
    if (!FParentBlock)
        for (TqxSqlNode* node = FParent; node; node = node->GetParent())
            if (TqxSqlRootNode* root = node->AsRootNode())
                if (auto* block = dynamic_cast<IqxSqlScriptBlock*>(root)) {
                    FParentBlock = block;
                    break;
                }
    return FParentBlock;
}

void TqxSqlRootNode::IncParmCount() {
    if (IqxSqlScriptBlock* block = GetParentBlock())
        block->IncParmCount();
}

TqxVariant* TqxSqlRootNode::GetParmPtr(int32_t Index) {
    IqxSqlScriptBlock* block = GetParentBlock();
    return block ? block->GetParmPtr(Index) : nullptr;
}

TqxFieldType TqxSqlRootNode::GetParameterFieldType(int32_t Index) {
    IqxSqlScriptBlock* block = GetParentBlock();
    // A count or locale has a neutral answer without a block, 0 or nullptr, but a type has none,
    // so here the block is required.
    qxAssert(block != nullptr);
    return block->GetParameterFieldType(Index);
}

const TqxLocaleDescriptor* TqxSqlRootNode::GetParameterLocale(int32_t Index) {
    IqxSqlScriptBlock* block = GetParentBlock();
    return block ? block->GetParameterLocale(Index) : nullptr;
}

void TqxSqlRootNode::QualifyColumns(std::u16string_view aTableName) {
    if (aTableName.empty())
        return;
    Traverse(
        [aTableName](TqxSqlNode* Node, TqxObject*) {
            // A column reference is an interface beside the node classes, so the class chain
            // cannot answer and a dynamic cast is needed. With the name t, the reference c becomes
            // t.c, while u.c keeps its qualifier.
            auto* reference = dynamic_cast<IqxSqlColumnReference*>(Node);
            if (reference && reference->GetTableNameStr().empty())
                reference->SetTableNameStr(aTableName);
        },
        nullptr, true);
}

// Starts at this statement, unlike GetParentBlock, and goes past blocks whose database is null.
// Nothing is cached, so a database set later is found by the next call.
TqxSqlDatabaseProxy* TqxSqlRootNode::BindingDatabase() {
    for (TqxSqlNode* node = this; node; node = node->GetParent())
        if (TqxSqlRootNode* root = node->AsRootNode())
            if (auto* block = dynamic_cast<IqxSqlScriptBlock*>(root))
                if (TqxSqlDatabaseProxy* database = block->GetStatementDatabase())
                    return database;
    return nullptr;
}

// Reaches the statements nested at the time of the call. The constructors here copy nothing from
// the owner, so one added later starts with its own default; the two setters below work the same
// way.
void TqxSqlRootNode::SetCopyBlobs(bool aValue) {
    FCopyBlobs = aValue;
    if (Roots)
        for (TqxSqlRootNode* root : *Roots)
            root->SetCopyBlobs(aValue);
}

void TqxSqlRootNode::SetUseIndexes(bool aValue) {
    FUseIndexes = aValue;
    if (Roots)
        for (TqxSqlRootNode* root : *Roots)
            root->SetUseIndexes(aValue);
}

void TqxSqlRootNode::SetDatabase(TqxSqlDatabaseProxy* aValue) {
    FDatabase = aValue;
    if (Roots)
        for (TqxSqlRootNode* root : *Roots)
            root->SetDatabase(aValue);
}

// ---- TqxSqlColumnListOwner ----------------------------------------------------------------

TqxSqlColumnListOwner::TqxSqlColumnListOwner(TqxSqlNode* AParent)
    : TqxSqlRootNode(AParent), FColumnList(std::make_unique<TqxColumnList>()) {
    // Set after the base constructor has added its own bit, so the kind is now 1 | 2 = 3 and the
    // node passes both tests.
    fNodeKind |= nkColumnListOwner;
}

// Runs before the statement's destructor frees the kept nodes. A column object that is itself a
// node leaves its keeper when the list deletes it, so it is not freed twice.
TqxSqlColumnListOwner::~TqxSqlColumnListOwner() {
    // The objects of hidden columns, which the list frees, may be nodes of
    // this tree: they go first, leaving their keepers.
    FColumnList.reset();
    // From here GetOwnerSelect skips this node, which matters because the nodes below are freed
    // only afterwards, when its column list is gone.
    fNodeKind &= ~nkColumnListOwner;
}

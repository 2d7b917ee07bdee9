// The base of the SQL node tree.
//
// Every element of a parsed SQL script is a node: statements, expressions,
// conditions, lists, names, literals. TqxSqlNode is the root of them all,
// TqxSqlLockNode the base of nodes that share a lock container with their
// query, TqxSqlRootNode the base of every statement and
// TqxSqlColumnListOwner the base of statements with a result column list.
// Concrete classes override the virtual operations; each declares its
// metaclass with QX_CLASS, whose factory is the virtual constructor
// Create (AParent) through which Clone and the compiled-node stream make
// nodes of a class chosen at run time.
//
// Ownership. A node is created under its parent and is freed by it: it is
// "kept" by the parent. Destroying a node first destroys every node it
// keeps, whatever field (if any) points at them, so a tree that was half
// built when an exception struck is freed whole with its top and nothing
// leaks. A node list that owns its items takes over their keeping (Keep).
// A node created without a parent belongs to its creator. Destroy a top
// with qxReleaseAndNil to have its lock nodes checked first (a lock node
// whose container is in use must not be destroyed); a plain delete skips
// the check.
//
// FParent is the node that created this one; FOwner the statement it
// belongs to: the parent itself when the parent is a statement, otherwise
// the parent's owner. A node with a parent always has an owner.
//
// Nodes keep pointers to token records of the statement's token list, so
// the list must outlive the tree; nodes read from a stream hold texts only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sql/front/qxsqlLockContainer.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/front/qxsqlServices.h"

struct TTokenRecord;
class TqxSqlContext;
class TqxSqlPSMReader;
class TqxSqlPSMWriter;
class TqxSqlRootNode;
class TqxSqlColumnListOwner;
class TqxColumnList;

// The truth values of SQL's three-valued logic.
enum TqxSqlTriStateBool : uint8_t { tsbUnknown, tsbFalse, tsbTrue };

// How a column lookup reaches a statement: from a field reference
// (bsNormal), from a nested SELECT passing on what it cannot resolve
// (bsCorrelation), or bsEmbedded; the SELECT statement interprets them.
enum TqxSqlBindingStyle : uint8_t { bsNormal, bsCorrelation, bsEmbedded };

class TqxSqlNode;
// The visitor that Traverse calls for a node and every node below it.
using TqxSqlCallback = std::function<void(TqxSqlNode* Node, TqxObject* UserData)>;

class TqxSqlNode : public TqxObject {
public:
    using ClassRefType = TqxClassOf<TqxSqlNode, TqxSqlNode*>;
    static const ClassRefType& StaticClass();
    virtual const TqxClass& ClassType() const { return StaticClass(); }
    std::u16string_view ClassName() const { return ClassType().ClassName(); }

    // Create (AParent): sets FParent and FOwner (asserting that a node with
    // a parent has an owner) and lets AParent keep the node.
    explicit TqxSqlNode(TqxSqlNode* AParent);
    // Nodes are cut from the thread's node chunks (qxsqlNodeMemory.h).
    static void* operator new(size_t aSize) { return qxSqlNodeAlloc(aSize); }
    static void operator delete(void* aBlock) noexcept { qxSqlNodeFree(aBlock); }
    // Frees every node this one keeps, then leaves its keeper.
    ~TqxSqlNode() override;
    // Checks every node this one keeps, recursively, before anything is
    // freed (see TqxSqlLockNode).
    void BeforeDestruction() override;

    // ---- Virtual operations ------------------------------------------------

    // The version written before the node in the compiled-node stream.
    virtual int32_t GetStreamVersion() const;
    // Called on a whole tree before it is freed; nothing here.
    virtual void PrepareDestroy() {}
    // Copies Source's content into this node; a Source of another class
    // raises RaiseNotCompatible.
    virtual void Assign(const TqxSqlNode& Source) = 0;
    // Resolves a column reference: passed on unchanged to the parent; at the
    // top of the tree nullptr, or with MustSucceed "No node could resolve
    // the column %s.%s %s" (with a table name) or "Unknown column %s".
    // Statements that read tables override it.
    virtual TqxSqlFieldProxy* BindColumn(TqxSqlContext* Context, bool aInAggregate,
                                         std::u16string_view TableName,
                                         std::u16string_view ColumnName,
                                         std::u16string_view SourceLoc, TqxSqlNode* BindingNode,
                                         TqxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                         bool MustSucceed);
    // A new node of the same class under AParent with the same content (kept
    // by AParent; the caller's when AParent is nullptr).
    virtual TqxSqlNode* Clone(TqxSqlNode* AParent) const = 0;
    // True when ANode is of a compatible class and has the same content.
    virtual bool Equals(const TqxSqlNode* ANode) const = 0;
    virtual int32_t GetDecimals(TqxSqlContext* Context);
    virtual int32_t GetSize(TqxSqlContext* Context);
    // Fails an assertion: typed nodes override it.
    virtual TqxFieldType GetType(TqxSqlContext* Context);
    virtual void LoadFromStream(TqxSqlPSMReader& Stream) = 0;
    virtual void SaveToStream(TqxSqlPSMWriter& Stream) const = 0;
    // The node as SQL text.
    virtual std::u16string ToString() const = 0;
    // Calls Callback for this node and every node below it; IncludeNested
    // says whether nested statements are entered.
    virtual void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                          bool IncludeNested) = 0;

    // ---- Non-virtual operations --------------------------------------------

    // True when both are nullptr, false when one is, else N1->Equals(N2).
    static bool NodesIdentical(const TqxSqlNode* N1, const TqxSqlNode* N2);
    // True when this node is a proper ancestor of aChildNode.
    bool IsParentTo(const TqxSqlNode* aChildNode) const;
    // The nearest SELECT statement enclosing this node, the node itself
    // included; nullptr when there is none. Searched up the parents at each
    // call (a few steps), so that a node costs no room for it.
    TqxSqlColumnListOwner* GetOwnerSelect();
    TqxSqlRootNode* GetOwner() const { return FOwner; }
    // The node as a statement base, nullptr when it is none (no dynamic_cast).
    TqxSqlRootNode* AsRootNode();
    // Makes aOwner the statement this node belongs to; a statement moves
    // its entry from the old owner's nested statements to the new one's.
    void SetOwner(TqxSqlRootNode* aOwner);
    TqxSqlNode* GetParent() const { return FParent; }
    // Hangs a node made without parent (a stored routine read back for a
    // call) under the node that calls it, whose parent chain its binding
    // and checks then walk. The node stays its caller's to free.
    void SetParent(TqxSqlNode* aParent) { FParent = aParent; }

    // The node that frees this one; nullptr for a node its creator owns.
    TqxSqlNode* Keeper() const { return keeper_; }
    // From now on this node frees aNode (which stays where it is in the
    // tree). aNode must not be this node or one that keeps it.
    void Keep(TqxSqlNode* aNode);

    // ---- Errors (EqxInternalSQLException) ---------------------------------

    // "%s not compatible with %s": Source's class name, then this node's.
    [[noreturn]] void RaiseNotCompatible(const TqxSqlNode& Source) const;
    // The rest wrap their text as "Error in statement: %s".
    // "Unknown column: " and the name.
    [[noreturn]] static void RaiseUnknownColumn(std::u16string_view aName);
    // The same with "table.column".
    [[noreturn]] static void RaiseUnknownColumn_2(std::u16string_view aTableName,
                                                  std::u16string_view aColumnName);
    // "Unknown column: " with the token's text and its location.
    [[noreturn]] static void RaiseUnknownColumnAt(const TTokenRecord* aToken);
    // "Unable to resolve the identifier " ["table".]"column" and the
    // location, the names unquoted.
    [[noreturn]] static void RaiseUnresolvedIdentifier(std::u16string_view aTableName,
                                                       std::u16string_view aColumnName,
                                                       std::u16string_view aLocation);
    // "Unable to open table: \"" name "\" " location.
    [[noreturn]] static void RaiseUnableToOpenTable(std::u16string_view aName,
                                                    std::u16string_view aLocation);
    [[noreturn]] static void RaiseUnableToOpenTableAt(const TTokenRecord* aToken);
    // "Invalid column reference", with ":" and the text when one is given.
    [[noreturn]] static void RaiseInvalidColumnReference(std::u16string_view aText);
    // "Type mismatch" text " [" this node's ToString "]".
    [[noreturn]] void RaiseTypeMismatch(std::u16string_view aText) const;
    // "Method not implemented:" and the name.
    [[noreturn]] static void RaiseNotImplemented(std::u16string_view aName);
    // "Error in statement: %s".
    [[noreturn]] static void RaiseStatementError(std::u16string_view aText);

    // ---- Fields ------------------------------------------------------------

    // Source line of the node, for messages.
    int32_t FSourceLine = 0;

protected:
    // What kind of statement base this node is, so that the look-ups made
    // for every node built need no dynamic_cast: set by the constructors of
    // TqxSqlRootNode and TqxSqlColumnListOwner, cleared again as their
    // destructors end (as the node's dynamic type changes back).
    enum : uint8_t { nkRootNode = 1, nkColumnListOwner = 2 };
    uint8_t fNodeKind = 0;

    // A new node of aClass under AParent, assigned from this node; freed
    // again when Assign fails. For Clone implementations.
    TqxSqlNode* CloneAs(const TqxClass& aClass, TqxSqlNode* AParent) const;
    // Frees every node this one keeps. Destructors of classes whose own
    // state the kept nodes use while they are destroyed call it first.
    void FreeKeptNodes() noexcept;

    TqxSqlNode* FParent;
    TqxSqlRootNode* FOwner = nullptr;

private:
    // Who frees this node, and the nodes this one frees: a doubly linked
    // list through the kept nodes, newest first.
    TqxSqlNode* keeper_ = nullptr;
    TqxSqlNode* firstKept_ = nullptr;
    TqxSqlNode* prevKept_ = nullptr;
    TqxSqlNode* nextKept_ = nullptr;
    void Unkeep() noexcept;
    void LinkKept(TqxSqlNode* aNode) noexcept;
};

// aNode as a T when T's class is on aNode's class chain (every node class
// names its class and its first base's), else nullptr; aNode may be null.
// For the questions a statement asks of many nodes while it binds and runs:
// a dynamic cast that fails searches the whole class hierarchy first.
template <class T>
T* qxSqlNodeAs(TqxSqlNode* aNode) {
    return aNode != nullptr && aNode->ClassType().InheritsFrom(T::StaticClass())
               ? static_cast<T*>(aNode)
               : nullptr;
}
template <class T>
const T* qxSqlNodeAs(const TqxSqlNode* aNode) {
    return qxSqlNodeAs<T>(const_cast<TqxSqlNode*>(aNode));
}

// A node that shares a lock container with its query: a lock node created
// inside a SELECT statement (other than that SELECT itself) shares the
// SELECT's container; any other makes its own.
class TqxSqlLockNode : public TqxSqlNode {
    QX_CLASS(TqxSqlLockNode, TqxSqlNode)
public:
    explicit TqxSqlLockNode(TqxSqlNode* AParent);
    // Fails an assertion while the container is in use, before anything of
    // the tree below is freed.
    void BeforeDestruction() override;
    // Also takes over Source's lock container (Source a lock node).
    void Assign(const TqxSqlNode& Source) override;

    // One use more or less of the container (bound or running).
    void BeginUse();
    void EndUse();

    IqxSqlLockContainerRef snLockContainer;
};

// The base of every statement.
class TqxSqlRootNode : public TqxSqlLockNode {
    QX_CLASS(TqxSqlRootNode, TqxSqlLockNode)
public:
    // Registers the statement among its owner's nested statements.
    explicit TqxSqlRootNode(TqxSqlNode* AParent);
    // Frees the kept nodes first, then leaves the owner's nested statements.
    ~TqxSqlRootNode() override;

    // ---- Virtual operations ------------------------------------------------

    // The ParmCount of the enclosing script block, 0 without one.
    virtual int32_t GetParameterCount();
    // Told when positional parameter values changed; nothing here.
    virtual void ParametersChanged() {}
    // Resolves names against the database.
    virtual void Bind(bool Prebinding, TqxSqlContext* Context) = 0;
    // Whether the statement is a single SELECT whose WHERE condition can
    // serve as a record filter; false here.
    virtual bool WhereIsValidFilterStatement() { return false; }
    virtual void BindWhere(TqxSqlContext* aContext);
    // tsbFalse here.
    virtual TqxSqlTriStateBool EvaluateWhere(TqxSqlContext* Context);
    // Null here.
    virtual TqxVariant EvaluateFirst(TqxSqlContext* Context);
    // Runs the statement; 0 for success, else an engine result code. A
    // statement with a result hands back a cursor on it in aCursor and says
    // in aLiveResult whether changes go to the underlying table.
    virtual int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                            int32_t& RecordsRead, int32_t& RowsAffected) = 0;
    virtual bool IsDDLStatement() { return false; }
    // Whether the statement must be unbound before it runs again.
    virtual bool NeedsUnbinding() { return false; }
    virtual bool RefersTo(std::u16string_view aTableName) = 0;
    virtual bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) = 0;
    virtual bool RefersToContextVars(TqxSqlContext* Context);
    // One rewrite step; true when anything changed.
    virtual bool Simplify() = 0;
    virtual void Unbind() = 0;

    // ---- Non-virtual operations --------------------------------------------

    // The nearest enclosing script block, from the parent up (cached).
    IqxSqlScriptBlock* GetParentBlock();
    // The enclosing block counts one more parameter marker (none: nothing).
    void IncParmCount();
    // The value of positional parameter Index; nullptr without a block or
    // while no values were set.
    TqxVariant* GetParmPtr(int32_t Index);
    // The type and locale of a parameter; a block must enclose the statement.
    TqxFieldType GetParameterFieldType(int32_t Index);
    const TqxLocaleDescriptor* GetParameterLocale(int32_t Index);
    // Gives every field reference without a table qualifier, in this
    // statement and the nested ones, the qualifier aTableName (nothing for
    // an empty name).
    void QualifyColumns(std::u16string_view aTableName);
    // The database proxy of the first script block, from this statement up,
    // that belongs to a prepared statement whose proxy is set; else nullptr.
    TqxSqlDatabaseProxy* BindingDatabase();
    // These set the value here and in every nested statement, recursively.
    void SetCopyBlobs(bool aValue);
    void SetUseIndexes(bool aValue);
    void SetDatabase(TqxSqlDatabaseProxy* aValue);
    // The statements nested in this one (their owner is this one).
    const std::vector<TqxSqlRootNode*>* GetRoots() const { return Roots.get(); }
    // Counts every statement node made, freed or given another owner, in
    // any tree of the process: a list of a tree's statements taken while it
    // stood still holds as long as it stands still.
    static uint64_t StatementsGeneration();

    // ---- Fields ------------------------------------------------------------

    bool FUseIndexes = true;
    bool FAllowSimplification = true;
    bool FCopyBlobs = false;
    // Cached answer of whether the statement needs nested evaluation (set by
    // subclasses).
    bool FNeedNesting = false;
    bool fNestingKnown = false;
    TqxSqlDatabaseProxy* FDatabase = nullptr;

private:
    friend class TqxSqlNode;
    void AddRoot(TqxSqlRootNode* aRoot);
    void RemoveRoot(TqxSqlRootNode* aRoot) noexcept;

    IqxSqlScriptBlock* FParentBlock = nullptr;
    // Made on first use.
    std::unique_ptr<std::vector<TqxSqlRootNode*>> Roots;
};

// The base of SELECT, INSERT, UPDATE and DELETE: a target or result table
// and the list of its columns.
class TqxSqlColumnListOwner : public TqxSqlRootNode {
    QX_CLASS(TqxSqlColumnListOwner, TqxSqlRootNode)
public:
    explicit TqxSqlColumnListOwner(TqxSqlNode* AParent);
    ~TqxSqlColumnListOwner() override;

    // True for the SELECT statement, the node whose lock container the lock
    // nodes below it share.
    virtual bool IsSelectStatement() const { return false; }
    // One of the statement's FROM items made as an automatic filter has the
    // alias (ignoring case); such a table gains no implied comparisons.
    virtual bool IsAutoFilterAlias(std::u16string_view aAlias) const {
        (void)aAlias;
        return false;
    }

    // The statement's select list or HAVING clause holds aggregates (set by
    // the aggregates themselves).
    bool FHaveAggregates = false;

    // The target or result table proxy (not owned).
    TqxSqlTableProxy* FT = nullptr;
    std::unique_ptr<TqxColumnList> FColumnList;
};

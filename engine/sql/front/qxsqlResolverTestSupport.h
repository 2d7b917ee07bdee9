// Test doubles of the function resolvers' neighbours: an in-memory
// stored-code dictionary that keeps each entry's bytes and notes every call
// with the lock depth it ran at, a database proxy that holds it, stored
// routine nodes that stream themselves (registered with the node class
// registry), a built-in function and a resolver that count their objects.
// Included by tests only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sql/front/qxsqlAbstractFunc.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFunctionResolver.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlTestNodes.h"
#include "engine/sql/front/qxsqlVariantList.h"

// ---- Stored-code dictionary --------------------------------------------------

class TTestPSMDictionary : public TqxSqlPSMDictionary {
public:
    // The values index both entries_ and kNames, so their order and number must stay in step with
    // those arrays: kFunction is 1 and picks "function" and the second map.
    enum TKind { kProcedure, kFunction, kTrigger };
    // Only triggers get a target; procedures and functions are stored with an empty one. An entry
    // made by Put alone has bytes but three empty texts.
    struct TEntry {
        std::vector<uint8_t> bytes;
        std::u16string description, source, target;
    };

    // The depth changes only while the mutex is held, which is why it is raised after locking here
    // and lowered before unlocking in Unlock. A thread that locks twice has its next call noted
    // with "@2".
    void Lock() override {
        mutex_.lock();
        ++lockDepth_;
    }
    void Unlock() override {
        --lockDepth_;
        mutex_.unlock();
    }

    // An add is a pair of calls. Begin hands out an empty stream, the caller fills it, and then
    // either the matching AddEnd or AddAbort takes it back and deletes it. Calling both for one
    // stream would delete it twice.
    TStream* ProcedureAddBegin(std::u16string_view aName) override {
        return AddBegin(kProcedure, aName);
    }
    TStream* FunctionAddBegin(std::u16string_view aName) override {
        return AddBegin(kFunction, aName);
    }
    TStream* TriggerAddBegin(std::u16string_view aName) override {
        return AddBegin(kTrigger, aName);
    }
    void ProcedureAddEnd(std::u16string_view aName, std::u16string_view aDescription,
                         std::u16string_view aSource, TStream* aStream) override {
        AddEnd(kProcedure, aName, aDescription, aSource, u"", aStream);
    }
    void FunctionAddEnd(std::u16string_view aName, std::u16string_view aDescription,
                        std::u16string_view aSource, TStream* aStream) override {
        AddEnd(kFunction, aName, aDescription, aSource, u"", aStream);
    }
    // The target table comes second here but last but one in the private AddEnd. All four texts
    // have the same type, so the compiler would not notice a swap.
    void TriggerAddEnd(std::u16string_view aName, std::u16string_view aTargetTableName,
                       std::u16string_view aDescription, std::u16string_view aSource,
                       TStream* aStream) override {
        AddEnd(kTrigger, aName, aDescription, aSource, aTargetTableName, aStream);
    }
    // An abort deletes the stream and leaves entries_ alone, so the name is still free for another
    // add.
    void ProcedureAddAbort(std::u16string_view aName, TStream* aStream) override {
        Abort("procedure abort", aName, aStream);
    }
    void FunctionAddAbort(std::u16string_view aName, TStream* aStream) override {
        Abort("function abort", aName, aStream);
    }
    void TriggerAddAbort(std::u16string_view aName, TStream* aStream) override {
        Abort("trigger abort", aName, aStream);
    }
    void ProcedureDrop(std::u16string_view aName) override { Drop(kProcedure, aName); }
    void FunctionDrop(std::u16string_view aName) override { Drop(kFunction, aName); }
    void TriggerDrop(std::u16string_view aName) override { Drop(kTrigger, aName); }
    // Existence checks go straight to Find and add no line to calls_, so a test comparing the call
    // list will not see them.
    bool ProcedureExists(std::u16string_view aName) override {
        return Find(kProcedure, aName) != nullptr;
    }
    bool FunctionExists(std::u16string_view aName) override {
        return Find(kFunction, aName) != nullptr;
    }
    TStream* ProcedureLoadBegin(std::u16string_view aName) override {
        return LoadBegin(kProcedure, aName);
    }
    // The load end calls receive no name, so they are noted without one, as in "procedure load end
    // @1".
    void ProcedureLoadEnd(TStream* aStream) override { Release("procedure load end", aStream); }
    TStream* FunctionLoadBegin(std::u16string_view aName) override {
        return LoadBegin(kFunction, aName);
    }
    void FunctionLoadEnd(TStream* aStream) override { Release("function load end", aStream); }
    TStream* TriggerLoadBegin(std::u16string_view aName) override {
        return LoadBegin(kTrigger, aName);
    }
    void TriggerLoadEnd(TStream* aStream) override { Release("trigger load end", aStream); }
    // Both sides of the comparison are folded by Key, and the names added are the map's keys, so
    // they come out in upper case. A trigger "t1" on "Orders" is found for "ORDERS" and listed as
    // "T1".
    std::unique_ptr<TqxFastStringListIC> TriggerListByTarget(std::u16string_view aTableName) override {
        Note("trigger list by target", aTableName);
        auto list = std::make_unique<TqxFastStringListIC>();
        for (const auto& [name, entry] : entries_[kTrigger])
            if (Key(entry.target) == Key(aTableName))
                list->Add(name);
        return list;
    }

    // The entry of that kind and name (ASCII case ignored), nullptr when none.
    TEntry* Find(TKind aKind, std::u16string_view aName) {
        // The returned pointer leads into the map itself. It stays valid while other entries are
        // added or dropped, but not after its own entry is dropped.
        auto it = entries_[aKind].find(Key(aName));
        return it == entries_[aKind].end() ? nullptr : &it->second;
    }
    // Stores aBytes as they are, as a damaged table would hold them.
    void Put(TKind aKind, std::u16string_view aName, std::vector<uint8_t> aBytes) {
        // Creates the entry when there is none. An existing entry gets new bytes but keeps its
        // description, source and target. No call is noted, and no check for a duplicate or blank
        // name is made.
        entries_[aKind][Key(aName)].bytes = std::move(aBytes);
    }
    size_t EntryCount() const {
        return entries_[0].size() + entries_[1].size() + entries_[2].size();
    }

    // Each call with the lock depth it ran at ("procedure add begin p @1").
    std::vector<std::string> calls_;
    // Streams handed out and not given back.
    int liveStreams_ = 0;
    // Lock calls not yet matched by Unlock; 0 means that nobody holds the dictionary.
    int lockDepth_ = 0;

private:
    static constexpr const char* kNames[] = {"procedure", "function", "trigger"};

    static std::u16string Key(std::u16string_view aName) {
        std::u16string key(aName);
        for (char16_t& c : key)
            if (c >= u'a' && c <= u'z')
                c = char16_t(c - u'a' + u'A');
        return key;
    }
    void Note(std::string aWhat, std::u16string_view aName) {
        calls_.push_back(aWhat + " " + u8(aName) + " @" + std::to_string(lockDepth_));
    }
    TStream* AddBegin(TKind aKind, std::u16string_view aName) {
        // Noted before the checks, so a refused add shows up in calls_ too.
        Note(std::string(kNames[aKind]) + " add begin", aName);
        if (aName.empty())
            throw EqxInternalSQLException("%s name cannot be blank", kNames[aKind]);
        if (Find(aKind, aName))
            throw EqxInternalSQLException("Error in add begin: %s already exists: %s",
                                          kNames[aKind], aName);
        // Counted only after both checks have passed: a refused add hands out no stream, so there
        // is nothing to end or abort.
        ++liveStreams_;
        return new TqxMemoryStream();
    }
    void AddEnd(TKind aKind, std::u16string_view aName, std::u16string_view aDescription,
                std::u16string_view aSource, std::u16string_view aTarget, TStream* aStream) {
        Note(std::string(kNames[aKind]) + " add end", aName);
        // The cast is unchecked and relies on aStream being the memory stream that AddBegin
        // created.
        auto* memory = static_cast<TqxMemoryStream*>(aStream);
        // The entry comes into being here and not in AddBegin, so the name does not exist for Find
        // while the stream is still being written.
        TEntry& entry = entries_[aKind][Key(aName)];
        // The bytes must be copied before the stream that owns them is deleted below.
        entry.bytes.assign(memory->Memory(), memory->Memory() + memory->Size());
        entry.description = aDescription;
        entry.source = aSource;
        entry.target = aTarget;
        --liveStreams_;
        delete aStream;
    }
    void Abort(const char* aWhat, std::u16string_view aName, TStream* aStream) {
        Note(aWhat, aName);
        --liveStreams_;
        delete aStream;
    }
    void Drop(TKind aKind, std::u16string_view aName) {
        Note(std::string(kNames[aKind]) + " drop", aName);
        // Erasing an absent name does nothing and raises no error, but the drop has been noted all
        // the same.
        entries_[aKind].erase(Key(aName));
    }
    TStream* LoadBegin(TKind aKind, std::u16string_view aName) {
        Note(std::string(kNames[aKind]) + " load begin", aName);
        const TEntry* entry = Find(aKind, aName);
        // A missing entry throws before any stream is made, so liveStreams_ is unchanged and no
        // load end is due.
        if (!entry)
            throw EqxInternalSQLException(u"not stored");
        // The unique_ptr frees the stream if writing throws; ownership passes to the caller only
        // at release, after the count has been raised.
        auto stream = std::make_unique<TqxMemoryStream>();
        // An empty vector may give a null data pointer, so nothing is written for it and the
        // reader gets an empty stream.
        if (!entry->bytes.empty())
            stream->WriteBuffer(entry->bytes.data(), int32_t(entry->bytes.size()));
        // Writing has left the position at the end; without this step the reader would start
        // behind the last byte.
        stream->SetPosition(0);
        ++liveStreams_;
        return stream.release();
    }
    void Release(const char* aWhat, TStream* aStream) {
        // Appended in place: g++ 12 sees a false out-of-bounds copy in the
        // moved temporaries of "+" once this is inlined.
        std::string call = aWhat;
        call += " @";
        call += std::to_string(lockDepth_);
        calls_.push_back(std::move(call));
        --liveStreams_;
        delete aStream;
    }

    // Recursive so that a thread already holding the dictionary can lock it again without blocking
    // itself.
    std::recursive_mutex mutex_;
    // One map for each kind, so a procedure and a function may carry the same name.
    std::map<std::u16string, TEntry> entries_[3];
};

// ---- Database proxy ----------------------------------------------------------

class TTestDatabaseProxy : public TqxSqlDatabaseProxy {
public:
    // The base reaches stored code through this pointer. The dictionary is a member, so it lives
    // as long as the proxy does.
    TTestDatabaseProxy() { FPsmDictionary = &dictionary_; }
    // The transaction calls do nothing, so aborting a transaction does not take back what was
    // stored in the dictionary.
    uint32_t StartTransaction(bool, bool, bool) override { return 0; }
    void StartNestedTransaction() override {}
    void Commit() override {}
    void AbortTransaction() override {}
    void ClearTempTables() override {}
    void AddPasswords(const std::vector<std::u16string>&) override {}
    void RemovePasswords(const std::vector<std::u16string>&) override {}
    void RemoveAllPasswords() override {}
    // Every database name leads to this same proxy and so to the same dictionary.
    TqxSqlDatabaseProxy* GetDatabase(std::u16string_view) override { return this; }
    std::u16string GetUser() override { return u"tester"; }
    TqxVariant LastAutoincValue() override { return TqxNull{}; }

    TTestPSMDictionary dictionary_;
};

// ---- Stored routine nodes ----------------------------------------------------

// A CREATE PROCEDURE: LString name, then its body as a node (a statement
// with fields of every kind, makeSmallTestTree).
class TTestCreateProc : public TStubStatement<TqxSqlCREATE> {
    QX_CLASS(TTestCreateProc, TqxSqlCREATE)
public:
    using TStubStatement::TStubStatement;
    int32_t GetStreamVersion() const override { return qxSqlPSMVersion2; }
    bool IsDDLStatement() override { return true; }
    bool Equals(const TqxSqlNode* ANode) const override {
        // A node of another class makes the cast give nullptr and counts as different. The names
        // are compared exactly, unlike in the dictionary, so "p1" and "P1" differ here.
        auto* other = dynamic_cast<const TTestCreateProc*>(ANode);
        return other && other->name_ == name_ && NodesIdentical(body_, other->body_);
    }
    void LoadFromStream(TqxSqlPSMReader& Stream) override {
        // Reads in the order SaveToStream writes, name first; a change to one method needs the
        // same change in the other. The body is read with this node as its parent.
        name_ = Stream.ReadLString();
        body_ = Stream.ReadNode(this);
    }
    void SaveToStream(TqxSqlPSMWriter& Stream) const override {
        Stream.WriteLString(name_);
        Stream.WriteNode(body_);
    }

    std::u16string name_;
    TqxSqlNode* body_ = nullptr;
};

// A stored SQL function: LString name, WString description, Int parameter
// count with each parameter's LString name and Int type, Int result type,
// Int result size, NodeOpt body. Its Release frees it.
class TTestCreateFunc : public TStubStatement<TqxSqlAbstractFunc> {
    QX_CLASS(TTestCreateFunc, TqxSqlAbstractFunc)
public:
    using TStubStatement::TStubStatement;
    int32_t GetArgCount() override { return GetParmCount(); }
    bool IsDeterministic() override { return false; }
    bool IsStoredSqlFunction() override { return true; }
    bool IsDDLStatement() override { return true; }
    void GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                  TqxSqlContext*) override {
        aResult = TqxVariant(u"stored");
    }
    bool Equals(const TqxSqlNode* ANode) const override {
        auto* other = dynamic_cast<const TTestCreateFunc*>(ANode);
        // The parameter counts are compared before the loop, so each index used below exists in
        // both functions.
        if (!other || other->GetFuncNameStr() != GetFuncNameStr() ||
            other->GetDescriptionStr() != GetDescriptionStr() ||
            other->FReturnType != FReturnType || other->FReturnSize != FReturnSize ||
            other->GetParmCount() != GetParmCount() || !NodesIdentical(body_, other->body_))
            return false;
        for (int32_t i = 0; i < GetParmCount(); ++i)
            if (other->GetParm(i)->FNameStr != GetParm(i)->FNameStr ||
                other->GetParm(i)->FDataType != GetParm(i)->FDataType)
                return false;
        return true;
    }
    void LoadFromStream(TqxSqlPSMReader& Stream) override {
        SetFuncNameStr(Stream.ReadLString());
        SetDescriptionStr(Stream.ReadWString());
        // The 8 is the least one parameter takes: 4 bytes for the length of its name and 4 for its
        // type, so two parameters need 16 bytes or more.
        for (int32_t n = Stream.ReadCount(8); n > 0; --n) {
            std::u16string name = Stream.ReadLString();
            auto type = TqxFieldType(Stream.ReadInt());
            // Only the name and type come from the stream; the other settings are fixed values,
            // with every parameter read back as pmIn. Equals compares just the name and type as
            // well.
            AddParmDef(std::make_unique<TqxSqlParmDef>(name, type, 0, 0, u"", 0, u"", 0, pmIn,
                                                       dtNull, nullptr));
        }
        FReturnType = TqxFieldType(Stream.ReadInt());
        FReturnSize = Stream.ReadInt();
        body_ = Stream.ReadNodeOpt(this);
    }
    void SaveToStream(TqxSqlPSMWriter& Stream) const override {
        Stream.WriteLString(GetFuncNameStr());
        Stream.WriteWString(GetDescriptionStr());
        // The count goes before the parameters because LoadFromStream uses it to know how many
        // pairs of name and type follow.
        Stream.WriteInt(GetParmCount());
        for (int32_t i = 0; i < GetParmCount(); ++i) {
            Stream.WriteLString(GetParm(i)->FNameStr);
            Stream.WriteInt(GetParm(i)->FDataType);
        }
        Stream.WriteInt(FReturnType);
        Stream.WriteInt(FReturnSize);
        Stream.WriteNodeOpt(body_);
    }

    TqxSqlNode* body_ = nullptr;
};

// A routine node (a function, so that every store takes it) whose writing
// fails half-way, after some bytes.
class TTestFailingNode : public TStubStatement<TqxSqlAbstractFunc> {
    QX_CLASS(TTestFailingNode, TqxSqlAbstractFunc)
public:
    using TStubStatement::TStubStatement;
    int32_t GetArgCount() override { return 0; }
    bool IsDeterministic() override { return false; }
    void GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant&, TqxSqlContext*) override {}
    void SaveToStream(TqxSqlPSMWriter& Stream) const override {
        // Puts bytes into the stream before the throw, so a store has a partly written stream to
        // give back. If it calls the abort, no entry appears and liveStreams_ drops again.
        Stream.WriteLString(u"half a routine");
        throw EqxInternalSQLException(u"disk full while writing");
    }
};

inline void registerResolverTestClasses() {
    // The initializer of a local static runs once, even with several threads, so each test may
    // call this function without registering the classes again.
    static const bool once = [] {
        registerTestNodeClasses();
        qxSqlRegisterPSMClass(TTestCreateProc::StaticClass());
        qxSqlRegisterPSMClass(TTestCreateFunc::StaticClass());
        qxSqlRegisterPSMClass(TTestFailingNode::StaticClass());
        return true;
    }();
    (void)once;
}

// A procedure "p1" (or the given name) with a small body.
inline std::unique_ptr<TTestCreateProc> makeTestProcedure(std::u16string_view aName = u"p1") {
    auto procedure = std::make_unique<TTestCreateProc>(nullptr);
    procedure->name_ = aName;
    std::unique_ptr<TqxTestNodeStatement> body = makeSmallTestTree();
    // The procedure gets a copy made with itself as parent; the tree it was copied from is freed
    // when this function returns.
    procedure->body_ = body->Clone(procedure.get());
    return procedure;
}

// A function of two parameters returning a 20-character text, with a leaf
// as its body.
inline std::unique_ptr<TTestCreateFunc> makeTestFunction(std::u16string_view aName) {
    auto function = std::make_unique<TTestCreateFunc>(nullptr);
    function->SetFuncNameStr(aName);
    // Has letters beyond Latin-1, so a save and load also covers characters that do not fit in one
    // byte.
    function->SetDescriptionStr(u"Zwraca \u0142a\u0144cuch");
    function->AddParmDef(std::make_unique<TqxSqlParmDef>(u"a", qxtInt32, 0, 0, u"", 0, u"", 0, pmIn,
                                                         dtNull, nullptr));
    function->AddParmDef(std::make_unique<TqxSqlParmDef>(u"b", qxtWideString, 0, 0, u"", 0, u"", 0,
                                                         pmIn, dtNull, nullptr));
    function->FReturnType = qxtWideString;
    function->FReturnSize = 20;
    // The leaf is created with the function as its parent, as a body read by LoadFromStream would
    // be; body_ is a plain pointer and frees nothing itself.
    auto* leaf = new TqxTestLeaf(function.get());
    leaf->text_ = u"body";
    leaf->code_ = 3;
    function->body_ = leaf;
    return function;
}

// ---- Counted objects ---------------------------------------------------------

// A built-in that returns its tag; counts its objects.
inline int gLiveTestBuiltins = 0;
class TTestBuiltin : public TqxSqlBuiltinFunc {
    QX_CLASS(TTestBuiltin, TqxSqlBuiltinFunc)
public:
    explicit TTestBuiltin(TqxSqlNode* AParent, int32_t aTag = 0)
        : TqxSqlBuiltinFunc(AParent), tag_(aTag) {
        // Raised here and lowered in the destructor, so a test can compare the count before and
        // after to see whether objects were left over.
        ++gLiveTestBuiltins;
    }
    ~TTestBuiltin() override { --gLiveTestBuiltins; }
    void GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                  TqxSqlContext*) override {
        // The tag comes back as the value, which tells a test which of several objects was called.
        aResult = TqxVariant(tag_);
    }
    int32_t tag_;
};

// A resolver that knows nothing and counts its objects.
inline int gLiveTestResolvers = 0;
class TTestResolver : public TqxBaseSqlFunctionResolver {
    QX_CLASS(TTestResolver, TqxBaseSqlFunctionResolver)
public:
    explicit TTestResolver(TqxComponent_BCB* aOwner = nullptr)
        : TqxBaseSqlFunctionResolver(aOwner) {
        ++gLiveTestResolvers;
    }
    ~TTestResolver() override { --gLiveTestResolvers; }
};

// Small node classes of the front end's tests and fuzz target: the real node
// classes come with the expression and statement libraries. Every test node
// counts itself while it lives, so a test sees that nothing leaked. Included
// by tests only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlPSMStream.h"

// Test nodes alive now.
inline int gLiveTestNodes = 0;
struct TLiveTestNode {
    TLiveTestNode() { ++gLiveTestNodes; }
    ~TLiveTestNode() { --gLiveTestNodes; }
};

inline std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// The text (without code) of the engine exception a call raises, with its
// code; "(nothing raised)" when it returns.
inline std::pair<uint32_t, std::string> engineError(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), u8(e.GetErrorString())};
    }
    return {0, "(nothing raised)"};
}

// The node operations of a node with no content of its own.
template <class Base>
class TStubNode : public Base {
public:
    using Base::Base;
    void Assign(const TqxSqlNode& Source) override {
        if (&Source.ClassType() != &this->ClassType())
            this->RaiseNotCompatible(Source);
    }
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override {
        return this->CloneAs(this->ClassType(), AParent);
    }
    bool Equals(const TqxSqlNode* ANode) const override {
        return ANode && &ANode->ClassType() == &this->ClassType();
    }
    void LoadFromStream(TqxSqlPSMReader&) override {}
    void SaveToStream(TqxSqlPSMWriter&) const override {}
    std::u16string ToString() const override { return u" " + std::u16string(this->ClassName()); }
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) override {
        Callback(this, UserData);
    }

private:
    TLiveTestNode live_;
};

// And the statement operations of a statement with nothing to run.
template <class Base>
class TStubStatement : public TStubNode<Base> {
public:
    using TStubNode<Base>::TStubNode;
    void Bind(bool, TqxSqlContext*) override {}
    int32_t Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) override {
        return 0;
    }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override {}
    // The statement and every node below it, nested statements only when
    // asked.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                  bool IncludeNested) override {
        Callback(this, UserData);
        for (TqxSqlNode* child : children_)
            if (IncludeNested || !dynamic_cast<TqxSqlRootNode*>(child))
                child->Traverse(Callback, UserData, IncludeNested);
    }
    // Nodes a test hangs below the statement, for Traverse.
    std::vector<TqxSqlNode*> children_;
};

class TqxTestPlainStatement : public TStubStatement<TqxSqlRootNode> {
    QX_CLASS(TqxTestPlainStatement, TqxSqlRootNode)
public:
    using TStubStatement::TStubStatement;
};

// A SELECT as far as the lock containers see it.
class TqxTestSelect : public TStubStatement<TqxSqlColumnListOwner> {
    QX_CLASS(TqxTestSelect, TqxSqlColumnListOwner)
public:
    using TStubStatement::TStubStatement;
    bool IsSelectStatement() const override { return true; }
};

class TqxTestLockNode : public TStubNode<TqxSqlLockNode> {
    QX_CLASS(TqxTestLockNode, TqxSqlLockNode)
public:
    using TStubNode::TStubNode;
};

// A script block: parameter markers counted, values set by the test.
class TqxTestBlock : public TStubStatement<TqxSqlRootNode>, public IqxSqlScriptBlock {
    QX_CLASS(TqxTestBlock, TqxSqlRootNode)
public:
    using TStubStatement::TStubStatement;
    int32_t GetParmCount() override { return parmCount_; }
    void IncParmCount() override { ++parmCount_; }
    TqxVariant* GetParmPtr(int32_t aIndex) override {
        return values_.empty() ? nullptr : &values_.at(size_t(aIndex));
    }
    TqxFieldType GetParameterFieldType(int32_t) override { return qxtInt32; }
    const TqxLocaleDescriptor* GetParameterLocale(int32_t) override { return nullptr; }
    TqxSqlDatabaseProxy* GetStatementDatabase() override { return statementDatabase_; }

    int32_t parmCount_ = 0;
    std::vector<TqxVariant> values_;
    TqxSqlDatabaseProxy* statementDatabase_ = nullptr;
};

// A column reference with its table qualifier.
class TqxTestFieldRef : public TStubNode<TqxSqlNode>, public IqxSqlColumnReference {
    QX_CLASS(TqxTestFieldRef, TqxSqlNode)
public:
    using TStubNode::TStubNode;
    std::u16string GetTableNameStr() override { return table_; }
    void SetTableNameStr(std::u16string_view aValue) override { table_ = aValue; }
    std::u16string table_;
};

// A literal of a given value.
class TqxTestLiteral : public TStubNode<TqxSqlLiteral> {
    QX_CLASS(TqxTestLiteral, TqxSqlLiteral)
public:
    using TStubNode::TStubNode;
    TqxVariant GetValue(TqxSqlContext*) override { return value_; }
    void MatchType(TqxSqlContext*, TqxFieldType) override {}
    TqxVariant value_;
};

// A node whose Assign always fails.
class TqxTestRefusing : public TStubNode<TqxSqlNode> {
    QX_CLASS(TqxTestRefusing, TqxSqlNode)
public:
    using TStubNode::TStubNode;
    void Assign(const TqxSqlNode&) override { RaiseStatementError(u"refused"); }
};

// A leaf with a short text and a byte (PString, Byte); it notes the stream
// version it was read with.
class TqxTestLeaf : public TStubNode<TqxSqlNode> {
    QX_CLASS(TqxTestLeaf, TqxSqlNode)
public:
    using TStubNode::TStubNode;
    void Assign(const TqxSqlNode& Source) override {
        auto* source = dynamic_cast<const TqxTestLeaf*>(&Source);
        if (!source)
            RaiseNotCompatible(Source);
        text_ = source->text_;
        code_ = source->code_;
    }
    bool Equals(const TqxSqlNode* ANode) const override {
        auto* other = dynamic_cast<const TqxTestLeaf*>(ANode);
        return other && other->text_ == text_ && other->code_ == code_;
    }
    std::u16string ToString() const override { return u" " + text_; }
    void LoadFromStream(TqxSqlPSMReader& Stream) override {
        versionSeen_ = Stream.FVersion;
        text_ = Stream.ReadPString();
        code_ = Stream.ReadByte();
    }
    void SaveToStream(TqxSqlPSMWriter& Stream) const override {
        Stream.WritePString(text_);
        Stream.WriteByte(code_);
    }

    std::u16string text_;
    uint8_t code_ = 0;
    int32_t versionSeen_ = 0;
};

// A statement of record version 2 with a field of every kind:
//   LString Title, WString Wide, Int Count, [Int64 Limit: version 2 only],
//   Bool Distinct, NodeOpt Items (a node list), NodeOpt Where.
class TqxTestNodeStatement : public TStubStatement<TqxSqlRootNode> {
    QX_CLASS(TqxTestNodeStatement, TqxSqlRootNode)
public:
    using TStubStatement::TStubStatement;
    int32_t GetStreamVersion() const override { return qxSqlPSMVersion2; }
    void Assign(const TqxSqlNode& Source) override {
        auto* source = dynamic_cast<const TqxTestNodeStatement*>(&Source);
        if (!source)
            RaiseNotCompatible(Source);
        title_ = source->title_;
        wide_ = source->wide_;
        count_ = source->count_;
        limit_ = source->limit_;
        distinct_ = source->distinct_;
        items_ =
            source->items_ ? static_cast<TqxSqlNodeList*>(source->items_->Clone(this)) : nullptr;
        where_ = source->where_ ? source->where_->Clone(this) : nullptr;
    }
    bool Equals(const TqxSqlNode* ANode) const override {
        auto* other = dynamic_cast<const TqxTestNodeStatement*>(ANode);
        return other && other->title_ == title_ && other->wide_ == wide_ &&
               other->count_ == count_ && other->limit_ == limit_ &&
               other->distinct_ == distinct_ && NodesIdentical(items_, other->items_) &&
               NodesIdentical(where_, other->where_);
    }
    std::u16string ToString() const override {
        std::u16string text = u"TEST " + title_;
        if (items_)
            text += u" (" + items_->ToString() + u")";
        if (where_)
            text += u" WHERE" + where_->ToString();
        return text;
    }
    void LoadFromStream(TqxSqlPSMReader& Stream) override {
        versionSeen_ = Stream.FVersion;
        title_ = Stream.ReadLString();
        wide_ = Stream.ReadWString();
        count_ = Stream.ReadInt();
        if (Stream.FVersion >= qxSqlPSMVersion2)
            limit_ = Stream.ReadInt64();
        distinct_ = Stream.ReadBool();
        items_ = Stream.ReadNodeOptOf<TqxSqlNodeList>(this);
        where_ = Stream.ReadNodeOpt(this);
        versionAfterChildren_ = Stream.FVersion;
    }
    void SaveToStream(TqxSqlPSMWriter& Stream) const override {
        Stream.WriteLString(title_);
        Stream.WriteWString(wide_);
        Stream.WriteInt(count_);
        Stream.WriteInt64(limit_);
        Stream.WriteBool(distinct_);
        Stream.WriteNodeOpt(items_);
        Stream.WriteNodeOpt(where_);
    }

    std::u16string title_;
    std::u16string wide_;
    int32_t count_ = 0;
    int64_t limit_ = 0;
    bool distinct_ = false;
    TqxSqlNodeList* items_ = nullptr;
    TqxSqlNode* where_ = nullptr;
    int32_t versionSeen_ = 0;
    int32_t versionAfterChildren_ = 0;
};

// Statement "Łódź" (version 2) with a node list of a column "a" and an
// insert item "bc", and a leaf "x" as its Where.
inline std::unique_ptr<TqxTestNodeStatement> makeSmallTestTree() {
    auto statement = std::make_unique<TqxTestNodeStatement>(nullptr);
    statement->title_ = u"\u0141\u00F3d\u017A";
    statement->wide_ = u"\u03A9";
    statement->count_ = 1;
    statement->limit_ = 0x0102030405060708;
    statement->distinct_ = true;
    statement->items_ = new TqxSqlNodeList(statement.get());
    auto* column = new TqxSqlColumn(statement->items_);
    column->SetColumnNameStr(u"a");
    statement->items_->Add(column);
    auto* item = new TqxSqlInsertItem(statement->items_);
    item->SetColumnNameStr(u"bc");
    statement->items_->Add(item);
    auto* leaf = new TqxTestLeaf(statement.get());
    leaf->text_ = u"x";
    leaf->code_ = 7;
    statement->where_ = leaf;
    return statement;
}

// The library's classes and the streamable test classes, once.
inline void registerTestNodeClasses() {
    static const bool once = [] {
        qxRegisterSqlNodeClasses();
        qxSqlRegisterPSMClass(TqxTestNodeStatement::StaticClass());
        qxSqlRegisterPSMClass(TqxTestLeaf::StaticClass());
        qxSqlRegisterPSMClass(TqxTestPlainStatement::StaticClass());
        return true;
    }();
    (void)once;
}

// Stored test objects for the definitions library's tests: a routine and a
// view node that name the tables ("T") and columns ("T.C") they refer to,
// and the storing of one of them (or of raw bytes) into a stored-code
// dictionary. Included by tests only.
#pragma once

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/front/qxsqlDDLRoot.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTestNodes.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"

namespace qxsql_stored_code_test {

// A stored object that names what it refers to: "T" for a table,
// "T.C" for a column of it.
template <class Base>
class TRefersNode : public TStubStatement<Base> {
public:
    using TStubStatement<Base>::TStubStatement;
    bool RefersTo(std::u16string_view aTableName) override {
        for (const std::u16string& ref : refs_)
            if (qxSqlCompareNamesIC(ref, aTableName) == 0)
                return true;
        return false;
    }
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override {
        const std::u16string wanted = std::u16string(aTableName) + u"." + std::u16string(aColumnName);
        for (const std::u16string& ref : refs_)
            if (qxSqlCompareNamesIC(ref, wanted) == 0)
                return true;
        return false;
    }
    void SaveToStream(TqxSqlPSMWriter& Stream) const override {
        Stream.WriteInt(int32_t(refs_.size()));
        for (const std::u16string& ref : refs_)
            Stream.WriteLString(ref);
    }
    void LoadFromStream(TqxSqlPSMReader& Stream) override {
        for (int32_t n = Stream.ReadInt(); n > 0; --n)
            refs_.push_back(Stream.ReadLString());
    }
    std::vector<std::u16string> refs_;
};

class TqxTestStoredRoutine : public TRefersNode<TqxSqlCREATE> {
    QX_CLASS(TqxTestStoredRoutine, TqxSqlCREATE)
public:
    using TRefersNode::TRefersNode;
};

class TqxTestStoredView : public TRefersNode<TqxSqlCREATEVIEW> {
    QX_CLASS(TqxTestStoredView, TqxSqlCREATEVIEW)
public:
    using TRefersNode::TRefersNode;
};

// The two classes known to the compiled-node stream, once.
inline void qxTestRegisterStoredNodes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qxSqlRegisterPSMClass(TqxTestStoredRoutine::StaticClass());
        qxSqlRegisterPSMClass(TqxTestStoredView::StaticClass());
    });
}

inline TStream* qxTestAddBegin(TqxSqlServerPSMDictionary& d, TqxSqlStoredCodeKind aKind,
                     std::u16string_view aName) {
    switch (aKind) {
    case sckProcedure: return d.ProcedureAddBegin(aName);
    case sckView: return d.ViewAddBegin(aName);
    case sckFunction: return d.FunctionAddBegin(aName);
    case sckTrigger: return d.TriggerAddBegin(aName);
    }
    return nullptr;
}
// Stores an object of the kind that refers to aRefs; with aBytes,
// those bytes instead of a node.
inline void qxTestStore(TqxSqlPSMDictionary& aDictionary, TqxSqlStoredCodeKind aKind,
           std::u16string_view aName, std::vector<std::u16string> aRefs,
           std::u16string_view aTarget = u"", const char* aBytes = nullptr) {
    auto& d = static_cast<TqxSqlServerPSMDictionary&>(aDictionary);
    TqxSqlPSMDictionaryLock lock(d);
    TStream* stream = qxTestAddBegin(d, aKind, aName);
    if (aBytes) {
        stream->WriteBuffer(aBytes, int32_t(std::strlen(aBytes)));
    } else {
        std::unique_ptr<TqxSqlNode> node;
        if (aKind == sckView) {
            auto* view = new TqxTestStoredView(nullptr);
            view->refs_ = std::move(aRefs);
            node.reset(view);
        } else {
            auto* routine = new TqxTestStoredRoutine(nullptr);
            routine->refs_ = std::move(aRefs);
            node.reset(routine);
        }
        TqxSqlPSMWriter writer(*stream);
        writer.WriteNode(node.get());
    }
    const std::u16string source = u"source of " + std::u16string(aName);
    switch (aKind) {
    case sckProcedure: d.ProcedureAddEnd(aName, u"about", source, stream); break;
    case sckView: d.ViewAddEnd(aName, u"about", source, stream); break;
    case sckFunction: d.FunctionAddEnd(aName, u"about", source, stream); break;
    case sckTrigger: d.TriggerAddEnd(aName, aTarget, u"about", source, stream); break;
    }
}

} // namespace qxsql_stored_code_test

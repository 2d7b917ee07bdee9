// Builders of expression trees for the expression library's tests and fuzz
// targets (the grammar builds them in the real system), and a statement that
// answers column lookups over the proxy test doubles. Included by tests
// only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sql/expr/qxsqlExprRegistration.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTableProxy.h"
#include "engine/sql/front/qxsqlTestNodes.h"

// A statement reading the given tables: a column lookup finds the column in
// the table named (by name or alias), or in the first table that has it.
class TqxTestBindingStatement : public TStubStatement<TqxSqlRootNode> {
    QX_CLASS(TqxTestBindingStatement, TqxSqlRootNode)
public:
    using TStubStatement::TStubStatement;
    TqxSqlFieldProxy* BindColumn(TqxSqlContext*, bool, std::u16string_view TableName,
                                 std::u16string_view ColumnName, std::u16string_view, TqxSqlNode*,
                                 TqxSqlBindingStyle, bool&, bool) override {
        ++lookups_;
        for (TqxSqlTableProxy* table : tables_) {
            if (!TableName.empty() && TableName != table->FName && TableName != table->FAlias)
                continue;
            if (TqxSqlFieldProxy* field = table->FieldByName(ColumnName))
                return field;
        }
        return nullptr;
    }
    std::vector<TqxSqlTableProxy*> tables_;
    int lookups_ = 0;
};

// A term of factors under an expression; the first factor's operator is
// not used.
inline TqxSqlTerm* addTerm(TqxSqlSimpleExpression* aExpression, TqxSqlAddOp aOp = aoPlus) {
    auto* term = aExpression->AddTerm(new TqxSqlTerm(aExpression));
    term->FAddOp = aOp;
    return term;
}

template <class Literal>
inline Literal* addLiteral(TqxSqlTerm* aTerm, TqxSqlMulOp aOp = moMul, bool aMinus = false) {
    auto* factor = static_cast<TqxSqlFacLit*>(aTerm->AddFactor(new TqxSqlFacLit(aTerm)));
    factor->FMulOp = aOp;
    factor->FUnaryMinus = aMinus;
    auto* literal = new Literal(factor);
    factor->SetWrapped(literal);
    return literal;
}

inline TqxSqlIntegerLiteral* addInt(TqxSqlTerm* aTerm, int64_t aValue, TqxSqlMulOp aOp = moMul,
                                    bool aMinus = false) {
    auto* literal = addLiteral<TqxSqlIntegerLiteral>(aTerm, aOp, aMinus);
    literal->FValue = aValue;
    return literal;
}

template <class Literal>
inline Literal* addText(TqxSqlTerm* aTerm, std::u16string_view aText, TqxSqlMulOp aOp = moMul) {
    auto* literal = addLiteral<Literal>(aTerm, aOp);
    literal->SetValueStr(aText);
    return literal;
}

inline TqxSqlFieldRef* addColumn(TqxSqlTerm* aTerm, std::u16string_view aName,
                                 std::u16string_view aTable = u"", TqxSqlMulOp aOp = moMul,
                                 bool aMinus = false) {
    auto* factor = static_cast<TqxSqlFacColumn*>(aTerm->AddFactor(new TqxSqlFacColumn(aTerm)));
    factor->FMulOp = aOp;
    factor->FUnaryMinus = aMinus;
    auto* reference = new TqxSqlFieldRef(factor);
    reference->SetFieldNameStr(aName);
    reference->SetTableNameStr(aTable);
    factor->SetFieldRef(reference);
    return reference;
}

inline TqxSqlBlobLiteral* addBlob(TqxSqlTerm* aTerm, std::u16string_view aXForm) {
    auto* literal = addLiteral<TqxSqlBlobLiteral>(aTerm);
    literal->SetValueNewFormatStr(aXForm);
    return literal;
}

inline std::vector<uint8_t> writeNode(const TqxSqlNode& aNode) {
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    writer.WriteNode(&aNode);
    return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
}

// The node is made under aParent (a statement: every node below a parent
// belongs to one) and kept by it.
inline TqxSqlNode* readNode(const std::vector<uint8_t>& aBytes, TqxSqlNode* aParent) {
    TqxStaticMemoryStream stream(const_cast<uint8_t*>(aBytes.data()), int64_t(aBytes.size()));
    TqxSqlPSMReader reader(stream);
    TqxSqlNode* node = reader.ReadNode(aParent);
    if (reader.Remaining() != 0)
        qxSqlRaiseDamagedStream(u"Bytes after the node");
    return node;
}

// lower(t.nazwa_1) || 'o''brien' || X'0A1B' - 7 * -2.5 || ... under
// aParent: every streamable class of the library in one small tree.
inline TqxSqlSimpleExpression* makeExpressionSample(TqxSqlNode* aParent) {
    auto* expression = new TqxSqlSimpleExpression(aParent);
    TqxSqlTerm* first = addTerm(expression);
    TqxSqlFieldRef* call = addColumn(first, u"lower");
    auto* argument = new TqxSqlSimpleExpression(call);
    addColumn(addTerm(argument), u"nazwa_1", u"t");
    call->AddArg(argument);
    addText<TqxSQLStringLiteral>(addTerm(expression, aoConcat), u"o''brien");
    addBlob(addTerm(expression, aoConcat), u"'0A1B'");
    TqxSqlTerm* last = addTerm(expression, aoMinus);
    addInt(last, 7);
    addText<TqxSqlFloatLiteral>(last, u"2.5", moMul);
    static_cast<TqxSqlFac*>(last->GetFactor(1))->FUnaryMinus = true;
    TqxSqlTerm* more = addTerm(expression, aoConcat);
    addLiteral<TqxSqlNullLiteral>(more);
    addLiteral<TqxSqlBooleanLiteral>(addTerm(expression, aoConcat))->FValue = true;
    addText<TqxSqlUnicodeLiteral>(addTerm(expression, aoConcat), u"d\\0061t");
    addText<TqxSqlDateLiteral>(addTerm(expression, aoConcat), u"'2014-05-06'");
    addText<TqxSqlTimeLiteral>(addTerm(expression, aoConcat), u"'07:08:09'");
    addText<TqxSqlTimestampLiteral>(addTerm(expression, aoConcat), u"'2014-05-06 07:08:09'");
    addText<TqxSqlGuidLiteral>(addTerm(expression, aoConcat),
                               u"{12345678-1234-1234-1234-123456789ABC}");
    return expression;
}

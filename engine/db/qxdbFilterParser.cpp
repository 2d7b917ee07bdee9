/*
 * Turns filter text, or a list of fields with key values, into an expression block by adding nodes
 * to a TqxCANExprBuilder and calling Build on the last one. For text, TParser works by recursive
 * descent over a single current token: Condition calls Term, Term calls Factor, Factor calls
 * Comparison, and each returns the node of what it consumed. Two separate limits apply on the way,
 * one on the recursion through nesting counts and one on the height of the tree through TTree. Key
 * values skip the parser: qxBuildLocateExpr adds the nodes itself and has keyConstant choose the
 * constant from the field's type. Refusals leave as exceptions, so a half-built tree is simply
 * dropped.
 */
#include "engine/db/qxdbFilterParser.h"

#include <cstring>
#include <string>

#include "engine/db/dataset/qxdsField.h"
#include "engine/db/dataset/qxdsFieldType.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

using TNode = TqxCANExprBuilder::Node;

// Positions are kept from 0 inside the parser and become 1-based only here, so callers pass the
// raw index: the open text in "rola='abc" starts at index 5 and is reported at position 6. Being
// noreturn, it lets callers go on without a return after it.
[[noreturn]] void refuse(std::u16string_view aReason, size_t aPosition) {
    throw EqxBaseException(qxeInvalidFilter,
                           std::u16string_view(qxFormat("%s at position %d", aReason,
                                                        int(aPosition + 1))));
}

// Every negative value, not just -1, selects the thread's code page.
uint16_t codePageOf(int32_t aCodePage) {
    return uint16_t(aCodePage < 0 ? qxThreadLocaleCodePage() : aCodePage);
}

// The builder with the depth of every node it made.
class TTree {
public:
    // Nodes made directly on the builder have no recorded depth, so each has to go through Leaf or
    // Over before it can serve as a child.
    TqxCANExprBuilder builder;

    TNode Leaf(TNode aNode) { return Note(aNode, 1); }
    // The depth is one more than that of the deepest child: in "id=1 or id=9" the operands have 1,
    // the compares 2 and the "or" 3. The children must have been noted already, because their
    // depths are looked up here. The node itself exists in the builder by the time the check runs,
    // which does no harm because refusing abandons the whole tree.
    TNode Over(TNode aNode, std::initializer_list<TNode> aChildren, size_t aPosition) {
        int depth = 0;
        for (TNode child : aChildren)
            depth = std::max(depth, depths_.at(size_t(child)));
        if (depth + 1 > qxCANExprMaxDepth)
            refuse(u"Expression nested too deeply", aPosition);
        return Note(aNode, depth + 1);
    }

private:
    TNode Note(TNode aNode, int aDepth) {
        // Nodes serve as indexes, so the vector grows to the highest one seen; the gaps hold 0.
        if (size_t(aNode) >= depths_.size())
            depths_.resize(size_t(aNode) + 1, 0);
        depths_[size_t(aNode)] = aDepth;
        return aNode;
    }
    std::vector<int> depths_;
};

enum TTokenKind : uint8_t { tkEnd, tkName, tkText, tkNumber, tkOperator, tkOpen, tkClose };

// One lexical unit. A default token is the end of the text, and Next relies on that when nothing
// is left to read.
struct TToken {
    TTokenKind kind = tkEnd;
    std::u16string text; // the name, the text's value, the number or the operator
    // Tells [and], a field name, from the bare keyword.
    bool bracketed = false;
    // Index from 0 of the token's first character, its apostrophe, bracket or sign included.
    size_t position = 0;
};

// Digits count as name characters, so Next has to try its number branch before its name branch.
bool isNameChar(char16_t aChar) {
    return (aChar >= u'a' && aChar <= u'z') || (aChar >= u'A' && aChar <= u'Z') ||
           (aChar >= u'0' && aChar <= u'9') || aChar == u'_' || aChar >= 0x80;
}

bool isBlank(char16_t aChar) {
    return aChar == u' ' || aChar == u'\t' || aChar == u'\r' || aChar == u'\n';
}

class TParser {
public:
    TParser(std::u16string_view aText, TqxFilterOptions aOptions, const TqxFieldDefs& aDefs,
            uint16_t aCodePage)
        : text_(aText), options_(aOptions), defs_(aDefs), codePage_(aCodePage) {}

    // Meant for one call per parser, since pos_ is not rewound. Blank text returns an empty block
    // before any node is made.
    TqxCANExpr Parse() {
        Next();
        if (token_.kind == tkEnd)
            return {};
        const TNode root = Condition(0);
        // Condition stops at the first token it can't use, so anything left over is an error: in
        // "id=5)" the ")" is reported at position 5.
        if (token_.kind != tkEnd)
            refuse(u"Unexpected '" + token_.text + u"'", token_.position);
        return tree_.builder.Build(root);
    }

private:
    // ---- Tokens -----------------------------------------------------------------
    void Next() {
        // Replaces token_ with the token that starts at pos_ and moves pos_ past it. At the end of
        // the text it yields tkEnd however often it is called. Callers that still need the old
        // token must copy it first.
        while (pos_ < text_.size() && isBlank(text_[pos_]))
            ++pos_;
        token_ = TToken();
        token_.position = pos_;
        if (pos_ >= text_.size())
            return;
        const char16_t c = text_[pos_];
        if (c == u'(' || c == u')') {
            token_.kind = c == u'(' ? tkOpen : tkClose;
            token_.text.assign(1, c);
            ++pos_;
        } else if (c == u'\'') {
            ++pos_;
            token_.kind = tkText;
            for (;;) {
                if (pos_ >= text_.size())
                    refuse(u"Unterminated text", token_.position);
                if (text_[pos_] == u'\'') {
                    // A doubled apostrophe adds one apostrophe and the text goes on, so 'O''Brien'
                    // yields O'Brien; a single one closes the text.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
                        token_.text.push_back(u'\'');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                token_.text.push_back(text_[pos_++]);
            }
        } else if (c == u'[') {
            // The name is taken as it stands, blanks and apostrophes included, up to the first
            // "]"; a name can't contain that character because there is no escape for it.
            const size_t close = text_.find(u']', pos_ + 1);
            if (close == std::u16string_view::npos)
                refuse(u"Missing ']'", token_.position);
            token_.kind = tkName;
            token_.bracketed = true;
            token_.text = std::u16string(text_.substr(pos_ + 1, close - pos_ - 1));
            pos_ = close + 1;
        } else if (c == u'=' || c == u'<' || c == u'>') {
            token_.kind = tkOperator;
            token_.text.assign(1, c);
            ++pos_;
            // Only "<" and ">" may take a second character, giving "<=", "<>" and ">=". A "=="
            // therefore becomes two operators, and the second is refused where an operand is due.
            if (pos_ < text_.size() && c != u'=' &&
                (text_[pos_] == u'=' || (c == u'<' && text_[pos_] == u'>'))) {
                token_.text.push_back(text_[pos_]);
                ++pos_;
            }
        } else if ((c >= u'0' && c <= u'9') ||
                   (c == u'-' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= u'0' &&
                    text_[pos_ + 1] <= u'9') ||
                   (c == u'.' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= u'0' &&
                    text_[pos_ + 1] <= u'9')) {
            token_.kind = tkNumber;
            token_.text.push_back(c);
            ++pos_;
            // Takes any run of digits and dots, so "1.2.3" stays one token and Number refuses it
            // as a whole.
            while (pos_ < text_.size() &&
                   ((text_[pos_] >= u'0' && text_[pos_] <= u'9') || text_[pos_] == u'.'))
                token_.text.push_back(text_[pos_++]);
            // Without this test "12ab" would split into a number and a name and give a misleading
            // error. It also rules out exponents such as "1e5", and a field whose name starts with
            // a digit needs brackets.
            if (pos_ < text_.size() && isNameChar(text_[pos_]))
                refuse(u"Invalid number", token_.position);
        } else if (isNameChar(c)) {
            token_.kind = tkName;
            while (pos_ < text_.size() && isNameChar(text_[pos_]))
                token_.text.push_back(text_[pos_++]);
        } else {
            refuse(u"Unexpected character '" + std::u16string(1, c) + u"'", pos_);
        }
    }

    bool IsKeyword(const char16_t* aWord) const {
        return token_.kind == tkName && !token_.bracketed && qxSameFieldName(token_.text, aWord);
    }

    // ---- Grammar ------------------------------------------------------------------
    // aNesting counts the open parentheses and "not"s around: the recursion
    // is bounded by it, the tree's depth by TTree.
    TNode Condition(int aNesting) {
        // Joins terms from the left, so each further "or" puts the tree so far under a new node
        // and adds one level. A long flat chain can thus reach the depth limit without any nesting
        // in the text.
        TNode left = Term(aNesting);
        while (IsKeyword(u"or")) {
            // Remembered before Next replaces the token, so that a depth error points at the "or".
            const size_t at = token_.position;
            Next();
            const TNode right = Term(aNesting);
            left = tree_.Over(tree_.builder.Binary(qxcoOr, left, right), {left, right}, at);
        }
        return left;
    }

    TNode Term(int aNesting) {
        // Taking whole "and" chains here, below Condition, is what makes "and" bind closer: "id=1
        // and a=0 or id=9" hands Condition two terms.
        TNode left = Factor(aNesting);
        while (IsKeyword(u"and")) {
            const size_t at = token_.position;
            Next();
            const TNode right = Factor(aNesting);
            left = tree_.Over(tree_.builder.Binary(qxcoAnd, left, right), {left, right}, at);
        }
        return left;
    }

    TNode Factor(int aNesting) {
        // Checked before recursing further, which bounds the call stack. The tree's own limit
        // can't do this, since parentheses make no node and a "not" gets its node only after its
        // operand has been parsed.
        if (aNesting >= qxCANExprMaxDepth)
            refuse(u"Expression nested too deeply", token_.position);
        if (IsKeyword(u"not")) {
            const size_t at = token_.position;
            Next();
            // The operand is a factor, not a condition, so "not a=1 and b=2" negates only the
            // first comparison.
            const TNode operand = Factor(aNesting + 1);
            return tree_.Over(tree_.builder.Unary(qxcoNot, operand), {operand}, at);
        }
        // Parentheses group conditions, not operands: "(id)=5" fails inside them because an
        // operator is due after id.
        if (token_.kind == tkOpen) {
            const size_t at = token_.position;
            Next();
            const TNode inner = Condition(aNesting + 1);
            // When the text ends early the error points at the "(" left open; otherwise it points
            // at the token standing where the ")" should be.
            if (token_.kind != tkClose)
                refuse(token_.kind == tkEnd ? u"Missing ')'" : u"')' expected", token_.kind == tkEnd ? at : token_.position);
            Next();
            return inner;
        }
        return Comparison();
    }

    // An operand's node with the two facts Comparison needs to check and build the compare.
    struct TOperand {
        TNode node;
        bool isField;
        uint16_t partial; // bytes of a text ending in "*", 0 otherwise
    };

    TNode Comparison() {
        // Handles both forms that start with an operand, "is [not] null" and operator with
        // operand. Errors about the comparison as a whole point at its left operand.
        const size_t at = token_.position;
        const TOperand left = Operand();
        if (IsKeyword(u"is")) {
            Next();
            bool negated = false;
            if (IsKeyword(u"not")) {
                negated = true;
                Next();
            }
            if (!IsKeyword(u"null"))
                refuse(u"'null' expected", token_.position);
            Next();
            // Tested only after "null" was read, so "1 is 5" complains about the missing "null"
            // first.
            if (!left.isField)
                refuse(u"Field expected before 'is'", at);
            return tree_.Over(tree_.builder.Unary(negated ? qxcoNotBlank : qxcoIsBlank, left.node),
                              {left.node}, at);
        }
        if (token_.kind != tkOperator)
            refuse(token_.kind == tkEnd ? u"Operator expected at end of text" : u"Operator expected",
                   token_.position);
        // Copied because Operand moves on and overwrites token_.
        const std::u16string op = token_.text;
        const size_t opAt = token_.position;
        Next();
        const TOperand right = Operand();
        // One field on either side is enough: "5=id" and "a<b" pass, "1=2" does not. The sides
        // keep their written order.
        if (!left.isField && !right.isField)
            refuse(u"A comparison needs a field", at);
        // Next produces just the six operators handled here; the final refusal would be reached
        // only if it learned another one without a code being added.
        uint32_t code = qxcoEqual;
        if (op == u"<>")
            code = qxcoNotEqual;
        else if (op == u"<")
            code = qxcoLess;
        else if (op == u">")
            code = qxcoGreater;
        else if (op == u"<=")
            code = qxcoLessEqual;
        else if (op == u">=")
            code = qxcoGreaterEqual;
        else if (op != u"=")
            refuse(u"Unknown operator '" + op + u"'", opAt);
        // At most one side can be partial, because only text literals carry a length and at least
        // one side is a field.
        const uint16_t partial = left.partial != 0 ? left.partial : right.partial;
        return tree_.Over(tree_.builder.Compare(code, options_.Contains(foCaseInsensitive), partial,
                                                left.node, right.node),
                          {left.node, right.node}, opAt);
    }

    TOperand Operand() {
        // A copy, because the branches call Next and still need this token's text and position.
        const TToken token = token_;
        switch (token.kind) {
        case tkName: {
            // A bare keyword can't name a field; a field called "is" has to be written [is].
            if (!token.bracketed &&
                (IsKeyword(u"and") || IsKeyword(u"or") || IsKeyword(u"not") || IsKeyword(u"is") ||
                 IsKeyword(u"null")))
                refuse(u"Operand expected", token.position);
            const int index = defs_.IndexOf(token.text);
            if (index < 0)
                refuse(u"Unknown field '" + token.text + u"'", token.position);
            const TqxFieldDef& def = defs_.Items(index);
            Next();
            // Falls back to the place from 1 when the definition has no positive number: the
            // definition at index 2 becomes field 3.
            const int32_t number = def.FieldNo > 0 ? def.FieldNo : index + 1;
            return {tree_.Leaf(tree_.builder.Field(number, qxWideStringToString(def.Name, codePage_))),
                    true, 0};
        }
        // The "*" is cut off and the rest measured in bytes of the code page, not in characters:
        // 'kier*' gives the constant "kier" with a partial length of 4.
        case tkText: {
            std::u16string value = token.text;
            uint16_t partial = 0;
            if (!options_.Contains(foNoPartialCompare) && !value.empty() && value.back() == u'*') {
                value.pop_back();
                const std::string bytes = qxWideStringToString(value, codePage_);
                // Has to come before the cast below, which would otherwise wrap a long length to a
                // small one.
                if (bytes.size() > 0xFFFF)
                    refuse(u"Text too long", token.position);
                // An empty prefix matches every value: a partial length of 0
                // would compare whole values, so "'*'" compares no byte at
                // all only through the always-true prefix below.
                partial = uint16_t(bytes.size());
                if (partial == 0)
                    value.clear();
            }
            Next();
            const std::string bytes = qxWideStringToString(value, codePage_);
            if (bytes.size() > 0xFFFF)
                refuse(u"Text too long", token.position);
            return {tree_.Leaf(tree_.builder.StringConstant(bytes)), false, partial};
        }
        case tkNumber: {
            Next();
            return {tree_.Leaf(Number(token)), false, 0};
        }
        case tkEnd:
            refuse(u"Operand expected at end of text", token.position);
        default:
            refuse(u"Operand expected", token.position);
        }
    }

    TNode Number(const TToken& aToken) {
        // The token holds only digits, dots and a leading "-", all of them ASCII.
        const std::string text = qxWideStringToString(aToken.text, 0);
        if (text.find('.') == std::string::npos) {
            // strtoll reports overflow through errno but never clears it, so an earlier error
            // would make a good number look bad.
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            if (errno != 0 || end == nullptr || *end != '\0')
                refuse(u"Invalid number", aToken.position);
            // The smallest fitting constant is chosen: 2147483647 becomes a 32-bit constant,
            // 2147483648 a 64-bit one. Values beyond 64 bits were refused above.
            if (value >= INT32_MIN && value <= INT32_MAX)
                return tree_.builder.Int32Constant(int32_t(value));
            return tree_.builder.Int64Constant(int64_t(value));
        }
        // At most one dot, and not at the end: "5." is refused, while ".5" passes.
        if (text.find('.') != text.rfind('.') || text.back() == '.')
            refuse(u"Invalid number", aToken.position);
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // The whole text must be consumed, so a partly read number is refused, not used in a
        // shortened form.
        if (end == nullptr || *end != '\0')
            refuse(u"Invalid number", aToken.position);
        return tree_.builder.FloatConstant(value);
    }

    // A view, not a copy: the caller's text must outlive the parser, as must the definitions
    // behind defs_.
    std::u16string_view text_;
    TqxFilterOptions options_;
    const TqxFieldDefs& defs_;
    uint16_t codePage_;
    // Index of the first character after token_.
    size_t pos_ = 0;
    // The one token of lookahead; grammar methods decide by it and call Next once they have used
    // it.
    TToken token_;
    TTree tree_;
};

// A key value as a constant of its field's type.
TNode keyConstant(TqxCANExprBuilder& aBuilder, const TqxField& aField, const TqxVariant& aValue,
                  uint16_t aCodePage, bool aPartial, uint16_t& aPartialLength) {
    // Stays 0 for the numeric and boolean types, so a partial key on such a field still compares
    // the whole value.
    aPartialLength = 0;
    switch (aField.DataType()) {
    case ftSmallint:
    case ftShortint: {
        // The 8-bit types have no constant of their own here and share the 16-bit one.
        const int16_t value = int16_t(aValue.AsInteger());
        return aBuilder.Constant(qxcdInt16, &value, 2);
    }
    case ftWord:
    case ftByte: {
        const uint16_t value = uint16_t(aValue.AsInteger());
        return aBuilder.Constant(qxcdWord16, &value, 2);
    }
    case ftInteger:
    case ftAutoInc:
        return aBuilder.Int32Constant(aValue.AsInteger());
    case ftLongWord: {
        // Read as 64 bits because the upper half of the range, such as 4000000000, doesn't fit a
        // signed 32-bit integer.
        const uint32_t value = uint32_t(aValue.AsInt64());
        return aBuilder.Constant(qxcdWord32, &value, 4);
    }
    case ftLargeint:
        return aBuilder.Int64Constant(aValue.AsInt64());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftExtended:
    case ftSingle:
        return aBuilder.FloatConstant(aValue.AsDouble());
    case ftBoolean:
        return aBuilder.BooleanConstant(aValue.AsBoolean());
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo: {
        const std::u16string text = aValue.AsString();
        // Two bytes for each UTF-16 unit, so the key "łó" gives a partial length of 4.
        if (aPartial)
            aPartialLength = uint16_t(std::min<size_t>(text.size() * 2, 0xFFFF));
        return aBuilder.WideStringConstant(text);
    }
    default: {
        // Every type not listed above goes in as text in the code page, and can be a partial key
        // too.
        const std::string text = qxWideStringToString(aValue.AsString(), aCodePage);
        if (text.size() > 0xFFFF)
            throw EqxBaseException(qxeInvalidFilter, std::u16string_view(u"Key value too long"));
        if (aPartial)
            aPartialLength = uint16_t(text.size());
        return aBuilder.StringConstant(text);
    }
    }
}

} // namespace

TqxCANExpr qxParseFilterText(std::u16string_view aText, TqxFilterOptions aOptions,
                             const TqxFieldDefs& aFieldDefs, int32_t aCodePage) {
    // The view and the definitions are only borrowed, which is enough because parsing ends before
    // this returns.
    TParser parser(aText, aOptions, aFieldDefs, codePageOf(aCodePage));
    return parser.Parse();
}

TqxCANExpr qxBuildLocateExpr(const std::vector<TqxField*>& aFields, const TqxVariant& aKeyValues,
                             TqxLocateOptions aOptions, int32_t aCodePage) {
    if (aFields.empty())
        throw EqxBaseException(qxeInvalidFilter, std::u16string_view(u"No key fields"));
    const uint16_t codePage = codePageOf(aCodePage);
    const TqxVariant::TArray* array = aKeyValues.GetIf<TqxVariant::TArray>();
    // A value that is not an array counts as one key.
    const size_t count = array != nullptr ? array->size() : 1;
    auto valueAt = [&](size_t i) -> const TqxVariant& {
        // The array is indexed unchecked; the count test below is what keeps every index in range.
        return array != nullptr ? (*array)[i] : aKeyValues;
    };
    if (count < aFields.size() || count == 0)
        throw EqxBaseException(qxeInvalidFilter,
                               std::u16string_view(u"Fewer key values than key fields"));
    TqxCANExprBuilder builder;
    // -1 stands for no comparison yet, which relies on the builder's nodes not being negative.
    TNode root = -1;
    for (size_t i = 0; i < aFields.size(); ++i) {
        const TqxField& field = *aFields[i];
        const TqxVariant& value = valueAt(i);
        const bool last = i + 1 == aFields.size();
        const TNode fieldNode =
            builder.Field(field.FieldNo(), qxWideStringToString(field.FieldName(), codePage));
        TNode compare;
        // A null key becomes a blank test, as an equality needs a constant and there is none to
        // make. The partial and case options have no effect on it.
        if (value.IsNull() || value.IsEmpty()) {
            compare = builder.Unary(qxcoIsBlank, fieldNode);
        } else {
            uint16_t partial = 0;
            // Only the last key may be partial; the ones before it have to match in full.
            const TNode constant = keyConstant(builder, field, value, codePage,
                                               last && aOptions.Contains(loPartialKey), partial);
            compare = builder.Compare(qxcoEqual, aOptions.Contains(loCaseInsensitive), partial,
                                      fieldNode, constant);
        }
        // The first comparison is the root by itself; each later one is joined to the tree so far:
        // ((k1 and k2) and k3).
        root = root < 0 ? compare : builder.Binary(qxcoAnd, root, compare);
    }
    return builder.Build(root);
}

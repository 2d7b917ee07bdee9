/*
 * Evaluates one SQL comparison: a left expression alone, or related by an operator to a right
 * expression or to an ALL/ANY clause. CheckType must come before any evaluation; it matches types,
 * settles locales and padding, and then picks the quickest way to the result. GetValue and
 * GetTruth try those ways in a fixed order: a stored constant, a native field comparer, a direct
 * read of the left column, and last the general Evaluate. The remaining methods answer questions
 * about the comparison's shape, or copy, print and stream it. Replacing or unbinding an operand
 * drops the choices that were made from it.
 */
#include "engine/sql/expr/qxsqlCPSimple.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlTriState.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTableProxy.h"

namespace {

// The effective session option reads "1"; unset without a statement,
// database proxy, database or session.
bool sessionOptionIsOne(const TqxSqlNode* aNode, std::u16string_view aName) {
    // A node without an owner may be the root itself, so the cast below tries that before giving
    // up.
    TqxSqlRootNode* owner = aNode ? aNode->GetOwner() : nullptr;
    if (owner == nullptr && aNode)
        owner = dynamic_cast<TqxSqlRootNode*>(const_cast<TqxSqlNode*>(aNode));
    if (owner == nullptr || owner->FDatabase == nullptr || owner->FDatabase->sdpDatabase == nullptr)
        return false;
    TqxAbstractSession* session = owner->FDatabase->sdpDatabase->Session();
    if (session == nullptr)
        return false;
    std::u16string value;
    // OptionGetEffective reports success as 0; on failure the option counts as not set.
    return session->OptionGetEffective(std::u16string(aName), value) == 0 && value == u"1";
}

bool isComparableNumber(TqxFieldType aType) {
    // The range test leans on the declaration order of TqxFieldType between qxtByte and
    // qxtCurrency, so a type inserted there becomes comparable as a number.
    return (aType >= qxtByte && aType <= qxtCurrency) || aType == qxtRecRev || aType == qxtBCD ||
           aType == qxtFmtBCD;
}
bool isBlobOrBytes(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobGraphic || aType == qxtByteArray;
}

bool isPlainColumn(TqxSqlSimpleExpression* aExpression, std::u16string& aTable,
                   std::u16string& aColumn) {
    // A missing expression counts as no column, so callers may pass an absent right side.
    return aExpression != nullptr && aExpression->IsColumn(aTable, aColumn);
}

bool isColumnOf(TqxSqlSimpleExpression* aExpression, std::u16string_view aTableName) {
    std::u16string table, column;
    return isPlainColumn(aExpression, table, column) && qxSameTextAscii(table, aTableName);
}

bool isLiteralOrParameter(TqxSqlSimpleExpression* aExpression) {
    // Unlike isPlainColumn, this needs an expression that is present.
    return aExpression->IsLiteral() || aExpression->IsParameter();
}

} // namespace

// ToString prints these texts and appends the right side directly after them. An operator without
// a text, such as roNone, gives an empty view.
std::u16string_view qxSqlRelOpText(TqxSqlRelOp aOp) {
    switch (aOp) {
    case roEQ:
        return u"=";
    case roLE:
        return u"<=";
    case roL:
        return u"<";
    case roG:
        return u">";
    case roGE:
        return u">=";
    case roNE:
        return u"<>";
    case roBeginsWith:
        return u"%";
    case roDoesNotBeginWith:
        return u"%%";
    case roInList:
        return u"IN";
    case roNotInList:
        return u"NOTIN";
    default:
        return u"";
    }
}

// Gives the operator for swapped operands, not the negation: a < b becomes b > a, and a = b stays
// as it is. The prefix and list operators have no converse and give roNone, which IsRelationTo
// reports as no relation.
TqxSqlRelOp qxSqlConverseRelOp(TqxSqlRelOp aOp) {
    switch (aOp) {
    case roEQ:
        return roEQ;
    case roNE:
        return roNE;
    case roL:
        return roG;
    case roG:
        return roL;
    case roLE:
        return roGE;
    case roGE:
        return roLE;
    default:
        return roNone;
    }
}

// The right type picks the rule, so the check is not symmetric. An integer on the left of a
// Boolean passes at once, while a Boolean on the left of a BCD passes only when
// NONSTRICTASSIGNMENT reads "1".
void qxSqlCheckComparable(const TqxSqlNode* aPredicate, TqxFieldType aType1, TqxFieldType aType2,
                          std::u16string_view aText) {
    // Equal types pass before any rule is applied. That is why two intervals or two GUIDs compare,
    // although the rule for them below refuses every mixture.
    if (aType1 == aType2)
        return;
    // Stays false for a right type that none of the rules names, so such a mixture is refused.
    bool comparable = false;
    if (aType2 == qxtBoolean)
        comparable = aType1 == qxtBoolean || (aType1 >= qxtByte && aType1 <= qxtInt64);
    else if (aType2 == qxtInterval || aType2 == qxtGuid)
        comparable = false;
    else if (isComparableNumber(aType2))
        comparable =
            isComparableNumber(aType1) ||
            (aType1 == qxtBoolean && sessionOptionIsOne(aPredicate, u"NONSTRICTASSIGNMENT"));
    else if (qxSqlIsDateTimeType(aType2))
        comparable = qxSqlIsDateTimeType(aType1) &&
                     sessionOptionIsOne(aPredicate, u"EXTENDED_DATETIME_COMPATIBLE");
    else if (isBlobOrBytes(aType2))
        comparable = isBlobOrBytes(aType1);
    else if (qxSqlIsStringType(aType2))
        comparable = qxSqlIsStringType(aType1);
    if (!comparable)
        throw EqxInternalSQLException(qxFmt(
            "Type mismatch (%s <> %s) when comparing %s", qxU8(qxFieldTypeIdent(aType1)).c_str(),
            qxU8(qxFieldTypeIdent(aType2)).c_str(), qxU8(aText).c_str()));
}

// ---- TqxSqlCPSimple ---------------------------------------------------------------------------

TqxSqlCPSimple::~TqxSqlCPSimple() {
    // The comparer was made from fields reached through the operands, so it goes before the nodes
    // are freed.
    NativeComparer.reset();
    FreeKeptNodes();
}
void TqxSqlCPSimple::SetLeft(TqxSqlSimpleExpression* aExpression) {
    // The direct column read was chosen for the operands as they were, so it must not outlive a
    // change of either one.
    ForgetColumn();
    // A node that already has this predicate as its keeper is not kept a second time. The operand
    // being replaced is not deleted here.
    if (aExpression && aExpression->Keeper() != this)
        Keep(aExpression);
    FSimpleExp1 = aExpression;
}
void TqxSqlCPSimple::SetRight(TqxSqlSimpleExpression* aExpression) {
    ForgetColumn();
    if (aExpression && aExpression->Keeper() != this)
        Keep(aExpression);
    FSimpleExp2 = aExpression;
}

void TqxSqlCPSimple::SetClause(TqxSqlAllOrAnyClause* aClause) {
    ForgetColumn();
    if (aClause && aClause->Keeper() != this)
        Keep(aClause);
    FAllOrAnyClause = aClause;
}

// Settles everything evaluation relies on, in an order that matters: types, locales, padding, the
// constant, the native comparer and finally the column read. Each of the last three is considered
// only if the ones before it did not apply.
void TqxSqlCPSimple::CheckType(TqxSqlContext* Context) {
    const TqxFieldType type = FSimpleExp1->GetType(Context);
    // The right side is offered the left type first, because its own type is asked just below and
    // may depend on that offer.
    if (FRelOp != roNone && FAllOrAnyClause)
        FAllOrAnyClause->MatchType(Context, type);
    else if (FRelOp != roNone && FSimpleExp2)
        FSimpleExp2->MatchType(Context, type);
    // The location and the printed predicate go into the error text, so a mismatch can be found in
    // the statement.
    if (FSimpleExp2)
        qxSqlCheckComparable(this, type, FSimpleExp2->GetType(Context),
                             RelopLoc() + u" [" + ToString() + u"]");
    FLocale1 = FSimpleExp1->GetLocaleDesc(Context);
    FLocale2 = FSimpleExp2 ? FSimpleExp2->GetLocaleDesc(Context) : nullptr;
    if (!qxSqlLocalesCompatible(FLocale1, FLocale2))
        throw EqxInternalSQLException(u"Incompatible locales");
    // A text with decimals is blank-padded; a literal compares by the
    // other side's rule.
    FPad1 = FSimpleExp1->GetDecimals(Context) != 0;
    FPad2 = FSimpleExp2 && FSimpleExp2->GetDecimals(Context) != 0;
    // For a padded column against a literal, the column's flag is true and the literal takes it
    // over, whatever decimals the literal itself reports. With a literal on both sides, the left
    // one follows the right.
    if (FSimpleExp1->IsLiteral())
        FPad1 = FPad2;
    else if (FSimpleExp2 && FSimpleExp2->IsLiteral())
        FPad2 = FPad1;
    // Must be set before the constant is looked for: CheckIfStatic calls GetValue, which would
    // enter CheckType again while this flag is false.
    TypeChecked = true;
    // The call is made for its effect on FHasStaticValue, which the choices below read.
    HasStaticValue(Context);
    NativeComparer.reset();
    TqxSqlFieldProxy* field1 = nullptr;
    TqxSqlFieldProxy* field2 = nullptr;
    // A native comparer tells apart only NULL, different and equal, so it can serve = and <> but
    // no ordering. Both sides must be fields of the same type, outside meta tables.
    if (!FHasStaticValue && (FRelOp == roEQ || FRelOp == roNE) && FSimpleExp2 &&
        FSimpleExp1->IsField(Context, field1) && FSimpleExp2->IsField(Context, field2) &&
        field1->FType == field2->FType &&
        !(field1->FOwnerTable && field1->FOwnerTable->FIsMetaTable) &&
        !(field2->FOwnerTable && field2->FOwnerTable->FIsMetaTable) &&
        // The bytes of a blank-padded text may hold trailing blanks its
        // comparison cuts (a file written before they were cut at store).
        !((FPad1 || FPad2) && qxSqlIsStringType(field1->FType)))
        NativeComparer.reset(qxSqlChooseNativeComparer(field1, field2));
    // Comes last because it stands back when a constant or a native comparer has been found.
    ChooseColumnRead(Context);
}

void TqxSqlCPSimple::ChooseColumnRead(TqxSqlContext* Context) {
    // Starting from no choice lets each early return below simply leave the evaluation on a slower
    // way.
    ForgetColumn();
    if (FHasStaticValue || NativeComparer || FRelOp == roNone || FSimpleExp2 == nullptr)
        return;
    // The column reference must already be bound to the very field it resolves to, since
    // evaluation later goes through BoundColumn and not through a new lookup.
    TqxSqlFieldRef* ref = FSimpleExp1->PlainColumnRef();
    TqxSqlFieldProxy* field = ref ? ref->GetField(Context, false) : nullptr;
    if (field == nullptr || ref->BoundColumn() != field)
        return;
    // The short ways know the six order relations only.
    if (FRelOp < roEQ || FRelOp > roNE)
        return;
    // From here on the left side is read straight from its field, even if no key is set below. The
    // text and integer keys merely add a shorter way; without them EvaluateColumn ends in
    // EvaluateValue.
    FColumnRef1 = ref;
    if (field->FType == qxtNullString || field->FType == qxtWideString) {
        ChooseTextRead(Context, field);
        return;
    }
    // The integer types whose proxy value is the integer the record holds.
    // Word32 is left out: AutoInc and RecRev read as it too.
    switch (field->FType) {
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtByte:
    case qxtWord16:
        break;
    default:
        return;
    }
    // Rows of a meta table are not read as record bytes, but their field values still go through
    // EvaluateValue.
    if (field->FOwnerTable && field->FOwnerTable->FIsMetaTable)
        return;
    const TqxVariant* constant = FSimpleExp2->StaticValue(Context);
    // The integer is taken once here and compared with each record later. A constant that is not
    // an integer leaves the key unset, so the general relation test decides.
    if (constant == nullptr || !qxSqlIntegerValue(*constant, FIntegerConstant))
        return;
    FIntegerKey = true;
}

TqxVariant TqxSqlCPSimple::GetValue(TqxSqlContext* Context) {
    // A predicate that was never validated, or was unbound since, is checked on its first
    // evaluation.
    if (!TypeChecked)
        CheckType(Context);
    if (FHasStaticValue)
        return ConstantValue;
    if (NativeComparer) {
        // Code 0 means a NULL is involved, 1 means the fields differ, anything else that they are
        // equal. For differing fields, <> therefore gives true and = gives false.
        switch (NativeComparer->Compare()) {
        case 0:
            return TqxVariant::Null();
        case 1:
            return TqxVariant(FRelOp == roNE);
        default:
            return TqxVariant(FRelOp == roEQ);
        }
    }
    // The binding is asked again at each evaluation; without a bound column the general way below
    // still gives the result.
    if (FColumnRef1)
        if (TqxSqlFieldProxy* field = FColumnRef1->BoundColumn()) {
            // The result is coded as an integer: negative for NULL, 1 for true, 0 for false.
            const int result = EvaluateColumn(field, Context);
            return result < 0 ? TqxVariant::Null() : TqxVariant(result == 1);
        }
    return Evaluate(Context);
}

TqxSqlTriStateBool TqxSqlCPSimple::GetTruth(TqxSqlContext* Context, bool aNot) {
    // GetValue's order: the type check, the constant, the native comparer.
    if (TypeChecked && !FHasStaticValue && !NativeComparer && FColumnRef1)
        if (TqxSqlFieldProxy* field = FColumnRef1->BoundColumn()) {
            // Same result as GetValue's column branch, but without building a variant. NULL stays
            // unknown under aNot as well, since NOT unknown is unknown.
            const int result = EvaluateColumn(field, Context);
            return result < 0 ? tsbUnknown : qxSqlBooleanToTri(result == 1, aNot);
        }
    // Predicates not yet checked, constants and native comparers take the inherited way.
    return TqxSqlCP::GetTruth(Context, aNot);
}

namespace {

// Code units of the longest text a comparison reads from a record.
constexpr size_t kCpSimpleTextRoom = 512;

// The wide character of every byte of a single-byte code page as
// qxStringToWideString decodes it (byte 0 ends a text and is not used);
// made once per code page and kept. nullptr for a multi-byte code page, or
// when a byte does not decode to exactly one code unit.
const char16_t* cpSimpleSingleByteDecoding(uint16_t aCodePage) {
    static std::mutex lock;
    static std::map<uint16_t, std::unique_ptr<std::array<char16_t, 256>>> tables;
    // The lock covers both lookup and insertion. The returned pointer stays valid after it is
    // released, because entries are not erased or replaced and each table has its own heap block.
    const std::lock_guard<std::mutex> guard(lock);
    auto found = tables.find(aCodePage);
    if (found == tables.end()) {
        std::unique_ptr<std::array<char16_t, 256>> table;
        try {
            if (!qxIsMultiByteCodePage(aCodePage)) {
                table = std::make_unique<std::array<char16_t, 256>>();
                (*table)[0] = 0;
                // The loop also ends once the table is dropped: a single byte without a one-unit
                // decoding rules out the whole code page.
                for (int b = 1; b < 256 && table; ++b) {
                    const char byte = char(b);
                    const std::u16string wide =
                        qxStringToWideString(std::string_view(&byte, 1), aCodePage);
                    if (wide.size() == 1)
                        (*table)[size_t(b)] = wide[0];
                    else
                        table.reset();
                }
            }
        } catch (...) {
            table.reset();
        }
        // A failed code page is stored too, as a null table, so it is not decoded again at every
        // call.
        found = tables.emplace(aCodePage, std::move(table)).first;
    }
    return found->second ? found->second->data() : nullptr;
}

// The integer a column of an integer type holds in its record bytes.
__int128 cpSimpleRecordInteger(TqxFieldType aType, const uint8_t* aBytes) {
    // The wide result type holds signed and unsigned columns alike without wrapping. The two bytes
    // FF FF give -1 for a qxtInt16 column but 65535 for a qxtWord16 one.
    switch (aType) {
    case qxtInt8:
        return int8_t(aBytes[0]);
    case qxtByte:
        return aBytes[0];
    case qxtInt16: {
        // Copied bytewise because a column may start at any offset in the record, where a direct
        // 16-bit read could be misaligned.
        int16_t v;
        std::memcpy(&v, aBytes, sizeof v);
        return v;
    }
    case qxtWord16: {
        uint16_t v;
        std::memcpy(&v, aBytes, sizeof v);
        return v;
    }
    case qxtInt32: {
        int32_t v;
        std::memcpy(&v, aBytes, sizeof v);
        return v;
    }
    // Serves qxtInt64, the one type ChooseColumnRead admits that has no case above. It reads eight
    // bytes, so a narrower type must get its own case.
    default: {
        int64_t v;
        std::memcpy(&v, aBytes, sizeof v);
        return v;
    }
    }
}

} // namespace

// Decides whether a text column may be compared from its record bytes. Every return before the
// last line leaves FTextKey unset, and the comparison then uses the field's value instead.
void TqxSqlCPSimple::ChooseTextRead(TqxSqlContext* Context, TqxSqlFieldProxy* aField) {
    // The terminator counts towards the room: a column of size 511 needs 512 units and fits, one
    // of size 512 needs 513 and does not. Padded texts are left out because the direct read does
    // no padding.
    if (FPad1 || FPad2 || aField->GetDecimals() != 0 ||
        size_t(std::max(aField->GetSize(), 0)) + 1 > kCpSimpleTextRoom ||
        (aField->FOwnerTable && aField->FOwnerTable->FIsMetaTable))
        return;
    const TqxVariant* constant = FSimpleExp2->StaticValue(Context);
    if (constant == nullptr || constant->GetIf<std::u16string>() == nullptr)
        return;
    if (aField->FType == qxtNullString) {
        // The record holds the text in its locale's storage code page.
        const TqxLocaleDescriptor* locale = aField->GetLocaleDesc();
        // A field without a locale is looked up as code page 0. Wide columns skip this step, as
        // their units need no decoding.
        FTextDecoding = cpSimpleSingleByteDecoding(locale ? locale->StorageCodePage() : 0);
        if (FTextDecoding == nullptr)
            return;
    }
    // Locale and flags depend on the two operands and not on the row, so they are worked out once
    // here.
    qxSqlComparisonLocale(FLocale1, FLocale2, FCmpLocale, FCmpFlags);
    // Set last, so that a set key means the decoding and the comparison locale are ready.
    FTextKey = aField->FType;
}

// Returns -2 when the bytes cannot be used, which sends EvaluateColumn on to another way, and -1
// for NULL. Any other result is the outcome of the relation.
int TqxSqlCPSimple::CompareColumnText(TqxSqlFieldProxy* aField, TqxSqlContext* Context) {
    // Without PadValues a field proxy may cut trailing blanks.
    if (Context == nullptr || !Context->PadValues)
        return -2;
    // The constant is asked for again at each comparison, and its type is tested again, instead of
    // relying on what ChooseTextRead saw.
    const TqxVariant* constant = FSimpleExp2->StaticValue(Context);
    const std::u16string* right = constant ? constant->GetIf<std::u16string>() : nullptr;
    if (right == nullptr)
        return -2;
    // NULL is settled before the bytes are looked at, so what a NULL field holds in its buffer
    // does not matter.
    if (aField->IsNull())
        return -1;
    // The field holds its units and a terminator; the text ends at the
    // first zero, as the proxy's value does.
    const uint8_t* bytes = aField->GetFieldBuffer();
    const size_t room = size_t(std::max(aField->GetSize(), 0)) + 1;
    if (bytes == nullptr || room > kCpSimpleTextRoom)
        return -2;
    // The buffer is not terminated; the length n goes into the view instead.
    char16_t text[kCpSimpleTextRoom];
    size_t n = 0;
    if (FTextKey == qxtNullString) {
        // The bound on n stops the loop even if no terminator is found. With size 3 the room is 4,
        // and the bytes 'a', 'b', 0, 'x' give n = 2.
        for (; n < room && bytes[n] != 0; ++n)
            text[n] = FTextDecoding[bytes[n]];
    } else {
        n = qxSqlRecordWideText(bytes, room, text);
    }
    return qxSqlRelationHolds(
        FRelOp, qxSqlCompareTexts(std::u16string_view(text, n), *right, FCmpLocale, FCmpFlags));
}

int TqxSqlCPSimple::EvaluateColumn(TqxSqlFieldProxy* aField, TqxSqlContext* Context) {
    // qxtBoolean stands for no text key, since ChooseTextRead sets the key to string types alone.
    if (FTextKey != qxtBoolean)
        if (const int result = CompareColumnText(aField, Context); result != -2)
            return result;
    if (FIntegerKey) {
        // Two integers: the relation of their numeric values (qxSqlTestRelOp).
        if (aField->IsNull())
            return -1;
        const uint8_t* bytes = aField->GetFieldBuffer();
        // Without record bytes the field's own value is compared instead.
        if (bytes == nullptr)
            return EvaluateValue(aField, Context);
        const __int128 left = cpSimpleRecordInteger(aField->FType, bytes);
        switch (FRelOp) {
        case roEQ:
            return left == FIntegerConstant;
        case roL:
            return left < FIntegerConstant;
        case roLE:
            return left <= FIntegerConstant;
        case roG:
            return left > FIntegerConstant;
        case roGE:
            return left >= FIntegerConstant;
        // This is roNE: ChooseColumnRead sets the integer key just for the six order relations,
        // and the other five have their cases above.
        default:
            return left != FIntegerConstant;
        }
    }
    return EvaluateValue(aField, Context);
}

// Compares through the field's value, and needs a right operand, which ChooseColumnRead has made
// sure of. Returns -1 for NULL, otherwise the outcome of the relation.
int TqxSqlCPSimple::EvaluateValue(TqxSqlFieldProxy* aField, TqxSqlContext* Context) {
    const TqxVariant left =
        aField->GetValue(Context, false, aField->FType, Context ? Context->PadValues : false);
    if (left.IsNull())
        return -1;
    // A static right side is used in place, which spares evaluating the expression for each row.
    if (const TqxVariant* constant = FSimpleExp2->StaticValue(Context)) {
        if (constant->IsNull())
            return -1;
        return qxSqlTestRelOp(FRelOp, left, *constant, FLocale1, FLocale2, FPad1, FPad2, true);
    }
    const TqxVariant right = FSimpleExp2->GetValue(Context);
    if (right.IsNull())
        return -1;
    return qxSqlTestRelOp(FRelOp, left, right, FLocale1, FLocale2, FPad1, FPad2, true);
}

TqxVariant TqxSqlCPSimple::Evaluate(TqxSqlContext* Context) {
    TqxVariant left = FSimpleExp1->GetValue(Context);
    // Without an operator the predicate is just its left expression, so that value is passed
    // through with its own type.
    if (FRelOp == roNone)
        return left;
    // A NULL value against ALL or ANY still asks the sub-query: over no rows
    // ALL is true and ANY false whatever the value; over some rows, NULL.
    if (FAllOrAnyClause)
        return FAllOrAnyClause->Evaluate(Context, FRelOp, left);
    // A NULL on the left decides the result, so the right expression is not evaluated at all.
    if (left.IsNull())
        return left;
    if (FSimpleExp2 == nullptr)
        return left;
    const TqxVariant right = FSimpleExp2->GetValue(Context);
    if (right.IsNull())
        return TqxVariant::Null();
    return TqxVariant(qxSqlTestRelOp(FRelOp, left, right, FLocale1, FLocale2, FPad1, FPad2, true));
}

// Works out the value once if all operands are static. A relation without a right operand, such as
// one to an ALL/ANY clause, does not qualify.
void TqxSqlCPSimple::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
    if (!FSimpleExp1->HasStaticValue(Context))
        return;
    if (FRelOp != roNone && !(FSimpleExp2 && FSimpleExp2->HasStaticValue(Context)))
        return;
    ConstantValue = TqxVariant();
    // FHasStaticValue is still false here, so GetValue computes the result and does not hand back
    // the stored one. The flag is raised only after that succeeds.
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}

// Looks for a comparison of a column of Table with some expression, and reports it as if the
// column stood on the left. The output arguments count only when the result is true.
bool TqxSqlCPSimple::IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                  TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                                  TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                                  bool RaiseExceptions) {
    IsNullTest = false;
    ArgExpression = nullptr;
    if (FRelOp == roNone || FSimpleExp2 == nullptr)
        return false;
    if (FSimpleExp1->IsFieldFrom(Context, Table, FieldReferenced, SameCase, true,
                                 RaiseExceptions)) {
        ArgExpression = FSimpleExp2;
        Operator = FRelOp;
        return true;
    }
    if (FSimpleExp2->IsFieldFrom(Context, Table, FieldReferenced, SameCase, true,
                                 RaiseExceptions)) {
        ArgExpression = FSimpleExp1;
        // For 5 < T.A the field is A, the argument 5 and the operator >. With the column on the
        // right, a prefix or list operator has no converse, so the answer is false.
        Operator = qxSqlConverseRelOp(FRelOp);
        return Operator != roNone;
    }
    return false;
}
bool TqxSqlCPSimple::IsRelationOnlyTo(std::u16string_view aTableName) {
    if (FAllOrAnyClause)
        return false;
    std::u16string table, column, table2, column2;
    // When the left side is a plain column it alone decides: T.A = 5 relates only to T, but T.A =
    // U.B and even T.A = T.B do not.
    if (isPlainColumn(FSimpleExp1, table, column))
        return qxSameTextAscii(table, aTableName) && !isPlainColumn(FSimpleExp2, table2, column2);
    return isColumnOf(FSimpleExp2, aTableName);
}
bool TqxSqlCPSimple::IsSimpleRelationBetween(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                             TqxSqlTableProxy* Table2, TqxSqlFieldProxy*& Field1,
                                             TqxSqlFieldProxy*& Field2, bool UpperLowerAccepted) {
    if (FRelOp != roEQ || FSimpleExp2 == nullptr)
        return false;
    bool sameCase = false;
    // Both orders of the operands are tried, but Field1 comes from Table1 and Field2 from Table2
    // in either case.
    if (FSimpleExp1->IsFieldFrom(Context, Table1, Field1, sameCase, UpperLowerAccepted, true) &&
        FSimpleExp2->IsFieldFrom(Context, Table2, Field2, sameCase, UpperLowerAccepted, true))
        return true;
    return FSimpleExp1->IsFieldFrom(Context, Table2, Field2, sameCase, UpperLowerAccepted, true) &&
           FSimpleExp2->IsFieldFrom(Context, Table1, Field1, sameCase, UpperLowerAccepted, true);
}
// Works on names alone, without a context, and so accepts just a literal or a parameter on the
// other side.
bool TqxSqlCPSimple::IsConstantFilterOn(std::u16string_view aTableName) {
    if (!FiltersByOperator())
        return false;
    return (isColumnOf(FSimpleExp1, aTableName) && isLiteralOrParameter(FSimpleExp2)) ||
           (isColumnOf(FSimpleExp2, aTableName) && isLiteralOrParameter(FSimpleExp1));
}
bool TqxSqlCPSimple::IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) {
    if (!FiltersByOperator())
        return false;
    TqxSqlFieldProxy* field = nullptr;
    bool sameCase = false;
    // Wider than the test by name: the other side may be any expression that reports itself
    // deterministic.
    if (FSimpleExp1->IsFieldFrom(Context, Table1, field, sameCase, true, true) &&
        FSimpleExp2->IsDeterministic(Context, false))
        return true;
    return FSimpleExp2->IsFieldFrom(Context, Table1, field, sameCase, true, true) &&
           FSimpleExp1->IsDeterministic(Context, false);
}
bool TqxSqlCPSimple::IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                                        std::u16string& aColumnName) {
    if (!FiltersByOperator())
        return false;
    auto columnOfTable = [&](TqxSqlSimpleExpression* aSide) {
        std::u16string table, column;
        // An unqualified column is accepted if Table1 has a field of that name. A qualifier must
        // match the table's name or its alias.
        if (!isPlainColumn(aSide, table, column) || Table1->FieldByName(column) == nullptr)
            return false;
        if (!table.empty() && !qxSameTextAscii(table, Table1->FName) &&
            !qxSameTextAscii(table, Table1->FAlias))
            return false;
        aColumnName = column;
        return true;
    };
    // The column name is written before the other side is tested, so callers may use aColumnName
    // only when the result is true.
    if (columnOfTable(FSimpleExp1) && FSimpleExp2->IsDeterministic(Context, false))
        return true;
    return columnOfTable(FSimpleExp2) && FSimpleExp1->IsDeterministic(Context, false);
}
// Comparing with a NULL operand gives NULL, so a row whose column is NULL cannot make this filter
// true.
bool TqxSqlCPSimple::IsNonNullFilterOn(std::u16string_view aTableName) {
    return FiltersByOperator() &&
           (isColumnOf(FSimpleExp1, aTableName) || isColumnOf(FSimpleExp2, aTableName));
}
bool TqxSqlCPSimple::AlterTableRef(std::u16string_view aNewTableName,
                                   std::u16string_view aNewColumnName) {
    if (!FiltersByOperator())
        return false;
    std::u16string table, column;
    // Just one side is altered, and the left has precedence: in T.A = U.B the right column stays
    // as it is.
    if (isPlainColumn(FSimpleExp1, table, column))
        return FSimpleExp1->AlterTableRef(aNewTableName, aNewColumnName);
    if (isPlainColumn(FSimpleExp2, table, column))
        return FSimpleExp2->AlterTableRef(aNewTableName, aNewColumnName);
    return false;
}
// aColumnName goes in as the master column to look for and comes back in the predicate's own
// spelling. For M.X = D.Y with master M and column X, the correlated column is Y.
bool TqxSqlCPSimple::IsCorrelationTo(std::u16string_view aMasterTable, std::u16string& aColumnName,
                                     std::u16string& aCorrelatedColumn) {
    std::u16string t1, c1, t2, c2;
    if (FRelOp != roEQ || !isPlainColumn(FSimpleExp1, t1, c1) ||
        !isPlainColumn(FSimpleExp2, t2, c2))
        return false;
    if (qxSameTextAscii(t1, aMasterTable) && qxSameTextAscii(c1, aColumnName)) {
        aColumnName = c1;
        aCorrelatedColumn = c2;
        return true;
    }
    if (qxSameTextAscii(t2, aMasterTable) && qxSameTextAscii(c2, aColumnName)) {
        aColumnName = c2;
        aCorrelatedColumn = c1;
        return true;
    }
    return false;
}
bool TqxSqlCPSimple::IsCorrelationTo(std::u16string_view aDetailTable) {
    std::u16string t1, c1, t2, c2;
    if (FRelOp != roEQ || !isPlainColumn(FSimpleExp1, t1, c1) ||
        !isPlainColumn(FSimpleExp2, t2, c2))
        return false;
    // Exactly one side must belong to the detail table; D.X = D.Y gives true on both sides and is
    // refused.
    return qxSameTextAscii(t1, aDetailTable) != qxSameTextAscii(t2, aDetailTable);
}
std::u16string TqxSqlCPSimple::RelopLoc() {
    // The token is looked up once, from the enclosing factor or else from the term around it, and
    // then remembered.
    if (FRelOpTok == nullptr) {
        if (auto* factor = dynamic_cast<TqxSqlCondFactor*>(GetParent())) {
            FRelOpTok = factor->FLocation;
            if (FRelOpTok == nullptr)
                if (auto* term = dynamic_cast<TqxSqlCondTerm*>(factor->GetParent()))
                    FRelOpTok = term->FLocation;
        }
    }
    return TokenLocationText(FRelOpTok);
}

void TqxSqlCPSimple::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (FRelOp == roNone) {
        FSimpleExp1->MatchType(Context, ExpectedType);
        return;
    }
    if (FSimpleExp2) {
        // The right side is matched to the left one, not to ExpectedType, which concerns the
        // result of the relation and so has to be Boolean.
        FSimpleExp2->MatchType(Context, FSimpleExp1->GetType(Context));
        if (ExpectedType != qxtBoolean)
            RaiseTypeMismatch(u"");
    }
}
bool TqxSqlCPSimple::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                  std::vector<std::u16string>* QualRefList) {
    return FSimpleExp1->AllColumnReferencesQualified(AliasName, QualRefList) &&
           (!FSimpleExp2 || FSimpleExp2->AllColumnReferencesQualified(AliasName, QualRefList));
}
// Deletes the operands and nulls their pointers, so that they can be set again. FRelOp keeps its
// value; Assign and LoadFromStream overwrite it afterwards.
void TqxSqlCPSimple::Clear() {
    NativeComparer.reset();
    ForgetColumn();
    delete FSimpleExp1;
    FSimpleExp1 = nullptr;
    delete FSimpleExp2;
    FSimpleExp2 = nullptr;
    delete FAllOrAnyClause;
    FAllOrAnyClause = nullptr;
}
bool TqxSqlCPSimple::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FSimpleExp1->DependsOn(Context, Table) ||
           (FRelOp != roNone && FSimpleExp2 && FSimpleExp2->DependsOn(Context, Table)) ||
           (FRelOp != roNone && FAllOrAnyClause && FAllOrAnyClause->DependsOn(Context, Table));
}
std::u16string TqxSqlCPSimple::GetTitle(bool Qualified) {
    // A relation has no column to name it, so it gets a fixed title.
    return FRelOp != roNone ? u"COND" : FSimpleExp1->GetTitle(Qualified);
}
const TqxLocaleDescriptor* TqxSqlCPSimple::GetLocaleDesc(TqxSqlContext* Context) {
    return FRelOp != roNone ? nullptr : FSimpleExp1->GetLocaleDesc(Context);
}
bool TqxSqlCPSimple::IsBoolean(TqxSqlContext* Context) {
    return FRelOp != roNone || FSimpleExp1->IsBoolean(Context);
}
bool TqxSqlCPSimple::IsCorrelatedSubquery(TqxSqlContext* Context) {
    return FSimpleExp1->IsCorrelatedSubquery(Context) ||
           (FSimpleExp2 && FSimpleExp2->IsCorrelatedSubquery(Context));
}
bool TqxSqlCPSimple::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FSimpleExp1->IsDeterministic(Context, aWithinRow) &&
           (!FSimpleExp2 || FSimpleExp2->IsDeterministic(Context, aWithinRow));
}
bool TqxSqlCPSimple::IsFieldFrom(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                 TqxSqlFieldProxy*& FieldReferenced, bool& SameCase) {
    // Only a bare expression can stand for a field; once there is an operator, the result is a
    // Boolean.
    return FRelOp == roNone &&
           FSimpleExp1->IsFieldFrom(Context, Table, FieldReferenced, SameCase, true, true);
}
bool TqxSqlCPSimple::IsLocalVariable(TqxSqlContext* Context, std::u16string& LocalNameStr) {
    return FRelOp == roNone && FSimpleExp1->IsLocalVariable(Context, LocalNameStr);
}
bool TqxSqlCPSimple::RefersTo(std::u16string_view aTableName) {
    return FSimpleExp1->RefersTo(aTableName) || (FSimpleExp2 && FSimpleExp2->RefersTo(aTableName));
}
bool TqxSqlCPSimple::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimpleExp1->RefersTo2(aTableName, aColumnName) ||
           (FSimpleExp2 && FSimpleExp2->RefersTo2(aTableName, aColumnName));
}
bool TqxSqlCPSimple::RefersToContextVars(TqxSqlContext* Context) {
    return FSimpleExp1->RefersToContextVars(Context) ||
           (FSimpleExp2 && FSimpleExp2->RefersToContextVars(Context));
}
void TqxSqlCPSimple::Unbind() {
    FSimpleExp1->Unbind();
    if (FSimpleExp2)
        FSimpleExp2->Unbind();
    if (FAllOrAnyClause)
        FAllOrAnyClause->Unbind();
    // Both were chosen from fields that are now unbound, so neither may be used again.
    NativeComparer.reset();
    ForgetColumn();
    // The next binding checks the types and chooses a comparer again.
    TypeChecked = false;
}
void TqxSqlCPSimple::Validate(TqxSqlContext* Context) {
    // Operands are validated before CheckType asks for their types and values.
    FSimpleExp1->Validate(Context);
    if (FSimpleExp2) {
        FSimpleExp2->Validate(Context);
        if (FRelOp != roNone && !qxSqlLocalesCompatible(FSimpleExp1->GetLocaleDesc(Context),
                                                        FSimpleExp2->GetLocaleDesc(Context)))
            throw EqxInternalSQLException(u"Incompatible locales");
    }
    CheckType(Context);
}
bool TqxSqlCPSimple::IsAggregate(bool Strict) {
    return FRelOp == roNone && FSimpleExp1->IsAggregate(Strict);
}
int32_t TqxSqlCPSimple::GetDecimals(TqxSqlContext* Context) {
    return FSimpleExp1->GetDecimals(Context);
}
int32_t TqxSqlCPSimple::GetSize(TqxSqlContext* Context) {
    return FRelOp != roNone ? 1 : FSimpleExp1->GetSize(Context);
}
TqxFieldType TqxSqlCPSimple::GetType(TqxSqlContext* Context) {
    if (FSimpleExp2 == nullptr)
        return FRelOp == roNone ? FSimpleExp1->GetType(Context) : qxtBoolean;
    // Asking for the type also matches the right side to the left, so this call can raise a
    // mismatch or change the right operand.
    FSimpleExp2->MatchType(Context, FSimpleExp1->GetType(Context));
    return qxtBoolean;
}

void TqxSqlCPSimple::Assign(const TqxSqlNode& Source) {
    // The classes must be identical, which the cast below depends on.
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlCPSimple&>(Source);
    // Source must be another node, because the operands held here are deleted before the source's
    // are cloned.
    Clear();
    if (source.FSimpleExp1)
        SetLeft(static_cast<TqxSqlSimpleExpression*>(source.FSimpleExp1->Clone(this)));
    if (source.FSimpleExp2)
        SetRight(static_cast<TqxSqlSimpleExpression*>(source.FSimpleExp2->Clone(this)));
    if (source.FAllOrAnyClause)
        SetClause(static_cast<TqxSqlAllOrAnyClause*>(source.FAllOrAnyClause->Clone(this)));
    // The comparer and the column read are not copied; they belong to the source's binding, and
    // CheckType chooses them for the copy. The token pointer is shared and not freed by Clear.
    FRelOp = source.FRelOp;
    FRelOpTok = source.FRelOpTok;
}
TqxSqlNode* TqxSqlCPSimple::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCPSimple::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCPSimple*>(ANode);
    // The location token is left out, so equal comparisons from different places in a statement
    // match.
    return other->FRelOp == FRelOp && NodesIdentical(FSimpleExp1, other->FSimpleExp1) &&
           NodesIdentical(FSimpleExp2, other->FSimpleExp2) &&
           NodesIdentical(FAllOrAnyClause, other->FAllOrAnyClause);
}
// Accepts missing operands. The operator has a space before it and none after: left text A, roEQ
// and right text 5 give "A =5".
std::u16string TqxSqlCPSimple::ToString() const {
    std::u16string text = FSimpleExp1 ? FSimpleExp1->ToString() : std::u16string();
    if (FRelOp != roNone) {
        text += u" ";
        text += qxSqlRelOpText(FRelOp);
        if (FAllOrAnyClause)
            text += FAllOrAnyClause->ToString();
        else if (FSimpleExp2)
            text += FSimpleExp2->ToString();
    }
    return text;
}
void TqxSqlCPSimple::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    // The predicate is visited before its operands, the left one before the right. Right side or
    // clause are visited only under an operator, and the right side has precedence.
    Callback(this, UserData);
    if (FSimpleExp1)
        FSimpleExp1->Traverse(Callback, UserData, IncludeNested);
    if (FRelOp != roNone && FSimpleExp2)
        FSimpleExp2->Traverse(Callback, UserData, IncludeNested);
    else if (FRelOp != roNone && FAllOrAnyClause)
        FAllOrAnyClause->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlCPSimple::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    SetLeft(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    const int32_t op = Stream.ReadInt();
    // The number is checked before the cast, since the stream may be damaged. The bounds rely on
    // roNone being the lowest operator and roNotInList the highest.
    if (op < roNone || op > roNotInList)
        qxSqlRaiseDamagedStream(u"Invalid relational operator");
    FRelOp = TqxSqlRelOp(op);
    // The right side and the clause each follow a presence flag; the left expression has none.
    if (Stream.ReadInt() != 0)
        SetRight(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    if (Stream.ReadInt() != 0)
        SetClause(Stream.ReadNodeOf<TqxSqlAllOrAnyClause>(this));
}
// The order is the one LoadFromStream reads: left side, operator, flag and right side, flag and
// clause. A change to one method needs the same change in the other.
void TqxSqlCPSimple::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FSimpleExp1);
    Stream.WriteInt(FRelOp);
    Stream.WriteInt(FSimpleExp2 ? 1 : 0);
    if (FSimpleExp2)
        Stream.WriteNode(FSimpleExp2);
    Stream.WriteInt(FAllOrAnyClause ? 1 : 0);
    if (FAllOrAnyClause)
        Stream.WriteNode(FAllOrAnyClause);
}

/*
 * Evaluates the SQL functions that have a syntax of their own: the length functions, POSITION,
 * SUBSTRING, TRIM and EXTRACT. Each is a node that owns up to three argument expressions, and the
 * shared base walks, clones, compares and frees them. GetType calls the node's InferType once,
 * which also checks the argument types, and keeps the answer until Unbind. GetValue returns the
 * stored constant when CheckIfStatic found one, and otherwise calls the node's Compute. A node's
 * LoadFromStream must read arguments and setting in exactly the order its SaveToStream wrote them.
 */
#include "engine/sql/expr/qxsqlSyntaxFunc.h"

#include <cmath>
#include <limits>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlTextSearch.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"

// Bytes are widened one by one, each giving one UTF-16 unit with no decoding, so a value of 3
// bytes becomes a text of length 3. The callers here test for NULL first.
std::u16string qxSqlValueAsText(const TqxVariant& aValue) {
    if (aValue.VarType() == TqxVarType::Bytes) {
        const TqxVariant::TBytes& bytes = aValue.Get<TqxVariant::TBytes>();
        return std::u16string(bytes.begin(), bytes.end());
    }
    return aValue.AsString();
}

namespace {

// The types whose text counts as two octets per character in the length functions.
bool isWide(TqxFieldType aType) {
    return aType == qxtWideChar || aType == qxtWideString;
}

// A missing argument prints as empty text, so an incomplete node can still be written out.
std::u16string textOf(const TqxSqlSimpleExpression* aNode) {
    return aNode ? aNode->ToString() : std::u16string();
}

} // namespace

// ---- The shared frame -------------------------------------------------------------------------

TqxSqlArgsFunc::~TqxSqlArgsFunc() {
    FreeKeptNodes();
}

// The node owns its arguments. The pointers are cleared as well as deleted because Assign and the
// loaders refill them one at a time: if a read or a clone raises halfway, the node is left with
// null arguments instead of dangling ones.
void TqxSqlArgsFunc::FreeArgs() {
    delete FArg1;
    delete FArg2;
    delete FArg3;
    FArg1 = FArg2 = FArg3 = nullptr;
}

// Forms the whole body of the function that uses it, including the final return. Missing arguments
// are skipped, and the first argument that answers true ends the search.
#define QX_SQL_ANY_ARG(call)                                                                       \
    for (TqxSqlSimpleExpression * arg : {FArg1, FArg2, FArg3})                                     \
        if (arg && arg->call)                                                                      \
            return true;                                                                           \
    return false;

bool TqxSqlArgsFunc::RefersTo(std::u16string_view aTableName) {
    QX_SQL_ANY_ARG(RefersTo(aTableName))
}
bool TqxSqlArgsFunc::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    QX_SQL_ANY_ARG(RefersTo2(aTableName, aColumnName))
}
bool TqxSqlArgsFunc::RefersToContextVars(TqxSqlContext* Context) {
    QX_SQL_ANY_ARG(RefersToContextVars(Context))
}
// Stops at the first argument that reports true, so the arguments after it are not asked in that
// call. A caller that wants all of them simplified has to call again until the answer is false.
bool TqxSqlArgsFunc::Simplify() {
    QX_SQL_ANY_ARG(Simplify())
}
bool TqxSqlArgsFunc::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    QX_SQL_ANY_ARG(DependsOn(Context, Table))
}

#undef QX_SQL_ANY_ARG

// The opposite test to the macro above: one argument that is not deterministic decides, and a node
// without arguments is deterministic.
bool TqxSqlArgsFunc::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    for (TqxSqlSimpleExpression* arg : {FArg1, FArg2, FArg3})
        if (arg && !arg->IsDeterministic(Context, aWithinRow))
            return false;
    return true;
}
void TqxSqlArgsFunc::Unbind() {
    for (TqxSqlSimpleExpression* arg : {FArg1, FArg2, FArg3})
        if (arg)
            arg->Unbind();
    // The type came from the arguments as they were bound, so the next GetType must infer and
    // check it again.
    TypeKnown = false;
}
// The value is constant when every argument present is; a node without arguments passes too.
// FHasStaticValue has to be false before GetValue is called, or that call would return the old
// ConstantValue instead of computing. It is set only afterwards, so an error in the computation
// leaves the node marked as not static.
void TqxSqlArgsFunc::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
    for (TqxSqlSimpleExpression* arg : {FArg1, FArg2, FArg3})
        if (arg && !arg->HasStaticValue(Context))
            return;
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}
TqxFieldType TqxSqlArgsFunc::GetType(TqxSqlContext* Context) {
    if (!TypeKnown) {
        // TypeKnown is set only after InferType returns. If a type check raises, the next call
        // repeats the check rather than returning an unset FType.
        FType = InferType(Context);
        TypeKnown = true;
    }
    return FType;
}
TqxVariant TqxSqlArgsFunc::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return ConstantValue;
    return Compute(Context);
}
TqxSqlNode* TqxSqlArgsFunc::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// The class is compared first, which makes the cast below valid. Arguments are compared position
// by position, and the setting counts too, so equal arguments alone are not enough.
bool TqxSqlArgsFunc::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlArgsFunc*>(ANode);
    return NodesIdentical(FArg1, other->FArg1) && NodesIdentical(FArg2, other->FArg2) &&
           NodesIdentical(FArg3, other->FArg3) && Setting() == other->Setting();
}
// A source of another class is refused before anything is freed, so this node then stays as it
// was. Source has to be a different node, because the arguments here are deleted before the
// source's are cloned. The clones get this node as parent.
void TqxSqlArgsFunc::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlArgsFunc&>(Source);
    FreeArgs();
    auto clone = [this](const TqxSqlSimpleExpression* aArg) {
        return aArg ? static_cast<TqxSqlSimpleExpression*>(aArg->Clone(this)) : nullptr;
    };
    SetArg1(clone(source.FArg1));
    SetArg2(clone(source.FArg2));
    SetArg3(clone(source.FArg3));
    SetSetting(source.Setting());
}
// The callback sees the node before its arguments, and the arguments in their order.
void TqxSqlArgsFunc::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                              bool IncludeNested) {
    Callback(this, UserData);
    for (TqxSqlSimpleExpression* arg : {FArg1, FArg2, FArg3})
        if (arg)
            arg->Traverse(Callback, UserData, IncludeNested);
}
// Reads a stored enum value and accepts 0 to aLast inclusive. The callers cast the result to an
// enum without another test, and TRIM's ToString uses it as an array index, so a new last enum
// value must also be passed here by its loader.
int32_t TqxSqlArgsFunc::ReadSetting(TqxSqlPSMReader& Stream, int32_t aLast) {
    const int32_t value = Stream.ReadInt();
    if (value < 0 || value > aLast)
        qxSqlRaiseDamagedStream(u"Invalid setting of a syntax function");
    return value;
}

// ---- CHAR_LENGTH and OCTET_LENGTH -------------------------------------------------------------

TqxFieldType TqxSqlsfCharLen::InferType(TqxSqlContext* Context) {
    FArg1->MatchType(Context, qxtShortString);
    return qxtInt32;
}
// A byte value counts its bytes whichever unit is asked for. Text counts UTF-16 units, so a
// surrogate pair counts as two. With the octet unit wide text is doubled: five wide characters
// give 10, five narrow ones give 5.
TqxVariant TqxSqlsfCharLen::Compute(TqxSqlContext* Context) {
    const TqxVariant value = FArg1->GetValue(Context);
    if (value.IsNull())
        return TqxVariant::Null();
    if (value.VarType() == TqxVarType::Bytes)
        return TqxVariant(int32_t(value.Get<TqxVariant::TBytes>().size()));
    int64_t count = int64_t(value.AsString().size());
    if (FResultUnit == clruBytes && isWide(FArg1->GetType(Context)))
        count *= 2;
    return TqxVariant(int32_t(count));
}
// Only qxtInt32 is accepted, not the other numeric types.
void TqxSqlsfCharLen::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtInt32)
        RaiseTypeMismatch(u"");
}
bool TqxSqlsfCharLen::IsAggregate(bool Strict) {
    return FArg1->IsAggregateExpression(Strict);
}
std::u16string TqxSqlsfCharLen::ToString() const {
    return u" CHAR_LENGTH(" + textOf(FArg1) + (FResultUnit == clruBytes ? u" USING OCTETS " : u"") +
           u")";
}
void TqxSqlsfCharLen::LoadFromStream(TqxSqlPSMReader& Stream) {
    FreeArgs();
    SetArg1(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    FResultUnit = TqxSqlCharLenResultUnit(ReadSetting(Stream, clruBytes));
}
void TqxSqlsfCharLen::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FArg1);
    Stream.WriteInt(FResultUnit);
}

TqxFieldType TqxSqlsfOctetLen::InferType(TqxSqlContext* Context) {
    FArg1->MatchType(Context, qxtShortString);
    return qxtInt32;
}
// Counts as CHAR_LENGTH does with the octet unit: a wide text of 5 units gives 10, a narrow one 5,
// and a byte value its number of bytes.
TqxVariant TqxSqlsfOctetLen::Compute(TqxSqlContext* Context) {
    const TqxVariant value = FArg1->GetValue(Context);
    if (value.IsNull())
        return TqxVariant::Null();
    if (value.VarType() == TqxVarType::Bytes)
        return TqxVariant(int32_t(value.Get<TqxVariant::TBytes>().size()));
    int64_t count = int64_t(value.AsString().size());
    if (isWide(FArg1->GetType(Context)))
        count *= 2;
    return TqxVariant(int32_t(count));
}
void TqxSqlsfOctetLen::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtInt32)
        RaiseTypeMismatch(u"");
}
bool TqxSqlsfOctetLen::IsAggregate(bool Strict) {
    return FArg1->IsAggregateExpression(Strict);
}
std::u16string TqxSqlsfOctetLen::ToString() const {
    return u" OCTET_LENGTH(" + textOf(FArg1) + u")";
}
void TqxSqlsfOctetLen::LoadFromStream(TqxSqlPSMReader& Stream) {
    FreeArgs();
    SetArg1(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlsfOctetLen::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FArg1);
}

// ---- POSITION ---------------------------------------------------------------------------------

TqxFieldType TqxSqlsfPosition::InferType(TqxSqlContext* Context) {
    FArg1->MatchType(Context, qxtShortString);
    if (FArg2)
        FArg2->MatchType(Context, qxtShortString);
    return qxtInt32;
}
// FArg1 is what is sought and FArg2 the text searched. Unlike the other functions here, a NULL
// operand gives 0 and not NULL, and a missing FArg2 is treated as NULL. That test comes before the
// one for an empty search text, so an empty text sought in NULL gives 0, but 1 in any other value.
TqxVariant TqxSqlsfPosition::Compute(TqxSqlContext* Context) {
    const TqxVariant needle = FArg1->GetValue(Context);
    const TqxVariant text = FArg2 ? FArg2->GetValue(Context) : TqxVariant::Null();
    if (needle.IsNull() || text.IsNull())
        return TqxVariant(int32_t(0));
    const std::u16string what = needle.AsString();
    if (what.empty())
        return TqxVariant(int32_t(1));
    int64_t position = qxSqlTextPos(what, qxSqlValueAsText(text));
    // FArg2 cannot be null here, since a missing one has already returned 0. A position of 3 in a
    // wide string is reported as 6, which SUBSTRING with the octet unit halves back to 3; 0 stays
    // 0.
    if (FResultUnit == clruBytes && FArg2->GetType(Context) == qxtWideString)
        position *= 2;
    return TqxVariant(int32_t(position));
}
void TqxSqlsfPosition::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtInt32)
        RaiseTypeMismatch(u"");
}
std::u16string TqxSqlsfPosition::ToString() const {
    // The unit is written as CHAR_LENGTH writes it, so that the text reads
    // back as the same node.
    return u" POSITION(" + textOf(FArg1) + u" IN " + textOf(FArg2) +
           (FResultUnit == clruBytes ? u" USING OCTETS " : u"") + u")";
}
void TqxSqlsfPosition::LoadFromStream(TqxSqlPSMReader& Stream) {
    FreeArgs();
    SetArg1(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    // FArg2 is stored through the optional form, matching WriteOptional in SaveToStream; a plain
    // node read would not fit what was written.
    SetArg2(ReadOptional<TqxSqlSimpleExpression>(Stream, this));
    FResultUnit = TqxSqlCharLenResultUnit(ReadSetting(Stream, clruBytes));
}
void TqxSqlsfPosition::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FArg1);
    WriteOptional(Stream, FArg2);
    Stream.WriteInt(FResultUnit);
}

// ---- SUBSTRING --------------------------------------------------------------------------------

TqxFieldType TqxSqlsfSubString::InferType(TqxSqlContext* Context) {
    FArg1->MatchType(Context, qxtShortString);
    FArg2->MatchType(Context, qxtInt32);
    if (FArg3)
        FArg3->MatchType(Context, qxtInt32);
    // The result has the type of the source text, so a part of a wide string is again a wide
    // string.
    return FArg1->GetType(Context);
}
// NULL in the text, the start or the length gives NULL. Positions count from 1.
TqxVariant TqxSqlsfSubString::Compute(TqxSqlContext* Context) {
    const TqxVariant value = FArg1->GetValue(Context);
    if (value.IsNull())
        return TqxVariant::Null();
    const std::u16string text = qxSqlValueAsText(value);
    const TqxVariant startValue = FArg2->GetValue(Context);
    if (startValue.IsNull())
        return TqxVariant::Null();
    // Start and length in 64 bits: FROM 2147483647 FOR 10 stays in range.
    int64_t start = startValue.AsInt64();
    // Without FOR the length is larger than what can remain of the text, and the minimum taken
    // below cuts it to the rest.
    int64_t length = std::numeric_limits<int32_t>::max();
    if (FArg3) {
        const TqxVariant lengthValue = FArg3->GetValue(Context);
        if (lengthValue.IsNull())
            return TqxVariant::Null();
        length = lengthValue.AsInt64();
    }
    if (FPositionUnits == clruBytes && FArg1->GetType(Context) == qxtWideString) {
        start /= 2;
        if (FArg3)
            length /= 2;
    }
    // A negative length gives an empty text, not an error.
    if (length < 0)
        return TqxVariant(std::u16string());
    // A start before the text moves to 1 without shortening the length: 'abcdef' FROM -2 FOR 3
    // gives 'abc'.
    if (start < 1)
        start = 1;
    const int64_t size = int64_t(text.size());
    // Must precede the subtraction below, which would otherwise give a count of zero or less, and
    // substr would throw for a start further out. It also covers an empty text, where start 1
    // exceeds size 0.
    if (start > size)
        return TqxVariant(std::u16string());
    // For 'abcdef' FROM 4 FOR 10 the minimum of 10 and 6 - 4 + 1 is 3, which gives 'def'.
    const int64_t count = std::min(length, size - start + 1);
    return TqxVariant(text.substr(size_t(start - 1), size_t(count)));
}
void TqxSqlsfSubString::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (!qxSqlIsTextOrBlobType(ExpectedType))
        RaiseTypeMismatch(u"");
}
// The size of the whole source text serves as an upper bound, since a part is never longer.
int32_t TqxSqlsfSubString::GetSize(TqxSqlContext* Context) {
    return FArg1->GetSize(Context);
}
const TqxLocaleDescriptor* TqxSqlsfSubString::GetLocaleDesc(TqxSqlContext* Context) {
    return FArg1->GetLocaleDesc(Context);
}
std::u16string TqxSqlsfSubString::ToString() const {
    std::u16string text = u" SUBSTRING(" + textOf(FArg1) + u" FROM " + textOf(FArg2);
    if (FArg3)
        text += u" FOR " + FArg3->ToString();
    if (FPositionUnits == clruBytes)
        text += u" USING OCTETS ";
    return text + u")";
}
void TqxSqlsfSubString::LoadFromStream(TqxSqlPSMReader& Stream) {
    FreeArgs();
    SetArg1(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    SetArg2(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    SetArg3(ReadOptional<TqxSqlSimpleExpression>(Stream, this));
    FPositionUnits = TqxSqlCharLenResultUnit(ReadSetting(Stream, clruBytes));
}
void TqxSqlsfSubString::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FArg1);
    Stream.WriteNode(FArg2);
    WriteOptional(Stream, FArg3);
    Stream.WriteInt(FPositionUnits);
}

// ---- TRIM -------------------------------------------------------------------------------------

void TqxSqlsfTrim::RaiseTrimCharacter() const {
    RaiseTypeMismatch(
        u" in Trim. First parameter character must be of type CHAR or a string of length 1!");
}
// With both arguments present, FArg1 is the character to trim and FArg2 the text. With only one,
// that one is the text, whichever field holds it, and blanks are trimmed.
TqxFieldType TqxSqlsfTrim::InferType(TqxSqlContext* Context) {
    // TRIM() has nothing to trim.
    if (!FArg1 && !FArg2)
        RaiseTrimCharacter();
    for (TqxSqlSimpleExpression* arg : {FArg1, FArg2})
        if (arg)
            arg->MatchType(Context, qxtShortString);
    if (FArg1 && FArg2) {
        const TqxFieldType type = FArg1->GetType(Context);
        // The two character types pass by type alone. A string type passes only if its value has
        // exactly one character, so FArg1 is evaluated already during type inference. Other types
        // are refused.
        if (type != qxtChar && type != qxtWideChar) {
            if (type != qxtNullString && type != qxtWideString)
                RaiseTrimCharacter();
            const TqxVariant character = FArg1->GetValue(Context);
            if (character.IsNull() || qxSqlValueAsText(character).size() != 1)
                RaiseTrimCharacter();
        }
    }
    return Text()->GetType(Context);
}
TqxVariant TqxSqlsfTrim::Compute(TqxSqlContext* Context) {
    // Repeated from InferType, because GetValue can reach this point without the type having been
    // asked for, and Text() would have nothing to return.
    if (!FArg1 && !FArg2)
        RaiseTrimCharacter();
    const TqxVariant value = Text()->GetValue(Context);
    if (value.IsNull())
        return TqxVariant::Null();
    char16_t trimmed = u' ';
    if (FArg1 && FArg2) {
        const TqxVariant character = FArg1->GetValue(Context);
        if (character.IsNull())
            return TqxVariant::Null();
        const std::u16string text = qxSqlValueAsText(character);
        // An empty trim character has nothing to remove by.
        if (text.empty())
            RaiseTrimCharacter();
        // Only the first character is used; a longer value is refused in InferType, not here.
        trimmed = text[0];
    }
    const std::u16string text = qxSqlValueAsText(value);
    // The kept part runs from first up to, but not including, last. For '  ab ' BOTH ends with 2
    // and 4 and gives 'ab', while LEADING keeps last at 5 and gives 'ab '. If every character is
    // trimmed, first meets last and the result is empty.
    size_t first = 0, last = text.size();
    if (FLTB != ltbTrailing)
        while (first < last && text[first] == trimmed)
            ++first;
    if (FLTB != ltbLeading)
        while (last > first && text[last - 1] == trimmed)
            --last;
    return TqxVariant(text.substr(first, last - first));
}
void TqxSqlsfTrim::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (!qxSqlIsTextOrBlobType(ExpectedType))
        RaiseTypeMismatch(u"");
}
// With two arguments an aggregate in either one counts, the trim character included. Without
// arguments the answer is false.
bool TqxSqlsfTrim::IsAggregate(bool Strict) {
    if (FArg1 && FArg2)
        return FArg1->IsAggregateExpression(Strict) || FArg2->IsAggregateExpression(Strict);
    return Text() && Text()->IsAggregateExpression(Strict);
}
int32_t TqxSqlsfTrim::GetSize(TqxSqlContext* Context) {
    return Text() ? Text()->GetSize(Context) : 0;
}
const TqxLocaleDescriptor* TqxSqlsfTrim::GetLocaleDesc(TqxSqlContext* Context) {
    return Text() ? Text()->GetLocaleDesc(Context) : nullptr;
}
std::u16string TqxSqlsfTrim::ToString() const {
    // Indexed by FLTB, so the order must follow the values of TqxSqlLTB.
    static const char16_t* const sides[] = {u"BOTH", u"LEADING", u"TRAILING"};
    std::u16string text = u" TRIM(" + std::u16string(sides[FLTB]) + u" ";
    if (FArg1)
        text += FArg1->ToString();
    if (FArg2)
        text += u" FROM " + FArg2->ToString();
    return text + u")";
}
void TqxSqlsfTrim::LoadFromStream(TqxSqlPSMReader& Stream) {
    FreeArgs();
    // The first node is mandatory in the stream, so a single operand comes back in FArg1 even if
    // it was held in FArg2 when saved.
    SetArg1(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    SetArg2(ReadOptional<TqxSqlSimpleExpression>(Stream, this));
    FLTB = TqxSqlLTB(ReadSetting(Stream, ltbTrailing));
}
void TqxSqlsfTrim::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // TRIM() has nothing to trim, and no stored form.
    if (!FArg1 && !FArg2)
        RaiseTrimCharacter();
    // TRIM(side FROM x) is written as FArg1 = x without FArg2.
    if (FArg1) {
        Stream.WriteNode(FArg1);
        WriteOptional(Stream, FArg2);
    } else {
        // The text moves to the first place because the loader requires a node there and accepts
        // an absent one only in the second.
        Stream.WriteNode(FArg2);
        WriteOptional(Stream, nullptr);
    }
    Stream.WriteInt(FLTB);
}

// ---- EXTRACT ----------------------------------------------------------------------------------

TqxFieldType TqxSqlsfExtract::InferType(TqxSqlContext* Context) {
    FArg1->MatchType(Context, qxtDateTime);
    // Seconds carry a fraction and are therefore a double; the other parts are whole numbers.
    return FXDef == iSecond ? qxtDouble : qxtInt32;
}
TqxVariant TqxSqlsfExtract::Compute(TqxSqlContext* Context) {
    const TqxVariant value = FArg1->GetValue(Context);
    if (value.IsNull())
        return TqxVariant::Null();
    const TqxTimeStamp stamp = qxDateTimeToTimeStamp(value.AsDateTime().days);
    // The date parts come from the day number, the time parts from the milliseconds since
    // midnight. 13:45:30.250 is 49530250: divided by 3600000 it gives hour 13, by 60000 it gives
    // 825 and modulo 60 minute 45, and the default case gives 30 + 0.25 = 30.25 seconds.
    switch (FXDef) {
    case iYear:
    case iMonth:
    case iDay: {
        int32_t year = 0, month = 0, day = 0;
        qxSqlDecodeDayNumber(stamp.Date, year, month, day);
        const int64_t part = FXDef == iYear ? year : FXDef == iMonth ? month : day;
        return TqxVariant(uint16_t(part));
    }
    case iHour:
        return TqxVariant(uint16_t(stamp.Time / 3600000));
    case iMinute:
        return TqxVariant(uint16_t(stamp.Time / 60000 % 60));
    default:
        return TqxVariant(double(stamp.Time / 1000 % 60) + double(stamp.Time % 1000) / 1000);
    }
}
// Any numeric type is accepted, whole or fractional, unlike the length functions, which insist on
// qxtInt32.
void TqxSqlsfExtract::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (!qxSqlIsNumericType(ExpectedType))
        RaiseTypeMismatch(u"");
}
std::u16string TqxSqlsfExtract::ToString() const {
    return u" EXTRACT(" + std::u16string(qxSqlIntervalDefName(FXDef)) + u" FROM " +
           textOf(FArg1) + u")";
}
void TqxSqlsfExtract::LoadFromStream(TqxSqlPSMReader& Stream) {
    FreeArgs();
    SetArg1(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    // iSecond is the highest value accepted, so a loaded part is one that Compute handles.
    FXDef = TqxSqlIntervalDef(ReadSetting(Stream, iSecond));
}
void TqxSqlsfExtract::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteNode(FArg1);
    Stream.WriteInt(FXDef);
}

// ---- SYSTEM_ROW# ------------------------------------------------------------------------------

void TqxSqlsfSystemRow::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    // Only the unsigned 32-bit type is accepted; an expected qxtInt32 raises a mismatch too.
    if (ExpectedType != qxtWord32)
        RaiseTypeMismatch(u"");
}

/*
 * Runs the bookkeeping behind a statement run: local variables, their defaults, the start time and
 * the nesting of blocks and loops. Declared locals are sorted once into a template, and a name's
 * position there is also the index of its value in FLocalValues, so DefineLocals has to come
 * before access by name. Defaults are worked out against the context itself, which supplies one
 * start time for all of them. For control flow a scope is pushed, given its end, stepped with Next
 * and popped; leaving early moves positions to their ends, so the stepping stops by itself.
 */
#include "engine/sql/front/qxsqlContext.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeMemory.h"

// ---- Parameter definitions ----------------------------------------------------------------

TqxSqlParmDef::TqxSqlParmDef(std::u16string_view aName, TqxFieldType aDataType, int32_t aDecimals,
                             int32_t aSize, std::u16string_view aCharacterSet, int32_t aCodePage,
                             std::u16string_view aCollationName, int32_t aLocale,
                             TqxSqlParmMode aMode, TqxSqlDefaultType aDefaultType,
                             std::unique_ptr<TqxSqlLiteral> aDefaultValue)
    : FDecimals(aDecimals), FSize(aSize), FNameStr(aName), FDataType(aDataType), FMode(aMode),
      FCharacterSet(aCharacterSet), FCodePage(aCodePage), FCollationName(aCollationName),
      FLocale(aLocale), FDefaultType(aDefaultType), FDefaultValue(std::move(aDefaultValue)) {
    // A literal that a parent keeps would be freed twice.
    qxAssert(!FDefaultValue || !FDefaultValue->Keeper());
}

TqxSqlParmDef::TqxSqlParmDef(std::u16string_view aName, TqxSqlRootNode* aCursorSelect)
    : TqxSqlParmDef(aName, qxtInt32, 0, 0, u"", 0, u"", 0, pmInOut, dtNull, nullptr) {
    FCursorSelect = aCursorSelect;
}

TqxSqlParmDef::~TqxSqlParmDef() = default;

// The literal is cloned with no parent because the new definition becomes its owner, and the
// constructor asserts that no parent keeps it.
std::unique_ptr<TqxSqlParmDef> TqxSqlParmDef::Clone() const {
    std::unique_ptr<TqxSqlLiteral> literal;
    if (FDefaultValue)
        literal.reset(static_cast<TqxSqlLiteral*>(FDefaultValue->Clone(nullptr)));
    return std::make_unique<TqxSqlParmDef>(FNameStr, FDataType, FDecimals, FSize, FCharacterSet,
                                           FCodePage, FCollationName, FLocale, FMode, FDefaultType,
                                           std::move(literal));
}

// The name counts only in the first test, which also demands a query in aOther: two absent queries
// are identical too, so without that check any two ordinary definitions sharing a name would be
// equal. Character set, code page, collation and locale take no part in either test.
bool TqxSqlParmDef::Equals(const TqxSqlParmDef& aOther) const {
    if (qxCompareStringLocaleI(FNameStr, aOther.FNameStr) == 0 && aOther.FCursorSelect &&
        TqxSqlNode::NodesIdentical(FCursorSelect, aOther.FCursorSelect))
        return true;
    return TqxSqlNode::NodesIdentical(FCursorSelect, aOther.FCursorSelect) &&
           FDataType == aOther.FDataType && FDecimals == aOther.FDecimals &&
           FSize == aOther.FSize && FDefaultType == aOther.FDefaultType &&
           TqxSqlNode::NodesIdentical(FDefaultValue.get(), aOther.FDefaultValue.get()) &&
           FMode == aOther.FMode;
}

bool TqxSqlParmDef::Simplify() {
    return FCursorSelect && FCursorSelect->Simplify();
}

TqxSqlParmDefInternal::TqxSqlParmDefInternal(std::u16string_view aName)
    : TqxSqlParmDef(aName, qxtInt32, 0, 0, u"", 0, u"", 0, pmInOut, dtNull, nullptr) {}

// Sorting is switched on before the first name is added, so positions are final once the
// constructor ends. Duplicates are accepted, so a name listed twice keeps both entries and Count()
// still matches the number of values a context makes.
TqxSqlLocalsTemplate::TqxSqlLocalsTemplate(const TStringList* List) {
    names_.SetSorted(true);
    names_.SetDuplicates(dupAccept);
    if (List)
        for (int32_t i = 0; i < List->Count(); ++i)
            names_.AddObject(List->Strings(i), List->Objects(i));
    // Has to be read before the internal names go in, since afterwards the list is never empty.
    // With no declared local the flag is true and the list ends with 2 names; with three declared
    // it is false and the list ends with 5.
    internalOnly_ = names_.Count() == 0;
    for (const char16_t* name : {qxSqlNoHashJoinLocal, qxSqlNoMergeJoinLocal}) {
        // internalDefs_ owns the definition while names_ holds only its address. That address
        // stays good when the vector grows, because only the unique_ptr moves.
        internalDefs_.push_back(std::make_unique<TqxSqlParmDefInternal>(name));
        names_.AddObject(name, internalDefs_.back().get());
    }
}

const TqxSqlLocalsTemplate& TqxSqlLocalsTemplate::InternalOnlyTemplate() {
    // Left alive at the process's end: a statement freed by an exit handler
    // may still lend it.
    static const TqxSqlLocalsTemplate* const shared = new TqxSqlLocalsTemplate(nullptr);
    return *shared;
}

namespace {
TqxSqlLocalsCollector gLocalsCollector = nullptr;
} // namespace

void qxSqlSetLocalsCollector(TqxSqlLocalsCollector aCollector) {
    gLocalsCollector = aCollector;
}

void qxSqlCollectLocals(TqxSqlNode* aTree, TStringList& aList) {
    // Cleared before the collector is looked for, so a caller reusing a list sees no names of an
    // earlier tree, even with no collector or no tree.
    aList.Clear();
    if (gLocalsCollector && aTree)
        gLocalsCollector(aTree, aList);
}

// ---- TqxSqlExecScope ----------------------------------------------------------------------

bool TqxSqlExecScope::Next() {
    // Positions start at -1, so the first step lands on statement 0. With FEndPC 3, three calls
    // return true at 0, 1 and 2 and the fourth returns false; with FEndPC 0 the first call already
    // returns false.
    ++FPC;
    return FPC < FEndPC;
}

void TqxSqlExecScope::Break() {
    // A later Next moves the position past the end and still returns false, which is why Done
    // tests for at or beyond the end rather than for equality.
    FPC = FEndPC;
    FBreakCalled = true;
}

void TqxSqlExecScope::Continue() {
    if (FScopeType != estLoop)
        throw EqxInternalSQLException(u"Continue is not allowed here");
    FPC = FEndPC;
}

// ---- TqxSqlContext ------------------------------------------------------------------------

namespace {

// The counter is atomic because contexts may be made on several threads at once. Numbers start at
// 1, so 0 is not handed out.
uint64_t nextContextSerial() {
    static std::atomic<uint64_t> serial{0};
    return ++serial;
}

} // namespace

// Marks the start as already read, so the given moment stands until UpdateTime drops it.
TqxSqlContext::TqxSqlContext(TqxSqlDatabaseProxy* aDatabase, TqxDateTime aStartDateTime,
                             const TqxLocaleDescriptor* aDefaultStringLiteralLocale)
    : FDataBase(aDatabase), FDefaultStringLiteralLocale(aDefaultStringLiteralLocale),
      FSerial(nextContextSerial()), startDateTime_(aStartDateTime), startRead_(true) {}

TqxSqlContext::TqxSqlContext(TqxSqlDatabaseProxy* aDatabase,
                             const TqxLocaleDescriptor* aDefaultStringLiteralLocale)
    : FDataBase(aDatabase), FDefaultStringLiteralLocale(aDefaultStringLiteralLocale),
      FSerial(nextContextSerial()) {}

namespace {

// The bytes of a value's text or bytes; 0 for other values.
uint64_t heldBytes(const TqxVariant& aValue) {
    // Counted in bytes, not characters: a three-character UTF-16 text takes 6.
    if (const auto* text = aValue.GetIf<std::u16string>())
        return text->size() * sizeof(char16_t);
    if (const auto* text = aValue.GetIf<std::string>())
        return text->size();
    if (const auto* bytes = aValue.GetIf<TqxVariant::TBytes>())
        return bytes->size();
    return 0;
}

} // namespace

TqxSqlContext::~TqxSqlContext() {
    // Gives back whatever the locals still hold, so the statement's count does not keep growing
    // with each context that ends.
    qxSqlHoldRunMemory(-int64_t(FLocalBytesHeld));
}

void TqxSqlContext::DefineLocals(const TStringList* List) {
    if (List == nullptr || List->Count() == 0) {
        ownLocals_.reset();
        DefineLocals(TqxSqlLocalsTemplate::InternalOnlyTemplate());
        return;
    }
    // Assigning frees the former template, which locals_ may still point to. The call below points
    // locals_ at the new one before this context looks up a name again.
    ownLocals_ = std::make_unique<TqxSqlLocalsTemplate>(List);
    DefineLocals(*ownLocals_);
}

void TqxSqlContext::DefineLocals(const TqxSqlLocalsTemplate& aTemplate) {
    // The old values are about to go, so their bytes are given back first and the count starts
    // again from zero.
    qxSqlHoldRunMemory(-int64_t(FLocalBytesHeld));
    FLocalBytesHeld = 0;
    locals_ = &aTemplate;
    const int32_t count = aTemplate.Names().Count();
    // Only the number of locals has to match, not their names, since every value and locale is
    // overwritten either way.
    if (FLocalValues.size() == static_cast<size_t>(count)) {
        // The room of an earlier run of the same locals: each made NULL in
        // place (a prepared statement run for each row).
        for (TqxSqlLocalValue& local : FLocalValues) {
            if (!local.value.IsNull())
                local.value = TqxVariant::Null();
            local.locale = nullptr;
        }
    } else {
        FLocalValues.assign(static_cast<size_t>(count),
                            TqxSqlLocalValue{TqxVariant::Null(), nullptr});
    }
    // A local whose default is NULL (the two internal ones of every run)
    // already holds it.
    for (int32_t i = 0; i < count && !aTemplate.InternalOnly(); ++i) {
        // A local without a definition also goes through SetToDefaultAt, which leaves it empty
        // instead of Null.
        const auto* definition = static_cast<const TqxSqlParmDef*>(aTemplate.Names().Objects(i));
        if (definition == nullptr ||
            (definition->FDefaultType != dtNull && definition->FDefaultType != dtEmpty))
            SetToDefaultAt(i);
    }
}

int32_t TqxSqlContext::LookUpLocalIndex(std::u16string_view VarName) const {
    const TqxFastStringListIC& names = Locals();
    return names.Count() == 0 ? -1 : names.IndexOf(VarName);
}

// The returned pointer leads into FLocalValues and stops being valid when DefineLocals rebuilds
// that vector for another number of locals. LocalDef can come back as nullptr for a known name
// whose list entry carries no definition.
TqxVariant* TqxSqlContext::LookUpLocal(std::u16string_view VarName, TqxSqlParmDef*& LocalDef) {
    const int32_t index = LookUpLocalIndex(VarName);
    if (index < 0)
        return nullptr;
    LocalDef = static_cast<TqxSqlParmDef*>(Locals().Objects(index));
    return &FLocalValues[static_cast<size_t>(index)].value;
}

const TqxLocaleDescriptor* TqxSqlContext::LookUpLocalLocaleDesc(std::u16string_view VarName) const {
    const int32_t index = LookUpLocalIndex(VarName);
    return index < 0 ? nullptr : FLocalValues[static_cast<size_t>(index)].locale;
}

TqxVariant TqxSqlContext::GetValue(std::u16string_view VarName) const {
    const int32_t index = LookUpLocalIndex(VarName);
    if (index < 0)
        throw EqxInternalSQLException(
            qxFormat("Error in TqxSqlContext.GetValue - local variable %s not found", VarName));
    return FLocalValues[static_cast<size_t>(index)].value;
}

void TqxSqlContext::SetValue(std::u16string_view VarName, const TqxVariant& Value,
                             const TqxLocaleDescriptor* aLocale) {
    const int32_t index = LookUpLocalIndex(VarName);
    if (index < 0)
        throw EqxInternalSQLException(
            qxFormat("Error in TqxSqlContext.SetValue - local variable %s not found", VarName));
    TqxSqlLocalValue& local = FLocalValues[static_cast<size_t>(index)];
    const uint64_t before = heldBytes(local.value);
    const uint64_t after = heldBytes(Value);
    // Growth is held before the value is stored, and shrinkage is given back only after the old
    // value has gone. Going from "ab" (4 bytes) to "abcde" (10 bytes) holds 6 more.
    if (after > before) {
        qxSqlHoldRunMemory(int64_t(after - before));
        FLocalBytesHeld += after - before;
    }
    local = TqxSqlLocalValue{Value, aLocale};
    if (after < before) {
        qxSqlHoldRunMemory(-int64_t(before - after));
        FLocalBytesHeld -= std::min(FLocalBytesHeld, before - after);
    }
}

void TqxSqlContext::SetToDefault(std::u16string_view VarName) {
    const int32_t index = LookUpLocalIndex(VarName);
    if (index < 0)
        throw EqxInternalSQLException(
            qxFormat("Error in TqxSqlContext.SetValue - local variable %s not found", VarName));
    SetToDefaultAt(index);
}

// Takes a position already known to be valid; callers check the name or loop over the count. The
// value is emptied first, so the paths that assign nothing leave it empty.
void TqxSqlContext::SetToDefaultAt(int32_t aIndex) {
    TqxVariant& value = FLocalValues[static_cast<size_t>(aIndex)].value;
    value = TqxVariant();
    const auto* definition = static_cast<const TqxSqlParmDef*>(Locals().Objects(aIndex));
    if (!definition)
        return;
    switch (definition->FDefaultType) {
    case dtLiteral:
        if (definition->FDefaultValue)
            value = definition->FDefaultValue->GetValue(this);
        break;
    case dtDate:
        // The whole part of the day count is the date: a start of 45000.75 gives 45000. The dtTime
        // case keeps the remainder, 0.75, which is 18:00.
        value = TqxDateTime{std::trunc(StartDateTime().days)};
        break;
    case dtTime: {
        const double moment = StartDateTime().days;
        value = TqxDateTime{moment - std::trunc(moment)};
        break;
    }
    case dtDateTime:
        value = StartDateTime();
        break;
    case dtNewGuid: {
        TGUID guid;
        if (!qxCreateGuid(guid))
            qxRaiseLastOSError(u"NEWGUID");
        value = qxGuidToStr(guid);
        break;
    }
    case dtNull:
    case dtEmpty:
        value = TqxVariant::Null();
        break;
    case dtCurrentUser:
        break;
    }
}

// The flag decides, not the stored value, so the clock is read at most once between two calls of
// UpdateTime. Several date and time defaults of one run therefore agree with each other.
TqxDateTime TqxSqlContext::StartDateTime() {
    if (!startRead_) {
        startDateTime_ = qxNow();
        startRead_ = true;
    }
    return startDateTime_;
}

void TqxSqlContext::SetStartDateTime(TqxDateTime aStart) {
    startDateTime_ = aStart;
    startRead_ = true;
}

void TqxSqlContext::UpdateTime() {
    startRead_ = false;
}

// ---- Execution scopes ---------------------------------------------------------------------

TqxSqlExecScope& TqxSqlContext::Innermost() const {
    qxAssert(FExecScopes && !FExecScopes->empty());
    return *FExecScopes->back();
}

void TqxSqlContext::PushExecScope(std::unique_ptr<TqxSqlExecScope> Scope) {
    qxAssert(Scope != nullptr);
    if (!FExecScopes)
        FExecScopes = std::make_unique<std::vector<std::unique_ptr<TqxSqlExecScope>>>();
    FExecScopes->push_back(std::move(Scope));
    ++Generation;
}

void TqxSqlContext::PopExecScope() {
    // Called only for its assertion that a scope exists; popping an empty vector would be
    // undefined.
    Innermost();
    FExecScopes->pop_back();
    // Keeps the rule that a stack, when present, is never empty, so a null pointer alone means
    // there is no scope.
    if (FExecScopes->empty())
        FExecScopes.reset();
    ++Generation;
}

void TqxSqlContext::SetEndPC(int32_t EndPC) {
    Innermost().FEndPC = EndPC;
}

int32_t TqxSqlContext::PC() const {
    return Innermost().FPC;
}

bool TqxSqlContext::Next() {
    // Counted before the step, so even a step that ends the scope gives a new generation.
    ++Generation;
    return Innermost().Next();
}

bool TqxSqlContext::Done() const {
    return Innermost().Done();
}

bool TqxSqlContext::BreakCalled() const {
    return Innermost().FBreakCalled;
}

// With a main block, a loop and a block inside it, the block and the loop are broken and the main
// block goes on after the loop.
void TqxSqlContext::Break() {
    ++Generation;
    if (FExecScopes)
        for (auto scope = FExecScopes->rbegin(); scope != FExecScopes->rend(); ++scope) {
            (*scope)->Break();
            if ((*scope)->FScopeType == estLoop)
                return;
        }
    throw EqxInternalSQLException(u"BREAK may not appear outside loops");
}

void TqxSqlContext::Continue() {
    ++Generation;
    if (FExecScopes)
        for (auto scope = FExecScopes->rbegin(); scope != FExecScopes->rend(); ++scope) {
            // The type is tested before breaking, unlike in Break and Return: the loop itself must
            // stay unmarked, or BreakCalled would report it as left and not merely at the end of
            // one run.
            if ((*scope)->FScopeType == estLoop) {
                (*scope)->Continue();
                return;
            }
            (*scope)->Break();
        }
    throw EqxInternalSQLException(u"CONTINUE may not appear outside loops");
}

void TqxSqlContext::Return() {
    ++Generation;
    if (FExecScopes)
        for (auto scope = FExecScopes->rbegin(); scope != FExecScopes->rend(); ++scope) {
            (*scope)->Break();
            // Loops do not stop the walk here, so every enclosing loop is marked broken as well
            // and none starts another run.
            if ((*scope)->FScopeType == estMainBlock)
                return;
        }
    throw EqxInternalSQLException(u"RETURN may not appear outside loops");
}

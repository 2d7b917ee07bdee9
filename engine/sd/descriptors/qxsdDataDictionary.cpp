/*
 * Builds, checks, compares and clears the in-memory description of a table: its fields, records,
 * blobs, indices, auto-increment part, custom descriptors and nested tables. A table owns its
 * parts, and a list of tables owns further tables, so clearing, validation and comparison run down
 * that tree. The dictionary is the root; it adds files, a stream descriptor, a format version and
 * a read-only state, which changing calls test before they touch anything. Part classes can be
 * chosen by the caller but are checked against their family first. Class registration and a
 * process-wide locale switch sit beside this, and the switch steers both clearing and build-time
 * validation.
 */
#include "engine/sd/descriptors/qxsdDataDictionary.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/threads/qxllCommandLine.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/sd/keys/qxsdFilterEngineSQL.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/descriptors/qxsdTableMapperDescriptorBase.h"
#include "engine/sd/keys/qxsdValidationEngine.h"

namespace {

// Shared by the whole process. Clearing a dictionary and validating it for a build both read it,
// so a change takes effect at the next such call and leaves existing dictionaries as they are
// until then.
std::atomic<bool> gDisable30900LocaleFixes{false};

// The class reference of a part (aDefault when aClass is nullptr), checked
// before anything changes: a class outside the family of T, or an abstract
// one, raises qxeUnsupportedDescriptor with the kind.
template <class T>
const typename T::ClassRefType& partClass(const TqxClass* aClass, const TqxClass& aDefault,
                                          std::u16string_view aKind) {
    const TqxClass& chosen = aClass != nullptr ? *aClass : aDefault;
    const auto* cls = dynamic_cast<const typename T::ClassRefType*>(&chosen);
    // The null test must stay first, because the other two conditions dereference cls.
    if (cls == nullptr || !cls->InheritsFrom(T::StaticClass()) || cls->IsAbstract())
        qxRaiseClassNotSupported(aKind, chosen.ClassName());
    return *cls;
}

// A part of a class whose reference is shared with a family root above T.
template <class T, class Ref, class... Args>
std::unique_ptr<T> createDictionaryPart(const Ref& aClass, Args... aArgs) {
    // The static_cast down to T holds only for a class that partClass<T> has accepted, since
    // Create returns the family root's pointer type. Ownership passes through release() straight
    // into the new unique_ptr.
    return std::unique_ptr<T>(static_cast<T*>(aClass.Create(aArgs...).release()));
}

template <class T>
bool sameDictionaryPart(const T* a, const T* b) {
    // Two missing parts count as equal, and a missing part never equals a present one. Past this
    // test both pointers can be dereferenced.
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->IsEqual(*b);
}

// Template deduction does not see through unique_ptr to a raw pointer, so this overload lets the
// IsEqual methods pass their owning members directly.
template <class T>
bool sameDictionaryPart(const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) {
    return sameDictionaryPart(a.get(), b.get());
}

} // namespace

bool qxDisable30900LocaleFixes() {
    // Relaxed order is enough because the flag is read for its own value and does not announce
    // other data.
    return gDisable30900LocaleFixes.load(std::memory_order_relaxed);
}

void qxSetDisable30900LocaleFixes(bool aValue) {
    gDisable30900LocaleFixes.store(aValue, std::memory_order_relaxed);
}

void qxRegisterDataDictionaryClasses() {
    static std::once_flag once;
    // Repeated and concurrent calls are harmless: one caller runs the body while others wait for
    // it. If the body raises, call_once leaves the flag unset and the next call runs it again from
    // the top.
    std::call_once(once, [] {
        // The command line can only turn the switch on. Without it, a value set earlier through
        // qxSetDisable30900LocaleFixes stays in force.
        if (qxCommandLineSwitch(u"Disable30900LocaleFixes"))
            qxSetDisable30900LocaleFixes(true);
        TqxRegisterableClasses::Register(TqxFileDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxFilesDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxLocaleDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxFieldDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxRefKeyDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxCompKeyDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxNoNullCompKeyDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxKeyFieldDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxTextKeyFieldDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxExtTextKeyFieldDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxIndexDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxFieldsDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseIndicesDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxMainIndicesDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxTablesDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxNestedTableDescriptor::StaticClass());
        qxRegisterStorageDescriptorClasses();
        qxRegisterDefaultValueClasses();
        qxRegisterValidationDescriptorClasses();
        qxRegisterValidationEngineClasses();
        qxRegisterCustomDescriptorClasses();
        qxRegisterRefIntegrityDescriptorClasses();
        qxRegisterTableMapperDescriptorClasses();
        qxRegisterFulltextDescriptorClasses();
        // The filter units' classes.
        qxRegisterCallbackFilterClasses();
        qxRegisterSimpleExpressionFilterClasses();
        qxRegisterSqlFilterClasses();
        // The key-field engines, by their own names.
        qxRegisterKeyFieldEngines();
    });
}

// ---- TqxBaseTableDescriptor -----------------------------------------------------------

TqxBaseTableDescriptor::TqxBaseTableDescriptor(TqxPersistent* aParent)
    : TqxLocalizedDictionaryItem(aParent) {
    // These three parts exist from here to the destructor and are emptied in place when the table
    // is cleared. The record, blob, auto-increment and indices parts start out null and come and
    // go through their Add and Remove methods.
    tdFieldsDescriptor = std::make_unique<TqxFieldsDescriptor>(this);
    tdCustomDescsDescriptor = std::make_unique<TqxCustomDescsDescriptor>(this);
    tdTablesDescriptor = std::make_unique<TqxTablesDescriptor>(this);
}

TqxBaseTableDescriptor::~TqxBaseTableDescriptor() {
    // The constraint list goes first, so a part that removes its constraint name during teardown
    // finds an empty list, which diRemoveConstraintName accepts quietly.
    tdConstraints.clear();
    try {
        // tdClearParts is called directly because, unlike Clear and tdClear, it makes no read-only
        // check of its own that could stop the teardown.
        tdClearParts();
    } catch (...) {
        // A destructor never raises; what is left goes with the members.
    }
    // The permanent parts go in the reverse of the order in which the constructor made them, while
    // the table's other members still exist.
    tdTablesDescriptor.reset();
    tdCustomDescsDescriptor.reset();
    tdFieldsDescriptor.reset();
}

// Replaces any present record descriptor; a null class picks the family's base class. The table
// keeps ownership, so the returned pointer is dead after the next Add, Remove or Clear that drops
// the part.
TqxBaseRecordDescriptor* TqxBaseTableDescriptor::AddRecordDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    // The class is checked before the old part is dropped, so an unsuitable class raises and
    // leaves the table as it was.
    const auto& cls = partClass<TqxBaseRecordDescriptor>(
        aClass, TqxBaseRecordDescriptor::StaticClass(), u"RecordDescriptor");
    // The old part is destroyed before its successor is made. If Create raises, the table is left
    // with no record descriptor.
    tdRecordDescriptor.reset();
    tdRecordDescriptor = cls.Create(this, qxRecordHeaderSection);
    return tdRecordDescriptor.get();
}

TqxBaseBlobDescriptor* TqxBaseTableDescriptor::AddBlobDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    // The default here is the concrete heap class, whereas the record and auto-increment parts
    // fall back to the base class of their family.
    const auto& cls = partClass<TqxBaseBlobDescriptor>(aClass, TqxHeapBlobDescriptor::StaticClass(),
                                                       u"BlobDescriptor");
    tdBlobDescriptor.reset();
    tdBlobDescriptor = cls.Create(this, qxBlobHeaderSection);
    return tdBlobDescriptor.get();
}

TqxBaseAutoIncDescriptor* TqxBaseTableDescriptor::AddAutoIncDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    const auto& cls = partClass<TqxBaseAutoIncDescriptor>(
        aClass, TqxBaseAutoIncDescriptor::StaticClass(), u"AutoIncDescriptor");
    tdAutoIncDescriptor.reset();
    tdAutoIncDescriptor = cls.Create(this, qxAutoIncHeaderSection);
    return tdAutoIncDescriptor.get();
}

TqxMainIndicesDescriptor* TqxBaseTableDescriptor::AddIndicesDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    // The main indices class shares the class reference of the indices root.
    const auto& cls = partClass<TqxMainIndicesDescriptor>(
        aClass, TqxMainIndicesDescriptor::StaticClass(), u"IndicesDescriptor");
    // Goes through the Remove method rather than a bare reset, so that the old indices are cleared
    // while the table still points at them.
    RemoveIndicesDescriptor();
    tdIndicesDescriptor = createDictionaryPart<TqxMainIndicesDescriptor>(cls, this, qxIndicesHeaderSection);
    return tdIndicesDescriptor.get();
}

void TqxBaseTableDescriptor::RemoveRecordDescriptor() {
    CheckReadOnly();
    tdRecordDescriptor.reset();
}

void TqxBaseTableDescriptor::RemoveBlobDescriptor() {
    CheckReadOnly();
    tdBlobDescriptor.reset();
}

void TqxBaseTableDescriptor::RemoveAutoIncDescriptor() {
    CheckReadOnly();
    tdAutoIncDescriptor.reset();
}

void TqxBaseTableDescriptor::RemoveIndicesDescriptor() {
    CheckReadOnly();
    if (!tdIndicesDescriptor)
        return;
    // reset() nulls the member before it destroys the object. Clearing first lets the indices go
    // while tdIndicesDescriptor, and a lookup through FindRelatedDescriptorOfType, still reach
    // their container.
    tdIndicesDescriptor->Clear(true);
    tdIndicesDescriptor.reset();
}

// Creates the default indices part only when none exists. An existing one is returned without a
// read-only check, so the call raises on a read-only dictionary just when something would have to
// be added.
TqxMainIndicesDescriptor* TqxBaseTableDescriptor::EnsureIndicesDescriptor() {
    if (!tdIndicesDescriptor)
        AddIndicesDescriptor();
    return tdIndicesDescriptor.get();
}

void TqxBaseTableDescriptor::EnsureAutoIncDescriptor() {
    if (!tdAutoIncDescriptor)
        AddAutoIncDescriptor();
}

void TqxBaseTableDescriptor::EnsureBlobDescriptor() {
    if (!tdBlobDescriptor)
        AddBlobDescriptor();
}

int32_t TqxBaseTableDescriptor::GetFieldFromName(std::u16string_view aFieldName) const {
    return tdFieldsDescriptor->GetFieldFromName(aFieldName);
}

int32_t TqxBaseTableDescriptor::GetIndexFromName(std::u16string_view aIndexName) const {
    // A table without an indices part answers -1 instead of raising.
    return tdIndicesDescriptor ? tdIndicesDescriptor->GetIndexFromName(aIndexName) : -1;
}

// Walks a colon-separated path from this table: "." stays, ".." goes up, and another segment names
// a nested table. From table T, "a:..:b" visits a, returns to T and ends at T's table b. An empty
// path gives this table itself.
TqxBaseTableDescriptor* TqxBaseTableDescriptor::GetChild(std::u16string_view aChildName) {
    TqxBaseTableDescriptor* table = this;
    std::u16string_view rest = aChildName;
    while (!rest.empty()) {
        const size_t colon = rest.find(u':');
        const std::u16string_view head = rest.substr(0, colon);
        // With no colon left, head has taken the whole remainder and rest becomes empty, which
        // ends the loop. A trailing colon does the same, so "a:" leads to a.
        rest = colon == std::u16string_view::npos ? std::u16string_view() : rest.substr(colon + 1);
        if (head == u".")
            continue;
        if (head == u"..") {
            // The direct owner of a nested table is a list of tables, not a table, so the search
            // climbs until it meets a table. Going above the topmost one raises.
            table = table->FindParent<TqxBaseTableDescriptor>();
            if (table == nullptr)
                throw EqxBaseTableDescriptorException(qxeTableDoesNotExist);
            continue;
        }
        // Raises qxeTableDoesNotExist for an unknown name, so table is never null at the top of
        // the loop.
        table = table->tdTablesDescriptor->GetTableDescriptorFromName(head);
    }
    return table;
}

void TqxBaseTableDescriptor::GetConstraints(TStringList& aStrings) const {
    aStrings.Clear();
    // The names come out sorted, because diAddConstraintName keeps tdConstraints in that order.
    for (const auto& [name, item] : tdConstraints)
        aStrings.AddObject(name, item);
}

TqxDictionaryItem* TqxBaseTableDescriptor::GetConstraintByName(std::u16string_view aName) const {
    // The binary search relies on the order kept by diAddConstraintName, so both must use the same
    // comparison.
    const auto pos = std::lower_bound(tdConstraints.begin(), tdConstraints.end(), aName,
                                      [](const auto& entry, std::u16string_view n) {
                                          return qxCompareNamesIC(entry.first, n) < 0;
                                      });
    // lower_bound gives the first entry not below aName, which need not be a match. With "Alpha"
    // and "Gamma" stored, a search for "Beta" lands on "Gamma", and the name test turns that into
    // null.
    if (pos == tdConstraints.end() || !qxSameNameIC(pos->first, aName))
        return nullptr;
    return pos->second;
}

int32_t TqxBaseTableDescriptor::tdGetBookmarkSize(int32_t aIndex) const {
    constexpr int32_t bookmarkHeadSize = 24;
    // Without indices the size is the fixed head alone and aIndex is not looked at. With indices,
    // a key of 8 bytes gives 24 + 8 = 32, and an index out of range raises in tdGetKeyLen.
    if (!tdIndicesDescriptor)
        return bookmarkHeadSize;
    return bookmarkHeadSize + tdGetKeyLen(aIndex);
}

int32_t TqxBaseTableDescriptor::tdGetKeyLen(int32_t aIndex) const {
    // tdIndexOutOfBounds always throws, so the line below runs only with an indices part and an
    // index from 0 to IndexCount() - 1.
    if (!tdIndicesDescriptor || aIndex < 0 || aIndex >= tdIndicesDescriptor->IndexCount())
        tdIndexOutOfBounds(aIndex);
    return tdIndicesDescriptor->Index(aIndex)->KeyDescriptor()->KeyLength();
}

void TqxBaseTableDescriptor::tdIndexOutOfBounds(int32_t aIndex) const {
    throw EqxBaseTableDescriptorException(qxeInvalidDescriptorNumber, "Index out of bounds: %d",
                                          aIndex);
}

void TqxBaseTableDescriptor::Clear() {
    CheckReadOnly();
    // In a dictionary this reaches its own tdClear, where false asks for the default parts to be
    // put back after emptying.
    tdClear(false);
}

// The flag has no effect at this level, since a plain table has no default parts to restore. The
// dictionary's version gives it meaning.
void TqxBaseTableDescriptor::tdClear(bool) {
    CheckReadOnly();
    tdClearParts();
}

// Empties the permanent parts in place and destroys the optional ones, so afterwards the record,
// blob, locale, auto-increment and indices pointers are null. The indices go before the fields,
// and the nested tables go last.
void TqxBaseTableDescriptor::tdClearParts() {
    tdCustomDescsDescriptor->Clear();
    if (tdIndicesDescriptor) {
        tdIndicesDescriptor->Clear(true);
        tdIndicesDescriptor.reset();
    }
    // Validations are tested as well as the field count, because they can be present when there
    // are no fields.
    if (tdFieldsDescriptor->FieldCount() > 0 || tdFieldsDescriptor->Validations() != nullptr)
        tdFieldsDescriptor->Clear(true);
    tdRecordDescriptor.reset();
    tdBlobDescriptor.reset();
    ldiLocaleDescriptor.reset();
    tdAutoIncDescriptor.reset();
    tdTablesDescriptor->Clear();
}

namespace {

// Whether aInner is aOuter or lies below it.
bool isWithin(const TqxDictionaryItem& aInner, const TqxDictionaryItem& aOuter) {
    // Climbs the owner chain from aInner. An item counts as within itself, so assigning a table to
    // itself is caught too. The climb ends without a match at the top of the chain or at an owner
    // that is not a dictionary item.
    for (const TqxPersistent* p = &aInner; p != nullptr;) {
        if (p == &aOuter)
            return true;
        const auto* item = dynamic_cast<const TqxDictionaryItem*>(p);
        p = item != nullptr ? item->GetOwner() : nullptr;
    }
    return false;
}

} // namespace

void TqxBaseTableDescriptor::AssignOnlyFields(const TqxBaseTableDescriptor& aSource) {
    CheckReadOnly();
    // A source inside this table would be emptied by the clearing below, and
    // one above it would grow with every nested copy: copy it aside first.
    if (isWithin(aSource, *this) || isWithin(*this, aSource)) {
        // The temporary has no owner, so neither containment test can hold between it and the
        // source, nor between it and this table. Each of the two calls below therefore takes the
        // direct path, and the recursion ends there.
        TqxNestedTableDescriptor copy(nullptr, u"");
        copy.AssignOnlyFields(aSource);
        AssignOnlyFields(copy);
        return;
    }
    tdClear(false);
    // The locale is created with the source's own class before Assign, so a derived locale class
    // survives the copy. The same is done for each field below.
    if (const TqxLocaleDescriptor* locale = aSource.LocaleDescriptor())
        AddLocaleDescriptor(&locale->ClassType())->Assign(*locale);
    const TqxFieldsDescriptor& fields = *aSource.FieldsDescriptor();
    for (int32_t i = 0; i < fields.FieldCount(); ++i) {
        const TqxFieldDescriptor& source = *fields.Field(i);
        // A field takes over its name, description, type, units, decimals and class, then its
        // locale. Nothing else is read from the source field.
        TqxFieldDescriptor* field = tdFieldsDescriptor->AddField(
            source.Name(), source.Description(), source.Type(), source.Units(), source.Decimals(),
            false, &source.ClassType());
        if (const TqxLocaleDescriptor* locale = source.LocaleDescriptor())
            field->AddLocaleDescriptor(&locale->ClassType())->Assign(*locale);
    }
    const TqxTablesDescriptor& tables = *aSource.TablesDescriptor();
    for (int32_t i = 0; i < tables.TableCount(); ++i) {
        const TqxNestedTableDescriptor& source = *tables.TableDescriptor(i);
        // Nested tables are copied by the same method, so each level gets its own fields and its
        // own fresh record descriptor.
        tdTablesDescriptor->AddTable(source.Name(), &source.ClassType())->AssignOnlyFields(source);
    }
    // The cast is sound because the class asked for is exactly the heap record class. The source's
    // record descriptor is not consulted: the copy gets the "Variable" engine and the default
    // compression engine whatever the source uses.
    auto* record = static_cast<TqxHeapRecordDescriptor*>(
        AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
    record->SetRecordEngine(u"Variable");
    record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(
        qxDefaultRecordCompressionEngine);
}

bool TqxBaseTableDescriptor::IsIndexDescValid(TqxIndexDescriptor& aIndexDesc) {
    // An empty constraint name skips the uniqueness test. The test does not ask who holds the
    // name, so an index that is already registered under its own constraint name is rejected as
    // well.
    if (!aIndexDesc.ConstraintName().empty() &&
        GetConstraintByName(aIndexDesc.ConstraintName()) != nullptr)
        return false;
    return aIndexDesc.IsValidFor(*this);
}

void TqxBaseTableDescriptor::diAddConstraintName(const std::u16string& aName,
                                                 TqxDictionaryItem* aItem) {
    // Finds the place where the name belongs. Inserting there keeps the list sorted, which the
    // binary search in GetConstraintByName needs.
    const auto pos = std::lower_bound(tdConstraints.begin(), tdConstraints.end(), aName,
                                      [](const auto& entry, std::u16string_view n) {
                                          return qxCompareNamesIC(entry.first, n) < 0;
                                      });
    // An equal name can only sit at the position found, so one comparison proves uniqueness. The
    // list is unchanged when this raises.
    if (pos != tdConstraints.end() && qxSameNameIC(pos->first, aName))
        throw EqxBaseTableDescriptorException(qxeNameNotUnique,
                                              "Constraint name already in use: \"%s\"", aName);
    tdConstraints.insert(pos, {aName, aItem});
}

void TqxBaseTableDescriptor::diRemoveConstraintName(const std::u16string& aName,
                                                    TqxDictionaryItem*) {
    // Entries are matched by name alone and the item argument is ignored. An unknown name does
    // nothing, which teardown relies on after the list has been cleared.
    const auto pos =
        std::find_if(tdConstraints.begin(), tdConstraints.end(),
                     [&](const auto& entry) { return qxSameNameIC(entry.first, aName); });
    if (pos != tdConstraints.end())
        tdConstraints.erase(pos);
    // Gives the vector's storage back once the last name has gone; clear or erase alone would keep
    // the capacity.
    if (tdConstraints.empty())
        tdConstraints.shrink_to_fit();
}

bool TqxBaseTableDescriptor::FindRelatedDescriptorOfType(const TqxClass& aClass,
                                                         TqxDictionaryItem*& aDescriptor,
                                                         TqxDictionaryItem* aFrom) {
    // Pairs the base class of each part family with the part held now, so a request for a derived
    // class is answered by the entry of its family.
    const std::pair<const TqxClass*, TqxDictionaryItem*> parts[] = {
        {&TqxTablesDescriptor::StaticClass(), tdTablesDescriptor.get()},
        {&TqxCustomDescsDescriptor::StaticClass(), tdCustomDescsDescriptor.get()},
        {&TqxFieldsDescriptor::StaticClass(), tdFieldsDescriptor.get()},
        {&TqxMainIndicesDescriptor::StaticClass(), tdIndicesDescriptor.get()},
        {&TqxBaseBlobDescriptor::StaticClass(), tdBlobDescriptor.get()},
        {&TqxBaseRecordDescriptor::StaticClass(), tdRecordDescriptor.get()},
        {&TqxBaseAutoIncDescriptor::StaticClass(), tdAutoIncDescriptor.get()},
    };
    for (const auto& [cls, part] : parts)
        if (aClass.InheritsFrom(*cls)) {
            // The answer is true even when the part is null: the family belongs to this table, and
            // the search must not go on elsewhere for a part that is merely absent.
            aDescriptor = part;
            return true;
        }
    return TqxLocalizedDictionaryItem::FindRelatedDescriptorOfType(aClass, aDescriptor, aFrom);
}

void TqxBaseTableDescriptor::CheckValid(bool aForBuild) {
    TqxLocalizedDictionaryItem::CheckValid(aForBuild);
    // The fields part and a record descriptor are mandatory. The remaining parts are checked only
    // if present, and the first problem found raises and ends the validation.
    if (!tdFieldsDescriptor)
        throw EqxBaseTableDescriptorException(qxeInvalidRecordStructure,
                                              u"FieldsDescriptor requires a minimum of one field");
    if (!tdRecordDescriptor)
        throw EqxBaseTableDescriptorException(qxeInvalidDescriptor,
                                              u"A record descriptor is required");
    tdFieldsDescriptor->CheckValid(aForBuild);
    tdRecordDescriptor->CheckValid(aForBuild);
    if (tdBlobDescriptor)
        tdBlobDescriptor->CheckValid(aForBuild);
    if (tdIndicesDescriptor)
        tdIndicesDescriptor->CheckValid(aForBuild);
    if (tdAutoIncDescriptor)
        tdAutoIncDescriptor->CheckValid(aForBuild);
    if (tdCustomDescsDescriptor)
        tdCustomDescsDescriptor->CheckValid(aForBuild);
    if (tdTablesDescriptor)
        tdTablesDescriptor->CheckValid(aForBuild);
}

bool TqxBaseTableDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxLocalizedDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseTableDescriptor*>(&aOther);
    // The null test on other must come first, as the comparisons after it read its members.
    // Constraint names are not compared here, only the parts.
    return other != nullptr && sameDictionaryPart(tdFieldsDescriptor, other->tdFieldsDescriptor) &&
           sameDictionaryPart(tdRecordDescriptor, other->tdRecordDescriptor) &&
           sameDictionaryPart(tdBlobDescriptor, other->tdBlobDescriptor) &&
           sameDictionaryPart(tdAutoIncDescriptor, other->tdAutoIncDescriptor) &&
           sameDictionaryPart(tdIndicesDescriptor, other->tdIndicesDescriptor) &&
           sameDictionaryPart(tdCustomDescsDescriptor, other->tdCustomDescsDescriptor) &&
           sameDictionaryPart(tdTablesDescriptor, other->tdTablesDescriptor);
}

// ---- TqxNestedTableDescriptor ------------------------------------------------------------

TqxNestedTableDescriptor::TqxNestedTableDescriptor(TqxPersistent* aParent,
                                                   std::u16string_view aName)
    : TqxBaseTableDescriptor(aParent), ntdName(aName) {}

std::u16string TqxNestedTableDescriptor::btdFullName() const {
    // Recurses to the outermost table and joins the names on the way back, with the separator that
    // GetChild splits on. Table b inside a parentless table a gives "a:b".
    if (const auto* table = FindParent<TqxBaseTableDescriptor>())
        return table->btdFullName() + u":" + ntdName;
    return ntdName;
}

bool TqxNestedTableDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTableDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxNestedTableDescriptor*>(&aOther);
    return other != nullptr && qxSameNameIC(ntdName, other->ntdName);
}

// ---- TqxTablesDescriptor -------------------------------------------------------------------

TqxTablesDescriptor::TqxTablesDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}

TqxTablesDescriptor::~TqxTablesDescriptor() {
    Clear();
}

// Counts the tables above this list, not the tables in it. The list held directly by a dictionary
// has depth 1, and the list of a table nested in that dictionary has depth 2.
int32_t TqxTablesDescriptor::NestingDepth() const {
    return CountOwnersOfType<TqxBaseTableDescriptor>();
}

TqxNestedTableDescriptor* TqxTablesDescriptor::AddTable(std::u16string_view aName,
                                                        const TqxClass* aClass) {
    CheckReadOnly();
    // A result other than zero is the error code to raise. The name, duplicate, depth and class
    // checks all precede the push, so a refused table leaves the list untouched.
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidTableName, false, true))
        throw EqxTablesDescriptorException(code);
    if (GetTableIndexFromName(aName) >= 0)
        throw EqxTablesDescriptorException(qxeNameNotUnique, "Duplicated table name: %s", aName);
    // The limit is on levels of nested tables below the root. If the maximum were 2, the
    // dictionary (depth 1) and its tables (depth 2) could still take a table, while one level
    // further down (depth 3) would raise.
    if (NestingDepth() > qxMaxNestedTableDepth)
        throw EqxTablesDescriptorException(qxeInvalidParameter,
                                           "Tables cannot be nested more than %d deep",
                                           qxMaxNestedTableDepth);
    const auto& cls = partClass<TqxNestedTableDescriptor>(
        aClass, TqxNestedTableDescriptor::StaticClass(), u"TableDescriptor");
    // The list owns the table. It holds pointers, so the returned address stays valid when the
    // vector grows or other tables are removed.
    tsdTables.push_back(cls.Create(this, aName));
    return tsdTables.back().get();
}

void TqxTablesDescriptor::RemoveTable(int32_t aPosition) {
    CheckReadOnly();
    // A position out of range is ignored without an error, as is an unknown name in the overload
    // below.
    if (aPosition < 0 || aPosition >= TableCount())
        return;
    // The entry leaves the list before it goes, so that its parts see a
    // consistent list while they unregister.
    std::unique_ptr<TqxNestedTableDescriptor> table = std::move(tsdTables[size_t(aPosition)]);
    // Erases the slot that the move left empty. The table itself is destroyed when the local goes
    // out of scope, after the list has closed up.
    tsdTables.erase(tsdTables.begin() + aPosition);
}

void TqxTablesDescriptor::RemoveTable(std::u16string_view aName) {
    CheckReadOnly();
    const int32_t position = GetTableIndexFromName(aName);
    if (position >= 0)
        RemoveTable(position);
}

void TqxTablesDescriptor::RenameTable(std::u16string_view aOldName, std::u16string_view aNewName) {
    CheckReadOnly();
    if (aOldName == aNewName)
        return;
    if (const uint32_t code = qxCheckIdentifier(aNewName, qxeInvalidTableName, false, true))
        throw EqxTablesDescriptorException(code);
    if (GetTableIndexFromName(aNewName) >= 0)
        throw EqxTablesDescriptorException(qxeNameNotUnique, "Duplicated table name: %s", aNewName);
    // An unknown old name raises here, after the checks on the new name, so a bad new name is
    // reported first. The table object is kept, and pointers to it stay valid.
    GetTableDescriptorFromName(aOldName)->ntdName = aNewName;
}

int32_t TqxTablesDescriptor::GetTableIndexFromName(std::u16string_view aName) const {
    for (int32_t i = 0; i < TableCount(); ++i)
        if (qxSameNameIC(tsdTables[size_t(i)]->ntdName, aName))
            return i;
    return -1;
}

TqxNestedTableDescriptor*
TqxTablesDescriptor::GetTableDescriptorFromName(std::u16string_view aName) const {
    const int32_t position = GetTableIndexFromName(aName);
    // This is the raising counterpart of GetTableIndexFromName, for callers that cannot go on
    // without the table.
    if (position < 0)
        throw EqxTablesDescriptorException(qxeTableDoesNotExist);
    return tsdTables[size_t(position)].get();
}

void TqxTablesDescriptor::GetTables(TStringList& aStrings) const {
    aStrings.Clear();
    // Entries follow list order, so the position of a name in aStrings is also its table position.
    // The tables stay owned by this list.
    for (const auto& table : tsdTables)
        aStrings.AddObject(table->ntdName, table.get());
}

void TqxTablesDescriptor::Clear() {
    while (!tsdTables.empty()) {
        // Removes from the back, so no entries have to shift. Each table leaves the list before it
        // is destroyed at the end of the pass, so its parts never see a half-destroyed entry.
        std::unique_ptr<TqxNestedTableDescriptor> table = std::move(tsdTables.back());
        tsdTables.pop_back();
    }
}

void TqxTablesDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    // Compares each table with those before it, so each pair is tested once: three tables need
    // three comparisons. Names are settled for the whole list before any table is checked in
    // depth.
    for (int32_t i = 0; i < TableCount(); ++i)
        for (int32_t j = 0; j < i; ++j)
            if (qxSameNameIC(tsdTables[size_t(j)]->ntdName, tsdTables[size_t(i)]->ntdName))
                throw EqxTablesDescriptorException(qxeNameNotUnique,
                                                   "Duplicated table descriptor name: %s",
                                                   tsdTables[size_t(i)]->ntdName);
    for (const auto& table : tsdTables)
        table->CheckValid(aForBuild);
}

bool TqxTablesDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxTablesDescriptor*>(&aOther);
    if (other == nullptr || other->TableCount() != TableCount())
        return false;
    // Compares position by position, so the same tables in another order are not equal.
    for (int32_t i = 0; i < TableCount(); ++i)
        if (!TableDescriptor(i)->IsEqual(*other->TableDescriptor(i)))
            return false;
    return true;
}

// ---- TqxDataDictionary -----------------------------------------------------------------

TqxDataDictionary::TqxDataDictionary() : TqxBaseTableDescriptor(nullptr) {
    // The parts the table descriptor made before this object was complete
    // draw their identities now, in the order they were made.
    if (diChilds)
        for (TqxDictionaryItem* child : *diChilds)
            if (child->diID == 0)
                child->diID = ddNextID();
    // Must precede Clear, which empties the files descriptor and adds the first file to it without
    // testing for null.
    ddFilesDescriptor = std::make_unique<TqxFilesDescriptor>(this);
    Clear();
}

TqxDataDictionary::~TqxDataDictionary() {
    // Everything goes while the dictionary is still whole, so that the parts
    // find it as they unregister.
    tdConstraints.clear();
    try {
        // True empties the dictionary without building default parts that would be destroyed at
        // once. tdClear also drops the read-only state, so a read-only dictionary can be torn
        // down.
        tdClear(true);
    } catch (...) {
        // A destructor never raises; what is left goes with the members.
    }
    ddStreamDescriptor.reset();
    ddFilesDescriptor.reset();
}

void TqxDataDictionary::SetVersion(int32_t aVersion) {
    CheckReadOnly();
    // Versions 1 to 4 are accepted, and any other value raises before ddVersion changes. A later
    // CheckValid for a build may still move the version on.
    if (aVersion < 1 || aVersion > 4)
        qxRaiseIncompatibleStream();
    ddVersion = aVersion;
}

void TqxDataDictionary::SetCurrentID(int32_t aValue) {
    CheckReadOnly();
    ddCurrentID = aValue;
}

void TqxDataDictionary::SetUseByteOrderForWideString(bool aValue) {
    CheckReadOnly();
    ddUseByteOrderForWideString = aValue;
}

void TqxDataDictionary::SetHeaderSignature(const TqxBlockSignature& aSignature) {
    CheckReadOnly();
    ddHeaderSignature = aSignature;
}

void TqxDataDictionary::SetEncryptionEngine(std::u16string_view aName) {
    CheckReadOnly();
    ddEncryptionEngine = aName;
}

void TqxDataDictionary::MakeReadOnly() {
    // The flag is set before the cache is switched on, so the cache is active only while changes
    // are refused. MakeWritable undoes this in reverse and switches the cache off before it allows
    // changes.
    ddReadOnly = true;
    diActivateCache();
    // Each call starts with a fresh, empty holder; MakeWritable and tdClear drop it, since its
    // content belongs to the read-only state.
    ddKeptStream = std::make_unique<TqxKeptStream>();
}

void TqxDataDictionary::MakeWritable() {
    diDeactivateCache();
    ddReadOnly = false;
    ddKeptStream.reset();
}

TqxBaseStreamDescriptor* TqxDataDictionary::AddStreamDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    // As with the table's parts, the class is checked before the present stream descriptor is
    // given up.
    const auto& cls = partClass<TqxBaseStreamDescriptor>(
        aClass, TqxBaseStreamDescriptor::StaticClass(), u"StreamDescriptor");
    ddStreamDescriptor.reset();
    ddStreamDescriptor = cls.Create(this, qxStreamHeaderSection);
    return ddStreamDescriptor.get();
}

void TqxDataDictionary::RemoveStreamDescriptor() {
    CheckReadOnly();
    ddStreamDescriptor.reset();
}

void TqxDataDictionary::tdClear(bool aEmptyOnly) {
    ddUseByteOrderForWideString = !qxDisable30900LocaleFixes();
    // Must come before the table's tdClear, whose read-only check would otherwise raise. Clear and
    // AssignOnlyFields make that check before they get here, so in practice this matters to the
    // destructor.
    ddReadOnly = false;
    ddKeptStream.reset();
    ddBaseName.clear();
    TqxBaseTableDescriptor::tdClear(aEmptyOnly);
    diDeactivateCache();
    ddFilesDescriptor->Clear(false);
    // A cleared dictionary starts at 3. Unless the locale switch is on, CheckValid for a build
    // then lifts it to 4.
    ddVersion = 3;
    ddStreamDescriptor.reset();
    ddHeaderSignature = {'Q', 'X', '!', '2'};
    ddEncryptionEngine.clear();
    // The destructor stops here, with no stream, record or indices part left.
    if (aEmptyOnly)
        return;
    // From here on the minimum is rebuilt: a stream and a record descriptor, which CheckValid
    // demands, then one file and the sequential access index. The Add methods check for read-only,
    // so this depends on the flag having been reset above.
    AddStreamDescriptor();
    AddRecordDescriptor();
    ddFilesDescriptor->AddFile(u"", qxbs4k, qxDataDictFileDescription);
    AddIndicesDescriptor()->AddIndex(qxSequentialAccessIndexName, 0, idNone,
                                     qxSequentialAccessIndexName,
                                     &TqxRefKeyDescriptor::StaticClass());
}

int32_t TqxDataDictionary::GetFileFromExt(std::u16string_view aFileExt) const {
    // The files descriptor is null until the constructor has made it and again once the destructor
    // drops it; the answer is then -1.
    return ddFilesDescriptor ? ddFilesDescriptor->GetFileFromExt(aFileExt) : -1;
}

uint32_t TqxDataDictionary::UsableBlockSize(TqxBlockSize aBlockSize) const {
    // The full block size counts as usable, with nothing deducted.
    return qxBlockSizeBytes(aBlockSize);
}

void TqxDataDictionary::CheckReadOnly() const {
    if (ddReadOnly)
        throw EqxDataDictionaryException(qxeDictionaryReadOnly);
}

bool TqxDataDictionary::diRequiresPack() const {
    // With the versions SetVersion admits, this is true for version 1 alone, and no longer once
    // CheckValid has upgraded the dictionary for a build.
    return ddVersion < 2;
}

bool TqxDataDictionary::FindRelatedDescriptorOfType(const TqxClass& aClass,
                                                    TqxDictionaryItem*& aDescriptor,
                                                    TqxDictionaryItem* aFrom) {
    // Files and stream exist only at the dictionary level, so they are answered here, with null
    // for an absent stream, and other classes are passed on to the table.
    if (aClass.InheritsFrom(TqxFilesDescriptor::StaticClass())) {
        aDescriptor = ddFilesDescriptor.get();
        return true;
    }
    if (aClass.InheritsFrom(TqxBaseStreamDescriptor::StaticClass())) {
        aDescriptor = ddStreamDescriptor.get();
        return true;
    }
    return TqxBaseTableDescriptor::FindRelatedDescriptorOfType(aClass, aDescriptor, aFrom);
}

void TqxDataDictionary::AssignOnlyFields(const TqxBaseTableDescriptor& aSource) {
    TqxBaseTableDescriptor::AssignOnlyFields(aSource);
    // The clearing inside the inherited method has put the default sequential access index back.
    // Dropping the indices part leaves a dictionary with the copied fields and no indices.
    RemoveIndicesDescriptor();
}

void TqxDataDictionary::CheckValid(bool aForBuild) {
    // Only a build may change the dictionary here; a plain check leaves version and signature
    // alone. The steps chain within one call: with the switch off, version 1 becomes 2, then 3,
    // then 4.
    if (aForBuild) {
        if (ddVersion == 1) {
            CheckReadOnly();
            // The version moves before the alignment is updated, so diRequiresPack already answers
            // false while UpdateLogRecLenAlign runs.
            ddVersion = 2;
            tdFieldsDescriptor->UpdateLogRecLenAlign();
        }
        if (ddVersion == 2) {
            CheckReadOnly();
            ddVersion = 3;
        }
        // Under the switch the table keeps collation order for wide text
        // without locale; otherwise it moves to the form that compares it by
        // code unit.
        const bool byteOrder = !qxDisable30900LocaleFixes();
        // Only 3 and 4 swap places. Byte order turns 3 into 4, collation order turns 4 back into
        // 3, and a second build with the same switch changes nothing.
        const int32_t version =
            byteOrder ? (ddVersion == 3 ? 4 : ddVersion) : (ddVersion == 4 ? 3 : ddVersion);
        // The read-only check comes only when something has to change, so a read-only dictionary
        // that is already in the right form passes a build check, and one that needs converting
        // raises.
        if (version != ddVersion || byteOrder != ddUseByteOrderForWideString) {
            CheckReadOnly();
            ddVersion = version;
            ddUseByteOrderForWideString = byteOrder;
        }
        constexpr TqxBlockSignature oldSignature = {'Q', 'X', '!', '1'};
        // A dictionary with the old signature is written with the current one from its next build
        // on; a signature other than the old one is kept.
        if (ddHeaderSignature == oldSignature) {
            CheckReadOnly();
            ddHeaderSignature = {'Q', 'X', '!', '2'};
        }
    }
    if (!ddStreamDescriptor)
        throw EqxDataDictionaryException(qxeInvalidDescriptor, u"A stream descriptor is required");
    ddStreamDescriptor->CheckValid(aForBuild);
    ddFilesDescriptor->CheckValid(aForBuild);
    TqxBaseTableDescriptor::CheckValid(aForBuild);
}

bool TqxDataDictionary::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTableDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxDataDictionary*>(&aOther);
    // Version, header signature, base name and the wide-string order flag are not compared here,
    // so two dictionaries that differ only in those can still be equal.
    return other != nullptr && qxSameNameIC(ddEncryptionEngine, other->ddEncryptionEngine) &&
           sameDictionaryPart(ddStreamDescriptor, other->ddStreamDescriptor) &&
           sameDictionaryPart(ddFilesDescriptor, other->ddFilesDescriptor);
}

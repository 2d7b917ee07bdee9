/*
 * Keeps the referential integrity part of a table's dictionary. A custom descriptor, stored in the
 * table under a fixed name, owns a list of references, and a reference owns one target cursor plus
 * lists of sources and actions. Saving and loading run down this tree: a part calls its base
 * first, then handles its own version integer and its fields, so both directions must keep the
 * same order. Class names precede the bodies of list entries, and loading turns those names back
 * into classes before it creates the objects. Field sources hold a field number and follow
 * renumbering through change notices.
 */
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdItemLists.h"
#include "engine/sd/abstract/qxsdServerEngine.h"

namespace {

// Clients from this version on read the second form of the versioned parts.

template <class E>
[[noreturn]] void incompatibleStream() {
    throw E(qxeIncompatibleStream);
}

template <class E>
[[noreturn]] void classNotSupported(std::u16string_view aKind, std::u16string_view aName) {
    throw E(qxeUnsupportedDescriptor, "%s class is not supported: %s", aKind, aName);
}

// Raised when a descriptor holds a setting that the older stream form asked for by the client
// cannot carry. Refusing the save keeps that setting from being dropped silently.
template <class E>
[[noreturn]] void incompatibleClient() {
    throw E(qxeIncompatibleVersion);
}

// A part's version integer; anything but 1 (or 2 where a second form
// exists) is refused.
template <class E>
int32_t readPartVersion(TqxReader& aReader, int32_t aHighest) {
    // The exception type is that of the calling part, so an error shows which level of the stream
    // was refused. With aHighest 1 a stored 2 is refused; with aHighest 2 it is returned and the
    // caller reads the extra field.
    const int32_t version = aReader.ReadInteger();
    if (version < 1 || version > aHighest)
        incompatibleStream<E>();
    return version;
}

// The class a caller or a stream names, which must be a concrete member of
// Root's family.
template <class Root, class E>
const typename Root::ClassRefType& familyClass(const TqxClass& aClass, std::u16string_view aKind) {
    // All three tests are needed: the cast gives the typed class reference whose Create the
    // callers use, InheritsFrom confirms the family, and an abstract class could not be
    // instantiated.
    const auto* cls = dynamic_cast<const typename Root::ClassRefType*>(&aClass);
    if (cls == nullptr || !cls->InheritsFrom(Root::StaticClass()) || cls->IsAbstract())
        classNotSupported<E>(aKind, aClass.ClassName());
    return *cls;
}

// Stream counterpart of familyClass: it consumes a class name and looks it up within Root's
// family. An unknown or abstract class throws before any object is created for the entry.
template <class Root, class E>
const typename Root::ClassRefType& readFamilyClass(TqxReader& aReader, std::u16string_view aKind) {
    const std::u16string name = aReader.ReadString();
    const auto* cls = TqxBaseRegisterableDescriptor::FindDescriptorClass<Root>(name);
    if (cls == nullptr || cls->IsAbstract())
        classNotSupported<E>(aKind, name);
    return *cls;
}

// A position outside the list does nothing.
template <class T>
void removeAt(TqxOwnedItems<T>& aList, int32_t aPosition) {
    // With three entries, positions 0 to 2 remove something, while -1 and 3 fall through.
    if (aPosition >= 0 && size_t(aPosition) < aList.size())
        qxRemoveItem(aList, size_t(aPosition));
}

// Matches by address and not by IsEqual, so an equal descriptor that lives elsewhere is not
// mistaken for the entry. A pointer that is not in the list changes nothing.
template <class T>
void removeSame(TqxOwnedItems<T>& aList, const T* aDescriptor) {
    const auto pos = std::find_if(aList.begin(), aList.end(),
                                  [&](const auto& entry) { return entry.get() == aDescriptor; });
    if (pos != aList.end())
        qxRemoveItem(aList, size_t(pos - aList.begin()));
}

// Empties the list from the back, so three entries go in the order 2, 1, 0 and those still waiting
// keep their positions. An empty list is left as it is.
template <class T>
void freeFromLast(TqxOwnedItems<T>& aList) {
    while (!aList.empty())
        qxRemoveItem(aList, aList.size() - 1);
}

// Each element: String class name, then the element's body.
template <class T>
void writeClassedList(TqxWriter& aWriter, const TqxOwnedItems<T>& aList, int32_t aClientVersion) {
    // No count is written. The loaders read until EndOfList, so both markers are needed even when
    // the list is empty.
    aWriter.WriteListBegin();
    for (const auto& entry : aList) {
        aWriter.WriteString(entry->ClassName());
        entry->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteListEnd();
}

} // namespace

// ---- TqxBaseTargetCursorDescriptor ----------------------------------------------------

TqxBaseTableDescriptor& TqxBaseTargetCursorDescriptor::OwnTable() const {
    // Precondition: the cursor has a table among its parents, since the parent found is used as a
    // table straight away.
    return *static_cast<TqxBaseTableDescriptor*>(
        GetParentOfType(TqxBaseTableDescriptor::StaticClass()));
}

// Tables are matched by full name and not by address. ReferencedTableName comes from the concrete
// cursor and is asked only once the item has proved to be a table, because for a relative cursor
// it means a lookup in the tree.
bool TqxBaseTargetCursorDescriptor::References(const TqxDictionaryItem* aItem) const {
    if (TqxDictionaryItem::References(aItem))
        return true;
    const auto* table = dynamic_cast<const TqxBaseTableDescriptor*>(aItem);
    return table != nullptr && qxSameNameIC(table->btdFullName(), ReferencedTableName());
}

void TqxBaseTargetCursorDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    // This level has no fields, but its version still takes a place in the stream. LoadFromReader
    // reads it back, and leaving it out would shift everything the derived cursors write after it.
    aWriter.WriteInteger(1);
}

void TqxBaseTargetCursorDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    readPartVersion<EqxBaseTargetCursorDescriptorException>(aReader, 1);
}

// ---- TqxCloneTargetCursorDescriptor ---------------------------------------------------

std::u16string TqxCloneTargetCursorDescriptor::ReferencedTableName() const {
    // The target is the very table that holds the reference. Nothing is stored for it, so the
    // answer always comes from that table's present name.
    return OwnTable().btdFullName();
}

void TqxCloneTargetCursorDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                  int32_t aClientVersion) const {
    TqxBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxCloneTargetCursorDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTargetCursorDescriptor::LoadFromReader(aReader);
    readPartVersion<EqxCloneTargetCursorDescriptorException>(aReader, 1);
}

// ---- TqxTableTargetCursorDescriptor ---------------------------------------------------

void TqxTableTargetCursorDescriptor::SetTableName(std::u16string_view aName) {
    CheckReadOnly();
    // The validation result doubles as the error code, with 0 meaning valid. The assignment comes
    // last, so a refused name leaves the old one in place.
    if (const uint32_t code = qxValidateTableName(aName, true, false))
        throw EqxTableTargetCursorDescriptorException(code);
    ttcTableName = aName;
}

// A non-empty password ties the descriptor to newer clients: SaveToWriter then refuses any client
// version below qxVersionDictionaryTree.
void TqxTableTargetCursorDescriptor::SetPassword(std::u16string_view aPassword) {
    CheckReadOnly();
    ttcPassword = aPassword;
}

std::u16string TqxTableTargetCursorDescriptor::ReferencedTableName() const {
    return ttcTableName;
}

void TqxTableTargetCursorDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTargetCursorDescriptor::CheckValid(aForBuild);
    // Repeats the setter's test because a name can also arrive through LoadFromReader, which
    // stores it unchecked, or may never have been set at all.
    if (const uint32_t code = qxValidateTableName(ttcTableName, true, false))
        throw EqxTableTargetCursorDescriptorException(code);
}

bool TqxTableTargetCursorDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTargetCursorDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxTableTargetCursorDescriptor*>(&aOther);
    return other != nullptr && qxSameNameIC(ttcTableName, other->ttcTableName);
}

void TqxTableTargetCursorDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                  int32_t aClientVersion) const {
    // Older clients get form 1, without a password; from qxVersionDictionaryTree on, form 2 is
    // written. The refusal stands before the base part is saved, so the writer has received
    // nothing from this descriptor when it throws.
    const int32_t version = aClientVersion < qxVersionDictionaryTree ? 1 : 2;
    if (version == 1 && !ttcPassword.empty())
        incompatibleClient<EqxTableTargetCursorDescriptorException>();
    TqxBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(version);
    aWriter.WriteString(ttcTableName);
    if (version == 2)
        aWriter.WriteWideString(ttcPassword);
}

void TqxTableTargetCursorDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTargetCursorDescriptor::LoadFromReader(aReader);
    const int32_t version = readPartVersion<EqxTableTargetCursorDescriptorException>(aReader, 2);
    ttcTableName = aReader.ReadString();
    // A form 1 part ends after the table name, so ttcPassword keeps the value it had before
    // loading.
    if (version == 2)
        ttcPassword = aReader.ReadWideString();
}

// ---- TqxRelativeTargetCursorDescriptor ------------------------------------------------

void TqxRelativeTargetCursorDescriptor::SetTableName(std::u16string_view aPath) {
    CheckReadOnly();
    // Any validation failure is reported as qxeInvalidTableName, unlike in the table cursor, which
    // passes the validator's own code on. The setter judges only the text of the path; whether it
    // leads to a table is tested in CheckValid.
    if (qxValidateChildTableNames(aPath) != 0)
        throw EqxRelativeTargetCursorDescriptorException(qxeInvalidTableName);
    rtcTableName = aPath;
}

TqxBaseTableDescriptor& TqxRelativeTargetCursorDescriptor::ReferencedTable() const {
    TqxBaseTableDescriptor* from;
    // A leading dot makes the path start at the table that holds the reference; anything else, an
    // empty path included, starts at the data dictionary. So ".Lines" is looked up from OwnTable
    // and "Orders" from the dictionary. GetChild receives the whole path, dot included.
    if (!rtcTableName.empty() && rtcTableName.front() == u'.')
        from = &OwnTable();
    else
        from = static_cast<TqxDataDictionary*>(GetParentOfType(TqxDataDictionary::StaticClass()));
    return *from->GetChild(rtcTableName);
}

std::u16string TqxRelativeTargetCursorDescriptor::ReferencedTableName() const {
    // The path is resolved anew on each call and nothing is cached, so the result reflects the
    // table tree as it stands now.
    return ReferencedTable().btdFullName();
}

void TqxRelativeTargetCursorDescriptor::CheckValid(bool aForBuild) {
    TqxBaseTargetCursorDescriptor::CheckValid(aForBuild);
    if (qxValidateChildTableNames(rtcTableName) != 0)
        throw EqxRelativeTargetCursorDescriptorException(qxeInvalidTableName);
    // The result is dropped on purpose: the call is made for the lookup itself. It follows the
    // syntax test so that only a well-formed path is resolved.
    ReferencedTable();
}

bool TqxRelativeTargetCursorDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseTargetCursorDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxRelativeTargetCursorDescriptor*>(&aOther);
    // Compares the stored paths, not the tables they lead to. No lookup is needed, and two
    // different spellings of a path to one table count as different.
    return other != nullptr && qxSameNameIC(rtcTableName, other->rtcTableName);
}

void TqxRelativeTargetCursorDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                     int32_t aClientVersion) const {
    TqxBaseTargetCursorDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteString(rtcTableName);
}

void TqxRelativeTargetCursorDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseTargetCursorDescriptor::LoadFromReader(aReader);
    readPartVersion<EqxRelativeTargetCursorDescriptorException>(aReader, 1);
    // The path is stored as read, without validation or lookup. Both happen later in CheckValid,
    // so loading does not depend on the target table being present already.
    rtcTableName = aReader.ReadString();
}

// ---- Sources --------------------------------------------------------------------------

template <class Exception>
void TqxSkipOnNullDictionaryItem<Exception>::SaveToWriter(TqxWriter& aWriter,
                                                          int32_t aClientVersion) const {
    // Form 1 has no place for the flag. A set flag is therefore refused for an older client,
    // before anything is written, while a cleared flag is simply left out.
    const int32_t version = aClientVersion < qxVersionDictionaryTree ? 1 : 2;
    if (version == 1 && sndiSkipOnNull)
        incompatibleClient<Exception>();
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(version);
    if (version == 2)
        aWriter.WriteBoolean(sndiSkipOnNull);
}

template <class Exception>
void TqxSkipOnNullDictionaryItem<Exception>::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    // The version is consumed in either case. Form 1 carries no flag, so sndiSkipOnNull then keeps
    // its earlier value.
    if (readPartVersion<Exception>(aReader, 2) == 2)
        sndiSkipOnNull = aReader.ReadBoolean();
}

// The template's bodies are defined in this source file, so other source files can link only
// against the instantiations named here. A further exception type would need its own line.
template class TqxSkipOnNullDictionaryItem<EqxBaseSourceDescriptorException>;
template class TqxSkipOnNullDictionaryItem<EqxBaseActionDescriptorException>;

TqxFieldSourceDescriptor::TqxFieldSourceDescriptor(TqxPersistent* aParent)
    : TqxBaseSourceDescriptor(aParent) {
    // From here on the source receives diFieldNumberChanged calls. The base constructor has
    // already been given the parent, which is needed to reach the fields list.
    diAddFieldChangeNotify();
}

TqxFieldSourceDescriptor::~TqxFieldSourceDescriptor() {
    // Registration must end with the object, or a later notice would go to freed memory. The try
    // block is needed because an exception that leaves a destructor ends the program.
    try {
        diRemoveFieldChangeNotify();
    } catch (...) {
        // A destructor never raises; a fields list that cannot be found is
        // gone with its table.
    }
}

TqxFieldDescriptor* TqxFieldSourceDescriptor::SourceField() {
    auto* fields = static_cast<TqxFieldsDescriptor*>(
        GetRelatedDescriptorOfType(TqxFieldsDescriptor::StaticClass()));
    // With five fields, numbers 0 to 4 are accepted. The value -1 of a source that names no field
    // yet throws here, as does a missing fields list, which CheckValid by contrast tolerates.
    if (fields == nullptr || fsdFieldNumber < 0 || fsdFieldNumber >= fields->FieldCount())
        throw EqxFieldSourceDescriptorException(qxeInvalidDescriptor, "Invalid field number: %d",
                                                fsdFieldNumber);
    return fields->Field(fsdFieldNumber);
}

void TqxFieldSourceDescriptor::diFieldNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) {
    const int32_t n = fsdFieldNumber;
    if (aBefore) {
        // Changes are announced twice. The call before the change can only veto, and does so when
        // the field in use is to be removed: with n = 3, aOld = 3 and aNew = -1 it throws, while a
        // move from 3 to 1 passes. The call after the change adjusts the number. The n >= 0 test
        // keeps a source without a field from blocking anything.
        if (aNew == -1 && aOld == n && n >= 0) {
            // The fields list is looked up only to put a name in the message. If it cannot be
            // found or is too short, the bare number is shown, so building the error does not fail
            // itself.
            const auto* fields = FindRelated<TqxFieldsDescriptor>();
            throw EqxFieldSourceDescriptorException(
                qxeObjectInUse, "Cannot remove field %s because it is still referenced by an index",
                fields != nullptr && n < fields->FieldCount() ? fields->Field(n)->Name()
                                                              : qxIntToStr(n));
        }
        return;
    }
    // A source that names no field yet (-1) stays so.
    fsdFieldNumber = qxFollowNumber(n, aOld, aNew);
}

void TqxFieldSourceDescriptor::CheckValid(bool aForBuild) {
    TqxBaseSourceDescriptor::CheckValid(aForBuild);
    const auto* fields = FindRelated<TqxFieldsDescriptor>();
    // The range test applies only when a fields list can be found; without one there is no count
    // to compare with, and the number is let through.
    if (fields != nullptr && (fsdFieldNumber < 0 || fsdFieldNumber >= fields->FieldCount()))
        throw EqxFieldSourceDescriptorException(qxeInvalidDescriptor, "Invalid field number: %d",
                                                fsdFieldNumber);
}

bool TqxFieldSourceDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseSourceDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFieldSourceDescriptor*>(&aOther);
    return other != nullptr && fsdFieldNumber == other->fsdFieldNumber;
}

void TqxFieldSourceDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseSourceDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // The field is stored by position, not by name, so the number is meaningful only together with
    // a fields list in the same order.
    aWriter.WriteInteger(fsdFieldNumber);
}

void TqxFieldSourceDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseSourceDescriptor::LoadFromReader(aReader);
    readPartVersion<EqxFieldSourceDescriptorException>(aReader, 1);
    // The number is taken unchecked. CheckValid and SourceField test it against the field count
    // later.
    fsdFieldNumber = aReader.ReadInteger();
}

// ---- Actions --------------------------------------------------------------------------

// Each concrete action writes only its part's version after the base part.
#define QX_REFINT_ACTION_BODY(Name, Exception)                                                     \
    void Name::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {                    \
        TqxBaseActionDescriptor::SaveToWriter(aWriter, aClientVersion);                            \
        aWriter.WriteInteger(1);                                                                   \
    }                                                                                              \
    void Name::LoadFromReader(TqxReader& aReader) {                                                \
        TqxBaseActionDescriptor::LoadFromReader(aReader);                                          \
        readPartVersion<Exception>(aReader, 1);                                                    \
    }

// Each use defines the save and load methods of one action class. The bodies differ only in the
// exception raised for a bad version, so the stream tells actions apart solely by the class name
// that writeClassedList puts in front.
QX_REFINT_ACTION_BODY(TqxCascadeDeleteActionDescriptor, EqxCascadeDeleteActionDescriptorException)
QX_REFINT_ACTION_BODY(TqxClearDeleteActionDescriptor, EqxClearDeleteActionDescriptorException)
QX_REFINT_ACTION_BODY(TqxSetDefaultDeleteActionDescriptor,
                      EqxSetDefaultDeleteActionDescriptorException)
QX_REFINT_ACTION_BODY(TqxBlockDeleteActionDescriptor, EqxBlockDeleteActionDescriptorException)
QX_REFINT_ACTION_BODY(TqxCascadeModifyActionDescriptor, EqxCascadeModifyActionDescriptorException)
QX_REFINT_ACTION_BODY(TqxClearModifyActionDescriptor, EqxClearModifyActionDescriptorException)
QX_REFINT_ACTION_BODY(TqxSetDefaultModifyActionDescriptor,
                      EqxSetDefaultModifyActionDescriptorException)
QX_REFINT_ACTION_BODY(TqxBlockModifyActionDescriptor, EqxBlockModifyActionDescriptorException)
QX_REFINT_ACTION_BODY(TqxTargetRequiredActionDescriptor, EqxTargetRequiredActionDescriptorException)

#undef QX_REFINT_ACTION_BODY

// ---- TqxReferenceDescriptor -----------------------------------------------------------

TqxReferenceDescriptor::TqxReferenceDescriptor(TqxPersistent* aParent,
                                               const TqxClass* aTargetCursorClass)
    : TqxDictionaryItem(aParent) {
    // The cursor is created here and its class is fixed for the life of the reference. The other
    // methods rely on this and use rdTargetCursor without a null test. Passing no class gives a
    // table cursor.
    const auto& cls = familyClass<TqxBaseTargetCursorDescriptor, EqxReferenceDescriptorException>(
        aTargetCursorClass ? *aTargetCursorClass : TqxTableTargetCursorDescriptor::StaticClass(),
        u"TargetCursorDescriptor");
    rdTargetCursor = cls.Create(this);
}

TqxReferenceDescriptor::~TqxReferenceDescriptor() {
    // Children are released explicitly while this object is still whole, because a field source's
    // destructor goes through its parents to unregister from field notices. Leaving this to member
    // destruction would run it after this destructor body has ended.
    freeFromLast(rdSources);
    freeFromLast(rdActions);
    rdTargetCursor.reset();
}

TqxBaseSourceDescriptor* TqxReferenceDescriptor::AddSource(const TqxClass* aSourceDescriptorClass) {
    // Without a class a field source is made. The class is checked before the list is touched, so
    // a refused one leaves the list unchanged. The returned pointer is not owned by the caller;
    // the entry stays in rdSources.
    const auto& cls = familyClass<TqxBaseSourceDescriptor, EqxReferenceDescriptorException>(
        aSourceDescriptorClass ? *aSourceDescriptorClass : TqxFieldSourceDescriptor::StaticClass(),
        u"SourceDescriptor");
    rdSources.push_back(cls.Create(this));
    return rdSources.back().get();
}

TqxBaseActionDescriptor* TqxReferenceDescriptor::AddAction(const TqxClass* aActionDescriptorClass) {
    // Works like AddSource, with the blocking delete action as the default class.
    const auto& cls = familyClass<TqxBaseActionDescriptor, EqxReferenceDescriptorException>(
        aActionDescriptorClass ? *aActionDescriptorClass
                               : TqxBlockDeleteActionDescriptor::StaticClass(),
        u"ActionDescriptor");
    rdActions.push_back(cls.Create(this));
    return rdActions.back().get();
}

void TqxReferenceDescriptor::RemoveSource(const TqxBaseSourceDescriptor* aDescriptor) {
    removeSame(rdSources, aDescriptor);
}

void TqxReferenceDescriptor::RemoveSource(int32_t aPosition) {
    removeAt(rdSources, aPosition);
}

void TqxReferenceDescriptor::RemoveAction(const TqxBaseActionDescriptor* aDescriptor) {
    removeSame(rdActions, aDescriptor);
}

void TqxReferenceDescriptor::RemoveAction(int32_t aPosition) {
    removeAt(rdActions, aPosition);
}

void TqxReferenceDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    // The first child that is not valid throws and ends the walk, so later sources and actions are
    // then not looked at.
    rdTargetCursor->CheckValid(aForBuild);
    for (const auto& source : rdSources)
        source->CheckValid(aForBuild);
    for (const auto& action : rdActions)
        action->CheckValid(aForBuild);
}

bool TqxReferenceDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxReferenceDescriptor*>(&aOther);
    return other != nullptr && rdTargetCursor->IsEqual(*other->rdTargetCursor) &&
           qxSameNameIC(rdTargetIndex, other->rdTargetIndex) &&
           qxSameItems(rdSources, other->rdSources) && qxSameItems(rdActions, other->rdActions);
}

bool TqxReferenceDescriptor::References(const TqxDictionaryItem* aItem) const {
    if (TqxDictionaryItem::References(aItem))
        return true;
    const auto* index = dynamic_cast<const TqxIndexDescriptor*>(aItem);
    // A matching index name is not enough, since another table may have an index of the same name.
    // If rdTargetIndex is "ByCode", the index "ByCode" of table Customers counts only when the
    // target cursor refers to Customers as well.
    if (index == nullptr || !qxSameNameIC(index->Name(), rdTargetIndex))
        return false;
    const auto* table = index->FindParent<TqxBaseTableDescriptor>();
    return table != nullptr && rdTargetCursor->References(table);
}

void TqxReferenceDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    // The cursor's body goes out without its class name. TqxRefIntegrityDescriptor::SaveToWriter
    // writes that name ahead of the whole reference, because the class must be known before the
    // reference can be constructed.
    rdTargetCursor->SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteString(rdTargetIndex);
    writeClassedList(aWriter, rdSources, aClientVersion);
    writeClassedList(aWriter, rdActions, aClientVersion);
}

void TqxReferenceDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    readPartVersion<EqxReferenceDescriptorException>(aReader, 1);
    // Fills the cursor that the constructor made, so its class must already be the one that wrote
    // this body.
    rdTargetCursor->LoadFromReader(aReader);
    rdTargetIndex = aReader.ReadString();
    aReader.ReadListBegin();
    // Entries are appended to what is there, so loading expects a freshly created reference;
    // loading into a filled one would add to its lists. An entry is created first and then reads
    // its own body.
    while (!aReader.EndOfList()) {
        const auto& cls = readFamilyClass<TqxBaseSourceDescriptor, EqxReferenceDescriptorException>(
            aReader, u"SourceDescriptor");
        AddSource(&cls)->LoadFromReader(aReader);
    }
    aReader.ReadListEnd();
    aReader.ReadListBegin();
    while (!aReader.EndOfList()) {
        const auto& cls = readFamilyClass<TqxBaseActionDescriptor, EqxReferenceDescriptorException>(
            aReader, u"ActionDescriptor");
        AddAction(&cls)->LoadFromReader(aReader);
    }
    aReader.ReadListEnd();
}

// ---- TqxRefIntegrityDescriptor --------------------------------------------------------

TqxRefIntegrityDescriptor::~TqxRefIntegrityDescriptor() {
    freeFromLast(ridReferences);
}

TqxReferenceDescriptor*
TqxRefIntegrityDescriptor::AddReference(const TqxClass* aReferenceClass,
                                        const TqxClass* aTargetCursorClass) {
    const auto& cls = familyClass<TqxReferenceDescriptor, EqxRefIntegrityDescriptorException>(
        aReferenceClass ? *aReferenceClass : TqxReferenceDescriptor::StaticClass(),
        u"ReferenceDescriptor");
    // A null cursor class is passed on, and the reference's constructor then chooses the table
    // cursor. If that constructor refuses the class, nothing has been added to the list.
    ridReferences.push_back(cls.Create(this, aTargetCursorClass));
    return ridReferences.back().get();
}

void TqxRefIntegrityDescriptor::RemoveReference(const TqxReferenceDescriptor* aDescriptor) {
    removeSame(ridReferences, aDescriptor);
}

void TqxRefIntegrityDescriptor::RemoveReference(int32_t aPosition) {
    removeAt(ridReferences, aPosition);
}

void TqxRefIntegrityDescriptor::CheckValid(bool aForBuild) {
    TqxBaseCustomDescriptor::CheckValid(aForBuild);
    for (const auto& reference : ridReferences)
        reference->CheckValid(aForBuild);
}

bool TqxRefIntegrityDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseCustomDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxRefIntegrityDescriptor*>(&aOther);
    return other != nullptr && qxSameItems(ridReferences, other->ridReferences);
}

void TqxRefIntegrityDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseCustomDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteListBegin();
    for (const auto& reference : ridReferences) {
        // An entry is the reference's class name, the cursor's class name and then the body. Both
        // names have to come first because AddReference needs both classes to build the object
        // that reads the body.
        aWriter.WriteString(reference->ClassName());
        aWriter.WriteString(reference->TargetCursor()->ClassName());
        reference->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteListEnd();
}

void TqxRefIntegrityDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseCustomDescriptor::LoadFromReader(aReader);
    readPartVersion<EqxRefIntegrityDescriptorException>(aReader, 1);
    aReader.ReadListBegin();
    while (!aReader.EndOfList()) {
        // The two names are read in separate statements to fix their order. As arguments of one
        // call they could be evaluated in either order, since C++ does not specify it.
        const auto& referenceClass =
            readFamilyClass<TqxReferenceDescriptor, EqxRefIntegrityDescriptorException>(
                aReader, u"ReferenceDescriptor");
        const auto& cursorClass =
            readFamilyClass<TqxBaseTargetCursorDescriptor, EqxRefIntegrityDescriptorException>(
                aReader, u"TargetCursorDescriptor");
        AddReference(&referenceClass, &cursorClass)->LoadFromReader(aReader);
    }
    aReader.ReadListEnd();
}

// ---- Table-level functions ------------------------------------------------------------

namespace {

TqxRefIntegrityDescriptor* asRefIntegrity(TqxBaseCustomDescriptor* aCustom) {
    auto* descriptor = dynamic_cast<TqxRefIntegrityDescriptor*>(aCustom);
    // A null pointer fails the cast too, so callers get either a usable descriptor or
    // EInvalidCast.
    if (descriptor == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    return descriptor;
}

} // namespace

TqxRefIntegrityDescriptor* qxFindRefIntegrityDescriptor(TqxBaseTableDescriptor& aTable) {
    TqxCustomDescsDescriptor& customs = *aTable.CustomDescsDescriptor();
    const int32_t position = customs.GetCustomDescriptorFromName(qxRefIntegrityDescriptorName);
    // A negative position means the table has no such descriptor and gives nullptr. A descriptor
    // stored under that name but of another class throws instead, so the two cases stay distinct.
    return position < 0 ? nullptr : asRefIntegrity(customs.Custom(position));
}

TqxRefIntegrityDescriptor& qxEnsureRefIntegrityDescriptor(TqxBaseTableDescriptor& aTable) {
    // The lookup comes first, so repeated calls return the descriptor already present, and one is
    // added only when the table has none.
    if (TqxRefIntegrityDescriptor* found = qxFindRefIntegrityDescriptor(aTable))
        return *found;
    return *asRefIntegrity(aTable.CustomDescsDescriptor()->AddCustom(
        qxRefIntegrityDescriptorName, &TqxRefIntegrityDescriptor::StaticClass()));
}

void qxRegisterRefIntegrityDescriptorClasses() {
    // Repeated or simultaneous calls register the classes once, and a concurrent caller waits
    // until the list is done. If a registration throws, call_once lets the next call start over
    // from the first class.
    static std::once_flag once;
    std::call_once(once, [] {
        // The abstract base classes are left out, since only concrete classes may be named in a
        // stream. A new concrete cursor, source or action belongs in this list, so that its stored
        // name can be found when loading.
        for (const TqxClass* cls : {
                 // The casts give the entries one common pointer type, without which the braced
                 // list could not be deduced when StaticClass returns differing class reference
                 // types.
                 static_cast<const TqxClass*>(&TqxRefIntegrityDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxReferenceDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxCloneTargetCursorDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxTableTargetCursorDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxRelativeTargetCursorDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxFieldSourceDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxCascadeDeleteActionDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxClearDeleteActionDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxSetDefaultDeleteActionDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxBlockDeleteActionDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxCascadeModifyActionDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxClearModifyActionDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxSetDefaultModifyActionDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxBlockModifyActionDescriptor::StaticClass()),
                 static_cast<const TqxClass*>(&TqxTargetRequiredActionDescriptor::StaticClass()),
             })
            TqxRegisterableClasses::Register(*cls);
    });
}

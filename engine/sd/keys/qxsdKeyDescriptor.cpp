/*
 * Holds, checks and streams the definitions of index keys: a base key with an optional filter, a
 * reference key, and a composite key that owns an ordered list of key fields. A key field stores a
 * field number, not a pointer, and looks the field up through related descriptors when it needs
 * the type, length or locale. The composite key caches the sum of its parts' lengths, and key
 * fields reset that cache through their parent when an input to it changes. For streaming, each
 * class calls its base and then adds its own versioned block, so saving and loading must keep the
 * same order.
 */
#include "engine/sd/keys/qxsdKeyDescriptor.h"

#include <algorithm>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterDescriptorBase.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

namespace {

// Indexed by the numeric value of TqxNullBehaviour, so the order here must match the enum. The
// idents are also written to streams, so changing one makes stored keys unreadable.
constexpr std::u16string_view kNullBehaviourIdents[] = {u"nbTop", u"nbBottom", u"nbAsAscend",
                                                        u"nbFilterNull", u"nbFilterNonNull"};

// Compares without regard to case. When nothing matches, aValue is left untouched and the caller
// decides how to fail.
bool nullBehaviourFromIdent(std::u16string_view aIdent, TqxNullBehaviour& aValue) {
    for (size_t i = 0; i < std::size(kNullBehaviourIdents); ++i)
        if (qxSameNameIC(kNullBehaviourIdents[i], aIdent)) {
            aValue = TqxNullBehaviour(i);
            return true;
        }
    return false;
}

} // namespace

// Does no range check: aValue must be one of the five values the table covers.
std::u16string_view qxNullBehaviourIdent(TqxNullBehaviour aValue) {
    return kNullBehaviourIdents[aValue];
}

// diRequiresPack relies on this list to decide whether a field's sort order depends on a locale,
// so a text type left out here would not be reported for packing.
bool qxIsTextFieldType(TqxFieldType aType) {
    switch (aType) {
    case qxtChar:
    case qxtWideChar:
    case qxtBlobMemo:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBlobWideMemo:
        return true;
    default:
        return false;
    }
}

// ---- TqxBaseKeyDescriptor ------------------------------------------------------------

TqxBaseKeyDescriptor::TqxBaseKeyDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}

// Defined here, where the filter's header is included, because unique_ptr needs the complete type
// to delete it.
TqxBaseKeyDescriptor::~TqxBaseKeyDescriptor() = default;

// Takes ownership and destroys the previous filter. Passing null removes the filter.
void TqxBaseKeyDescriptor::SetFilter(std::unique_ptr<TqxBaseFilterDescriptor> aFilter) {
    CheckReadOnly();
    bkdFilter = std::move(aFilter);
}

// A plain key has no field list to test, so it accepts every table and, below, reports that nulls
// are possible. The composite key replaces both answers with ones drawn from its key fields.
bool TqxBaseKeyDescriptor::IsValidFor(TqxBaseTableDescriptor&) {
    return true;
}

bool TqxBaseKeyDescriptor::CanContainNulls() {
    return true;
}

void TqxBaseKeyDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // The older layout has no place for a filter, so saving one is refused before anything is
    // written instead of dropping it silently.
    if (aClientVersion < qxVersionDictionaryTree && bkdFilter)
        throw EqxBaseKeyDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    if (aClientVersion < qxVersionDictionaryTree)
        return;
    aWriter.WriteIdent(u"BKD");
    aWriter.WriteInteger(1);
    aWriter.WriteBoolean(bkdFilter != nullptr);
    if (!bkdFilter)
        return;
    // The filter goes to memory first because its byte count has to precede its bytes. A non-zero
    // result from WriteToStream is an error code and is passed on as the exception's code.
    TqxMemoryStream filter;
    if (const uint32_t code = bkdFilter->WriteToStream(filter, aClientVersion))
        throw EqxBaseKeyDescriptorException(code);
    aWriter.WriteInteger(int32_t(filter.Size()));
    aWriter.Write(filter.Memory(), int32_t(filter.Size()));
}

// Accepts both layouts. The older one has no BKD block, and the reference and composite keys then
// continue with an integer, so peeking for an ident tells the two apart without consuming
// anything. The old filter is dropped first, so a stream without one leaves the key unfiltered.
void TqxBaseKeyDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    bkdFilter.reset();
    if (aReader.NextValue() != vaIdent)
        return;
    // The left side of the || is evaluated first, so the ident is read before the version number,
    // as they were written.
    if (aReader.ReadIdent() != u"BKD" || aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    if (!aReader.ReadBoolean())
        return;
    const int32_t size = aReader.ReadInteger();
    // Checked before the buffer is allocated, so a damaged size can neither go negative nor ask
    // for more than the stream still holds.
    if (size < 0 || size > aReader.Remaining())
        qxRaiseIncompatibleStream();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    aReader.Read(bytes.data(), size);
    TqxStaticMemoryStream stream(bytes.data(), size);
    // Built in a local so that bkdFilter stays empty if creation reports an error.
    std::unique_ptr<TqxBaseFilterDescriptor> filter;
    if (const uint32_t code = TqxBaseFilterDescriptor::CreateFromStream(stream, filter))
        throw EqxBaseKeyDescriptorException(code);
    bkdFilter = std::move(filter);
}

// ---- TqxRefKeyDescriptor ------------------------------------------------------------

void TqxRefKeyDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // The trailing 1 is this class's own version number. The loader reads it after the base block
    // and rejects any other value.
    TqxBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxRefKeyDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseKeyDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
}

// ---- TqxKeyFieldDescriptor ------------------------------------------------------------

TqxKeyFieldDescriptor::TqxKeyFieldDescriptor(TqxPersistent* aParent, int32_t aFieldNumber)
    : TqxLocalizedDictionaryItem(aParent), kfdFieldNumber(aFieldNumber) {
    // The parent is already set by the base constructor, so the fields descriptor can be searched
    // for here. If none is found, the object stays unregistered until SetFieldNumber tries again.
    UpdateNotifyRegistration();
}

TqxKeyFieldDescriptor::~TqxKeyFieldDescriptor() {
    try {
        if (notifyRegistered_)
            diRemoveFieldChangeNotify();
    } catch (...) {
        // A destructor never raises; the list goes with its fields descriptor.
    }
}

// Can be called repeatedly: notifyRegistered_ ensures that one object registers at most once.
// Without registration the stored number would not follow when fields are moved or removed. A key
// field on the enclosing field has no number to follow and needs none.
void TqxKeyFieldDescriptor::UpdateNotifyRegistration() {
    if (notifyRegistered_ || kfdFieldNumber == qxEnclosingFieldNumber)
        return;
    if (FindRelated<TqxFieldsDescriptor>() == nullptr)
        return;
    diAddFieldChangeNotify();
    notifyRegistered_ = true;
}

// Null when the parent is not a composite key; ResetKeyLength then has no cache to clear and does
// nothing.
TqxCompKeyDescriptor* TqxKeyFieldDescriptor::CompositeKey() const {
    return dynamic_cast<TqxCompKeyDescriptor*>(diParent);
}

void TqxKeyFieldDescriptor::ResetKeyLength() const {
    if (TqxCompKeyDescriptor* key = CompositeKey())
        key->ResetKeyLength();
}

void TqxKeyFieldDescriptor::SetFieldNumber(int32_t aNumber) {
    CheckReadOnly();
    kfdFieldNumber = aNumber;
    ResetKeyLength();
    // The number may have changed from the enclosing field to a real one, in which case
    // notification is needed from now on.
    UpdateNotifyRegistration();
}

void TqxKeyFieldDescriptor::SetDescription(std::u16string_view aDesc) {
    CheckReadOnly();
    kfdDesc = aDesc;
}

void TqxKeyFieldDescriptor::SetKeyFieldEngine(std::u16string_view aName) {
    CheckReadOnly();
    kfdKeyFieldEngine = aName;
}

// The sort direction does not enter KeyPartLength, so the cached key length can stay.
void TqxKeyFieldDescriptor::SetAscending(bool aValue) {
    CheckReadOnly();
    kfdAscend = aValue;
}

// Setting the value already held returns before the read-only check and keeps the cached length.
// The number is stored as given; KeyPartLength decides whether it applies to the field's type and
// length.
void TqxKeyFieldDescriptor::SetOverrideLengthBytes(int32_t aValue) {
    if (aValue == kfdOverrideLengthBytes)
        return;
    CheckReadOnly();
    ResetKeyLength();
    kfdOverrideLengthBytes = aValue;
}

void TqxKeyFieldDescriptor::SetOverrideLengthChars(int32_t aValue) {
    if (aValue == kfdOverrideLengthChars)
        return;
    CheckReadOnly();
    ResetKeyLength();
    kfdOverrideLengthChars = aValue;
}

void TqxKeyFieldDescriptor::SetNullBehaviour(TqxNullBehaviour aValue) {
    CheckReadOnly();
    kfdNullBehaviour = aValue;
}

// Resolves the stored number anew on each call. The enclosing-field number means the field that
// contains this key field; other numbers index the related fields descriptor. Returns null when
// there is no such descriptor or the number is out of range, so callers must test the result.
TqxFieldDescriptor* TqxKeyFieldDescriptor::Field() {
    if (kfdFieldNumber == qxEnclosingFieldNumber)
        return FindRelated<TqxFieldDescriptor>();
    TqxFieldsDescriptor* fields = FindRelated<TqxFieldsDescriptor>();
    if (fields == nullptr || kfdFieldNumber < 0 || kfdFieldNumber >= fields->FieldCount())
        return nullptr;
    return fields->Field(kfdFieldNumber);
}

// Gives the bytes this part adds to the key, without the null flags, which the composite key
// counts itself. An unresolved field counts as 0.
int32_t TqxKeyFieldDescriptor::KeyPartLength() {
    const TqxFieldDescriptor* field = Field();
    if (field == nullptr)
        return 0;
    const int32_t length = field->Length();
    const int32_t units = field->Units();
    const int32_t chars = kfdOverrideLengthChars;
    // A character override applies only if it really shortens the field. With 20 units, 1 to 19
    // are used, while 0, 20 or more leave the full length.
    const bool charsOverride = chars >= 1 && chars <= units - 1;
    switch (field->Type()) {
    case qxtByteArray:
        // For a 16-byte array, an override of 8 gives 8, while 0 or 16 gives the full 16.
        return kfdOverrideLengthBytes >= 1 && kfdOverrideLengthBytes <= length - 1
                   ? kfdOverrideLengthBytes
                   : length;
    case qxtShortString:
    case qxtNullString: {
        // One byte is added to the overridden characters. With 20 units and an override of 10 this
        // gives 11; a byte override of 16 then raises the result to 16, whereas one of 5 leaves it
        // at 11. The byte override can therefore enlarge this part but not shrink it.
        const int32_t part = charsOverride ? chars + 1 : length;
        return std::max(part, kfdOverrideLengthBytes);
    }
    case qxtWideString:
        // Two bytes per character, plus one extra character: an override of 10 gives 22 bytes. The
        // byte override has no effect on this type.
        return charsOverride ? (chars + 1) * 2 : length;
    default:
        return length;
    }
}

// Uses the same range test for the character override as KeyPartLength, but without the extra
// character: 20 units give 10 for an override of 10, and 20 for an override of 20. Types other
// than these three strings, and unresolved fields, give 0.
int32_t TqxKeyFieldDescriptor::KeyPartChars() {
    const TqxFieldDescriptor* field = Field();
    if (field == nullptr)
        return 0;
    switch (field->Type()) {
    case qxtShortString:
    case qxtNullString:
    case qxtWideString: {
        const int32_t units = field->Units();
        const int32_t chars = kfdOverrideLengthChars;
        return chars >= 1 && chars <= units - 1 ? chars : units;
    }
    default:
        return 0;
    }
}

// Tests the number against the given table's fields, not those related to this key. Only the range
// is checked, not the field's type.
bool TqxKeyFieldDescriptor::IsValidFor(TqxBaseTableDescriptor& aTable) {
    const TqxFieldsDescriptor* fields = aTable.FieldsDescriptor();
    return fields != nullptr && kfdFieldNumber >= 0 && kfdFieldNumber < fields->FieldCount();
}

// Filtering out nulls settles the answer whatever the field says. Otherwise an unresolved field
// counts as nullable, which is the cautious answer.
bool TqxKeyFieldDescriptor::CanContainNulls() {
    if (kfdNullBehaviour == nbFilterNull)
        return false;
    const TqxFieldDescriptor* field = Field();
    return field == nullptr || !field->Required();
}

// Makes the field's locale the one inherited by the key field; without a resolvable field there is
// nothing to inherit.
TqxLocaleDescriptor* TqxKeyFieldDescriptor::ldiGetInheritedLocaleDescriptor() {
    TqxFieldDescriptor* field = Field();
    return field != nullptr ? field->UsedLocaleDescriptor() : nullptr;
}

// Called in two phases around a change of field numbers. The first phase can veto the change by
// throwing; the second adjusts the stored number. The early return also covers an object that
// registered with a real number and was later switched to the enclosing field.
void TqxKeyFieldDescriptor::diFieldNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) {
    const int32_t n = kfdFieldNumber;
    if (n == qxEnclosingFieldNumber)
        return;
    if (aBefore) {
        // A new number of -1 means removal. It is refused here, before the change, while Field()
        // can still supply the name for the message; the bare number serves when no field is
        // found.
        if (aNew == -1 && aOld == n) {
            const TqxFieldDescriptor* field = Field();
            throw EqxKeyFieldDescriptorException(
                qxeObjectInUse, "Cannot remove field %s because it is still referenced by an index",
                field != nullptr ? field->Name() : std::u16string(qxIntToStr(n)));
        }
        return;
    }
    const int32_t next = qxFollowNumber(n, aOld, aNew);
    // The cached length is dropped only when the stored number really changes.
    if (next != n) {
        kfdFieldNumber = next;
        ResetKeyLength();
    }
}

// Reports that the key must be rebuilt when its text was sorted under a locale version other than
// the current one. Without a locale or a resolvable text field, the version cannot affect the
// order and the answer is false.
bool TqxKeyFieldDescriptor::diRequiresPack() const {
    auto* self = const_cast<TqxKeyFieldDescriptor*>(this);
    TqxLocaleDescriptor* locale = self->UsedLocaleDescriptor();
    const TqxFieldDescriptor* field = self->Field();
    return locale != nullptr && field != nullptr && qxIsTextFieldType(field->Type()) &&
           !locale->GetCurrentLocaleVersionEqualToBuildVersion();
}

void TqxKeyFieldDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    const int32_t version = aClientVersion < qxVersionDictionaryTree ? 1 : 2;
    // Version 1 has no room for length overrides, nor for a locale unless the class writes one in
    // the old form itself. The test comes before the base call, so a refused save leaves no
    // partial output.
    if (version == 1 && ((ldiLocaleDescriptor && !WritesOldLocaleForm()) ||
                         kfdOverrideLengthBytes != 0 || kfdOverrideLengthChars != 0))
        throw EqxKeyFieldDescriptorException(qxeIncompatibleVersion);
    TqxLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(version);
    aWriter.WriteString(kfdDesc);
    aWriter.WriteString(kfdKeyFieldEngine);
    aWriter.WriteBoolean(kfdAscend);
    if (version == 2) {
        ldiSaveLocaleToWriter(aWriter, aClientVersion);
        aWriter.WriteInteger(kfdOverrideLengthBytes);
        aWriter.WriteInteger(kfdOverrideLengthChars);
        // Written as an ident and not as a number, so stored keys do not depend on the enum's
        // numbering.
        aWriter.WriteString(qxNullBehaviourIdent(kfdNullBehaviour));
    }
}

void TqxKeyFieldDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxLocalizedDictionaryItem::LoadFromReader(aReader);
    const int32_t version = aReader.ReadInteger();
    if (version != 1 && version != 2)
        qxRaiseIncompatibleStream();
    kfdDesc = aReader.ReadString();
    kfdKeyFieldEngine = aReader.ReadString();
    kfdAscend = aReader.ReadBoolean();
    if (version == 2) {
        ldiLoadLocaleFromReader(aReader);
        kfdOverrideLengthBytes = aReader.ReadInteger();
        kfdOverrideLengthChars = aReader.ReadInteger();
        if (!nullBehaviourFromIdent(aReader.ReadString(), kfdNullBehaviour))
            qxRaiseIncompatibleStream();
    } else {
        // Version 1 carries none of these values, so they are set to defaults; otherwise loading
        // into a used object would keep its earlier settings.
        ldiLocaleDescriptor.reset();
        kfdOverrideLengthBytes = 0;
        kfdOverrideLengthChars = 0;
        kfdNullBehaviour = nbTop;
    }
    // The overrides just read feed KeyPartLength, so the parent's cached sum may no longer hold.
    ResetKeyLength();
}

// A missing fields descriptor is tolerated for a numbered field, since the number cannot be judged
// without it. For the enclosing field, the lookup itself is the test, so finding nothing is an
// error.
void TqxKeyFieldDescriptor::CheckValid(bool aForBuild) {
    TqxLocalizedDictionaryItem::CheckValid(aForBuild);
    bool exists;
    if (kfdFieldNumber == qxEnclosingFieldNumber) {
        exists = FindRelated<TqxFieldDescriptor>() != nullptr;
    } else {
        const TqxFieldsDescriptor* fields = FindRelated<TqxFieldsDescriptor>();
        exists =
            fields == nullptr || (kfdFieldNumber >= 0 && kfdFieldNumber < fields->FieldCount());
    }
    if (!exists)
        throw EqxKeyFieldDescriptorException(qxeInvalidDescriptorNumber, "Invalid field number: %d",
                                             kfdFieldNumber);
}

// The key field engine's name is compared without regard to case, the description exactly. The
// cast makes an object of an unrelated class unequal instead of failing.
bool TqxKeyFieldDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxLocalizedDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxKeyFieldDescriptor*>(&aOther);
    return other != nullptr && kfdFieldNumber == other->kfdFieldNumber &&
           kfdDesc == other->kfdDesc && qxSameNameIC(kfdKeyFieldEngine, other->kfdKeyFieldEngine) &&
           kfdAscend == other->kfdAscend &&
           kfdOverrideLengthBytes == other->kfdOverrideLengthBytes &&
           kfdOverrideLengthChars == other->kfdOverrideLengthChars &&
           kfdNullBehaviour == other->kfdNullBehaviour;
}

// ---- TqxTextKeyFieldDescriptor ----------------------------------------------------------

void TqxTextKeyFieldDescriptor::SetIgnoreCase(bool aValue) {
    CheckReadOnly();
    tkfIgnoreCase = aValue;
}

void TqxTextKeyFieldDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxKeyFieldDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteBoolean(tkfIgnoreCase);
}

void TqxTextKeyFieldDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxKeyFieldDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    tkfIgnoreCase = aReader.ReadBoolean();
}

bool TqxTextKeyFieldDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxKeyFieldDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxTextKeyFieldDescriptor*>(&aOther);
    return other != nullptr && tkfIgnoreCase == other->tkfIgnoreCase;
}

// ---- TqxExtTextKeyFieldDescriptor -------------------------------------------------------

void TqxExtTextKeyFieldDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // The older layout below holds just a locale id and five flags, so a storage code page
    // override cannot be expressed. Checked before the base class writes anything.
    if (aClientVersion < qxVersionDictionaryTree && ldiLocaleDescriptor &&
        ldiLocaleDescriptor->OverrideStorageCodePage() != 0)
        throw EqxExtTextKeyFieldDescriptorException(qxeIncompatibleVersion);
    TqxTextKeyFieldDescriptor::SaveToWriter(aWriter, aClientVersion);
    if (aClientVersion >= qxVersionDictionaryTree) {
        aWriter.WriteInteger(2);
        // The base class has already written the locale in this layout and it is written here once
        // more. The loader reads both, so neither can be dropped alone without shifting everything
        // that follows.
        ldiSaveLocaleToWriter(aWriter, aClientVersion);
        return;
    }
    aWriter.WriteInteger(1);
    const TqxLocaleDescriptor* locale = ldiLocaleDescriptor.get();
    qxWriteUInt32(aWriter, locale != nullptr ? locale->Locale() : 0);
    // After a locale id of 0 nothing follows (see the unit's head).
    if (locale == nullptr || locale->Locale() == 0)
        return;
    // The loader reads these five booleans by position and turns each into a flag, so the order
    // must match on both sides.
    aWriter.WriteBoolean(locale->IgnoreKanaType());
    aWriter.WriteBoolean(locale->IgnoreNonSpace());
    aWriter.WriteBoolean(locale->IgnoreSymbols());
    aWriter.WriteBoolean(locale->IgnoreWidth());
    aWriter.WriteBoolean(locale->UseStringSort());
}

void TqxExtTextKeyFieldDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxTextKeyFieldDescriptor::LoadFromReader(aReader);
    const int32_t version = aReader.ReadInteger();
    if (version == 2) {
        ldiLoadLocaleFromReader(aReader);
        return;
    }
    if (version != 1)
        qxRaiseIncompatibleStream();
    ldiLocaleDescriptor.reset();
    // Held in 64 bits so that values outside the unsigned 32-bit range can be detected before the
    // cast.
    const int64_t storedId = qxReadUInt32(aReader);
    if (storedId < 0 || storedId > int64_t(UINT32_MAX))
        qxRaiseIncompatibleStream();
    const uint32_t id = uint32_t(storedId);
    if (id == 0) {
        // An id of 0 may or may not be followed by the five flags, so the next value's type
        // decides. In a composite key the next key field starts with its class name, a string, so
        // a boolean here can only belong to this block. The flags are read and discarded, as there
        // is no locale to apply them to.
        const TValueType next = aReader.NextValue();
        if (next == vaFalse || next == vaTrue)
            for (int i = 0; i < 5; ++i)
                aReader.ReadBoolean();
        return;
    }
    TqxLocaleDescriptor* locale = AddLocaleDescriptor();
    locale->SetLocale(id);
    uint32_t flags = 0;
    if (aReader.ReadBoolean())
        flags |= qxLocaleIgnoreKanaType;
    if (aReader.ReadBoolean())
        flags |= qxLocaleIgnoreNonSpace;
    if (aReader.ReadBoolean())
        flags |= qxLocaleIgnoreSymbols;
    if (aReader.ReadBoolean())
        flags |= qxLocaleIgnoreWidth;
    if (aReader.ReadBoolean())
        flags |= qxLocaleStringSort;
    locale->SetFlags(flags);
}

// ---- TqxCompKeyDescriptor -----------------------------------------------------------------

TqxCompKeyDescriptor::~TqxCompKeyDescriptor() {
    // Destroys the key fields while this object is still a complete composite key, because their
    // destructors may unregister from change notifications and their diParent still points here.
    ckdKeyFields.clear();
}

const TqxKeyFieldDescriptor::ClassRefType& TqxCompKeyDescriptor::KeyFieldDescriptorClass() const {
    return TqxKeyFieldDescriptor::StaticClass();
}

// Turns an optional class argument into a usable one: null selects the key's default class, and
// anything not derived from TqxKeyFieldDescriptor is rejected.
const TqxKeyFieldDescriptor::ClassRefType&
TqxCompKeyDescriptor::ResolveClass(const TqxClass* aClass) const {
    if (aClass == nullptr)
        return KeyFieldDescriptorClass();
    const auto* cls = dynamic_cast<const TqxKeyFieldDescriptor::ClassRefType*>(aClass);
    if (cls == nullptr || !cls->InheritsFrom(TqxKeyFieldDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"KeyFieldDescriptor", aClass->ClassName());
    return *cls;
}

// aLast is inclusive. Insertion passes the count, so appending is allowed; access, deletion and
// moving pass the count minus one, which is -1 for an empty key and so rejects every position.
void TqxCompKeyDescriptor::CheckPosition(int32_t aPosition, int32_t aLast) const {
    if (aPosition < 0 || aPosition > aLast)
        throw EqxCompKeyDescriptorException(qxeInvalidDescriptorNumber, "Index out of bounds: %d",
                                            aPosition);
}

int32_t TqxCompKeyDescriptor::FieldNumberOf(std::u16string_view aFieldName) {
    TqxFieldsDescriptor* fields = FindRelated<TqxFieldsDescriptor>();
    if (fields == nullptr)
        throw EqxCompKeyDescriptorException(qxeObjectNotFound,
                                            "No related Descriptor of type %s could be found",
                                            TqxFieldsDescriptor::StaticClass().ClassName());
    return fields->GetFieldFromName(aFieldName);
}

TqxKeyFieldDescriptor* TqxCompKeyDescriptor::Add(int32_t aFieldNumber, const TqxClass* aClass) {
    return Insert(KeyFieldCount(), aFieldNumber, aClass);
}

TqxKeyFieldDescriptor* TqxCompKeyDescriptor::Add_2(std::u16string_view aFieldName,
                                                   const TqxClass* aClass) {
    return Add(FieldNumberOf(aFieldName), aClass);
}

// The other adding methods end up here. The checks and the creation come before the list is
// touched, so a failure in them leaves the key unchanged. The key owns the new object; the
// returned pointer is valid until that key field is deleted or the list is cleared or reloaded.
TqxKeyFieldDescriptor* TqxCompKeyDescriptor::Insert(int32_t aPosition, int32_t aFieldNumber,
                                                    const TqxClass* aClass) {
    CheckReadOnly();
    CheckPosition(aPosition, KeyFieldCount());
    const auto& cls = ResolveClass(aClass);
    auto keyField = cls.Create(this, aFieldNumber);
    TqxKeyFieldDescriptor* made = keyField.get();
    ckdKeyFields.insert(ckdKeyFields.begin() + aPosition, std::move(keyField));
    ResetKeyLength();
    return made;
}

TqxKeyFieldDescriptor* TqxCompKeyDescriptor::Insert_2(int32_t aPosition,
                                                      std::u16string_view aFieldName,
                                                      const TqxClass* aClass) {
    return Insert(aPosition, FieldNumberOf(aFieldName), aClass);
}

void TqxCompKeyDescriptor::Delete(int32_t aPosition) {
    CheckReadOnly();
    CheckPosition(aPosition, KeyFieldCount() - 1);
    // Kept alive until the function ends, so the key field's destructor runs after the list no
    // longer contains it.
    std::unique_ptr<TqxKeyFieldDescriptor> gone = std::move(ckdKeyFields[size_t(aPosition)]);
    ckdKeyFields.erase(ckdKeyFields.begin() + aPosition);
    ResetKeyLength();
}

// aTo is the position the key field has afterwards. Moving 0 to 2 in A, B, C, D first leaves B, C,
// D and then gives B, C, A, D. The key length is a sum that does not depend on order, so the cache
// is kept.
void TqxCompKeyDescriptor::Move(int32_t aFrom, int32_t aTo) {
    CheckReadOnly();
    CheckPosition(aFrom, KeyFieldCount() - 1);
    CheckPosition(aTo, KeyFieldCount() - 1);
    std::unique_ptr<TqxKeyFieldDescriptor> moving = std::move(ckdKeyFields[size_t(aFrom)]);
    ckdKeyFields.erase(ckdKeyFields.begin() + aFrom);
    ckdKeyFields.insert(ckdKeyFields.begin() + aTo, std::move(moving));
}

void TqxCompKeyDescriptor::Clear() {
    CheckReadOnly();
    ckdKeyFields.clear();
    ResetKeyLength();
}

TqxKeyFieldDescriptor* TqxCompKeyDescriptor::ckdGetKeyField(int32_t aPosition) const {
    CheckPosition(aPosition, KeyFieldCount() - 1);
    return ckdKeyFields[size_t(aPosition)].get();
}

// One null flag bit per key field, rounded up to whole bytes: 8 fields take 1 byte, 9 take 2, and
// an empty key takes 0.
int32_t TqxCompKeyDescriptor::NullFlagBytes() const {
    return (KeyFieldCount() + 7) / 8;
}

// Adds the null flag bytes and the length of each part. A negative ckdKeyLen means that no length
// is cached. For example, three parts of 4, 11 and 22 bytes give 1 + 37 = 38.
int32_t TqxCompKeyDescriptor::KeyLength() {
    if (ckdKeyLen >= 0)
        return ckdKeyLen;
    // Summed in 64 bits so that an oversized key is caught by the check below instead of
    // overflowing.
    int64_t length = NullFlagBytes();
    bool complete = true;
    for (const auto& keyField : ckdKeyFields) {
        complete = complete && keyField->Field() != nullptr;
        length += keyField->KeyPartLength();
    }
    if (length > INT32_MAX)
        throw EqxCompKeyDescriptorException(qxeInvalidDescriptor,
                                            u"Composite key is longer than 2 GB");
    // A length counted without some field is not kept: the field may come.
    if (complete)
        ckdKeyLen = int32_t(length);
    return int32_t(length);
}

// One nullable part is enough to make the answer true; a key without fields answers false.
bool TqxCompKeyDescriptor::CanContainNulls() {
    return std::any_of(ckdKeyFields.begin(), ckdKeyFields.end(),
                       [](const auto& keyField) { return keyField->CanContainNulls(); });
}

bool TqxCompKeyDescriptor::IsValidFor(TqxBaseTableDescriptor& aTable) {
    // The explicit test is needed because all_of is true for an empty list, which would make a key
    // without fields valid for every table.
    return !ckdKeyFields.empty() &&
           std::all_of(ckdKeyFields.begin(), ckdKeyFields.end(),
                       [&](const auto& keyField) { return keyField->IsValidFor(aTable); });
}

void TqxCompKeyDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(KeyFieldCount());
    for (const auto& keyField : ckdKeyFields) {
        // The class name and field number come before the key field's own data because the loader
        // needs both to create the object that then reads the rest.
        aWriter.WriteString(keyField->ClassName());
        aWriter.WriteInteger(keyField->FieldNumber());
        keyField->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxCompKeyDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseKeyDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    const int32_t count = aReader.ReadInteger();
    if (count < 0)
        qxRaiseIncompatibleStream();
    // Existing key fields are dropped only after the version and count have been accepted. Each
    // stored one is then appended through Add, so the list keeps the stored order.
    Clear();
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string name = aReader.ReadString();
        const auto* cls = FindDescriptorClass<TqxKeyFieldDescriptor>(name);
        // An abstract class cannot be instantiated, so it is refused just like an unknown name.
        if (cls == nullptr || cls->IsAbstract())
            qxRaiseClassNotSupported(u"KeyFieldDescriptor", name);
        const int32_t fieldNumber = aReader.ReadInteger();
        Add(fieldNumber, cls)->LoadFromReader(aReader);
    }
}

void TqxCompKeyDescriptor::CheckValid(bool aForBuild) {
    TqxBaseKeyDescriptor::CheckValid(aForBuild);
    if (ckdKeyFields.empty())
        throw EqxCompKeyDescriptorException(qxeInvalidDescriptor,
                                            u"Composite key requires a minimum of one field");
    for (const auto& keyField : ckdKeyFields)
        keyField->CheckValid(aForBuild);
}

bool TqxCompKeyDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseKeyDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxCompKeyDescriptor*>(&aOther);
    if (other == nullptr || KeyFieldCount() != other->KeyFieldCount())
        return false;
    // Compares by position, so the same key fields in another order make a different key. The
    // equal counts checked above keep the index valid for both lists.
    for (size_t i = 0; i < ckdKeyFields.size(); ++i)
        if (!ckdKeyFields[i]->IsEqual(*other->ckdKeyFields[i]))
            return false;
    return true;
}

// ---- TqxNoNullCompKeyDescriptor ------------------------------------------------------------

void TqxNoNullCompKeyDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxCompKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
}

void TqxNoNullCompKeyDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxCompKeyDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
}

// Adds to the composite checks the rule that each field found must be marked as required. A field
// that cannot be resolved is skipped, because its required flag is unknown; this happens when no
// fields descriptor is reachable, which the inherited check tolerates for numbered fields.
void TqxNoNullCompKeyDescriptor::CheckValid(bool aForBuild) {
    TqxCompKeyDescriptor::CheckValid(aForBuild);
    for (int32_t i = 0; i < KeyFieldCount(); ++i) {
        const TqxFieldDescriptor* field = ckdGetKeyField(i)->Field();
        if (field != nullptr && !field->Required())
            throw EqxNoNullCompKeyDescriptorException(
                qxeInvalidDescriptor, "Field \"%s\" is not marked as required", field->Name());
    }
}

/*
 * Fills record fields with default values, from a setting stored in the dictionary down to bytes
 * in a record buffer. Descriptors hold what to apply, where and when, check it against the type of
 * their parent field, and stream themselves. The handler walks the fields once, creates an engine
 * for each descriptor that applies at the requested place, and sorts the engines by insert, modify
 * and overwrite. On insert or modify it runs the matching engines on a record, and their result
 * decides the field's null flag. Engine classes are looked up by a name derived from the
 * descriptor's class name, so both sides must be registered before a handler is created.
 */
#include "engine/sd/descriptors/qxsdDefaultValue.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

namespace {

const TqxFieldTypes kBlobTypes{qxtBlob, qxtBlobMemo, qxtBlobGraphic, qxtBlobWideMemo};

// Turns a short list of supported types into the unsupported set that CheckValid tests. Any type
// counted in qxFieldTypeCount is therefore rejected unless a descriptor lists it here.
TqxFieldTypes allTypesExcept(TqxFieldTypes aKept) {
    TqxFieldTypes all;
    for (int t = 0; t < qxFieldTypeCount; ++t)
        all.Include(TqxFieldType(t));
    return all - aKept;
}

// Writes the lowest byte first whatever the byte order of the host, so 0x01020304 becomes 04 03 02
// 01. The caller must provide four bytes; no alignment is needed.
void put32(uint8_t* b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[i] = uint8_t(v >> (8 * i));
}

void put64(uint8_t* b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(v >> (8 * i));
}

// Fills the whole buffer or returns false. On false, part of the buffer may already have been
// written, so the caller must not use its contents.
bool systemRandom(void* aBuffer, size_t aSize) {
    auto* out = static_cast<uint8_t*>(aBuffer);
    size_t done = 0;
    // getrandom may deliver fewer bytes than asked. If 16 are wanted and 10 arrive, the next round
    // asks for 6 at offset 10.
    while (done < aSize) {
        const ssize_t got = getrandom(out + done, aSize - done, 0);
        if (got < 0) {
            // A signal interrupted the call before any bytes arrived, which is no failure of the
            // source, so the same request is repeated.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(got);
    }
    return true;
}

// Atomic so that the source can be swapped while other threads create GUIDs: each creation loads
// the pointer once and uses that function throughout.
std::atomic<TqxRandomSource> gRandomSource{&systemRandom};

} // namespace

// ---- TqxBaseDefaultValueDescriptor ----------------------------------------------------

TqxFieldTypes TqxBaseDefaultValueDescriptor::bdvUnsupportedFieldTypes() const {
    return kBlobTypes;
}

// Like the setters below, calls CheckReadOnly before the assignment, so a refusal by exception
// leaves the old setting in place.
void TqxBaseDefaultValueDescriptor::SetApplyAt(TqxApplyAtSet aValue) {
    CheckReadOnly();
    bdvApplyAt = aValue;
}

void TqxBaseDefaultValueDescriptor::SetApplyOnInsert(bool aValue) {
    CheckReadOnly();
    bdvApplyOnInsert = aValue;
}

void TqxBaseDefaultValueDescriptor::SetApplyOnModify(bool aValue) {
    CheckReadOnly();
    bdvApplyOnModify = aValue;
}

void TqxBaseDefaultValueDescriptor::SetOverwriteNonNull(bool aValue) {
    CheckReadOnly();
    bdvOverwriteNonNull = aValue;
}

TqxFieldDescriptor* TqxBaseDefaultValueDescriptor::bdvFieldDescriptor() const {
    return FindParent<TqxFieldDescriptor>();
}

// The check needs a parent field to know the type; a descriptor without one passes this part. The
// unsupported set comes from the concrete descriptor, so each kind can narrow it without repeating
// the check.
void TqxBaseDefaultValueDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (const TqxFieldDescriptor* field = bdvFieldDescriptor())
        if (bdvUnsupportedFieldTypes().Contains(field->Type()))
            throw EqxBaseDefaultValueDescriptorException(
                qxeInvalidFieldDescriptor, "\"%s\" is not supported for field type \"%s\"",
                ClassName(), qxFieldTypeIdent(field->Type()));
}

bool TqxBaseDefaultValueDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseDefaultValueDescriptor*>(&aOther);
    return other != nullptr && bdvApplyAt == other->bdvApplyAt &&
           bdvApplyOnInsert == other->bdvApplyOnInsert &&
           bdvApplyOnModify == other->bdvApplyOnModify &&
           bdvOverwriteNonNull == other->bdvOverwriteNonNull;
}

// After the inherited part come an ident, a version number and five booleans in the order insert,
// modify, overwrite, server, client. LoadFromReader reads them in exactly this order, so a change
// to one needs the same change in the other.
void TqxBaseDefaultValueDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    // Older clients get no settings block, so only the settings that LoadFromReader assumes in its
    // absence can be saved for them. A descriptor that also applies on modify, for example, throws
    // here instead of silently losing that setting.
    if (aClientVersion < qxVersionDictionaryTree) {
        if (!bdvApplyOnInsert || bdvApplyOnModify || bdvOverwriteNonNull ||
            bdvApplyAt != TqxApplyAtSet{aaServer, aaClient})
            throw EqxBaseDefaultValueDescriptorException(qxeIncompatibleVersion);
        return;
    }
    aWriter.WriteIdent(u"BDVD");
    aWriter.WriteInteger(1);
    aWriter.WriteBoolean(bdvApplyOnInsert);
    aWriter.WriteBoolean(bdvApplyOnModify);
    aWriter.WriteBoolean(bdvOverwriteNonNull);
    aWriter.WriteBoolean(bdvApplyAt.Contains(aaServer));
    aWriter.WriteBoolean(bdvApplyAt.Contains(aaClient));
}

void TqxBaseDefaultValueDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    // These values stand when the stream has no settings block. They must stay the same as the
    // ones SaveToWriter accepts for older clients, or a saved descriptor would come back with
    // different behaviour.
    bdvApplyAt = TqxApplyAtSet{aaServer, aaClient};
    bdvApplyOnInsert = true;
    bdvApplyOnModify = false;
    bdvOverwriteNonNull = false;
    // The block is optional: anything other than an ident belongs to whatever follows, such as the
    // integer that starts the constant's own part, and is left unread for it.
    if (aReader.NextValue() != vaIdent)
        return;
    if (aReader.ReadIdent() != u"BDVD" || aReader.ReadInteger() != 1)
        throw EqxBaseDefaultValueDescriptorException(qxeIncompatibleStream, u"Incompatible stream");
    bdvApplyOnInsert = aReader.ReadBoolean();
    bdvApplyOnModify = aReader.ReadBoolean();
    bdvOverwriteNonNull = aReader.ReadBoolean();
    TqxApplyAtSet at;
    if (aReader.ReadBoolean())
        at.Include(aaServer);
    if (aReader.ReadBoolean())
        at.Include(aaClient);
    bdvApplyAt = at;
}

// ---- The other kinds ------------------------------------------------------------------

TqxFieldTypes TqxCurrentDateTimeDefaultValueDescriptor::bdvUnsupportedFieldTypes() const {
    return allTypesExcept({qxtDate, qxtTime, qxtDateTime});
}

TqxFieldTypes TqxCurrentUserDefaultValueDescriptor::bdvUnsupportedFieldTypes() const {
    return allTypesExcept({qxtShortString, qxtNullString, qxtWideString});
}

TqxFieldTypes TqxAutoGuidDefaultValueDescriptor::bdvUnsupportedFieldTypes() const {
    return allTypesExcept({qxtGuid});
}

TqxFieldTypes TqxEmptyDefaultValueDescriptor::bdvUnsupportedFieldTypes() const {
    return {qxtDate, qxtTime, qxtDateTime, qxtInterval, qxtBlob, qxtBlobMemo, qxtBlobGraphic};
}

// ---- TqxConstDefaultValueDescriptor ---------------------------------------------------

TqxConstDefaultValueDescriptor::TqxConstDefaultValueDescriptor(TqxPersistent* aParent)
    : TqxBaseDefaultValueDescriptor(aParent) {
    // Remembers the layout for which the bytes are encoded, so that a later change to the field
    // can be noticed and the old bytes still decoded. A negative length is taken as 0, giving an
    // empty buffer.
    if (TqxFieldDescriptor* field = bdvFieldDescriptor()) {
        cdvFieldType = field->Type();
        cdvFieldCodePage = field->UsedStorageCodePage();
        cdvFieldUnits = field->Units();
        cdvFieldDecPl = field->Decimals();
        cdvFieldLength = std::max(field->Length(), 0);
    }
    cdvDefaultValue.assign(size_t(cdvFieldLength), 0);
}

// Brings the stored bytes in line with the parent field's current type, code page, units, decimals
// and length. With aConvert the old value is decoded by the old layout and encoded by the new one;
// without it the buffer is just zeroed at the new size. It does nothing without a parent field or
// when the layout is unchanged.
void TqxConstDefaultValueDescriptor::cdvSyncWithField(bool aConvert) {
    TqxFieldDescriptor* field = bdvFieldDescriptor();
    if (field == nullptr)
        return;
    const uint16_t codePage = field->UsedStorageCodePage();
    if (field->Type() == cdvFieldType && codePage == cdvFieldCodePage &&
        field->Units() == cdvFieldUnits && field->Decimals() == cdvFieldDecPl &&
        field->Length() == cdvFieldLength)
        return;
    // The old bytes and layout must be put aside before the members are overwritten, because the
    // conversion below needs both layouts at once.
    const std::vector<uint8_t> old = std::move(cdvDefaultValue);
    const TqxFieldType oldType = cdvFieldType;
    const uint16_t oldCodePage = cdvFieldCodePage;
    const int32_t oldUnits = cdvFieldUnits;
    const int32_t oldDecPl = cdvFieldDecPl;
    cdvFieldType = field->Type();
    cdvFieldCodePage = codePage;
    cdvFieldUnits = field->Units();
    cdvFieldDecPl = field->Decimals();
    cdvFieldLength = std::max(field->Length(), 0);
    cdvDefaultValue.assign(size_t(cdvFieldLength), 0);
    if (!aConvert)
        return;
    try {
        if (oldType == qxtInterval || kBlobTypes.Contains(oldType))
            throw EqxConstDefaultValueDescriptorException(qxeInvalidFieldTransformation);
        const TqxVariant value = qxFieldBufferToVariant(oldType, oldCodePage, oldUnits,
                                                        int32_t(old.size()), old.data(), oldDecPl);
        field->fdSetBufferAsVariant(cdvDefaultValue.data(), value);
    } catch (const std::exception&) {
        // A failed conversion may have left a half-written value, so the buffer is cleared before
        // the error goes on. The new layout is already recorded by then, so the next call sees no
        // difference to convert and finds the zeroed constant.
        std::fill(cdvDefaultValue.begin(), cdvDefaultValue.end(), uint8_t(0));
        throw EqxConstDefaultValueDescriptorException(qxeInvalidFieldTransformation);
    }
}

TqxVariant TqxConstDefaultValueDescriptor::GetDefaultValue() {
    cdvSyncWithField(true);
    if (TqxFieldDescriptor* field = bdvFieldDescriptor())
        return field->fdGetBufferAsVariant(cdvDefaultValue.data());
    // Without a parent field the remembered layout is all there is to decode the bytes by.
    return qxFieldBufferToVariant(cdvFieldType, cdvFieldCodePage, cdvFieldUnits,
                                  int32_t(cdvDefaultValue.size()), cdvDefaultValue.data(),
                                  cdvFieldDecPl);
}

void TqxConstDefaultValueDescriptor::SetDefaultValue(const TqxVariant& aValue) {
    CheckReadOnly();
    // The old constant is about to be replaced, so it is not converted. This also lets a new value
    // be set after a type change that the old value could not survive.
    cdvSyncWithField(false);
    if (TqxFieldDescriptor* field = bdvFieldDescriptor())
        field->fdSetBufferAsVariant(cdvDefaultValue.data(), aValue);
    else
        qxVariantToFieldBuffer(cdvFieldType, cdvFieldCodePage, int32_t(cdvDefaultValue.size()),
                               cdvDefaultValue.data(), aValue, cdvFieldDecPl, cdvFieldUnits);
}

bool TqxConstDefaultValueDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseDefaultValueDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxConstDefaultValueDescriptor*>(&aOther);
    // Compares the encoded bytes, not the decoded values or the remembered layouts.
    return other != nullptr && cdvDefaultValue == other->cdvDefaultValue;
}

void TqxConstDefaultValueDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                  int32_t aClientVersion) const {
    TqxBaseDefaultValueDescriptor::SaveToWriter(aWriter, aClientVersion);
    // Bringing the constant in step changes no value a reader can tell apart.
    const_cast<TqxConstDefaultValueDescriptor*>(this)->cdvSyncWithField(true);
    // The integer is the version of this part. The byte count is not written, so the reading side
    // must already have a buffer of the same size.
    aWriter.WriteInteger(1);
    if (!cdvDefaultValue.empty())
        aWriter.Write(cdvDefaultValue.data(), int32_t(cdvDefaultValue.size()));
}

void TqxConstDefaultValueDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseDefaultValueDescriptor::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        throw EqxConstDefaultValueDescriptorException(qxeIncompatibleStream,
                                                      u"Incompatible stream");
    // Reads as many bytes as the buffer holds now, so the field's length must be settled before
    // this runs; otherwise the rest of the stream would be read from the wrong position.
    if (!cdvDefaultValue.empty())
        aReader.Read(cdvDefaultValue.data(), int32_t(cdvDefaultValue.size()));
}

// ---- Engines --------------------------------------------------------------------------

TqxBaseDefaultValueEngine::TqxBaseDefaultValueEngine(TqxBaseDefaultValueDescriptor* aDescriptor,
                                                     IqxDefaultValueCursor*)
    : bdceDescriptor(aDescriptor), bdceFieldDescriptor(aDescriptor->bdvFieldDescriptor()) {}

// Finds the engine class by replacing "descriptor" in the descriptor's class name, in any letter
// case, with "Engine": TqxAutoGuidDefaultValueDescriptor gives TqxAutoGuidDefaultValueEngine. The
// class found is cached in the descriptor, so later calls skip the search. Throws if no such class
// is found.
std::unique_ptr<TqxBaseDefaultValueEngine>
TqxBaseDefaultValueEngine::CreateFor(TqxBaseDefaultValueDescriptor* aDescriptor,
                                     IqxDefaultValueCursor* aCursor) {
    const TqxClass* cached = aDescriptor->bdvCachedEngineClass;
    if (cached == nullptr) {
        std::u16string name(aDescriptor->ClassName());
        const std::u16string_view from = u"descriptor";
        for (size_t pos = 0; pos + from.size() <= name.size();) {
            if (qxSameNameIC(std::u16string_view(name).substr(pos, from.size()), from)) {
                name.replace(pos, from.size(), u"Engine");
                // Steps past the six letters just inserted, so the scan goes on behind the
                // replacement.
                pos += 6;
            } else {
                ++pos;
            }
        }
        cached = FindEngineClass<TqxBaseDefaultValueEngine>(name);
        if (cached == nullptr)
            throw EqxBaseDefaultValueEngineException(
                qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"", u"DefaultValue", name);
        aDescriptor->bdvCachedEngineClass = cached;
    }
    return static_cast<const ClassRefType*>(cached)->Create(aDescriptor, aCursor);
}

bool TqxConstDefaultValueEngine::SetDefaultValue(uint8_t* aFieldBuffer) {
    const auto* descriptor = static_cast<TqxConstDefaultValueDescriptor*>(bdceDescriptor);
    const std::vector<uint8_t>& bytes = descriptor->DefaultValueBytes();
    size_t length = bytes.size();
    // The copy is limited to the field's own length so that it cannot run into the next field of
    // the record. With 10 constant bytes and a field of 6, it copies 6.
    if (bdceFieldDescriptor != nullptr)
        length = std::min(length, size_t(std::max(bdceFieldDescriptor->Length(), 0)));
    if (length > 0)
        std::memcpy(aFieldBuffer, bytes.data(), length);
    return true;
}

bool TqxCurrentDateTimeDefaultValueEngine::SetDefaultValue(uint8_t* aFieldBuffer) {
    if (bdceFieldDescriptor == nullptr)
        return true;
    // The clock is read on every call, so each record gets the time at which its default is
    // applied.
    const TqxTimeStamp stamp = qxDateTimeToTimeStamp(qxNow().days);
    switch (bdceFieldDescriptor->Type()) {
    case qxtDate:
        put32(aFieldBuffer, uint32_t(stamp.Date));
        break;
    case qxtTime:
        put32(aFieldBuffer, uint32_t(stamp.Time));
        break;
    case qxtDateTime: {
        const double ms = qxTimeStampToMSecs(stamp);
        uint64_t bits;
        // Copies the bit pattern of the double into an integer, which put64 can then store byte by
        // byte in a fixed order.
        std::memcpy(&bits, &ms, sizeof bits);
        put64(aFieldBuffer, bits);
        break;
    }
    default:
        break;
    }
    return true;
}

// The user name is fetched and encoded once, here, and each record then gets a plain copy of the
// bytes. A name that changes later is not picked up by an existing engine. Without a cursor the
// name is empty; without a field the buffer stays empty and nothing is copied.
TqxCurrentUserDefaultValueEngine::TqxCurrentUserDefaultValueEngine(
    TqxBaseDefaultValueDescriptor* aDescriptor, IqxDefaultValueCursor* aCursor)
    : TqxBaseDefaultValueEngine(aDescriptor, aCursor) {
    if (bdceFieldDescriptor == nullptr)
        return;
    cudveUserName.assign(size_t(std::max(bdceFieldDescriptor->Length(), 0)), 0);
    const std::u16string name = aCursor ? aCursor->GetSessionUserName() : std::u16string();
    bdceFieldDescriptor->fdSetBufferAsVariant(cudveUserName.data(), TqxVariant(name));
}

bool TqxCurrentUserDefaultValueEngine::SetDefaultValue(uint8_t* aFieldBuffer) {
    if (!cudveUserName.empty())
        std::memcpy(aFieldBuffer, cudveUserName.data(), cudveUserName.size());
    return true;
}

// Replaces the source for all GUIDs created from now on. Passing null restores the system source.
void qxSetRandomSource(TqxRandomSource aSource) {
    gRandomSource.store(aSource ? aSource : &systemRandom);
}

// Builds a random GUID from 16 bytes, of which 122 bits stay random after the version and variant
// are set. Returns false and leaves aGuid untouched if the source fails.
bool qxCreateGuid(TGUID& aGuid) {
    uint8_t b[16];
    if (!gRandomSource.load()(b, sizeof b))
        return false;
    aGuid.D1 = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    aGuid.D2 = uint16_t(b[4] | b[5] << 8);
    // Version 4 in the top nibble of the third group, the RFC variant in the
    // top bits of the fourth.
    aGuid.D3 = uint16_t(((b[6] | b[7] << 8) & 0x0FFF) | 0x4000);
    std::memcpy(aGuid.D4, b + 8, 8);
    // Keeps six random bits, so the byte always lies between 0x80 and 0xBF; 0xFF, for example,
    // becomes 0xBF.
    aGuid.D4[0] = uint8_t((aGuid.D4[0] & 0x3F) | 0x80);
    return true;
}

bool TqxAutoGuidDefaultValueEngine::SetDefaultValue(uint8_t* aFieldBuffer) {
    TGUID guid;
    // Returning false makes the handler mark the field null, so a failed random source never
    // leaves a made-up GUID in the record.
    if (!qxCreateGuid(guid))
        return false;
    qxGuidToBytes(guid, aFieldBuffer);
    return true;
}

// Zero bytes are a value here, not a null: the result is true, so the handler clears the field's
// null flag.
bool TqxEmptyDefaultValueEngine::SetDefaultValue(uint8_t* aFieldBuffer) {
    if (bdceFieldDescriptor != nullptr && bdceFieldDescriptor->Length() > 0)
        std::memset(aFieldBuffer, 0, size_t(bdceFieldDescriptor->Length()));
    return true;
}

// ---- TqxDefaultValueHandler -----------------------------------------------------------

TqxDefaultValueHandler::TqxDefaultValueHandler(TqxFieldsDescriptor* aFields)
    : dvhFieldsDescriptor(aFields) {}

TqxDefaultValueHandler::~TqxDefaultValueHandler() = default;

// Builds the engines for one place, server or client. Returns null when no field has a default
// there, so the caller must test the result before using it.
std::unique_ptr<TqxDefaultValueHandler>
TqxDefaultValueHandler::CreateFor(TqxFieldsDescriptor* aFields, TqxApplyAt aPlace,
                                  IqxDefaultValueCursor* aCursor) {
    auto handler = std::make_unique<TqxDefaultValueHandler>(aFields);
    handler->dvhEnginesByIndex.assign(size_t(aFields->FieldCount()), nullptr);
    for (int32_t i = 0; i < aFields->FieldCount(); ++i) {
        TqxBaseDefaultValueDescriptor* descriptor = aFields->Field(i)->DefaultValue();
        if (descriptor == nullptr || !descriptor->ApplyAt().Contains(aPlace))
            continue;
        handler->dvhEngines.push_back(TqxBaseDefaultValueEngine::CreateFor(descriptor, aCursor));
        // The handler owns the engines through dvhEngines; the other lists hold plain pointers.
        // Growth of dvhEngines moves the owning pointers but not the engines, so these stay valid
        // as long as the handler lives.
        TqxBaseDefaultValueEngine* engine = handler->dvhEngines.back().get();
        // Index 0 collects the engines that fill only null fields, index 1 those that replace
        // existing values too. Apply depends on this meaning.
        const int overwrite = descriptor->OverwriteNonNull() ? 1 : 0;
        if (descriptor->ApplyOnInsert())
            handler->dvhEnginesInsert[overwrite].push_back(engine);
        if (descriptor->ApplyOnModify())
            handler->dvhEnginesModify[overwrite].push_back(engine);
        // Entered even if the descriptor applies neither on insert nor on modify, so such a
        // default can still be set by field number.
        handler->dvhEnginesByIndex[size_t(i)] = engine;
    }
    if (handler->dvhEngines.empty())
        return nullptr;
    return handler;
}

// The engine writes at the field's offset within the record, and its result then sets or clears
// the null flag. The flag comes second because it depends on whether a value was produced.
bool TqxDefaultValueHandler::ApplyOne(TqxBaseDefaultValueEngine* aEngine, uint8_t* aRecord) {
    const TqxFieldDescriptor* field = aEngine->FieldDescriptor();
    const bool notNull = aEngine->SetDefaultValue(aRecord + field->Offset());
    dvhFieldsDescriptor->SetRecordFieldNull(field->Number(), aRecord, !notNull);
    return notNull;
}

// Engines in the first list run only where the field is still null, which keeps values that were
// already supplied. Those in the second list run regardless.
void TqxDefaultValueHandler::Apply(const Engines (&aArrays)[2], uint8_t* aRecord) {
    for (TqxBaseDefaultValueEngine* engine : aArrays[0])
        if (dvhFieldsDescriptor->IsRecordFieldNull(engine->FieldDescriptor()->Number(), aRecord))
            ApplyOne(engine, aRecord);
    for (TqxBaseDefaultValueEngine* engine : aArrays[1])
        ApplyOne(engine, aRecord);
}

void TqxDefaultValueHandler::SetDefaultValuesInsert(uint8_t* aRecord) {
    Apply(dvhEnginesInsert, aRecord);
}

void TqxDefaultValueHandler::SetDefaultValuesModify(uint8_t* aRecord) {
    Apply(dvhEnginesModify, aRecord);
}

// Applies one default on request, whatever the field holds and whatever its insert, modify and
// overwrite settings say. Returns false for a number out of range, for a field without an engine
// at this place, and when the engine gave no value and the field was set to null.
bool TqxDefaultValueHandler::SetDefaultValue(uint8_t* aRecord, int32_t aFieldNumber) {
    if (aFieldNumber < 0 || size_t(aFieldNumber) >= dvhEnginesByIndex.size())
        return false;
    TqxBaseDefaultValueEngine* engine = dvhEnginesByIndex[size_t(aFieldNumber)];
    return engine != nullptr && ApplyOne(engine, aRecord);
}

// May be called repeatedly and from several threads; the registration completes once, and other
// callers wait for it. If it throws, the flag stays unset and the next call starts again from the
// first class. A new kind of default needs both its descriptor and its engine added here.
void qxRegisterDefaultValueClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        TqxRegisterableClasses::Register(TqxConstDefaultValueDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxCurrentUserDefaultValueDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxAutoGuidDefaultValueDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxEmptyDefaultValueDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxConstDefaultValueEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxCurrentDateTimeDefaultValueEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxCurrentUserDefaultValueEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxAutoGuidDefaultValueEngine::StaticClass());
        TqxRegisterableClasses::Register(TqxEmptyDefaultValueEngine::StaticClass());
    });
}

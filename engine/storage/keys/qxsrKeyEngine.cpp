/*
 * Builds, compares and reads back the binary keys that stand for records: either the eight-byte
 * record number, or a composite of fields with one null flag per field in front. A descriptor's
 * class name selects a registered engine class, so qxRegisterKeyEngines has to run before
 * CreateFor can find one of these engines. The constructor fixes the key length and the offset of
 * each part, and building, comparing and decoding all rely on that one layout. Key memory comes
 * from a pool chosen by key length. BuildKey answers 0 for a key built, 1 for a record that a
 * filter keeps out, and an error code otherwise.
 */
#include "engine/storage/keys/qxsrKeyEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllExceptionData.h"
#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterDescriptorBase.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"

namespace {

// The largest length that the 16-bit bkeKeyLength can hold. One more, 65536, would be stored as 0.
constexpr int32_t kMaxKeyLength = 0xFFFF;

// Finds the engine class by a name derived from the descriptor's class name, so a descriptor class
// works only while an engine class with the matching name is registered. An abstract class is
// refused like an unknown one, because it could not create an engine.
const TqxKeyEngineClass& engineClassFor(TqxBaseKeyDescriptor& aDescriptor) {
    const std::u16string name = qxEngineClassNameOf(aDescriptor.ClassName());
    const auto* cls = TqxBaseRegisterableEngine::FindEngineClass<TqxBaseKeyEngine>(name);
    if (cls == nullptr || cls->IsAbstract())
        throw EqxBaseKeyEngineException(qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"",
                                        u"Key", name);
    return *cls;
}

// The factories take any key descriptor, so each engine checks the real class here before it uses
// members of the derived one. The result refers to the caller's descriptor and is valid only as
// long as that is.
template <class T>
T& castDescriptor(TqxBaseKeyDescriptor& aDescriptor) {
    auto* d = dynamic_cast<T*>(&aDescriptor);
    if (d == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    return *d;
}

// Compares instead of subtracting: the lowest int64 minus 1 would overflow, and a 64-bit
// difference cut to int could lose its sign.
int threeWay(int64_t a, int64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// One value as KeyAsString writes it.
std::u16string valueText(const TqxVariant& aValue) {
    if (aValue.IsNull())
        return u"NULL";
    if (aValue.IsEmpty())
        return u"EMPTY";
    try {
        // Numbers in the engine's own format, a point before the fraction,
        // whatever the locale's decimal separator.
        static const TqxFormatSettings plain;
        switch (aValue.VarType()) {
        case TqxVarType::Single:
        case TqxVarType::Double:
            return qxFloatToStr(aValue.AsDouble(), plain);
        case TqxVarType::Currency:
            return qxCurrToStr(aValue.AsCurrency().units, plain);
        case TqxVarType::Bcd:
            return BcdToStr(*aValue.GetIf<TBcd>(), u'.');
        default:
            break;
        }
        std::u16string text = aValue.AsString();
        if (aValue.VarType() != TqxVarType::UString && aValue.VarType() != TqxVarType::AnsiString)
            return text;
        // Text is put in single quotes and each quote inside it is doubled, so O'Neil becomes
        // 'O''Neil'. This keeps a comma within a text apart from the commas KeyAsString puts
        // between fields, and the text 'NULL' apart from a null.
        std::u16string quoted = u"'";
        for (const char16_t c : text) {
            quoted += c;
            if (c == u'\'')
                quoted += c;
        }
        return quoted + u"'";
    } catch (const std::exception& e) {
        // A value that cannot be converted becomes text of its own, so the other fields of the key
        // are still written.
        return u"[Error: " + qxUtf8ToUtf16(e.what()) + u"]";
    }
}

} // namespace

// ---- TqxKeyEngineClass ------------------------------------------------------------------

std::unique_ptr<TqxBaseKeyEngine>
TqxKeyEngineClass::Create(TqxBaseKeyDescriptor& aDescriptor) const {
    if (factory_.create == nullptr)
        qxRaiseAbstractError(ClassName());
    return std::unique_ptr<TqxBaseKeyEngine>(factory_.create(aDescriptor));
}

// ---- TqxBaseKeyEngine -------------------------------------------------------------------

TqxBaseKeyEngine::TqxBaseKeyEngine(TqxBaseKeyDescriptor& aDescriptor)
    : bkeKeyDescriptor(aDescriptor) {
    // The pool and the 16-bit length are set first, from the descriptor. A derived engine may set
    // another length afterwards, but the descriptor's own must already lie between 1 and 65535 or
    // construction ends here.
    SetKeyLength(aDescriptor.KeyLength());
    // bkeFilter stays null when the descriptor has no filter, and the BuildKey methods take that
    // to mean that no record is refused by one.
    if (aDescriptor.Filter() != nullptr) {
        bkeFilter = TqxBaseFilterEngine::CreateFor(*aDescriptor.Filter(), &FieldsOf(aDescriptor));
        bkeFilter->ActivateFilter(0);
    }
}

TqxBaseKeyEngine::~TqxBaseKeyEngine() = default;

void TqxBaseKeyEngine::SetKeyLength(int32_t aLength) {
    // A length the 16-bit field cannot hold would cut every key short.
    if (aLength <= 0 || aLength > kMaxKeyLength)
        throw EqxBaseKeyEngineException(qxeInvalidDescriptor, "Invalid key length: %d", aLength);
    bkeKeyLength = uint16_t(aLength);
    // The pool belongs to the length: AllocKey takes blocks from it and ClearKey writes
    // bkeKeyLength bytes into them. The two must change together, and before any key is allocated,
    // since FreeKey gives a key back to the current pool.
    bkeMemoryPool = qxGetMemoryPool(bkeKeyLength);
}

TqxFieldsDescriptor& TqxBaseKeyEngine::FieldsOf(TqxBaseKeyDescriptor& aDescriptor) {
    return static_cast<TqxFieldsDescriptor&>(
        *aDescriptor.GetRelatedDescriptorOfType(TqxFieldsDescriptor::StaticClass()));
}

std::unique_ptr<TqxBaseKeyEngine> TqxBaseKeyEngine::CreateFor(TqxBaseKeyDescriptor& aDescriptor) {
    return engineClassFor(aDescriptor).Create(aDescriptor);
}

// Does the work of CreateFor but answers an unknown or abstract engine class with an error code
// instead of an exception. Exceptions thrown while the engine is being constructed still reach the
// caller. The pointer is reset first, so it is empty after every failure and no earlier engine is
// mistaken for the new one.
uint32_t TqxBaseKeyEngine::TryCreateFor(TqxBaseKeyDescriptor& aDescriptor,
                                        std::unique_ptr<TqxBaseKeyEngine>& aKeyEngine) {
    aKeyEngine.reset();
    const std::u16string name = qxEngineClassNameOf(aDescriptor.ClassName());
    const auto* cls = FindEngineClass<TqxBaseKeyEngine>(name);
    if (cls == nullptr || cls->IsAbstract())
        return EqxBaseException::qxSetMessage(qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"",
                                              u"Key", name);
    aKeyEngine = cls->Create(aDescriptor);
    return 0;
}

void TqxBaseKeyEngine::CheckValidBaseFromDescriptor(TqxBaseKeyDescriptor& aDescriptor) {
    // Asks the engine class itself to judge the descriptor, so a descriptor can be checked without
    // creating an engine.
    engineClassFor(aDescriptor).CheckValidDescriptor(aDescriptor);
}

void TqxBaseKeyEngine::CheckValidDescriptor(TqxBaseKeyDescriptor&) {}

uint8_t* TqxBaseKeyEngine::AllocKey() const {
    auto* key = static_cast<uint8_t*>(bkeMemoryPool.Alloc());
    // A block from the pool has no defined content, so each new key starts in its engine's cleared
    // form. For a composite key with null flags that means every field null. The caller owns the
    // key and returns it through FreeKey of the same engine.
    ClearKey(key);
    return key;
}

void TqxBaseKeyEngine::FreeKey(uint8_t*& aKey) const {
    bkeMemoryPool.Dispose(aKey);
}

void TqxBaseKeyEngine::CopyKey(const uint8_t* aFrom, uint8_t* aTo) const {
    // memmove lets the two keys overlap, as they may when keys are shifted within one buffer.
    std::memmove(aTo, aFrom, bkeKeyLength);
}

int TqxBaseKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
    return CompareKey(aKey1, aKey2, 0, 0);
}

int TqxBaseKeyEngine::CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1,
                                    const uint8_t* aRecord2, int64_t aRefNr2, int32_t aFieldCount,
                                    int32_t aPartialLen) const {
    // The destructor returns both keys to the pool on every way out, including the exceptions
    // thrown below.
    struct TKeys {
        const TqxBaseKeyEngine& engine;
        uint8_t* a = nullptr;
        uint8_t* b = nullptr;
        ~TKeys() {
            engine.FreeKey(a);
            engine.FreeKey(b);
        }
    } keys{*this};
    keys.a = AllocKey();
    keys.b = AllocKey();
    // The filter is ignored, so two records that have no place in the index can still be compared.
    // What remains as a nonzero result is an error, which an ordering cannot express and which is
    // therefore thrown.
    uint32_t r = BuildKey(aRecord1, keys.a, aRefNr1, true);
    if (r == 0)
        r = BuildKey(aRecord2, keys.b, aRefNr2, true);
    if (r != 0)
        throw EqxBaseKeyEngineException(r);
    return CompareKey(keys.a, keys.b, aFieldCount, aPartialLen);
}

int TqxBaseKeyEngine::CompareRecord(const uint8_t* aRecord1, int64_t aRefNr1,
                                    const uint8_t* aRecord2, int64_t aRefNr2) const {
    return CompareRecord(aRecord1, aRefNr1, aRecord2, aRefNr2, 0, 0);
}

int TqxBaseKeyEngine::CompareRecord(const uint8_t* aRecord1, const uint8_t* aRecord2) const {
    // Both record numbers are given as 0, so an engine that orders by record number alone finds
    // any two records equal here.
    return CompareRecord(aRecord1, 0, aRecord2, 0);
}

std::u16string TqxBaseKeyEngine::KeyAsString(const uint8_t* aKey) const {
    try {
        // Field -1 asks for the whole key. A key of one field comes back as a single value and not
        // as an array of one, which is why both forms are handled.
        const TqxKeyValue v = KeyAsVariant(aKey, -1);
        if (!v.isArray)
            return valueText(v.value);
        std::u16string text;
        for (size_t i = 0; i < v.elements.size(); ++i) {
            if (i > 0)
                text += u", ";
            text += valueText(v.elements[i]);
        }
        return text;
    } catch (...) {
        // A key that cannot be decoded gives an empty text, so a message that quotes the key is
        // not replaced by a second error.
        return {};
    }
}

void TqxBaseKeyEngine::KeyAsExceptionData(const uint8_t* aKey,
                                          IqxExceptionDataContainer& aContainer) const {
    try {
        // The field interface is not const, though it is only read here. The const_cast makes it
        // reachable from a const method.
        auto* self = const_cast<TqxBaseKeyEngine*>(this);
        const int32_t count = self->GetFieldCount();
        auto nameOf = [&](int32_t i) -> std::u16string {
            if (i < count)
                return self->GetFieldDescriptor(i)->GetFieldName();
            // An element without a field descriptor is named by its position, for example Field2.
            return u"Field" + qxIntToStr(i);
        };
        const TqxKeyValue v = KeyAsVariant(aKey, -1);
        if (!v.isArray) {
            aContainer.AddVariant(count > 0 ? nameOf(0) : std::u16string(u"Field0"), v.value);
            return;
        }
        for (size_t i = 0; i < v.elements.size(); ++i)
            aContainer.AddVariant(nameOf(int32_t(i)), v.elements[i]);
    } catch (...) {
        // What cannot be described is left out of the exception's data.
    }
}

bool TqxBaseKeyEngine::KeyContainsNulls(const uint8_t*) const {
    return false;
}

TqxVariant TqxBaseKeyEngine::GetFieldByIndexAsVariant(const uint8_t* aBuffer, int32_t aField) {
    // One field's value; a whole key of several fields has no single value.
    TqxKeyValue v = KeyAsVariant(aBuffer, aField);
    return v.isArray ? TqxVariant() : std::move(v.value);
}

void TqxBaseKeyEngine::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseRegisterableEngine::DescribeTo(aWriter);
    aWriter.WriteValue(u"KeyLength", qxIntToStr(bkeKeyLength));
    auto* self = const_cast<TqxBaseKeyEngine*>(this);
    const int32_t count = self->GetFieldCount();
    if (count > 0) {
        aWriter.BeginChild(u"Fields");
        for (int32_t i = 0; i < count; ++i) {
            IqxFieldDescriptor* field = self->GetFieldDescriptor(i);
            aWriter.WriteValue(field->GetFieldName(), qxFieldTypeIdent(field->GetFieldType()));
        }
        aWriter.EndChild();
    }
    if (bkeFilter) {
        aWriter.BeginChild(u"Filter");
        bkeFilter->DescribeTo(aWriter);
        aWriter.EndChild();
    } else {
        aWriter.WriteValue(u"Filter", u"nil");
    }
}

// ---- TqxRefKeyEngine --------------------------------------------------------------------

TqxRefKeyEngine::TqxRefKeyEngine(TqxBaseKeyDescriptor& aDescriptor)
    : TqxBaseKeyEngine(aDescriptor) {
    // Replaces the length taken from the descriptor: a record number always fills eight bytes,
    // which is what ClearKey, BuildKey and CompareKey of this class assume.
    SetKeyLength(8);
}

void TqxRefKeyEngine::CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor) {
    castDescriptor<TqxRefKeyDescriptor>(aDescriptor);
}

void TqxRefKeyEngine::ClearKey(uint8_t* aKey) const {
    std::memset(aKey, 0, 8);
}

// The key is the record number alone. The record is read only for the filter, so it may be null
// when there is no filter or the filter is ignored.
uint32_t TqxRefKeyEngine::BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t aRefNr,
                                   bool aIgnoreFilter) const {
    if (!aIgnoreFilter && bkeFilter) {
        // The filter reads the record: without one there is nothing to test.
        if (aRecord == nullptr)
            return qxeInvalidParameter;
        if (!bkeFilter->MatchesBuffer(aRecord))
            return 1;
    }
    // Written in little-endian order whatever the machine's own, so stored keys have one form. The
    // number goes through uint64_t with its bits unchanged, and negative numbers come back intact.
    qxPutLE64(aKey, uint64_t(aRefNr));
    return 0;
}

int TqxRefKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t,
                                int32_t) const {
    // The bytes have to be decoded before comparing. Number 1 is stored as 01 00 and so on, 256 as
    // 00 01 and so on, so comparing byte by byte would put 256 before 1.
    return threeWay(int64_t(qxGetLE64(aKey1)), int64_t(qxGetLE64(aKey2)));
}

int TqxRefKeyEngine::CompareRecord(const uint8_t*, int64_t aRefNr1, const uint8_t*, int64_t aRefNr2,
                                   int32_t, int32_t) const {
    // The order depends on the record numbers only, so no key is built and the records are not
    // touched; they may be null.
    return threeWay(aRefNr1, aRefNr2);
}

int TqxRefKeyEngine::CompareRecord(const uint8_t*, int64_t aRefNr1, const uint8_t*,
                                   int64_t aRefNr2) const {
    return threeWay(aRefNr1, aRefNr2);
}

TqxKeyValue TqxRefKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
    if (aField != -1 && aField != 0)
        throw EqxBaseKeyEngineException(qxeInvalidDescriptorNumber);
    TqxKeyValue v;
    v.value = int64_t(qxGetLE64(aKey));
    return v;
}

bool TqxRefKeyEngine::GetFieldForFilter(int32_t aField, std::u16string_view aName,
                                        const uint8_t* aBuffer, TqxFieldType& aType, int32_t& aSize,
                                        bool& aIsNull, const uint8_t*& aData, uint16_t& aCodePage) {
    // A name, when given, takes precedence over the number passed in. An unknown name becomes -1
    // and is refused by the next test.
    if (!aName.empty())
        aField = GetFieldFromName(aName);
    if (aField != 0)
        return false;
    aType = qxtInt64;
    aSize = 0;
    aIsNull = aBuffer == nullptr;
    // The key itself is the field's data: its eight bytes are the int64 reported as the type. The
    // pointer is into the caller's buffer and lasts only as long as that.
    aData = aBuffer;
    aCodePage = 0;
    return true;
}

int32_t TqxRefKeyEngine::GetFieldFromName(std::u16string_view aName) {
    return qxSameNameIC(aName, u"RefNr") ? 0 : -1;
}

IqxFieldDescriptor* TqxRefKeyEngine::GetFieldDescriptor(int32_t aField) {
    if (aField != 0)
        throw EqxBaseKeyEngineException(qxeInvalidDescriptorNumber);
    // The engine acts as the descriptor of its single field, so the caller must not delete the
    // result or keep it longer than the engine.
    return this;
}

// ---- TqxCompKeyEngine -------------------------------------------------------------------

TqxCompKeyEngine::TqxCompKeyEngine(TqxBaseKeyDescriptor& aDescriptor)
    : TqxBaseKeyEngine(aDescriptor), ckeFieldsDescriptor(FieldsOf(aDescriptor)) {
    auto& key = castDescriptor<TqxCompKeyDescriptor>(aDescriptor);
    ckeKeyFieldCount = key.KeyFieldCount();
    // One bit for each field, rounded up to whole bytes: 1 to 8 fields take one byte, 9 fields
    // take two.
    ckeKeyOffset = (ckeKeyFieldCount + 7) / 8;
    for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
        TqxKeyFieldDescriptor& keyField = *key.ckdGetKeyField(i);
        auto engine = TqxCompositeKeyFieldEngine::CreateEngine(keyField);
        bkeNLSVersionChanged = bkeNLSVersionChanged || engine->NLSVersionChanged();
        bkeContainsExtended = bkeContainsExtended || engine->FieldType() == qxtExtended;
        // A field with a named key-field engine is entered as field name, underscore, engine name,
        // which lets one field occur in the key more than once under different names. Where two
        // names still match, only the first is entered: for fields A, B, A the name A finds
        // position 0, and position 2 can be reached by number only.
        std::u16string name = engine->FieldName();
        if (!keyField.KeyFieldEngine().empty())
            name += u"_" + keyField.KeyFieldEngine();
        if (GetFieldFromName(name) < 0)
            ckeKeyFieldNames.emplace_back(std::move(name), i);
        // The sign of the answer when only the second of two values is null: 1 puts nulls first,
        // -1 puts them last. The comparisons negate it when only the first is null.
        ckeKeyFieldInvertNull.push_back(engine->InvertNull() ? -1 : 1);
        ckeFieldOffsets.push_back(engine->FieldOffset());
        ckeFieldNumbers.push_back(engine->FieldNumber());
        ckeKeyFieldEngines.push_back(std::move(engine));
    }
    // Has to be set before LayOutParts, which compares it with the offset of the first part to
    // decide on the short way of building.
    ckeHasNullFlags = key.NullFlagBytes() > 0;
    LayOutParts(key.NullFlagBytes());
}

TqxCompKeyEngine::~TqxCompKeyEngine() = default;

// Places the parts one after another behind the null flags, without gaps. With one flag byte and
// parts of 4 and 20 bytes the offsets are 1 and 5, and the key length has to be 25. It starts from
// empty offsets, so a derived constructor can call it again with another start.
void TqxCompKeyEngine::LayOutParts(int32_t aFirstPart) {
    ckeFirstPart = aFirstPart;
    ckePartOffsets.clear();
    int64_t offset = aFirstPart;
    for (const auto& engine : ckeKeyFieldEngines) {
        ckePartOffsets.push_back(int32_t(offset));
        offset += engine->KeyLength();
    }
    // The descriptor's length and the parts must agree, or keys would be
    // read or written past their end.
    if (offset != bkeKeyLength)
        throw EqxBaseKeyEngineException(qxeInvalidDescriptor,
                                        "Key length %d does not match its parts (%d)",
                                        int32_t(bkeKeyLength), int32_t(offset));
    // Nonzero only for a key of one field whose part is a plain copy of 1 to 8 record bytes, with
    // exactly one flag byte or none before it. BuildKey then copies that many bytes and skips the
    // key-field engine. The copy must fill the whole part, because that path does not clear the
    // key first.
    ckeOneCopied = 0;
    if (ckeKeyFieldCount == 1 && aFirstPart == (ckeHasNullFlags ? 1 : 0)) {
        const int32_t copied = ckeKeyFieldEngines[0]->CopiedKeyLength();
        if (copied >= 1 && copied <= 8 && copied == ckeKeyFieldEngines[0]->KeyLength())
            ckeOneCopied = copied;
    }
}

void TqxCompKeyEngine::CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor) {
    auto& key = castDescriptor<TqxCompKeyDescriptor>(aDescriptor);
    for (int32_t i = 0; i < key.KeyFieldCount(); ++i)
        TqxCompositeKeyFieldEngine::CheckValidBase(*key.ckdGetKeyField(i));
}

void TqxCompKeyEngine::ClearKey(uint8_t* aKey) const {
    // A short key (an integer's is 5 bytes, once for every record changed)
    // is cleared by two overlapping stores of fixed width instead of calls
    // for a length known only here; the bytes are the same.
    static constexpr uint8_t kZeros[8] = {};
    const size_t length = size_t(bkeKeyLength);
    // For length 5 the stores cover bytes 0 to 3 and 1 to 4; for length 13 they cover 0 to 7 and 5
    // to 12. The limits matter: below 4 the second store would begin before the key, and above 16
    // two stores of eight would leave a gap in the middle.
    if (length >= 8 && length <= 16) {
        std::memcpy(aKey, kZeros, 8);
        std::memcpy(aKey + length - 8, kZeros, 8);
    } else if (length >= 4 && length < 8) {
        std::memcpy(aKey, kZeros, 4);
        std::memcpy(aKey + length - 4, kZeros, 4);
    } else {
        std::memset(aKey, 0, length);
    }
    // A set bit means null, so a cleared key has every field null. The bits beyond the last field
    // stay set in every key built, which keeps the flag bytes of equal keys identical. With
    // ckeFirstPart 0 nothing is written.
    if (ckeFirstPart == 1)
        aKey[0] = 0xFF;
    else
        std::memset(aKey, 0xFF, size_t(ckeFirstPart));
}

uint32_t TqxCompKeyEngine::BuildKey(const uint8_t* aRecord, uint8_t* aKey, int64_t,
                                    bool aIgnoreFilter) const {
    // The record number is not part of a composite key, so records with the same field values get
    // the same key.
    if (aRecord == nullptr)
        return qxeInvalidParameter;
    if (!aIgnoreFilter && bkeFilter && !bkeFilter->MatchesBuffer(aRecord))
        return 1;
    if (ckeOneCopied != 0) {
        // BuildKeyFields for one field copied (a number's key, once for
        // every record changed): the same bytes.
        const TqxCompositeKeyFieldEngine& engine = *ckeKeyFieldEngines[0];
        uint8_t* part = aKey;
        if (ckeHasNullFlags) {
            // A field can keep a record out by being null or by not being null, apart from the
            // filter of the whole key, and aIgnoreFilter switches off both. On an answer of 1 the
            // key holds nothing usable, and this path may not have written to it at all.
            if (IsNullInRecord(aRecord, 0)) {
                if (engine.FilterNull() && !aIgnoreFilter)
                    return 1;
                ClearKey(aKey);
                return 0;
            }
            if (engine.FilterNonNull() && !aIgnoreFilter)
                return 1;
            // Only bit 0 is cleared: 0xFF without the bit of field 0 is 0xFE, the byte
            // BuildKeyFields arrives at for one field.
            aKey[0] = 0xFE;
            part = aKey + 1;
        }
        qxCopyShortBytes(part, aRecord + ckeFieldOffsets[0], size_t(ckeOneCopied));
        return 0;
    }
    return BuildKeyFields(aRecord, aKey, aIgnoreFilter);
}

uint32_t TqxCompKeyEngine::BuildKeyFields(const uint8_t* aRecord, uint8_t* aKey,
                                          bool aIgnoreFilter) const {
    // Needed before the loop, since a null field is skipped and its part keeps the zeros and the
    // set flag written here. Otherwise bytes of an earlier key would remain in the part.
    ClearKey(aKey);
    for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
        const TqxCompositeKeyFieldEngine& engine = *ckeKeyFieldEngines[size_t(i)];
        if (ckeHasNullFlags) {
            if (IsNullInRecord(aRecord, i)) {
                if (engine.FilterNull() && !aIgnoreFilter)
                    return 1;
                continue;
            }
            if (engine.FilterNonNull() && !aIgnoreFilter)
                return 1;
        }
        engine.BuildKey(aRecord + ckeFieldOffsets[size_t(i)], aKey + ckePartOffsets[size_t(i)]);
        // Clears the field's null bit once its part is written. Field 1 turns 0xFF into 0xFD;
        // field 9 has bit 1 of the second byte.
        if (ckeHasNullFlags)
            aKey[i >> 3] &= uint8_t(~(1u << (i & 7)));
    }
    return 0;
}

bool TqxCompKeyEngine::IsNullInRecord(const uint8_t* aRecord, int32_t aIndex) const {
    return ckeFieldsDescriptor.IsRecordFieldNullFast(ckeFieldNumbers[size_t(aIndex)], aRecord);
}

// Answers how many leading fields are compared in full; with a partial length, that number is also
// the index of the field compared on a prefix. For a key of three fields, (0, 0) gives 3, (2, 0)
// gives 2 and (2, 5) gives 2 with field 2 on the prefix. (3, 5) is reduced to 2, so the last field
// is the one cut, and (0, 5) gives 0, a prefix of field 0 alone.
int32_t TqxCompKeyEngine::WholeFields(int32_t aFieldCount, int32_t aPartialLen) const {
    if (aFieldCount < 0)
        throw EqxBaseKeyEngineException(qxeInvalidParameter);
    if (aFieldCount == 0)
        return aPartialLen > 0 ? 0 : ckeKeyFieldCount;
    return aPartialLen > 0 ? std::min(aFieldCount, ckeKeyFieldCount - 1)
                           : std::min(aFieldCount, ckeKeyFieldCount);
}

// Field by field from field 0: both null equal, a lone null first unless
// inverted, else the key-field engine; field aWhole on a prefix when
// aPartialLen > 0. Keys or, with aRecords, record buffers.
template <bool aRecords>
int TqxCompKeyEngine::CompareFrom(const uint8_t* aA, const uint8_t* aB, int32_t aWhole,
                                  int32_t aPartialLen) const {
    // With a partial length the loop takes one field more than aWhole. Without one it stops before
    // aWhole, so the partial comparison below is never chosen.
    const int32_t last = aPartialLen > 0 ? std::min(aWhole + 1, ckeKeyFieldCount) : aWhole;
    const std::vector<int32_t>& offsets = aRecords ? ckeFieldOffsets : ckePartOffsets;
    for (int32_t i = 0; i < last; ++i) {
        int r;
        const bool nullA = aRecords ? ckeHasNullFlags && IsNullInRecord(aA, i) : IsNullInKey(aA, i);
        const bool nullB = aRecords ? ckeHasNullFlags && IsNullInRecord(aB, i) : IsNullInKey(aB, i);
        if (nullA || nullB) {
            if (nullA && nullB)
                continue;
            r = nullA ? -ckeKeyFieldInvertNull[size_t(i)] : ckeKeyFieldInvertNull[size_t(i)];
        } else {
            const TqxCompositeKeyFieldEngine& e = *ckeKeyFieldEngines[size_t(i)];
            const uint8_t* a = aA + offsets[size_t(i)];
            const uint8_t* b = aB + offsets[size_t(i)];
            // A field whose engine has no partial comparison is compared in full, even when a
            // prefix was asked for.
            if constexpr (aRecords)
                r = i == aWhole && e.HasPartialCompareFieldDirect()
                        ? e.PartialCompareFieldDirect(a, b, aPartialLen)
                        : e.CompareFieldDirect(a, b);
            else
                r = i == aWhole && e.HasPartialCompareKey() ? e.PartialCompareKey(a, b, aPartialLen)
                                                            : e.CompareKey(a, b);
        }
        if (r != 0)
            return r;
    }
    return 0;
}

int TqxCompKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t aFieldCount,
                                 int32_t aPartialLen) const {
    return CompareFrom<false>(aKey1, aKey2, WholeFields(aFieldCount, aPartialLen), aPartialLen);
}

// The whole-key walk of every index lookup: flags and parts in place.
int TqxCompKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
    // Must give the same order as CompareFrom over all fields. A change to how nulls or parts
    // compare belongs in both.
    for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
        if (ckeHasNullFlags) {
            const unsigned bit = 1u << (i & 7);
            const unsigned null1 = aKey1[i >> 3] & bit, null2 = aKey2[i >> 3] & bit;
            if (null1 | null2) {
                if (null1 & null2)
                    continue;
                return null1 ? -ckeKeyFieldInvertNull[size_t(i)] : ckeKeyFieldInvertNull[size_t(i)];
            }
        }
        const int32_t at = ckePartOffsets[size_t(i)];
        // The part's answer is returned unchanged, so a descending field has to be reversed by its
        // key-field engine.
        const int r = ckeKeyFieldEngines[size_t(i)]->CompareKey(aKey1 + at, aKey2 + at);
        if (r != 0)
            return r;
    }
    return 0;
}

int TqxCompKeyEngine::CompareRecord(const uint8_t* aRecord1, int64_t, const uint8_t* aRecord2,
                                    int64_t, int32_t aFieldCount, int32_t aPartialLen) const {
    // Compares the fields where they lie in the records, so unlike the base class it allocates and
    // builds no keys.
    return CompareFrom<true>(aRecord1, aRecord2, WholeFields(aFieldCount, aPartialLen),
                             aPartialLen);
}

int TqxCompKeyEngine::CompareRecord(const uint8_t* aRecord1, int64_t, const uint8_t* aRecord2,
                                    int64_t) const {
    return CompareFrom<true>(aRecord1, aRecord2, ckeKeyFieldCount, 0);
}

int TqxCompKeyEngine::CompareRecord(const uint8_t* aRecord1, const uint8_t* aRecord2) const {
    return CompareFrom<true>(aRecord1, aRecord2, ckeKeyFieldCount, 0);
}

// Compares the raw bytes of the key's fields, not their order in the key. False therefore does not
// prove that CompareRecord finds a difference, as values with different bytes may still rank
// equal. Two nulls are the same whatever bytes lie beneath them.
bool TqxCompKeyEngine::SameKeyFields(const uint8_t* aRecord1, const uint8_t* aRecord2) const {
    for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
        const bool null1 = ckeHasNullFlags && IsNullInRecord(aRecord1, i);
        const bool null2 = ckeHasNullFlags && IsNullInRecord(aRecord2, i);
        if (null1 != null2)
            return false;
        const int32_t at = ckeFieldOffsets[size_t(i)];
        if (!null1 && std::memcmp(aRecord1 + at, aRecord2 + at,
                                  size_t(ckeKeyFieldEngines[size_t(i)]->FieldLength())) != 0)
            return false;
    }
    return true;
}

TqxVariant TqxCompKeyEngine::FieldValue(const uint8_t* aKey, int32_t aIndex) const {
    if (IsNullInKey(aKey, aIndex))
        return TqxVariant::Null();
    return ckeKeyFieldEngines[size_t(aIndex)]->KeyAsVariant(aKey + ckePartOffsets[size_t(aIndex)]);
}

TqxKeyValue TqxCompKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
    // -1 stands for the whole key: an array for two or more fields, the plain value for one.
    if (aField < -1 || aField >= ckeKeyFieldCount)
        throw EqxBaseKeyEngineException(qxeInvalidDescriptorNumber);
    TqxKeyValue v;
    if (aField >= 0) {
        v.value = FieldValue(aKey, aField);
    } else if (ckeKeyFieldCount >= 2) {
        v.isArray = true;
        for (int32_t i = 0; i < ckeKeyFieldCount; ++i)
            v.elements.push_back(FieldValue(aKey, i));
    } else if (ckeKeyFieldCount == 1) {
        v.value = FieldValue(aKey, 0);
    }
    return v;
}

bool TqxCompKeyEngine::KeyContainsNulls(const uint8_t* aKey) const {
    for (int32_t i = 0; i < ckeKeyFieldCount; ++i)
        if (IsNullInKey(aKey, i))
            return true;
    return false;
}

const TqxCompositeKeyFieldEngine& TqxCompKeyEngine::GetKeyFieldEngine(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= ckeKeyFieldCount)
        throw EqxBaseKeyEngineException(qxeInvalidDescriptorNumber);
    return *ckeKeyFieldEngines[size_t(aIndex)];
}

// The code page reported for a text part is the one its bytes are in (the
// key-field engine's KeyCodePage: the storage code page, or the compare code
// page when the key converts), for the composite and the no-null engine
// alike: a key filter that decoded the part in another code page would read
// other letters.
bool TqxCompKeyEngine::GetFieldForFilter(int32_t aField, std::u16string_view aName,
                                         const uint8_t* aBuffer, TqxFieldType& aType,
                                         int32_t& aSize, bool& aIsNull, const uint8_t*& aData,
                                         uint16_t& aCodePage) {
    aData = nullptr;
    if (!aName.empty())
        aField = GetFieldFromName(aName);
    if (aField < 0 || aField >= ckeKeyFieldCount)
        return false;
    const TqxCompositeKeyFieldEngine& engine = *ckeKeyFieldEngines[size_t(aField)];
    // The top bit of the type byte is dropped, so the filter gets the plain type.
    aType = TqxFieldType(uint8_t(engine.FieldType()) & 0x7F);
    aSize = engine.KeyUnits();
    aCodePage = engine.KeyCodePage();
    aIsNull = aBuffer == nullptr || IsNullInKey(aBuffer, aField);
    // A null field counts as found: the answer is true with aData left null. False means only that
    // the key has no such field.
    if (aIsNull)
        return true;
    aData = aBuffer + ckePartOffsets[size_t(aField)];
    if (engine.FieldType() == qxtShortString) {
        // The text follows its length byte directly; the length never
        // reaches beyond the part.
        aSize = std::min<int32_t>(aData[0], engine.KeyLength() - 1);
        ++aData;
    }
    return true;
}

int32_t TqxCompKeyEngine::GetFieldFromName(std::u16string_view aName) {
    for (const auto& [name, position] : ckeKeyFieldNames)
        if (qxSameNameIC(name, aName))
            return position;
    return -1;
}

IqxFieldDescriptor* TqxCompKeyEngine::GetFieldDescriptor(int32_t aField) {
    // The result stays owned by this engine. GetKeyFieldEngine throws for an index outside the
    // key.
    return const_cast<TqxCompositeKeyFieldEngine*>(&GetKeyFieldEngine(aField));
}

// ---- TqxNoNullCompKeyEngine -------------------------------------------------------------

// The parts start at offset 0, and that is the offset reported as the first
// part's: a consumer that located the parts by (count + 7) div 8 would read
// the wrong bytes of a key that has no flags.
TqxNoNullCompKeyEngine::TqxNoNullCompKeyEngine(TqxBaseKeyDescriptor& aDescriptor)
    : TqxCompKeyEngine(aDescriptor) {
    // Cleared before the parts are laid out again, since LayOutParts tests it. Both layouts are
    // checked against the same key length, so construction succeeds only if the descriptor counts
    // no flag bytes either.
    ckeHasNullFlags = false;
    LayOutParts(0);
}

void TqxNoNullCompKeyEngine::ClearKey(uint8_t* aKey) const {
    // There are no flag bytes to set to 0xFF, so the cleared key is zeros throughout.
    std::memset(aKey, 0, bkeKeyLength);
}

// ---- Registration -----------------------------------------------------------------------

namespace {

std::mutex gKeyEnginesMutex;
bool gKeyEnginesRegistered = false;

} // namespace

void qxRegisterKeyEngines() {
    // The lock covers both the test and the registration, so threads that start together register
    // the classes once. The flag is no counter: one call of qxUnregisterKeyEngines undoes any
    // number of registrations.
    std::lock_guard<std::mutex> lock(gKeyEnginesMutex);
    if (gKeyEnginesRegistered)
        return;
    TqxRegisterableClasses::Register(TqxRefKeyEngine::StaticClass());
    TqxRegisterableClasses::Register(TqxCompKeyEngine::StaticClass());
    TqxRegisterableClasses::Register(TqxNoNullCompKeyEngine::StaticClass());
    gKeyEnginesRegistered = true;
}

void qxUnregisterKeyEngines() {
    std::lock_guard<std::mutex> lock(gKeyEnginesMutex);
    if (!gKeyEnginesRegistered)
        return;
    // Taken out in the reverse order of registration. From then on CreateFor no longer finds these
    // classes until they are registered again.
    TqxRegisterableClasses::Unregister(TqxNoNullCompKeyEngine::StaticClass());
    TqxRegisterableClasses::Unregister(TqxCompKeyEngine::StaticClass());
    TqxRegisterableClasses::Unregister(TqxRefKeyEngine::StaticClass());
    gKeyEnginesRegistered = false;
}

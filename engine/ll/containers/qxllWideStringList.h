// Wide-string lists with pluggable comparers and transformers.
//
// The full-text engines work on texts as arrays of UTF-16 code units
// (TqxWideString). How two texts compare is a comparer's business
// (IqxWideStringComparer), how a text is normalised before it is stored or
// searched a transformer's (IqxWideStringTransformer); both are reference
// counted and immutable once made. The SQL functions LOWER and UPPER make the
// case transformers.
//
// These units live in engine/ll, not with the server engine: the SQL engine,
// which may not reach the server, makes the case transformers.
//
// TqxWideStrings is the abstract list (text, names and values, streams);
// TqxWideStringList keeps its items in an array, optionally sorted by its
// comparer. Every string a list stores has passed through its transformer;
// IndexOf, Find and IndexOfName transform what they look for the same way.
//
// Text form: lines joined by U+2028 (LINE SEPARATOR). Setting the text splits
// at U+0000, U+000A .. U+000D, U+2028 and U+2029, CR LF counting as one
// break; a break at the very end adds no empty line.
//
// Streams (LoadFromStream): FF FE starts UTF-16LE, FE FF UTF-16BE; without a
// byte order mark the bytes are UTF-16LE when forced, else text of a code page
// (0xFFFF: the default code page). An odd trailing byte of UTF-16 is ignored.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllWideString.h"

class TStream;
class TStringList;
class TqxReader;
class TqxWriter;

QX_DECLARE_EXCEPTION(EqxWideStringLocaleMappingTransformerException, EqxBaseException);

// A code page argument that stands for the engine's default code page.
inline constexpr uint16_t qxDefaultCodePageMarker = 0xFFFF;

// Folding flags of the fold-string transformer, beyond the composition flags
// of qxllWideString.h (the original's values).
inline constexpr uint32_t qxMAP_FOLDCZONE = 0x00000010;
inline constexpr uint32_t qxMAP_FOLDDIGITS = 0x00000080;
inline constexpr uint32_t qxMAP_EXPAND_LIGATURES = 0x00002000;

// ---------------------------------------------------------------------------
// Interfaces.

class IqxWideStringComparer {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // -1, 0 or 1.
    virtual int Compare(const TqxWideString& a, const TqxWideString& b) = 0;

protected:
    ~IqxWideStringComparer() = default;
};

class IqxWideStringTransformer {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    virtual void Transform(const TqxWideString& aInput, TqxWideString& aOutput) = 0;

protected:
    ~IqxWideStringTransformer() = default;
};

// A counted reference to an interface with _AddRef and _Release.
template <class I>
class TqxCountedRef {
public:
    TqxCountedRef() = default;
    // Takes a reference of its own (an object fresh from
    // TqxInterfacedObject::Create has none).
    TqxCountedRef(I* aObject) : object_(aObject) {
        if (object_)
            object_->_AddRef();
    }
    TqxCountedRef(const TqxCountedRef& aOther) : TqxCountedRef(aOther.object_) {}
    TqxCountedRef(TqxCountedRef&& aOther) noexcept : object_(std::exchange(aOther.object_, {})) {}
    TqxCountedRef& operator=(TqxCountedRef aOther) noexcept {
        std::swap(object_, aOther.object_);
        return *this;
    }
    ~TqxCountedRef() { Reset(); }

    void Reset() {
        if (I* object = std::exchange(object_, nullptr))
            object->_Release();
    }
    I* operator->() const { return object_; }
    I* Get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    I* object_ = nullptr;
};

using IqxWideStringComparerRef = TqxCountedRef<IqxWideStringComparer>;
using IqxWideStringTransformerRef = TqxCountedRef<IqxWideStringTransformer>;

// ---------------------------------------------------------------------------
// Comparers.

class TqxWideStringComparerBase : public TqxInterfacedObject, public IqxWideStringComparer {
public:
    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }
};

// The first Min(length a, length b) code units as unsigned bytes in memory
// order (low byte first); equal ones: the shorter text first.
class TqxWideStringByteComparer : public TqxWideStringComparerBase {
public:
    int Compare(const TqxWideString& a, const TqxWideString& b) override;
};

// The locale's collation with compare flags; an empty text sorts before any
// other, two empty ones are equal.
class TqxBaseWideStringCompareStringComparer : public TqxWideStringComparerBase {
public:
    TqxBaseWideStringCompareStringComparer(uint32_t aLocale, uint32_t aFlags)
        : bwscscLocale(aLocale), bwscscFlags(aFlags) {}
    int Compare(const TqxWideString& a, const TqxWideString& b) override;

protected:
    uint32_t bwscscLocale;
    uint32_t bwscscFlags;
};

class TqxWideStringCompareStringWComparer : public TqxBaseWideStringCompareStringComparer {
public:
    using TqxBaseWideStringCompareStringComparer::TqxBaseWideStringCompareStringComparer;
};

// ---------------------------------------------------------------------------
// Transformers.

class TqxWideStringTransformerBase : public TqxInterfacedObject, public IqxWideStringTransformer {
public:
    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }
};

// Output = input.
class TqxWideStringNullTransformer : public TqxWideStringTransformerBase {
public:
    void Transform(const TqxWideString& aInput, TqxWideString& aOutput) override;
};

// String folding with the fold flags: qxMAP_PRECOMPOSED composes (NFC),
// qxMAP_COMPOSITE decomposes (NFD), qxMAP_FOLDCZONE and
// qxMAP_EXPAND_LIGATURES fold to compatibility forms (NFKC, or NFKD with
// qxMAP_COMPOSITE), qxMAP_FOLDDIGITS folds digits to ASCII. No flag, an
// unknown flag, both composition flags, or ligatures with a composition flag
// fail as the system's call does: the operating-system error with the
// context ".../FoldStringW/1" (the size query) or ".../FoldStringW/2".
class TqxWideStringFoldStringTransformer : public TqxWideStringTransformerBase {
public:
    explicit TqxWideStringFoldStringTransformer(uint32_t aFlags) : wsfstFlags(aFlags) {}
    void Transform(const TqxWideString& aInput, TqxWideString& aOutput) override;

protected:
    uint32_t wsfstFlags;
};

// Composes (qxMAP_PRECOMPOSED).
class TqxWideStringPreComposeTransformer : public TqxWideStringFoldStringTransformer {
public:
    TqxWideStringPreComposeTransformer() : TqxWideStringFoldStringTransformer(qxMAP_PRECOMPOSED) {}
};

// Locale mapping (qxLCMapString) with the locale and flags; flags with
// qxLCMAP_SORTKEY are refused when the transformer is made (qxeCapability-
// NotSupported).
class TqxWideStringLocaleMappingTransformer : public TqxWideStringTransformerBase {
public:
    TqxWideStringLocaleMappingTransformer(uint32_t aLocale, uint32_t aFlags);
    void Transform(const TqxWideString& aInput, TqxWideString& aOutput) override;

protected:
    uint32_t wslmtLocale;
    uint32_t wslmtFlags;
};

class TqxWideStringLowerCaseTransformer : public TqxWideStringLocaleMappingTransformer {
public:
    explicit TqxWideStringLowerCaseTransformer(uint32_t aLocale)
        : TqxWideStringLocaleMappingTransformer(aLocale, qxLCMAP_LOWERCASE) {}
};

class TqxWideStringUpperCaseTransformer : public TqxWideStringLocaleMappingTransformer {
public:
    explicit TqxWideStringUpperCaseTransformer(uint32_t aLocale)
        : TqxWideStringLocaleMappingTransformer(aLocale, qxLCMAP_UPPERCASE) {}
};

// Cuts a text to at most aMaxLength code units (a negative length counts as
// 0), one fewer when the last kept unit is a high surrogate, so that a
// surrogate pair is never split.
class TqxWideStringTruncateTransformer : public TqxWideStringTransformerBase {
public:
    explicit TqxWideStringTruncateTransformer(int32_t aMaxLength) : wsttMaxLength(aMaxLength) {}
    void Transform(const TqxWideString& aInput, TqxWideString& aOutput) override;

protected:
    int32_t wsttMaxLength;
};

// Applies the transformers in order, each to the output of the one before.
class TqxWideStringTransformerHub : public TqxWideStringTransformerBase {
public:
    explicit TqxWideStringTransformerHub(std::vector<IqxWideStringTransformerRef> aTransformers)
        : wsthTransformers(std::move(aTransformers)) {}
    void Transform(const TqxWideString& aInput, TqxWideString& aOutput) override;

protected:
    std::vector<IqxWideStringTransformerRef> wsthTransformers;
};

// ---------------------------------------------------------------------------
// Lists.

// The abstract list of wide strings, each with an object pointer the list
// does not own.
class TqxWideStrings : public TqxPersistent {
    QX_CLASS(TqxWideStrings, TqxPersistent)
public:
    // A missing comparer becomes a byte comparer, a missing transformer a
    // null transformer.
    explicit TqxWideStrings(IqxWideStringComparerRef aComparer = {},
                            IqxWideStringTransformerRef aTransformer = {});
    ~TqxWideStrings() override = default;

    // The property that carries the text in form streams.
    static constexpr char16_t kWideStringsProperty[] = u"WideStrings";

    // Copies into a string list or another wide list: the target is cleared,
    // then every string is added with its object.
    virtual void AssignTo(TStringList& aTarget) const;
    virtual void AssignTo(TqxWideStrings& aTarget) const;
    // Clears, then adds every string of the source with its object.
    virtual void Assign(const TqxWideStrings& aSource);
    virtual void Assign(const TStringList& aSource);
    // Form streaming: writes the property "WideStrings" (its name, then the
    // text as a wide string) when the list differs from the ancestor's, or,
    // without an ancestor, when it is not empty.
    virtual void DefineProperties(TqxWriter& aWriter, const TqxWideStrings* aAncestor) const;
    // Reads the value of the property "WideStrings" (a string, a UTF-8
    // string or a wide string) into the text.
    void ReadWideStringsProperty(TqxReader& aReader);

    virtual int32_t GetCapacity() const { return GetCount(); }
    virtual void SetCapacity(int32_t) {}
    virtual int32_t GetCount() const = 0;
    int32_t Count() const { return GetCount(); }
    virtual TqxWideString wsGetString(int32_t aIndex) const = 0;
    virtual void wsPutString(int32_t aIndex, const TqxWideString& s) = 0;
    virtual void* wsGetObject(int32_t) const { return nullptr; }
    virtual void wsPutObject(int32_t aIndex, void* aObject) = 0;
    // Lines joined by U+2028.
    virtual TqxWideString GetText() const;
    // Clears and adds one string per line.
    virtual void SetText(const TqxWideString& aText);
    // Through the comparer.
    virtual int CompareStrings(const TqxWideString& a, const TqxWideString& b) const;
    // Through the transformer.
    virtual TqxWideString TransformString(const TqxWideString& s) const;

    virtual void Clear() = 0;
    // At the end (or, in a sorted list, where it belongs); the position.
    virtual int32_t Add(const TqxWideString& s);
    int32_t Add(std::u16string_view s);
    int32_t Add(std::string_view s, uint16_t aCodePage);
    virtual int32_t AddObject(const TqxWideString& s, void* aObject);
    int32_t AddObject(std::u16string_view s, void* aObject);
    int32_t AddObject(std::string_view s, uint16_t aCodePage, void* aObject);
    // aIndex: 0 .. Count.
    virtual void Insert(int32_t aIndex, const TqxWideString& s) = 0;
    void Insert(int32_t aIndex, std::u16string_view s);
    void Insert(int32_t aIndex, std::string_view s, uint16_t aCodePage);
    void InsertObject(int32_t aIndex, const TqxWideString& s, void* aObject);
    void InsertObject(int32_t aIndex, std::u16string_view s, void* aObject);
    void InsertObject(int32_t aIndex, std::string_view s, uint16_t aCodePage, void* aObject);
    void Append(const TqxWideString& s) { Add(s); }
    void Append(std::u16string_view s) { Add(s); }
    void Append(std::string_view s, uint16_t aCodePage) { Add(s, aCodePage); }
    virtual void Delete(int32_t aIndex) = 0;
    // Inside one update, every string of the source with its object. The
    // class library's string list holds UTF-16 text here, so the code page
    // (0xFFFF: the default) converts nothing.
    virtual void AddStrings(const TStringList& aStrings,
                            uint16_t aCodePage = qxDefaultCodePageMarker);
    virtual void AddStrings(const TqxWideStrings& aStrings);
    // Swaps strings and objects.
    virtual void Exchange(int32_t aIndex1, int32_t aIndex2);
    // Takes the item out and inserts it at aNewIndex.
    virtual void Move(int32_t aCurIndex, int32_t aNewIndex);
    virtual TqxWideString GetSeparatedText(const TqxWideString& aSeparators) const;
    TqxWideString GetSeparatedText(char16_t aSeparator) const;
    // The first position whose string compares 0 with the transformed s; -1.
    virtual int32_t IndexOf(const TqxWideString& s) const;
    int32_t IndexOf(std::u16string_view s) const;
    int32_t IndexOfObject(const void* aObject) const;
    // Same count and every pair compares 0 by this list's comparer.
    bool Equals(const TqxWideStrings& aStrings) const;

    // The name of an entry: the text before its first "=" (empty without one).
    TqxWideString wsGetName(int32_t aIndex) const;
    // The first entry with an "=" whose name compares 0 with the transformed
    // name; -1.
    int32_t IndexOfName(const TqxWideString& aName) const;
    // The text after the entry's first "="; empty when there is no entry.
    TqxWideString wsGetValue(const TqxWideString& aName) const;
    // A non-empty value replaces the entry by name=value (or adds one); an
    // empty value deletes the entry.
    void wsSetValue(const TqxWideString& aName, const TqxWideString& aValue);

    // Nested; the update state is set when the counter leaves 0 and cleared
    // when it returns to 0.
    void BeginUpdate();
    void EndUpdate();
    int32_t UpdateCount() const { return wsUpdateCount; }

    // Reads from the position to the end, inside one update, and sets the
    // text (see the head of this file).
    virtual void LoadFromStream(TStream& aStream, bool aForceUnicode = false,
                                uint16_t aCodePage = qxDefaultCodePageMarker);
    // Writes the text: UTF-16LE (after FF FE when aWithBOM), or the text in
    // the code page without a terminator.
    virtual void SaveToStream(TStream& aStream, bool aUnicode = true, bool aWithBOM = true,
                              uint16_t aCodePage = qxDefaultCodePageMarker) const;
    // Through the platform's files; file errors come as engine OS errors.
    virtual void LoadFromFile(const std::u16string& aFileName, bool aForceUnicode = false,
                              uint16_t aCodePage = qxDefaultCodePageMarker);
    virtual void SaveToFile(const std::u16string& aFileName, bool aUnicode = true,
                            bool aWithBOM = true,
                            uint16_t aCodePage = qxDefaultCodePageMarker) const;

    IqxWideStringComparer& Comparer() const { return *wsComparer.Get(); }
    IqxWideStringTransformer& Transformer() const { return *wsTransformer.Get(); }

protected:
    virtual void SetUpdateState(bool) {}

    int32_t wsUpdateCount = 0;
    IqxWideStringComparerRef wsComparer;
    IqxWideStringTransformerRef wsTransformer;
};

struct TqxWideStringItem {
    TqxWideString wsiString;
    void* wsiObject = nullptr;
};

class TqxWideStringList;
using TqxWideStringListEvent = std::function<void(TqxWideStringList& aSender)>;

// The array list. Index errors, changes by position on a sorted list and
// refused duplicates raise EStringListError.
class TqxWideStringList : public TqxWideStrings {
    QX_CLASS(TqxWideStringList, TqxWideStrings)
public:
    explicit TqxWideStringList(IqxWideStringComparerRef aComparer = {},
                               IqxWideStringTransformerRef aTransformer = {});
    // Clears the events first, so that clearing notifies nobody.
    ~TqxWideStringList() override;

    int32_t GetCapacity() const override { return int32_t(wslList.size()); }
    // Below the count cuts the count.
    void SetCapacity(int32_t aCapacity) override;
    int32_t GetCount() const override { return wslCount; }
    TqxWideString wsGetString(int32_t aIndex) const override;
    // Refused on a sorted list.
    void wsPutString(int32_t aIndex, const TqxWideString& s) override;
    void* wsGetObject(int32_t aIndex) const override;
    void wsPutObject(int32_t aIndex, void* aObject) override;
    // The stored string itself, without a copy.
    const TqxWideString& StringAt(int32_t aIndex) const;

    void Clear() override;
    using TqxWideStrings::Add;
    // Sorted: where Find puts it, under the duplicates rule.
    int32_t Add(const TqxWideString& s) override;
    using TqxWideStrings::Insert;
    // Refused on a sorted list.
    void Insert(int32_t aIndex, const TqxWideString& s) override;
    void Delete(int32_t aIndex) override;
    void Exchange(int32_t aIndex1, int32_t aIndex2) override;
    using TqxWideStrings::IndexOf;
    int32_t IndexOf(const TqxWideString& s) const override;

    // Binary search for the transformed s: true with its position, or false
    // with the position where it belongs.
    virtual bool Find(const TqxWideString& s, int32_t& aIndex) const;
    // Quicksort by the comparer; nothing when sorted or shorter than 2.
    virtual void Sort();

    bool Sorted() const { return wslSorted; }
    // True sorts first, then sets the flag; false only clears it.
    void SetSorted(bool aSorted);
    TDuplicates Duplicates() const { return wslDuplicates; }
    void SetDuplicates(TDuplicates aDuplicates) { wslDuplicates = aDuplicates; }
    void SetOnChange(TqxWideStringListEvent aEvent) { wslOnChange = std::move(aEvent); }
    void SetOnChanging(TqxWideStringListEvent aEvent) { wslOnChanging = std::move(aEvent); }

protected:
    // The events, only while no update is open.
    virtual void Changed();
    virtual void Changing();
    void SetUpdateState(bool aUpdating) override;

private:
    void CheckIndex(int32_t aIndex) const;
    void Grow();
    void InsertItem(int32_t aIndex, TqxWideString s);
    void QuickSort(int32_t aLow, int32_t aHigh);

    // Size = capacity; the first wslCount items are in use.
    std::vector<TqxWideStringItem> wslList;
    int32_t wslCount = 0;
    bool wslSorted = false;
    TDuplicates wslDuplicates = dupIgnore;
    TqxWideStringListEvent wslOnChange;
    TqxWideStringListEvent wslOnChanging;
};

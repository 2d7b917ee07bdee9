// Token filters: how tokens are cut and normalised (separators, case
// mapping, string folding), their hub, and the owner of a filter hub.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/text/qxsdTokenHub.h"

// The default separator categories: blanks, line and paragraph separators,
// opening, closing, quoting and other punctuation, segment separators, white
// space and other spaces (00 0E E0 03 00 30 20).
TqxCharacterCategories qxDefaultSeparatorCategories();

// Owns a filter hub and passes the filter operations to it: a full-text
// index, an extractor and a token index each have one. The owner creates the
// hub in its constructor and frees it in its destructor, while it is still a
// whole dictionary item.
class TqxTokenFilterHubOwner {
public:
    // The hub is made for one owner, which it takes as its parent, so an owner cannot be copied;
    // the unique_ptr that holds the hub rules copying out as well.
    TqxTokenFilterHubOwner(const TqxTokenFilterHubOwner&) = delete;
    TqxTokenFilterHubOwner& operator=(const TqxTokenFilterHubOwner&) = delete;

    // The hub stays the owner's property: the pointer must not be deleted and is dead once
    // FreeTokenFilterHub has run.
    TqxTokenFilterHubDescriptor* TokenFilterHub() const { return tokenFilterHub_.get(); }
    int32_t TokenFilterCount() const;
    // Member i of the hub, or the hub itself for -1.
    TqxBaseTokenFilterDescriptor* TokenFilter(int32_t aIndex) const;
    // Empty for -1.
    const std::u16string& TokenFilterName(int32_t aIndex) const;
    // Passed to the hub.
    TqxBaseTokenFilterDescriptor* AddTokenFilter(std::u16string_view aName,
                                                 const TqxClass* aClass = nullptr);
    // The three forms end in a removal by position, so every later filter moves down one number.
    // With filters 0, 1 and 2, removing 1 frees it and turns 2 into 1; a position or pointer kept
    // from before has to be looked up again.
    void RemoveTokenFilter(TqxBaseTokenFilterDescriptor* aFilter);
    void RemoveTokenFilter(std::u16string_view aName);
    void RemoveTokenFilter(int32_t aPosition);
    void ClearTokenFilter();

protected:
    TqxTokenFilterHubOwner();
    // Protected and not virtual: an owner is deleted through its dictionary item type, never
    // through this class.
    ~TqxTokenFilterHubOwner();

    // Called from the body of the owner's constructor with the owner itself as aOwner, since its
    // dictionary item base has to exist before it can be a parent.
    void CreateTokenFilterHub(TqxPersistent* aOwner);
    // Called from the body of the owner's destructor. Left to the unique_ptr, the hub would go
    // only after that body, when the object is no longer of the owner's class.
    void FreeTokenFilterHub();
    // The hub's part of the owner's CheckValid, IsEqual and stream body.
    void CheckTokenFilterHub(bool aForBuild);
    bool SameTokenFilterHub(const TqxTokenFilterHubOwner& aOther) const;
    // Save and load have to stand at the same place in the owner's stream body. A token index, for
    // example, writes its base part, then Integer 1, then the hub, and reads them back in that
    // order.
    void SaveTokenFilterHub(TqxWriter& aWriter, int32_t aClientVersion) const;
    void LoadTokenFilterHub(TqxReader& aReader);

private:
    std::unique_ptr<TqxTokenFilterHubDescriptor> tokenFilterHub_;
};

// Root of the family a filter hub accepts: the hub checks a requested or streamed class against it
// before it creates the member. The hub class itself derives from this root, so a hub can be a
// member of another hub, and the nesting has to be limited.
class TqxBaseTokenFilterDescriptor : public TqxBaseTokenSourceDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxBaseTokenFilterDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTokenFilterDescriptor, TqxBaseTokenSourceDescriptor)

public:
    explicit TqxBaseTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenSourceDescriptor(aParent) {}

    // The stream methods form a chain in which each level handles its base's part first. Values
    // are read back by position, so a change in the order or number of values written needs the
    // same change in LoadFromReader.
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// A filter that is itself an ordered list of filters. Adding with an empty name and no class
// stores a wide character separator named "Default"; doing the same again raises qxeNameNotUnique,
// because the first one holds that name. Names are compared ignoring case, so "default" is refused
// too.
class TqxTokenFilterHubDescriptor
    : public TqxTokenHub<TqxTokenFilterHubDescriptor, TqxBaseTokenFilterDescriptor,
                         TqxBaseTokenFilterDescriptor> {
    QX_CLASS(TqxTokenFilterHubDescriptor, TqxBaseTokenFilterDescriptor)

public:
    // TqxTokenHub keeps only a view of the member kind, so the text has to outlive the hub; a
    // string literal does.
    explicit TqxTokenFilterHubDescriptor(TqxPersistent* aParent)
        : TqxTokenHub(aParent, u"TokenFilterDescriptor") {}
    ~TqxTokenFilterHubDescriptor() override;

    // The read-only way to the list, used by equality, saving and look-ups; changes go through
    // Members.
    const TqxTokenHubList& HubList() const override { return tfhdTokenFilters; }
    int32_t TokenFilterCount() const { return tfhdTokenFilters.Count(); }
    // A position outside the list raises EListError. The cast down to the filter class holds
    // because members enter the list only through AddMember, which creates them from this family.
    TqxBaseTokenFilterDescriptor* TokenFilter(int32_t aPosition) const {
        return MemberAt(aPosition);
    }
    // The reference points into the list's entry, so adding or removing a filter can invalidate
    // it; copy the name to keep it.
    const std::u16string& TokenFilterName(int32_t aPosition) const {
        return tfhdTokenFilters.Name(aPosition);
    }
    // Read-only check; an empty name becomes "Default"; name rule (qxeInvalidName), a
    // name in use raises qxeNameNotUnique; aClass nullptr:
    // TqxWideCharSeparatorTokenFilterDescriptor.
    TqxBaseTokenFilterDescriptor* AddTokenFilter(std::u16string_view aName,
                                                 const TqxClass* aClass = nullptr);
    // A null filter, or one of another hub, is looked up as -1 and nothing is removed, but the
    // read-only check still comes first. After a removal aFilter points to a freed object.
    void RemoveTokenFilter(TqxBaseTokenFilterDescriptor* aFilter) { RemoveMember(aFilter); }
    // Finds the name ignoring case; an unknown name removes nothing.
    void RemoveTokenFilter(std::u16string_view aName) { RemoveMember(aName); }
    void RemoveTokenFilter(int32_t aPosition) { RemoveMember(aPosition); }

protected:
    // Virtual so that TqxTokenHub can work on a list its subclass owns. It cannot be used in the
    // constructor or destructor of TqxTokenHub, because this override is not in force there.
    TqxTokenHubList& Members() override { return tfhdTokenFilters; }
    // LoadFromReader makes each streamed member through this, so a stream meets the same name,
    // class and depth checks as a direct call. A depth error from here is turned into
    // qxeIncompatibleStream there.
    TqxBaseTokenFilterDescriptor* AddHubMember(std::u16string_view aName,
                                               const TqxClass* aClass) override {
        return AddTokenFilter(aName, aClass);
    }

private:
    // Owns the filters; their order is their numbering and takes part in equality.
    TqxTokenHubList tfhdTokenFilters;
};

// Common part of the filters that cut at separators: it holds the distance, while each subclass
// says what counts as a separator.
class TqxBaseSeparatorTokenFilterDescriptor : public TqxBaseTokenFilterDescriptor {
    QX_CLASS(TqxBaseSeparatorTokenFilterDescriptor, TqxBaseTokenFilterDescriptor)

public:
    explicit TqxBaseSeparatorTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenFilterDescriptor(aParent) {}

    int32_t SeparatorDistance() const { return bstfsSeparatorDistance; }
    void SetSeparatorDistance(int32_t aValue);

    // aOther may be an item of any class, so its class has to be tested before a field of this one
    // is compared.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    int32_t bstfsSeparatorDistance = 1;
};

// The class a hub uses when none is given. Fresh from the constructor it has the blank as
// separator and a distance of 1.
class TqxWideCharSeparatorTokenFilterDescriptor : public TqxBaseSeparatorTokenFilterDescriptor {
    QX_CLASS(TqxWideCharSeparatorTokenFilterDescriptor, TqxBaseSeparatorTokenFilterDescriptor)

public:
    explicit TqxWideCharSeparatorTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseSeparatorTokenFilterDescriptor(aParent) {}

    // One UTF-16 code unit, so a character above U+FFFF, which takes two units, cannot be the
    // separator.
    char16_t SeparatorChar() const { return wcstfsSeparatorChar; }
    void SetSeparatorChar(char16_t aValue);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // A code unit outside 0..65535 raises 15498.
    void LoadFromReader(TqxReader& aReader) override;

private:
    char16_t wcstfsSeparatorChar = u' ';
};

// Separates by character category instead of by one character, and starts with the default
// categories, so it is usable before SetSeparatorCategories is called.
class TqxCategorySeparatorTokenFilterDescriptor : public TqxBaseSeparatorTokenFilterDescriptor {
    QX_CLASS(TqxCategorySeparatorTokenFilterDescriptor, TqxBaseSeparatorTokenFilterDescriptor)

public:
    explicit TqxCategorySeparatorTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseSeparatorTokenFilterDescriptor(aParent),
          cstfsSeparatorCategories(qxDefaultSeparatorCategories()) {}

    // A reference to the filter's own set: it shows later changes and ends with the filter.
    const TqxCharacterCategories& SeparatorCategories() const { return cstfsSeparatorCategories; }
    void SetSeparatorCategories(const TqxCharacterCategories& aValue);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxCharacterCategories cstfsSeparatorCategories;
};

// Common part of the filters that map text by locale flags. Subclasses differ only in where Flags
// comes from: a constant or a stored value.
class TqxBaseLocaleMappingTokenFilterDescriptor : public TqxBaseTokenFilterDescriptor {
    QX_CLASS(TqxBaseLocaleMappingTokenFilterDescriptor, TqxBaseTokenFilterDescriptor)

public:
    explicit TqxBaseLocaleMappingTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenFilterDescriptor(aParent) {}

    // The locale mapping flags.
    virtual uint32_t Flags() const = 0;

    // None of the subclasses below overrides this, so it alone decides equality for the lowercase,
    // uppercase and custom filters.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// Has no state of its own: the class name in the hub's stream is enough to bring the flag back, so
// the inherited stream methods serve.
class TqxLowercaseLocaleMappingTokenFilterDescriptor
    : public TqxBaseLocaleMappingTokenFilterDescriptor {
    QX_CLASS(TqxLowercaseLocaleMappingTokenFilterDescriptor,
             TqxBaseLocaleMappingTokenFilterDescriptor)

public:
    explicit TqxLowercaseLocaleMappingTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseLocaleMappingTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return qxLCMAP_LOWERCASE; }
};

class TqxUppercaseLocaleMappingTokenFilterDescriptor
    : public TqxBaseLocaleMappingTokenFilterDescriptor {
    QX_CLASS(TqxUppercaseLocaleMappingTokenFilterDescriptor,
             TqxBaseLocaleMappingTokenFilterDescriptor)

public:
    explicit TqxUppercaseLocaleMappingTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseLocaleMappingTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return qxLCMAP_UPPERCASE; }
};

// For flags the two fixed classes do not cover. As the only mapping filter with a stored value, it
// is the only one that extends the stream.
class TqxCustomLocaleMappingTokenFilterDescriptor
    : public TqxBaseLocaleMappingTokenFilterDescriptor {
    QX_CLASS(TqxCustomLocaleMappingTokenFilterDescriptor, TqxBaseLocaleMappingTokenFilterDescriptor)

public:
    explicit TqxCustomLocaleMappingTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseLocaleMappingTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return clmtfdFlags; }
    void SetFlags(uint32_t aFlags);

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    // Zero, no flag at all, until a value is set.
    uint32_t clmtfdFlags = 0;
};

// The counterpart of the locale mapping base for string folding, built the same way: a pure
// virtual Flags, with equality decided here for all three subclasses.
class TqxBaseFoldStringTokenFilterDescriptor : public TqxBaseTokenFilterDescriptor {
    QX_CLASS(TqxBaseFoldStringTokenFilterDescriptor, TqxBaseTokenFilterDescriptor)

public:
    explicit TqxBaseFoldStringTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseTokenFilterDescriptor(aParent) {}

    // The string folding flags.
    virtual uint32_t Flags() const = 0;

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

// In Windows string folding the flag of this name joins a base letter and its accent into one
// character, such as e and a combining acute into é. The decomposing filter below asks for the
// reverse.
class TqxPreComposeFoldStringTokenFilterDescriptor : public TqxBaseFoldStringTokenFilterDescriptor {
    QX_CLASS(TqxPreComposeFoldStringTokenFilterDescriptor, TqxBaseFoldStringTokenFilterDescriptor)

public:
    explicit TqxPreComposeFoldStringTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseFoldStringTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return qxMAP_PRECOMPOSED; }
};

class TqxDecomposeFoldStringTokenFilterDescriptor : public TqxBaseFoldStringTokenFilterDescriptor {
    QX_CLASS(TqxDecomposeFoldStringTokenFilterDescriptor, TqxBaseFoldStringTokenFilterDescriptor)

public:
    explicit TqxDecomposeFoldStringTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseFoldStringTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return qxMAP_COMPOSITE; }
};

// Carries folding flags chosen by the caller and, unlike the two fixed classes, has to stream
// them.
class TqxCustomFoldStringTokenFilterDescriptor : public TqxBaseFoldStringTokenFilterDescriptor {
    QX_CLASS(TqxCustomFoldStringTokenFilterDescriptor, TqxBaseFoldStringTokenFilterDescriptor)

public:
    explicit TqxCustomFoldStringTokenFilterDescriptor(TqxPersistent* aParent)
        : TqxBaseFoldStringTokenFilterDescriptor(aParent) {}

    uint32_t Flags() const override { return cfstfdFlags; }
    void SetFlags(uint32_t aFlags);

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    uint32_t cfstfdFlags = 0;
};

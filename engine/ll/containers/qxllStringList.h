// The class library's string list: an ordered list of texts, each with an
// optional object pointer, optionally kept sorted.
//
// The engine keeps custom strings, name=value settings, registries and the
// lists of locales and code pages in it. A sorted list finds by binary search
// under its duplicates rule; its compare is the locale's (the project
// locale's collation, with or without case), which subclasses replace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllClasses.h"

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

inline constexpr char qxSStringListIndexError[] = "List index out of bounds (%d)";
inline constexpr char16_t qxSSortedListError[] = u"Operation not allowed on sorted list";

class TStringList {
public:
    using TCompare = int (*)(const TStringList& list, int32_t index1, int32_t index2);

    TStringList() = default;
    TStringList(const TStringList& other);
    TStringList& operator=(const TStringList& other);
    virtual ~TStringList() = default;

    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    const std::u16string& Strings(int32_t index) const;
    void SetString(int32_t index, std::u16string_view text);
    void* Objects(int32_t index) const;
    void SetObject(int32_t index, void* object);

    // Adds text (and object): appended, or at its sorted place; under the
    // duplicates rule a sorted list may ignore it (returning the existing
    // index) or refuse it (EStringListError).
    int32_t Add(std::u16string_view text);
    int32_t AddObject(std::u16string_view text, void* object);
    // Not on a sorted list.
    void Insert(int32_t index, std::u16string_view text);
    void InsertObject(int32_t index, std::u16string_view text, void* object);
    void Delete(int32_t index);
    void Exchange(int32_t index1, int32_t index2);
    void Clear();
    // Copies the texts and object pointers of other (keeping this list's own
    // sort settings).
    void Assign(const TStringList& other);
    void AddStrings(const TStringList& other);

    // Position of text by CompareStrings, -1 when absent.
    int32_t IndexOf(std::u16string_view text) const;
    int32_t IndexOfObject(const void* object) const;
    // Binary search in a sorted list: true when found; index is the match or
    // the place where text belongs.
    bool Find(std::u16string_view text, int32_t& index) const;

    bool Sorted() const { return sorted_; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates duplicates) { duplicates_ = duplicates; }
    bool CaseSensitive() const { return caseSensitive_; }
    void SetCaseSensitive(bool caseSensitive);
    void Sort();
    void CustomSort(TCompare compare);

    // Change notification brackets; nesting is counted.
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate() { --updateCount_; }
    int32_t UpdateCount() const { return updateCount_; }

    // name=value lines: the name is the text before the first "=".
    std::u16string Names(int32_t index) const;
    std::u16string ValueFromIndex(int32_t index) const;
    // Compared by CompareStrings; -1 when absent.
    int32_t IndexOfName(std::u16string_view name) const;
    std::u16string Values(std::u16string_view name) const;
    // Sets the value of name; an empty value deletes the line.
    void SetValue(std::u16string_view name, std::u16string_view value);

    // Every line followed by CR LF; setting splits at CR, LF or CR LF.
    std::u16string Text() const;
    void SetText(std::u16string_view text);

    // Negative, 0 or positive; by default the project locale's collation,
    // ignoring case unless CaseSensitive.
    virtual int CompareStrings(std::u16string_view a, std::u16string_view b) const;

protected:
    [[noreturn]] static void IndexError(int32_t index);
    void QuickSort(int32_t l, int32_t r, TCompare compare);
    void InsertItem(int32_t index, std::u16string_view text, void* object);

private:
    struct TItem {
        std::u16string text;
        void* object = nullptr;
    };
    std::vector<TItem> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
    TDuplicates duplicates_ = dupIgnore;
    int32_t updateCount_ = 0;
};

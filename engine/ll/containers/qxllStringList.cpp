/*
 * Keeps an ordered vector of texts, each paired with an untyped pointer that is stored but not
 * freed here. Additions go through AddObject, which appends to an unsorted list and asks Find for
 * the place in a sorted one; InsertItem then does the insertion. SetString, Insert and
 * InsertObject throw on a sorted list, since they could break the order that the binary search in
 * Find relies on. Text lookups, Sort and name matching go through the virtual CompareStrings, so a
 * subclass that replaces it changes them together.
 */
#include "engine/ll/containers/qxllStringList.h"

#include <utility>

#include "engine/ll/text/qxllCompare.h"

// The update count is not copied, so a copy starts outside any BeginUpdate bracket. Object
// pointers are shared with other, not cloned.
TStringList::TStringList(const TStringList& other)
    : items_(other.items_), sorted_(other.sorted_), caseSensitive_(other.caseSensitive_),
      duplicates_(other.duplicates_) {}

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) {
        items_ = other.items_;
        sorted_ = other.sorted_;
        caseSensitive_ = other.caseSensitive_;
        duplicates_ = other.duplicates_;
    }
    return *this;
}

void TStringList::IndexError(int32_t index) {
    throw EStringListError(qxSStringListIndexError, index);
}

const std::u16string& TStringList::Strings(int32_t index) const {
    if (index < 0 || index >= Count())
        IndexError(index);
    return items_[size_t(index)].text;
}

void TStringList::SetString(int32_t index, std::u16string_view text) {
    if (sorted_)
        throw EStringListError(qxSSortedListError);
    if (index < 0 || index >= Count())
        IndexError(index);
    items_[size_t(index)].text.assign(text);
}

void* TStringList::Objects(int32_t index) const {
    if (index < 0 || index >= Count())
        IndexError(index);
    return items_[size_t(index)].object;
}

void TStringList::SetObject(int32_t index, void* object) {
    if (index < 0 || index >= Count())
        IndexError(index);
    items_[size_t(index)].object = object;
}

int32_t TStringList::Add(std::u16string_view text) {
    return AddObject(text, nullptr);
}

int32_t TStringList::AddObject(std::u16string_view text, void* object) {
    int32_t index;
    if (!sorted_) {
        index = Count();
    } else if (Find(text, index)) {
        // Find has set index to an entry that compares equal. dupIgnore returns it and leaves its
        // object pointer as it was; dupAccept falls through and inserts the new entry at that
        // index, in front of the equal one.
        if (duplicates_ == dupIgnore)
            return index;
        if (duplicates_ == dupError)
            throw EStringListError(qxSDuplicateString);
    }
    InsertItem(index, text, object);
    return index;
}

void TStringList::Insert(int32_t index, std::u16string_view text) {
    InsertObject(index, text, nullptr);
}

void TStringList::InsertObject(int32_t index, std::u16string_view text, void* object) {
    if (sorted_)
        throw EStringListError(qxSSortedListError);
    if (index < 0 || index > Count())
        IndexError(index);
    InsertItem(index, text, object);
}

void TStringList::InsertItem(int32_t index, std::u16string_view text, void* object) {
    items_.insert(items_.begin() + index, TItem{std::u16string(text), object});
}

void TStringList::Delete(int32_t index) {
    if (index < 0 || index >= Count())
        IndexError(index);
    items_.erase(items_.begin() + index);
}

void TStringList::Exchange(int32_t index1, int32_t index2) {
    if (index1 < 0 || index1 >= Count())
        IndexError(index1);
    if (index2 < 0 || index2 >= Count())
        IndexError(index2);
    std::swap(items_[size_t(index1)], items_[size_t(index2)]);
}

void TStringList::Clear() {
    items_.clear();
}

void TStringList::Assign(const TStringList& other) {
    // Without this test Clear would empty the source before AddStrings could read it.
    if (this == &other)
        return;
    BeginUpdate();
    Clear();
    AddStrings(other);
    EndUpdate();
}

void TStringList::AddStrings(const TStringList& other) {
    // Working from a copy lets a list be added to itself: inserting into items_ while looping over
    // it would invalidate the loop's iterators.
    const std::vector<TItem> copy = other.items_;
    for (const auto& item : copy)
        AddObject(item.text, item.object);
}

int32_t TStringList::IndexOf(std::u16string_view text) const {
    if (sorted_) {
        int32_t index;
        return Find(text, index) ? index : -1;
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (CompareStrings(items_[size_t(i)].text, text) == 0)
            return i;
    return -1;
}

int32_t TStringList::IndexOfObject(const void* object) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (items_[size_t(i)].object == object)
            return i;
    return -1;
}

// Needs the entries in CompareStrings order. Until a match ends the search, entries before lo are
// below text and entries after hi are not, so lo ends as the insertion place. In b, d, f a search
// for e tests d, then f, and returns false with index 2.
bool TStringList::Find(std::u16string_view text, int32_t& index) const {
    bool found = false;
    int32_t lo = 0, hi = Count() - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = CompareStrings(items_[size_t(mid)].text, text);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            // hi is already mid - 1, so setting lo to mid ends the loop with index on this match.
            // Under dupAccept lo stays, the search goes on to the left and index ends on the first
            // of the equal texts.
            if (c == 0) {
                found = true;
                // The first of equal texts, unless duplicates are accepted.
                if (duplicates_ != dupAccept)
                    lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TStringList::SetSorted(bool sorted) {
    if (sorted_ == sorted)
        return;
    if (sorted)
        Sort();
    // Set after Sort, so the list is not marked sorted before its entries are in order.
    sorted_ = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
    if (caseSensitive_ == caseSensitive)
        return;
    caseSensitive_ = caseSensitive;
    // The order depends on case handling; without a new sort the binary search in Find could miss
    // entries.
    if (sorted_)
        Sort();
}

void TStringList::Sort() {
    CustomSort([](const TStringList& list, int32_t a, int32_t b) {
        return list.CompareStrings(list.items_[size_t(a)].text, list.items_[size_t(b)].text);
    });
}

void TStringList::CustomSort(TCompare compare) {
    if (Count() > 1)
        QuickSort(0, Count() - 1, compare);
}

// compare takes indexes, not texts, so the pivot is followed by its index p, which is updated when
// a swap moves it. The left part is sorted by recursion, the right part by the outer loop. For c,
// a, b the pivot is a at 1; swapping 0 and 1 gives a, c, b and p becomes 0.
void TStringList::QuickSort(int32_t l, int32_t r, TCompare compare) {
    int32_t i;
    do {
        i = l;
        int32_t j = r;
        int32_t p = l + (r - l) / 2;
        do {
            while (compare(*this, i, p) < 0)
                ++i;
            while (compare(*this, j, p) > 0)
                --j;
            if (i <= j) {
                if (i != j)
                    std::swap(items_[size_t(i)], items_[size_t(j)]);
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j)
            QuickSort(l, j, compare);
        l = i;
    } while (i < r);
}

std::u16string TStringList::Names(int32_t index) const {
    const std::u16string& line = Strings(index);
    const size_t eq = line.find(u'=');
    return eq == std::u16string::npos ? std::u16string() : line.substr(0, eq);
}

// The line "a=b=c" gives "b=c", as the first "=" splits it; a line without "=" gives an empty
// text.
std::u16string TStringList::ValueFromIndex(int32_t index) const {
    const std::u16string& line = Strings(index);
    const size_t eq = line.find(u'=');
    return eq == std::u16string::npos ? std::u16string() : line.substr(eq + 1);
}

int32_t TStringList::IndexOfName(std::u16string_view name) const {
    for (int32_t i = 0; i < Count(); ++i) {
        const std::u16string& line = items_[size_t(i)].text;
        const size_t eq = line.find(u'=');
        if (eq != std::u16string::npos &&
            CompareStrings(std::u16string_view(line).substr(0, eq), name) == 0)
            return i;
    }
    return -1;
}

std::u16string TStringList::Values(std::u16string_view name) const {
    const int32_t i = IndexOfName(name);
    return i < 0 ? std::u16string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::u16string_view name, std::u16string_view value) {
    const int32_t i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    std::u16string line(name);
    line += u'=';
    line += value;
    if (i < 0)
        Add(line);
    else
        items_[size_t(i)].text = std::move(line);
}

std::u16string TStringList::Text() const {
    std::u16string out;
    for (const auto& item : items_) {
        out += item.text;
        out += u"\r\n";
    }
    return out;
}

void TStringList::SetText(std::u16string_view text) {
    BeginUpdate();
    Clear();
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            Add(text.substr(start, i - start));
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // Text behind the last break is a line of its own, while a text that ends in a break adds no
    // empty line.
    if (start < text.size())
        Add(text.substr(start));
    EndUpdate();
}

int TStringList::CompareStrings(std::u16string_view a, std::u16string_view b) const {
    return caseSensitive_ ? qxCompareStringLocale(a, b) : qxCompareStringLocaleI(a, b);
}

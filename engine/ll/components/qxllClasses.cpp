/*
 * Keeps classes and named integer constants in tables that are looked up by name without regard to
 * ASCII case. Class entries lie in vectors sorted by qxCompareNamesIC, so the same binary search
 * serves lookup and finds the insertion point. A family holds its own list and accepts aliases,
 * while the library-wide registry takes a class under its own name only. Both store plain pointers
 * to the classes, so a class has to stay alive until it is unregistered. A TqxClass reads its
 * parent's family and depth while being built, so the parent must be constructed first.
 */
#include "engine/ll/components/qxllClasses.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <map>

#include "engine/ll/text/qxllText.h"

namespace {

// Folds a to z only: 'q' (0x71) becomes 'Q' (0x51), while an accented letter stays as it is and so
// differs from its other case.
char16_t upperClassNameChar(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

struct LessIC {
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        return qxCompareNamesIC(a, b) < 0;
    }
};

// Finds name in a vector of entries sorted by name: true and its index when
// present, else false and the index where it belongs.
template <class Entries>
bool findSorted(const Entries& entries, std::u16string_view name, size_t& index) {
    // The range is half open, and all before lo sort lower than name, all from hi on higher. For D
    // in A, C, E: mid 1 is lower, so lo is 2; mid 2 is higher, so hi is 2; the result is index 2,
    // where inserting D keeps the order.
    size_t lo = 0, hi = entries.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const int c = qxCompareNamesIC(entries[mid].name, name);
        if (c < 0) {
            lo = mid + 1;
        } else if (c > 0) {
            hi = mid;
        } else {
            index = mid;
            return true;
        }
    }
    index = lo;
    return false;
}

// The class library's registry of classes by their own names.
TqxClassEntries& classLibraryRegistry() {
    // Built on the first call, so classes can be registered from static initialisers of other
    // source files.
    static TqxClassEntries entries;
    return entries;
}

struct IntegerConsts {
    std::vector<TqxIdentMapEntry> map;
};

std::map<std::u16string, IntegerConsts, LessIC>& integerConstRegistry() {
    static std::map<std::u16string, IntegerConsts, LessIC> registry;
    return registry;
}

} // namespace

// Compares folded code units, with no locale. When one name is a prefix of the other the shorter
// sorts first, so "Ab" against "abc" gives -1.
int qxCompareNamesIC(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t ca = upperClassNameChar(a[i]), cb = upperClassNameChar(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Folding never changes a length, so differing sizes settle it at once. The empty test keeps
// memcmp from getting the null pointer an empty view may hold.
bool qxSameNameIC(std::u16string_view a, std::u16string_view b) {
    // A name is mostly looked up as it was written (an index by the name a
    // plan keeps): the same units are the same name without a unit's
    // upper case asked for; the units compared as bytes.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0 ||
            qxCompareNamesIC(a, b) == 0);
}

void qxRaiseAbstractError(std::u16string_view) {
    throw EAbstractError(qxSAbstractError);
}

// ---- TqxClass --------------------------------------------------------------

TqxClass::TqxClass(std::u16string_view name, const TqxClass* parent, TqxClassFamily* ownFamily)
    : name_(name), parent_(parent),
      family_(ownFamily != nullptr ? ownFamily : (parent != nullptr ? parent->family_ : nullptr)),
      depth_(parent != nullptr ? parent->depth_ + 1 : 0) {}

// ---- TqxClassFamily --------------------------------------------------------

struct TqxClassFamily::List {
    TqxClassEntries entries; // sorted by name
};

TqxClassFamily::TqxClassFamily(std::u16string_view rootName) : rootName_(rootName) {}

TqxClassFamily::~TqxClassFamily() = default;

// An empty name means the class's own name; any other name makes an alias. A name already present
// raises, even for the same class, and leaves the list as it was.
void TqxClassFamily::Register(const TqxClass& cls, std::u16string_view name) {
    const std::u16string key(name.empty() ? cls.ClassName() : name);
    if (!list_)
        list_ = std::make_unique<List>();
    size_t index;
    if (findSorted(list_->entries, key, index))
        throw EStringListError(qxSDuplicateString);
    list_->entries.insert(list_->entries.begin() + static_cast<std::ptrdiff_t>(index),
                          TqxClassEntry{key, &cls});
}

void TqxClassFamily::Unregister(const TqxClass& cls) {
    if (!list_)
        return;
    auto& entries = list_->entries;
    // Matching by pointer removes the aliases too. Going backwards matters, as erase shifts only
    // entries already visited.
    for (size_t i = entries.size(); i-- > 0;)
        if (entries[i].cls == &cls)
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    if (entries.empty())
        list_.reset();
}

const TqxClass* TqxClassFamily::Find(std::u16string_view name) const {
    if (!list_)
        return nullptr;
    size_t index;
    return findSorted(list_->entries, name, index) ? list_->entries[index].cls : nullptr;
}

// An entry counts as an alias when its name differs from its class's own name by more than case.
// The caller's list is emptied even when nothing is registered.
void TqxClassFamily::GetRegistered(TqxClassEntries& list, bool includeAliases) const {
    list.clear();
    if (!list_)
        return;
    for (const auto& e : list_->entries)
        if (includeAliases || qxSameNameIC(e.name, e.cls->ClassName()))
            list.push_back(e);
}

// ---- The class library's registries ----------------------------------------

void qxRegisterClass(const TqxClass& cls) {
    auto& entries = classLibraryRegistry();
    size_t index;
    // Registering the same class again is harmless, as in the class library.
    if (findSorted(entries, cls.ClassName(), index))
        return;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index),
                   TqxClassEntry{std::u16string(cls.ClassName()), &cls});
}

void qxUnregisterClass(const TqxClass& cls) {
    auto& entries = classLibraryRegistry();
    size_t index;
    // Registration keeps the first class of a name, so another class of that name may not be in
    // the list. The pointer test stops its unregistering from removing the first one's entry.
    if (findSorted(entries, cls.ClassName(), index) && entries[index].cls == &cls)
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
}

const TqxClass* qxGetClass(std::u16string_view className) {
    const auto& entries = classLibraryRegistry();
    size_t index;
    return findSorted(entries, className, index) ? entries[index].cls : nullptr;
}

void qxRegisterIntegerConsts(std::u16string_view typeName, std::span<const TqxIdentMapEntry> map) {
    // Registering a type name again replaces its whole map instead of adding to it.
    integerConstRegistry()[std::u16string(typeName)].map.assign(map.begin(), map.end());
}

void qxUnregisterIntegerConsts(std::u16string_view typeName) {
    auto& registry = integerConstRegistry();
    const auto it = registry.find(std::u16string(typeName));
    if (it != registry.end())
        registry.erase(it);
}

bool qxIdentToInt(std::u16string_view typeName, std::u16string_view ident, int32_t& value) {
    const auto& registry = integerConstRegistry();
    const auto it = registry.find(std::u16string(typeName));
    if (it == registry.end())
        return false;
    // Scans in registration order, so the first match wins; value is left untouched when false is
    // returned.
    for (const auto& e : it->second.map)
        if (qxSameNameIC(e.name, ident)) {
            value = e.value;
            return true;
        }
    return false;
}

bool qxIntToIdent(std::u16string_view typeName, int32_t value, std::u16string& ident) {
    const auto& registry = integerConstRegistry();
    const auto it = registry.find(std::u16string(typeName));
    if (it == registry.end())
        return false;
    // Where several identifiers share a value the earliest is returned: with A = 1 and B = 1, the
    // value 1 gives A, though both names convert to 1.
    for (const auto& e : it->second.map)
        if (e.value == value) {
            ident = e.name;
            return true;
        }
    return false;
}

std::u16string qxTypeName(const std::type_info& type) {
    int status = 0;
    // Given no buffer, __cxa_demangle allocates one with malloc, which must go back through free
    // once the text is copied. On failure it returns null, the raw type name is used, and free
    // accepts the null.
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::u16string result = qxUtf8ToUtf16(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return result;
}

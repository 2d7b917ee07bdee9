/*
 * Builds two sorted string lists on first use, one of the built-in locales and one of the code
 * pages the converter accepts, and answers every name and id lookup from them. Each entry keeps
 * its number in the object slot beside the name, so a name search reads the number back and an id
 * search compares slots. The lookups fetch their list through the function that builds it, so
 * callers need no start-up step.
 */
#include "engine/ll/text/qxllLocales.h"

#include <memory>
#include <mutex>

#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// The number itself becomes the pointer value (0x0415 is stored as address 0x0415), so the result
// must never be dereferenced or freed.
void* idAsObject(uint32_t id) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(id));
}
// Undoes idAsObject; the cut to 32 bits loses nothing for a pointer made there.
uint32_t objectAsId(void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

struct TCodePageName {
    // The largest number in the table, 65001, still fits in 16 bits.
    uint16_t codePage;
    const char16_t* name;
};

// The code pages that may be converted, with the descriptions the original
// platform gave them.
constexpr TCodePageName kCodePageNames[] = {
    {437, u"OEM - United States"},
    {737, u"OEM - Greek 437G"},
    {775, u"OEM - Baltic"},
    {850, u"OEM - Multilingual Latin I"},
    {852, u"OEM - Latin II"},
    {855, u"OEM - Cyrillic"},
    {857, u"OEM - Turkish"},
    {858, u"OEM - Multilingual Latin I + Euro"},
    {860, u"OEM - Portuguese"},
    {861, u"OEM - Icelandic"},
    {862, u"OEM - Hebrew"},
    {863, u"OEM - Canadian French"},
    {864, u"OEM - Arabic"},
    {865, u"OEM - Nordic"},
    {866, u"OEM - Russian"},
    {869, u"OEM - Modern Greek"},
    {874, u"ANSI/OEM - Thai"},
    {932, u"ANSI/OEM - Japanese Shift-JIS"},
    {936, u"ANSI/OEM - Simplified Chinese GBK"},
    {949, u"ANSI/OEM - Korean"},
    {950, u"ANSI/OEM - Traditional Chinese Big5"},
    {1250, u"ANSI - Central Europe"},
    {1251, u"ANSI - Cyrillic"},
    {1252, u"ANSI - Latin I"},
    {1253, u"ANSI - Greek"},
    {1254, u"ANSI - Turkish"},
    {1255, u"ANSI - Hebrew"},
    {1256, u"ANSI - Arabic"},
    {1257, u"ANSI - Baltic"},
    {1258, u"ANSI/OEM - Viet Nam"},
    {20127, u"US-ASCII"},
    {20866, u"Russian - KOI8-R"},
    {21866, u"Ukrainian - KOI8-U"},
    {28591, u"ISO 8859-1 Latin I"},
    {28592, u"ISO 8859-2 Central Europe"},
    {28593, u"ISO 8859-3 Latin 3"},
    {28594, u"ISO 8859-4 Baltic"},
    {28595, u"ISO 8859-5 Cyrillic"},
    {28596, u"ISO 8859-6 Arabic"},
    {28597, u"ISO 8859-7 Greek"},
    {28598, u"ISO 8859-8 Hebrew: Visual Ordering"},
    {28599, u"ISO 8859-9 Latin 5"},
    {28603, u"ISO 8859-13 Latin 7"},
    {28605, u"ISO 8859-15 Latin 9"},
    {51932, u"EUC-Japanese"},
    {51949, u"EUC-Korean"},
    {54936, u"GB18030 Simplified Chinese"},
    {65000, u"UTF-7"},
    {65001, u"UTF-8"},
};

// Each flag guards the pointer below it, which is null until the build has finished and may be
// read only after call_once.
std::once_flag gLocaleListOnce;
std::unique_ptr<TStringList> gLocaleList;
std::once_flag gCodePageListOnce;
std::unique_ptr<TStringList> gCodePageList;

} // namespace

const TStringList& qxLocaleList() {
    // Threads that arrive during the first build wait for it. A build that throws leaves the flag
    // unset, and the next call starts again.
    std::call_once(gLocaleListOnce, [] {
        auto list = std::make_unique<TStringList>();
        list->SetSorted(true);
        // Equal names are both kept, so no table entry and its id get lost.
        list->SetDuplicates(dupAccept);
        for (const auto& info : qxBuiltInLocales())
            list->AddObject(info.name, idAsObject(info.locale));
        // Assigned last, so a partly filled list is never visible through the global.
        gLocaleList = std::move(list);
    });
    return *gLocaleList;
}

const TStringList& qxCodePageList() {
    std::call_once(gCodePageListOnce, [] {
        auto list = std::make_unique<TStringList>();
        list->SetSorted(true);
        list->SetDuplicates(dupAccept);
        // A page that qxIsValidCodePage rejects stays out, so its name and number count as unknown
        // even though the table describes it.
        for (const auto& cp : kCodePageNames)
            if (qxIsValidCodePage(cp.codePage))
                list->AddObject(cp.name, idAsObject(cp.codePage));
        gCodePageList = std::move(list);
    });
    return *gCodePageList;
}

int32_t qxLocaleByName(std::u16string_view name) {
    const TStringList& list = qxLocaleList();
    const int32_t i = list.IndexOf(name);
    // Locale ids use no bit above 19, so a real one such as 0x10407 (66567) stays positive and
    // cannot be mistaken for -1.
    return i < 0 ? -1 : static_cast<int32_t>(objectAsId(list.Objects(i)));
}

int32_t qxCodePageByName(std::u16string_view name) {
    const TStringList& list = qxCodePageList();
    const int32_t i = list.IndexOf(name);
    return i < 0 ? -1 : static_cast<int32_t>(objectAsId(list.Objects(i)));
}

// The id is compared as given: the default pseudo-identifiers are not resolved first, so 0x0800
// yields "<Unknown>".
std::u16string qxLocaleName(uint32_t locale) {
    const TStringList& list = qxLocaleList();
    const int32_t i = list.IndexOfObject(idAsObject(locale));
    return i < 0 ? std::u16string(u"<Unknown>") : list.Strings(i);
}

std::u16string qxCodePageName(uint32_t codePage) {
    const TStringList& list = qxCodePageList();
    const int32_t i = list.IndexOfObject(idAsObject(codePage));
    return i < 0 ? std::u16string(u"<Unknown>") : list.Strings(i);
}

bool qxIsKnownLocale(uint32_t locale) {
    return qxLocaleList().IndexOfObject(idAsObject(locale)) >= 0;
}

bool qxIsKnownCodePage(uint32_t codePage) {
    return qxCodePageList().IndexOfObject(idAsObject(codePage)) >= 0;
}

int32_t qxThreadLocaleCodePage() {
    return qxDefaultCodePage();
}

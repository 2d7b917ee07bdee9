// The process-wide lists of locales and code pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class TStringList;

// Sorted lists of (name, id): every built-in locale, every code page that can
// be converted. Built once, kept until the process ends.
const TStringList& qxLocaleList();
const TStringList& qxCodePageList();
// The id, or -1.
int32_t qxLocaleByName(std::u16string_view name);
int32_t qxCodePageByName(std::u16string_view name);
// The name, or "<Unknown>".
std::u16string qxLocaleName(uint32_t locale);
std::u16string qxCodePageName(uint32_t codePage);
bool qxIsKnownLocale(uint32_t locale);
bool qxIsKnownCodePage(uint32_t codePage);
// The ANSI code page of the thread's locale: the project's default code page.
int32_t qxThreadLocaleCodePage();

/*
 * Keeps aliases in one sorted string list, where each name carries a heap-allocated item holding
 * its path. Public operations take a write or read hold on the dependents list's padlock, while
 * the Locked helpers and ClearList take none and leave that to their callers. Failures come back
 * as engine codes; an unsupported stream version is raised instead. Configuration text and the
 * settings stream are both loaded by clearing the list and passing each pair to Add, so the same
 * duplicate rule applies however an alias arrives.
 */
#include "engine/server/engine/qxsrAliasHandler.h"

#include <filesystem>
#include <system_error>

#include "engine/ll/components/qxllComponentSettings.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"

namespace {

constexpr std::u16string_view kAliases = u"Aliases";
constexpr int32_t kStreamVersion = 1;

// Paths are UTF-16 throughout the handler and become UTF-8 only here, on their way to the file
// system.
std::filesystem::path fsPath(std::u16string_view aPath) {
    return std::filesystem::path(qxUtf16ToUtf8(aPath));
}

// The error_code overload keeps an unreadable or missing path from throwing; it simply counts as
// no folder.
bool folderExists(std::u16string_view aPath) {
    std::error_code error;
    return std::filesystem::is_directory(fsPath(aPath), error);
}

// Makes the folder with all missing parents; 0 or qxeCannotAccessDirectory.
uint32_t forceFolder(std::u16string_view aPath) {
    std::error_code error;
    // The error is not looked at, because the folder check below decides: a folder that was
    // already there counts as success, and an empty path is refused.
    std::filesystem::create_directories(fsPath(aPath), error);
    return !aPath.empty() && folderExists(aPath) ? 0 : qxeCannotAccessDirectory;
}

} // namespace

// ---- TqxBaseAliasHandler --------------------------------------------------------

bool TqxBaseAliasHandler::IsAlias(std::u16string_view aAlias) {
    // The path is fetched only to learn whether the lookup succeeds, so this takes whatever lock
    // GetPath takes.
    std::u16string path;
    return GetPath(aAlias, path) == 0;
}

// ---- TqxSimpleAliasHandler ------------------------------------------------------

TqxSimpleAliasHandler::TqxSimpleAliasHandler(TqxComponent_BCB* aOwner)
    : TqxBaseAliasHandler(aOwner) {
    // Find relies on the sorted order. Duplicates are set to raise, but AddLocked looks the name
    // up first, so callers get qxeNameNotUnique as a code.
    sahList.SetSorted(true);
    sahList.SetDuplicates(dupError);
    sahList.SetCaseSensitive(false);
}

TqxSimpleAliasHandler::~TqxSimpleAliasHandler() {
    ClearList();
}

TqxAliasItem* TqxSimpleAliasHandler::Item(int32_t aIndex) const {
    return static_cast<TqxAliasItem*>(sahList.Objects(aIndex));
}

void TqxSimpleAliasHandler::ClearList() {
    // The list stores plain object pointers, so each item is freed here before the entries that
    // point to them go.
    for (int32_t i = 0; i < sahList.Count(); ++i)
        std::unique_ptr<TqxAliasItem>(Item(i)).reset();
    sahList.Clear();
}

uint32_t TqxSimpleAliasHandler::Clear() {
    TqxListWriteHold hold(DependentList());
    ClearList();
    return 0;
}

// The caller must hold the write lock. The name is checked before the folder is made, so a refused
// duplicate leaves no new folder behind.
uint32_t TqxSimpleAliasHandler::AddLocked(std::u16string_view aAlias, std::u16string_view aPath,
                                          bool aEnforce) {
    int32_t index = 0;
    if (sahList.Find(aAlias, index))
        return qxeNameNotUnique;
    if (aEnforce && forceFolder(aPath) != 0)
        return qxeCannotAccessDirectory;
    auto item = std::make_unique<TqxAliasItem>(aPath);
    // The unique_ptr keeps the item until the list has taken it; if AddObject throws, the item is
    // still freed.
    sahList.AddObject(aAlias, item.get());
    item.release();
    return 0;
}

uint32_t TqxSimpleAliasHandler::DeleteLocked(std::u16string_view aAlias) {
    int32_t index = 0;
    if (!sahList.Find(aAlias, index))
        return qxeUnknownDatabase;
    // Takes ownership before the entry disappears from the list; the item is freed on return.
    std::unique_ptr<TqxAliasItem> item(Item(index));
    sahList.Delete(index);
    return 0;
}

uint32_t TqxSimpleAliasHandler::Add(std::u16string_view aAlias, std::u16string_view aPath,
                                    bool aEnforce) {
    TqxListWriteHold hold(DependentList());
    return AddLocked(aAlias, aPath, aEnforce);
}

uint32_t TqxSimpleAliasHandler::Delete(std::u16string_view aAlias) {
    TqxListWriteHold hold(DependentList());
    return DeleteLocked(aAlias);
}

uint32_t TqxSimpleAliasHandler::Modify(std::u16string_view aAlias, std::u16string_view aNewName,
                                       std::u16string_view aNewPath, bool aEnforce) {
    // One write hold spans lookup, checks and change, which keeps index valid and hides the moment
    // between delete and add from readers.
    TqxListWriteHold hold(DependentList());
    int32_t index = 0;
    const bool exists = sahList.Find(aAlias, index);
    if (!exists)
        return qxeUnknownDatabase;
    // This must be a copy: when the path is kept, it comes from the item that DeleteLocked frees
    // before AddLocked uses it.
    const std::u16string path(aNewPath.empty() ? std::u16string_view(Item(index)->Path) : aNewPath);
    // The comparison is exact, so a change of case alone, such as "cards" to "Cards", also takes
    // the rename route.
    if (!aNewName.empty() && aNewName != aAlias) {
        // A rename is a delete and an add. Both are checked first, so that a
        // refused rename leaves the alias as it was instead of losing it.
        int32_t other = 0;
        // A match at the same index is the alias itself under another spelling, which is allowed;
        // a match elsewhere is a different alias.
        if (sahList.Find(aNewName, other) && other != index)
            return qxeNameNotUnique;
        if (aEnforce && forceFolder(path) != 0)
            return qxeCannotAccessDirectory;
        DeleteLocked(aAlias);
        // Passes false because the folder, if asked for, was already made above.
        return AddLocked(aNewName, path, false);
    }
    if (aEnforce && forceFolder(path) != 0)
        return qxeCannotAccessDirectory;
    Item(index)->Path = path;
    return 0;
}

uint32_t TqxSimpleAliasHandler::GetList(std::vector<std::unique_ptr<TqxAliasDescriptor>>& aList) {
    TqxListReadHold hold(DependentList());
    // Descriptors are built under the read hold, and whatever aList already contains stays in
    // front of them.
    for (int32_t i = 0; i < sahList.Count(); ++i)
        aList.push_back(std::make_unique<TqxAliasDescriptor>(sahList.Strings(i), Item(i)->Path));
    return 0;
}

uint32_t TqxSimpleAliasHandler::GetPath(std::u16string_view aAlias, std::u16string& aPath) {
    TqxListReadHold hold(DependentList());
    int32_t index = 0;
    if (!sahList.Find(aAlias, index))
        return qxeUnknownDatabase;
    aPath = Item(index)->Path;
    return 0;
}

// ---- Configuration -------------------------------------------------------------

void TqxSimpleAliasHandler::GetConfigSettings(TqxBaseSettings& aSettings) {
    TqxBaseAliasHandler::GetConfigSettings(aSettings);
    aSettings.AddSetting(
        std::make_unique<TqxBaseSetting>(kAliases, TqxVariant(u""), qxstAliases, kAliases));
}

void TqxSimpleAliasHandler::LoadConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxBaseAliasHandler::LoadConfig(aConfig);
    // Without the setting the aliases stay as they are.
    std::u16string text = aConfig.GetValue(kAliases, TqxVariant(AliasesText())).AsString();
    // Semicolons become line breaks so that SetText can split the pairs.
    for (char16_t& c : text)
        if (c == u';')
            c = u'\n';
    TStringList lines;
    lines.SetText(text);
    Clear();
    for (int32_t i = 0; i < lines.Count(); ++i) {
        const std::u16string& line = lines.Strings(i);
        // Doubled semicolons leave empty lines, which would otherwise become an alias with an
        // empty name.
        if (line.empty())
            continue;
        // Only the first "=" separates, so "a=b=c" gives alias "a" with path "b=c". A line without
        // "=" is an alias with an empty path.
        const size_t equals = line.find(u'=');
        const std::u16string alias = line.substr(0, equals);
        const std::u16string path = equals == std::u16string::npos ? u"" : line.substr(equals + 1);
        if (!path.empty() && path[0] != u'#' && !folderExists(path) && aConfig.Config() != nullptr)
            aConfig.Config()->AddConfigError(u"WARNING: Database folder for \"" + alias +
                                             u"\" does not exist: \"" + path + u"\r\n");
        // The code is ignored on purpose of keeping the first of two equal names; false means that
        // loading creates no folders.
        Add(alias, path, false);
    }
}

void TqxSimpleAliasHandler::SaveConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxBaseAliasHandler::SaveConfig(aConfig);
    aConfig.SetValue(kAliases, TqxVariant(AliasesText()));
}

std::u16string TqxSimpleAliasHandler::AliasesText() {
    std::vector<std::unique_ptr<TqxAliasDescriptor>> list;
    // GetList takes the read hold itself, so callers here hold no lock of their own.
    GetList(list);
    std::u16string text;
    for (const auto& entry : list)
        text += entry->adAlias + u"=" + entry->adPath + u";";
    return text;
}

void TqxSimpleAliasHandler::SaveSettingsToStream(TqxWriter& aWriter) {
    TqxBaseAliasHandler::SaveSettingsToStream(aWriter);
    aWriter.WriteInteger(kStreamVersion);
    aWriter.WriteListBegin();
    {
        TqxListReadHold hold(DependentList());
        // The reversed order does not matter to the loader, whose sorted list puts each alias back
        // in place.
        for (int32_t i = sahList.Count() - 1; i >= 0; --i) {
            aWriter.WriteString(sahList.Strings(i));
            aWriter.WriteString(Item(i)->Path);
        }
    }
    aWriter.WriteListEnd();
}

void TqxSimpleAliasHandler::LoadSettingsFromStream(TqxReader& aReader) {
    TqxBaseAliasHandler::LoadSettingsFromStream(aReader);
    // Runs before the version check, so an incompatible stream leaves the handler empty and not
    // with its former aliases.
    Clear();
    if (aReader.ReadInteger() != kStreamVersion)
        RaiseComponentError(qxeIncompatibleStream);
    aReader.ReadListBegin();
    while (!aReader.EndOfList()) {
        const std::u16string alias = aReader.ReadString();
        const std::u16string path = aReader.ReadString();
        Add(alias, path, false);
    }
    aReader.ReadListEnd();
}

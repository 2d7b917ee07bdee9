// The alias handler: database names that stand for folder paths.
//
// The server engine owns one handler. Sessions resolve a database opened by
// name through it and pass the client's alias requests on to it, without
// their session lock: the handler guards its list itself, with the padlock of
// its component's dependents list. Its aliases are part of the engine's
// configuration (the setting "Aliases", "alias=path;" pairs) and of the
// settings stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/abstract/qxsdServerObject.h"

// Every operation answers an engine code.
class TqxBaseAliasHandler : public TqxComponent {
    QX_CLASS(TqxBaseAliasHandler, TqxComponent)
public:
    using TqxComponent::TqxComponent;

    // Forgets every alias.
    virtual uint32_t Clear() = 0;
    // qxeNameNotUnique when the alias exists (whatever its case); with
    // aEnforce the folder is made with its missing parents first
    // (qxeCannotAccessDirectory when it cannot be).
    virtual uint32_t Add(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) = 0;
    // qxeUnknownDatabase when absent.
    virtual uint32_t Delete(std::u16string_view aAlias) = 0;
    // Renames and/or moves an alias: an empty aNewPath keeps the path, an
    // empty aNewName (or the same name) keeps the name.
    virtual uint32_t Modify(std::u16string_view aAlias, std::u16string_view aNewName,
                            std::u16string_view aNewPath, bool aEnforce) = 0;
    // Appends one descriptor per alias, in list order.
    virtual uint32_t GetList(std::vector<std::unique_ptr<TqxAliasDescriptor>>& aList) = 0;
    // qxeUnknownDatabase when absent.
    virtual uint32_t GetPath(std::u16string_view aAlias, std::u16string& aPath) = 0;

    bool IsAlias(std::u16string_view aAlias);
};

// One alias's entry.
class TqxAliasItem : public TqxObject {
public:
    explicit TqxAliasItem(std::u16string_view aPath) : Path(aPath) {}
    std::u16string Path;
};

// The aliases in a sorted list without regard to case, duplicates refused.
class TqxSimpleAliasHandler : public TqxBaseAliasHandler {
    QX_CLASS(TqxSimpleAliasHandler, TqxBaseAliasHandler)
public:
    explicit TqxSimpleAliasHandler(TqxComponent_BCB* aOwner);
    ~TqxSimpleAliasHandler() override;

    uint32_t Clear() override;
    uint32_t Add(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) override;
    uint32_t Delete(std::u16string_view aAlias) override;
    uint32_t Modify(std::u16string_view aAlias, std::u16string_view aNewName,
                    std::u16string_view aNewPath, bool aEnforce) override;
    uint32_t GetList(std::vector<std::unique_ptr<TqxAliasDescriptor>>& aList) override;
    uint32_t GetPath(std::u16string_view aAlias, std::u16string& aPath) override;

    // After the component's own: "Aliases" (type aliases).
    void GetConfigSettings(TqxBaseSettings& aSettings) override;
    // "Aliases": "alias=path" pairs separated by ";". A path that is not
    // empty, does not begin with "#" and names no folder is kept with a
    // warning in the configuration's error text; a duplicate is dropped.
    void LoadConfig(TqxBaseComponentConfiguration& aConfig) override;
    // Every pair followed by ";".
    void SaveConfig(TqxBaseComponentConfiguration& aConfig) override;
    // After the component's block: integer 1, then a list of alias and path
    // strings (the aliases from the last to the first).
    void LoadSettingsFromStream(TqxReader& aReader) override;
    void SaveSettingsToStream(TqxWriter& aWriter) override;

private:
    TqxAliasItem* Item(int32_t aIndex) const;
    void ClearList();
    // The setting's value: "alias=path;" per alias.
    std::u16string AliasesText();
    uint32_t AddLocked(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce);
    uint32_t DeleteLocked(std::u16string_view aAlias);

    // alias -> TqxAliasItem (owned); under the dependents list's padlock.
    TStringList sahList;
};

// Component settings and configuration: the descriptions of the settings a
// component offers, and the configuration from which it loads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"

class TStream;

enum TqxSettingType : uint8_t {
    qxstString,
    qxstInteger,
    qxstBoolean,
    qxstStream,
    qxstList,
    qxstThreadPriority,
    qxstSingleOption,
    qxstMultiOption,
    qxstAliases,
    qxstUsers,
    qxstExtended,
    qxstPasswordString,
    qxstCaption,
    qxstMemo,
    qxstPasswordMemo,
};

// The description of one setting a component offers.
class TqxBaseSetting : public TqxObject {
public:
    TqxBaseSetting(std::u16string_view aName, TqxVariant aDefaultValue, TqxSettingType aSettingType,
                   std::u16string_view aPropertyName = {});

    const std::u16string& Name() const { return fName; }
    void SetName(std::u16string_view v) { fName = v; }
    const TqxVariant& DefaultValue() const { return fDefaultValue; }
    void SetDefaultValue(TqxVariant v) { fDefaultValue = std::move(v); }
    TqxSettingType SettingType() const { return fSettingType; }
    void SetSettingType(TqxSettingType v) { fSettingType = v; }
    // Comma-separated values.
    const std::u16string& ValueList() const { return fValueList; }
    void SetValueList(std::u16string_view v) { fValueList = v; }
    // Only values of the value list are allowed.
    bool EnforceValues() const { return fEnforceValues; }
    void SetEnforceValues(bool v) { fEnforceValues = v; }
    // The component property that carries the value.
    const std::u16string& PropertyName() const { return fPropertyName; }
    void SetPropertyName(std::u16string_view v) { fPropertyName = v; }
    const std::u16string& Hint() const { return fHint; }
    void SetHint(std::u16string_view v) { fHint = v; }
    const TqxVariant& Min() const { return fMin; }
    void SetMin(TqxVariant v) { fMin = std::move(v); }
    const TqxVariant& Max() const { return fMax; }
    void SetMax(TqxVariant v) { fMax = std::move(v); }
    // The label when set; otherwise the name with a blank before every
    // capital letter A to Z after the first character.
    std::u16string _Label() const;
    void SetLabel(std::u16string_view v) { fLabel = v; }
    bool HideFromGUI() const { return fHideFromGUI; }
    void SetHideFromGUI(bool v) { fHideFromGUI = v; }

private:
    bool fEnforceValues = false;
    TqxVariant fDefaultValue, fMin, fMax;
    std::u16string fValueList, fPropertyName, fName, fHint;
    TqxSettingType fSettingType;
    std::u16string fLabel;
    bool fHideFromGUI = false;
};

// A list of setting descriptions; provided by subclasses.
class TqxBaseSettings : public TqxObject {
public:
    virtual TqxBaseSetting* GetSetting(int anIndex) const = 0;
    virtual void SetSetting(int anIndex, std::unique_ptr<TqxBaseSetting> Value) = 0;
    virtual int Count() const = 0;
    // Takes ownership; returns the setting.
    virtual TqxBaseSetting* AddSetting(std::unique_ptr<TqxBaseSetting> aSetting) = 0;
    virtual void RemoveSetting(int Index) = 0;
};

class TqxBaseServerConfiguration;

// One component's view of a configuration: named values. At this level every
// operation does nothing and GetValue answers an empty variant.
class TqxBaseComponentConfiguration : public TqxObject {
public:
    explicit TqxBaseComponentConfiguration(TqxBaseServerConfiguration* aConfig)
        : fConfig(aConfig) {}
    TqxBaseServerConfiguration* Config() const { return fConfig; }

    virtual void SetValueStream(std::u16string_view, TStream&) {}
    virtual void GetValueStream(std::u16string_view, TStream&) {}
    virtual void SetValue(std::u16string_view, const TqxVariant&) {}
    virtual TqxVariant GetValue(std::u16string_view, const TqxVariant&) { return {}; }

protected:
    TqxBaseServerConfiguration* fConfig;
};

// A configuration file holder.
class TqxBaseServerConfiguration : public TqxObject {
public:
    explicit TqxBaseServerConfiguration(std::u16string_view aFileName) : fFileName(aFileName) {}

    virtual void EnsureComponentConfiguration(std::u16string_view aComponentName,
                                              TqxBaseSettings& aSettings) = 0;
    virtual TqxBaseComponentConfiguration*
    GetComponentConfiguration(std::u16string_view aComponentName) = 0;
    virtual void Save() = 0;

    bool ReportErrors() const { return fReportErrors; }
    void SetReportErrors(bool v) { fReportErrors = v; }
    const std::u16string& FileName() const { return fFileName; }
    // Warnings collected while the configuration was read.
    const std::u16string& ConfigErrors() const { return fConfigErrors; }
    void AddConfigError(std::u16string_view aText) { fConfigErrors += aText; }

protected:
    bool fReportErrors = false;
    std::u16string fFileName;
    std::u16string fConfigErrors;
};

/*
 * Checks how a component describes its settings, loads them from a configuration and saves them
 * again. A map and a vector stand in for real storage: the component first fills the settings
 * list, then reads its values from one configuration and writes them to a second. The last step
 * loads from the plain base class to show what empty answers do.
 */
#include "engine/ll/components/qxllComponentSettings.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/ll/components/qxllComponentTestSupport.h"

namespace qxllComponentSettings_test {

using namespace qxll_test;

class TTestConfig : public TqxBaseComponentConfiguration {
public:
    TTestConfig() : TqxBaseComponentConfiguration(nullptr) {}
    std::map<std::u16string, TqxVariant> values;
    void SetValue(std::u16string_view n, const TqxVariant& v) override {
        values[std::u16string(n)] = v;
    }
    TqxVariant GetValue(std::u16string_view n, const TqxVariant& d) override {
        const auto it = values.find(std::u16string(n));
        // A name that was not stored answers the caller's default, unlike the base class, which
        // ignores the default and answers an empty variant.
        return it == values.end() ? d : it->second;
    }
};

class TTestSettings : public TqxBaseSettings {
public:
    // Owns the settings through pointers, so a setting that was handed out stays at its address
    // when the vector grows.
    std::vector<std::unique_ptr<TqxBaseSetting>> items;
    // A bad index throws std::out_of_range here and in SetSetting.
    TqxBaseSetting* GetSetting(int i) const override { return items.at(i).get(); }
    void SetSetting(int i, std::unique_ptr<TqxBaseSetting> v) override {
        items.at(i) = std::move(v);
    }
    int Count() const override { return static_cast<int>(items.size()); }
    TqxBaseSetting* AddSetting(std::unique_ptr<TqxBaseSetting> s) override {
        items.push_back(std::move(s));
        return items.back().get();
    }
    void RemoveSetting(int i) override { items.erase(items.begin() + i); }
};

TEST(ComponentSettings, DescriptionsConfigurationAndLabels) {
    auto c = make<TTestState>(u"C");
    TTestSettings settings;
    c->GetConfigSettings(settings);
    ASSERT_EQ(settings.Count(), 2);
    EXPECT_EQ(u8(settings.GetSetting(0)->Name()), "Active");
    EXPECT_EQ(u8(settings.GetSetting(0)->DefaultValue().AsString()), "false");
    EXPECT_EQ(settings.GetSetting(0)->SettingType(), qxstBoolean);
    EXPECT_EQ(u8(settings.GetSetting(1)->PropertyName()), "EventLogEnabled");
    EXPECT_EQ(u8(settings.GetSetting(1)->_Label()), "Event Log Enabled");
    settings.GetSetting(1)->SetLabel(u"Log");
    EXPECT_EQ(u8(settings.GetSetting(1)->_Label()), "Log");

    TTestConfig config;
    config.values[u"EventLogEnabled"] = true;
    config.values[u"Active"] = true;
    int loaded = 0;
    c->SetOnSettingsLoaded([&](TqxComponent&) { ++loaded; });
    // Loading only remembers the wanted active state: SavedActive becomes 1 while the component
    // stays inactive. It starts when SwitchToSavedActive is called, whereas EventLogEnabled takes
    // effect at once.
    c->DoLoadConfig(config);
    EXPECT_EQ(loaded, 1);
    EXPECT_TRUE(c->EventLogEnabled());
    EXPECT_EQ(c->SavedActive(), 1);
    EXPECT_EQ(c->State(), qxsInactive);
    c->SwitchToSavedActive();
    EXPECT_EQ(c->State(), qxsStarted);

    TTestConfig saved;
    c->SaveConfig(saved);
    EXPECT_TRUE(saved.values.at(u"Active").AsBoolean());
    EXPECT_TRUE(saved.values.at(u"EventLogEnabled").AsBoolean());

    TqxBaseComponentConfiguration base(nullptr);
    // The switch was on before this call, so the check proves that an empty answer is applied as
    // false and does not leave the old value in place.
    c->LoadConfig(base);
    EXPECT_FALSE(c->EventLogEnabled()) << "the base answers empty values";
}

} // namespace qxllComponentSettings_test

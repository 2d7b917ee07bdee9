// What the server's tests share: a configuration kept in a map, a settings
// list, and a folder under the test's own temporary folder. Included by tests
// only.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllComponentSettings.h"
#include "engine/ll/text/qxllText.h"

namespace qxsr_test {

// Lets a test set up configuration values, settings and files without any other store behind them.
// The server configuration here saves nothing and hands out no component configuration, so a test
// that needs values makes its own TTestConfig and may look into its map directly. TTestSettings
// owns its settings and returns borrowed pointers. The folder lives exactly as long as its
// TTempFolder, which must therefore outlast whatever uses the files.
class TTestServerConfig : public TqxBaseServerConfiguration {
public:
    TTestServerConfig() : TqxBaseServerConfiguration(u"test.cfg") {}
    void EnsureComponentConfiguration(std::u16string_view, TqxBaseSettings&) override {}
    TqxBaseComponentConfiguration* GetComponentConfiguration(std::u16string_view) override {
        return nullptr;
    }
    void Save() override {}
};

// Values by exact name.
class TTestConfig : public TqxBaseComponentConfiguration {
public:
    explicit TTestConfig(TqxBaseServerConfiguration* aConfig = nullptr)
        : TqxBaseComponentConfiguration(aConfig) {}
    std::map<std::u16string, TqxVariant> values;
    void SetValue(std::u16string_view aName, const TqxVariant& aValue) override {
        values[std::u16string(aName)] = aValue;
    }
    TqxVariant GetValue(std::u16string_view aName, const TqxVariant& aDefault) override {
        const auto it = values.find(std::u16string(aName));
        return it == values.end() ? aDefault : it->second;
    }
    // Throws std::out_of_range for a name that was never set, where GetValue returns the default.
    std::string Text(std::u16string_view aName) const {
        return qxUtf16ToUtf8(values.at(std::u16string(aName)).AsString());
    }
};

class TTestSettings : public TqxBaseSettings {
public:
    std::vector<std::unique_ptr<TqxBaseSetting>> items;
    TqxBaseSetting* GetSetting(int aIndex) const override { return items.at(aIndex).get(); }
    void SetSetting(int aIndex, std::unique_ptr<TqxBaseSetting> aValue) override {
        items.at(aIndex) = std::move(aValue);
    }
    int Count() const override { return static_cast<int>(items.size()); }
    // The returned pointer survives growth of the vector, since only the unique_ptr moves;
    // replacing or removing the setting ends it.
    TqxBaseSetting* AddSetting(std::unique_ptr<TqxBaseSetting> aSetting) override {
        items.push_back(std::move(aSetting));
        return items.back().get();
    }
    // Unchecked, unlike at(): aIndex must be from 0 to Count() - 1. Later settings move down by
    // one.
    void RemoveSetting(int aIndex) override { items.erase(items.begin() + aIndex); }
};

// A fresh folder for one test, removed afterwards.
class TTempFolder {
public:
    TTempFolder() {
        // Null outside a running test, so create the object within one.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite A, test B in process 412 gives "qxsr_A_B_412"; a second object in the same test
        // would empty the first one's folder.
        path_ = std::filesystem::temp_directory_path() /
                ("qxsr_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                 std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TTempFolder() {
        // With an error code the removal reports failure without throwing out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    std::u16string Path(std::string_view aSub = {}) const {
        return qxUtf8ToUtf16((aSub.empty() ? path_ : path_ / aSub).string());
    }

private:
    std::filesystem::path path_;
};

} // namespace qxsr_test

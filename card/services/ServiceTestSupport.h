// What the web-service tests share: a settable clock, a session bound to a
// fresh stand-in, a temporary folder and a way to run a command.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "card/services/BrevianDatabaseService.h"
#include "card/services/webserwisy.h"
#include "tools/standin/Standin.h"

namespace servicetest {

using namespace std::chrono;

inline local_seconds at(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
    return local_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s};
}

inline std::string narrow(const std::u16string& text) {
    return qxpToUtf8(text);
}

// A folder that is removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorvik-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name, const std::string& content) const {
        const std::string path = (path_ / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string Path(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The exit status of a shell command; its output goes to out.
inline int run(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    const int status = pclose(pipe);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A session with a stand-in that shares the test's clock.
class Session : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void TearDown() override {
        rozlacz_webserwis();
        ustaw_zegar({});
        SetBrevianServiceHost(kBrevianDefaultHost);
    }

    void Start(TStandinOptions options) {
        rozlacz_webserwis();
        standin_.reset();
        options.localClock = [this] { return local_seconds(seconds(now_.load())); };
        standin_ = std::make_unique<TStandin>(std::move(options));
        SetBrevianServiceHost(standin_->BaseUrl());
        rio_ = std::make_unique<TqxpRemoteInterface>();
        polacz_webserwis(*rio_);
        ustaw_zegar([this] {
            ++readings_;
            return local_seconds(seconds(now_.load()));
        });
    }
    void SetNow(local_seconds t) { now_ = t.time_since_epoch().count(); }

    // A person search by degree alone, with a fresh token.
    std::unique_ptr<personSearchWSO> SearchByDegree() {
        personRequest request;
        request.personTitle.Set(u"dr");
        ustaw_token(*rio_);
        return webserwis()->getPersonList(request);
    }

    std::atomic<int64_t> now_{at(2016, 11, 7, 9, 14).time_since_epoch().count()};
    std::atomic<int> readings_{0};
    std::unique_ptr<TStandin> standin_;
    std::unique_ptr<TqxpRemoteInterface> rio_;
};

} // namespace servicetest

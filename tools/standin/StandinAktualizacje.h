// The local update server: a stand-in of the maker's server that the card
// program asks for its version list at every start. It listens on loopback
// only and serves the files of one folder at two bases:
//
//   <BaseUrl()>      = http://127.0.0.1:<port>/aktualizacje/       -> folder/
//   <BaseUrl()>test/                                               -> folder/test/
//
// each with its "zorvik_version.conf" and the packages the list names (made
// by the tests with the card file's archive component). Only bare file names
// are served; anything else is 404. On request it answers a file with 404 or
// 500, cuts its body short of the announced length, or stops accepting
// connections altogether. Every request is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// The base path of the production folder on the stand-in.
inline constexpr const char* kStandinAktualizacjePath = "/aktualizacje/";
// The port of the card program's default update server address.
inline constexpr uint16_t kStandinAktualizacjePort = 18081;

// What the stand-in does with a request for a file.
enum class TStandinUsterka {
    Brak,          // serves the file (404 when it does not exist)
    NieZnaleziono, // 404
    BladSerwera,   // 500 with a short text body
    Urwany,        // announces the file's length, sends half and closes
};

// One request as the stand-in saw it.
struct TStandinZadanie {
    std::string sciezka; // the path asked for, e.g. "/aktualizacje/test/zorvik_version.conf"
    int status = 0;      // the status answered
};

class TStandinAktualizacje {
public:
    // Serves folder; port 0: a free one.
    explicit TStandinAktualizacje(std::string folder, uint16_t port = 0);
    ~TStandinAktualizacje();
    TStandinAktualizacje(const TStandinAktualizacje&) = delete;
    TStandinAktualizacje& operator=(const TStandinAktualizacje&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>/aktualizacje/"; the test base is this + "test/".
    std::string BaseUrl() const;
    const std::string& Folder() const { return folder_; }

    // The fault for a file, named by its path below the base ("pakiet.zlb",
    // "test/zorvik_version.conf").
    void Usterka(const std::string& plik, TStandinUsterka usterka);
    // Stops listening: from now on connections are refused.
    void OdmawiajPolaczen();

    std::vector<TStandinZadanie> Log() const;
    // How many requests asked for that path below the base.
    size_t Ile(const std::string& plik) const;

private:
    void Zatrzymaj();

    std::string folder_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    bool listening_ = false;
    std::atomic<bool> listened_ = false;

    mutable std::mutex lock_;
    std::vector<TStandinZadanie> log_;
    std::map<std::string, TStandinUsterka> usterki_;
};

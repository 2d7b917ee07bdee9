/*
 * Runs an HTTP server on a background thread that answers GET requests with files read afresh from
 * a folder. The constructor registers the handler, binds the port and then starts the thread; the
 * handler looks up the fault set for the name, reads the file, picks the answer and logs it. The
 * fault map and the log are shared between the server's threads and the caller, so lock_ guards
 * both. Zatrzymaj ends the listening for good.
 */
#include "tools/standin/StandinAktualizacje.h"

#include <httplib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// A name below the base that may be served: "name" or "test/name", name a
// bare file name.
bool aktStandinNazwa(const std::string& path) {
    std::string name = path;
    if (name.rfind("test/", 0) == 0)
        name.erase(0, 5);
    // The slash test runs after the prefix is gone, so "test/a.conf" passes and "test/b/a.conf"
    // does not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

} // namespace

TStandinAktualizacje::TStandinAktualizacje(std::string folder, uint16_t port)
    : folder_(std::move(folder)), server_(std::make_unique<httplib::Server>()) {
    server_->set_keep_alive_max_count(1);
    server_->Get(
        R"(/aktualizacje/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string name = req.matches[1];
            TStandinUsterka usterka = TStandinUsterka::Brak;
            {
                std::lock_guard guard(lock_);
                if (auto it = usterki_.find(name); it != usterki_.end())
                    usterka = it->second;
            }
            std::string body;
            bool found = false;
            if (aktStandinNazwa(name)) {
                std::ifstream in(folder_ + "/" + name, std::ios::binary);
                if (in) {
                    std::ostringstream bytes;
                    bytes << in.rdbuf();
                    body = bytes.str();
                    found = true;
                }
            }
            int status = 200;
            // A missing or refused file is 404 whatever fault is set, so BladSerwera and Urwany
            // need a file that exists.
            if (usterka == TStandinUsterka::NieZnaleziono || !found) {
                status = 404;
                res.set_content("Not Found", "text/plain");
            } else if (usterka == TStandinUsterka::BladSerwera) {
                status = 500;
                res.set_content("Internal Server Error", "text/plain");
            } else if (usterka == TStandinUsterka::Urwany) {
                auto shared = std::make_shared<std::string>(std::move(body));
                res.set_content_provider(shared->size(), "application/octet-stream",
                                         [shared](size_t, size_t, httplib::DataSink& sink) {
                                             // For a body of 10 bytes, 10 are announced and 5
                                             // sent; returning false then makes httplib drop the
                                             // connection.
                                             sink.write(shared->data(), shared->size() / 2);
                                             return false;
                                         });
            } else {
                res.set_content(body, "application/octet-stream");
            }
            res.status = status;
            // Logged before httplib sends the answer, so a client that has its answer finds the
            // request in Log().
            std::lock_guard guard(lock_);
            log_.push_back({req.path, status});
        });
    // Binding here rather than in the thread makes the port known, and a failure throwable, before
    // the constructor returns.
    port_ = port ? (server_->bind_to_port("127.0.0.1", port) ? port : -1)
                 : server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("The update stand-in cannot listen on 127.0.0.1:" +
                                 std::to_string(port));
    listening_ = true;
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Ends the wait in Zatrzymaj when the loop has returned before it was seen running.
        listened_ = true;
    });
}

TStandinAktualizacje::~TStandinAktualizacje() {
    Zatrzymaj();
}

// Runs from OdmawiajPolaczen and again from the destructor; listening_ makes the second call
// return, as thread_ can be joined just once.
void TStandinAktualizacje::Zatrzymaj() {
    if (!listening_)
        return;
    listening_ = false;
    // stop() does nothing before the listening loop has begun.
    while (!server_->is_running() && !listened_)
        std::this_thread::yield();
    server_->stop();
    thread_.join();
}

std::string TStandinAktualizacje::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + kStandinAktualizacjePath;
}

void TStandinAktualizacje::Usterka(const std::string& plik, TStandinUsterka usterka) {
    std::lock_guard guard(lock_);
    usterki_[plik] = usterka;
}

void TStandinAktualizacje::OdmawiajPolaczen() {
    Zatrzymaj();
}

std::vector<TStandinZadanie> TStandinAktualizacje::Log() const {
    std::lock_guard guard(lock_);
    return log_;
}

size_t TStandinAktualizacje::Ile(const std::string& plik) const {
    const std::string path = kStandinAktualizacjePath + plik;
    std::lock_guard guard(lock_);
    size_t count = 0;
    for (const auto& r : log_)
        count += r.sciezka == path;
    return count;
}

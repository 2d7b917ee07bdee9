/*
 * Exercises the HTTP functions against a real server on the loopback address, running in a thread
 * of the test process. The first test checks that headers, status, body and announced length
 * survive the trip in both directions. The second provokes four kinds of failure and checks that
 * the error text holds the address and a telling fragment. Each test owns its server, whose
 * destructor ends the thread.
 */
#include "platform/network/qxpHttp.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qxpHttp_test {

// A loopback server on a free port, serving until the test ends.
class LoopbackServer {
public:
    LoopbackServer() {
        server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            // Sends the request's own header and body back, so the client side can verify what
            // really arrived.
            res.set_header("X-Seen", req.get_header_value("X-Test"));
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        server_.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            // The explicit length of 4 keeps the null byte and the x after it, which a
            // null-terminated text would lose.
            res.set_content("\xC5\x82\x00x", 4, "application/octet-stream");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'b'), "text/plain");
        });
        server_.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
            // Answers only when the test lets it, so the client's time-out runs out first.
            std::unique_lock lock(mutex_);
            // The predicate covers a release that came before the wait as well as spurious
            // wake-ups; the 30 seconds bound the wait if no release comes.
            released_.wait_for(lock, std::chrono::seconds(30), [this] { return release_; });
            res.set_content("late", "text/plain");
        });
        // Binding before the thread starts means that port_ is known, and Url usable, once the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            // Set once listening is over, so the destructor's loop also ends when the server has
            // already stopped running.
            listened_ = true;
        });
    }
    ~LoopbackServer() {
        // Comes first so that a handler still waiting in /hold can finish; otherwise the join
        // would wait for it.
        Release();
        // stop() does nothing before the listening loop has begun.
        while (!server_.is_running() && !listened_)
            std::this_thread::yield();
        server_.stop();
        thread_.join();
    }
    void Release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    std::string Url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    // Started in the constructor's body, when the members declared below it already exist.
    std::thread thread_;
    std::atomic<bool> listened_ = false;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

TEST(qxpHttp, PostAndGetCarryHeadersStatusBodyAndLength) {
    LoopbackServer server;
    const TqxpHttpOptions options;
    // A body above 1024 bytes would wait for "100 Continue" if curl asked for it.
    const std::string body = "<a>" + std::string(5000, 'x') + "</a>";
    const TqxpHttpResponse posted =
        qxpHttpPost(server.Url("/echo"),
                    {{"Content-Type", "text/xml; charset=utf-8"}, {"X-Test", "ja"}}, body, options);
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "text/xml; charset=utf-8|" + body);
    // Asked for in lower case although the server sets "X-Seen", to cover the lookup that ignores
    // case.
    EXPECT_EQ(posted.Header("x-seen"), "ja");
    EXPECT_EQ(posted.announcedLength, static_cast<int64_t>(posted.body.size()));

    const TqxpHttpResponse got = qxpHttpGet(server.Url("/text"), {}, options);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, std::string("\xC5\x82\x00x", 4));
    EXPECT_EQ(got.announcedLength, 4);

    const TqxpHttpResponse missing = qxpHttpGet(server.Url("/none"), {}, options);
    EXPECT_EQ(missing.status, 404);
}

TEST(qxpHttp, FailuresRaiseWithTheAddressAndTheReason) {
    LoopbackServer server;
    std::string refused;
    {
        // This server is gone at the end of the block, which leaves an address where nobody
        // listens.
        LoopbackServer gone;
        refused = gone.Url("/echo");
    }
    TqxpHttpOptions small;
    small.maxBodyBytes = 1000;
    TqxpHttpOptions quick;
    quick.transferTimeoutMs = 200;
    // reason is a fragment of the expected text. "imed out" omits its first letter to match either
    // capitalisation, and the file address fails because only http and https are allowed.
    const struct {
        const char* name;
        std::string url;
        TqxpHttpOptions options;
        const char* reason;
    } cases[] = {
        {"refused", refused, {}, "Could"},
        {"oversized", server.Url("/big"), small, "larger than 1000 bytes"},
        {"time-out", server.Url("/hold"), quick, "imed out"},
        {"not http", "file:///etc/passwd", {}, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            qxpHttpGet(c.url, {}, c.options);
            ADD_FAILURE() << "no error";
        } catch (const EqxpHttpError& e) {
            EXPECT_NE(std::string(e.what()).find(c.url), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    server.Release();
}

} // namespace qxpHttp_test

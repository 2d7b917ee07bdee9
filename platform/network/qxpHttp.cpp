/*
 * Performs one blocking HTTP request per call on a fresh libcurl handle. GET and POST both end in
 * perform, which tells them apart by whether a body pointer was passed. While curl_easy_perform
 * runs, curl hands header lines to onHeader and body chunks to onBody, and both fill the response
 * through one shared Received. Transfer failures leave as EqxpHttpError, while an HTTP error
 * status is returned like any other.
 */
#include "platform/network/qxpHttp.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

// curl_global_init must have finished before a handle is used; the once flag makes threads with
// simultaneous first requests wait for it.
void initCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reaches both callbacks as curl's user pointer. It lives on perform's stack, which is enough
// because the transfer ends before perform returns.
struct Received {
    TqxpHttpResponse* response;
    size_t limit;
    bool tooLarge = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Received*>(user);
    const size_t n = size * count;
    // Every append is checked first, so the body never exceeds limit and the subtraction cannot
    // wrap, whereas adding n to the size could. With limit 1000 and 900 bytes held, a chunk of 100
    // is taken and one of 101 is refused.
    if (n > r->limit - r->response->body.size()) {
        r->tooLarge = true;
        return 0; // aborts the transfer
    }
    r->response->body.append(data, n);
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Received*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    // The blank line that ends the headers becomes empty here, has no colon and so adds nothing.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a 100 Continue, say): forget the last.
        r->response->headers.clear();
        return n;
    }
    // Only the first colon separates, so a value may contain colons itself. "X-Seen: ja" is stored
    // as "X-Seen" and "ja".
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        r->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // curl takes a count other than the one it passed as an error, so the untrimmed length is
    // returned even for a skipped line.
    return n;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

TqxpHttpResponse perform(const std::string& url, const TqxpHttpHeaders& headers,
                         const std::string_view* body, const TqxpHttpOptions& options) {
    initCurl();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw EqxpHttpError("Cannot start an HTTP request to " + url);
    CURL* c = curl.get();
    TqxpHttpResponse response;
    Received received{&response, options.maxBodyBytes};
    char message[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto addHeader = [&](const std::string& line) {
        // On failure curl returns null and leaves the old list intact, still owned by list. On
        // success grown includes the old entries, so list must release them before the reset, or
        // they would be freed while in use.
        curl_slist* grown = curl_slist_append(list.get(), line.c_str());
        if (!grown)
            throw EqxpHttpError("Out of memory for the headers of a request to " + url);
        list.release();
        list.reset(grown);
    };
    for (const auto& [name, value] : headers)
        // "Name;" is curl's way of sending a header with an empty value.
        addHeader(value.empty() ? name + ";" : name + ": " + value);
    if (body)
        // No "Expect: 100-continue" round trip before a large body.
        addHeader("Expect:");

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its time-outs, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.transferTimeoutMs));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caBundle.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.caBundle.c_str());
    // curl keeps only the pointer, so list has to live until the transfer is over. It is null when
    // there are no headers.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
    if (body) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The body is not copied and need not end in a null byte, so its size is passed separately
        // and the caller's text must stay valid during the transfer.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }

    const CURLcode rc = curl_easy_perform(c);
    // Tested before rc, because for curl the refused chunk is merely a write error and the message
    // would not mention the limit.
    if (received.tooLarge)
        throw EqxpHttpError("The answer from " + url + " is larger than " +
                            std::to_string(options.maxBodyBytes) + " bytes");
    if (rc != CURLE_OK)
        throw EqxpHttpError("HTTP request to " + url +
                            " failed: " + (message[0] ? message : curl_easy_strerror(rc)));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    curl_off_t length = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.announcedLength = length;
    return response;
}

bool sameAsciiText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Changes only A to Z, whatever the locale: 'A' (65) becomes 'a' (97), and bytes outside
        // ASCII must match exactly.
        auto lower = [](char ch) { return ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

// An absent header and one with an empty value give the same result; repeated headers have to be
// read from headers directly.
std::string TqxpHttpResponse::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameAsciiText(n, name))
            return v;
    return {};
}

TqxpHttpResponse qxpHttpGet(const std::string& url, const TqxpHttpHeaders& headers,
                            const TqxpHttpOptions& options) {
    return perform(url, headers, nullptr, options);
}

TqxpHttpResponse qxpHttpPost(const std::string& url, const TqxpHttpHeaders& headers,
                             std::string_view body, const TqxpHttpOptions& options) {
    // The pointer is set even for an empty body, so the request remains a POST.
    return perform(url, headers, &body, options);
}

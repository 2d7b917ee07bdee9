// HTTP and HTTPS requests over libcurl: the web-service client and the update
// check reach their servers through here.
//
// A request blocks the calling thread until the answer is in, the connect
// time-out or the transfer time-out ran out, or the body grew past its limit.
// Certificates and host names are always verified; only the bundle of
// trusted authorities can be chosen. Redirects are not followed.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TqxpHttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct TqxpHttpOptions {
    int64_t connectTimeoutMs = 30000;   // to establish the connection, in ms
    int64_t transferTimeoutMs = 120000; // for the whole request, in ms
    // A PEM file of the certificate authorities to trust; empty: the system's.
    std::string caBundle;
    // The largest body accepted, in bytes.
    size_t maxBodyBytes = 256u << 20;
};

struct TqxpHttpResponse {
    long status = 0;         // the HTTP status code
    TqxpHttpHeaders headers; // as received, in order
    std::string body;
    int64_t announcedLength = -1; // Content-Length; -1 when not announced

    // The first header of that name (ignoring case), or an empty text.
    std::string Header(std::string_view name) const;
};

// The request could not be carried out: no connection, a certificate that
// failed verification, a time-out, a broken or oversized answer. The text
// names the address and what went wrong.
class EqxpHttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Any status the server answers is returned, errors included.
TqxpHttpResponse qxpHttpGet(const std::string& url, const TqxpHttpHeaders& headers,
                            const TqxpHttpOptions& options);
TqxpHttpResponse qxpHttpPost(const std::string& url, const TqxpHttpHeaders& headers,
                             std::string_view body, const TqxpHttpOptions& options);

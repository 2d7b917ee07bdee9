// A local stand-in of the central database's web service, for tests and for
// running the card program offline. It listens on loopback only, on a free
// port unless told otherwise, over HTTP or, given a certificate, HTTPS.
//
// It serves the service description at <base>/webservices/BrevianDatabaseService?wsdl
// (schemas at ?xsd=1 and ?xsd=2) and answers the eight operations at the
// same path:
// - getAuthentication: the server's date ("YYYY-MM-DD HH:MM:SS" on its clock,
//   the local clock plus an offset), ipAdress and the keys of the quarter
//   hours;
// - the list operations: answers scripted by the test; without one, given
//   the option directory, the entries of the fixtures' directories
//   (osoby.xml, instytucje.xml, prace.xml) whose attributes match every
//   criterion given (texts as SQL's like on lower-cased text, the kinds of
//   work and functions whole, identifiers exactly, a person's degree one of
//   those asked for); code 2 (no hits) when none does; code 3 when the token
//   is not the expected one;
// - the detail operations: the bytes of the fixtures in testdata/standin, an
//   object's own osoba-<id>.xml, instytucja-<id>.xml or praca-<id>.xml when
//   there is one;
// - addZorvikBlob: isAdded, or response code 4 for a file whose MD5 it has
//   seen before.
// A request that is not well formed, not a SOAP envelope, or not valid
// against the published schemas is answered with a SOAP Fault and HTTP 500.
// Every request is logged.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}
class TqxpXmlSchema;

inline constexpr const char* kStandinSalt = "rAk&3w9qL_hzN7";

struct TStandinOptions {
    uint16_t port = 0; // 0: a free port
    // Server clock minus local clock.
    std::chrono::minutes clockOffset{0};
    // The local clock; empty: the system's local time.
    std::function<std::chrono::local_seconds()> localClock;
    std::string ipAdress = "127.0.0.1";
    std::vector<std::string> keys = {"kwadrans-0", "kwadrans-1", "kwadrans-2", "kwadrans-3"};
    // PEM files; with both set the stand-in speaks HTTPS.
    std::string certificateFile;
    std::string keyFile;
    // Where osoba.xml, instytucja.xml and praca.xml are.
    std::string fixtures;
    // Unscripted list calls answer from the directory of the fixtures (the
    // executable's offline service) rather than with "no hits".
    bool directory = false;
};

// One request as the stand-in received it.
struct TStandinRequest {
    std::string operation; // the body's element; empty when unreadable
    // Every element below the operation element without child elements, as
    // a path of local names ("personRequest/personTitle") and its text.
    std::vector<std::pair<std::string, std::string>> elements;
    std::string token; // token/Value of the header; empty when none
    bool tokenAccepted = false;
    std::chrono::local_seconds serverTime;
    std::string contentType;
    std::string soapAction;
    std::string body;
    int status = 0; // the HTTP status answered
};

// MD5 as 32 upper-case hexadecimal digits, by OpenSSL.
std::string StandinMd5(const std::string& bytes);

class TStandin {
public:
    explicit TStandin(TStandinOptions options = {});
    ~TStandin();
    TStandin(const TStandin&) = delete;
    TStandin& operator=(const TStandin&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" (https with a certificate).
    std::string BaseUrl() const;

    // The next answer of a list operation, in turn: its response code and
    // the XML of its list (inline or wrapped, written before responseCode).
    void ScriptList(const std::string& operation, int32_t responseCode, std::string listXml = {});
    // The next answer of any operation, as it stands.
    void ScriptRaw(const std::string& operation, int status, std::string contentType,
                   std::string body);
    // The keys that the next authentication hands out, in turn.
    void ScriptKeys(std::vector<std::string> keys);
    void SetClockOffset(std::chrono::minutes offset);

    std::vector<TStandinRequest> Log() const;
    size_t Count(const std::string& operation) const;
    // The MD5s (upper-case hexadecimal) of the files addZorvikBlob stored.
    std::vector<std::string> ReceivedFiles() const;

    // The token expected at serverTime.
    std::string ExpectedToken(std::chrono::local_seconds serverTime) const;

private:
    struct Scripted {
        bool raw = false;
        int32_t responseCode = 0;
        std::string listXml;
        int status = 200;
        std::string contentType;
        std::string body;
    };

    void Handle(const std::string& body, const std::string& contentType,
                const std::string& soapAction, int& status, std::string& answer,
                std::string& answerType);
    std::string Answer(const TStandinRequest& request, std::string& answerType, int& status);
    std::chrono::local_seconds ServerNow() const;
    std::string ExpectedTokenLocked(std::chrono::local_seconds serverTime) const;
    std::string Fixture(const char* name) const;
    // The entries of the list operation's directory of the fixtures that
    // match the request's criteria, as the list's XML; empty when none or
    // when there is no directory.
    std::string Directory(const TStandinRequest& request) const;
    // The detail document of object aId for a detail operation: its own
    // file when the fixtures have one, else the common one made into the
    // object's own from its entry in the operation's list (identifier,
    // names, kind...), so that every listed object shows itself.
    std::string Detail(const std::string& aOperation, const std::string& aId) const;

    TStandinOptions options_;
    std::unique_ptr<TqxpXmlSchema> serviceSchema_;
    std::unique_ptr<TqxpXmlSchema> headerSchema_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> listened_ = false;

    mutable std::mutex lock_;
    std::vector<TStandinRequest> log_;
    std::map<std::string, std::deque<Scripted>> scripts_;
    std::deque<std::vector<std::string>> scriptedKeys_;
    std::vector<std::string> keys_;
    std::vector<std::string> received_; // MD5s of the files stored, in order
};

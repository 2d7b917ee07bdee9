/*
 * Runs an in-process SOAP server whose answers a test can script. The constructor binds the port
 * and starts a thread that listens; each POST then goes through Handle, which parses and validates
 * the envelope, judges the token, asks Answer for the reply and logs the request. Answer takes a
 * scripted reply when one is queued and otherwise builds one from the keys, the fixture files or
 * the MD5s received so far. Handle holds lock_ for the whole request, and the public methods that
 * script or inspect take the same lock, so whatever runs beneath Handle must not lock again. The
 * destructor stops the server and joins the thread before the shared state goes away.
 */
#include "tools/standin/Standin.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string_view>
#include <stdexcept>

#include "platform/xml/qxpBase64.h"
#include "platform/xml/qxpXml.h"
#include "tools/standin/StandinSchemas.h"

namespace {

using namespace std::chrono;

constexpr const char* kPath = "/webservices/BrevianDatabaseService";
constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

// Covers element text only: quotes stay as they are, so the result does not suit an attribute
// value. One pass over the input keeps the ampersands it writes from being escaped again; "a<b&c"
// gives "a&lt;b&amp;c".
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The upper-case digits are part of the contract, because tokens and received files are compared
// as plain strings.
std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr))
        throw std::runtime_error("MD5 is not available");
    std::string hex;
    // Two digits and the terminating zero that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

// Builds the value from the broken-down local time, so it carries no time zone. tm_year counts
// from 1900 and tm_mon from 0, hence the two corrections.
local_seconds systemLocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return local_days{year{t.tm_year + 1900} / (t.tm_mon + 1) / t.tm_mday} + hours{t.tm_hour} +
           minutes{t.tm_min} + seconds{t.tm_sec};
}

// "YYYY-MM-DD HH:MM:SS"; the hour part alone when hourOnly.
std::string format(local_seconds moment, bool hourOnly) {
    // floor rounds down even before the epoch, so the remainder stays between 0 and 24 hours and
    // the time fields never turn negative.
    const local_days day = floor<days>(moment);
    const year_month_day ymd{day};
    const hh_mm_ss hms{moment - day};
    char text[64];
    if (hourOnly)
        std::snprintf(text, sizeof text, "%.4d-%.2u-%.2u %.2ld", int(ymd.year()),
                      unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()));
    else
        std::snprintf(text, sizeof text, "%.4d-%.2u-%.2u %.2ld:%.2ld:%.2ld", int(ymd.year()),
                      unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
                      long(hms.minutes().count()), long(hms.seconds().count()));
    return text;
}

// Walks depth first and appends in document order, so a repeated element gives repeated entries.
// The path starts empty at the operation element, whose own name is therefore left out; element
// and the criteria in Directory rely on paths of that shape.
void collectLeaves(const TqxpXmlElement& element, const std::string& path,
                   std::vector<std::pair<std::string, std::string>>& out) {
    const auto children = element.Children();
    // An element with children adds no entry of its own, and any text lying between its children
    // is dropped.
    if (children.empty()) {
        out.emplace_back(path, element.Text());
        return;
    }
    for (const auto& child : children)
        collectLeaves(child, path.empty() ? child.LocalName() : path + "/" + child.LocalName(),
                      out);
}

std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
           "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>" +
           body + "</S:Body></S:Envelope>";
}

// The text is escaped here, so callers pass it raw, parser messages with angle brackets included.
std::string fault(const std::string& text) {
    return envelope("<S:Fault><faultcode>S:Client</faultcode><faultstring>" + escape(text) +
                    "</faultstring></S:Fault>");
}

// The content goes in as XML without escaping; callers escape the values they put into it. Only
// the outer element carries the service namespace, the result element has none.
std::string response(const std::string& operation, const std::string& resultName,
                     const std::string& content) {
    return envelope("<ns2:" + operation + "Response xmlns:ns2=\"" + kStandinServiceNs + "\"><" +
                    resultName + ">" + content + "</" + resultName + "></ns2:" + operation +
                    "Response>");
}

// UTF-8 as code points; a malformed byte stands for itself.
std::u32string codePoints(const std::string& text) {
    // Matching needs whole characters: in UTF-8 a Polish letter takes two bytes, so "_" would
    // match half of it and lower could not recognise it.
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // The lead byte gives its low bits and each following byte six more. For "ą", bytes C4 85:
        // extra is 1, C4 & 1F is 4, and (4 << 6) | 5 is 0x105.
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // A sequence cut off by the end of the text would be read past its last byte, so its lead
        // byte is taken alone and the loop moves on by one.
        if (i + extra >= text.size()) {
            extra = 0;
            c = b;
        }
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += 1 + extra;
    }
    return out;
}

// Lower case as the program writes its criteria: ASCII, Latin-1 and the
// Polish letters.
char32_t lower(char32_t c) {
    if (c >= U'A' && c <= U'Z')
        return c + 32;
    // In this range a capital and its small letter are 32 apart; 0xD7 is the multiplication sign
    // and has no small form.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return c + 32;
    // In Latin Extended-A a letter's two cases are neighbours rather than 32 apart, so these are
    // listed one by one.
    switch (c) {
    case U'Ą': return U'ą';
    case U'Ć': return U'ć';
    case U'Ę': return U'ę';
    case U'Ł': return U'ł';
    case U'Ń': return U'ń';
    case U'Ś': return U'ś';
    case U'Ź': return U'ź';
    case U'Ż': return U'ż';
    default: return c;
    }
}

std::u32string lowered(const std::string& text) {
    std::u32string out = codePoints(text);
    for (char32_t& c : out)
        c = lower(c);
    return out;
}

// SQL's like: "%" any run, "_" any one character, anything else itself.
bool like(std::u32string_view text, std::u32string_view pattern) {
    // Only the latest "%" is remembered: starP is its place in the pattern and starT the place in
    // the text where its run currently ends. Going back to an earlier one is not needed, since the
    // latest can take up whatever an earlier one would.
    size_t t = 0, p = 0, starP = std::u32string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == U'_' || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (p < pattern.size() && pattern[p] == U'%') {
            // The run starts out empty and grows only when the rest of the pattern fails to match.
            starP = p++;
            starT = t;
        } else if (starP != std::u32string_view::npos) {
            // Lengthens the run by one character and tries the rest again. With "abcbd" and "%bd"
            // the first "b" matches but "c" is not "d", so the run grows until it covers "abc" and
            // "bd" fits the end.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // The text is used up, and only "%" can still match nothing: "ab" fits "ab%" but not "ab_".
    while (p < pattern.size() && pattern[p] == U'%')
        ++p;
    return p == pattern.size();
}

// The value of the element at path, empty when absent.
std::string element(const TStandinRequest& request, const std::string& path) {
    // The first entry wins when a path occurs more than once. An absent element and an empty one
    // look the same to the caller, which is why an empty criterion counts as not given.
    for (const auto& [name, value] : request.elements)
        if (name == path)
            return value;
    return {};
}

bool isListOperation(const std::string& op) {
    return op == "getPersonList" || op == "getInstitutionList" || op == "getResearchList";
}

// A request that the stand-in refuses with a fault.
struct Refused {
    // Thrown while a request is being handled, from Fixture too, and caught at the end of Handle,
    // which turns the text into a fault. Outside Handle nothing here catches it.
    std::string text;
};

} // namespace

TStandin::TStandin(TStandinOptions options) : options_(std::move(options)) {
    // Calling an empty std::function throws, so the default is filled in before any request can
    // ask for the time.
    if (!options_.localClock)
        options_.localClock = systemLocalNow;
    if (options_.fixtures.empty())
        options_.fixtures = QX_STANDIN_FIXTURES;
    // keys_ are the keys in force and options_.keys only their starting value, so tokens can be
    // checked even before the first getAuthentication.
    keys_ = options_.keys;
    // Both schemas must exist before the thread starts, because Handle uses them without a check.
    serviceSchema_ = std::make_unique<TqxpXmlSchema>(StandinServiceSchema());
    headerSchema_ = std::make_unique<TqxpXmlSchema>(StandinHeaderSchema());
    if (!options_.certificateFile.empty() && !options_.keyFile.empty()) {
        // Kept under its own type until is_valid has been asked, since the base class behind
        // server_ does not offer that call.
        auto tls = std::make_unique<httplib::SSLServer>(options_.certificateFile.c_str(),
                                                        options_.keyFile.c_str());
        if (!tls->is_valid())
            throw std::runtime_error("The stand-in cannot use the certificate " +
                                     options_.certificateFile);
        server_ = std::move(tls);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // The handlers capture this, which holds because the class cannot be copied and the destructor
    // joins the thread. BaseUrl is called per request, by which time port_ has its final value.
    server_->Get(kPath, [this](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("wsdl"))
            res.set_content(StandinWsdl(BaseUrl()), "text/xml; charset=utf-8");
        else if (req.get_param_value("xsd") == "1")
            res.set_content(StandinServiceSchema(), "text/xml; charset=utf-8");
        else if (req.get_param_value("xsd") == "2")
            res.set_content(StandinHeaderSchema(), "text/xml; charset=utf-8");
        else
            res.status = 404;
    });
    server_->Post(kPath, [this](const httplib::Request& req, httplib::Response& res) {
        // 200 stands unless Answer takes a raw script or Handle refuses the request.
        int status = 200;
        std::string answer, answerType;
        Handle(req.body, req.get_header_value("Content-Type"), req.get_header_value("SOAPAction"),
               status, answer, answerType);
        res.status = status;
        res.set_content(answer, answerType.c_str());
    });
    // Binding happens here and not in the thread, so that the port is known when the constructor
    // returns and a failure reaches the caller as an exception. Either way of failing gives a
    // value that is not positive.
    port_ = options_.port ? (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1)
                          : server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("The stand-in cannot listen on 127.0.0.1:" +
                                 std::to_string(options_.port));
    // Started last, when everything the handlers use is in place; a throw further up leaves no
    // running thread behind.
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        // Set once listening has ended for whatever reason, so that the destructor does not wait
        // for a loop that is already over.
        listened_ = true;
    });
}

TStandin::~TStandin() {
    // stop() does nothing before the listening loop has begun.
    while (!server_->is_running() && !listened_)
        std::this_thread::yield();
    // The join has to come in the body: lock_, log_ and the queues are declared after thread_ and
    // would be destroyed before it, while a handler might still use them.
    server_->stop();
    thread_.join();
}

std::string TStandin::BaseUrl() const {
    // The same condition by which the constructor chooses the kind of server; the two must change
    // together, or the scheme would not fit what is listening.
    const bool tls = !options_.certificateFile.empty() && !options_.keyFile.empty();
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Scripts queue up per operation in the order of the calls, in one queue shared with ScriptRaw. A
// request uses up at most one, and a list script waits while requests come with a token that is
// not accepted.
void TStandin::ScriptList(const std::string& operation, int32_t responseCode, std::string listXml) {
    std::lock_guard lock(lock_);
    Scripted s;
    s.responseCode = responseCode;
    s.listXml = std::move(listXml);
    scripts_[operation].push_back(std::move(s));
}

void TStandin::ScriptRaw(const std::string& operation, int status, std::string contentType,
                         std::string body) {
    std::lock_guard lock(lock_);
    Scripted s;
    s.raw = true;
    s.status = status;
    s.contentType = std::move(contentType);
    s.body = std::move(body);
    scripts_[operation].push_back(std::move(s));
}

// Position decides which quarter hour a key serves, so a full set has four. With only two, no
// token is accepted from minute 30 on.
void TStandin::ScriptKeys(std::vector<std::string> keys) {
    std::lock_guard lock(lock_);
    scriptedKeys_.push_back(std::move(keys));
}

// Takes effect from the next request, both for the date handed out and for the token expected, so
// a test can move the server into another quarter hour or day.
void TStandin::SetClockOffset(minutes offset) {
    std::lock_guard lock(lock_);
    options_.clockOffset = offset;
}

// Returns a copy, which stays valid while the server thread goes on logging.
std::vector<TStandinRequest> TStandin::Log() const {
    std::lock_guard lock(lock_);
    return log_;
}

size_t TStandin::Count(const std::string& operation) const {
    std::lock_guard lock(lock_);
    size_t n = 0;
    // Refused requests count as well, under the name of their operation if they got as far as
    // having one; those refused earlier are logged with an empty name.
    for (const auto& r : log_)
        n += r.operation == operation;
    return n;
}

// Takes no lock itself. Handle calls it with lock_ held, which guards clockOffset, so a localClock
// given by a test must not call back into the methods that lock.
local_seconds TStandin::ServerNow() const {
    return options_.localClock() + options_.clockOffset;
}

std::string TStandin::ExpectedToken(local_seconds serverTime) const {
    std::lock_guard lock(lock_);
    return ExpectedTokenLocked(serverTime);
}

// For callers that already hold lock_, as Handle does; std::mutex cannot be locked twice by one
// thread, so going through ExpectedToken there would not work.
std::string TStandin::ExpectedTokenLocked(local_seconds serverTime) const {
    const hh_mm_ss hms{serverTime - floor<days>(serverTime)};
    // Minutes 0 to 59 give 0 to 3; at 14:37 it is 37 / 15 = 2, the third key.
    const size_t quarter = static_cast<size_t>(hms.minutes().count() / 15);
    // An empty result means that no token can be right at this time, and Handle never accepts an
    // empty token.
    if (quarter >= keys_.size())
        return {};
    // The order of the parts and the hour-only format must agree with the client to the byte. The
    // hour and the key of its quarter both go in, so a token lasts until the quarter hour ends or
    // the keys change.
    return md5Hex(options_.ipAdress + kStandinSalt + format(serverTime, true) + keys_[quarter]);
}

std::string TStandin::Fixture(const char* name) const {
    // Binary mode keeps the bytes as they are on disk. Files are read anew for each request, so an
    // edited fixture shows without a restart.
    std::ifstream in(options_.fixtures + "/" + name, std::ios::binary);
    if (!in)
        throw Refused{std::string("the stand-in has no fixture ") + name};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void TStandin::Handle(const std::string& body, const std::string& contentType,
                      const std::string& soapAction, int& status, std::string& answer,
                      std::string& answerType) {
    // Held until the request is logged: requests may arrive on several threads, and this puts them
    // in one order for the scripts, the keys, the received files and the log.
    std::lock_guard lock(lock_);
    TStandinRequest request;
    request.body = body;
    request.contentType = contentType;
    request.soapAction = soapAction;
    // Read once, so that the token check, the date handed out and the log all speak of the same
    // moment.
    request.serverTime = ServerNow();
    answerType = "text/xml; charset=utf-8";
    try {
        // The inner lambda turns only the parser's exception into a refusal and still lets doc
        // live on for the steps below.
        TqxpXmlDocument doc = [&] {
            try {
                return TqxpXmlDocument::Parse(body);
            } catch (const EqxpXmlError& e) {
                throw Refused{std::string("The request is not well formed: ") + e.what()};
            }
        }();
        const TqxpXmlElement root = doc.Root();
        if (root.LocalName() != "Envelope" || root.NamespaceUri() != kEnvelopeNs)
            throw Refused{"The request is not a SOAP 1.1 envelope"};
        const auto bodies = root.Children("Body");
        // No Body, or several, gives an empty list and so the same refusal as a Body with no
        // element or more than one.
        const auto parts =
            bodies.size() == 1 ? bodies.front().Children() : std::vector<TqxpXmlElement>();
        if (parts.size() != 1)
            throw Refused{"The request's body must hold exactly one element"};
        const TqxpXmlElement call = parts.front();
        request.operation = call.LocalName();
        // Done before validation, so that the log shows the operation and elements of a request
        // that is then refused as invalid.
        collectLeaves(call, "", request.elements);
        // An empty operation element has no elements below it.
        if (request.elements.size() == 1 && request.elements.front().first.empty())
            request.elements.clear();
        if (std::string errors = serviceSchema_->Validate(call); !errors.empty())
            throw Refused{"The request is not valid: " + errors};
        if (const TqxpXmlElement header = root.Child("Header")) {
            for (const auto& entry : header.Children()) {
                if (std::string errors = headerSchema_->Validate(entry); !errors.empty())
                    throw Refused{"The header is not valid: " + errors};
                // With several header entries the last one's token stands.
                request.token = entry.Child("Value").Text();
            }
        }
        // The first test matters when there is no key for the quarter hour: the expected token is
        // then empty and would equal a missing one.
        request.tokenAccepted =
            !request.token.empty() && request.token == ExpectedTokenLocked(request.serverTime);
        answer = Answer(request, answerType, status);
    } catch (const Refused& r) {
        status = 500;
        answer = fault(r.text);
    }
    request.status = status;
    // Reached after a refusal too. The entry is in the log before the response goes out, so a
    // client that has its answer will find the request there.
    log_.push_back(std::move(request));
}

std::string TStandin::Answer(const TStandinRequest& request, std::string& answerType, int& status) {
    const std::string& op = request.operation;
    // A raw script is served whatever the token, but only to a request that passed validation. It
    // replaces the operation entirely: for getAuthentication the keys stay unchanged, and for
    // addZorvikBlob nothing is recorded.
    if (auto script = scripts_.find(op); script != scripts_.end() && !script->second.empty()) {
        Scripted& next = script->second.front();
        if (next.raw) {
            // Moved out first, because next refers to the element that pop_front destroys.
            const Scripted s = std::move(next);
            script->second.pop_front();
            status = s.status;
            answerType = s.contentType;
            return s.body;
        }
    }
    if (op == "getAuthentication") {
        // New keys apply at once, so a token made from the old ones is refused from here on. With
        // none queued the current keys are handed out again.
        if (!scriptedKeys_.empty()) {
            keys_ = std::move(scriptedKeys_.front());
            scriptedKeys_.pop_front();
        }
        std::string content = "<date>" + format(request.serverTime, false) + "</date><ipAdress>" +
                              escape(options_.ipAdress) + "</ipAdress>";
        for (const auto& key : keys_)
            content += "<keys>" + escape(key) + "</keys>";
        return response(op, "authData", content);
    }
    if (isListOperation(op)) {
        // Code 2 means no hits and is what remains when there is neither a script nor a directory
        // to answer from.
        int32_t code = 2;
        std::string list;
        if (!request.tokenAccepted) {
            code = 3;
        } else if (auto script = scripts_.find(op);
                   script != scripts_.end() && !script->second.empty()) {
            code = script->second.front().responseCode;
            list = std::move(script->second.front().listXml);
            script->second.pop_front();
        } else if (options_.directory) {
            // An empty result covers both no match and no directory file; both are reported as no
            // hits and not as a fault.
            list = Directory(request);
            code = list.empty() ? 2 : 0;
        }
        return response(op, "return",
                        list + "<responseCode>" + std::to_string(code) + "</responseCode>");
    }
    if (op == "getPersonDetailsById" || op == "getInstitutionDetailsById" ||
        op == "getResearchDetailsById") {
        const bool person = op == "getPersonDetailsById";
        const bool institution = op == "getInstitutionDetailsById";
        std::string content;
        // Without an accepted token no fixture is read, and the answer holds response code 3
        // alone.
        if (request.tokenAccepted) {
            // The identifier may come under either name; arg0 is tried when id is absent or empty.
            std::string id = element(request, "id");
            if (id.empty())
                id = element(request, "arg0");
            const std::string bytes = Detail(op, id);
            content =
                std::string(person ? "<personDetail>" : "<content>") +
                qxpBase64Encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}) +
                (person ? "</personDetail>" : "</content>");
        }
        content +=
            "<responseCode>" + std::string(request.tokenAccepted ? "0" : "3") + "</responseCode>";
        return response(op, institution ? "returnBlob" : "return", content);
    }
    // addZorvikBlob
    std::string text;
    // Whatever operation no branch above has taken ends up here, so a new one in the schema needs
    // its own branch first.
    for (const auto& [path, value] : request.elements)
        if (path == "arg0/inputStream")
            text = value;
    // Decoded before the token is looked at, so text that is not base64 gives a fault even when
    // the token would be refused.
    const auto bytes = qxpBase64Decode(text);
    if (!bytes)
        throw Refused{"inputStream is not base64"};
    std::string result;
    if (!request.tokenAccepted) {
        result = "<responseCode>3</responseCode><isAdded>false</isAdded>";
    } else if (const std::string md5 = md5Hex({bytes->begin(), bytes->end()});
               std::find(received_.begin(), received_.end(), md5) != received_.end()) {
        result = "<responseCode>4</responseCode><isAdded>false</isAdded>";
    } else {
        // Only the MD5 is kept, not the file, and only here: a file sent with a refused token is
        // not remembered and can be sent again with a good one.
        received_.push_back(md5);
        result = "<responseCode>0</responseCode><isAdded>true</isAdded>";
    }
    return response(op, "return", result);
}

std::string TStandin::Directory(const TStandinRequest& request) const {
    const std::string& op = request.operation;
    const char* const file = op == "getPersonList"        ? "osoby.xml"
                             : op == "getInstitutionList" ? "instytucje.xml"
                                                          : "prace.xml";
    // Checked first because Fixture would refuse the request, whereas a missing directory should
    // count as no hits.
    if (!std::filesystem::exists(options_.fixtures + "/" + file))
        return {};
    const TqxpXmlDocument doc = TqxpXmlDocument::Parse(Fixture(file));
    // A text criterion matches its attribute as like on lower-cased text;
    // an identifier matches its own, and a list entry its attribute whole.
    struct Kryterium {
        const char* path;
        const char* attribute;
        enum { Like, Id, Equal } kind;
    };
    // All criteria must hold together. Each pairs the path of a request element, as collectLeaves
    // writes it, with an attribute of the directory entry.
    std::vector<Kryterium> criteria;
    const char* element_name = nullptr;
    if (op == "getPersonList") {
        element_name = "OSOBA";
        criteria = {{"personRequest/firstName", "imie", Kryterium::Like},
                    {"personRequest/surname", "nazwisko", Kryterium::Like},
                    {"personRequest/personId", "id", Kryterium::Id}};
    } else if (op == "getInstitutionList") {
        element_name = "INSTYTUCJA";
        criteria = {{"request/institutionName", "nazwa", Kryterium::Like},
                    {"request/unitName", "jednostka", Kryterium::Like},
                    {"request/place", "miejscowosc", Kryterium::Like},
                    {"request/institutionId", "id", Kryterium::Id}};
    } else {
        element_name = "PRACA";
        criteria = {{"researchRequest/researchType", "rodzaj", Kryterium::Equal},
                    {"researchRequest/researchTitle", "tytul", Kryterium::Like},
                    {"researchRequest/executiveInstitution", "instytucja", Kryterium::Like},
                    {"researchRequest/researchId", "id", Kryterium::Id},
                    {"researchRequest/personType", "funkcja", Kryterium::Equal},
                    {"researchRequest/personName", "imie", Kryterium::Like},
                    {"researchRequest/personSurname", "nazwisko", Kryterium::Like}};
    }
    // Degrees are alternatives to one another: an entry passes if one of them fits, and it must
    // meet the criteria besides.
    std::vector<std::u32string> titles;
    if (op == "getPersonList") {
        const std::string given = element(request, "personRequest/personTitle");
        size_t from = 0;
        // "dr;mgr" gives "dr" and "mgr". Since from may equal the length, "dr;" gives "dr" and an
        // empty pattern, which fits only an entry without a degree.
        while (!given.empty() && from <= given.size()) {
            const size_t semicolon = std::min(given.find(';', from), given.size());
            titles.push_back(lowered(given.substr(from, semicolon - from)));
            from = semicolon + 1;
        }
    }
    std::string list;
    for (const TqxpXmlElement& entry : doc.Root().Children(element_name)) {
        // A missing attribute reads as empty, so it fails any criterion that asks for actual text.
        const auto attribute = [&](const char* name) { return entry.Attribute(name).value_or(""); };
        const bool matches = std::all_of(criteria.begin(), criteria.end(), [&](const Kryterium& c) {
            const std::string given = element(request, c.path);
            // A criterion left empty restricts nothing, so a request with none at all lists every
            // entry.
            if (given.empty())
                return true;
            switch (c.kind) {
            // Identifier 0 counts as not given.
            case Kryterium::Id: return given == "0" || given == attribute(c.attribute);
            case Kryterium::Equal: return lowered(attribute(c.attribute)) == lowered(given);
            // The pattern must cover the whole attribute: "war%" finds "Warszawa", "war" alone
            // does not.
            default: return like(lowered(attribute(c.attribute)), lowered(given));
            }
        });
        if (!matches)
            continue;
        if (!titles.empty() &&
            std::none_of(titles.begin(), titles.end(), [&](const std::u32string& title) {
                return like(lowered(attribute("stopien")), title);
            }))
            continue;
        if (op == "getPersonList")
            list += "<person><disciplines>" + escape(attribute("dyscypliny")) +
                    "</disciplines><person>" +
                    escape(attribute("stopien") + " " + attribute("imie") + " " +
                           attribute("nazwisko")) +
                    "</person><personId>" + escape(attribute("id")) + "</personId><specialty>" +
                    escape(attribute("specjalnosc")) + "</specialty></person>";
        else if (op == "getInstitutionList")
            list += "<institution><institutionFullName>" + escape(attribute("pelna")) +
                    "</institutionFullName><institutionId>" + escape(attribute("id")) +
                    "</institutionId><institutionName>" + escape(attribute("nazwa")) +
                    "</institutionName><place>" + escape(attribute("miejscowosc")) +
                    "</place><status>" + escape(attribute("status")) + "</status></institution>";
        else
            list += "<research><personFullName>" +
                    escape(attribute("imie") + " " + attribute("nazwisko")) +
                    "</personFullName><personType>" + escape(attribute("funkcja")) +
                    "</personType><researchFinishDate>" + escape(attribute("data")) +
                    "</researchFinishDate><researchId>" + escape(attribute("id")) +
                    "</researchId><researchTitle>" + escape(attribute("tytul")) +
                    "</researchTitle><researchType>" + escape(attribute("rodzaj")) +
                    "</researchType></research>";
    }
    return list;
}

namespace {

// aDocument with the text of its first element aTag replaced by aValue
// (escaped); unchanged when it has no such element.
void zamien(std::string& aDocument, const std::string& aTag, const std::string& aValue) {
    // The tag must stand in the document exactly so; one with attributes or closed in itself is
    // not found.
    const std::string open = "<" + aTag + ">";
    const size_t start = aDocument.find(open);
    if (start == std::string::npos)
        return;
    const size_t end = aDocument.find("</" + aTag + ">", start);
    if (end == std::string::npos)
        return;
    // Only what lies between the tags changes. In "<ID>5</ID>" the opening tag takes 4 characters
    // and the closing one starts at 5, so one character at position 4 is replaced.
    aDocument.replace(start + open.size(), end - start - open.size(), escape(aValue));
}

} // namespace

std::string TStandin::Detail(const std::string& aOperation, const std::string& aId) const {
    const bool person = aOperation == "getPersonDetailsById";
    const bool institution = aOperation == "getInstitutionDetailsById";
    const std::string common = person ? "osoba" : institution ? "instytucja" : "praca";
    // An object of the directories may have a description of its own.
    const std::string own = common + "-" + aId + ".xml";
    if (std::filesystem::exists(options_.fixtures + "/" + own))
        return Fixture(own.c_str());
    // The common document serves as a template; it is returned unchanged when there is no list or
    // the list has no entry with this identifier.
    std::string document = Fixture((common + ".xml").c_str());
    const char* const list = person ? "osoby.xml" : institution ? "instytucje.xml" : "prace.xml";
    if (!std::filesystem::exists(options_.fixtures + "/" + list))
        return document;
    const TqxpXmlDocument doc = TqxpXmlDocument::Parse(Fixture(list));
    const char* const name = person ? "OSOBA" : institution ? "INSTYTUCJA" : "PRACA";
    for (const TqxpXmlElement& entry : doc.Root().Children(name)) {
        const auto attribute = [&](const char* a) { return entry.Attribute(a).value_or(""); };
        if (attribute("id") != aId)
            continue;
        zamien(document, "ID", aId);
        if (person) {
            zamien(document, "PELEN_TYTUL", attribute("stopien"));
            zamien(document, "IMIE1", attribute("imie"));
            // Cleared, as the list has no value for it and the template's second name would
            // otherwise show under another person; the same goes for HISTORIA.
            zamien(document, "IMIE2", "");
            zamien(document, "NAZWISKO", attribute("nazwisko"));
            zamien(document, "HISTORIA", "");
            zamien(document, "KLASYFIKACJA_KBN_P", attribute("dyscypliny"));
            zamien(document, "SPECJALNOSC_P", attribute("specjalnosc"));
        } else if (institution) {
            const std::string unit = attribute("jednostka");
            // An entry for a unit goes by the unit's name, one without a unit by the
            // institution's.
            zamien(document, "NAZWA_P", unit.empty() ? attribute("nazwa") : unit);
            zamien(document, "NAZWA_W_INDEKSIE_P", attribute("pelna"));
            zamien(document, "STATUS", attribute("status"));
        } else {
            zamien(document, "TYTUL_P", attribute("tytul"));
            zamien(document, "RODZAJ_PRACY_P", attribute("rodzaj"));
            zamien(document, "DATA_ZAKONCZENIA", attribute("data"));
        }
        // Identifiers are taken to be unique; the first entry that fits decides.
        break;
    }
    return document;
}

std::vector<std::string> TStandin::ReceivedFiles() const {
    std::lock_guard lock(lock_);
    return received_;
}

// Lets a test compute the very string that ReceivedFiles reports for a file.
std::string StandinMd5(const std::string& bytes) {
    return md5Hex(bytes);
}

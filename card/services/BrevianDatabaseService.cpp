/*
 * Calls a remote database service over SOAP and turns its answers into C++ objects. Request and
 * result types list their fields to a visitor, while a single table names the operations,
 * parameters, result elements and wire types. GetBrevianService picks the address, sets up a
 * remote-interface component and wraps it in a proxy. Each proxy method chooses a table row and
 * passes it with its arguments to the component, which fills a new result object. The configured
 * host is shared state behind a mutex and is read only when a proxy is made without an address.
 */
#include "card/services/BrevianDatabaseService.h"

#include "platform/network/qxpHttp.h"
#include "platform/xml/qxpXml.h"

#include <mutex>
#include <span>
#include <typeindex>

// Each call pairs a field's name with the member that holds it, and the visitor method states its
// kind. The string is what the visitor gets as the name, so a member can be renamed freely but its
// string cannot. A member not listed here stays unknown to the visitor.
void personRequest::Properties(TqxpPropertyVisitor& v) {
    v.Text("firstName", firstName);
    v.Long("personId", personId);
    v.Text("personTitle", personTitle);
    v.Text("surname", surname);
}

void institutionRequest::Properties(TqxpPropertyVisitor& v) {
    v.Long("institutionId", institutionId);
    v.Text("institutionName", institutionName);
    v.Text("place", place);
    v.Text("unitName", unitName);
}

void researchRequest::Properties(TqxpPropertyVisitor& v) {
    v.Text("executiveInstitution", executiveInstitution);
    v.Text("personName", personName);
    v.Text("personSurname", personSurname);
    v.Text("personType", personType);
    v.Long("researchId", researchId);
    v.Text("researchTitle", researchTitle);
    v.Text("researchType", researchType);
}

void zorvikRequest::Properties(TqxpPropertyVisitor& v) {
    v.Text("description", description);
    v.Bytes("inputStream", inputStream);
}

void personWSO::Properties(TqxpPropertyVisitor& v) {
    v.Text("disciplines", disciplines);
    v.Text("person", person);
    v.Long("personId", personId);
    v.Text("specialty", specialty);
}

void institutionWSO::Properties(TqxpPropertyVisitor& v) {
    v.Text("institutionFullName", institutionFullName);
    v.Long("institutionId", institutionId);
    v.Text("institutionName", institutionName);
    v.Text("place", place);
    v.Text("status", status);
}

void researchWSO::Properties(TqxpPropertyVisitor& v) {
    v.Text("personFullName", personFullName);
    v.Text("personType", personType);
    v.Text("researchFinishDate", researchFinishDate);
    v.Long("researchId", researchId);
    v.Text("researchTitle", researchTitle);
    v.Text("researchType", researchType);
}

// The hits go through Objects, as a list of nested objects that describe themselves in turn,
// beside a plain integer code.
void personSearchWSO::Properties(TqxpPropertyVisitor& v) {
    v.Objects("person", person);
    v.Int("responseCode", responseCode);
}

void personDetailWSO::Properties(TqxpPropertyVisitor& v) {
    v.Bytes("personDetail", personDetail);
    v.Int("responseCode", responseCode);
}

void institutionSearchWSO::Properties(TqxpPropertyVisitor& v) {
    v.Objects("institution", institution);
    v.Int("responseCode", responseCode);
}

void institutionDetailWSO::Properties(TqxpPropertyVisitor& v) {
    v.Bytes("content", content);
    v.Int("responseCode", responseCode);
}

void researchSearchWSO::Properties(TqxpPropertyVisitor& v) {
    v.Objects("research", research);
    v.Int("responseCode", responseCode);
}

void researchDetailWSO::Properties(TqxpPropertyVisitor& v) {
    v.Bytes("content", content);
    v.Int("responseCode", responseCode);
}

// The name strings go out exactly as spelled, ipAdress included, and keys is a list of strings
// rather than a single text.
void authWSO::Properties(TqxpPropertyVisitor& v) {
    v.Text("date", date);
    v.Text("ipAdress", ipAdress);
    v.Texts("keys", keys);
}

void zorvikResponseWSO::Properties(TqxpPropertyVisitor& v) {
    v.Int("responseCode", responseCode);
    v.Boolean("isAdded", isAdded);
}

void TSimpleHeader::Properties(TqxpPropertyVisitor& v) {
    v.Text("Value", Value);
}

namespace {

// The first line of every failed call's report.
const std::string kBladPolaczenia = "Połączenie z bazą QIM XAW nie powiodło się.\n";

// Positions in the operation table, which follows the interface's order.
enum Operation {
    // Values start at 0, so opGetPersonList is 5 and selects operations[5], the getPersonList row.
    // Insert or move an entry in both lists together, or a call goes out under another operation's
    // name.
    opGetResearchList,
    opGetResearchDetailsById,
    opGetInstitutionList,
    opGetInstitutionDetailsById,
    opGetPersonDetailsById,
    opGetPersonList,
    opGetAuthentication,
    opAddZorvikBlob,
};

// Builds the description that every call hands to the remote interface. Parameter and result names
// vary by row: getInstitutionDetailsById takes id and answers in returnBlob, while
// getAuthentication has no parameters and answers in authData.
TqxpInterfaceInfo makeInfo() {
    TqxpInterfaceInfo info;
    info.name = "IBrevianDatabaseWebService";
    info.ns = kBrevianServiceNs;
    info.soapAction = "";
    // Results optional, results and parameters unqualified: the defaults.
    info.operations = {
        {"getResearchList", {"researchRequest"}, "return"},
        {"getResearchDetailsById", {"arg0"}, "return"},
        {"getInstitutionList", {"request"}, "return"},
        {"getInstitutionDetailsById", {"id"}, "returnBlob"},
        {"getPersonDetailsById", {"id"}, "return"},
        {"getPersonList", {"personRequest"}, "return"},
        {"getAuthentication", {}, "authData"},
        {"addZorvikBlob", {"arg0"}, "return"},
    };
    // The header is keyed by its C++ type, and its namespace constant is separate from the one
    // used for the operations and types.
    info.headers.push_back({std::type_index(typeid(token)), "token", kBrevianHeaderNs, false});
    for (const char* name :
         {"personRequest", "institutionRequest", "researchRequest", "zorvikRequest", "personWSO",
          "personSearchWSO", "personDetailWSO", "institutionWSO", "institutionSearchWSO",
          "institutionDetailWSO", "researchWSO", "researchSearchWSO", "researchDetailWSO",
          "authWSO", "zorvikResponseWSO"})
        info.types.push_back({name, kBrevianServiceNs, ""});
    // For an array the third field names the element type, so Array_Of_personWSO holds personWSO
    // items; the plain types above leave it empty.
    info.types.push_back({"Array_Of_personWSO", kBrevianServiceNs, "personWSO"});
    info.types.push_back({"Array_Of_institutionWSO", kBrevianServiceNs, "institutionWSO"});
    info.types.push_back({"Array_Of_researchWSO", kBrevianServiceNs, "researchWSO"});
    // Strings are a schema type, so this array is registered under the XML Schema namespace
    // instead of the service's own.
    info.types.push_back({"Array_Of_string", kqxpXmlSchemaNs, "string"});
    return info;
}

// Guards configuredHost, which may be set on one thread while another is making a proxy.
std::mutex hostLock;
std::string configuredHost = kBrevianDefaultHost;

// The interface over a remote-interface component.
class TBrevianDatabaseWebServiceProxy : public IBrevianDatabaseWebService {
public:
    // The component may be the caller's or the proxy's own: rio is the one used in both cases, and
    // owned is null when the caller supplied it.
    TBrevianDatabaseWebServiceProxy(TqxpRemoteInterface* rio,
                                    std::unique_ptr<TqxpRemoteInterface> owned)
        : rio_(rio), owned_(std::move(owned)) {}

    // The request goes by address and is not copied here, while the methods that look up one
    // record pass the number itself.
    std::unique_ptr<researchSearchWSO> getResearchList(const researchRequest& r) override {
        return Call<researchSearchWSO>(opGetResearchList, &r);
    }
    std::unique_ptr<researchDetailWSO> getResearchDetailsById(int64_t id) override {
        return Call<researchDetailWSO>(opGetResearchDetailsById, id);
    }
    std::unique_ptr<institutionSearchWSO> getInstitutionList(const institutionRequest& r) override {
        return Call<institutionSearchWSO>(opGetInstitutionList, &r);
    }
    std::unique_ptr<institutionDetailWSO> getInstitutionDetailsById(int64_t id) override {
        return Call<institutionDetailWSO>(opGetInstitutionDetailsById, id);
    }
    std::unique_ptr<personDetailWSO> getPersonDetailsById(int64_t id) override {
        return Call<personDetailWSO>(opGetPersonDetailsById, id);
    }
    std::unique_ptr<personSearchWSO> getPersonList(const personRequest& r) override {
        return Call<personSearchWSO>(opGetPersonList, &r);
    }
    // Call always sends one argument, so this operation, which has none, goes to Invoke directly
    // with an empty span.
    std::unique_ptr<authWSO> getAuthentication() override {
        auto result = std::make_unique<authWSO>();
        const TqxpInterfaceInfo& info = BrevianDatabaseServiceInfo();
        Invoke(info.operations[opGetAuthentication], {}, *result);
        return result;
    }
    std::unique_ptr<zorvikResponseWSO> addZorvikBlob(const zorvikRequest& r) override {
        return Call<zorvikResponseWSO>(opAddZorvikBlob, &r);
    }

private:
    // Makes an empty Result, has Invoke fill it and returns it, so the pointer is never null. If
    // Invoke throws, the half-filled object is freed and the caller gets only the exception.
    template <class Result>
    std::unique_ptr<Result> Call(Operation op, TqxpSoapArgument argument) {
        auto result = std::make_unique<Result>();
        const TqxpInterfaceInfo& info = BrevianDatabaseServiceInfo();
        // The span covers the single by-value parameter, which lives until Call returns, so no
        // array is needed.
        Invoke(info.operations[op], {&argument, 1}, *result);
        return result;
    }

    // Every call: a failure on the way to the server or back (the
    // connection, HTTP, a fault, an answer that cannot be read) tells the
    // user first, in the user's language, that the central database could
    // not be reached; the client's own text follows on the next lines. The
    // kind of the failure is kept for the callers.
    void Invoke(const TqxpOperationInfo& operation, std::span<const TqxpSoapArgument> arguments,
                TqxpRemotable& result) {
        const TqxpInterfaceInfo& info = BrevianDatabaseServiceInfo();
        try {
            rio_->Invoke(info, operation, arguments, result);
        } catch (const EqxpSoapFault& e) {
            // The fault's code and string are carried into the new exception, so callers can still
            // tell one fault from another.
            throw EqxpSoapFault(kBladPolaczenia + e.what(), e.FaultCode(), e.FaultString());
        } catch (const EqxpSoapError& e) {
            // The prefix ends in a line break, so a what() of "timeout" becomes the Polish
            // sentence with "timeout" on the line below. Exceptions of kinds not caught here pass
            // through unchanged.
            throw EqxpSoapError(kBladPolaczenia + e.what());
        } catch (const EqxpHttpError& e) {
            throw EqxpHttpError(kBladPolaczenia + e.what());
        } catch (const EqxpXmlError& e) {
            throw EqxpXmlError(kBladPolaczenia + e.what());
        }
    }

    // Used for every call. When it is the caller's component, that component must outlive the
    // proxy.
    TqxpRemoteInterface* rio_;
    std::unique_ptr<TqxpRemoteInterface> owned_;
};

} // namespace

// Built on the first call and kept until the program ends. Initialisation of a local static is
// thread-safe, so concurrent first calls are fine and the returned reference stays valid.
const TqxpInterfaceInfo& BrevianDatabaseServiceInfo() {
    static const TqxpInterfaceInfo info = makeInfo();
    return info;
}

// Returns a copy made under the lock, so a later change of host cannot alter the text a caller is
// using.
std::string BrevianServiceHost() {
    std::lock_guard lock(hostLock);
    return configuredHost;
}

// Affects only proxies made afterwards with an empty address; those already made had their address
// set at creation.
void SetBrevianServiceHost(std::string aHost) {
    std::lock_guard lock(hostLock);
    configuredHost = std::move(aHost);
}

std::shared_ptr<IBrevianDatabaseWebService>
GetBrevianService(bool aUseWSDL, const std::string& aAddress, TqxpRemoteInterface* aHTTPRIO) {
    std::string address = aAddress;
    // With host H and path P this gives HP, or HP?wsdl when aUseWSDL is set. An address passed in
    // is used as it stands, so for WSDL use it must already point to the description.
    if (address.empty())
        address = BrevianServiceHost() + kBrevianServicePath + (aUseWSDL ? "?wsdl" : "");
    std::unique_ptr<TqxpRemoteInterface> owned;
    // A component made here belongs to the proxy and is freed with it; one passed in stays the
    // caller's, though its address settings are overwritten below.
    if (!aHTTPRIO) {
        owned = std::make_unique<TqxpRemoteInterface>();
        aHTTPRIO = owned.get();
    }
    if (aUseWSDL) {
        // The WSDL is given with a service and port name to select the endpoint from it, whereas
        // the other branch sets the call address directly.
        aHTTPRIO->SetWSDLLocation(address);
        aHTTPRIO->SetService(kBrevianServiceName);
        aHTTPRIO->SetPort(kBrevianPortName);
    } else {
        aHTTPRIO->SetURL(address);
    }
    // Moving owned transfers ownership without relocating the component, so the raw pointer passed
    // beside it remains valid.
    return std::make_shared<TBrevianDatabaseWebServiceProxy>(aHTTPRIO, std::move(owned));
}

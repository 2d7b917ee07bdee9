#include "card/services/BrevianDatabaseService.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "card/services/ServiceTestSupport.h"
#include "platform/xml/qxpXml.h"
#include "tools/standin/StandinSchemas.h"

namespace BrevianDatabaseService_test {

// The first line of every failed call's report, the client's text below it.
const std::string kBlad = "Połączenie z bazą QIM XAW nie powiodło się.\n";

using namespace servicetest;

using Service = Session;

// Binary mode keeps the bytes exact for comparison with a downloaded document. A file that cannot
// be opened gives an empty string, not an error, so a test that relies on the content has to check
// that it is not empty.
std::string fixture(const char* name) {
    std::ifstream in(std::string(QX_TESTDATA_DIR) + "/standin/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Copies byte for byte, without decoding, so zero bytes and UTF-8 sequences survive. The copy also
// lets callers pass the bytes of a temporary result object.
std::string text(const TByteDynArray& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// 2147483653, which no 32-bit signed integer holds. The cast comes before the shift because
// shifting a 32-bit 1 by 31 would not give a positive 2^31.
constexpr int64_t kAbove2To31 = (int64_t(1) << 31) + 5;

// Sends every operation once, each with a fresh token.
void callEveryOperation(TqxpRemoteInterface& rio) {
    // The tokens below are set on rio while the calls go through s, so rio has to be the component
    // that webserwis() is bound to; otherwise the calls would leave without them.
    IBrevianDatabaseWebService& s = *webserwis();
    researchRequest research;
    // The title is set before the identifier, yet the log is expected to show researchId first:
    // the order on the wire does not follow the order of the Set calls.
    research.researchTitle.Set(u"kinetyka%");
    research.researchId.Set(kAbove2To31);
    institutionRequest institution;
    // The angle brackets and the ampersand must be escaped in XML and the Polish letter encoded as
    // UTF-8; the log check expects this very text back after the server has parsed it.
    institution.institutionName.Set(u"wydział <chemii> & fizyki");
    personRequest person;
    person.personTitle.Set(u"dr");
    zorvikRequest blob;
    blob.description.Set(u"karta");
    // 0 and 0xFF cannot stand in XML as raw bytes. In base64 these four travel as AAEC/w==.
    blob.inputStream.Set({0, 1, 2, 0xFF});
    ustaw_token(rio);
    s.getResearchList(research);
    ustaw_token(rio);
    s.getResearchDetailsById(kAbove2To31);
    ustaw_token(rio);
    s.getInstitutionList(institution);
    ustaw_token(rio);
    s.getInstitutionDetailsById(7);
    ustaw_token(rio);
    s.getPersonDetailsById(8);
    ustaw_token(rio);
    s.getPersonList(person);
    ustaw_token(rio);
    s.addZorvikBlob(blob);
    // No token is set for this call: it is the one operation for which the log check expects
    // tokenAccepted to be false.
    s.getAuthentication();
}

// Sends real requests and has xmllint, a validator independent of the client's own XML code, judge
// the logged bodies. Header fields, token header and parsed elements are then compared one by one,
// and two spoiled copies show that the schema does refuse something.
TEST_F(Service, EveryRequestValidatesAgainstTheStandinsSchemaWithXmllint) {
    callEveryOperation(*rio_);
    TempDir dir;
    TqxpHttpOptions http;
    const std::string base = standin_->BaseUrl() + kBrevianServicePath;
    // Only envelope.xsd is named on the xmllint command line. This file and token.xsd can take
    // part only through references from it, so they must lie in the same folder under the names it
    // uses.
    dir.File("BrevianDatabaseService.xsd", qxpHttpGet(base + "?xsd=1", {}, http).body);
    dir.File("token.xsd", qxpHttpGet(base + "?xsd=2", {}, http).body);
    const std::string envelope = dir.File("envelope.xsd", StandinEnvelopeSchema());

    // auto makes a copy, so the references taken from it below stay valid whatever the server does
    // next.
    const auto log = standin_->Log();
    // A set, because an operation may be logged more than once; repeated calls must not raise the
    // count compared with 8 below.
    std::set<std::string> operations;
    for (size_t i = 0; i < log.size(); ++i) {
        const TStandinRequest& r = log[i];
        SCOPED_TRACE(r.operation);
        operations.insert(r.operation);
        const std::string file = dir.File("request" + std::to_string(i) + ".xml", r.body);
        std::string out;
        EXPECT_EQ(run("xmllint --noout --schema " + envelope + " " + file, &out), 0) << out;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "text/xml; charset=utf-8");
        // Two quote characters: the SOAPAction header is sent, and its value is an empty quoted
        // string.
        EXPECT_EQ(r.soapAction, "\"\"");
        // rfind with position 0 can match only at the very start, so this is a test for a prefix:
        // nothing, not even a blank, may precede the XML declaration.
        EXPECT_EQ(r.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
        EXPECT_EQ(r.tokenAccepted, r.operation != "getAuthentication");
        // The checks below need a token header, which this request does not carry.
        if (r.operation == "getAuthentication")
            continue;
        // The header: token in its namespace, one child Value, nothing the
        // server must understand.
        const auto doc = TqxpXmlDocument::Parse(r.body);
        const auto headers = doc.Root().Child("Header").Children();
        // ASSERT leaves the test here on a mismatch, which keeps the indexing of headers[0] below
        // within bounds.
        ASSERT_EQ(headers.size(), 1u);
        EXPECT_EQ(headers[0].LocalName(), "token");
        EXPECT_EQ(headers[0].NamespaceUri(), kBrevianHeaderNs);
        ASSERT_EQ(headers[0].Children().size(), 1u);
        EXPECT_EQ(headers[0].Children()[0].LocalName(), "Value");
        EXPECT_EQ(r.body.find("mustUnderstand"), std::string::npos);
    }
    // The interface has eight operations. Without this count the loop above would also pass on an
    // empty or partial log.
    EXPECT_EQ(operations.size(), 8u);

    // A person request by degree alone carries only personTitle; identifiers
    // above 2^31 travel whole.
    auto sent = [&](const char* operation) {
        // Finds the first logged request of the operation. Both returns give a copy, so a caller
        // may alter the body freely.
        for (const auto& r : log)
            if (r.operation == operation)
                return r;
        return TStandinRequest();
    };
    using Elements = std::vector<std::pair<std::string, std::string>>;
    // A path starts with the parameter's name on the wire, which differs by operation:
    // personRequest here, plain request for getInstitutionList and arg0 for a bare identifier. The
    // C++ parameter names play no part.
    EXPECT_EQ(sent("getPersonList").elements, (Elements{{"personRequest/personTitle", "dr"}}));
    EXPECT_EQ(sent("getResearchList").elements,
              (Elements{{"researchRequest/researchId", "2147483653"},
                        {"researchRequest/researchTitle", "kinetyka%"}}));
    EXPECT_EQ(sent("getResearchDetailsById").elements, (Elements{{"arg0", "2147483653"}}));
    EXPECT_EQ(sent("getInstitutionList").elements,
              (Elements{{"request/institutionName", "wydział <chemii> & fizyki"}}));
    EXPECT_EQ(sent("getAuthentication").elements, Elements{});

    // The check is not vacuous: a lower-case token or a property out of
    // order is refused.
    std::string bad = sent("getPersonList").body;
    // "<Value>" has seven characters, so value is the index of the token's first character.
    // Exactly one character is exchanged and the rest of the body stays as the schema accepted it.
    const size_t value = bad.find("<Value>") + 7;
    bad.replace(value, 1, "a");
    std::string out;
    // The same command returned 0 for the untouched bodies in the loop above, so a non-zero result
    // here comes from the one changed character.
    EXPECT_NE(run("xmllint --noout --schema " + envelope + " " + dir.File("bad1.xml", bad), &out),
              0);
    // Cuts the researchId element out and puts it back just before the closing tag, after
    // researchTitle. Both elements are still there with the same text; only their order breaks the
    // schema's sequence. The literal must stay in step with kAbove2To31, since its length decides
    // how much is erased.
    std::string swapped = sent("getResearchList").body;
    const size_t id = swapped.find("<researchId>");
    const std::string idElement = "<researchId>2147483653</researchId>";
    swapped.erase(id, idElement.size());
    swapped.insert(swapped.find("</researchRequest>"), idElement);
    EXPECT_NE(
        run("xmllint --noout --schema " + envelope + " " + dir.File("bad2.xml", swapped), &out), 0);
}

// A list may arrive as a repeated element or as one element with item children, and both must give
// the same objects. Persons are the harder case, because a list entry and the text property inside
// it are both called person.
TEST_F(Service, ListsParseInlineAndWrappedWithLongIdentifiers) {
    // 8589934593 is 2^33 + 1; cut to 32 bits it would become 1. The second entry leaves out
    // disciplines and specialty, and the last case sends no entries at all.
    const struct {
        const char* name;
        const char* list;
        std::vector<int64_t> ids;
    } cases[] = {
        {"inline",
         "<person><disciplines>chemia</disciplines><person>Jan Nowak</person>"
         "<personId>8589934593</personId><specialty>kataliza</specialty></person>"
         "<person><person>Żaneta Gęś</person><personId>2</personId></person>",
         {8589934593, 2}},
        {"wrapped",
         "<person><item><disciplines>chemia</disciplines><person>Jan Nowak</person>"
         "<personId>8589934593</personId><specialty>kataliza</specialty></item>"
         "<item><person>Żaneta Gęś</person><personId>2</personId></item></person>",
         {8589934593, 2}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer has to be scripted before the call it is meant for; SearchByDegree then
        // receives it.
        standin_->ScriptList("getPersonList", 0, c.list);
        const auto answer = SearchByDegree();
        EXPECT_EQ(answer->responseCode, 0);
        const Array_Of_personWSO& people = answer->person.Value();
        // Guards the indexing below. Both non-empty cases expect two entries, so people[1] exists
        // whenever people[0] does.
        ASSERT_EQ(people.size(), c.ids.size());
        for (size_t i = 0; i < people.size(); ++i)
            EXPECT_EQ(people[i]->personId.Value(), c.ids[i]);
        if (!people.empty()) {
            EXPECT_EQ(people[0]->person.Value(), u"Jan Nowak");
            EXPECT_EQ(people[0]->disciplines.Value(), u"chemia");
            EXPECT_EQ(people[0]->specialty.Value(), u"kataliza");
            EXPECT_EQ(people[1]->person.Value(), u"Żaneta Gęś");
            // An element that was not sent must stay unspecified, so that a caller can tell it
            // from one that arrived empty.
            EXPECT_FALSE(people[1]->specialty.Specified());
        }
    }
    standin_->ScriptList("getResearchList", 0,
                         "<research><personFullName>Jan Nowak</personFullName><personType>autor"
                         "</personType><researchFinishDate>2005-01-31</researchFinishDate>"
                         "<researchId>77</researchId><researchTitle>Kinetyka</researchTitle>"
                         "<researchType>doktorat</researchType></research>");
    ustaw_token(*rio_);
    const auto works = webserwis()->getResearchList(researchRequest());
    ASSERT_EQ(works->research.Value().size(), 1u);
    // Refers into the list owned by works, so works must live as long as w is used.
    const researchWSO& w = *works->research.Value()[0];
    // Compares the five texts in one check. std::tie can bind the literals because string literals
    // are lvalues.
    EXPECT_EQ(std::tie(w.personFullName.Value(), w.personType.Value(), w.researchFinishDate.Value(),
                       w.researchTitle.Value(), w.researchType.Value()),
              std::tie(u"Jan Nowak", u"autor", u"2005-01-31", u"Kinetyka", u"doktorat"));
    EXPECT_EQ(w.researchId.Value(), 77);
}

TEST_F(Service, DetailsAreTheBytesOfTheDocuments) {
    ustaw_token(*rio_);
    EXPECT_EQ(text(webserwis()->getPersonDetailsById(kAbove2To31)->personDetail.Value()),
              fixture("osoba.xml"));
    ustaw_token(*rio_);
    // Its result element is "returnBlob".
    EXPECT_EQ(text(webserwis()->getInstitutionDetailsById(1234)->content.Value()),
              fixture("instytucja.xml"));
    ustaw_token(*rio_);
    EXPECT_EQ(text(webserwis()->getResearchDetailsById(77)->content.Value()), fixture("praca.xml"));
    // fixture gives an empty string for a missing file, and two empty strings would compare as
    // equal above.
    EXPECT_FALSE(fixture("praca.xml").empty());
}

// Covers a fault, an HTTP error, bodies that are no SOAP, and a server that is gone. Each text
// must start with kBlad and then name the detail that helps: the operation, the server's own words
// or the endpoint.
TEST_F(Service, FailuresRaiseWithAReadableText) {
    const std::string faultBody =
        "<S:Envelope xmlns:S='http://schemas.xmlsoap.org/soap/envelope/'><S:Body><S:Fault>"
        "<faultcode>S:Server</faultcode><faultstring>Baza jest niedostępna</faultstring>"
        "</S:Fault></S:Body></S:Envelope>";
    // The four answers are used up in this order, one for each call in the loop below, so their
    // order must match that of cases.
    standin_->ScriptRaw("getPersonList", 500, "text/xml; charset=utf-8", faultBody);
    standin_->ScriptRaw("getPersonList", 500, "text/plain", "Internal Server Error");
    // Status 200 alone is no success: this body is not XML, and the next one is well-formed XML
    // whose root is no SOAP envelope.
    standin_->ScriptRaw("getPersonList", 200, "text/plain", "nie XML");
    standin_->ScriptRaw("getPersonList", 200, "text/xml", "<html/>");
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"fault", "Baza jest niedostępna"},
        {"HTTP 500", "HTTP 500"},
        {"not XML", "is not XML"},
        {"not SOAP", "not a SOAP message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Another exception type would escape the handler and fail the test. The scripted
            // fault has to arrive as an EqxpSoapError too, just like the three answers that are
            // not faults.
            SearchByDegree();
            ADD_FAILURE() << "no error";
        } catch (const EqxpSoapError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(kBlad)) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("getPersonList"), std::string::npos) << e.what();
        }
    }
    // A text that XML cannot carry: the stand-in answers with its own fault.
    personRequest request;
    request.surname.Set(u"a\u0001b");
    ustaw_token(*rio_);
    try {
        webserwis()->getPersonList(request);
        ADD_FAILURE() << "no fault";
    } catch (const EqxpSoapFault& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(kBlad)) << e.what();
        EXPECT_FALSE(e.FaultString().empty());
        EXPECT_NE(std::string(e.what()).find("not well formed"), std::string::npos) << e.what();
        // Shows that the request did reach the server: the refusal is the server's answer, not a
        // check made by the client before sending.
        EXPECT_EQ(standin_->Log().back().status, 500);
    }
    // Nobody listens any more.
    const std::string endpoint = rio_->Endpoint();
    // Destroys the server, so nothing after this line may use standin_. The endpoint was read
    // beforehand for comparison with the error text.
    standin_.reset();
    // The cached authentication needs no call.
    EXPECT_NO_THROW(ustaw_token(*rio_));
    try {
        // The request still holds U+0001, but no server is left to object to it, so the error
        // expected is one of the connection.
        webserwis()->getPersonList(request);
        ADD_FAILURE() << "no error";
    } catch (const EqxpHttpError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with(kBlad)) << e.what();
        EXPECT_NE(std::string(e.what()).find(endpoint), std::string::npos) << e.what();
    }
}

// Goes through the ways of binding: by description, by plain address, and with a component owned
// by the interface. Last comes a port that the description does not offer.
TEST_F(Service, BindingTakesTheEndpointFromTheDescriptionOrTheAddress) {
    const std::string base = standin_->BaseUrl();
    const TqxpHttpResponse wsdl =
        qxpHttpGet(base + kBrevianServicePath + "?wsdl", {}, TqxpHttpOptions());
    EXPECT_EQ(TqxpXmlDocument::Parse(wsdl.body).Root().Attribute("targetNamespace"),
              kBrevianServiceNs);

    EXPECT_EQ(rio_->WSDLLocation(), base + kBrevianServicePath + "?wsdl");
    EXPECT_EQ(rio_->Service(), kBrevianServiceName);
    EXPECT_EQ(rio_->Port(), kBrevianPortName);
    // The endpoint is not set by the client; it is read from the service and port found in the
    // description.
    EXPECT_EQ(rio_->Endpoint(), base + kBrevianServicePath);

    TqxpRemoteInterface direct;
    auto plain = GetBrevianService(false, "", &direct);
    EXPECT_EQ(direct.URL(), base + kBrevianServicePath);
    EXPECT_EQ(direct.WSDLLocation(), "");
    EXPECT_EQ(plain->getAuthentication()->ipAdress.Value(), u"127.0.0.1");

    // Without a component the interface makes and owns one.
    auto own = GetBrevianService(true);
    EXPECT_EQ(own->getAuthentication()->keys.Value().size(), 4u);

    TqxpRemoteInterface wrong;
    wrong.SetWSDLLocation(base + kBrevianServicePath + "?wsdl");
    wrong.SetService(kBrevianServiceName);
    wrong.SetPort("NoSuchPort");
    // The service name is right and only the port is wrong. The error must come when the endpoint
    // is looked up, not when the names are set.
    EXPECT_THROW(wrong.Endpoint(), EqxpSoapError);
}

// The classes and the published schema list the same properties in the same order.
TEST(BrevianDatabaseService, ClassesMatchTheServiceSchema) {
    // Keyed by the type name used in the schema. A new class needs an entry here: a registered
    // type without one fails the count check in the loop, and an entry that is not registered
    // fails the comparison of totals after it.
    std::map<std::string, std::unique_ptr<TqxpRemotable>> objects;
    objects["personRequest"] = std::make_unique<personRequest>();
    objects["institutionRequest"] = std::make_unique<institutionRequest>();
    objects["researchRequest"] = std::make_unique<researchRequest>();
    objects["zorvikRequest"] = std::make_unique<zorvikRequest>();
    objects["personWSO"] = std::make_unique<personWSO>();
    objects["personSearchWSO"] = std::make_unique<personSearchWSO>();
    objects["personDetailWSO"] = std::make_unique<personDetailWSO>();
    objects["institutionWSO"] = std::make_unique<institutionWSO>();
    objects["institutionSearchWSO"] = std::make_unique<institutionSearchWSO>();
    objects["institutionDetailWSO"] = std::make_unique<institutionDetailWSO>();
    objects["researchWSO"] = std::make_unique<researchWSO>();
    objects["researchSearchWSO"] = std::make_unique<researchSearchWSO>();
    objects["researchDetailWSO"] = std::make_unique<researchDetailWSO>();
    objects["authWSO"] = std::make_unique<authWSO>();
    objects["zorvikResponseWSO"] = std::make_unique<zorvikResponseWSO>();

    const auto schema = TqxpXmlDocument::Parse(StandinServiceSchema());
    // Type name to element names, in the order of the sequence. The operations' wrapper elements
    // are found here as well, under the operation's name and that name with "Response" added.
    std::map<std::string, std::vector<std::string>> published;
    for (const auto& type : schema.Root().Children("complexType"))
        for (const auto& e : type.Child("sequence").Children("element"))
            published[*type.Attribute("name")].push_back(*e.Attribute("name"));

    const TqxpInterfaceInfo& info = BrevianDatabaseServiceInfo();
    EXPECT_EQ(info.ns, kStandinServiceNs);
    EXPECT_EQ(info.headers.at(0).ns, kStandinHeaderNs);
    size_t classes = 0;
    for (const TqxpTypeInfo& type : info.types) {
        SCOPED_TRACE(type.name);
        // Types with an elementType are passed over uncounted, so the total compares only the
        // classes built above.
        if (!type.elementType.empty())
            continue;
        ++classes;
        EXPECT_EQ(type.ns, kBrevianServiceNs);
        ASSERT_TRUE(objects.count(type.name));
        // Comparing vectors checks the order as well as the names. A type that the schema lacks
        // gives an empty list here and so differs from a class that has properties.
        EXPECT_EQ(qxpPropertyNames(*objects[type.name]), published[type.name]);
    }
    EXPECT_EQ(classes, objects.size());
    for (const TqxpOperationInfo& op : info.operations) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(published[op.name], op.parameters);
        // A response wrapper holds exactly one element, named by op.result.
        EXPECT_EQ(published[op.name + "Response"], std::vector<std::string>{op.result});
    }
}

// Takes the two conditions apart: the certificate must come from a configured authority, and it
// must be made out to the host that is called.
TEST_F(Service, TlsNeedsTheTrustedAuthorityAndTheRightHostName) {
    TempDir dir;
    // Writes a self-signed certificate and its key as name.pem and name.key. Being self-signed,
    // the .pem file can also serve as the CA bundle that vouches for it. altName is what the host
    // name check goes by.
    auto makeCertificate = [&](const std::string& name, const std::string& altName) {
        std::string out;
        const int rc = run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                           "-nodes -days 2 -subj /CN=" +
                               name + " -addext subjectAltName=" + altName + " -keyout " +
                               dir.Path(name + ".key") + " -out " + dir.Path(name + ".pem"),
                           &out);
        EXPECT_EQ(rc, 0) << out;
    };
    // Test-only keys, made here and removed with the folder.
    makeCertificate("loopback", "IP:127.0.0.1");
    makeCertificate("elsewhere", "DNS:elsewhere.invalid");
    // The first case fails on trust alone, since the same certificate passes in the second once
    // its own file is the bundle. The third is trusted but made out to another host, so only the
    // name check can refuse it.
    const struct {
        const char* name;
        const char* certificate;
        const char* trusted; // the CA bundle configured; none: the system's
        bool accepted;
    } cases[] = {
        {"self-signed, default trust", "loopback", nullptr, false},
        {"self-signed, its own CA configured", "loopback", "loopback", true},
        {"another host's certificate", "elsewhere", "elsewhere", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TStandinOptions options;
        options.certificateFile = dir.Path(std::string(c.certificate) + ".pem");
        options.keyFile = dir.Path(std::string(c.certificate) + ".key");
        TStandin tls(options);
        ASSERT_EQ(tls.BaseUrl().rfind("https://", 0), 0u);
        TqxpRemoteInterface rio;
        // Without a bundle the option is left untouched, so the default trust applies.
        if (c.trusted)
            rio.HttpOptions().caBundle = dir.Path(std::string(c.trusted) + ".pem");
        // The description is fetched over TLS too, so a refused certificate already stops the
        // client there. service is declared after rio and is therefore destroyed before it.
        auto service = GetBrevianService(true, tls.BaseUrl() + kBrevianServicePath + "?wsdl", &rio);
        try {
            EXPECT_EQ(service->getAuthentication()->ipAdress.Value(), u"127.0.0.1");
            // Reached only if the call went through; the handler below is the other half and
            // requires that a refusal was expected.
            EXPECT_TRUE(c.accepted);
        } catch (const EqxpHttpError& e) {
            EXPECT_FALSE(c.accepted) << e.what();
        }
        // A refused connection must not have delivered the operation to the server.
        EXPECT_EQ(tls.Count("getAuthentication"), c.accepted ? 1u : 0u);
    }
}



// The identifiers of a person list, in order.
std::vector<int64_t> identifiers(const personSearchWSO& answer) {
    std::vector<int64_t> ids;
    for (const auto& person : answer.person.Value())
        ids.push_back(person->personId.Value());
    return ids;
}

// A null pointer or an id of 0 means that the criterion is not set. An empty text is a criterion
// of its own and would be sent.
struct TKryteria {
    const char16_t* firstName;
    const char16_t* surname;
    const char16_t* title;
    int64_t id;
};

// Sets only the criteria given, so the others remain unspecified and are left out of the message.
personRequest zapytanie(const TKryteria& c) {
    personRequest request;
    if (c.firstName)
        request.firstName.Set(c.firstName);
    if (c.surname)
        request.surname.Set(c.surname);
    if (c.title)
        request.personTitle.Set(c.title);
    if (c.id)
        request.personId.Set(c.id);
    return request;
}


TEST_F(Service, TheDirectoryAnswersUnscriptedPersonSearchesAsLikeOnLowerCase) {
    TStandinOptions options;
    options.directory = true;
    // The directory has to be switched on through the options; without it the same kind of search
    // finds nothing and answers 2.
    Start(options);
    // "%" stands for a run of characters and "_" for exactly one. So "kowal%" finds 1001 to 1005,
    // bare "kowal" only 1004, and "%kowal%" also 1006, where it stands further inside. "kowal_"
    // finds nobody. A semicolon separates alternative titles: "dr;dr hab." keeps 1002, 1003 and
    // 1005 of the first five. Different criteria must all hold, so nowak with 1017 finds nothing.
    const struct {
        TKryteria criteria;
        std::vector<int64_t> ids;
    } cases[] = {
        {{nullptr, u"kowal%", nullptr, 0}, {1001, 1002, 1003, 1004, 1005}},
        {{nullptr, u"kowal", nullptr, 0}, {1004}},
        {{nullptr, u"%kowal%", nullptr, 0}, {1001, 1002, 1003, 1004, 1005, 1006}},
        {{nullptr, u"%żółw%", nullptr, 0}, {1033}},
        {{u"jan", u"kowal%", nullptr, 0}, {1001}},
        {{nullptr, u"kowal_", nullptr, 0}, {}},
        {{nullptr, u"kowal%", u"dr;dr hab.", 0}, {1002, 1003, 1005}},
        {{nullptr, nullptr, u"prof.", 0}, {1001, 1007, 1012, 1018, 1023, 1028, 1031}},
        {{nullptr, nullptr, nullptr, 1017}, {1017}},
        {{nullptr, u"nowak", nullptr, 1017}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.ids));
        ustaw_token(*rio_);
        const auto answer = webserwis()->getPersonList(zapytanie(c.criteria));
        // Code 2 means that nothing was found, 0 that there are entries.
        EXPECT_EQ(answer->responseCode, c.ids.empty() ? 2 : 0);
        EXPECT_EQ(identifiers(*answer), c.ids);
    }
    // A person's list text, disciplines and speciality.
    ustaw_token(*rio_);
    const auto one = webserwis()->getPersonList(zapytanie({nullptr, nullptr, nullptr, 1001}));
    ASSERT_EQ(one->person.Value().size(), 1u);
    EXPECT_EQ(one->person.Value()[0]->person.Value(), u"prof. Jan Kowalski");
    EXPECT_EQ(one->person.Value()[0]->disciplines.Value(), u"chemia");
    EXPECT_EQ(one->person.Value()[0]->specialty.Value(), u"kataliza");

    // A scripted answer still comes first.
    standin_->ScriptList("getPersonList", 1);
    ustaw_token(*rio_);
    EXPECT_EQ(webserwis()->getPersonList(zapytanie({nullptr, u"kowal%", nullptr, 0}))->responseCode,
              1);

    // Details: the person's own document, else the common one made into
    // the listed person's.
    ustaw_token(*rio_);
    EXPECT_EQ(text(webserwis()->getPersonDetailsById(1001)->personDetail.Value()),
              fixture("osoba-1001.xml"));
    ustaw_token(*rio_);
    const TqxpXmlDocument other =
        TqxpXmlDocument::Parse(text(webserwis()->getPersonDetailsById(1002)->personDetail.Value()));
    // The common document carries other data, so the identifier and surname of 1002 show that it
    // was adapted to the person asked for.
    EXPECT_EQ(other.Root().Child("ID").Text(), "1002");
    EXPECT_EQ(other.Root().Child("NAZWISKO").Text(), "Kowalska");
    // If the two files were equal, the check for 1001 above could not tell the person's own
    // document from the common one.
    EXPECT_NE(fixture("osoba-1001.xml"), fixture("osoba.xml"));
}

// Every entry of the three lists opens a detail of its own object: the
// detail's identifier, names and kind are the list's, so that an offline
// search never shows one object and opens another.
TEST_F(Service, EveryListedObjectOpensItsOwnDetail) {
    // One row of the table below: the list's file, the element name of its entries, the call that
    // fetches a detail by identifier, and the pairs to compare.
    struct Lista {
        const char* plik;
        const char* wpis;
        std::function<std::string(int64_t)> szczegol;
        // Attribute of the list entry -> element of the detail's root.
        std::vector<std::pair<const char*, const char*>> pola;
    };
    const Lista listy[] = {
        {"osoby.xml", "OSOBA",
         [](int64_t id) { return text(webserwis()->getPersonDetailsById(id)->personDetail.Value()); },
         {{"id", "ID"}, {"imie", "IMIE1"}, {"nazwisko", "NAZWISKO"}}},
        {"instytucje.xml", "INSTYTUCJA",
         [](int64_t id) {
             return text(webserwis()->getInstitutionDetailsById(id)->content.Value());
         },
         {{"id", "ID"}, {"pelna", "NAZWA_W_INDEKSIE_P"}}},
        {"prace.xml", "PRACA",
         [](int64_t id) { return text(webserwis()->getResearchDetailsById(id)->content.Value()); },
         {{"id", "ID"}, {"rodzaj", "RODZAJ_PRACY_P"}}},
    };
    int doktoraty = 0;
    for (const Lista& lista : listy) {
        const TqxpXmlDocument list = TqxpXmlDocument::Parse(fixture(lista.plik));
        const auto entries = list.Root().Children(lista.wpis);
        // An empty list would let the loop below pass without having compared anything.
        ASSERT_FALSE(entries.empty()) << lista.plik;
        for (const TqxpXmlElement& entry : entries) {
            const std::string id = entry.Attribute("id").value_or("");
            SCOPED_TRACE(std::string(lista.plik) + " " + id);
            ustaw_token(*rio_);
            // std::stoll throws on an empty text, so an entry without an id fails the test instead
            // of being skipped.
            const TqxpXmlDocument detail = TqxpXmlDocument::Parse(lista.szczegol(std::stoll(id)));
            for (const auto& [attribute, element] : lista.pola) {
                SCOPED_TRACE(element);
                // A missing attribute counts as empty text, so the detail's element must then be
                // empty as well.
                EXPECT_EQ(detail.Root().Child(element).Text(), entry.Attribute(attribute).value_or(""));
            }
            // Compares optionals, so entries without the attribute are simply not counted.
            if (entry.Attribute("rodzaj") == std::optional<std::string>("praca doktorska"))
                ++doktoraty;
        }
    }
    // Doctorates a nostrification can take over, offline.
    EXPECT_GE(doktoraty, 1);
}

TEST_F(Service, WithoutTheDirectoryUnscriptedSearchesFindNothing) {
    ustaw_token(*rio_);
    const auto answer = webserwis()->getPersonList(zapytanie({nullptr, u"kowal%", nullptr, 0}));
    // The same code as for a directory search without hits, and the list can still be read and is
    // empty.
    EXPECT_EQ(answer->responseCode, 2);
    EXPECT_TRUE(answer->person.Value().empty());
}

// The executable as a user starts it, on a free port.
TEST(Offline, TheShippedStandinAnswersKowalFromItsDirectory) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Standard output now leads into the pipe, so both original descriptors can be closed.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        // Returns only on failure. _exit then ends the child at once, without running the exit
        // handlers and buffered output inherited from the test process.
        execl(QX_STANDIN_EXE, QX_STANDIN_EXE, "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent must give up its copy of the write end; otherwise read would never report the end
    // of the stream if the child died early, and the loop below would wait for ever.
    close(out[1]);
    std::string line;
    char c = 0;
    // Reads byte by byte so as to stop right at the end of the line. If the child ends first, line
    // stays short and the check of the prefix fails.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(out[0]);
    const std::string prefix = "The stand-in serves ";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    // The prefix has 20 characters. With "/webservices/" at index 42, substr(20, 22) cuts out
    // scheme, host and port.
    const std::string base =
        line.substr(prefix.size(), line.find("/webservices/") - prefix.size());

    // polacz_webserwis is given no address, so the host has to be configured before it runs.
    SetBrevianServiceHost(base);
    TqxpRemoteInterface rio;
    polacz_webserwis(rio);
    ustaw_token(rio);
    const auto answer = webserwis()->getPersonList(zapytanie({nullptr, u"kowal%", nullptr, 0}));
    EXPECT_EQ(answer->responseCode, 0);
    EXPECT_EQ(identifiers(*answer), (std::vector<int64_t>{1001, 1002, 1003, 1004, 1005}));
    ustaw_token(rio);
    EXPECT_EQ(text(webserwis()->getPersonDetailsById(1001)->personDetail.Value()),
              fixture("osoba-1001.xml"));
    // rio is local to this test, so the shared binding must be released before rio goes out of
    // scope. The host is shared by the whole process and is put back for tests that run later.
    rozlacz_webserwis();
    SetBrevianServiceHost(kBrevianDefaultHost);

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

} // namespace BrevianDatabaseService_test

/*
 * Holds the contract of a SOAP service as text: three fixed XML schemas and a template of the
 * WSDL. The schema functions hand out their constants unchanged, while StandinWsdl walks one list
 * of operation names to generate the repetitive parts and puts them, with the base address, in
 * place of the template's markers. The pieces depend on each other by name: the WSDL refers to
 * elements of the service and header schemas, and the envelope schema imports both. A renamed
 * operation, element or namespace must therefore be changed in each piece that mentions it.
 */
#include "tools/standin/StandinSchemas.h"

namespace {

// Operation elements take their content type of the same name.
constexpr const char* kServiceSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           xmlns:tns="http://zorvik.invalid/webservices/BrevianDatabaseService"
           targetNamespace="http://zorvik.invalid/webservices/BrevianDatabaseService"
           elementFormDefault="unqualified" version="1.0">

  <xs:element name="getResearchList" type="tns:getResearchList"/>
  <xs:element name="getResearchListResponse" type="tns:getResearchListResponse"/>
  <xs:element name="getResearchDetailsById" type="tns:getResearchDetailsById"/>
  <xs:element name="getResearchDetailsByIdResponse" type="tns:getResearchDetailsByIdResponse"/>
  <xs:element name="getInstitutionList" type="tns:getInstitutionList"/>
  <xs:element name="getInstitutionListResponse" type="tns:getInstitutionListResponse"/>
  <xs:element name="getInstitutionDetailsById" type="tns:getInstitutionDetailsById"/>
  <xs:element name="getInstitutionDetailsByIdResponse" type="tns:getInstitutionDetailsByIdResponse"/>
  <xs:element name="getPersonDetailsById" type="tns:getPersonDetailsById"/>
  <xs:element name="getPersonDetailsByIdResponse" type="tns:getPersonDetailsByIdResponse"/>
  <xs:element name="getPersonList" type="tns:getPersonList"/>
  <xs:element name="getPersonListResponse" type="tns:getPersonListResponse"/>
  <xs:element name="getAuthentication" type="tns:getAuthentication"/>
  <xs:element name="getAuthenticationResponse" type="tns:getAuthenticationResponse"/>
  <xs:element name="addZorvikBlob" type="tns:addZorvikBlob"/>
  <xs:element name="addZorvikBlobResponse" type="tns:addZorvikBlobResponse"/>

  <xs:complexType name="getResearchList"><xs:sequence>
    <xs:element name="researchRequest" type="tns:researchRequest"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getResearchListResponse"><xs:sequence>
    <xs:element name="return" type="tns:researchSearchWSO" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getResearchDetailsById"><xs:sequence>
    <xs:element name="arg0" type="xs:long"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getResearchDetailsByIdResponse"><xs:sequence>
    <xs:element name="return" type="tns:researchDetailWSO" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getInstitutionList"><xs:sequence>
    <xs:element name="request" type="tns:institutionRequest"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getInstitutionListResponse"><xs:sequence>
    <xs:element name="return" type="tns:institutionSearchWSO" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getInstitutionDetailsById"><xs:sequence>
    <xs:element name="id" type="xs:long"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getInstitutionDetailsByIdResponse"><xs:sequence>
    <xs:element name="returnBlob" type="tns:institutionDetailWSO" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getPersonDetailsById"><xs:sequence>
    <xs:element name="id" type="xs:long"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getPersonDetailsByIdResponse"><xs:sequence>
    <xs:element name="return" type="tns:personDetailWSO" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getPersonList"><xs:sequence>
    <xs:element name="personRequest" type="tns:personRequest"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getPersonListResponse"><xs:sequence>
    <xs:element name="return" type="tns:personSearchWSO" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="getAuthentication"><xs:sequence/></xs:complexType>
  <xs:complexType name="getAuthenticationResponse"><xs:sequence>
    <xs:element name="authData" type="tns:authWSO" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="addZorvikBlob"><xs:sequence>
    <xs:element name="arg0" type="tns:zorvikRequest"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="addZorvikBlobResponse"><xs:sequence>
    <xs:element name="return" type="tns:zorvikResponseWSO" minOccurs="0"/>
  </xs:sequence></xs:complexType>

  <xs:complexType name="personRequest"><xs:sequence>
    <xs:element name="firstName" type="xs:string" minOccurs="0"/>
    <xs:element name="personId" type="xs:long" minOccurs="0"/>
    <xs:element name="personTitle" type="xs:string" minOccurs="0"/>
    <xs:element name="surname" type="xs:string" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="institutionRequest"><xs:sequence>
    <xs:element name="institutionId" type="xs:long" minOccurs="0"/>
    <xs:element name="institutionName" type="xs:string" minOccurs="0"/>
    <xs:element name="place" type="xs:string" minOccurs="0"/>
    <xs:element name="unitName" type="xs:string" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="researchRequest"><xs:sequence>
    <xs:element name="executiveInstitution" type="xs:string" minOccurs="0"/>
    <xs:element name="personName" type="xs:string" minOccurs="0"/>
    <xs:element name="personSurname" type="xs:string" minOccurs="0"/>
    <xs:element name="personType" type="xs:string" minOccurs="0"/>
    <xs:element name="researchId" type="xs:long" minOccurs="0"/>
    <xs:element name="researchTitle" type="xs:string" minOccurs="0"/>
    <xs:element name="researchType" type="xs:string" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="zorvikRequest"><xs:sequence>
    <xs:element name="description" type="xs:string" minOccurs="0"/>
    <xs:element name="inputStream" type="xs:base64Binary" minOccurs="0"/>
  </xs:sequence></xs:complexType>

  <xs:complexType name="personWSO"><xs:sequence>
    <xs:element name="disciplines" type="xs:string" minOccurs="0"/>
    <xs:element name="person" type="xs:string" minOccurs="0"/>
    <xs:element name="personId" type="xs:long" minOccurs="0"/>
    <xs:element name="specialty" type="xs:string" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="personSearchWSO"><xs:sequence>
    <xs:element name="person" type="tns:personWSO" minOccurs="0" maxOccurs="unbounded"/>
    <xs:element name="responseCode" type="xs:int"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="personDetailWSO"><xs:sequence>
    <xs:element name="personDetail" type="xs:base64Binary" minOccurs="0"/>
    <xs:element name="responseCode" type="xs:int"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="institutionWSO"><xs:sequence>
    <xs:element name="institutionFullName" type="xs:string" minOccurs="0"/>
    <xs:element name="institutionId" type="xs:long" minOccurs="0"/>
    <xs:element name="institutionName" type="xs:string" minOccurs="0"/>
    <xs:element name="place" type="xs:string" minOccurs="0"/>
    <xs:element name="status" type="xs:string" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="institutionSearchWSO"><xs:sequence>
    <xs:element name="institution" type="tns:institutionWSO" minOccurs="0" maxOccurs="unbounded"/>
    <xs:element name="responseCode" type="xs:int"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="institutionDetailWSO"><xs:sequence>
    <xs:element name="content" type="xs:base64Binary" minOccurs="0"/>
    <xs:element name="responseCode" type="xs:int"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="researchWSO"><xs:sequence>
    <xs:element name="personFullName" type="xs:string" minOccurs="0"/>
    <xs:element name="personType" type="xs:string" minOccurs="0"/>
    <xs:element name="researchFinishDate" type="xs:string" minOccurs="0"/>
    <xs:element name="researchId" type="xs:long" minOccurs="0"/>
    <xs:element name="researchTitle" type="xs:string" minOccurs="0"/>
    <xs:element name="researchType" type="xs:string" minOccurs="0"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="researchSearchWSO"><xs:sequence>
    <xs:element name="research" type="tns:researchWSO" minOccurs="0" maxOccurs="unbounded"/>
    <xs:element name="responseCode" type="xs:int"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="researchDetailWSO"><xs:sequence>
    <xs:element name="content" type="xs:base64Binary" minOccurs="0"/>
    <xs:element name="responseCode" type="xs:int"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="authWSO"><xs:sequence>
    <xs:element name="date" type="xs:string" minOccurs="0"/>
    <xs:element name="ipAdress" type="xs:string" minOccurs="0"/>
    <xs:element name="keys" type="xs:string" minOccurs="0" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType>
  <xs:complexType name="zorvikResponseWSO"><xs:sequence>
    <xs:element name="responseCode" type="xs:int"/>
    <xs:element name="isAdded" type="xs:boolean"/>
  </xs:sequence></xs:complexType>
</xs:schema>
)";

// The pattern of an XML schema must match the whole value, so 31 or 33 digits fail, and so does a
// lower-case "a". The base xs:string keeps white space, so a line break or blank around the digits
// fails too. As local elements are unqualified here, token is in the target namespace but the
// Value inside it must have no namespace.
constexpr const char* kHeaderSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           targetNamespace="http://zorvik.invalid/webservices/"
           elementFormDefault="unqualified" version="1.0">
  <xs:element name="token"><xs:complexType><xs:sequence>
    <xs:element name="Value">
      <xs:simpleType><xs:restriction base="xs:string">
        <xs:pattern value="[0-9A-F]{32}"/>
      </xs:restriction></xs:simpleType>
    </xs:element>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>
)";

// Unlike the other two schemas this one is qualified, so Header and Body must be in the envelope
// namespace just as Envelope is. Header may be left out but cannot follow Body, and Body holds
// exactly one element, the default count of xs:any. "##other" turns away elements of the envelope
// namespace itself, so a body with a SOAP Fault does not validate. "strict" demands a global
// declaration for what it finds, which is why both imports are needed: without them no operation
// element or token could be resolved.
constexpr const char* kEnvelopeSchema = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
           xmlns:env="http://schemas.xmlsoap.org/soap/envelope/"
           targetNamespace="http://schemas.xmlsoap.org/soap/envelope/"
           elementFormDefault="qualified">
  <xs:import namespace="http://zorvik.invalid/webservices/BrevianDatabaseService"
             schemaLocation="BrevianDatabaseService.xsd"/>
  <xs:import namespace="http://zorvik.invalid/webservices/" schemaLocation="token.xsd"/>
  <xs:element name="Envelope"><xs:complexType><xs:sequence>
    <xs:element name="Header" minOccurs="0"><xs:complexType><xs:sequence>
      <xs:any namespace="##other" processContents="strict" minOccurs="0" maxOccurs="unbounded"/>
    </xs:sequence></xs:complexType></xs:element>
    <xs:element name="Body"><xs:complexType><xs:sequence>
      <xs:any namespace="##other" processContents="strict"/>
    </xs:sequence></xs:complexType></xs:element>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>
)";

// "@BASE@" stands for the base address.
constexpr const char* kWsdl = R"(<?xml version="1.0" encoding="UTF-8"?>
<definitions xmlns="http://schemas.xmlsoap.org/wsdl/"
             xmlns:soap="http://schemas.xmlsoap.org/wsdl/soap/"
             xmlns:xsd="http://www.w3.org/2001/XMLSchema"
             xmlns:tns="http://zorvik.invalid/webservices/BrevianDatabaseService"
             xmlns:hdr="http://zorvik.invalid/webservices/"
             targetNamespace="http://zorvik.invalid/webservices/BrevianDatabaseService"
             name="BrevianDatabaseWebServiceService">
  <types>
    <xsd:schema>
      <xsd:import namespace="http://zorvik.invalid/webservices/BrevianDatabaseService"
                  schemaLocation="@BASE@/webservices/BrevianDatabaseService?xsd=1"/>
      <xsd:import namespace="http://zorvik.invalid/webservices/"
                  schemaLocation="@BASE@/webservices/BrevianDatabaseService?xsd=2"/>
    </xsd:schema>
  </types>
  <message name="token"><part name="token" element="hdr:token"/></message>
@MESSAGES@
  <portType name="BrevianDatabaseWebService">
@PORTTYPE@
  </portType>
  <binding name="BrevianDatabaseWebServicePortBinding" type="tns:BrevianDatabaseWebService">
    <soap:binding transport="http://schemas.xmlsoap.org/soap/http" style="document"/>
@BINDING@
  </binding>
  <service name="BrevianDatabaseWebServiceService">
    <port name="BrevianDatabaseWebServicePort" binding="tns:BrevianDatabaseWebServicePortBinding">
      <soap:address location="@BASE@/webservices/BrevianDatabaseService"/>
    </port>
  </service>
</definitions>
)";

// Each name here must have two global elements in kServiceSchema, the name itself and the name
// with "Response" added, because StandinWsdl builds its references from these strings alone. A new
// operation thus needs its two elements and their types there as well as its entry here. The order
// of the list is the order of the operations in the WSDL and has no other effect.
constexpr const char* kOperations[] = {
    "getResearchList",           "getResearchDetailsById", "getInstitutionList",
    "getInstitutionDetailsById", "getPersonDetailsById",   "getPersonList",
    "getAuthentication",         "addZorvikBlob",
};

// Changes text in place and replaces each occurrence of from; when there is none, text stays as it
// is. from must not be empty, since an empty string is found at every position and the loop would
// not end.
void replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// The string is built at the first call and lives until the program ends, so callers may keep the
// reference; C++ makes this first call safe to run from several threads at once. In the schema
// local elements are unqualified: in a request getPersonList is in the service namespace, but
// personRequest and its fields have none. The fields are sequences, so those that are present must
// come in the declared order.
const std::string& StandinServiceSchema() {
    static const std::string text = kServiceSchema;
    return text;
}

// The WSDL's "token" message points at the element declared here, through the prefix hdr, so the
// two must agree on the element name and the namespace.
const std::string& StandinHeaderSchema() {
    static const std::string text = kHeaderSchema;
    return text;
}

// The imports name plain files, not the "?xsd=" addresses that the WSDL uses. To validate with
// this text, save it in one folder with the service and header schemas under the two imported file
// names.
const std::string& StandinEnvelopeSchema() {
    static const std::string text = kEnvelopeSchema;
    return text;
}

std::string StandinWsdl(const std::string& baseUrl) {
    std::string messages, portType, binding;
    // op is a std::string, not the array's const char*, so that + joins it with the literals below
    // and == compares the text rather than the pointers.
    for (const std::string op : kOperations) {
        // Two messages for each operation: "getPersonList" gives the messages getPersonList and
        // getPersonListResponse, each with one part that names the schema element of the same
        // name. The part uses element rather than type, as the document style declared in the
        // template's binding requires.
        messages += "  <message name=\"" + op + "\"><part name=\"parameters\" element=\"tns:" + op +
                    "\"/></message>\n  <message name=\"" + op +
                    "Response\"><part name=\"parameters\" element=\"tns:" + op +
                    "Response\"/></message>\n";
        // The input and output refer to the two messages just made, so the names must be spelled
        // the same in both places.
        portType += "    <operation name=\"" + op + "\"><input message=\"tns:" + op +
                    "\"/><output message=\"tns:" + op + "Response\"/></operation>\n";
        // Every call but the authentication carries the token.
        const std::string header = op == "getAuthentication"
                                       ? ""
                                       : "<soap:header message=\"tns:token\" part=\"token\" "
                                         "use=\"literal\"/>";
        // The operation name must equal the one in the port type, as a binding is matched to it by
        // name. The header goes in the input alone; the output describes a body and no header. Its
        // message "tns:token" is not made in this loop but stands in the template, ahead of the
        // generated messages.
        binding += "    <operation name=\"" + op + "\"><soap:operation soapAction=\"\"/><input>" +
                   header +
                   "<soap:body use=\"literal\"/></input><output><soap:body "
                   "use=\"literal\"/></output></operation>\n";
    }
    // Works on a copy, so the template keeps its markers for the next call.
    std::string text = kWsdl;
    // These markers stand once each in the template, and none of the fragments contains a marker,
    // so the order of these three calls does not matter.
    replace(text, "@MESSAGES@", messages);
    replace(text, "@PORTTYPE@", portType);
    replace(text, "@BINDING@", binding);
    // One call fills three places: the addresses of the two schema imports, "?xsd=1" for the
    // service and "?xsd=2" for the header, and the endpoint. Coming last, it keeps the text of
    // baseUrl from being searched for the other markers.
    replace(text, "@BASE@", baseUrl);
    return text;
}

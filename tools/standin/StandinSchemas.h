// What the stand-in publishes about the service: its description (WSDL) and
// the XML schemas of its messages. They are written from the service's
// contract, not from the client's code, so that checking the client's
// requests against them means something.
#pragma once

#include <string>

// The service namespace and the token header's namespace.
inline constexpr const char* kStandinServiceNs =
    "http://zorvik.invalid/webservices/BrevianDatabaseService";
inline constexpr const char* kStandinHeaderNs = "http://zorvik.invalid/webservices/";

// Every operation element and its response, and every type of the service.
const std::string& StandinServiceSchema();
// The token header: one Value of 32 upper-case hexadecimal digits.
const std::string& StandinHeaderSchema();
// A SOAP 1.1 envelope whose header and body hold only elements of the two
// schemas above, imported from the files "BrevianDatabaseService.xsd" and
// "token.xsd" beside it: a whole request checks against it with
// xmllint --schema.
const std::string& StandinEnvelopeSchema();
// The description, with the schemas and the endpoint at baseUrl (scheme,
// host and port).
std::string StandinWsdl(const std::string& baseUrl);

// The central database's web service, client side: the invokable interface,
// the request and response objects that travel as document/literal XML, the
// header class of the per-call token, and the binding GetBrevianService.
//
// Every property of a request or response object except responseCode and
// isAdded is optional: its Set stores the value and marks it specified, and
// only specified properties are sent. A list response owns its elements.
// Bytes travel as base64 and identifiers as xsd:long.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/network/qxpSoap.h"

// The namespaces name a host of their own, where no server answers. The
// service namespace is the one the service description carries.
inline constexpr const char* kBrevianServiceNs =
    "http://zorvik.invalid/webservices/BrevianDatabaseService";
// The namespace of the token header.
inline constexpr const char* kBrevianHeaderNs = "http://zorvik.invalid/webservices/";
inline constexpr const char* kBrevianServicePath = "/webservices/BrevianDatabaseService";
inline constexpr const char* kBrevianServiceName = "BrevianDatabaseWebServiceService";
inline constexpr const char* kBrevianPortName = "BrevianDatabaseWebServicePort";
// Where the service runs unless configured otherwise: the local stand-in.
inline constexpr const char* kBrevianDefaultHost = "http://127.0.0.1:18080";

using TByteDynArray = std::vector<uint8_t>;

class personRequest : public TqxpRemotable {
public:
    TqxpOptional<std::u16string> firstName;
    TqxpOptional<int64_t> personId;
    TqxpOptional<std::u16string> personTitle;
    TqxpOptional<std::u16string> surname;
    void Properties(TqxpPropertyVisitor& v) override;
};

class institutionRequest : public TqxpRemotable {
public:
    TqxpOptional<int64_t> institutionId;
    TqxpOptional<std::u16string> institutionName;
    TqxpOptional<std::u16string> place;
    TqxpOptional<std::u16string> unitName;
    void Properties(TqxpPropertyVisitor& v) override;
};

class researchRequest : public TqxpRemotable {
public:
    TqxpOptional<std::u16string> executiveInstitution;
    TqxpOptional<std::u16string> personName;
    TqxpOptional<std::u16string> personSurname;
    TqxpOptional<std::u16string> personType;
    TqxpOptional<int64_t> researchId;
    TqxpOptional<std::u16string> researchTitle;
    TqxpOptional<std::u16string> researchType;
    void Properties(TqxpPropertyVisitor& v) override;
};

class zorvikRequest : public TqxpRemotable {
public:
    TqxpOptional<std::u16string> description;
    TqxpOptional<TByteDynArray> inputStream;
    void Properties(TqxpPropertyVisitor& v) override;
};

class personWSO : public TqxpRemotable {
public:
    TqxpOptional<std::u16string> disciplines;
    TqxpOptional<std::u16string> person;
    TqxpOptional<int64_t> personId;
    TqxpOptional<std::u16string> specialty;
    void Properties(TqxpPropertyVisitor& v) override;
};

class institutionWSO : public TqxpRemotable {
public:
    TqxpOptional<std::u16string> institutionFullName;
    TqxpOptional<int64_t> institutionId;
    TqxpOptional<std::u16string> institutionName;
    TqxpOptional<std::u16string> place;
    TqxpOptional<std::u16string> status;
    void Properties(TqxpPropertyVisitor& v) override;
};

class researchWSO : public TqxpRemotable {
public:
    TqxpOptional<std::u16string> personFullName;
    TqxpOptional<std::u16string> personType;
    TqxpOptional<std::u16string> researchFinishDate;
    TqxpOptional<int64_t> researchId;
    TqxpOptional<std::u16string> researchTitle;
    TqxpOptional<std::u16string> researchType;
    void Properties(TqxpPropertyVisitor& v) override;
};

using Array_Of_personWSO = std::vector<std::unique_ptr<personWSO>>;
using Array_Of_institutionWSO = std::vector<std::unique_ptr<institutionWSO>>;
using Array_Of_researchWSO = std::vector<std::unique_ptr<researchWSO>>;
using Array_Of_string = std::vector<std::u16string>;

class personSearchWSO : public TqxpRemotable {
public:
    TqxpOptional<Array_Of_personWSO> person;
    int32_t responseCode = 0;
    void Properties(TqxpPropertyVisitor& v) override;
};

class personDetailWSO : public TqxpRemotable {
public:
    TqxpOptional<TByteDynArray> personDetail;
    int32_t responseCode = 0;
    void Properties(TqxpPropertyVisitor& v) override;
};

class institutionSearchWSO : public TqxpRemotable {
public:
    TqxpOptional<Array_Of_institutionWSO> institution;
    int32_t responseCode = 0;
    void Properties(TqxpPropertyVisitor& v) override;
};

class institutionDetailWSO : public TqxpRemotable {
public:
    TqxpOptional<TByteDynArray> content;
    int32_t responseCode = 0;
    void Properties(TqxpPropertyVisitor& v) override;
};

class researchSearchWSO : public TqxpRemotable {
public:
    TqxpOptional<Array_Of_researchWSO> research;
    int32_t responseCode = 0;
    void Properties(TqxpPropertyVisitor& v) override;
};

class researchDetailWSO : public TqxpRemotable {
public:
    TqxpOptional<TByteDynArray> content;
    int32_t responseCode = 0;
    void Properties(TqxpPropertyVisitor& v) override;
};

class authWSO : public TqxpRemotable {
public:
    TqxpOptional<std::u16string> date;
    TqxpOptional<std::u16string> ipAdress;
    TqxpOptional<Array_Of_string> keys;
    void Properties(TqxpPropertyVisitor& v) override;
};

class zorvikResponseWSO : public TqxpRemotable {
public:
    int32_t responseCode = 0;
    bool isAdded = false;
    void Properties(TqxpPropertyVisitor& v) override;
};

// A header holding one text, Value.
class TSimpleHeader : public TqxpSoapHeader {
public:
    TqxpOptional<std::u16string> Value;
    void Properties(TqxpPropertyVisitor& v) override;
};

// The per-call token, sent as the header element "token" in kBrevianHeaderNs.
class token : public TSimpleHeader {};

// The operations, in the order of the service's method table. A result
// belongs to the caller; a request is only read.
class IBrevianDatabaseWebService : public IqxpInvokable {
public:
    virtual std::unique_ptr<researchSearchWSO>
    getResearchList(const researchRequest& aResearchRequest) = 0;
    virtual std::unique_ptr<researchDetailWSO> getResearchDetailsById(int64_t aArg0) = 0;
    virtual std::unique_ptr<institutionSearchWSO>
    getInstitutionList(const institutionRequest& aRequest) = 0;
    virtual std::unique_ptr<institutionDetailWSO> getInstitutionDetailsById(int64_t aId) = 0;
    virtual std::unique_ptr<personDetailWSO> getPersonDetailsById(int64_t aId) = 0;
    virtual std::unique_ptr<personSearchWSO> getPersonList(const personRequest& aPersonRequest) = 0;
    virtual std::unique_ptr<authWSO> getAuthentication() = 0;
    virtual std::unique_ptr<zorvikResponseWSO> addZorvikBlob(const zorvikRequest& aArg0) = 0;
};

// How the interface, its classes and the token header appear in messages;
// made once, on first use.
const TqxpInterfaceInfo& BrevianDatabaseServiceInfo();

// The base address (scheme, host and port) of the service's default
// addresses; kBrevianDefaultHost until configured.
std::string BrevianServiceHost();
void SetBrevianServiceHost(std::string aHost);

// Binds the interface. An empty address means the default: with WSDL the
// description (host + kBrevianServicePath + "?wsdl"), without it the
// endpoint itself. With WSDL the component reads the endpoint of service
// kBrevianServiceName, port kBrevianPortName from the description on its
// first call; without it the address is the endpoint. Without a component
// one is made and owned by the interface; a given one stays the caller's and
// must outlive the interface's calls.
std::shared_ptr<IBrevianDatabaseWebService>
GetBrevianService(bool aUseWSDL = false, const std::string& aAddress = {},
                  TqxpRemoteInterface* aHTTPRIO = nullptr);

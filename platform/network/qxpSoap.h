// A SOAP 1.1 client for document/literal services: remotable objects whose
// properties travel as XML elements, header objects, the description of an
// invokable interface, and the remote-interface component that sends a call
// over HTTP and reads the answer.
//
// Messages are UTF-8, in the XML and in the HTTP header. Parameters, results
// and properties are unqualified elements unless the interface says
// otherwise; the operation element is qualified with the service namespace.
// Answers are read by local names only, so the prefixes and namespaces a
// server chooses do not matter.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "platform/network/qxpHttp.h"

class TqxpXmlElement;
class TqxpRemotable;

// A property that may be left out of a message. Set stores the value and
// marks the property specified; a property never set is not sent at all.
template <class T>
class TqxpOptional {
public:
    const T& Value() const { return value_; }
    void Set(T value) {
        value_ = std::move(value);
        specified_ = true;
    }
    bool Specified() const { return specified_; }

private:
    T value_{};
    bool specified_ = false;
};

// A list of remotable objects of one class, seen through their base.
class TqxpObjectList {
public:
    virtual ~TqxpObjectList() = default;
    virtual bool Specified() const = 0;
    virtual size_t Count() const = 0;
    virtual TqxpRemotable& At(size_t index) = 0;
    // Replaces the list by count new objects and marks it specified.
    virtual void Reset(size_t count) = 0;
    // The property names of the list's element class.
    virtual std::vector<std::string> ElementProperties() const = 0;
};

// Walks the properties of a remotable object in declared order. A visitor
// that writes a message leaves them unchanged.
class TqxpPropertyVisitor {
public:
    virtual ~TqxpPropertyVisitor() = default;
    virtual void Text(const char* name, TqxpOptional<std::u16string>& value) = 0; // xsd:string
    virtual void Long(const char* name, TqxpOptional<int64_t>& value) = 0;        // xsd:long
    virtual void Bytes(const char* name, TqxpOptional<std::vector<uint8_t>>& value) = 0; // base64
    // An array of xsd:string.
    virtual void Texts(const char* name, TqxpOptional<std::vector<std::u16string>>& value) = 0;
    // Plain fields, always present in a message.
    virtual void Int(const char* name, int32_t& value) = 0;  // xsd:int
    virtual void Boolean(const char* name, bool& value) = 0; // xsd:boolean
    virtual void Objects(const char* name, TqxpObjectList& list) = 0;

    // An owned array of objects of class T.
    template <class T>
    void Objects(const char* name, TqxpOptional<std::vector<std::unique_ptr<T>>>& value);
};

// The base of every interface that the remote-interface component serves.
class IqxpInvokable {
public:
    virtual ~IqxpInvokable() = default;
};

// The base of every object that travels in a message.
class TqxpRemotable {
public:
    virtual ~TqxpRemotable() = default;
    virtual void Properties(TqxpPropertyVisitor& visitor) = 0;
};

// The base of a header object: its properties are the header element's
// children.
class TqxpSoapHeader : public TqxpRemotable {};

// How an interface's operations, types and headers appear in messages.
// The one style is document/literal.
struct TqxpOperationInfo {
    std::string name;                    // the operation element
    std::vector<std::string> parameters; // parameter element names, in order
    std::string result;                  // the result element
    bool resultOptional = true;          // a missing result leaves the result object empty
    bool resultQualified = false;
    bool parametersQualified = false;
};

struct TqxpHeaderInfo {
    std::type_index type; // the header class
    std::string element;
    std::string ns;
    bool mustUnderstand = false;
};

// A class or list type the interface knows, under its XML type name.
struct TqxpTypeInfo {
    std::string name;
    std::string ns;
    std::string elementType; // of a list type; empty for a class
};

struct TqxpInterfaceInfo {
    std::string name;
    std::string ns;         // the service namespace
    std::string soapAction; // sent quoted in the SOAPAction header; may be empty
    std::vector<TqxpOperationInfo> operations;
    std::vector<TqxpHeaderInfo> headers;
    std::vector<TqxpTypeInfo> types;

    const TqxpOperationInfo& Operation(std::string_view name) const;
};

// A call did not give a usable answer: an HTTP error status, or an answer
// that is not the expected SOAP message. The text says which.
class EqxpSoapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service answered with a SOAP Fault.
class EqxpSoapFault : public EqxpSoapError {
public:
    EqxpSoapFault(const std::string& text, std::string faultCode, std::string faultString)
        : EqxpSoapError(text), faultCode_(std::move(faultCode)),
          faultString_(std::move(faultString)) {}
    const std::string& FaultCode() const { return faultCode_; }
    const std::string& FaultString() const { return faultString_; }

private:
    std::string faultCode_;
    std::string faultString_;
};

// A parameter: an identifier or a borrowed object.
using TqxpSoapArgument = std::variant<int64_t, const TqxpRemotable*>;

// The remote-interface component: where calls go and how they travel. With
// a URL the calls go there; otherwise the WSDL location is read on the first
// call and the endpoint of the named service and port is taken from it.
class TqxpRemoteInterface {
public:
    const std::string& WSDLLocation() const { return wsdlLocation_; }
    void SetWSDLLocation(std::string location);
    const std::string& Service() const { return service_; }
    void SetService(std::string name);
    const std::string& Port() const { return port_; }
    void SetPort(std::string name);
    const std::string& URL() const { return url_; }
    void SetURL(std::string url) { url_ = std::move(url); }
    TqxpHttpOptions& HttpOptions() { return httpOptions_; }

    // The next call carries header, which stays the caller's; the call
    // forgets it, whether it succeeds or not. A header of the same class
    // sent before and not yet carried is replaced, unread: a call carries
    // one header of each class, and the earlier object may be gone.
    void Send(TqxpSoapHeader& header);
    // Takes back a header sent and not yet carried; header is only compared,
    // so it may already be gone.
    void Forget(const TqxpSoapHeader* header);

    // The address calls go to; reads the description when needed.
    std::string Endpoint();

    // Sends one operation and reads its result into result. Raises
    // EqxpHttpError when the server cannot be reached, EqxpSoapFault for a
    // fault and EqxpSoapError for an HTTP error or an unreadable answer.
    void Invoke(const TqxpInterfaceInfo& intf, const TqxpOperationInfo& operation,
                std::span<const TqxpSoapArgument> arguments, TqxpRemotable& result);

private:
    std::string wsdlLocation_;
    std::string service_;
    std::string port_;
    std::string url_;
    std::string described_; // the endpoint read from the description; empty until read
    TqxpHttpOptions httpOptions_;
    std::vector<std::pair<std::type_index, TqxpSoapHeader*>> pending_;
};

inline constexpr const char* kqxpSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kqxpXmlSchemaNs = "http://www.w3.org/2001/XMLSchema";

// Writes the specified properties of object as unqualified children of
// element (qualified with ns when it is not empty).
void qxpWriteProperties(TqxpRemotable& object, TqxpXmlElement element, std::string_view ns = {});
// Reads the properties of object from the children of element by local name;
// raises EqxpSoapError for a value that is not of the property's type.
//
// A list is accepted inline (one element per item, named as the property) or
// wrapped (one element named as the property whose children are the items,
// whatever their name). An element is a wrapper when its children all share
// one name that is no property of the item class, or carry elements of their
// own; a list element of objects without children is an empty wrapper.
void qxpReadProperties(TqxpXmlElement element, TqxpRemotable& object);

// The property names of object, in declared order.
std::vector<std::string> qxpPropertyNames(TqxpRemotable& object);

// UTF-16 and UTF-8 at the edge of a message; ill-formed text becomes U+FFFD.
std::string qxpToUtf8(std::u16string_view text);
std::u16string qxpFromUtf8(std::string_view text);

template <class T>
void TqxpPropertyVisitor::Objects(const char* name,
                                  TqxpOptional<std::vector<std::unique_ptr<T>>>& value) {
    class List : public TqxpObjectList {
    public:
        explicit List(TqxpOptional<std::vector<std::unique_ptr<T>>>& v) : v_(v) {}
        bool Specified() const override { return v_.Specified(); }
        size_t Count() const override { return v_.Value().size(); }
        TqxpRemotable& At(size_t index) override { return *v_.Value().at(index); }
        void Reset(size_t count) override {
            std::vector<std::unique_ptr<T>> items;
            items.reserve(count);
            for (size_t i = 0; i < count; ++i)
                items.push_back(std::make_unique<T>());
            v_.Set(std::move(items));
        }
        std::vector<std::string> ElementProperties() const override {
            T sample;
            return qxpPropertyNames(sample);
        }

    private:
        TqxpOptional<std::vector<std::unique_ptr<T>>>& v_;
    };
    List list(value);
    Objects(name, static_cast<TqxpObjectList&>(list));
}

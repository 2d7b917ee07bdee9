/*
 * Turns remotable objects into SOAP messages and back, and sends calls over HTTP. An object
 * announces its properties to a visitor: Writer adds them as XML elements, Reader fills them from
 * elements and Names only collects their names. Nested objects send Writer and Reader back through
 * qxpWriteProperties and qxpReadProperties. Invoke ties this together: it takes the pending
 * headers, builds the envelope, asks Endpoint for the address, posts, and then sorts the answer
 * into a fault, an error or a result. Endpoint remembers an address read from the service
 * description until the location, service or port is set again.
 */
#include "platform/network/qxpSoap.h"

#include <unicode/ustring.h>

#include <charconv>
#include <limits>
#include <optional>

#include "platform/xml/qxpBase64.h"
#include "platform/xml/qxpXml.h"

namespace {

// Invoke also builds the name of the mustUnderstand attribute from this prefix, so it has to be
// the one the envelope is created with.
constexpr const char* kEnvelopePrefix = "SOAP-ENV";
constexpr const char* kHeaderPrefix = "NS1";
constexpr const char* kServicePrefix = "NS2";

// Strips the four characters that XML counts as white space. The result points into the caller's
// text, which must outlive it.
std::string_view trimXmlSpace(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

[[noreturn]] void badValue(const char* name, std::string_view text, const char* type) {
    // Quotes at most 64 bytes, so that a huge value does not swell the message.
    throw EqxpSoapError("The value \"" + std::string(text.substr(0, 64)) + "\" of <" + name +
                        "> is not an " + type);
}

template <class Int>
Int parseInteger(const char* name, std::string_view text, const char* type) {
    // std::from_chars accepts neither leading blanks nor a plus sign, both of which may occur in
    // an XML integer, so they are removed first: " +42 " gives 42.
    std::string_view s = trimXmlSpace(text);
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    Int value{};
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The number must use up the whole text, so "12x" is refused, and a value outside the range of
    // Int sets ec: 2147483648 fails as an int32_t.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        badValue(name, text, type);
    return value;
}

// Adds one child element to parent_ per property. ns_ is only a view, so the namespace text must
// outlive the writer.
class Writer : public TqxpPropertyVisitor {
public:
    Writer(TqxpXmlElement parent, std::string_view ns) : parent_(parent), ns_(ns) {}

    void Text(const char* name, TqxpOptional<std::u16string>& v) override {
        if (v.Specified())
            Add(name).SetText(qxpToUtf8(v.Value()));
    }
    void Long(const char* name, TqxpOptional<int64_t>& v) override {
        if (v.Specified())
            Add(name).SetText(std::to_string(v.Value()));
    }
    void Bytes(const char* name, TqxpOptional<std::vector<uint8_t>>& v) override {
        if (v.Specified())
            Add(name).SetText(qxpBase64Encode(v.Value()));
    }
    void Texts(const char* name, TqxpOptional<std::vector<std::u16string>>& v) override {
        // Items are written inline, one element each. A specified but empty list therefore leaves
        // no trace in the message, just like one never set.
        if (v.Specified())
            for (const auto& item : v.Value())
                Add(name).SetText(qxpToUtf8(item));
    }
    void Int(const char* name, int32_t& v) override { Add(name).SetText(std::to_string(v)); }
    void Boolean(const char* name, bool& v) override { Add(name).SetText(v ? "true" : "false"); }
    void Objects(const char* name, TqxpObjectList& list) override {
        if (list.Specified())
            for (size_t i = 0; i < list.Count(); ++i)
                qxpWriteProperties(list.At(i), Add(name), ns_);
    }

private:
    TqxpXmlElement Add(const char* name) {
        return ns_.empty() ? parent_.AddChild(name) : parent_.AddChild(name, ns_, kServicePrefix);
    }
    TqxpXmlElement parent_;
    std::string_view ns_;
};

// The elements that hold a list's items, inline or wrapped.
std::vector<TqxpXmlElement> listItems(TqxpXmlElement parent, const char* name,
                                      const std::vector<std::string>* itemProperties) {
    std::vector<TqxpXmlElement> items;
    // Each element is judged by itself, so inline and wrapped ones may be mixed; the items keep
    // their document order.
    for (const TqxpXmlElement& e : parent.Children(name)) {
        const auto children = e.Children();
        bool wrapper;
        if (!itemProperties) {
            // For a list of texts, child elements are enough to make a wrapper: <t><s>a</s></t>
            // yields the s element, while <t>a</t> is an item itself.
            wrapper = !children.empty();
        } else if (children.empty()) {
            wrapper = true;
        } else {
            wrapper = true;
            bool nested = false;
            const std::string first = children.front().LocalName();
            for (const auto& c : children) {
                // Children with different names, such as <id/> and <title/>, must be the
                // properties of one object, so e is then an item.
                wrapper = wrapper && c.LocalName() == first;
                nested = nested || !c.Children().empty();
            }
            // Children of one name remain ambiguous: a lone <id>5</id> may be an object with one
            // property set. If the item class has a property id, e counts as the item, unless a
            // child has elements of its own and so looks like an object.
            bool known = false;
            for (const auto& p : *itemProperties)
                known = known || p == first;
            wrapper = wrapper && (!known || nested);
        }
        if (wrapper)
            items.insert(items.end(), children.begin(), children.end());
        else
            items.push_back(e);
    }
    return items;
}

// Fills an object from the children of element_. A property without an element is left as it was,
// so it keeps its default and stays unspecified, whereas an element with no content still sets a
// text property, to an empty text.
class Reader : public TqxpPropertyVisitor {
public:
    explicit Reader(TqxpXmlElement element) : element_(element) {}

    void Text(const char* name, TqxpOptional<std::u16string>& v) override {
        if (const auto e = element_.Child(name))
            v.Set(qxpFromUtf8(e.Text()));
    }
    void Long(const char* name, TqxpOptional<int64_t>& v) override {
        if (const auto e = element_.Child(name))
            v.Set(parseInteger<int64_t>(name, e.Text(), "xsd:long"));
    }
    void Bytes(const char* name, TqxpOptional<std::vector<uint8_t>>& v) override {
        if (const auto e = element_.Child(name)) {
            const std::string text = e.Text();
            auto bytes = qxpBase64Decode(text);
            if (!bytes)
                badValue(name, text, "xsd:base64Binary");
            v.Set(std::move(*bytes));
        }
    }
    void Texts(const char* name, TqxpOptional<std::vector<std::u16string>>& v) override {
        // Without this test a list absent from the message would be marked specified, with no
        // items.
        if (!element_.Child(name))
            return;
        std::vector<std::u16string> values;
        for (const auto& e : listItems(element_, name, nullptr))
            values.push_back(qxpFromUtf8(e.Text()));
        v.Set(std::move(values));
    }
    void Int(const char* name, int32_t& v) override {
        if (const auto e = element_.Child(name))
            v = parseInteger<int32_t>(name, e.Text(), "xsd:int");
    }
    void Boolean(const char* name, bool& v) override {
        if (const auto e = element_.Child(name)) {
            const std::string text = e.Text();
            const std::string_view s = trimXmlSpace(text);
            // The texts xsd:boolean allows; the comparison is case-sensitive, so "True" raises an
            // error.
            if (s == "true" || s == "1")
                v = true;
            else if (s == "false" || s == "0")
                v = false;
            else
                badValue(name, text, "xsd:boolean");
        }
    }
    void Objects(const char* name, TqxpObjectList& list) override {
        if (!element_.Child(name))
            return;
        // listItems needs the property names of the item class to tell a wrapper from an item,
        // before any item object exists.
        const std::vector<std::string> properties = list.ElementProperties();
        const auto items = listItems(element_, name, &properties);
        // The new objects must exist before At can hand them out to be filled. A bad value in a
        // later item leaves the list replaced and partly filled.
        list.Reset(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            qxpReadProperties(items[i], list.At(i));
    }

private:
    TqxpXmlElement element_;
};

// Records the names in the order of the visits and touches no value.
class Names : public TqxpPropertyVisitor {
public:
    std::vector<std::string> names;
    void Text(const char* n, TqxpOptional<std::u16string>&) override { names.push_back(n); }
    void Long(const char* n, TqxpOptional<int64_t>&) override { names.push_back(n); }
    void Bytes(const char* n, TqxpOptional<std::vector<uint8_t>>&) override { names.push_back(n); }
    void Texts(const char* n, TqxpOptional<std::vector<std::u16string>>&) override {
        names.push_back(n);
    }
    void Int(const char* n, int32_t&) override { names.push_back(n); }
    void Boolean(const char* n, bool&) override { names.push_back(n); }
    void Objects(const char* n, TqxpObjectList&) override { names.push_back(n); }
};

const TqxpHeaderInfo& headerInfo(const TqxpInterfaceInfo& intf, const TqxpSoapHeader& header) {
    for (const auto& h : intf.headers)
        if (h.type == std::type_index(typeid(header)))
            return h;
    throw EqxpSoapError(std::string("The header class ") + typeid(header).name() +
                        " is not registered for " + intf.name);
}

} // namespace

std::string qxpToUtf8(std::u16string_view text) {
    if (text.empty())
        return {};
    // Three bytes per UTF-16 unit always suffice: a single unit needs at most 3, and a surrogate
    // pair needs 4 of the 6 reserved for it. One conversion is thus enough, and a completely
    // filled buffer is only a warning to ICU, not a failure.
    std::string out(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        throw EqxpSoapError("A text cannot be converted to UTF-8");
    out.resize(static_cast<size_t>(length));
    return out;
}

std::u16string qxpFromUtf8(std::string_view text) {
    if (text.empty())
        return {};
    // UTF-8 never yields more units than it has bytes: two bytes can make one unit, and four bytes
    // make a surrogate pair of two.
    std::u16string out(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status))
        throw EqxpSoapError("A text cannot be converted from UTF-8");
    out.resize(static_cast<size_t>(length));
    return out;
}

void qxpWriteProperties(TqxpRemotable& object, TqxpXmlElement element, std::string_view ns) {
    Writer writer(element, ns);
    object.Properties(writer);
}

void qxpReadProperties(TqxpXmlElement element, TqxpRemotable& object) {
    Reader reader(element);
    object.Properties(reader);
}

std::vector<std::string> qxpPropertyNames(TqxpRemotable& object) {
    Names names;
    object.Properties(names);
    // names is a member of a local object, so without the move the return would copy it.
    return std::move(names.names);
}

// The reference points into operations, so it is valid only while this description exists and that
// vector is unchanged.
const TqxpOperationInfo& TqxpInterfaceInfo::Operation(std::string_view opName) const {
    for (const auto& op : operations)
        if (op.name == opName)
            return op;
    throw EqxpSoapError("The operation " + std::string(opName) + " is not part of " + name);
}

void TqxpRemoteInterface::SetWSDLLocation(std::string location) {
    wsdlLocation_ = std::move(location);
    // An address found under the old settings no longer applies; the next Endpoint call without a
    // URL reads the description again.
    described_.clear();
}

void TqxpRemoteInterface::SetService(std::string name) {
    service_ = std::move(name);
    described_.clear();
}

void TqxpRemoteInterface::SetPort(std::string name) {
    port_ = std::move(name);
    described_.clear();
}

// Only the address of header is kept, so the object must live until Invoke has written it or
// Forget has removed it.
void TqxpRemoteInterface::Send(TqxpSoapHeader& header) {
    const std::type_index type(typeid(header));
    for (auto& pending : pending_)
        if (pending.first == type) {
            // The class was stored beside the pointer, so the earlier object need not be touched
            // to compare it. The new header takes over its place in the order.
            pending.second = &header;
            return;
        }
    pending_.emplace_back(type, &header);
}

void TqxpRemoteInterface::Forget(const TqxpSoapHeader* header) {
    std::erase_if(pending_, [header](const auto& pending) { return pending.second == header; });
}

std::string TqxpRemoteInterface::Endpoint() {
    if (!url_.empty())
        return url_;
    if (!described_.empty())
        return described_;
    if (wsdlLocation_.empty())
        throw EqxpSoapError("Neither an address nor a service description was given");
    const TqxpHttpResponse response = qxpHttpGet(wsdlLocation_, {}, httpOptions_);
    // Redirects are not followed, so a moved description also ends here, with its status in the
    // message.
    if (response.status != 200)
        throw EqxpSoapError("The service description at " + wsdlLocation_ + " answered HTTP " +
                            std::to_string(response.status));
    TqxpXmlDocument wsdl = [&] {
        try {
            return TqxpXmlDocument::Parse(response.body);
        } catch (const EqxpXmlError& e) {
            throw EqxpSoapError("The service description at " + wsdlLocation_ +
                                " cannot be read: " + e.what());
        }
    }();
    for (const auto& service : wsdl.Root().Children("service")) {
        // A service without a name attribute matches nothing, not even an empty service_.
        if (service.Attribute("name") != service_)
            continue;
        for (const auto& port : service.Children("port")) {
            if (port.Attribute("name") != port_)
                continue;
            const auto location = port.Child("address").Attribute("location");
            // A port without a usable address is passed over and the search goes on. Since
            // described_ is set only on success, a failed search is repeated by the next call.
            if (location && !location->empty()) {
                described_ = *location;
                return described_;
            }
        }
    }
    throw EqxpSoapError("The service description at " + wsdlLocation_ + " has no address for " +
                        "service " + service_ + ", port " + port_);
}

// Whatever is wrong with the arguments or headers is raised while the request is being built,
// before any network traffic. On success result holds what the answer contained; its other
// properties are not reset.
void TqxpRemoteInterface::Invoke(const TqxpInterfaceInfo& intf, const TqxpOperationInfo& operation,
                                 std::span<const TqxpSoapArgument> arguments,
                                 TqxpRemotable& result) {
    // The headers go with this call only, whatever becomes of it.
    std::vector<std::pair<std::type_index, TqxpSoapHeader*>> headers;
    headers.swap(pending_);
    // Arguments have no names of their own: they are paired with operation.parameters by position.
    if (arguments.size() != operation.parameters.size())
        throw EqxpSoapError(operation.name + " takes " +
                            std::to_string(operation.parameters.size()) + " parameters");

    TqxpXmlDocument request("Envelope", kqxpSoapEnvelopeNs, kEnvelopePrefix);
    if (!headers.empty()) {
        TqxpXmlElement head = request.Root().AddChild("Header", kqxpSoapEnvelopeNs);
        for (const auto& [type, h] : headers) {
            const TqxpHeaderInfo& info = headerInfo(intf, *h);
            TqxpXmlElement element = head.AddChild(info.element, info.ns, kHeaderPrefix);
            if (info.mustUnderstand)
                element.SetAttribute(std::string(kEnvelopePrefix) + ":mustUnderstand", "1");
            // Without a namespace argument the header's properties are unqualified, although the
            // header element itself is qualified.
            qxpWriteProperties(*h, element);
        }
    }
    TqxpXmlElement body = request.Root().AddChild("Body", kqxpSoapEnvelopeNs);
    TqxpXmlElement call = body.AddChild(operation.name, intf.ns, kServicePrefix);
    // A view into intf.ns, or empty for unqualified parameters; objects among the arguments pass
    // it on to their own properties.
    const std::string_view paramNs = operation.parametersQualified ? intf.ns : std::string_view();
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = operation.parameters[i];
        TqxpXmlElement param =
            paramNs.empty() ? call.AddChild(name) : call.AddChild(name, paramNs, kServicePrefix);
        if (const int64_t* id = std::get_if<int64_t>(&arguments[i]))
            param.SetText(std::to_string(*id));
        else if (const TqxpRemotable* object = std::get<const TqxpRemotable*>(arguments[i]))
            // Writing does not change the object.
            qxpWriteProperties(const_cast<TqxpRemotable&>(*object), param, paramNs);
    }

    // On the first call without a URL this sends a GET for the description before the POST below.
    const std::string url = Endpoint();
    const TqxpHttpResponse response = qxpHttpPost(url,
                                                  {{"Content-Type", "text/xml; charset=utf-8"},
                                                   {"SOAPAction", "\"" + intf.soapAction + "\""}},
                                                  request.ToString(), httpOptions_);

    // Optional, so that the parsing can stand inside the try while the document outlives it.
    std::optional<TqxpXmlDocument> answer;
    try {
        answer.emplace(TqxpXmlDocument::Parse(response.body));
    } catch (const EqxpXmlError& e) {
        // An error status often comes with an HTML page from a server or proxy; the status then
        // says more than the parser's complaint.
        if (response.status < 200 || response.status > 299)
            throw EqxpSoapError(operation.name + ": the server at " + url + " answered HTTP " +
                                std::to_string(response.status));
        throw EqxpSoapError(operation.name + ": the answer from " + url +
                            " is not XML: " + e.what());
    }
    const TqxpXmlElement envelope = answer->Root();
    const TqxpXmlElement answerBody = envelope.Child("Body");
    if (envelope.LocalName() != "Envelope" || !answerBody) {
        if (response.status < 200 || response.status > 299)
            throw EqxpSoapError(operation.name + ": the server at " + url + " answered HTTP " +
                                std::to_string(response.status));
        throw EqxpSoapError(operation.name + ": the answer from " + url + " is not a SOAP message");
    }
    // Checked before the HTTP status, because SOAP 1.1 services send faults with status 500 and
    // their code and text would otherwise be lost. A fault sent with status 200 is raised as well.
    if (const TqxpXmlElement fault = answerBody.Child("Fault")) {
        const std::string code = fault.Child("faultcode").Text();
        const std::string text = fault.Child("faultstring").Text();
        // With code "Client" and text "Bad id" the message ends in "reported a fault: Bad id
        // [Client]".
        throw EqxpSoapFault(operation.name + ": the service at " + url +
                                " reported a fault: " + (text.empty() ? "(no text)" : text) +
                                (code.empty() ? "" : " [" + code + "]"),
                            code, text);
    }
    if (response.status < 200 || response.status > 299)
        throw EqxpSoapError(operation.name + ": the server at " + url + " answered HTTP " +
                            std::to_string(response.status));
    // The first element in the body is taken as the response whatever its name; only the result
    // inside it is looked up by name.
    const auto parts = answerBody.Children();
    const TqxpXmlElement value =
        parts.empty() ? TqxpXmlElement() : parts.front().Child(operation.result);
    if (!value) {
        if (!operation.resultOptional)
            throw EqxpSoapError(operation.name + ": the answer from " + url + " has no <" +
                                operation.result + ">");
        // An optional result that is absent leaves the caller's object exactly as it was passed
        // in.
        return;
    }
    try {
        qxpReadProperties(value, result);
    } catch (const EqxpSoapError& e) {
        // Adds the operation's name to the complaint about a value. Properties read before the bad
        // one stay set in result.
        throw EqxpSoapError(operation.name + ": " + e.what());
    }
}

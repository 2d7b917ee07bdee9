/*
 * Wraps libxml2 trees and schemas in C++ types that take and return standard strings. A document
 * owns its whole tree and frees it, while elements only point at nodes inside, so an element must
 * not be used after its document is gone. Parsing and schema loading report failure by throwing
 * EqxpXmlError; validation returns its messages as text instead. Each constructor or function that
 * starts work with the library calls initLibxml first.
 */
#include "platform/xml/qxpXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <mutex>

namespace {

// The result points into s. With a temporary string it lasts only to the end of the full
// expression, so pass it straight to a call and don't store it.
const xmlChar* X(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string S(const xmlChar* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

// libxml2 must be initialised once, on one thread, before any thread uses it.
void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// The parser's last message on this thread, without its line break.
std::string lastError(const char* fallback) {
    const xmlError* e = xmlGetLastError();
    std::string text = e && e->message ? e->message : fallback;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (e && e->line > 0)
        text = "line " + std::to_string(e->line) + ": " + text;
    return text;
}

// Compares the local name alone, without prefix or namespace, so elements of the same name from
// different namespaces all match.
bool sameName(const xmlNode* n, std::string_view name) {
    return n->type == XML_ELEMENT_NODE && name == reinterpret_cast<const char*>(n->name);
}

// Every validation message, one per line.
void collectError(void* ctx, xmlError* e) {
    // ctx is the string given when the handler was registered; it must outlive the parse or
    // validation that fills it.
    auto* out = static_cast<std::string*>(ctx);
    std::string text = e->message ? e->message : "invalid";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!out->empty())
        *out += '\n';
    *out += text;
}

} // namespace

std::string TqxpXmlElement::LocalName() const {
    return node_ ? S(node_->name) : std::string();
}

std::string TqxpXmlElement::NamespaceUri() const {
    return node_ && node_->ns ? S(node_->ns->href) : std::string();
}

std::string TqxpXmlElement::Text() const {
    if (!node_)
        return {};
    // Gathers the text of all descendants too, in a buffer that libxml2 allocates and the caller
    // must release with xmlFree.
    xmlChar* content = xmlNodeGetContent(node_);
    std::string text = S(content);
    xmlFree(content);
    return text;
}

std::optional<std::string> TqxpXmlElement::Attribute(std::string_view localName) const {
    if (!node_)
        return std::nullopt;
    // Finds only attributes that are in no namespace. An attribute that is present but empty gives
    // an empty string, an absent one gives nullopt.
    xmlChar* value = xmlGetNoNsProp(node_, X(std::string(localName)));
    if (!value)
        return std::nullopt;
    std::string text = S(value);
    xmlFree(value);
    return text;
}

std::vector<TqxpXmlElement> TqxpXmlElement::Children() const {
    std::vector<TqxpXmlElement> out;
    for (xmlNode* n = node_ ? node_->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            out.emplace_back(n);
    return out;
}

std::vector<TqxpXmlElement> TqxpXmlElement::Children(std::string_view localName) const {
    std::vector<TqxpXmlElement> out;
    for (xmlNode* n = node_ ? node_->children : nullptr; n; n = n->next)
        if (sameName(n, localName))
            out.emplace_back(n);
    return out;
}

TqxpXmlElement TqxpXmlElement::Child(std::string_view localName) const {
    for (xmlNode* n = node_ ? node_->children : nullptr; n; n = n->next)
        if (sameName(n, localName))
            return TqxpXmlElement(n);
    // An element without a node, whose reading methods give empty results, so lookups can be
    // chained without a check at each step.
    return {};
}

// This element must hold a node. With an empty namespaceUri the child is left without a namespace.
TqxpXmlElement TqxpXmlElement::AddChild(std::string_view localName, std::string_view namespaceUri,
                                        std::string_view prefix) {
    // Made apart from the parent: xmlNewChild would give it the parent's namespace.
    xmlNode* child = xmlNewDocNode(node_->doc, nullptr, X(std::string(localName)), nullptr);
    xmlAddChild(node_, child);
    if (!namespaceUri.empty()) {
        const std::string uri(namespaceUri);
        // A declaration already in scope is reused, so prefix matters only when neither this
        // element nor an ancestor declares the URI.
        xmlNs* ns = xmlSearchNsByHref(node_->doc, node_, X(uri));
        if (!ns)
            ns = xmlNewNs(child, X(uri), prefix.empty() ? nullptr : X(std::string(prefix)));
        xmlSetNs(child, ns);
    }
    return TqxpXmlElement(child);
}

// Replaces the whole content, child elements included; elements still held for those children must
// not be used afterwards.
void TqxpXmlElement::SetText(std::string_view text) {
    // Added as a text node, so "&" and "<" are not read as markup.
    xmlNodeSetContent(node_, nullptr);
    xmlNodeAddContentLen(node_, reinterpret_cast<const xmlChar*>(text.data()),
                         static_cast<int>(text.size()));
}

void TqxpXmlElement::SetAttribute(std::string_view name, std::string_view value) {
    // Overwrites the value when the attribute already exists.
    xmlSetProp(node_, X(std::string(name)), X(std::string(value)));
}

TqxpXmlDocument::TqxpXmlDocument(std::string_view rootName, std::string_view namespaceUri,
                                 std::string_view prefix) {
    initLibxml();
    doc_ = xmlNewDoc(BAD_CAST "1.0");
    xmlNode* root = xmlNewDocNode(doc_, nullptr, X(std::string(rootName)), nullptr);
    xmlDocSetRootElement(doc_, root);
    // Declared on the root, the namespace is then found by AddChild for descendants, which need no
    // declaration of their own.
    if (!namespaceUri.empty())
        xmlSetNs(root, xmlNewNs(root, X(std::string(namespaceUri)),
                                prefix.empty() ? nullptr : X(std::string(prefix))));
}

TqxpXmlDocument::TqxpXmlDocument(TqxpXmlDocument&& other) noexcept : doc_(other.doc_) {
    // Leaves one owner for the tree; the emptied document's destructor then frees nothing, and its
    // Root has no node.
    other.doc_ = nullptr;
}

TqxpXmlDocument& TqxpXmlDocument::operator=(TqxpXmlDocument&& other) noexcept {
    if (this != &other) {
        // The old tree goes first, and with it the nodes behind elements taken from this document.
        if (doc_)
            xmlFreeDoc(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}

TqxpXmlDocument::~TqxpXmlDocument() {
    if (doc_)
        xmlFreeDoc(doc_);
}

TqxpXmlDocument TqxpXmlDocument::Parse(std::string_view bytes) {
    initLibxml();
    // xmlReadMemory takes the length as an int, so a larger size has to be refused before the
    // cast.
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        throw EqxpXmlError("the document is too large");
    // Clears what an earlier call left on this thread, so that lastError can't report an old
    // message for this document.
    xmlResetLastError();
    // The options forbid network access and keep messages from being printed; the failure text is
    // fetched through lastError.
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        throw EqxpXmlError(lastError("the document is not well formed"));
    if (!xmlDocGetRootElement(doc)) {
        // No TqxpXmlDocument owns the tree yet, so it must be freed here before the throw.
        xmlFreeDoc(doc);
        throw EqxpXmlError("the document has no root element");
    }
    return TqxpXmlDocument(doc);
}

TqxpXmlElement TqxpXmlDocument::Root() const {
    return TqxpXmlElement(doc_ ? xmlDocGetRootElement(doc_) : nullptr);
}

std::string TqxpXmlDocument::ToString() const {
    xmlChar* out = nullptr;
    int size = 0;
    // libxml2 allocates the buffer and sets its length in bytes; the text is copied out before
    // xmlFree.
    xmlDocDumpMemoryEnc(doc_, &out, &size, "UTF-8");
    std::string text(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
    xmlFree(out);
    return text;
}

TqxpXmlSchema::TqxpXmlSchema(std::string_view text) {
    initLibxml();
    std::string errors;
    xmlSchemaParserCtxt* parser =
        xmlSchemaNewMemParserCtxt(text.data(), static_cast<int>(text.size()));
    // Must be registered before the parse, or the exception below would carry no details.
    xmlSchemaSetParserStructuredErrors(parser, collectError, &errors);
    schema_ = xmlSchemaParse(parser);
    // Released before the check, so the throw doesn't leak it; the destructor does not run when a
    // constructor throws.
    xmlSchemaFreeParserCtxt(parser);
    if (!schema_)
        throw EqxpXmlError("the schema is not valid: " + errors);
}

TqxpXmlSchema::~TqxpXmlSchema() {
    xmlSchemaFree(schema_);
}

std::string TqxpXmlSchema::Validate(TqxpXmlElement element) const {
    std::string errors;
    // A validation context is not shared between threads; the schema is.
    xmlSchemaValidCtxt* ctxt = xmlSchemaNewValidCtxt(schema_);
    xmlSchemaSetValidStructuredErrors(ctxt, collectError, &errors);
    // Checks this element and its subtree rather than the whole document, so a part embedded in
    // another document can be validated alone.
    const int rc = xmlSchemaValidateOneElement(ctxt, element.Node());
    xmlSchemaFreeValidCtxt(ctxt);
    // Callers tell validity by an empty result, so a failure that produced no message still needs
    // a text.
    if (rc != 0 && errors.empty())
        errors = "the element is not valid";
    return errors;
}

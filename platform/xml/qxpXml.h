// Small wrappers over libxml2: parse or build a document, walk its elements
// by local name, write it out as UTF-8, and check an element against a schema.
//
// Everything here is UTF-8. Elements are found by their local names, whatever
// prefix or namespace they carry, because the documents we read come from
// other programs that choose their own prefixes.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;
struct _xmlSchema;

// A document could not be parsed, or a schema could not be read.
class EqxpXmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A borrowed element of a TqxpXmlDocument; valid as long as the document.
// A default-constructed one stands for "no such element".
class TqxpXmlElement {
public:
    TqxpXmlElement() = default;
    explicit TqxpXmlElement(_xmlNode* node) : node_(node) {}

    explicit operator bool() const { return node_ != nullptr; }
    _xmlNode* Node() const { return node_; }

    std::string LocalName() const;
    // The namespace URI; empty for an unqualified element.
    std::string NamespaceUri() const;
    // The text of every text and CDATA node below the element, in order.
    std::string Text() const;
    // The value of an attribute without a namespace, if present.
    std::optional<std::string> Attribute(std::string_view localName) const;

    // The child elements, all of them or those with a local name.
    std::vector<TqxpXmlElement> Children() const;
    std::vector<TqxpXmlElement> Children(std::string_view localName) const;
    // The first child element with a local name, or none.
    TqxpXmlElement Child(std::string_view localName) const;

    // Appends a child element. With a namespace URI the element is qualified
    // with prefix, declared on the new element unless already in scope; with
    // none it is unqualified (we never declare a default namespace).
    TqxpXmlElement AddChild(std::string_view localName, std::string_view namespaceUri = {},
                            std::string_view prefix = {});
    // Replaces the content with text; markup characters are escaped on output.
    void SetText(std::string_view text);
    void SetAttribute(std::string_view name, std::string_view value);

private:
    _xmlNode* node_ = nullptr;
};

// An owned document.
class TqxpXmlDocument {
public:
    // A new document whose root is localName in namespaceUri (see AddChild).
    TqxpXmlDocument(std::string_view rootName, std::string_view namespaceUri = {},
                    std::string_view prefix = {});
    TqxpXmlDocument(TqxpXmlDocument&&) noexcept;
    TqxpXmlDocument& operator=(TqxpXmlDocument&&) noexcept;
    ~TqxpXmlDocument();

    // Parses bytes. The network is never used, entities of a document type
    // are not expanded into the tree, and a document that is not well formed
    // raises EqxpXmlError with the parser's message.
    static TqxpXmlDocument Parse(std::string_view bytes);

    TqxpXmlElement Root() const;
    // The document as UTF-8 with an XML declaration naming that encoding.
    std::string ToString() const;

private:
    friend class TqxpXslStylesheet;
    explicit TqxpXmlDocument(_xmlDoc* doc) : doc_(doc) {}
    _xmlDoc* doc_ = nullptr;
};

// A compiled W3C XML schema. Safe to use from several threads at once.
class TqxpXmlSchema {
public:
    // Compiles the schema text; raises EqxpXmlError when it is not valid.
    // The schema may not import or include other documents.
    explicit TqxpXmlSchema(std::string_view text);
    ~TqxpXmlSchema();
    TqxpXmlSchema(const TqxpXmlSchema&) = delete;
    TqxpXmlSchema& operator=(const TqxpXmlSchema&) = delete;

    // Checks one element and its content against the global element of the
    // same name; the messages of every violation, empty when valid.
    std::string Validate(TqxpXmlElement element) const;

private:
    _xmlSchema* schema_ = nullptr;
};

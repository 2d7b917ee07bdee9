/*
 * Exercises the XML wrappers by round trip and by hand-written input. One test builds a tree
 * through the element calls, writes it out, parses that text again and compares both the bytes and
 * the values read back. The others parse literals with mixed prefixes, with broken markup, and
 * with content that a small schema accepts or rejects. Elements are borrowed from their document,
 * so each test keeps the document in a local variable while it inspects them.
 */
#include "platform/xml/qxpXml.h"

#include <gtest/gtest.h>

namespace qxpXml_test {

constexpr const char* kNs = "urn:test:ns";

TEST(qxpXml, BuiltDocumentReadsBackByLocalNames) {
    TqxpXmlDocument doc("Envelope", "urn:test:env", "e");
    TqxpXmlElement op = doc.Root().AddChild("op", kNs, "n");
    op.AddChild("plain").SetText("a & b < c łódź");
    // The text is five literal characters, not an entity. It has to be escaped again on output, or
    // reading back would give a lone "&".
    op.AddChild("plain").SetText("&amp;");
    // The prefix "other" is ignored here: the namespace is already in scope as "n" from the
    // parent, so the output is n:qualified with no second declaration.
    op.AddChild("qualified", kNs, "other").SetText("q");
    const std::string text = doc.ToString();
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
    // The namespace is declared once, on the element that first uses it.
    EXPECT_NE(text.find("<n:op xmlns:n=\"urn:test:ns\"><plain>"), std::string::npos) << text;
    EXPECT_NE(text.find("<n:qualified>"), std::string::npos) << text;

    const TqxpXmlDocument back = TqxpXmlDocument::Parse(text);
    const TqxpXmlElement readOp = back.Root().Child("op");
    ASSERT_TRUE(readOp);
    EXPECT_EQ(readOp.NamespaceUri(), kNs);
    const auto plain = readOp.Children("plain");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0].NamespaceUri(), "");
    EXPECT_EQ(plain[0].Text(), "a & b < c łódź");
    EXPECT_EQ(plain[1].Text(), "&amp;");
    EXPECT_EQ(readOp.Children().size(), 3u);
    EXPECT_FALSE(readOp.Child("missing"));
    EXPECT_EQ(readOp.Child("qualified").Text(), "q");
}

TEST(qxpXml, ParseFindsElementsWhateverTheirPrefix) {
    const auto doc = TqxpXmlDocument::Parse(
        "<a:R xmlns:a='urn:1' xmlns='urn:2' at='v'><x>1</x><b:x xmlns:b='urn:3'>2</b:x>"
        "<!-- c --><x><![CDATA[<3>]]></x></a:R>");
    const auto xs = doc.Root().Children("x");
    // The default namespace, urn:3 and the CDATA element all match "x"; the XML comment between
    // them is not an element and is not counted.
    ASSERT_EQ(xs.size(), 3u);
    EXPECT_EQ(xs[0].NamespaceUri(), "urn:2");
    EXPECT_EQ(xs[1].NamespaceUri(), "urn:3");
    EXPECT_EQ(xs[2].Text(), "<3>");
    EXPECT_EQ(doc.Root().Attribute("at"), "v");
    EXPECT_EQ(doc.Root().Attribute("none"), std::nullopt);
}

TEST(qxpXml, MalformedInputRaisesWithTheParsersMessage) {
    // In order: no content, an unclosed element, a mismatched end tag, text without a root, and an
    // undeclared entity.
    for (const char* bad : {"", "<a>", "<a></b>", "text", "<a>&undefined;</a>"}) {
        SCOPED_TRACE(bad);
        try {
            TqxpXmlDocument::Parse(bad);
            ADD_FAILURE() << "parsed";
        } catch (const EqxpXmlError& e) {
            EXPECT_STRNE(e.what(), "");
        }
    }
}

TEST(qxpXml, SchemaChecksAnElementAndNamesTheViolation) {
    const TqxpXmlSchema schema(R"(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema"
        targetNamespace="urn:test:ns" elementFormDefault="unqualified">
      <xs:element name="op"><xs:complexType><xs:sequence>
        <xs:element name="id" type="xs:long" minOccurs="0"/>
        <xs:element name="name" type="xs:string" minOccurs="0"/>
      </xs:sequence></xs:complexType></xs:element></xs:schema>)");
    // 4294967296 is 2^32, which fits xs:long but not 32 bits. The rejected bodies break, in turn,
    // the sequence order, the number type, the unqualified form of local elements, and the
    // namespace of the global element.
    const struct {
        const char* body;
        bool valid;
    } cases[] = {
        {"<n:op xmlns:n='urn:test:ns'><id>4294967296</id><name>x</name></n:op>", true},
        {"<n:op xmlns:n='urn:test:ns'/>", true},
        {"<n:op xmlns:n='urn:test:ns'><name>x</name><id>1</id></n:op>", false},
        {"<n:op xmlns:n='urn:test:ns'><id>x</id></n:op>", false},
        {"<n:op xmlns:n='urn:test:ns'><n:id>1</n:id></n:op>", false},
        {"<op><id>1</id></op>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto doc = TqxpXmlDocument::Parse(c.body);
        const std::string errors = schema.Validate(doc.Root());
        EXPECT_EQ(errors.empty(), c.valid) << errors;
    }
    EXPECT_THROW(TqxpXmlSchema("<notaschema/>"), EqxpXmlError);
}

} // namespace qxpXml_test

/*
 * Checks how objects that describe their fields to a property visitor are written to XML and read
 * back. Item and Answer are sample types whose Properties methods fix the element names and their
 * order. The first test writes an Answer and reads its own output again; the others feed
 * handwritten XML through read, which puts it inside a root element and hands it to readDocument.
 * The helper ids condenses the nested items to one string, so that a table case can state them as
 * text.
 */
#include "platform/network/qxpSoap.h"

#include <gtest/gtest.h>

#include "platform/xml/qxpXml.h"

namespace qxpSoap_test {

class Item : public TqxpRemotable {
public:
    TqxpOptional<std::u16string> name;
    TqxpOptional<int64_t> id;
    void Properties(TqxpPropertyVisitor& v) override {
        v.Text("name", name);
        v.Long("id", id);
    }
};

class Answer : public TqxpRemotable {
public:
    TqxpOptional<std::vector<std::unique_ptr<Item>>> item;
    TqxpOptional<std::vector<std::u16string>> keys;
    TqxpOptional<std::vector<uint8_t>> blob;
    // code and added are plain values with no unspecified state, so they are written even when
    // nothing has set them.
    int32_t code = -1;
    bool added = false;
    void Properties(TqxpPropertyVisitor& v) override {
        v.Objects("item", item);
        v.Texts("keys", keys);
        v.Bytes("blob", blob);
        v.Int("code", code);
        v.Boolean("added", added);
    }
};

Answer readDocument(const std::string& text) {
    const auto doc = TqxpXmlDocument::Parse(text);
    Answer a;
    qxpReadProperties(doc.Root(), a);
    return a;
}

Answer read(const std::string& inner) {
    // The prefix p is declared on the root so that a case can use qualified names such as p:item.
    return readDocument("<return xmlns:p='urn:x'>" + inner + "</return>");
}

std::string ids(const Answer& a) {
    std::string out;
    // An item without an id shows as "-", and each entry ends in a comma: ids 1 and 2 give "1,2,".
    // An unspecified list must read as empty here, which the "absent" case relies on.
    for (const auto& i : a.item.Value())
        out += (i->id.Specified() ? std::to_string(i->id.Value()) : "-") + ",";
    return out;
}

TEST(qxpSoap, WritesOnlySpecifiedPropertiesInDeclaredOrder) {
    Answer a;
    a.code = 7;
    TqxpXmlDocument doc("return");
    qxpWriteProperties(a, doc.Root());
    EXPECT_NE(doc.ToString().find("<return><code>7</code><added>false</added></return>"),
              std::string::npos)
        << doc.ToString();

    // The fields are set in another order than Properties visits them, yet the output must run
    // item, keys, blob. The bytes 00 01 FF become AAH/ in Base64, and the empty string must
    // survive as an empty element.
    a.blob.Set({0, 1, 0xFF});
    a.keys.Set({u"k\u0142", u""});
    auto item = std::make_unique<Item>();
    item->id.Set(int64_t(1) << 40);
    // An initializer list can't hand over move-only pointers, so the vector is built in a lambda
    // called on the spot.
    a.item.Set([&] {
        std::vector<std::unique_ptr<Item>> v;
        v.push_back(std::move(item));
        return v;
    }());
    a.added = true;
    TqxpXmlDocument full("return");
    qxpWriteProperties(a, full.Root());
    EXPECT_NE(full.ToString().find("<return><item><id>1099511627776</id></item><keys>kł</keys>"
                                   "<keys/><blob>AAH/</blob><code>7</code>"
                                   "<added>true</added></return>"),
              std::string::npos)
        << full.ToString();

    const Answer back = readDocument(full.ToString());
    EXPECT_EQ(ids(back), "1099511627776,");
    EXPECT_EQ(back.keys.Value(), (std::vector<std::u16string>{u"k\u0142", u""}));
    EXPECT_EQ(back.blob.Value(), (std::vector<uint8_t>{0, 1, 0xFF}));
    EXPECT_TRUE(back.added);
}

TEST(qxpSoap, ListsAreReadInlineOrWrapped) {
    // The reader has to tell the two list forms apart by content, not by name: an id element
    // holding text is a property of an inline item, while an id element holding child elements is
    // itself a wrapped item.
    const struct {
        const char* name;
        const char* xml;
        const char* ids;
        std::vector<std::u16string> keys;
    } cases[] = {
        {"inline",
         "<item><id>1</id><name>a</name></item><item><id>2</id></item>"
         "<keys>a</keys><keys>b</keys>",
         "1,2,",
         {u"a", u"b"}},
        {"wrapped",
         "<item><x><id>1</id></x><x><name>b</name><id>2</id></x></item>"
         "<keys><string>a</string><string>b</string></keys>",
         "1,2,",
         {u"a", u"b"}},
        {"wrapped in items named as a property",
         "<item><id><id>1</id></id><id><id>2</id></id></item>",
         "1,2,",
         {}},
        {"inline with one property", "<item><id>3</id></item><item><id>4</id></item>", "3,4,", {}},
        {"qualified", "<p:item><p:id>5</p:id></p:item><p:keys>c</p:keys>", "5,", {u"c"}},
        {"empty wrapper", "<item/><keys/>", "", {u""}},
        {"absent", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = read(c.xml);
        EXPECT_EQ(ids(a), c.ids);
        EXPECT_EQ(a.keys.Value(), c.keys);
        // The list counts as specified as soon as an item element is present, even an empty one.
        // "item>" also matches the prefixed form but not the self-closing tag, hence the second
        // search.
        EXPECT_EQ(a.item.Specified(), std::string(c.xml).find("item>") != std::string::npos ||
                                          std::string(c.xml).find("<item/>") != std::string::npos);
    }
}

TEST(qxpSoap, ValuesOfTheWrongTypeRaiseNamingTheElement) {
    // The two long numbers are one above the largest 32-bit and 64-bit signed values, so they
    // catch a reader that wraps or truncates.
    const struct {
        const char* xml;
        const char* element;
    } cases[] = {
        {"<code>x</code>", "<code>"},
        {"<code>2147483648</code>", "<code>"},
        {"<code></code>", "<code>"},
        {"<item><id>9223372036854775808</id></item>", "<id>"},
        {"<item><id>1.5</id></item>", "<id>"},
        {"<added>yes</added>", "<added>"},
        {"<blob>AA=A</blob>", "<blob>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        try {
            read(c.xml);
            // Reached only when read returns normally, which means that the bad value was
            // accepted.
            ADD_FAILURE() << "read";
        } catch (const EqxpSoapError& e) {
            EXPECT_NE(std::string(e.what()).find(c.element), std::string::npos) << e.what();
        }
    }
    // Only code is compared; the other two values merely have to parse without an exception. They
    // cover 1 as a boolean and a leading plus sign on the largest 64-bit value.
    EXPECT_EQ(
        read("<code> -12 </code><added>1</added><item><id>+9223372036854775807</id></item>").code,
        -12);
    EXPECT_EQ(ids(read("<item><id>-9223372036854775808</id></item>")), "-9223372036854775808,");
}

} // namespace qxpSoap_test

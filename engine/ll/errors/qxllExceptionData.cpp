/*
 * Builds the tree of typed values and turns it into readable lines, a tagged stream or Base64
 * text, and reads the last two back. A private class for each tag derives from one base, which
 * handles the name, default conversions and the common stream layout. Saving runs from GetAsText
 * through SaveToWriter into SaveBody, where a container recurses into its children. Loading
 * mirrors it: qxExceptionDataFromText checks the header, readValue picks the class by tag, and
 * LoadFromReader fills name and body. Both directions must keep the same field order.
 */
#include "engine/ll/errors/qxllExceptionData.h"

#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// The interface is a virtual base because the container class also reaches it through
// IqxExceptionDataContainer; with one shared subobject, the methods implemented here serve both
// paths. Deriving from enable_shared_from_this lets GetAsContainer return a pointer that shares
// ownership with the existing ones.
class TqxExceptionDataBaseValue : public virtual IqxExceptionDataValue,
                                  public std::enable_shared_from_this<TqxExceptionDataBaseValue> {
public:
    explicit TqxExceptionDataBaseValue(std::u16string_view name) : beName(name) {}

    std::u16string GetName() const override { return beName; }
    // This getter and the three below convert through GetAsVariant, and derived classes override
    // the one that matches their stored type to skip the variant. A container overrides none of
    // them, so all four raise qxeCapabilityNotSupported there.
    std::u16string GetAsString() const override { return GetAsVariant().AsString(); }
    int64_t GetAsInt64() const override { return GetAsVariant().AsInt64(); }
    bool GetAsBoolean() const override { return GetAsVariant().AsBoolean(); }
    double GetAsReal() const override { return GetAsVariant().AsDouble(); }
    TqxVariant GetAsVariant() const override {
        throw EqxBaseException(qxeCapabilityNotSupported,
                               u"AsVariant not supported by TqxExceptionDataBaseValue");
    }
    IqxExceptionDataContainerPtr GetAsContainer() override {
        throw EqxBaseException(qxeCapabilityNotSupported,
                               u"AsContainer not supported for TqxExceptionDataBaseValue");
    }

    std::u16string GetAsText(uint32_t version) const override {
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            writer.WriteIdent(u"EDV");
            qxWriteUInt32(writer, version);
            SaveToWriter(writer, version);
            // Buffered bytes must reach the stream before Memory() and Size() are read below.
            writer.FlushBuffer();
        }
        return qxBase64Encode(std::string_view(reinterpret_cast<const char*>(stream.Memory()),
                                               size_t(stream.Size())));
    }

    std::u16string ToString() const override {
        std::u16string text;
        // The callback is a plain function pointer, so the lambda cannot capture; the target
        // string travels through the data pointer instead.
        WriteLines(
            0,
            [](const std::u16string& line, void* data) {
                auto& t = *static_cast<std::u16string*>(data);
                t += line;
                t += u"\r\n";
            },
            &text);
        return text;
    }

    // Writes tag, name and body in that order. readValue consumes the tag and LoadFromReader the
    // other two, so a change here needs the same change there.
    void SaveToWriter(TqxWriter& writer, uint32_t version) const override {
        writer.WriteInteger(int32_t(GetValueType()));
        writer.WriteString(beName);
        SaveBody(writer, version);
    }

    // Reads the name and the body (the tag was read by the caller).
    virtual void LoadFromReader(TqxReader& reader, uint32_t version, int depth) {
        // Replaces the empty name that readValue gave the new object.
        beName = reader.ReadString();
        LoadBody(reader, version, depth);
    }

protected:
    // SaveBody and LoadBody of a class must mirror each other exactly: no body length is written,
    // so a mismatch would make the reader take the following values from the wrong place.
    virtual void SaveBody(TqxWriter& writer, uint32_t version) const = 0;
    virtual void LoadBody(TqxReader& reader, uint32_t version, int depth) = 0;
    // Level 3 gives six blanks. The level must not be negative, since the cast to size_t would
    // turn it into a huge count.
    std::u16string Indent(int level) const { return std::u16string(size_t(level) * 2, u' '); }
    void EmitNameValue(int level, std::u16string_view value, TqxExceptionDataLineCallback callback,
                       void* data) const {
        std::u16string line = Indent(level);
        line += beName;
        line += u": ";
        line += value;
        callback(line, data);
    }

    std::u16string beName;
};

class TqxExceptionDataStringValue final : public TqxExceptionDataBaseValue {
public:
    TqxExceptionDataStringValue(std::u16string_view name, std::u16string_view value)
        : TqxExceptionDataBaseValue(name), svValue(value) {}
    uint8_t GetValueType() const override { return edvtString; }
    std::u16string GetAsString() const override { return svValue; }
    TqxVariant GetAsVariant() const override { return TqxVariant(svValue); }

    void WriteLines(int level, TqxExceptionDataLineCallback callback, void* data) const override {
        TStringList lines;
        lines.SetText(svValue);
        // Text of several lines gets a "name:" heading with its lines one level deeper: at level 1
        // the heading has two blanks before it and each line four. Empty or single-line text stays
        // beside its name.
        if (lines.Count() > 1) {
            callback(Indent(level) + beName + u":", data);
            for (int32_t i = 0; i < lines.Count(); ++i)
                callback(Indent(level + 1) + lines.Strings(i), data);
        } else {
            EmitNameValue(level, svValue, callback, data);
        }
    }

protected:
    void SaveBody(TqxWriter& writer, uint32_t) const override { writer.WriteString(svValue); }
    void LoadBody(TqxReader& reader, uint32_t, int) override { svValue = reader.ReadString(); }

private:
    std::u16string svValue;
};

class TqxExceptionDataIntegerValue final : public TqxExceptionDataBaseValue {
public:
    TqxExceptionDataIntegerValue(std::u16string_view name, int64_t value)
        : TqxExceptionDataBaseValue(name), ivValue(value) {}
    uint8_t GetValueType() const override { return edvtInteger; }
    // Returns the stored number directly, without the detour through a variant that the base class
    // would take.
    int64_t GetAsInt64() const override { return ivValue; }
    TqxVariant GetAsVariant() const override { return TqxVariant(ivValue); }
    void WriteLines(int level, TqxExceptionDataLineCallback callback, void* data) const override {
        EmitNameValue(level, qxInt64ToStr(ivValue), callback, data);
    }

protected:
    void SaveBody(TqxWriter& writer, uint32_t) const override { writer.WriteInteger(ivValue); }
    void LoadBody(TqxReader& reader, uint32_t, int) override { ivValue = reader.ReadInt64(); }

private:
    int64_t ivValue;
};

class TqxExceptionDataBooleanValue final : public TqxExceptionDataBaseValue {
public:
    TqxExceptionDataBooleanValue(std::u16string_view name, bool value)
        : TqxExceptionDataBaseValue(name), bvValue(value) {}
    uint8_t GetValueType() const override { return edvtBoolean; }
    bool GetAsBoolean() const override { return bvValue; }
    TqxVariant GetAsVariant() const override { return TqxVariant(bvValue); }
    void WriteLines(int level, TqxExceptionDataLineCallback callback, void* data) const override {
        EmitNameValue(level, bvValue ? u"True" : u"False", callback, data);
    }

protected:
    void SaveBody(TqxWriter& writer, uint32_t) const override { writer.WriteBoolean(bvValue); }
    void LoadBody(TqxReader& reader, uint32_t, int) override { bvValue = reader.ReadBoolean(); }

private:
    bool bvValue;
};

class TqxExceptionDataFloatValue final : public TqxExceptionDataBaseValue {
public:
    TqxExceptionDataFloatValue(std::u16string_view name, double value)
        : TqxExceptionDataBaseValue(name), fvValue(value) {}
    uint8_t GetValueType() const override { return edvtFloat; }
    double GetAsReal() const override { return fvValue; }
    TqxVariant GetAsVariant() const override { return TqxVariant(fvValue); }
    void WriteLines(int level, TqxExceptionDataLineCallback callback, void* data) const override {
        EmitNameValue(level, qxFloatToStr(fvValue, qxDefaultFormatSettings()), callback, data);
    }

protected:
    void SaveBody(TqxWriter& writer, uint32_t) const override { writer.WriteFloat(fvValue); }
    void LoadBody(TqxReader& reader, uint32_t, int) override { fvValue = reader.ReadFloat(); }

private:
    double fvValue;
};

// Holds a value whose type is known only at run time. Scalar getters are inherited, so the
// variant's own conversions decide what succeeds.
class TqxExceptionDataVariantValue final : public TqxExceptionDataBaseValue {
public:
    TqxExceptionDataVariantValue(std::u16string_view name, TqxVariant value)
        : TqxExceptionDataBaseValue(name), vvValue(std::move(value)) {}
    uint8_t GetValueType() const override { return edvtVariant; }
    TqxVariant GetAsVariant() const override { return vvValue; }
    void WriteLines(int level, TqxExceptionDataLineCallback callback, void* data) const override {
        std::u16string text;
        // Null and empty are tested before any conversion so that they show as bare words. Strings
        // are quoted, which keeps a text 'NULL' distinct from a real null.
        if (vvValue.IsNull()) {
            text = u"NULL";
        } else if (vvValue.IsEmpty()) {
            text = u"EMPTY";
        } else if (vvValue.IsString()) {
            text = qxWideQuotedText(vvValue.AsString(), u'\'');
        } else {
            // A variant that cannot be converted to text shows its error message in place of the
            // value, so one bad value does not stop the listing of the whole tree. Exceptions of
            // other types still pass through.
            try {
                text = vvValue.AsString();
            } catch (const ErtlException& e) {
                text = std::u16string(u"[Error: ") + e.Message() + u"]";
            } catch (const EqxBaseException& e) {
                text = std::u16string(u"[Error: ") + e.Message() + u"]";
            }
        }
        EmitNameValue(level, text, callback, data);
    }

protected:
    void SaveBody(TqxWriter& writer, uint32_t) const override { writer.WriteVariant(vvValue); }
    void LoadBody(TqxReader& reader, uint32_t, int) override { vvValue = reader.ReadVariant(); }

private:
    TqxVariant vvValue;
};

// Children are kept through shared pointers in the order they were added, without a check for
// duplicate names. A child obtained from GetValue or AddContainer stays valid even after the
// container is gone.
class TqxExceptionDataContainer final : public TqxExceptionDataBaseValue,
                                        public IqxExceptionDataContainer {
public:
    explicit TqxExceptionDataContainer(std::u16string_view name)
        : TqxExceptionDataBaseValue(name) {}
    uint8_t GetValueType() const override { return edvtContainer; }
    IqxExceptionDataContainerPtr GetAsContainer() override {
        // Works only while a shared_ptr owns the object, which is why containers are created with
        // make_shared; otherwise shared_from_this throws. The static cast is possible because
        // TqxExceptionDataBaseValue itself is not a virtual base.
        return std::static_pointer_cast<TqxExceptionDataContainer>(shared_from_this());
    }

    void AddString(std::u16string_view name, std::u16string_view text) override {
        dcValues.push_back(std::make_shared<TqxExceptionDataStringValue>(name, text));
    }
    void AddInt64(std::u16string_view name, int64_t value) override {
        dcValues.push_back(std::make_shared<TqxExceptionDataIntegerValue>(name, value));
    }
    void AddBoolean(std::u16string_view name, bool value) override {
        dcValues.push_back(std::make_shared<TqxExceptionDataBooleanValue>(name, value));
    }
    void AddFloat(std::u16string_view name, double value) override {
        dcValues.push_back(std::make_shared<TqxExceptionDataFloatValue>(name, value));
    }
    void AddVariant(std::u16string_view name, const TqxVariant& value) override {
        dcValues.push_back(std::make_shared<TqxExceptionDataVariantValue>(name, value));
    }
    void AddCardinal(std::u16string_view name, uint32_t value) override {
        // Widening from unsigned keeps large values positive: 4294967295 stays that number and
        // does not become -1.
        AddInt64(name, static_cast<int64_t>(value));
    }
    IqxExceptionDataContainerPtr AddContainer(std::u16string_view name) override {
        // The list and the caller share the same object, so whatever the caller adds later appears
        // in this tree.
        auto c = std::make_shared<TqxExceptionDataContainer>(name);
        dcValues.push_back(c);
        return c;
    }
    int32_t GetCount() const override { return static_cast<int32_t>(dcValues.size()); }
    IqxExceptionDataValuePtr GetValue(int32_t index) const override {
        // The negative test must come before the cast to size_t below. On an empty container even
        // index 0 is refused.
        if (index < 0 || index >= GetCount())
            throw ERangeError(qxSRangeError);
        return dcValues[size_t(index)];
    }

    void WriteLines(int level, TqxExceptionDataLineCallback callback, void* data) const override {
        // The heading line is emitted even when there are no children.
        callback(Indent(level) + beName + u":", data);
        for (const auto& v : dcValues)
            v->WriteLines(level + 1, callback, data);
    }

    // Adds a value read from the reader.
    void Append(IqxExceptionDataValuePtr value) { dcValues.push_back(std::move(value)); }

protected:
    void SaveBody(TqxWriter& writer, uint32_t version) const override {
        // No count is stored; the end marker alone tells LoadBody where the children stop.
        writer.WriteListBegin();
        for (const auto& v : dcValues)
            v->SaveToWriter(writer, version);
        writer.WriteListEnd();
    }
    void LoadBody(TqxReader& reader, uint32_t version, int depth) override;

    void AddObjectData(std::u16string_view name, IqxExceptionData& data) override {
        // The sub-container is already in the tree when the object fills it, so values added
        // before an exception in AddExceptionData remain.
        data.AddExceptionData(*AddContainer(name));
    }
    bool AddStringList(std::u16string_view name, const TStringList& list) override {
        // False is returned before anything is added, so AddObject can fall back to a text value
        // under the same name.
        if (list.Count() == 0)
            return false;
        auto sub = AddContainer(name);
        for (int32_t i = 0; i < list.Count(); ++i) {
            const std::u16string& line = list.Strings(i);
            const size_t eq = line.find(u'=');
            // The first "=" splits the line: "a=b=c" gives name "a" and text "b=c". A line without
            // "=", or one starting with it, is kept whole under its zero-based index, so the third
            // line is named "[2]".
            if (eq != std::u16string::npos && eq > 0)
                sub->AddString(std::u16string_view(line).substr(0, eq),
                               std::u16string_view(line).substr(eq + 1));
            else
                sub->AddString(std::u16string(u"[") + qxIntToStr(i) + u"]", line);
        }
        return true;
    }

private:
    std::vector<IqxExceptionDataValuePtr> dcValues;
};

// Reads one complete value. For a container it recurses through LoadBody, which calls back here
// for each child with depth + 1.
std::shared_ptr<TqxExceptionDataBaseValue> readValue(TqxReader& reader, uint32_t version,
                                                     int depth) {
    // Bounds that recursion, so deeply nested input ends in an exception and not in an exhausted
    // stack. The root has depth 0; values at depth 64 are accepted and those at 65 refused.
    if (depth > qxMaxExceptionDataDepth)
        throw EqxBaseException(qxeIncompatibleStream);
    // Only the low seven bits select the type, so a stored 129 is read as 1, an integer value.
    const int32_t tag = reader.ReadInteger() & 0x7F;
    std::shared_ptr<TqxExceptionDataBaseValue> value;
    switch (tag) {
    case edvtString:
        // Name and content are placeholders here and in the other cases; LoadFromReader overwrites
        // them.
        value = std::make_shared<TqxExceptionDataStringValue>(u"", u"");
        break;
    case edvtInteger:
        value = std::make_shared<TqxExceptionDataIntegerValue>(u"", 0);
        break;
    case edvtBoolean:
        value = std::make_shared<TqxExceptionDataBooleanValue>(u"", false);
        break;
    case edvtFloat:
        value = std::make_shared<TqxExceptionDataFloatValue>(u"", 0.0);
        break;
    case edvtVariant:
        value = std::make_shared<TqxExceptionDataVariantValue>(u"", TqxVariant());
        break;
    case edvtContainer:
        value = std::make_shared<TqxExceptionDataContainer>(u"");
        break;
    default:
        throw EqxBaseException(qxeIncompatibleStream);
    }
    value->LoadFromReader(reader, version, depth);
    return value;
}

// Defined outside the class because it needs readValue, which in turn needs the complete container
// class.
void TqxExceptionDataContainer::LoadBody(TqxReader& reader, uint32_t version, int depth) {
    reader.ReadListBegin();
    while (!reader.EndOfList())
        dcValues.push_back(readValue(reader, version, depth + 1));
    reader.ReadListEnd();
}

// A character's position is its six-bit value. base64Value computes the inverse by ranges, so the
// two must change together.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps "b" to 1 + 26 = 27 and "0" to 52. Anything outside the alphabet gives -1, including "=",
// blanks and line breaks, so Base64 wrapped into lines is refused by the decoder.
int base64Value(char16_t c) {
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'+')
        return 62;
    if (c == u'/')
        return 63;
    return -1;
}

} // namespace

IqxExceptionDataContainerPtr qxNewExceptionDataContainer(std::u16string_view name) {
    return std::make_shared<TqxExceptionDataContainer>(name);
}

// Expects no "EDV" header: the reader must stand at the value's tag, and the caller supplies the
// version.
IqxExceptionDataValuePtr qxReadExceptionDataValue(TqxReader& reader, uint32_t version) {
    return readValue(reader, version, 0);
}

IqxExceptionDataValuePtr qxExceptionDataFromText(std::u16string_view text) {
    const std::string bytes = qxBase64Decode(text);
    TqxAnsiStringStream stream(bytes);
    TqxReader reader(stream);
    // The kind of the next value is checked before ReadIdent, so a stream that starts with
    // something else fails with qxeIncompatibleStream.
    if (reader.NextValue() != vaIdent)
        throw EqxBaseException(qxeIncompatibleStream);
    const std::u16string ident = reader.ReadIdent();
    if (ident.size() != 3 || !qxSameNameIC(ident, u"EDV"))
        throw EqxBaseException(qxeIncompatibleStream);
    // Kept in 64 bits until the range is checked; narrowing first would turn 4294967296 into
    // version 0.
    const int64_t storedVersion = qxReadUInt32(reader);
    if (storedVersion < 0 || storedVersion > int64_t(UINT32_MAX))
        throw EqxBaseException(qxeIncompatibleStream);
    const auto version = static_cast<uint32_t>(storedVersion);
    // Reading stops after the root value; bytes that follow it are not examined.
    return readValue(reader, version, 0);
}

// Packs three bytes into 24 bits and emits them as four six-bit digits: "EDV" is 0x454456, digits
// 17, 20, 17, 22, hence "RURW". Empty input gives an empty text, which qxBase64Decode does not
// accept.
std::u16string qxBase64Encode(std::string_view bytes) {
    std::u16string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = p[i];
        // Bytes past the end count as zero, and the digits that would hold only such bits become
        // "=" below. A lone "E" thus gives "RQ==".
        const uint32_t b1 = i + 1 < n ? p[i + 1] : 0;
        const uint32_t b2 = i + 2 < n ? p[i + 2] : 0;
        const uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        out += char16_t(kBase64Alphabet[(v >> 18) & 63]);
        out += char16_t(kBase64Alphabet[(v >> 12) & 63]);
        out += i + 1 < n ? char16_t(kBase64Alphabet[(v >> 6) & 63]) : u'=';
        out += i + 2 < n ? char16_t(kBase64Alphabet[v & 63]) : u'=';
    }
    return out;
}

std::string qxBase64Decode(std::u16string_view text) {
    // Also refuses an empty text. This failure is an ErtlException, while bad characters or
    // padding raise EqxBaseException, so callers that catch by type must expect both.
    if (text.size() <= 3 || text.size() % 4 != 0)
        throw ErtlException(u"Base64ToStr: illegal input length!");
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == u'=')
        ++pad;
    // A group with three "=" would leave six bits, too few for one byte.
    if (pad > 2)
        throw EqxBaseException(qxeIncompatibleStream);
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            const size_t at = i + k;
            int d;
            // Padding counts as zero digits to complete the group. An "=" before the trailing run
            // reaches base64Value and is refused.
            if (at >= text.size() - pad)
                d = 0;
            else if ((d = base64Value(text[at])) < 0)
                throw EqxBaseException(qxeIncompatibleStream);
            v = (v << 6) | uint32_t(d);
        }
        out += char(v >> 16);
        out += char((v >> 8) & 0xFF);
        out += char(v & 0xFF);
    }
    // Each group produced three bytes; this drops those that came from padding. "RQ==" decodes to
    // "E" and two zero bytes, and a pad of 2 leaves "E".
    out.resize(out.size() - pad);
    return out;
}

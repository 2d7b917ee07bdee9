/*
 * Checks the settings file mostly in memory: bytes are loaded, read or changed through the public
 * methods, and compared with the expected values or the exact output of ToBytes. Two tests share
 * one sample that gathers the odd cases of the format. The others build small inputs of their own
 * for rewriting, decoding and refused writes. Only the last test touches the disk, inside a
 * temporary folder.
 */
#include "platform/ini/qxpIniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <limits>
#include <optional>

namespace qxpIniFile_test {

// Takes the same parsing path as Open but needs no file on disk. The name given here matters only
// for error messages and UpdateFile, which is not called on these objects. The empty default
// fallback leaves badly encoded text to the UTF-8 decoder.
TqxpIniFile loaded(QByteArrayView bytes, TqxpIniFile::TqxpDecoder fallback = {}) {
    TqxpIniFile file(QStringLiteral("test.ini"), std::move(fallback));
    file.Load(bytes);
    return file;
}

// Holds duplicate keys, two sections differing only in case, and numbers one past each end of the
// 32-bit range. The last line has no line feed, so reading k under "unclosed" also covers the end
// of the text.
const char kSample[] = "top=before any section\n"
                       "; Plik=a comment\n"
                       "[Dane]\n"
                       "  Plik = /home/ala/karta.saj \n"
                       "quoted=\"  spaced  \"\n"
                       "single='x'\n"
                       "mixed=\"a'\n"
                       "empty=\n"
                       "dup=first\n"
                       "dup=second\n"
                       "# hash=1\n"
                       "no equals sign\n"
                       "[dane]\n"
                       "Plik=second section of the same name\n"
                       "[Widok]\n"
                       "Size=12\n"
                       "neg=-5\n"
                       "plus=+7\n"
                       "hex=$1F\n"
                       "hex2=0x10\n"
                       "max=2147483647\n"
                       "big=2147483648\n"
                       "min=-2147483648\n"
                       "small=-2147483649\n"
                       "junk=12a\n"
                       "sign=-\n"
                       "Maximized=1\n"
                       "flag=0\n"
                       "[ Spaced ]\n"
                       "k=v\n"
                       "[unclosed\n"
                       "k=u";

TEST(IniFile, FindsSectionsAndKeysWithoutRegardToCase) {
    const TqxpIniFile file = loaded(kSample);
    const struct {
        const char16_t* section;
        const char16_t* key;
        // No value means the key must not exist; an empty string means it exists with nothing
        // after the equals sign.
        std::optional<QString> value;
    } cases[] = {
        {u"dane", u"PLIK", QStringLiteral("/home/ala/karta.saj")},
        {u"DANE", u"quoted", QStringLiteral("  spaced  ")},
        {u"Dane", u"single", QStringLiteral("x")},
        {u"Dane", u"mixed", QStringLiteral("\"a'")},
        {u"Dane", u"empty", QString()},
        {u"Dane", u"dup", QStringLiteral("first")},
        {u"Dane", u"# hash", std::nullopt},
        {u"Dane", u"; Plik", std::nullopt},
        {u"Dane", u"no equals sign", std::nullopt},
        {u"Dane", u"top", std::nullopt},
        {u"", u"top", std::nullopt},
        {u"Spaced", u"k", QStringLiteral("v")},
        {u"unclosed", u"K", QStringLiteral("u")},
        {u"Brak", u"k", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringView(c.section).toString().toStdString() + "/" +
                     QStringView(c.key).toString().toStdString());
        EXPECT_EQ(file.ValueExists(c.section, c.key), c.value.has_value());
        // No entry in the table expects the text "default", so getting it back shows that the key
        // was not found.
        EXPECT_EQ(file.ReadString(c.section, c.key, QStringLiteral("default")),
                  c.value.value_or(QStringLiteral("default")));
    }
    // The list keeps both spellings of the repeated section, although lookups reach only the
    // first.
    EXPECT_EQ(file.Sections(),
              (std::vector<QString>{"Dane", "dane", "Widok", "Spaced", "unclosed"}));
}

TEST(IniFile, ReadsIntegersAndBooleansOrGivesTheDefault) {
    const TqxpIniFile file = loaded(kSample);
    // No key in the sample has this value, so a 99 can only be the default.
    const int32_t kDefault = 99;
    const struct {
        const char16_t* key;
        int32_t value;
    } integers[] = {
        {u"size", 12},        {u"neg", -5},
        {u"plus", 7},         {u"hex", 31},
        {u"hex2", 16},        {u"max", std::numeric_limits<int32_t>::max()},
        {u"big", kDefault},   {u"min", std::numeric_limits<int32_t>::min()},
        {u"small", kDefault}, {u"junk", kDefault},
        {u"sign", kDefault},  {u"missing", kDefault},
    };
    for (const auto& c : integers) {
        SCOPED_TRACE(QStringView(c.key).toString().toStdString());
        EXPECT_EQ(file.ReadInteger(u"Widok", c.key, kDefault), c.value);
    }
    // The first three defaults are the opposite of the expected answer, which proves that the
    // stored value was used. The last two calls expect the default itself, once for unreadable
    // text and once for a missing key.
    EXPECT_TRUE(file.ReadBool(u"Widok", u"maximized", false));
    EXPECT_TRUE(file.ReadBool(u"Widok", u"neg", false));
    EXPECT_FALSE(file.ReadBool(u"Widok", u"flag", true));
    EXPECT_TRUE(file.ReadBool(u"Widok", u"junk", true));
    EXPECT_FALSE(file.ReadBool(u"Widok", u"missing", false));
}

TEST(IniFile, RewriteKeepsEveryOtherLineInItsPlace) {
    for (const char* lineBreak : {"\n", "\r\n"}) {
        // Line breaks do not show in a failure message, so the trace gives their length: 1 for LF,
        // 2 for CR LF.
        SCOPED_TRACE(std::strlen(lineBreak));
        QByteArray text = "; settings\n"
                          "[Dane]\n"
                          "plik=old\n"
                          "; keep me\n"
                          "\n"
                          "[Obiekt A]\n"
                          "wersja=1.0.0.0\n";
        text.replace("\n", lineBreak);
        TqxpIniFile file = loaded(text);
        // Both names differ in case from the file. The header and the key must keep the file's
        // spelling, so the line becomes "plik=", not "Plik=".
        file.WriteString(u"DANE", u"Plik", u"nowy ł");
        // The two new keys must land below the comment and above the blank line, in the order of
        // the calls.
        file.WriteBool(u"Dane", u"Pl_Visible", true);
        file.WriteBool(u"Dane", u"Pd_Visible", false);
        // No such section exists yet, so it is added at the end, spelled as in this call.
        file.WriteInteger(u"widok", u"Size", -3);
        // Written after [widok] was added, yet it must go into the earlier [Obiekt A], whose lines
        // end where the new section starts.
        file.WriteString(u"obiekt a", u"Obiekt", u"/opt/a");

        QByteArray expected = "; settings\n"
                              "[Dane]\n"
                              "plik=nowy \xC5\x82\n"
                              "; keep me\n"
                              "Pl_Visible=1\n"
                              "Pd_Visible=0\n"
                              "\n"
                              "[Obiekt A]\n"
                              "wersja=1.0.0.0\n"
                              "Obiekt=/opt/a\n"
                              "[widok]\n"
                              "Size=-3\n";
        expected.replace("\n", lineBreak);
        EXPECT_EQ(file.ToBytes(), expected);
        EXPECT_EQ(file.ReadString(u"dane", u"plik", {}), QStringLiteral("nowy ł"));
        EXPECT_EQ(file.ReadInteger(u"Widok", u"size", 0), -3);
    }
    // Stray carriage returns before a line feed are part of the line break.
    const TqxpIniFile stray = loaded("[a]\nk=v\r\r\nJ\r\r");
    // The first line feed follows "]", which selects plain LF for the output. The last line loses
    // its carriage returns though no line feed follows them, and gains a line break when written.
    EXPECT_EQ(stray.ToBytes(), QByteArray("[a]\nk=v\nJ\n"));
    EXPECT_EQ(stray.ReadString(u"a", u"k", {}), QStringLiteral("v"));
    // A new file gets the line breaks the settings file always had.
    TqxpIniFile fresh = loaded("");
    // An empty value is allowed and leaves the bare "Plik=".
    fresh.WriteString(u"Dane", u"Plik", u"");
    EXPECT_EQ(fresh.ToBytes(), QByteArray("[Dane]\r\nPlik=\r\n"));
}

TEST(IniFile, TextThatIsNotUtf8GoesThroughTheFallbackDecoder) {
    // Captured by reference, so the count stays right even though the decoder is copied or moved
    // into the file object.
    int calls = 0;
    // Stands in for a code page: every byte is the character of that number.
    const auto latin1 = [&calls](QByteArrayView bytes) {
        ++calls;
        return QString::fromLatin1(bytes.data(), bytes.size());
    };
    // Valid UTF-8 must not reach the fallback. A byte-order mark left in the text would stop the
    // first line from starting with "[", and the section would not be found. The literal is split
    // before "d" because that letter would otherwise be read as part of the hex escape.
    const TqxpIniFile utf8 = loaded("\xEF\xBB\xBF[Dane]\nPlik=\xC5\x82\xC3\xB3"
                                    "d\xC5\xBA\n",
                                    latin1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(utf8.ReadString(u"Dane", u"Plik", {}), QStringLiteral("łódź"));

    // The byte B3 cannot start a UTF-8 character, so the decoder reports an error and the fallback
    // receives the bytes.
    TqxpIniFile other = loaded("[Dane]\nPlik=\xB3\xF3"
                               "d\n",
                               latin1);
    // One call in total: the text is converted whole, not line by line.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(other.ReadString(u"Dane", u"Plik", {}), QStringLiteral("\u00B3\u00F3d"));
    // Rewritten, the whole file is UTF-8.
    EXPECT_EQ(other.ToBytes(), QByteArray("[Dane]\nPlik=\xC2\xB3\xC3\xB3"
                                          "d\n"));

    // With no fallback the bad byte becomes U+FFFD, and the rest of the line is still read.
    const TqxpIniFile noFallback = loaded("[Dane]\nPlik=\xB3"
                                          "d\n");
    EXPECT_EQ(noFallback.ReadString(u"Dane", u"Plik", {}), QStringLiteral("\uFFFD"
                                                                          "d"));
}

TEST(IniFile, RefusesNamesAndValuesThatWouldNotReadBack) {
    // Each case breaks one rule. Written as it is, section "a]b" would read back as "a", key "k=1"
    // as key "k", and the value "v\nk2=x" would add a second key.
    const struct {
        const char16_t* section;
        const char16_t* key;
        const char16_t* value;
    } cases[] = {
        {u"", u"k", u"v"},    {u"a]b", u"k", u"v"}, {u"a\nb", u"k", u"v"}, {u" a", u"k", u"v"},
        {u"a", u"", u"v"},    {u"a", u"k=1", u"v"}, {u"a", u";k", u"v"},   {u"a", u"#k", u"v"},
        {u"a", u"[k", u"v"},  {u"a", u"k ", u"v"},  {u"a", u"k\r", u"v"},  {u"a", u"k", u"v\nk2=x"},
        {u"a", u"k", u"v\r"},
    };
    // One object serves all cases, and section a with key k already exists, so a bad value is
    // aimed at a line that could be overwritten.
    TqxpIniFile file = loaded("[a]\nk=old\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringView(c.section).toString().toStdString() + "/" +
                     QStringView(c.key).toString().toStdString());
        EXPECT_THROW(file.WriteString(c.section, c.key, c.value), EqxpIniFileError);
        // Compared after each refusal, because the exception must come before any change to the
        // contents.
        EXPECT_EQ(file.ToBytes(), QByteArray("[a]\nk=old\n"));
    }
}

TEST(IniFile, UpdateFileReplacesTheFileOrFailsLeavingNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("zorvik.ini"));
    // Nothing exists at this path yet, so Open has to give an empty file instead of failing.
    TqxpIniFile file = TqxpIniFile::Open(path, {});
    EXPECT_TRUE(file.Sections().empty());
    file.WriteString(u"Dane", u"Plik", u"a");
    file.UpdateFile();
    // The first update created the file; this second one goes over an existing file.
    file.WriteString(u"Dane", u"Plik", u"b");
    file.UpdateFile();
    EXPECT_EQ(TqxpIniFile::Open(path, {}).ReadString(u"Dane", u"Plik", {}), QStringLiteral("b"));
    // A single entry shows that no temporary copy was left beside the settings file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"zorvik.ini"});

    // The folder "missing" is never created, so there is nowhere to put the temporary copy and the
    // update fails at opening it.
    TqxpIniFile lost(dir.filePath(QStringLiteral("missing/zorvik.ini")), {});
    lost.WriteString(u"Dane", u"Plik", u"a");
    EXPECT_THROW(lost.UpdateFile(), EqxpIniFileError);
    // Folders are listed as well, to show that the failed update did not create the missing one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{"zorvik.ini"});
}

} // namespace qxpIniFile_test

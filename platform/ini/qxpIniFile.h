// Settings files in the INI format, read and written by our own code.
//
//   ; a comment                 lines starting with ";" or "#"
//   [Section]                   a section header
//   Key=Value                   one key and its value per line
//
// Sections and keys match without regard to letter case; where a name occurs
// twice the first one counts. Blanks around names and values are dropped and
// a value enclosed in a pair of matching quotes (' or ") loses them. Lines
// before the first section belong to no section. Booleans are written as 1
// and 0, and read as an integer that is not 0.
//
// A file is read as UTF-8 (a leading byte-order mark is dropped); a file that
// is not valid UTF-8 is handed whole to the fallback decoder given by the
// owner (the program passes code page 1250). It is always written as UTF-8.
//
// Rewriting keeps every line the program did not change as it was, in its
// place: a changed key keeps its spelling and position, a new key goes after
// the last line of its section that is not blank, a new section to the end of
// the file. The line breaks are those of the file read (CR LF for a new
// file). The file is replaced only by a complete, flushed copy.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

// A settings file that cannot be written, or a name or value that the format
// cannot hold.
class EqxpIniFileError : public std::runtime_error {
public:
    explicit EqxpIniFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class TqxpIniFile {
public:
    // Turns bytes that are not valid UTF-8 into text.
    using TqxpDecoder = std::function<QString(QByteArrayView bytes)>;

    // An empty file that will be written to fileName.
    TqxpIniFile(const QString& fileName, TqxpDecoder fallback);
    // Reads fileName; a missing or unreadable file reads as an empty one.
    static TqxpIniFile Open(const QString& fileName, TqxpDecoder fallback);

    const QString& FileName() const { return fileName_; }

    // Replaces the contents by the file held in bytes.
    void Load(QByteArrayView bytes);
    // The file as it would be written.
    QByteArray ToBytes() const;
    // Writes the file: a temporary copy beside it, flushed, renamed over it,
    // and the folder flushed. Raises EqxpIniFileError when it cannot.
    void UpdateFile() const;

    bool SectionExists(QStringView section) const;
    bool ValueExists(QStringView section, QStringView key) const;
    // The sections in file order.
    std::vector<QString> Sections() const;

    QString ReadString(QStringView section, QStringView key, const QString& byDefault) const;
    // Decimal, or hexadecimal after "$" or "0x", with an optional sign; any
    // other text, or a number outside 32 bits, gives the default.
    int32_t ReadInteger(QStringView section, QStringView key, int32_t byDefault) const;
    bool ReadBool(QStringView section, QStringView key, bool byDefault) const;

    // Raise EqxpIniFileError for names and values that would not read back as
    // written: a line break anywhere, a section name with "]", a key with "="
    // or starting with ";", "#" or "[", empty names, and names with blanks at
    // either end.
    void WriteString(QStringView section, QStringView key, QStringView value);
    void WriteInteger(QStringView section, QStringView key, int32_t value);
    void WriteBool(QStringView section, QStringView key, bool value);

private:
    // One line of the file; key and value are filled in for key lines.
    struct Line {
        QString text;
        bool isKey = false;
        QString key;
        QString value;
    };
    struct Section {
        QString header;          // the header line as read or written
        QString name;            // the name in it
        std::vector<Line> lines; // the lines after the header
    };

    Section* FindSection(QStringView name);
    Line* FindKey(QStringView section, QStringView key);
    const Section* FindSection(QStringView name) const;
    const Line* FindKey(QStringView section, QStringView key) const;

    QString fileName_;
    TqxpDecoder fallback_;
    // Lines before the first section header.
    std::vector<Line> preamble_;
    std::vector<Section> sections_;
    QString lineBreak_ = QStringLiteral("\r\n");
};

/*
 * Splits INI text into raw lines grouped under their sections, with the parsed key and value
 * stored beside each line's text. Reads go through FindKey to the parsed value, while ToBytes
 * joins the raw texts again, so lines nobody changed need no formatting. WriteString edits both
 * forms together, and the integer and boolean writers pass through it. Changes stay in memory
 * until UpdateFile puts them on disk.
 */
#include "platform/ini/qxpIniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace {

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isCommentOrBlank(QStringView trimmed) {
    return trimmed.isEmpty() || trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

// Removes one pair only, and only when both ends match: "x" gives x, while a value opening with "
// and closing with ' stays whole. The size check keeps a lone quote from counting as both ends.
QString unquoted(QString value) {
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

// The value of a digit in the base, -1 when it is none.
int digitValue(QChar c, int base) {
    int v = -1;
    if (c >= u'0' && c <= u'9')
        v = c.unicode() - u'0';
    else if (c >= u'a' && c <= u'f')
        v = c.unicode() - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        v = c.unicode() - u'A' + 10;
    // Letters are valued before the base is considered, so an "a" in a decimal number arrives here
    // as 10 and is turned down.
    return v < base ? v : -1;
}

// Leaves out untouched on failure. The sign is taken before the base prefix, so -$1F reads as -31
// and $-1F is rejected.
bool parseInteger(QStringView text, int32_t& out) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(u'$')) {
        base = 16;
        text = text.mid(1);
    } else if (text.startsWith(u"0x") || text.startsWith(u"0X")) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return false;
    // The magnitude is gathered as a positive number, and the negative range reaches one further:
    // 2147483648 is accepted after a minus sign only.
    const int64_t limit = negative ? int64_t{std::numeric_limits<int32_t>::max()} + 1
                                   : std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    for (QChar c : text) {
        const int d = digitValue(c, base);
        if (d < 0)
            return false;
        value = value * base + d;
        // Checking after each digit keeps value at or below 2^31 before the next multiplication,
        // so even a very long run of digits cannot overflow the 64-bit total.
        if (value > limit)
            return false;
    }
    out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

[[noreturn]] void refuse(const QString& fileName, QStringView section, QStringView key) {
    // The three-argument arg() fills the places in one pass, so a section or key that itself
    // contains "%1" is shown as it is.
    throw EqxpIniFileError(
        QStringLiteral("Nie można zapisać w pliku %1 klucza \"%3\" sekcji \"%2\": niedozwolona "
                       "nazwa lub wartość.")
            .arg(fileName, section.toString(), key.toString()));
}

bool hasLineBreak(QStringView text) {
    return text.contains(u'\n') || text.contains(u'\r');
}

bool validName(QStringView name) {
    // Load trims names, so one with outer blanks would come back shorter than it was written.
    return !name.isEmpty() && !hasLineBreak(name) && name.trimmed().size() == name.size();
}

} // namespace

TqxpIniFile::TqxpIniFile(const QString& fileName, TqxpDecoder fallback)
    : fileName_(fileName), fallback_(std::move(fallback)) {}

TqxpIniFile TqxpIniFile::Open(const QString& fileName, TqxpDecoder fallback) {
    TqxpIniFile file(fileName, std::move(fallback));
    QFile in(fileName);
    if (in.open(QIODevice::ReadOnly))
        file.Load(in.readAll());
    return file;
}

void TqxpIniFile::Load(QByteArrayView bytes) {
    preamble_.clear();
    sections_.clear();
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    // The error flag is set by the decoding above, so it has to be read afterwards. With an empty
    // fallback the text stays as decoded, with replacement characters for the bad bytes.
    if (utf8.hasError() && fallback_)
        text = fallback_(bytes);

    const qsizetype firstBreak = text.indexOf(u'\n');
    // The first line feed decides for the whole file, so a file with mixed breaks is written back
    // with one kind. The test for firstBreak > 0 also covers -1, when there is no character before
    // it to look at.
    lineBreak_ = firstBreak > 0 && text[firstBreak - 1] == u'\r' ? QStringLiteral("\r\n")
                                                                 : QStringLiteral("\n");
    if (firstBreak < 0)
        lineBreak_ = QStringLiteral("\r\n");

    QStringView rest(text);
    while (!rest.isEmpty()) {
        qsizetype end = rest.indexOf(u'\n');
        QStringView raw = end < 0 ? rest : rest.first(end);
        // A line feed at the very end leaves rest empty and ends the loop, so it adds no extra
        // blank line.
        rest = end < 0 ? QStringView() : rest.mid(end + 1);
        // Every carriage return before the line feed belongs to the break.
        while (raw.endsWith(u'\r'))
            raw.chop(1);

        Line line;
        line.text = raw.toString();
        const QStringView trimmed = raw.trimmed();
        if (trimmed.startsWith(u'[')) {
            QStringView name = trimmed.mid(1);
            const qsizetype close = name.indexOf(u']');
            // Text after the bracket is left out of the name but survives in the header. Without a
            // closing bracket the rest of the line is the name.
            if (close >= 0)
                name = name.first(close);
            sections_.push_back(Section{line.text, name.trimmed().toString(), {}});
            continue;
        }
        // The first equals sign splits the line, so a=b=c is key a with value b=c.
        const qsizetype equals = raw.indexOf(u'=');
        if (!isCommentOrBlank(trimmed) && equals >= 0) {
            line.key = raw.first(equals).trimmed().toString();
            // Trimming comes before unquoting, so blanks inside the quotes are kept.
            line.value = unquoted(raw.mid(equals + 1).trimmed().toString());
            // A line such as "=x" has no name to look up; it is kept as plain text.
            line.isKey = !line.key.isEmpty();
        }
        (sections_.empty() ? preamble_ : sections_.back().lines).push_back(std::move(line));
    }
}

QByteArray TqxpIniFile::ToBytes() const {
    QString text;
    for (const Line& line : preamble_)
        text += line.text + lineBreak_;
    for (const Section& section : sections_) {
        text += section.header + lineBreak_;
        for (const Line& line : section.lines)
            text += line.text + lineBreak_;
    }
    return text.toUtf8();
}

void TqxpIniFile::UpdateFile() const {
    const QString failure = QStringLiteral("Nie można zapisać pliku %1.").arg(fileName_);
    QSaveFile out(fileName_);
    const QByteArray bytes = ToBytes();
    // The order matters: commit, which renames the temporary copy over the file, is reached only
    // after every byte was accepted. On an earlier failure the old file stays as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw EqxpIniFileError(failure);
    // The rename is durable only once the folder is flushed.
    const QByteArray folder = QFile::encodeName(QFileInfo(fileName_).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    // The new file is already in place here; this failure means the rename may not survive a power
    // loss, not that the old contents are back.
    if (!synced)
        throw EqxpIniFileError(failure);
}

TqxpIniFile::Section* TqxpIniFile::FindSection(QStringView name) {
    for (Section& section : sections_)
        if (sameName(section.name, name))
            return &section;
    return nullptr;
}

// Searches only the first section of that name, so keys under a later duplicate are not found. The
// pointer leads into the vectors and is good only until lines or sections are added.
TqxpIniFile::Line* TqxpIniFile::FindKey(QStringView section, QStringView key) {
    Section* s = FindSection(section);
    if (!s)
        return nullptr;
    for (Line& line : s->lines)
        if (line.isKey && sameName(line.key, key))
            return &line;
    return nullptr;
}

// The cast is sound because the non-const search changes nothing.
const TqxpIniFile::Section* TqxpIniFile::FindSection(QStringView name) const {
    return const_cast<TqxpIniFile*>(this)->FindSection(name);
}

const TqxpIniFile::Line* TqxpIniFile::FindKey(QStringView section, QStringView key) const {
    return const_cast<TqxpIniFile*>(this)->FindKey(section, key);
}

bool TqxpIniFile::SectionExists(QStringView section) const {
    return FindSection(section) != nullptr;
}

bool TqxpIniFile::ValueExists(QStringView section, QStringView key) const {
    return FindKey(section, key) != nullptr;
}

std::vector<QString> TqxpIniFile::Sections() const {
    std::vector<QString> names;
    for (const Section& section : sections_)
        names.push_back(section.name);
    return names;
}

QString TqxpIniFile::ReadString(QStringView section, QStringView key,
                                const QString& byDefault) const {
    const Line* line = FindKey(section, key);
    return line ? line->value : byDefault;
}

int32_t TqxpIniFile::ReadInteger(QStringView section, QStringView key, int32_t byDefault) const {
    const Line* line = FindKey(section, key);
    int32_t value = 0;
    return line && parseInteger(line->value, value) ? value : byDefault;
}

// The default travels as 1 or 0, so a missing key or text such as "yes" gives it back unchanged.
bool TqxpIniFile::ReadBool(QStringView section, QStringView key, bool byDefault) const {
    return ReadInteger(section, key, byDefault ? 1 : 0) != 0;
}

void TqxpIniFile::WriteString(QStringView section, QStringView key, QStringView value) {
    // All checks come before the first change, so a refused call leaves the contents as they were.
    if (!validName(section) || section.contains(u']') || !validName(key) || key.contains(u'=') ||
        key.startsWith(u';') || key.startsWith(u'#') || key.startsWith(u'[') || hasLineBreak(value))
        refuse(fileName_, section, key);

    if (Line* line = FindKey(section, key)) {
        line->text = line->key + u'=' + value.toString();
        // Stored as Load would parse it, so a value written inside quotes reads the same now as
        // after reloading.
        line->value = unquoted(value.trimmed().toString());
        return;
    }
    Line line{key.toString() + u'=' + value.toString(), true, key.toString(),
              unquoted(value.trimmed().toString())};
    Section* target = FindSection(section);
    if (!target) {
        sections_.push_back(Section{u'[' + section.toString() + u']', section.toString(), {}});
        // Taken after push_back, which may move the sections and leave older pointers dangling.
        target = &sections_.back();
    }
    auto at = target->lines.end();
    // Steps back over trailing blank lines so that the gap before the next section stays below the
    // new key. A section of blank lines only gets the key right under its header.
    while (at != target->lines.begin() && std::prev(at)->text.trimmed().isEmpty())
        --at;
    target->lines.insert(at, std::move(line));
}

void TqxpIniFile::WriteInteger(QStringView section, QStringView key, int32_t value) {
    WriteString(section, key, QString::number(value));
}

void TqxpIniFile::WriteBool(QStringView section, QStringView key, bool value) {
    WriteString(section, key, value ? u"1" : u"0");
}

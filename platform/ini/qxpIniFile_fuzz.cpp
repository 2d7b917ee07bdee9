// Any bytes read as a settings file: no crash, and what is written reads back
// to the same file and the same values.
#include "platform/ini/qxpIniFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto fallback = [](QByteArrayView bytes) {
        return QString::fromLatin1(bytes.data(), bytes.size());
    };
    TqxpIniFile first(QStringLiteral("fuzz.ini"), fallback);
    first.Load(QByteArrayView(data, static_cast<qsizetype>(size)));
    const QByteArray written = first.ToBytes();

    TqxpIniFile second(QStringLiteral("fuzz.ini"), fallback);
    second.Load(written);
    if (second.ToBytes() != written || second.Sections() != first.Sections())
        std::abort();
    for (const QString& section : first.Sections())
        for (const char16_t* key : {u"Plik", u"Name", u"Size", u"wersja", u"Obiekt"})
            if (first.ReadString(section, key, QStringLiteral("\1")) !=
                second.ReadString(section, key, QStringLiteral("\1")))
                std::abort();
    // A plain value written under any section either reads back as it was,
    // also from the written file, or is refused.
    const QString value =
        QString::fromLatin1(written.left(40)).remove(u'"').remove(u'\'').trimmed();
    for (const QString& section : first.Sections()) {
        try {
            second.WriteString(section, u"Plik", value);
        } catch (const EqxpIniFileError&) {
            continue;
        }
        TqxpIniFile third(QStringLiteral("fuzz.ini"), fallback);
        third.Load(second.ToBytes());
        if (second.ReadString(section, u"Plik", {}) != value ||
            third.ReadString(section, u"Plik", {}) != value)
            std::abort();
    }
    return 0;
}

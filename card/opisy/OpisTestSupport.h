// What the tests of the detail stylesheets share: the fixtures of the
// stand-in, a document turned into HTML, and the labels and link addresses
// of the output.
#pragma once

#include "platform/xml/qxpXml.h"
#include "platform/xml/qxpXslt.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <string>

namespace opis_test_support {

inline std::string Plik(const char* aNazwa) {
    QFile file(QStringLiteral(QX_TESTDATA_DIR "/standin/") + QString::fromUtf8(aNazwa));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << aNazwa;
    return file.readAll().toStdString();
}

inline QString Html(const char* aStylesheet, const std::string& aDokument) {
    const TqxpXslStylesheet stylesheet(aStylesheet);
    return QString::fromStdString(stylesheet.Transform(TqxpXmlDocument::Parse(aDokument)));
}

// Every capture of aWzor in aHtml, in order.
inline QStringList Wszystkie(const QString& aHtml, const QString& aWzor) {
    const QRegularExpression pattern(aWzor);
    QStringList found;
    for (const auto& m : pattern.globalMatch(aHtml))
        found << m.captured(1);
    return found;
}

// The labels of the rows, in order.
inline QStringList Etykiety(const QString& aHtml) {
    return Wszystkie(aHtml, QStringLiteral("<td id=\"col1\">(.*?)</td>"));
}

inline QStringList Adresy(const QString& aHtml) {
    return Wszystkie(aHtml, QStringLiteral("href=\"([^\"]*)\""));
}

} // namespace opis_test_support

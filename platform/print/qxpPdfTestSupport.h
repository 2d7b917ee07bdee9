// For tests: the PDF printer put in place by the environment for the life of
// an object, the answer to the file question of "Plik PDF", and what
// poppler's tools (pdfinfo, pdftotext, pdftoppm) read from the file written.
#pragma once

#include "platform/ui/qxpModalAnswers.h"

#include <QBuffer>
#include <QByteArray>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

// Sets QX_PDF_PRINTER (and the paper and resolution) while it lives; an
// empty file name means no printer. What was set before comes back after.
class TqxpPdfPrinterEnv {
public:
    explicit TqxpPdfPrinterEnv(const QString& file, const QString& paper = QStringLiteral("A4"),
                               int dpi = 600)
        : saved_{Save("QX_PDF_PRINTER"), Save("QX_PDF_PRINTER_PAPER"),
                 Save("QX_PDF_PRINTER_DPI")} {
        qputenv("QX_PDF_PRINTER", file.toUtf8());
        qputenv("QX_PDF_PRINTER_PAPER", paper.toUtf8());
        qputenv("QX_PDF_PRINTER_DPI", QByteArray::number(dpi));
    }
    ~TqxpPdfPrinterEnv() {
        Restore("QX_PDF_PRINTER", saved_[0]);
        Restore("QX_PDF_PRINTER_PAPER", saved_[1]);
        Restore("QX_PDF_PRINTER_DPI", saved_[2]);
    }
    TqxpPdfPrinterEnv(const TqxpPdfPrinterEnv&) = delete;
    TqxpPdfPrinterEnv& operator=(const TqxpPdfPrinterEnv&) = delete;

private:
    static std::optional<QByteArray> Save(const char* name) {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name);
    }
    static void Restore(const char* name, const std::optional<QByteArray>& value) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

    std::optional<QByteArray> saved_[3];
};

// Queues the answer to the next modal window, which must be the file question
// of "Plik PDF": file chosen, or the question cancelled when file is empty.
// *asked (when given) is set when the question was shown.
inline void qxpAnswerPdfFile(const QString& file, bool* asked = nullptr) {
    qxpQueueModalAnswer(TqxpModalAnswer::Action([file, asked](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        if (asked)
            *asked = dialog != nullptr;
        if (!dialog) {
            window->close();
            return;
        }
        if (file.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(file);
        QMetaObject::invokeMethod(dialog, "accept");
    }));
}

// The standard output of program run with arguments; empty when it failed.
inline QByteArray qxpRunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// A field of pdfinfo's report ("Pages", "Title"...), trimmed.
inline QString qxpPdfInfo(const QString& file, const QString& field) {
    const QString report = QString::fromUtf8(qxpRunTool(QStringLiteral("pdfinfo"), {file}));
    const QRegularExpression line(QStringLiteral("^%1:\\s*(.*)$")
                                      .arg(QRegularExpression::escape(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(report);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

inline int qxpPdfPages(const QString& file) {
    return qxpPdfInfo(file, QStringLiteral("Pages")).toInt();
}

// The text of page (from 1).
inline QString qxpPdfText(const QString& file, int page) {
    const QString number = QString::number(page);
    return QString::fromUtf8(qxpRunTool(QStringLiteral("pdftotext"),
                                        {QStringLiteral("-f"), number, QStringLiteral("-l"), number,
                                         QStringLiteral("-layout"), file, QStringLiteral("-")}));
}

// The box of the pixels darker than half grey within area (the whole image
// when area is empty), or an empty rectangle when there are none.
inline QRect qxpInk(const QImage& image, QRect area = {}) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    if (area.isEmpty())
        area = grey.rect();
    int left = grey.width(), top = grey.height(), right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = area.left(); x <= area.right(); ++x)
            if (row[x] < 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Page (from 1) rendered in grey at dpi pixels per inch, without smoothing of
// lines and text (so that a line stays one run of dark pixels).
inline QImage qxpPdfRaster(const QString& file, int page, int dpi) {
    const QString number = QString::number(page);
    const QByteArray pgm = qxpRunTool(
        QStringLiteral("pdftoppm"),
        {QStringLiteral("-f"), number, QStringLiteral("-l"), number, QStringLiteral("-r"),
         QString::number(dpi), QStringLiteral("-gray"), QStringLiteral("-aa"), QStringLiteral("no"),
         QStringLiteral("-aaVector"), QStringLiteral("no"), file});
    QBuffer buffer;
    buffer.setData(pgm);
    QImageReader reader(&buffer, "PGM");
    reader.setAllocationLimit(0); // a page at 600 dpi passes Qt's limit
    return reader.read();
}

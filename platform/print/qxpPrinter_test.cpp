#include "platform/print/qxpPrinter.h"

#include "platform/print/qxpPdfTestSupport.h"
#include "platform/ui/qxpUiTesting.h"

#include <QPainter>
#include <QPicture>
#include <QPrinter>

#include <cmath>

namespace qxpPrinter_test {

class Printer : public TqxpUiTest {
protected:
    QTemporaryDir dir_;
    QString Pdf() const { return dir_.filePath(QStringLiteral("wydruk.pdf")); }
};

TEST_F(Printer, ThePdfPrinterIsTheOnlyOneAndHasThePaperAndResolutionOfTheEnvironment) {
    const struct {
        const char* paper;
        int dpi;
        int widthMM, heightMM;
    } cases[] = {{"A4", 600, 210, 297}, {"A5", 300, 148, 210}, {"Letter", 72, 216, 279}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paper);
        TqxpPdfPrinterEnv env(Pdf(), QString::fromLatin1(c.paper), c.dpi);
        EXPECT_EQ(qxpPrinter().Printers(), QStringList{QString::fromUtf16(kqxpPdfPrinterName)});
        EXPECT_EQ(qxpPrinter().PrinterIndex(), 0);
        ASSERT_NE(qxpPrinter().Device(), nullptr);
        const TqxpPageGeometry g = qxpPrinter().Geometry();
        EXPECT_EQ(g.X, c.dpi);
        EXPECT_EQ(g.Y, c.dpi);
        EXPECT_EQ(g.HS, c.widthMM);
        EXPECT_EQ(g.VS, c.heightMM);
        // The whole page is printable: its size in pixels, give or take
        // the rounding of a size in points.
        EXPECT_NEAR(g.W, c.widthMM * c.dpi / 25.4, 3.0);
        EXPECT_NEAR(g.H, c.heightMM * c.dpi / 25.4, 3.0);
        EXPECT_DOUBLE_EQ(g.px, double(g.W) / g.HS);
        EXPECT_DOUBLE_EQ(g.py, double(g.H) / g.VS);
    }
}

// No printer: the PDF file writer alone, on an A4 page, which asks for its
// file before a print job; the answer is where the job writes.
TEST_F(Printer, WithoutAPrinterThePdfFileWriterAsksForItsFile) {
    TqxpPdfPrinterEnv env(QString{});
    EXPECT_EQ(qxpPrinter().Printers(), QStringList{QString::fromUtf16(kqxpPdfFileName)});
    EXPECT_EQ(qxpPrinter().PrinterIndex(), 0);
    QPrinter* printer = qxpPrinter().Device();
    ASSERT_NE(printer, nullptr);
    EXPECT_EQ(printer->outputFormat(), QPrinter::PdfFormat);
    const TqxpPageGeometry g = qxpPrinter().Geometry();
    EXPECT_EQ(g.HS, 210);
    EXPECT_EQ(g.VS, 297);

    bool asked = false;
    qxpAnswerPdfFile(QString(), &asked);
    EXPECT_FALSE(qxpPrinter().ChooseFile(nullptr));
    EXPECT_TRUE(asked);

    qxpAnswerPdfFile(Pdf(), &asked);
    ASSERT_TRUE(qxpPrinter().ChooseFile(nullptr));
    EXPECT_TRUE(asked);
    {
        QPainter painter(qxpPrinter().Device());
        painter.drawText(100, 200, QStringLiteral("plik"));
    }
    EXPECT_EQ(qxpPdfPages(Pdf()), 1);
    EXPECT_TRUE(qxpPdfText(Pdf(), 1).contains(QStringLiteral("plik")));
    EXPECT_TRUE(qxpPdfInfo(Pdf(), QStringLiteral("Page size")).contains(QStringLiteral("A4")));

    // A printer of the environment asks nothing.
    TqxpPdfPrinterEnv pdf(Pdf());
    EXPECT_TRUE(qxpPrinter().ChooseFile(nullptr));
}

TEST_F(Printer, APrintJobWritesItsPagesAndTitle) {
    TqxpPdfPrinterEnv env(Pdf());
    qxpPrinter().SetTitle(QStringLiteral("Tytul"));
    QPrinter* printer = qxpPrinter().Device();
    ASSERT_NE(printer, nullptr);
    {
        QPainter painter(printer);
        painter.drawText(100, 200, QStringLiteral("pierwsza"));
        printer->newPage();
        painter.drawText(100, 200, QStringLiteral("druga"));
    }
    EXPECT_EQ(qxpPdfPages(Pdf()), 2);
    EXPECT_EQ(qxpPdfInfo(Pdf(), QStringLiteral("Title")), QStringLiteral("Tytul"));
    EXPECT_TRUE(qxpPdfText(Pdf(), 2).contains(QStringLiteral("druga")));
    EXPECT_TRUE(qxpPdfInfo(Pdf(), QStringLiteral("Page size")).contains(QStringLiteral("A4")));
}

// A page recorded in printer pixels comes out at the same pixels on the
// printer and on an image, and a scaled painter shows it smaller: a picture
// played as it is would be scaled by the printer's resolution.
TEST_F(Printer, APageIsPlayedOnePrinterPixelToOneUnit) {
    TqxpPdfPrinterEnv env(Pdf());
    QPrinter* printer = qxpPrinter().Device();
    ASSERT_NE(printer, nullptr);
    const QRect box(600, 1200, 1800, 600);
    QPicture page;
    {
        QPainter painter(&page);
        painter.fillRect(box, Qt::black);
    }
    QImage full(printer->width(), printer->height(), QImage::Format_Grayscale8);
    full.fill(Qt::white);
    {
        QPainter painter(&full);
        qxpPlayPage(painter, page);
    }
    EXPECT_EQ(qxpInk(full), box);

    QImage small(printer->width() / 10, printer->height() / 10, QImage::Format_Grayscale8);
    small.fill(Qt::white);
    {
        QPainter painter(&small);
        painter.scale(0.1, 0.1);
        qxpPlayPage(painter, page);
    }
    EXPECT_EQ(qxpInk(small), QRect(60, 120, 180, 60));

    {
        QPainter painter(printer);
        qxpPlayPage(painter, page);
    }
    const QImage raster = qxpPdfRaster(Pdf(), 1, 600);
    ASSERT_FALSE(raster.isNull()) << qxpPdfPages(Pdf());
    const QRect printed = qxpInk(raster);
    EXPECT_LE(std::abs(printed.left() - box.left()), 1);
    EXPECT_LE(std::abs(printed.top() - box.top()), 1);
    EXPECT_LE(std::abs(printed.width() - box.width()), 2);
    EXPECT_LE(std::abs(printed.height() - box.height()), 2);
}

} // namespace qxpPrinter_test

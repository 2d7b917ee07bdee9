// The printable rich edit: its page geometry, header and footer, the page
// loop, printing, and the check for a printer.
#include "card/components/RicheditPR3.h"

#include "card/components/RicheditPR3_Preview.h"
#include "card/components/RicheditPR3_PrintRange.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/print/qxpPdfTestSupport.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpUiTesting.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImageReader>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolButton>
#include <QWheelEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>
#include <memory>

namespace RicheditPR3_test {

// Gives a test a control with fixed fonts, margins and header and footer texts, and a temporary
// directory for the output. The printer is not part of the fixture: a test makes its own
// TqxpPdfPrinterEnv, and must do so before Stron, Print_RTF or Preview, because these work with
// the printer that is current when they run.
class RichEditPR3 : public TqxpUiTest {
protected:
    void SetUp() override {
        edit_ = std::make_unique<TRichEditPR3>(nullptr);
        // A named font and size, so that line heights, and with them the page breaks, do not
        // follow the desktop's default font.
        QFont font(QStringLiteral("Liberation Serif"));
        font.setPointSize(12);
        edit_->setFont(font);
        edit_->document()->setDefaultFont(font);
        edit_->header_Font = font;
        edit_->footer_Font = font;
        // The card print's settings.
        edit_->Margin_left = edit_->Margin_right = edit_->Margin_top = edit_->Margin_bottom = 20;
        edit_->header_height = edit_->footer_height = 15;
        edit_->header_align = edit_->footer_align = mal_center;
        edit_->header_text = QStringLiteral("Karta informacyjna pracy");
        edit_->footer_text = QStringLiteral("strona &p");
    }

    // The directory is new for the test, so a file found here was written by that test, and a
    // missing file proves that nothing was printed.
    QString Pdf() const { return dir_.filePath(QStringLiteral("wydruk.pdf")); }

    // The pages the text takes on the current printer.
    int Policz() {
        // Runs the control's real page loop without output: the pages are drawn over one another
        // into a picture that is thrown away, and the page callback does nothing. The geometry is
        // the current printer's, so the count agrees with a later print on it.
        QPrinter* printer = qxpPrinter().Device();
        QPicture picture;
        QPainter painter(&picture);
        return edit_->Pages(
            qxpPageGeometry(*printer), printer, [&](int) -> QPainter& { return painter; },
            [](int, bool) {});
    }

    // Adds numbered paragraphs until the text takes pages pages.
    void Stron(int pages) {
        // Five one-line paragraphs are far less than a page, so the count grows by at most one a
        // round and the loop stops at exactly the pages asked for. Each paragraph ends with a line
        // break, which leaves an empty block at the end of the document. For one page nothing is
        // added, since an empty text already takes one.
        QTextCursor cursor(edit_->document());
        cursor.movePosition(QTextCursor::End);
        int number = 0;
        while (Policz() < pages)
            for (int i = 0; i < 5; ++i)
                cursor.insertText(QStringLiteral("Akapit %1 opisu pracy badawczej.\n").arg(++number));
    }

    QTemporaryDir dir_;
    std::unique_ptr<TRichEditPR3> edit_;
};

// The longest run of dark pixels in row y: its first pixel and its length.
std::pair<int, int> Ciag(const QImage& image, int y) {
    // The image must be Format_Grayscale8, because a row is read as one byte a pixel; values below
    // 128 count as dark. Of equal runs the leftmost is kept, and a row without dark pixels gives
    // {-1, 0}. For the pixels 255 0 0 255 0 0 0 the run of 2 at 1 is replaced by the run of 3 at
    // 4, so the result is {4, 3}.
    const uchar* row = image.constScanLine(y);
    int best = 0, bestStart = -1;
    // The header has no step: a pass skips one light pixel or a whole dark run, so the inner
    // loop's progress is not counted twice.
    for (int x = 0; x < image.width();) {
        if (row[x] >= 128) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < image.width() && row[x] < 128)
            ++x;
        if (x - start > best) {
            best = x - start;
            bestStart = start;
        }
    }
    return {bestStart, best};
}

// The row of the longest dark run between top and bottom.
int LineRow(const QImage& image, int top, int bottom) {
    // Both ends are searched and must lie within the image. A ruled line wins over text, whose
    // rows break into runs no wider than a stroke or a letter. Of equally long rows the topmost is
    // returned, and -1 when none has a dark pixel.
    int best = 0, row = -1;
    for (int y = top; y <= bottom; ++y)
        if (Ciag(image, y).second > best) {
            best = Ciag(image, y).second;
            row = y;
        }
    return row;
}

TEST_F(RichEditPR3, IsARichEditWithItsOwnFonts) {
    // The class name reported for the control is the plain rich edit's, although the object is a
    // TRichEditPR3.
    EXPECT_EQ(qxpClassName(edit_.get()), QStringLiteral("TRichEdit"));
    // A second control, because SetUp has already changed the defaults of edit_.
    TRichEditPR3 fresh(nullptr);
    EXPECT_EQ(fresh.header_Font, fresh.font());
    EXPECT_EQ(fresh.footer_Font, fresh.font());
    EXPECT_TRUE(fresh.header_text.isEmpty());
    EXPECT_EQ(fresh.header_height, 0);
    EXPECT_EQ(fresh.footer_line, 0);
    EXPECT_EQ(fresh.header_align, mal_left);
    EXPECT_FALSE(fresh.footer_lock);
    EXPECT_EQ(fresh.Margin_bottom, 0);
    EXPECT_TRUE(fresh.mpliki.isEmpty());
    // The fonts are copies: the control's font may change under them.
    QFont big = fresh.font();
    big.setPointSize(30);
    fresh.setFont(big);
    EXPECT_NE(fresh.header_Font.pointSize(), 30);
    // Pins the enum to one byte and mal_right to 2, so that a changed underlying type or a
    // reordered list shows here.
    EXPECT_EQ(sizeof(TMy_Align), 1u);
    EXPECT_EQ(int(mal_right), 2);
}

TEST_F(RichEditPR3, TheTextRectangleFollowsTheMarginsInTwipsRoundingHalvesToEven) {
    // 10 pixels a millimetre at 254 pixels an inch.
    TqxpPageGeometry g{2100, 2970, 254, 254, 210, 297, 10.0, 10.0};
    // The pixels are converted to twips with the fraction dropped: the left edge 1133.86 gives
    // 1133, and the top, 150 x 1440 / 254 = 850.39, gives 850. The right edge is 10771.65 before
    // the cut, and the bottom, (2970 - 250) x 1440 / 254, is 15420.47.
    TRichEditPR3 edit(nullptr);
    edit.Margin_left = 20;
    edit.Margin_top = 15;
    edit.Margin_right = 20;
    edit.Margin_bottom = 25;
    // 20 mm: 200 px, 288000 / 254; the right edge (2100 - 200) x 1440 / 254.
    EXPECT_EQ(edit.TextRect(g), (TTwipRect{1133, 850, 10771, 15420}));
    // 2.5 px a millimetre: one millimetre rounds to 2 pixels, not 3.
    g = TqxpPageGeometry{25, 25, 100, 100, 10, 10, 2.5, 2.5};
    // The rounding to pixels shows in the right and bottom edges: (25 - 2) x 1440 / 100 = 331.2
    // gives 331, where 3 pixels would give 316. The left and top edges equal 2.5 x 1440 / 100 =
    // 36, the margin without that rounding; 2 whole pixels would give 28.
    edit.Margin_left = edit.Margin_top = edit.Margin_right = edit.Margin_bottom = 1;
    EXPECT_EQ(edit.TextRect(g), (TTwipRect{36, 36, 331, 331}));
}

TEST_F(RichEditPR3, TheDeviceFontHasTheSizeInDevicePixelsAndAFaceNameOf31Characters) {
    // The pixel size is points x Y / 72, rounded to the nearest, with halves to even: 10 x 96 / 72
    // = 13.33 gives 13 and 11 x 300 / 72 = 45.83 gives 46. The last two are the halves: 3 x 60 /
    // 72 = 2.5 goes down to 2, and 3 x 36 / 72 = 1.5 goes up to 2.
    const struct {
        double points;
        int Y;
        int pixels;
    } sizes[] = {{12, 600, 100}, {10, 96, 13}, {11, 300, 46}, {3, 60, 2}, {3, 36, 2}};
    for (const auto& s : sizes) {
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPointSizeF(s.points);
        EXPECT_EQ(TRichEditPR3::Select_Font(font, s.Y).pixelSize(), s.pixels)
            << s.points << " pt at " << s.Y;
    }
    // The family need not be installed: family() returns the name asked for, not that of the font
    // found for it, so the cut to 31 characters can be compared directly.
    QFont styled(QStringLiteral("Czcionka o bardzo długiej nazwie czterdziestu znaków").left(40));
    ASSERT_EQ(styled.family().size(), 40);
    styled.setPointSize(10);
    styled.setBold(true);
    styled.setItalic(true);
    styled.setUnderline(true);
    styled.setStrikeOut(true);
    const QFont device = TRichEditPR3::Select_Font(styled, 600);
    EXPECT_EQ(device.family(), styled.family().left(31));
    EXPECT_EQ(device.weight(), QFont::Bold);
    EXPECT_TRUE(device.italic());
    EXPECT_TRUE(device.underline());
    EXPECT_TRUE(device.strikeOut());
    // The counterpart of the styled font: a Select_Font that set a style regardless of its
    // argument would pass the checks above but not these.
    QFont plain(QStringLiteral("Liberation Sans"), 10);
    const QFont normal = TRichEditPR3::Select_Font(plain, 600);
    EXPECT_EQ(normal.weight(), QFont::Normal);
    EXPECT_FALSE(normal.italic() || normal.underline() || normal.strikeOut());
}

TEST_F(RichEditPR3, PrintsEveryPageWithTheHeaderAndTheNumberedFooter) {
    // Made before Stron, which counts pages on the current printer; with another printer the text
    // could take another number of pages.
    TqxpPdfPrinterEnv env(Pdf());
    Stron(3);
    edit_->Print_RTF();
    ASSERT_EQ(qxpPdfPages(Pdf()), 3);
    EXPECT_EQ(qxpPdfInfo(Pdf(), QStringLiteral("Title")), QStringLiteral("Tytul"));
    for (int page = 1; page <= 3; ++page) {
        const QString text = qxpPdfText(Pdf(), page);
        EXPECT_TRUE(text.contains(edit_->header_text)) << page;
        EXPECT_TRUE(text.contains(QStringLiteral("strona %1").arg(page))) << page;
        // The number has to replace the placeholder, not stand beside it.
        EXPECT_FALSE(text.contains(QStringLiteral("&p"))) << page;
    }
    // The text goes on from page to page: the last paragraph is on page 3.
    const QString last = edit_->document()->lastBlock().previous().text();
    EXPECT_TRUE(qxpPdfText(Pdf(), 3).contains(last)) << last.toStdString();
    // Guards against a page loop that draws the text from its beginning on every page: the last
    // paragraph would then not be confined to the end.
    EXPECT_FALSE(qxpPdfText(Pdf(), 1).contains(last));
}

TEST_F(RichEditPR3, AFooterWithoutThePlaceholderIsPrintedAsItIs) {
    TqxpPdfPrinterEnv env(Pdf());
    // The lone & is followed by a space, not by p, so it is ordinary text and has to reach the
    // paper unchanged.
    edit_->footer_text = QStringLiteral("Wydruk karty & załączniki");
    edit_->setPlainText(QStringLiteral("Treść."));
    edit_->Print_RTF();
    ASSERT_EQ(qxpPdfPages(Pdf()), 1);
    EXPECT_TRUE(qxpPdfText(Pdf(), 1).contains(QStringLiteral("Wydruk karty & załączniki")));
}

TEST_F(RichEditPR3, AnEmptyControlPrintsOnePageWithHeaderAndFooter) {
    TqxpPdfPrinterEnv env(Pdf());
    edit_->Print_RTF();
    ASSERT_EQ(qxpPdfPages(Pdf()), 1);
    const QString text = qxpPdfText(Pdf(), 1);
    EXPECT_TRUE(text.contains(edit_->header_text));
    EXPECT_TRUE(text.contains(QStringLiteral("strona 1")));
}

// Measured on the printed page at the printer's resolution: with margins 20
// and heights 15 the header text starts 5 mm below the top of the page (the
// PDF printer prints on the whole page) and its line lies at 15 mm; the
// footer mirrors it from the bottom.
TEST_F(RichEditPR3, TheHeaderAndFooterLieWhereTheMarginsAndHeightsPutThem) {
    TqxpPdfPrinterEnv env(Pdf());
    // The line values are percentages of the text area's width; two different ones show that
    // header and footer are not mixed up.
    edit_->header_line = 100;
    edit_->footer_line = 50;
    // Capitals of equal height without descenders, so that one ink offset, inkBelowTop, serves for
    // both texts.
    edit_->header_text = QStringLiteral("HEADER");
    edit_->footer_text = QStringLiteral("FOOTER");
    edit_->Print_RTF();
    const TqxpPageGeometry g = qxpPrinter().Geometry();
    // Rendered at the printer's own resolution, so that one image pixel is one printer pixel,
    // which the height check confirms. The positions below can then be compared with the geometry
    // without scaling. Grayscale8 is the format Ciag reads.
    const QImage page = qxpPdfRaster(Pdf(), 1, g.Y).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_EQ(page.height(), g.H);
    const double mm = g.py;

    // Where the capitals' ink starts below the top of their line.
    const QFontMetrics metrics(TRichEditPR3::Select_Font(edit_->header_Font, g.Y));
    // The bounding rectangle is measured from the baseline, so its top is negative; adding the
    // ascent turns it into a distance from the top of the line. With an ascent of 90 and a top of
    // -66 the ink starts 24 pixels down.
    const int inkBelowTop =
        metrics.ascent() + metrics.tightBoundingRect(QStringLiteral("HEADER")).top();
    const int headerTop = int(std::lrint(5 * mm));
    // The search ends at 14 mm to keep the line at 15 mm out of the text's ink.
    const QRect header = qxpInk(page, QRect(0, 0, g.W, int(14 * mm)));
    ASSERT_FALSE(header.isNull());
    EXPECT_NEAR(header.top(), headerTop + inkBelowTop, 3);
    EXPECT_NEAR((header.left() + header.right()) / 2.0, g.W / 2.0, 3); // centred

    // The band is 1 mm to either side of the expected place, so a line that is misplaced further
    // is not found and the check below fails.
    const int headerLine = LineRow(page, int(14 * mm), int(16 * mm));
    EXPECT_NEAR(headerLine, std::lrint(15 * mm), 1);
    // 100 %: exactly as wide as the text area, which the margins leave.
    const auto [start, length] = Ciag(page, headerLine);
    // The left and right margins together take 40 mm, converted with the horizontal scale px; mm
    // holds the vertical one.
    const double textWidth = g.W - 40 * g.px;
    EXPECT_NEAR(length, textWidth, 2);
    EXPECT_NEAR(start, (g.W - textWidth) / 2, 1);

    // The last 5 mm of the page hold the footer's text but not its line, which lies 15 mm from the
    // bottom.
    const QRect footer = qxpInk(page, QRect(0, g.H - int(5 * mm), g.W, int(5 * mm)));
    ASSERT_FALSE(footer.isNull());
    EXPECT_NEAR(footer.top(), g.H - std::lrint(5 * mm) + inkBelowTop, 3);
    const int footerLine = LineRow(page, g.H - int(16 * mm), g.H - int(14 * mm));
    EXPECT_NEAR(footerLine, g.H - std::lrint(15 * mm), 1);
    // 50 %: half that width, centred.
    const auto [footerStart, footerLength] = Ciag(page, footerLine);
    EXPECT_NEAR(footerLength, textWidth / 2, 2);
    EXPECT_NEAR(footerStart + footerLength / 2.0, g.W / 2.0, 2);

    // Nothing of the text area's content comes above the header's line.
    edit_->setPlainText(QStringLiteral("TEKST"));
    // The header's line is switched off for the second print, which leaves the body text as the
    // ink to be found.
    edit_->header_line = 0;
    edit_->Print_RTF();
    const QImage text = qxpPdfRaster(Pdf(), 1, g.Y).convertToFormat(QImage::Format_Grayscale8);
    // The area begins at 16 mm, above the 20 mm margin, so text that starts too high is seen. Its
    // height ends it 24 mm above the bottom of the page, clear of the footer and of the footer's
    // line, which is still printed.
    const QRect body = qxpInk(text, QRect(0, int(16 * mm), g.W, g.H - int(40 * mm)));
    ASSERT_FALSE(body.isNull());
    EXPECT_GE(body.top(), std::lrint(20 * mm));
    EXPECT_NEAR(body.left(), 20 * g.px, 20); // the margin, and the capital's side bearing
}

// Without a printer the preview still opens, on an A4 page, and printing
// writes a PDF file the user names (Qt's own PDF writer); a cancelled file
// question prints nothing, a file that cannot be written is an error for the
// program to show.
TEST_F(RichEditPR3, WithoutAPrinterThePreviewIsA4AndPrintingAsksForAPdfFile) {
    // In this environment there is no printer, and the list offers the PDF file entry in its
    // place.
    TqxpPdfPrinterEnv env(QString{});
    EXPECT_EQ(qxpPrinter().Printers(), QStringList{QString::fromUtf16(kqxpPdfFileName)});
    edit_->setPlainText(QStringLiteral("Treść karty: żółw."));

    // Set inside the queued answer: ASSERT_NE leaves the lambda alone, not the test, so this flag
    // is what tells the test that the expected window came up.
    bool podglad = false;
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        auto* okno = qobject_cast<Tf_RichEditPR3_Preview*>(window);
        ASSERT_NE(okno, nullptr) << window->metaObject()->className();
        podglad = true;
        EXPECT_EQ(okno->ComboBox1->currentText(), QString::fromUtf16(kqxpPdfFileName));
        EXPECT_TRUE(okno->SpeedButton5->isEnabled());
        // A4 at the writer's 600 pixels per inch, give or take the rounding
        // of a size in points.
        EXPECT_NEAR(okno->W, 210 * 600 / 25.4, 4.0);
        // 297 mm are 7015.7 pixels and 210 mm are 4960.6. In whole points A4 is 595 x 842, which
        // makes 4958.3 x 7016.7 pixels, so the tolerance of 4 covers both ways of stating the
        // size.
        EXPECT_NEAR(okno->H, 297 * 600 / 25.4, 4.0);
        okno->Zamknij1->trigger();
    }));
    // Returns once the window is closed, so the answer has to be queued before this call.
    edit_->Preview();
    EXPECT_TRUE(podglad);

    bool pytal = false;
    // The first answer cancels the file question, and pytal records that the question was asked.
    qxpAnswerPdfFile(QString(), &pytal);
    edit_->Print_RTF();
    EXPECT_TRUE(pytal);
    // The whole directory is checked, so that a file left under any name would be noticed too.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());

    qxpAnswerPdfFile(Pdf(), &pytal);
    edit_->Print_RTF();
    EXPECT_TRUE(pytal);
    ASSERT_EQ(qxpPdfPages(Pdf()), 1);
    EXPECT_TRUE(qxpPdfText(Pdf(), 1).contains(QStringLiteral("Treść karty: żółw.")));
    EXPECT_TRUE(qxpPdfInfo(Pdf(), QStringLiteral("Page size")).contains(QStringLiteral("(A4)")))
        << qxpPdfInfo(Pdf(), QStringLiteral("Page size")).toStdString();

    // The folder "brak" does not exist, so the file cannot be created there and the print has to
    // throw.
    qxpAnswerPdfFile(dir_.filePath(QStringLiteral("brak/wydruk.pdf")));
    EXPECT_THROW(edit_->Print_RTF(), std::runtime_error);
}

// The preview of the text: its window is answered by akcja, which ends by
// closing it with "Zamknij".
class Podglad : public RichEditPR3 {
protected:
    // Queues the answer first, because Preview returns after its window is closed. The lambda may
    // capture by reference, as it runs while this method is still waiting in Preview. A failed
    // ASSERT in akcja returns from akcja alone, so the window is still closed and the test does
    // not hang.
    void Podejrzyj(const std::function<void(Tf_RichEditPR3_Preview&)>& akcja) {
        bool shown = false;
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
            auto* okno = qobject_cast<Tf_RichEditPR3_Preview*>(window);
            ASSERT_NE(okno, nullptr);
            shown = true;
            akcja(*okno);
            okno->Zamknij1->trigger();
            EXPECT_FALSE(okno->isVisible());
            // Read here because the window exists only until Preview returns.
            EXPECT_EQ(okno->result(), QDialog::Accepted);
        }));
        edit_->Preview();
        EXPECT_TRUE(shown);
        // Everything the preview made is freed.
        for (QWidget* window : QApplication::topLevelWidgets())
            EXPECT_TRUE(!qobject_cast<Tf_RichEditPR3_Preview*>(window) &&
                        !qobject_cast<Tf_RichEditPR3_wskaznik*>(window))
                << window->metaObject()->className();
    }

    // The navigation's state: which of first, previous, next and last are
    // enabled as buttons, and as menu items, and the status.
    static QString Stan(const Tf_RichEditPR3_Preview& okno) {
        // Both groups run first, previous, next, last, with + for enabled. On page 1 of 3 the
        // result is "--++ --++ strona 1/3". A button and a menu item that disagree make the groups
        // differ, so one string comparison covers the navigation as a whole.
        QString state;
        for (const QToolButton* button :
             {okno.SpeedButton1, okno.SpeedButton6, okno.SpeedButton7, okno.SpeedButton8})
            state += button->isEnabled() ? u'+' : u'-';
        state += u' ';
        for (const QAction* item : {okno.Pierwsza1, okno.Poprzednia1, okno.Nastepna1, okno.Ostatnia1})
            state += item->isEnabled() ? u'+' : u'-';
        return state + u' ' + okno.StatusPanel->text();
    }
};

TEST_F(Podglad, ShowsThePagesOfThePrintWithItsToolsAndMenus) {
    TqxpPdfPrinterEnv env(Pdf());
    Stron(3);
    // A real print comes first, so that the preview's page count is compared with the paper and
    // not with the number asked of Stron.
    edit_->Print_RTF();
    const int printed = qxpPdfPages(Pdf());
    ASSERT_EQ(printed, 3);
    Podejrzyj([&](Tf_RichEditPR3_Preview& okno) {
        EXPECT_EQ(okno.windowTitle(), QStringLiteral("Podgląd wydruku"));
        EXPECT_TRUE(okno.windowState() & Qt::WindowMaximized);
        EXPECT_EQ(okno.N, printed);
        // The extra picture is the blank one, which N does not count.
        EXPECT_EQ(okno.obrazy.size(), size_t(printed) + 1);
        EXPECT_EQ(okno.current, 0);
        // The indicator is gone before the window shows.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (qobject_cast<Tf_RichEditPR3_wskaznik*>(window)) {
                EXPECT_FALSE(window->isVisible());
            }
        }

        // The tool panel: the printer list, then the buttons in a row.
        EXPECT_EQ(okno.ComboBox1->count(), 1);
        EXPECT_EQ(okno.ComboBox1->currentText(), QString::fromUtf16(kqxpPdfPrinterName));
        EXPECT_TRUE(okno.SpeedButton5->isEnabled());
        const QList<QToolButton*> row = {okno.SpeedButton5, okno.SpeedButton3, okno.SpeedButton9,
                                         okno.SpeedButton4, okno.SpeedButton1, okno.SpeedButton6,
                                         okno.SpeedButton7, okno.SpeedButton8};
        const int gaps[] = {8, 2, 2, 8, 2, 2, 2};
        QStringList hints;
        // Walks along the row from the right edge of the printer list: a button's place is the
        // previous one's x plus its width and gap. The gaps of 8 separate printing, the three zoom
        // tools and the four page tools; within a group the gap is 2. Eight buttons have seven
        // gaps between them, hence the test for i < 7.
        int x = okno.ComboBox1->width() + 8;
        for (int i = 0; i < row.size(); ++i) {
            EXPECT_EQ(row[i]->x(), x) << i;
            if (i < 7)
                x += row[i]->width() + gaps[i];
            hints.append(row[i]->toolTip());
            // A click on a tool must not take the focus from the scroll box, from which the page
            // keys are handled.
            EXPECT_EQ(row[i]->focusPolicy(), Qt::NoFocus);
        }
        EXPECT_EQ(hints, QStringList({"drukuj", "powiększ", "dopasuj do okna", "pomniejsz",
                                      "Pierwsza", "Poprzednia", "Następna", "Ostatnia"}));
        QStringList menu;
        // The mnemonic markers are removed, so that the captions are compared and not the choice
        // of shortcut letters.
        for (const QAction* item : okno.MainMenu1->actions())
            menu.append(item->text().remove(u'&'));
        EXPECT_EQ(menu, QStringList({"Drukuj", "Widok", "Strona", "Zamknij"}));
        QStringList view, pages;
        for (const QAction* item : okno.Widok1->actions())
            view.append(item->text().remove(u'&'));
        for (const QAction* item : okno.Strona1->actions())
            pages.append(item->text().remove(u'&'));
        EXPECT_EQ(view, QStringList({"Powiększ", "Dopasuj do strony", "Pomniejsz"}));
        EXPECT_EQ(pages, QStringList({"Pierwsza", "Poprzednia", "Następna", "Ostatnia"}));

        // The first page fills the client height but 8 pixels, centred.
        const TObrazStrony* first = okno.obrazy[0];
        EXPECT_TRUE(first->isVisible());
        EXPECT_EQ(first->height(), okno.ClientHeight() - 8);
        // The width follows from the height to keep the page's proportions: a page of 2100 x 2970
        // shown 990 high is 700 wide.
        EXPECT_EQ(first->width(), std::lrint(double(okno.W) * first->height() / okno.H));
        EXPECT_EQ(first->x(), (okno.ClientWidth() - first->width()) / 2);
        // The 8 pixels left over are shared, 4 above the page and 4 below.
        EXPECT_EQ(first->y(), 4);
        EXPECT_EQ(okno.focusWidget(), okno.ScrollBox1);
        EXPECT_EQ(Stan(okno), QStringLiteral("--++ --++ strona 1/3"));
        Screenshot(&okno, QStringLiteral("dopasowany"));

        // The page keys sent to the window, and to the scroll box that has
        // the focus, move as the buttons do.
        QStringList byKeys, byButtons;
        const std::pair<QWidget*, Qt::Key> keys[] = {
            {&okno, Qt::Key_PageDown}, {&okno, Qt::Key_End},      {&okno, Qt::Key_PageDown},
            {&okno, Qt::Key_PageUp},   {okno.ScrollBox1, Qt::Key_Home}, {okno.ScrollBox1, Qt::Key_End},
            {&okno, Qt::Key_Home}};
        for (const auto& [target, key] : keys) {
            QTest::keyClick(target, key);
            byKeys.append(Stan(okno));
        }
        for (QToolButton* button : {okno.SpeedButton7, okno.SpeedButton8, okno.SpeedButton7,
                                    okno.SpeedButton6, okno.SpeedButton1, okno.SpeedButton8,
                                    okno.SpeedButton1})
        {
            // A disabled button takes no click: the page stays.
            if (button->isEnabled())
                QTest::mouseClick(button, Qt::LeftButton);
            byButtons.append(Stan(okno));
        }
        EXPECT_EQ(byKeys, byButtons);
        EXPECT_EQ(byKeys, QStringList({"++++ ++++ strona 2/3", "++-- ++-- strona 3/3",
                                       "++-- ++-- strona 3/3", "++++ ++++ strona 2/3",
                                       "--++ --++ strona 1/3", "++-- ++-- strona 3/3",
                                       "--++ --++ strona 1/3"}));
        okno.Ostatnia1->trigger();
        EXPECT_EQ(okno.current, 2);
        EXPECT_TRUE(okno.obrazy[2]->isVisible());
        EXPECT_FALSE(okno.obrazy[0]->isVisible());
        // Back to the first page, since the zoom checks below measure obrazy[0].
        okno.Pierwsza1->trigger();

        // Zoom: twice in, each by 1.2 rounded.
        const int w = okno.Width;
        // The button and the menu item are used once each, so both ways to zoom are covered. The
        // width is rounded after each step: 703 gives 844 and then 1013, while a single step of
        // 1.44 would give 1012.
        QTest::mouseClick(okno.SpeedButton3, Qt::LeftButton);
        okno.Powieksz1->trigger();
        EXPECT_EQ(okno.Width, std::lrint(std::lrint(w * 1.2) * 1.2));
        EXPECT_EQ(okno.obrazy[0]->width(), okno.Width);
        EXPECT_EQ(okno.obrazy[0]->height(), okno.Height);
        // Lets the scroll box take in the new size, so that the range of its bar is up to date
        // below.
        QApplication::processEvents();
        Screenshot(&okno, QStringLiteral("powiekszony"));
        // The wheel moves the page 8 pixels.
        QScrollBar* bar = okno.ScrollBox1->verticalScrollBar();
        // Two steps of 8 must fit before the end of the range; otherwise the bar would stop early
        // and the value 16 could not be reached.
        ASSERT_GT(bar->maximum(), 16);
        const QPoint centre = okno.ScrollBox1->viewport()->rect().center();
        // An angle of 120 is one notch of an ordinary wheel, and a negative one scrolls down. The
        // event goes to the viewport, where the scroll box receives its wheel events.
        QWheelEvent down(centre, okno.ScrollBox1->viewport()->mapToGlobal(centre), QPoint(),
                         QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(okno.ScrollBox1->viewport(), &down);
        QApplication::sendEvent(okno.ScrollBox1->viewport(), &down);
        EXPECT_EQ(bar->value(), 16);
        QWheelEvent up(centre, okno.ScrollBox1->viewport()->mapToGlobal(centre), QPoint(),
                       QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(okno.ScrollBox1->viewport(), &up);
        EXPECT_EQ(bar->value(), 8);

        // Zooming out never makes the page shorter than the client height
        // less 16.
        for (int i = 0; i < 6; ++i) {
            // There are more steps out than the two in. The limit has to hold after each step, and
            // the extra step from the menu below has to end exactly on it.
            QTest::mouseClick(okno.SpeedButton4, Qt::LeftButton);
            EXPECT_GE(okno.obrazy[0]->height(), okno.ClientHeight() - 16) << i;
        }
        okno.Pomniejsz1->trigger();
        EXPECT_EQ(okno.Height, okno.ClientHeight() - 16);
        EXPECT_EQ(okno.Top, 8);

        // Fit after a zoom.
        okno.Powieksz1->trigger();
        QTest::mouseClick(okno.SpeedButton9, Qt::LeftButton);
        // Fitting leaves 16 pixels, 8 above and 8 below, whereas the window opened with 8 in total
        // and the page at 4.
        EXPECT_EQ(okno.obrazy[0]->height(), okno.ClientHeight() - 16);
        EXPECT_EQ(okno.obrazy[0]->y(), 8);
        EXPECT_EQ(okno.obrazy[0]->x(), (okno.ClientWidth() - okno.Width) / 2);

        // A smaller window keeps the page's size, at the top left; a larger
        // one makes it as high as the client area less 16.
        const int height = okno.Height;
        const QSize full = okno.size();
        okno.resize(full / 2);
        // A window manager may apply the new size later, so the test waits for it; the checks that
        // follow mean nothing at another size.
        ASSERT_TRUE(QTest::qWaitFor([&] { return okno.size() == full / 2; }));
        QApplication::processEvents();
        EXPECT_EQ(okno.Height, height);
        EXPECT_EQ(okno.obrazy[0]->y(), 8);
        // The branch depends on the screen: a page still narrower than the halved window is
        // centred, and a wider one starts at the margin of 8.
        EXPECT_EQ(okno.obrazy[0]->x(), okno.Width < okno.ClientWidth()
                                           ? (okno.ClientWidth() - okno.Width) / 2
                                           : 8);
        okno.resize(full);
        ASSERT_TRUE(QTest::qWaitFor([&] { return okno.size() == full; }));
        QApplication::processEvents();
        // The height is compared with the client area after the resize, not with the old value, so
        // this shows that the page grew with the window.
        EXPECT_EQ(okno.obrazy[0]->height(), okno.ClientHeight() - 16);
        EXPECT_EQ(okno.obrazy[0]->x(), (okno.ClientWidth() - okno.Width) / 2);
    });
}

// A one-page preview: no page to move to. Its picture, drawn at the printer's
// resolution, has the header's line where the print has it.
TEST_F(Podglad, OfOnePageHasNoNavigationAndThePrintersGeometry) {
    TqxpPdfPrinterEnv env(Pdf());
    edit_->header_line = 100;
    Podejrzyj([&](Tf_RichEditPR3_Preview& okno) {
        EXPECT_EQ(okno.N, 1);
        EXPECT_EQ(Stan(okno), QStringLiteral("---- ---- strona 1/1"));
        // With one page the four keys have nowhere to go, and the index must not leave 0 in either
        // direction.
        for (Qt::Key key : {Qt::Key_PageDown, Qt::Key_End, Qt::Key_PageUp, Qt::Key_Home})
            QTest::keyClick(&okno, key);
        EXPECT_EQ(okno.current, 0);

        const TqxpPageGeometry g = qxpPrinter().Geometry();
        EXPECT_EQ(okno.W, g.W);
        EXPECT_EQ(okno.H, g.H);
        // The image has the printer's page size, so the picture is played into it without scaling
        // and the rows can be compared with g.
        QImage page(g.W, g.H, QImage::Format_Grayscale8);
        // Filled with gray so that white pixels found later prove that the picture paints its own
        // background.
        page.fill(Qt::gray);
        {
            QPainter painter(&page);
            qxpPlayPage(painter, okno.obrazy[0]->Strona);
        }
        // A white page; as shown, white inside a one-pixel outline.
        EXPECT_EQ(qGray(page.pixel(0, g.H / 2)), 255);
        const QImage shown = okno.obrazy[0]->grab().toImage();
        // A grabbed image is in device pixels: on a screen with a ratio of 2 the outline covers
        // pixels 0 and 1, and the first pixel inside it is at 2.
        const int dpr = int(okno.obrazy[0]->devicePixelRatioF());
        EXPECT_LT(qGray(shown.pixel(0, shown.height() / 2)), 128);
        EXPECT_GT(qGray(shown.pixel(dpr, shown.height() / 2)), 200);
        EXPECT_LT(qGray(shown.pixel(shown.width() / 2, shown.height() - 1)), 128);
        const int line = LineRow(page, int(14 * g.py), int(16 * g.py));
        // No tolerance here, unlike the check on the PDF: the picture is not rasterized from a
        // file, so the line lies on its exact row.
        EXPECT_EQ(line, std::lrint(15 * g.py));
        EXPECT_NEAR(Ciag(page, line).second, g.W - 40 * g.px, 1);
        // The header's text starts at 5 mm, so the first 4 mm must be blank; the next check then
        // finds ink from 5 to 14 mm, above the line.
        EXPECT_TRUE(qxpInk(page, QRect(0, 0, g.W, int(4 * g.py))).isNull());
        EXPECT_FALSE(qxpInk(page, QRect(2, int(5 * g.py), g.W - 4, int(9 * g.py))).isNull());
    });
}

// Without a printer the window offers the PDF file writer, and "drukuj" is
// enabled.
TEST_F(Podglad, OffersThePdfFileWhenThereIsNoPrinter) {
    TqxpPdfPrinterEnv env(QString{});
    Tf_RichEditPR3_Preview okno(nullptr);
    // The window is used without the component, so the test itself supplies what Preview would:
    // the page size and the pictures, both before exec.
    okno.W = 2100;
    okno.H = 2970;
    for (int i = 0; i < 3; ++i)
        okno.NowyObraz();
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
        auto& shown = *qobject_cast<Tf_RichEditPR3_Preview*>(window);
        EXPECT_TRUE(shown.SpeedButton5->isEnabled());
        EXPECT_EQ(shown.ComboBox1->count(), 1);
        EXPECT_EQ(shown.ComboBox1->currentText(), QString::fromUtf16(kqxpPdfFileName));
        // The three pictures are two pages and the blank one, hence "1/2".
        EXPECT_EQ(Stan(shown), QStringLiteral("--++ --++ strona 1/2"));
        shown.Zamknij1->trigger();
    }));
    EXPECT_EQ(okno.exec(), QDialog::Accepted);
}

// Escape closes the preview, as "Zamknij" does.
TEST_F(Podglad, EscapeClosesThePreview) {
    TqxpPdfPrinterEnv env(QString{});
    Tf_RichEditPR3_Preview okno(nullptr);
    okno.W = 2100;
    okno.H = 2970;
    // A single picture is the blank one alone, so the window must also open and close when it has
    // no page to show.
    okno.NowyObraz();
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
        // Sent to the widget with the focus, as a typed key would be, so that an Escape swallowed
        // on its way to the window is noticed.
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
    }));
    // The standard handling of Escape in QDialog rejects the dialog, so Accepted shows that the
    // preview handles the key itself.
    EXPECT_EQ(okno.exec(), QDialog::Accepted);
}

TEST_F(Podglad, TheIndicatorIsABorderlessGreyWindowOnTopInTheCentre) {
    Tf_RichEditPR3_wskaznik wskaznik(nullptr);
    wskaznik.Strona(12);
    wskaznik.show();
    // The position on the screen is compared below, and it is settled once the window system has
    // shown the window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wskaznik));
    EXPECT_EQ(wskaznik.Label2->text(), QStringLiteral("strona 12"));
    EXPECT_EQ(wskaznik.Label1->text(), QStringLiteral("Generowanie podglądu wydruku"));
    EXPECT_TRUE(wskaznik.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(wskaznik.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(wskaznik.palette().color(QPalette::Window), QColor(128, 128, 128));
    const QRect screen = wskaznik.screen()->availableGeometry();
    EXPECT_NEAR(wskaznik.geometry().center().x(), screen.center().x(), 1);
    EXPECT_NEAR(wskaznik.geometry().center().y(), screen.center().y(), 1);
    EXPECT_GE(wskaznik.width(), wskaznik.Label1->width());
    Screenshot(&wskaznik);
}

// The process's resident memory in whole megabytes, from the VmRSS line, which is given in kB:
// "VmRSS: 204800 kB" yields 200. Returns -1 where the file cannot be read or has no such line.
int RezydentnaPamiecMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return int(line.mid(6).trimmed().split(' ').value(0).toLongLong() / 1024);
    return -1;
}

// A hundred pages at 600 dpi: recorded as pictures they take a few
// megabytes, where a bitmap a page would take 14 GB.
TEST_F(Podglad, OfAHundredPagesAt600DpiStaysSmall) {
    TqxpPdfPrinterEnv env(Pdf(), QStringLiteral("A4"), 600);
    QStringList lines;
    // The 5600 lines reach 100 pages as long as a page holds no more than 56 of them. The text is
    // set in one go because Stron lays out the whole document again after every five paragraphs,
    // here more than a thousand times.
    for (int i = 1; i <= 5600; ++i)
        lines.append(QStringLiteral("Akapit %1 opisu pracy badawczej.").arg(i));
    edit_->setPlainText(lines.join(u'\n'));
    int rss = -1;
    Podejrzyj([&](Tf_RichEditPR3_Preview& okno) {
        EXPECT_GE(okno.N, 100);
        // Measured while the window is open, when the pictures of all its pages are alive. As a
        // 32-bit bitmap a single page of 4961 x 7016 pixels would take 139 MB.
        rss = RezydentnaPamiecMB();
        okno.Ostatnia1->trigger();
        EXPECT_EQ(okno.StatusPanel->text(), QStringLiteral("strona %1/%1").arg(okno.N));
    });
#ifndef QX_SANITIZE
    // Checked without a sanitizer only, since its bookkeeping adds to the resident memory. A
    // result of -1 fails here and does not slip through as a small number.
    EXPECT_GT(rss, 0);
    EXPECT_LT(rss, 300);
#endif
}

// Printing from the preview of a seven-page card to the PDF printer, at a
// resolution that keeps the rasters small.
class DrukZPodgladu : public Podglad {
protected:
    // The page numbers in the footers of the printed pages, in their order;
    // empty when nothing was printed.
    QList<int> Wydrukowane() const {
        // Relies on the file having been removed before the print, as Drukuj does; otherwise an
        // older print would be read. A page without a recognizable footer is listed as 0, which
        // makes the comparison fail and shows which page it was.
        QList<int> pages;
        if (!QFile::exists(Pdf()))
            return pages;
        const int count = qxpPdfPages(Pdf());
        const QRegularExpression footer(QStringLiteral("strona (\\d+)"));
        for (int page = 1; page <= count; ++page) {
            const QRegularExpressionMatch match = footer.match(qxpPdfText(Pdf(), page));
            pages.append(match.hasMatch() ? match.captured(1).toInt() : 0);
        }
        return pages;
    }

    // Prints from the preview's button with the range dialog answered by
    // zakres, and returns what was printed.
    QList<int> Drukuj(Tf_RichEditPR3_Preview& okno,
                      const std::function<void(Tf_RichEditPR3_PrintRange&)>& zakres) {
        QFile::remove(Pdf());
        // The range dialog opens on top of the preview and the click returns after it is closed,
        // so its answer is queued first. This happens inside the preview's own answer, with two
        // modal windows nested.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
            auto* dialog = qobject_cast<Tf_RichEditPR3_PrintRange*>(window);
            ASSERT_NE(dialog, nullptr);
            zakres(*dialog);
        }));
        QTest::mouseClick(okno.SpeedButton5, Qt::LeftButton);
        return Wydrukowane();
    }

    // Pages od to do of the kind, answered by "drukuj".
    static std::function<void(Tf_RichEditPR3_PrintRange&)> Strony(const QString& od,
                                                                  const QString& do_, int kind) {
        // Captures copies, because the returned function is called after the arguments, often
        // temporaries, are gone.
        return [=](Tf_RichEditPR3_PrintRange& dialog) {
            // Aimed at the indicator by the left edge: the grid may stretch the button beyond its
            // caption, and a click in the middle could then miss the part that reacts.
            QTest::mouseClick(dialog.RadioButton2, Qt::LeftButton, {},
                              QPoint(6, dialog.RadioButton2->height() / 2));
            EXPECT_TRUE(dialog.MaskEdit1->isEnabled());
            dialog.MaskEdit1->SetText(od);
            dialog.MaskEdit2->SetText(do_);
            dialog.ComboBox1->setCurrentIndex(kind);
            EXPECT_TRUE(qxpClickButton(&dialog, u"drukuj"));
        };
    }
};

TEST_F(DrukZPodgladu, PrintsTheRangeAllOrItsOddOrEvenPagesOneToOneWithoutTheOutline) {
    TqxpPdfPrinterEnv env(Pdf(), QStringLiteral("A4"), 150);
    Stron(7);
    Podejrzyj([&](Tf_RichEditPR3_Preview& okno) {
        ASSERT_EQ(okno.N, 7);
        // The range dialog as it is shown: everything, from 1 to N.
        EXPECT_EQ(Drukuj(okno,
                         [](Tf_RichEditPR3_PrintRange& dialog) {
                             EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Zakres drukowania"));
                             EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
                             const QRect screen = dialog.screen()->availableGeometry();
                             EXPECT_NEAR(dialog.geometry().center().x(), screen.center().x(), 2);
                             EXPECT_NEAR(dialog.geometry().center().y(), screen.center().y(), 2);
                             EXPECT_EQ(dialog.GroupBox1->title(), QStringLiteral("Zakres stron"));
                             EXPECT_EQ(dialog.RadioButton1->text(), QStringLiteral("wszystko"));
                             EXPECT_EQ(dialog.RadioButton2->text(), QStringLiteral("strony"));
                             EXPECT_TRUE(dialog.RadioButton1->isChecked());
                             EXPECT_EQ(dialog.Label1->text(), QStringLiteral("od"));
                             EXPECT_EQ(dialog.Label2->text(), QStringLiteral("do"));
                             EXPECT_EQ(dialog.Label3->text(), QStringLiteral("Drukuj"));
                             for (const TqxpMaskEdit* edit : {dialog.MaskEdit1, dialog.MaskEdit2}) {
                                 EXPECT_EQ(edit->EditMask(), QStringLiteral("0999;1; "));
                                 EXPECT_EQ(edit->maxLength(), 4);
                             }
                             EXPECT_EQ(dialog.MaskEdit1->Text().trimmed(), QStringLiteral("1"));
                             EXPECT_EQ(dialog.MaskEdit2->Text().trimmed(), QStringLiteral("7"));
                             // The casts give the braced list one element type, which the loop
                             // needs.
                             for (const QWidget* control : {static_cast<QWidget*>(dialog.Label1),
                                                            static_cast<QWidget*>(dialog.MaskEdit1),
                                                            static_cast<QWidget*>(dialog.Label2),
                                                            static_cast<QWidget*>(dialog.MaskEdit2)})
                                 EXPECT_FALSE(control->isEnabled());
                             QStringList kinds;
                             for (int i = 0; i < dialog.ComboBox1->count(); ++i)
                                 kinds.append(dialog.ComboBox1->itemText(i));
                             EXPECT_EQ(kinds, QStringList({"Wszystkie strony z zakresu",
                                                           "Strony nieparzyste",
                                                           "Strony parzyste"}));
                             EXPECT_FALSE(dialog.ComboBox1->isEditable());
                             EXPECT_EQ(dialog.ComboBox1->currentIndex(), 0);
                             EXPECT_EQ(dialog.Button1->text(), QStringLiteral("drukuj"));
                             EXPECT_EQ(dialog.Button2->text(), QStringLiteral("wróć"));
                             Screenshot(&dialog, QStringLiteral("zakres"));
                             // "strony" enables the range, "wszystko" disables it again.
                             QTest::mouseClick(dialog.RadioButton2, Qt::LeftButton, {},
                                               QPoint(6, dialog.RadioButton2->height() / 2));
                             EXPECT_TRUE(dialog.Label1->isEnabled() && dialog.MaskEdit2->isEnabled());
                             QTest::mouseClick(dialog.RadioButton1, Qt::LeftButton, {},
                                               QPoint(6, dialog.RadioButton1->height() / 2));
                             EXPECT_FALSE(dialog.Label2->isEnabled() || dialog.MaskEdit1->isEnabled());
                             EXPECT_TRUE(qxpClickButton(&dialog, u"drukuj"));
                         }),
                  (QList<int>{1, 2, 3, 4, 5, 6, 7}));

        // The pictures are copied without their outline: every printed
        // page's edge is white, its header is there.
        const TqxpPageGeometry g = qxpPrinter().Geometry();
        for (int page = 1; page <= 7; ++page) {
            // Rendered at the printer's resolution, so the strips below are three printer pixels
            // wide.
            const QImage raster = qxpPdfRaster(Pdf(), page, g.Y);
            ASSERT_FALSE(raster.isNull()) << page;
            const int w = raster.width(), h = raster.height();
            EXPECT_NEAR(w, g.W, 2);
            // The four strips run along the top, bottom, left and right of the page, where the
            // preview's outline would appear if it were printed.
            const QRect edges[] = {{0, 0, w, 3}, {0, h - 3, w, 3}, {0, 0, 3, h}, {w - 3, 0, 3, h}};
            for (const QRect& edge : edges)
                EXPECT_TRUE(qxpInk(raster, edge).isNull()) << page;
            EXPECT_FALSE(qxpInk(raster, QRect(0, 0, w, int(15 * g.py))).isNull()) << page;
        }

        // A range of the odd or the even pages; a range beyond the pages is
        // limited to them.
        const struct {
            const char* od;
            const char* do_;
            int kind;
            // The expected footers. Odd and even go by the page's number, not its place in the
            // range: 2 to 7 odd gives 3, 5, 7. The limits are cut to the seven pages, so 0 to 9999
            // even gives 2, 4, 6 and 5 to 12 gives 5, 6, 7.
            QList<int> printed;
        } cases[] = {
            {"2", "7", rzParzyste, {2, 4, 6}},  {"2", "7", rzNieparzyste, {3, 5, 7}},
            {"2", "7", rzWszystkie, {2, 3, 4, 5, 6, 7}},
            {"3", "3", rzWszystkie, {3}},       {"1", "6", rzNieparzyste, {1, 3, 5}},
            {"0", "9999", rzParzyste, {2, 4, 6}}, {"5", "12", rzWszystkie, {5, 6, 7}},
        };
        for (const auto& c : cases)
            EXPECT_EQ(Drukuj(okno, Strony(QString::fromLatin1(c.od), QString::fromLatin1(c.do_),
                                          c.kind)),
                      c.printed)
                << c.od << "-" << c.do_ << " " << c.kind;

        // Return prints (the whole range), Escape goes back and prints
        // nothing; so does "wróć".
        EXPECT_EQ(Drukuj(okno,
                         [](Tf_RichEditPR3_PrintRange& dialog) {
                             // No control is touched, so the full list also shows that the dialog
                             // was reset after the ranges of the cases above.
                             QTest::keyClick(&dialog, Qt::Key_Return);
                         }),
                  (QList<int>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(Drukuj(okno,
                         [](Tf_RichEditPR3_PrintRange& dialog) {
                             // Drukuj has removed the earlier file, so the empty list means that
                             // no new one was written.
                             QTest::keyClick(&dialog, Qt::Key_Escape);
                         }),
                  QList<int>{});
        EXPECT_EQ(Drukuj(okno,
                         [](Tf_RichEditPR3_PrintRange& dialog) {
                             EXPECT_TRUE(qxpClickButton(&dialog, u"wróć"));
                         }),
                  QList<int>{});
    });
}

// An empty page number cannot be converted: the default error report shows
// why, and nothing is printed. The menu's "Drukuj" prints as the button does.
TEST_F(DrukZPodgladu, AnEmptyPageNumberIsReportedAndNothingIsPrinted) {
    TqxpPdfPrinterEnv env(Pdf(), QStringLiteral("A4"), 150);
    Stron(2);
    Podejrzyj([&](Tf_RichEditPR3_Preview& okno) {
        // The two ends of the range are left empty in turn, so that the conversion of both is
        // covered.
        for (const auto& [od, do_] : {std::pair{"", "2"}, std::pair{"1", ""}}) {
            QString shown;
            QFile::remove(Pdf());
            const auto zakres = Strony(QString::fromLatin1(od), QString::fromLatin1(do_),
                                       rzWszystkie);
            // Two answers are queued, in the order in which the windows appear: the range dialog
            // first, then the message box that reports the failed conversion.
            qxpQueueModalAnswer(TqxpModalAnswer::Action([zakres](QWidget* window) {
                auto* dialog = qobject_cast<Tf_RichEditPR3_PrintRange*>(window);
                ASSERT_NE(dialog, nullptr);
                zakres(*dialog);
            }));
            qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
                auto* box = qobject_cast<QMessageBox*>(window);
                ASSERT_NE(box, nullptr);
                shown = box->text();
                EXPECT_TRUE(qxpClickButton(window, u"OK"));
            }));
            QTest::mouseClick(okno.SpeedButton5, Qt::LeftButton);
            // The quotes in the message hold the text that was converted, which is empty and not
            // the mask's blanks.
            EXPECT_EQ(shown, QStringLiteral("'' is not a valid integer value")) << od << do_;
            EXPECT_FALSE(QFile::exists(Pdf()));
        }
        // A valid range after the errors shows that the preview is still usable and that no answer
        // was left in the queue.
        EXPECT_EQ(Drukuj(okno, Strony(QStringLiteral("2"), QStringLiteral("2"), rzWszystkie)),
                  QList<int>{2});
        QFile::remove(Pdf());
        // Presses "drukuj" with the range as it was reset, so both pages are expected although the
        // print before was of page 2 alone.
        qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("drukuj")));
        okno.Drukuj1->trigger();
        EXPECT_EQ(Wydrukowane(), (QList<int>{1, 2}));
    });
}

// The pages saved as pictures: one JPEG a page, 1050 x 1485, in a folder
// named by a multiple of 1000, named in mpliki; no window is shown.
TEST_F(Podglad, SavesThePagesAsJpegPicturesInNumberedFolders) {
    TqxpPdfPrinterEnv env(Pdf(), QStringLiteral("A4"), 150);
    Stron(3);
    // An old entry, which has to be replaced: the size of 3 below would be 4 if the new names were
    // appended.
    edit_->mpliki = QStringList{QStringLiteral("stary.jpg")};
    // The closing separator is required, since file names are joined directly to the folder.
    const QString folder = dir_.filePath(QStringLiteral("strony")) + u'/';
    edit_->zrob_strony_Preview(folder);
    ASSERT_EQ(edit_->mpliki.size(), 3);
    const QRegularExpression name(QStringLiteral("^(\\d+)/(\\d+)\\.jpg$"));
    QImage first;
    for (const QString& file : edit_->mpliki) {
        const QRegularExpressionMatch match = name.match(file);
        ASSERT_TRUE(match.hasMatch()) << file.toStdString();
        const int b = match.captured(1).toInt(), a = match.captured(2).toInt();
        EXPECT_LT(a, 500000);
        // The integer division drops the last three digits: for a = 123456 the folder is 123000
        // and the name "123000/123456.jpg".
        EXPECT_EQ(b, a / 1000 * 1000) << file.toStdString();
        QImageReader reader(folder + file);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        const QImage page = reader.read();
        // For an A4 page this is 5 pixels a millimetre in both directions. The header's text, 5 mm
        // from the top, therefore starts near row 25, inside the area searched below, which begins
        // at row 20.
        ASSERT_EQ(page.size(), QSize(1050, 1485)) << file.toStdString();
        // The page's header is on the picture, below its top edge.
        EXPECT_FALSE(qxpInk(page, QRect(10, 20, 1030, 90)).isNull());
        if (first.isNull())
            first = page;
    }
    // The numbers are random, so two pages may fall into the same thousand and share a folder. The
    // expected count is therefore that of the distinct folder names, not 3.
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
              QSet<QString>({edit_->mpliki[0].section(u'/', 0, 0),
                             edit_->mpliki[1].section(u'/', 0, 0),
                             edit_->mpliki[2].section(u'/', 0, 0)})
                  .size());
    // The file names themselves must differ, or one page would have overwritten another.
    EXPECT_EQ(QSet<QString>(edit_->mpliki.begin(), edit_->mpliki.end()).size(), 3);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_TRUE(!qobject_cast<Tf_RichEditPR3_Preview*>(window) &&
                    !qobject_cast<Tf_RichEditPR3_wskaznik*>(window));
}

} // namespace RicheditPR3_test

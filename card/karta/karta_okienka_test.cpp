// The progress, wait, confirmation and about windows.
#include "card/dialogs/ProgressFrm.h"
#include "card/dialogs/about.h"
#include "card/dialogs/potwierdzenie.h"
#include "card/dialogs/progressFrm2.h"
#include "platform/ui/qxpControls.h"

#include "card/karta/karta.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpUiTesting.h"

#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTableWidget>

namespace karta_okienka_test {

// Measures small dialogs against the text they hold: four of the tests set the program font to 12
// and then 16 points, open a window on the fixture's main form and compare its parts with sizes
// taken from QFontMetrics. The font has to be set before the window is built or opened. The two
// modal windows are checked from an action queued beforehand, which ends by clicking the button
// that closes them. The last test opens no window and draws one grid cell into an image instead.
class Okienka : public TqxpUiTest {
protected:
    // Only assigns the field and refreshes no window, so a test that depends on a size calls it
    // before it constructs or opens its window.
    void Czcionka(int points) { okno_.F_Font = QFont(QStringLiteral("Arial"), points); }

    static QString Punkty(int points) { return QString::number(points) + QStringLiteral("pt"); }

    // Googletest builds a new fixture for each test, so a font set in one test does not reach the
    // next. Dialogs built in a test body are locals and are destroyed before this form.
    Tf_karta okno_;
};

TEST_F(Okienka, ProgressWindowFitsItsTextInTheProgramFontOverTheGauge) {
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        TProgressFrm okienko(okno_);
        okienko.Pasek->setRange(0, 10);
        okienko.Pasek->setValue(3);
        // Long enough to wrap at both font sizes; the check further down that the label is taller
        // than one line depends on it.
        okienko.Lbl->setText(QStringLiteral("Zapisywanie danych karty do pliku. Trwa kompresja "
                                            "tabel karty, proszę czekać."));
        okienko.show();
        EXPECT_EQ(okienko.windowTitle(), QStringLiteral("ZORVIK"));
        EXPECT_EQ(QFontInfo(okienko.Lbl->font()).pointSize(), points);
        EXPECT_EQ(okienko.Lbl->font().family(), okno_.F_Font.family());
        EXPECT_TRUE(okienko.Lbl->font().bold());
        // The label is exactly as high as its wrapped text needs at its present width, so no line
        // is cut and no empty strip is left.
        EXPECT_EQ(okienko.Lbl->height(), okienko.Lbl->heightForWidth(okienko.Lbl->width()));
        EXPECT_GT(okienko.Lbl->height(), QFontMetrics(okienko.Lbl->font()).height());
        EXPECT_EQ(okienko.Panel2->height(), okienko.Lbl->height() + 16);
        EXPECT_EQ(okienko.Pasek->height(), 30);
        EXPECT_EQ(okienko.Panel1->height(), 30 + 16);
        // The two panels fill the window with no gap: the text panel starts at the top and the
        // gauge panel begins where it ends.
        EXPECT_EQ(okienko.height(), okienko.Panel2->height() + okienko.Panel1->height());
        EXPECT_EQ(okienko.Panel1->y(), okienko.Panel2->height());
        // Inc adds to the present value: 3 + 4 = 7, which stays inside the range 0 to 10 set
        // above.
        okienko.Inc(4);
        EXPECT_EQ(okienko.Pasek->value(), 7);
        Screenshot(&okienko, Punkty(points));
    }
}

TEST_F(Okienka, WaitWindowTakesTheSizeOfItsTextInTheProgramFont) {
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Tf_progressFrm2 okienko(okno_);
        okienko.Label1->SetCaption(
            QStringLiteral("Pobieranie danych z bazy QIM XAW - proszę czekać."));
        okienko.show();
        EXPECT_TRUE(okienko.windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(QFontInfo(okienko.Label1->font()).pointSize(), points);
        const QSize text(
            QFontMetrics(okienko.Label1->font()).horizontalAdvance(okienko.Label1->text()),
            QFontMetrics(okienko.Label1->font()).height());
        EXPECT_GE(okienko.Label1->width(), text.width());
        EXPECT_EQ(okienko.Label1->pos(), QPoint(17, 17));
        // 34 is twice the 17 px offset of the label, so the margin on the right and at the bottom
        // equals the one on the left and at the top.
        EXPECT_EQ(okienko.Panel1->size(), okienko.Label1->size() + QSize(34, 34));
        EXPECT_EQ(okienko.size(), okienko.Panel1->size());

        // Read pixel by pixel: the line lies on the window's outer edge, and
        // nothing but the background lies between it and the text.
        SettleWindows();
        // Checked again because the layout may have changed while the windows settled, and the
        // pixel coordinates below are worked out from this size.
        ASSERT_EQ(okienko.size(), okienko.Panel1->size());
        const QImage picture = okienko.grab().toImage();
        // One picture pixel must stand for one window pixel, or offsets such as 17 would point at
        // the wrong place.
        ASSERT_EQ(picture.size(), okienko.size());
        const QRgb background = qxpColor(13431295).rgb();
        const int w = picture.width();
        const int h = picture.height();
        for (int y = 0; y < h; ++y) {
            EXPECT_NE(picture.pixel(0, y), background) << y;
            EXPECT_NE(picture.pixel(w - 1, y), background) << y;
        }
        for (int x = 0; x < w; ++x) {
            EXPECT_NE(picture.pixel(x, 0), background) << x;
            EXPECT_NE(picture.pixel(x, h - 1), background) << x;
        }
        // Starts at the full width, so a picture with no text at all leaves it there and fails the
        // upper bound below.
        int ink = w;
        // Leaves out the outermost pixel on each side, which holds the border line and would
        // otherwise count as ink.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x)
                if (picture.pixel(x, y) != background) {
                    ink = std::min(ink, x);
                    EXPECT_GE(y, 17) << x;
                    EXPECT_LT(y, h - 17) << x;
                }
        // The text's first column of ink, past the label's left edge at 17.
        EXPECT_GE(ink, 17);
        // The 3 px allow for the blank space a font puts before its first letter.
        EXPECT_LE(ink, 17 + 3);
        Screenshot(&okienko, Punkty(points));
    }
}

TEST_F(Okienka, ConfirmationShowsSevenWholeLinesAndIsAsWideAsItsWidestLine) {
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        // The main form has to be on screen before the dialog opens, since the dialog's centre is
        // compared with its centre.
        okno_.show();
        Tf_potwierdzenie okienko(okno_);
        // Seven lines, as many as the window is made to show.
        const QStringList lines = {
            QStringLiteral("Przesłanie opisu pracy do bazy QIM XAW zakończyło się powodzeniem."),
            QString(),
            QStringLiteral("Plik przesłano: 30.06.2015 12:45:07"),
            QStringLiteral("Plik jest widoczny dla operatora QIM jako: Kowalski_2015"),
            QString(),
            QStringLiteral("Dziękujemy za przesłanie opisu pracy."),
            QStringLiteral("Numer karty: 2015/0042"),
        };
        okienko.Memo1->setPlainText(lines.join(u'\n'));
        // Queued before exec(), which blocks until the window closes. The action runs while the
        // window is open and may hold references to these locals, because exec() returns within
        // their scope.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
            const QFontMetrics metrics(okno_.F_Font);
            int widest = 0;
            for (const QString& line : lines)
                widest = std::max(widest, metrics.horizontalAdvance(line));
            EXPECT_EQ(okienko.windowTitle(), QStringLiteral("Potwierdzenie"));
            EXPECT_EQ(okienko.Memo1->viewport()->width(), widest + 16);
            const int margin = 2 * static_cast<int>(okienko.Memo1->document()->documentMargin());
            const QTextBlock first = okienko.Memo1->document()->firstBlock();
            const qreal line =
                okienko.Memo1->document()->documentLayout()->blockBoundingRect(first).height();
            // The line height comes from the document's own layout, not from the font metrics.
            // With a 20 px line and a 4 px document margin the viewport would be 7 * 20 + 8 + 1 =
            // 149 px high.
            EXPECT_EQ(okienko.Memo1->viewport()->height(), 7 * line + margin + 1);
            EXPECT_EQ(okienko.Memo1->pos(), QPoint(8, 8));
            EXPECT_EQ(okienko.width(), okienko.Memo1->width() + 16);
            EXPECT_EQ(okienko.height(), okienko.Memo1->height() + okienko.Panel1->height() + 8);
            EXPECT_EQ(okienko.geometry().center(), okno_.geometry().center());
            EXPECT_EQ(QFontInfo(okienko.Button1->font()).pointSize(), points);
            // Every line is seen whole, from the first: no scroll bar.
            EXPECT_FALSE(okienko.Memo1->verticalScrollBar()->isVisible());
            EXPECT_FALSE(okienko.Memo1->horizontalScrollBar()->isVisible());
            EXPECT_EQ(okienko.Memo1->verticalScrollBar()->value(), 0);
            EXPECT_EQ(okienko.Memo1->horizontalScrollBar()->value(), 0);
            Screenshot(&okienko, Punkty(points));
            // Each step widens the window from its present width, so the totals are 0, 1 and 202
            // px. The single pixel changes the parity, which tests the rounding down in the
            // centring: a 301 px panel and a 100 px button give an offset of 100.
            for (int wider : {0, 1, 201}) {
                SCOPED_TRACE(wider);
                okienko.resize(okienko.width() + wider, okienko.height());
                const QRect panel = okienko.Panel1->contentsRect();
                EXPECT_EQ(okienko.Button1->x(),
                          panel.left() + (panel.width() - okienko.Button1->width()) / 2);
                EXPECT_EQ(okienko.Memo1->width(), okienko.width() - 16);
            }
            // Must come last: the click closes the window and lets exec() return, with the 1
            // expected below.
            EXPECT_TRUE(qxpClickButton(&okienko, QStringLiteral("wróć")));
        }));
        EXPECT_EQ(okienko.exec(), 1);
    }
}

TEST_F(Okienka, AboutBoxFitsTheVersionGridAndPlacesItsParts) {
    const QStringList versions = {"2.3.1.15", "1.0.0.7", "1.0.0.2",  "1.0.0.2",
                                  "1.0.4.0",  "1.0.1.0", "1.0.0.3",  "1.0.2.11",
                                  "1.0.0.9",  "1.0.0.1", "1.0.57.0", "1.0.3.2"};
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        // The main form owns one about window and both passes reuse it, so the second pass starts
        // from the texts and sizes the first one left.
        Tf_about& about = *okno_.f_about;
        const QStringList names = nazwy_wersji();
        // The loop below indexes the names, the versions and the grid rows up to 11, so a wrong
        // count has to stop the test here.
        ASSERT_EQ(names.size(), 12);
        ASSERT_EQ(about.StringGrid1->rowCount(), 12);
        ASSERT_EQ(about.StringGrid1->columnCount(), 2);
        for (int row = 0; row < 12; ++row) {
            about.StringGrid1->item(row, 0)->setText(names[row]);
            about.StringGrid1->item(row, 1)->setText(versions[row]);
        }
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
            EXPECT_EQ(window, &about);
            EXPECT_EQ(about.windowTitle(), QStringLiteral("O programie ..."));
            EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
            EXPECT_TRUE(about.Label1->font().bold());
            const QFontMetrics canvas(about.StringGrid1->font());
            const auto widest = [&](const QStringList& texts) {
                int w = 0;
                for (const QString& text : texts)
                    w = std::max(w, canvas.horizontalAdvance(text));
                return w;
            };
            EXPECT_EQ(about.ColWidth(0), widest(names) + 8);
            EXPECT_EQ(about.ColWidth(1), widest(versions) + 16);
            const QWidget* inside = about.StringGrid1->viewport();
            // The viewport is just 2 px wider than both columns together, and below it is as high
            // as the sum of its rows, so the whole grid shows without scrolling.
            EXPECT_EQ(inside->width(), about.ColWidth(0) + about.ColWidth(1) + 2);
            int rows = 0;
            for (int row = 0; row < 12; ++row)
                rows += about.StringGrid1->rowHeight(row);
            EXPECT_EQ(inside->height(), rows);
            const QRect label = about.Label2->geometry();
            const QRect grid = about.StringGrid1->geometry();
            // The label and the grid are centred as one group with 8 px between them. In a 400 px
            // window, an 80 px label and a 200 px grid put the label at (400 - 80 - 200 - 8) / 2 =
            // 56 and the grid at 56 + 80 + 8 = 144.
            EXPECT_EQ(label.x(), (about.width() - label.width() - grid.width() - 8) / 2);
            // QRect::right() and bottom() give the last pixel inside the rectangle, hence the + 1
            // before each 8 px gap here and below.
            EXPECT_EQ(grid.x(), label.right() + 1 + 8);
            EXPECT_EQ(about.Memo1->y(), grid.bottom() + 1 + 8);
            EXPECT_EQ(about.Label3->y(), about.Memo1->geometry().bottom() + 1 + 8);
            EXPECT_EQ(about.Panel1->height(), about.Label3->geometry().bottom() + 1 + 8);
            EXPECT_EQ(about.Button1->y(), about.Panel1->height() + 8);
            EXPECT_EQ(about.height(), about.Button1->geometry().bottom() + 1 + 8);
            Screenshot(&about, Punkty(points));
            EXPECT_TRUE(qxpClickButton(&about, QStringLiteral("wróć")));
        }));
        // Runs the modal window, so the action must already be queued; the closing code is read
        // from the window afterwards.
        okno_.Oprogramie1Click();
        EXPECT_EQ(about.result(), 1);
    }
}

TEST_F(Okienka, VersionCellsAreFramedInGreyAndShowAnAmpersand) {
    Tf_about& about = *okno_.f_about;
    const QRect cell(0, 0, 120, 30);
    // The rightmost column with ink of the cell's text.
    const auto draw = [&](const QString& text) {
        about.StringGrid1->item(0, 0)->setText(text);
        QImage image(cell.size(), QImage::Format_RGB32);
        // Black makes an area the handler leaves unpainted stand out from the grey frame expected
        // in the corners.
        image.fill(Qt::black);
        QPainter canvas(&image);
        // The handler is called directly with a painter on the image, so the result does not
        // depend on the window being shown or on the grid's column widths.
        about.StringGrid1DrawCell(canvas, 0, 0, cell);
        return image;
    };
    const auto ink = [&](const QImage& image) {
        const QColor base = about.StringGrid1->palette().color(QPalette::Base);
        // Stays at -1 when the cell holds no ink, which fails the check for at least 5.
        int right = -1;
        // Skips two pixels on every side so that the grey frame is not taken for text.
        for (int y = 2; y < cell.height() - 2; ++y)
            for (int x = 2; x < cell.width() - 2; ++x)
                if (image.pixelColor(x, y) != base)
                    right = std::max(right, x);
        return right;
    };
    const QImage plain = draw(QStringLiteral("ab"));
    const QImage ampersand = draw(QStringLiteral("a&b"));
    EXPECT_EQ(plain.pixelColor(0, 0), QColor(128, 128, 128));
    EXPECT_EQ(plain.pixelColor(cell.width() - 1, cell.height() - 1), QColor(128, 128, 128));
    EXPECT_EQ(plain.pixelColor(1, 1), about.StringGrid1->palette().color(QPalette::Base));
    // Text starts 5 px in: 1 for the frame, 4 of inset.
    EXPECT_GE(ink(draw(QStringLiteral("l"))), 5);
    const int amp = QFontMetrics(about.StringGrid1->font()).horizontalAdvance(u'&');
    // Both texts end in the same letter, so their last ink columns differ by the ampersand's width
    // alone. If it were taken as a shortcut mark and not drawn, the difference would be near 0;
    // with a 9 px ampersand, 7 to 11 passes.
    EXPECT_NEAR(ink(ampersand) - ink(plain), amp, 2);
}

} // namespace karta_okienka_test

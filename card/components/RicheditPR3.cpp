#include "card/components/RicheditPR3.h"

#include "card/components/RicheditPR3_Options.h"
#include "card/components/RicheditPR3_Preview.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "platform/ui/qxpApplication.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QPainter>
#include <QPicture>
#include <QPrinter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

// Rounds to the nearest integer, halves to even.
long long zaokraglij_rpr3(double value) {
    return std::llrint(value);
}

int wyrownanie_rpr3(TMy_Align align) {
    switch (align) {
    case mal_center:
        return Qt::AlignHCenter;
    case mal_right:
        return Qt::AlignRight;
    case mal_left:
        break;
    }
    return Qt::AlignLeft;
}

// The rectangle from (left, top) up to (not including) (right, bottom).
QRect prostokat_rpr3(long long left, long long top, long long right, long long bottom) {
    return QRect(QPoint(int(left), int(top)), QPoint(int(right) - 1, int(bottom) - 1));
}

// The face name field of a device font holds 31 characters and a zero.
constexpr int kDlugoscNazwyCzcionki = 31;

} // namespace

int liczba_wydruku(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        throw EConvertError(u"'" + text.toStdU16String() + u"' is not a valid integer value");
    return value;
}

TRichEditPR3::TRichEditPR3(QWidget* parent)
    : TqxpRichEdit(parent), header_Font(font()), footer_Font(font()) {}

bool TRichEditPR3::Check_Printer() {
    QStringList printers;
    try {
        printers = qxpPrinter().Printers();
    } catch (...) {
        printers.clear();
    }
    if (!printers.isEmpty())
        return true;
    // Raised, not shown here: the program tells it in its own message window.
    throw std::runtime_error(QString::fromUtf16(kBrakDrukarki).toStdString());
}

TTwipRect TRichEditPR3::TextRect(const TqxpPageGeometry& g) const {
    TTwipRect rc;
    if (g.X <= 0 || g.Y <= 0)
        return rc;
    // The platform's rich edit could be given a page rectangle of its own
    // (PageRect), which replaced the device's page; Qt's text edit has
    // none, so the rectangle always comes from the device's page.
    rc.left = int(zaokraglij_rpr3(Margin_left * g.px * 1440) / g.X);
    rc.top = int(zaokraglij_rpr3(Margin_top * g.py * 1440) / g.Y);
    rc.right = int((g.W - zaokraglij_rpr3(Margin_right * g.px)) * 1440 / g.X);
    rc.bottom = int((g.H - zaokraglij_rpr3(Margin_bottom * g.py)) * 1440 / g.Y);
    return rc;
}

QFont TRichEditPR3::Select_Font(const QFont& F, int Y) {
    double size = F.pointSizeF();
    if (size <= 0)
        size = QFontInfo(F).pointSizeF();
    QFont device;
    device.setFamily(F.family().left(kDlugoscNazwyCzcionki));
    device.setPixelSize(std::max(1, int(zaokraglij_rpr3(Y * size / 72))));
    device.setWeight(F.bold() ? QFont::Bold : QFont::Normal);
    device.setItalic(F.italic());
    device.setUnderline(F.underline());
    device.setStrikeOut(F.strikeOut());
    return device;
}

void TRichEditPR3::Draw_Band(QPainter& D, const TqxpPageGeometry& g, const QString& text,
                             const QFont& F, TMy_Align align, long long top,
                             long long bottom) const {
    D.setFont(Select_Font(F, g.Y));
    D.setPen(Qt::black);
    D.drawText(prostokat_rpr3(zaokraglij_rpr3(Margin_left * g.px), top,
                              g.W - zaokraglij_rpr3(Margin_right * g.px), bottom),
               Qt::TextWordWrap | Qt::AlignTop | wyrownanie_rpr3(align), text);
    D.setFont(font());
}

void TRichEditPR3::Draw_Line(QPainter& D, const TqxpPageGeometry& g, int percent,
                             long long y) const {
    const long long L =
        zaokraglij_rpr3((g.W - g.px * (Margin_right + Margin_left)) * percent / 100);
    // A line of the default pen from (W - L) div 2 up to, not including,
    // (W + L) div 2: one device pixel high.
    const int x1 = int((g.W - L) / 2);
    const int x2 = int((g.W + L) / 2);
    if (x2 > x1)
        D.fillRect(QRect(x1, int(y), x2 - x1, 1), Qt::black);
}

void TRichEditPR3::Draw_Header(QPainter& D, const TqxpPageGeometry& g) const {
    if (!header_text.isEmpty())
        Draw_Band(D, g, header_text, header_Font, header_align,
                  zaokraglij_rpr3((Margin_top - header_height) * g.py),
                  zaokraglij_rpr3(Margin_top * g.py));
    if (header_line > 0)
        Draw_Line(D, g, header_line, zaokraglij_rpr3(g.py * header_height));
}

void TRichEditPR3::Draw_Footer(QPainter& D, const TqxpPageGeometry& g, int n) const {
    if (!footer_text.isEmpty())
        Draw_Band(D, g, QString(footer_text).replace(QStringLiteral("&p"), QString::number(n)),
                  footer_Font, footer_align,
                  g.H - zaokraglij_rpr3((Margin_bottom - footer_height) * g.py), g.H);
    if (footer_line > 0)
        Draw_Line(D, g, footer_line, g.H - zaokraglij_rpr3(g.py * footer_height));
}

int TRichEditPR3::Pages(const TqxpPageGeometry& g, QPaintDevice* formatting,
                        const std::function<QPainter&(int n)>& page,
                        const std::function<void(int n, bool last)>& done) {
    // The text is laid out anew for the device: a copy of the document whose
    // fonts are measured on the formatting device, in pages of the text
    // rectangle's size. Where a page breaks is Qt's layout's decision.
    std::unique_ptr<QTextDocument> doc(document()->clone());
    doc->documentLayout()->setPaintDevice(formatting);
    doc->setDocumentMargin(0);
    const TTwipRect rc = TextRect(g);
    const double left = rc.left * double(g.X) / 1440;
    const double top = rc.top * double(g.Y) / 1440;
    // A page too small for text still takes one line a page.
    const double width = std::max(1.0, (rc.right - rc.left) * double(g.X) / 1440);
    const double height = std::max(1.0, (rc.bottom - rc.top) * double(g.Y) / 1440);
    doc->setPageSize(QSizeF(width, height));
    const int count = std::max(1, doc->pageCount());
    for (int n = 1; n <= count; ++n) {
        QPainter& D = page(n);
        Draw_Header(D, g);
        D.save();
        const QRectF clip(0, (n - 1) * height, width, height);
        D.translate(left, top - clip.top());
        D.setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        context.palette.setColor(QPalette::Text, Qt::black);
        doc->documentLayout()->draw(&D, context);
        D.restore();
        Draw_Footer(D, g, n);
        done(n, n == count);
    }
    return count;
}

void TRichEditPR3::Print_RTF() {
    if (!Check_Printer())
        return;
    TqxpPrinter& printer = qxpPrinter();
    printer.SetTitle(QStringLiteral("Tytul"));
    QPrinter* device = printer.Device();
    if (!device || !printer.ChooseFile(this))
        return;
    const TqxpPageGeometry g = qxpPageGeometry(*device);
    QPainter painter;
    if (!painter.begin(device))
        throw std::runtime_error("Nie można rozpocząć wydruku na drukarce.");
    Pages(
        g, device, [&painter](int) -> QPainter& { return painter; },
        [device](int, bool last) {
            if (!last)
                device->newPage();
        });
    painter.end();
}

std::unique_ptr<Tf_RichEditPR3_Preview> TRichEditPR3::Strony(QPrinter* device,
                                                             Tf_RichEditPR3_wskaznik* wskaznik) {
    const TqxpPageGeometry g = qxpPageGeometry(*device);
    auto okno = std::make_unique<Tf_RichEditPR3_Preview>(this);
    okno->W = g.W;
    okno->H = g.H;

    // Each page is recorded as a picture in printer pixels: a page of vector
    // drawing is a few kilobytes where a bitmap at printer resolution would
    // be a hundred megabytes. The first picture is ready before the first
    // page, the next one after each page, so one more is prepared than there
    // are pages; the last stays blank. A picture holds the white page and
    // what is printed on it; its one-pixel outline is drawn where it is
    // shown or saved, so that the print has none (the outline of every page
    // but the first lay one pixel in, where printing from the preview took
    // it, and a clip that meets an outline lets a printer's rasteriser take
    // the pixels it touches).
    QPainter painter;
    auto przygotuj = [&](bool pierwszy) {
        TObrazStrony* obraz = okno->NowyObraz();
        painter.begin(&obraz->Strona);
        painter.fillRect(QRect(0, 0, g.W, g.H), Qt::white);
        painter.setPen(Qt::black);
        obraz->setVisible(pierwszy && wskaznik);
    };
    przygotuj(true);
    Pages(
        g, device, [&painter](int) -> QPainter& { return painter; },
        [&](int n, bool) {
            painter.end();
            if (wskaznik) {
                wskaznik->Strona(n);
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            }
            przygotuj(false);
        });
    painter.end();
    return okno;
}

void TRichEditPR3::Preview() {
    if (!Check_Printer())
        return;
    QPrinter* device = qxpPrinter().Device();
    if (!device)
        return;
    Tf_RichEditPR3_wskaznik wskaznik(this);
    wskaznik.Strona(1);
    wskaznik.show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const std::unique_ptr<Tf_RichEditPR3_Preview> okno = Strony(device, &wskaznik);
    wskaznik.close();
    okno->exec();
}

void TRichEditPR3::Page_Setup() {
    if (!Check_Printer())
        return;
    Tf_RichEditPR3_options okno(this);
    okno.Wczytaj(*this);
    if (okno.exec() == QDialog::Accepted)
        okno.Zastosuj(*this);
}

void TRichEditPR3::zrob_strony_Preview(const QString& folder) {
    if (!Check_Printer())
        return;
    QPrinter* device = qxpPrinter().Device();
    if (!device)
        return;
    const std::unique_ptr<Tf_RichEditPR3_Preview> okno = Strony(device, nullptr);
    mpliki = okno->zapisz_strony(folder);
}

// The printable rich edit: its text printed in pages with a header, a footer,
// margins and page numbers, and shown in a print preview of those pages.
//
// The card print fills one hidden instance with the whole card, sets the
// header, footer and margins, and previews it; printing happens from the
// preview. The pages are laid out by Qt's text layout in the text rectangle;
// this component decides the page geometry, draws the header and footer
// around each page's text, and counts the pages.
#pragma once

#include "platform/print/qxpPrinter.h"
#include "platform/ui/qxpRichEdit.h"

#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;
class QPaintDevice;
class QPrinter;
class Tf_RichEditPR3_Preview;
class Tf_RichEditPR3_wskaznik;

enum TMy_Align : uint8_t { mal_left = 0, mal_center = 1, mal_right = 2 };

// The text rectangle of a page in twips (1/1440 inch), right and bottom
// exclusive.
struct TTwipRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool operator==(const TTwipRect&) const = default;
};

inline constexpr char16_t kBrakDrukarki[] =
    u"Przygotowanie podglądu wydruku oraz wydruk nie są możliwe.\n"
    u"W systemie nie została zainstalowana żadna drukarka";

// The toolkit's conversion of a decimal text to an integer: EConvertError
// "'<text>' is not a valid integer value" when it is none.
int liczba_wydruku(const QString& text);

// Declared without Q_OBJECT on purpose: to the program's code it is a rich
// edit, its class name the toolkit's "TRichEdit" (as the program's font and
// layout routines look for it).
class TRichEditPR3 : public TqxpRichEdit {
public:
    explicit TRichEditPR3(QWidget* parent);

    // All lengths in millimetres. No header text is drawn when it is empty;
    // the line under it is header_line percent of the text width long, none
    // when 0 or less. The lock keeps the page setup from changing the
    // header. The footer likewise, with every "&p" of its text replaced by
    // the page number. The fonts are the component's own copies; they start
    // as copies of the control's font.
    QString header_text;
    int header_height = 0;
    QFont header_Font;
    int header_line = 0;
    TMy_Align header_align = mal_left;
    bool header_lock = false;
    QString footer_text;
    int footer_height = 0;
    QFont footer_Font;
    int footer_line = 0;
    TMy_Align footer_align = mal_left;
    bool footer_lock = false;
    int Margin_left = 0;
    int Margin_right = 0;
    int Margin_top = 0;
    int Margin_bottom = 0;

    // The relative names of the saved page pictures.
    QStringList mpliki;

    // Prints every page on the current printer (print job "Tytul").
    void Print_RTF();
    // Renders every page and shows them in the print preview window.
    void Preview();
    // Shows the page setup dialog filled from the properties; "Zastosuj"
    // takes the margins back, and the header's and footer's settings unless
    // they are locked.
    void Page_Setup();
    // Renders every page, without the indicator or the window, and saves
    // each as a JPEG picture below folder (which ends with a separator);
    // mpliki receives their names relative to it.
    void zrob_strony_Preview(const QString& folder);

    // True when a printer, or the PDF file writer that stands in for one, can
    // be used; otherwise raises the error kBrakDrukarki, for the program to
    // show in its own message window.
    bool Check_Printer();

    // The text rectangle of a page of a device with geometry g, in twips.
    TTwipRect TextRect(const TqxpPageGeometry& g) const;
    // The device font of F for a device of vertical resolution Y: F's style,
    // its size as a height in device pixels, its face name cut to the 31
    // characters a face name holds.
    static QFont Select_Font(const QFont& F, int Y);
    void Draw_Header(QPainter& D, const TqxpPageGeometry& g) const;
    void Draw_Footer(QPainter& D, const TqxpPageGeometry& g, int n) const;

    // The page loop: lays the text out in the text rectangle of a device with
    // geometry g, the fonts measured on formatting (the printer), and draws
    // every page with its header and footer on the painter page(n) gives for
    // page n (from 1); done(n, last) follows each page. Returns the number of
    // pages; an empty text makes one.
    int Pages(const TqxpPageGeometry& g, QPaintDevice* formatting,
              const std::function<QPainter&(int n)>& page,
              const std::function<void(int n, bool last)>& done);

private:
    // The preview window with the pages rendered for device into its
    // pictures (and the blank one more), every picture hidden but the first
    // when an indicator counts the pages.
    std::unique_ptr<Tf_RichEditPR3_Preview> Strony(QPrinter* device,
                                                   Tf_RichEditPR3_wskaznik* wskaznik);

    // A header's or footer's text between the margins, from top to bottom
    // (in device pixels, bottom exclusive), word-wrapped, in its device font.
    void Draw_Band(QPainter& D, const TqxpPageGeometry& g, const QString& text, const QFont& F,
                   TMy_Align align, long long top, long long bottom) const;
    // The line of percent of the text width, centred, at y.
    void Draw_Line(QPainter& D, const TqxpPageGeometry& g, int percent, long long y) const;
};

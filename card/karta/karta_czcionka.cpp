// The program font: its choice and how every window applies it.
#include "card/karta/karta.h"

#include "card/components/StringGridPR2.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpFontDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>

namespace {

// The containers whose controls get the font.
bool pojemnik(const QWidget* control) {
    // TPageControl is absent from the names because ustawfonty goes through its pages itself
    // before it asks this function.
    for (const char16_t* name : {u"TForm", u"TPanel", u"TScrollBox", u"Tf_szukaj_po", u"TTabSheet"})
        if (qxpIsClass(control, name))
            return true;
    return false;
}

// Controls with Tag -1 keep their font also when a container's font changes
// around them.
void przypnij_czcionki(QWidget* container) {
    // findChildren searches at every depth, so a pinned control deep inside nested panels is found
    // as well.
    for (QWidget* control : container->findChildren<QWidget*>()) {
        if (qxpTag(control) != -1)
            continue;
        // Setting the family and size to the values they already have is not idle: Qt then counts
        // them as set on the control itself, and a parent's new font no longer replaces them.
        QFont own = control->font();
        own.setFamily(own.family());
        // A font sized in pixels reports a point size of -1, which cannot be set back, so its
        // pixel size is pinned instead.
        if (own.pointSizeF() > 0)
            own.setPointSizeF(own.pointSizeF());
        else
            own.setPixelSize(own.pixelSize());
        control->setFont(own);
    }
}

// A form is a window of its own, whatever its class.
bool formularz(const QWidget* control) {
    return qobject_cast<const QMainWindow*>(control) || qobject_cast<const QDialog*>(control);
}

// The 0 for a button without an icon also tells ustawfonty to use the width for text alone.
int szerokosc_obrazu(const QAbstractButton* button) {
    return button->icon().isNull() ? 0 : button->iconSize().width();
}

} // namespace

void Tf_karta::Czcionka1Click() {
    TqxpFontDialog dialog(this, 8, 18);
    dialog.SetFont(F_Font);
    // Cancelling leaves here, before the window is disabled or F_Font changes.
    if (!dialog.Execute())
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setEnabled(false);
    // The window comes back whatever happens on the way.
    const auto restore = qScopeGuard([this] {
        setEnabled(true);
        QApplication::restoreOverrideCursor();
    });
    // F_Font has to be set first, as ustawfonty copies its family and size to the controls.
    F_Font = dialog.Font();
    ustawfonty(this);
    // The degree list of the person editor.
    Panel70Resize();
    odswiez_wyniki();
}

void Tf_karta::odswiez_wyniki() {
    // Each page's list gets its own style block again, in the new font: the
    // person list's rules would drop the other lists' own.
    struct Strona {
        TqxpTabSheet* strona;
        QTextBrowser* przegladarka;
        // A reference to the window's own text, so the rewriting below changes the stored list and
        // not a copy.
        QString& lista;
        QString styl;
        const char* adres;
    };
    Strona strony[] = {
        {szukaj_w_QIM_osoby, wb_szukaj_osoby, F_lista_osob_html, styl_listy_osob(),
         "http://osoba_id."},
        {szukaj_w_QIM_instytucji, wb_szukaj_instytucji, F_lista_instytucji_html,
         styl_listy_instytucji(), "http://inst_id."},
        {szukaj_w_QIM_pracy, wb_szukaj_pracy, F_lista_prac_html, styl_listy_prac(),
         "http://praca_id."},
    };
    for (Strona& s : strony) {
        if (s.lista.isEmpty())
            continue;
        const qsizetype od = s.lista.indexOf(QStringLiteral("<style"));
        const qsizetype koniec = s.lista.indexOf(QStringLiteral("</style>"));
        // With od at 0 or more, koniec < od also covers a missing closing tag, where koniec is -1.
        // Such a text stays as it is.
        if (od < 0 || koniec < od)
            continue;
        // A status page keeps its paragraph's rule.
        const QString styl = s.lista.mid(od).startsWith(QStringLiteral("<style>p "))
                                 ? QStringLiteral("<style>p { %1 }</style>").arg(styl_czcionki())
                                 : s.styl;
        // The 8 is the length of the closing style tag. With od 6 and koniec 30, the first 6
        // characters and everything from position 38 on are kept around the new block.
        s.lista = s.lista.left(od) + styl + s.lista.mid(koniec + 8);
    }
    for (Strona& s : strony) {
        // Only the page in front can show its detail again. Its list is not loaded then, but the
        // stored text already has the new style.
        if (PageControl1->currentWidget() == s.strona && !F_szczegoly_id.isEmpty()) {
            // The detail again, through its entry link.
            const QUrl adres(QString::fromLatin1(s.adres) + F_szczegoly_id);
            emit s.przegladarka->anchorClicked(adres);
        } else if (s.przegladarka->property("lista").toBool()) {
            LoadHtml(s.przegladarka, s.lista);
        }
    }
}

void Tf_karta::ustawfonty(QWidget* container) {
    // This must come before the first setFont below, or a control with Tag -1 could take over the
    // new font from its parent.
    przypnij_czcionki(container);
    const int tekst = wysokosc_tekstu();
    for (QWidget* control : qxpControls(container)) {
        // A page control is not in pojemnik's list, so after its pages it goes on below and gets
        // the font itself.
        if (qxpIsClass(control, u"TPageControl"))
            for (QWidget* page : qxpControls(control))
                ustawfonty(page);
        // A container without controls is not entered but treated as a plain control, which is how
        // the TForm and TPanel cases below are reached. Tag is tested only later, so a container
        // with Tag -1 still has its contents done.
        if (pojemnik(control) && !qxpControls(control).isEmpty()) {
            ustawfonty(control);
            if (formularz(container) || qxpIsClass(container, u"TPageControl") ||
                qxpIsClass(container, u"TPanel") || qxpIsClass(container, u"TTabSheet")) {
                // The container just done places its grown controls (a bar
                // its buttons, a scroll box its rows), and so does this one.
                qxpRunResizeHandler(control);
                qxpRunResizeHandler(container);
                container->update();
            }
            continue;
        }
        if (qxpTag(control) == -1)
            continue;
        QFont font = control->font();
        font.setFamily(F_Font.family());
        // QFontInfo gives a point size even when F_Font is sized in pixels, where its own
        // pointSize would be -1.
        font.setPointSize(QFontInfo(F_Font).pointSize());
        control->setFont(font);

        const QString caption = [control] {
            auto* button = qobject_cast<QAbstractButton*>(control);
            return button ? button->text() : QString();
        }();
        if (qxpIsClass(control, u"TForm")) {
            qxpRunResizeHandler(control);
        } else if (qxpIsClass(control, u"TCombobox") || qxpIsClass(control, u"TComboboxPR")) {
            // With a text height of 16 the items are 19 high and the closed box 25.
            const int item = tekst + 3;
            if (auto* own = qobject_cast<TqxpComboBox*>(control))
                own->SetItemHeight(item);
            control->resize(control->width(), item + 6);
        } else if (qxpIsClass(control, u"TCheckBox")) {
            control->resize(control->width(), tekst + 6);
        } else if (qxpIsClass(control, u"TPanel")) {
            qxpRunResizeHandler(control);
            control->update();
        } else if (qxpIsClass(control, u"TBitBtn")) {
            // A button with no caption keeps its size, since there is no text to measure.
            if (!caption.isEmpty())
                control->resize(szerokosc_tekstu(caption) + 16, tekst + 8);
        } else if (qxpIsClass(control, u"TDBGrid")) {
            auto* grid = static_cast<TqxpDBGrid*>(control);
            // The grid holds its title font apart from its own, so the setFont above does not
            // reach the titles.
            QFont title = grid->TitleFont();
            title.setFamily(F_Font.family());
            title.setPointSize(QFontInfo(F_Font).pointSize());
            grid->SetTitleFont(title);
        } else if (qxpIsClass(control, u"TButton")) {
            auto* button = static_cast<QAbstractButton*>(control);
            const int obraz = szerokosc_obrazu(button);
            // A caption 40 wide gives 56 without an icon and 80 with one 16 wide.
            control->resize(szerokosc_tekstu(caption) + (obraz ? obraz + 24 : 16), tekst + 8);
        } else if (qxpIsClass(control, u"TSpeedButton")) {
            auto* button = static_cast<QAbstractButton*>(control);
            const int obraz = szerokosc_obrazu(button);
            control->resize(obraz ? obraz + szerokosc_tekstu(caption) + 8
                                  : szerokosc_tekstu(caption) + 4,
                            tekst + 8);
        } else if (qxpIsClass(control, u"TMemo") || qxpIsClass(control, u"TRichEdit")) {
            // The minimum goes first because resize cannot go below it: after a larger font the
            // old minimum would keep the field too high.
            control->setMinimumHeight(tekst + 6);
            control->resize(control->width(), tekst + 6);
            control->update();
        } else if (qxpIsClass(control, u"TRadioButton")) {
            control->resize(szerokosc_tekstu(caption) + 32, tekst + 10);
        } else if (qxpIsClass(control, u"TMaskEdit")) {
            control->resize(szerokosc_tekstu(QStringLiteral("999999999,99")), control->height());
        } else if (qxpIsClass(control, u"TEdit")) {
            // An edit is as high as a line of its font, whatever the font.
            control->resize(control->width(), control->sizeHint().height());
        } else if (qxpIsClass(control, u"TCalendar")) {
            control->resize(7 * szerokosc_tekstu(QStringLiteral("000")), 7 * tekst + 6);
        } else if (qxpIsClass(control, u"TCheckListBox")) {
            control->resize(control->width(), tekst + 3);
        } else if (qxpIsClass(control, u"TStringGridPR2")) {
            auto* grid = static_cast<TStringGridPR2*>(control);
            grid->SetDefaultColWidth(szerokosc_tekstu(QStringLiteral("W")) + 8);
            // The row height is read back from the column width, which keeps the cells square: a W
            // 12 wide gives 20 by 20.
            grid->SetDefaultRowHeight(grid->DefaultColWidth());
        }
    }
}

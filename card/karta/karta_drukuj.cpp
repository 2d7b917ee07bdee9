// Printing the whole card: "Drukuj" fills the printable component wydruk
// with an account of every section, node by node in the section tree's
// order, read from the card tables through the data module, and opens its
// preview, from which the user prints, sets the page up or saves pictures.
//
// Each piece of the account is appended at the end of wydruk in one of a few
// roles: a group heading (code 101, 11 pt), a label (code 11, 10 pt, first
// indent 10), a value (code 0, 10 pt, the label's paragraph), a list line
// ("- ", code 0, 10 pt, indent 20) and a long text (its stored RTF at 10 pt,
// indent 20). A paragraph keeps the first indent it was given until a later
// piece gives another, as a new paragraph takes its predecessor's format.
#include "card/karta/karta.h"

#include "card/components/RicheditPR3.h"
#include "card/components/clCopyRTF.h"
#include "card/components/konwersje_rtf.h"
#include "card/dialogs/ProgressFrm.h"
#include "card/karta/karta_elementy.h"
#include "card/tabele/stale.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbTable.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpTabSheet.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QLabel>
#include <QProgressBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>

namespace drk {

// The most characters wydruk holds.
constexpr int kNajwiecejZnakow = 100000000;

// Images of a section's node (karta_drzewo.cpp): optional and empty, filled.
constexpr int kObrazNieobowiazkowej = 5;
// wypelniona() compares a node's image with this value, so whether an optional title or a long
// text prints depends on how the tree has marked the node, not on a look at the column itself.
constexpr int kObrazWypelnionej = 0;

// Roles of the print: style code, size in points, first indent in points.
struct TRola {
    // The decimal digits act as flags: units for bold, tens for italic, hundreds for underline. So
    // 11 is bold italic and 101 is bold underlined.
    int styl;
    int rozmiar;
    // Zero does not mean an indent of 0: dopisz_do_wydruku then leaves the paragraph's indent as
    // it is.
    int wciecie;
};
// The indent of 1 point is there because 0 would keep the previous indent: after a list line the
// heading would otherwise start 20 points in.
constexpr TRola kNaglowek{101, 11, 1};
constexpr TRola kEtykieta{11, 10, 10};
// Indent 0 lets the value follow its label in the same paragraph without moving the label's own
// indent of 10.
constexpr TRola kWartosc{0, 10, 0};
constexpr TRola kLista{0, 10, 20};
constexpr int kWciecieTekstu = 20;
constexpr int kRozmiarTekstu = 10;

const QString kKoniecWiersza = QStringLiteral("\r\n");

// The length is passed along, so the view need not end in a null character.
QString q(std::u16string_view aTekst) {
    return QString::fromUtf16(aTekst.data(), qsizetype(aTekst.size()));
}

// Node names and the names in the tables below are compared as whole strings with only letter case
// ignored; a node renamed in the tree no longer finds its branch and prints nothing.
bool rowne(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// The text of a field of the data set's current row; empty for a null or
// when the data set has no row.
QString pole(TqxDataset& aDane, std::u16string_view aPole) {
    // Tested before the field is read, so sections can ask for columns of an empty table or query
    // and get an empty text.
    if (aDane.IsEmpty())
        return QString();
    return q(aDane.FieldByName(aPole)->AsString());
}

// Points as the document's lengths (its pixels at the widget's resolution).
double punkty(const QWidget& aWidget, int aPunkty) {
    // At 96 dots per inch 20 points give 20 * 96 / 72 = 26.7 pixels. The division is by a double,
    // so the fraction is kept.
    return aPunkty * aWidget.logicalDpiX() / 72.0;
}

// The format of the style code over aBaza; another code leaves aBaza's.
void styl(QTextCharFormat& aFormat, int aStyl) {
    bool pogrubiona = false, pochylona = false, podkreslona = false;
    switch (aStyl) {
    case 0:
        break;
    case 1:
        pogrubiona = true;
        break;
    case 10:
        pochylona = true;
        break;
    case 11:
        pogrubiona = pochylona = true;
        break;
    case 100:
        podkreslona = true;
        break;
    case 101:
        pogrubiona = podkreslona = true;
        break;
    case 111:
        pogrubiona = pochylona = podkreslona = true;
        break;
    default:
        return;
    }
    // All three properties are written, also when false. The format usually comes from the piece
    // before, so a value (code 0) after a label (code 11) must switch bold and italic off.
    aFormat.setFontWeight(pogrubiona ? QFont::Bold : QFont::Normal);
    aFormat.setFontItalic(pochylona);
    aFormat.setFontUnderline(podkreslona);
}

// The first indent of every paragraph from aOd to aDo.
void wciecie(QTextDocument& aDokument, int aOd, int aDo, double aWciecie) {
    // findBlock gives the paragraph that contains aOd, so one begun before aOd is changed as a
    // whole. A paragraph starting exactly at aDo is still included; the walk stops at the first
    // one after it.
    QTextCursor kursor(&aDokument);
    for (QTextBlock blok = aDokument.findBlock(aOd); blok.isValid(); blok = blok.next()) {
        if (blok.position() > aDo)
            break;
        kursor.setPosition(blok.position());
        QTextBlockFormat format = blok.blockFormat();
        // Only the first indent is replaced in a copy of the paragraph's own format, so its
        // alignment and other settings stay.
        format.setTextIndent(aWciecie);
        kursor.setBlockFormat(format);
    }
}

// The group nodes whose heading is left out when their sections are
// optional and empty: the group and how many of its first children count.
struct TGrupaPomijana {
    const char16_t* nazwa;
    // Children beyond this number are not asked, and a group with fewer children is checked only
    // as far as it goes.
    int dzieci;
};
// A heading is dropped only when every counted child shows the optional-and-empty image; one
// filled child among them is enough to print it.
constexpr TGrupaPomijana kGrupyPomijane[] = {
    {u"Charakterystyka", 2},
    {u"Oferta wykorzystania efektów pracy", 2},
    {u"Wykaz publikacji", 1},
    {u"Współpraca międzynarodowa", 1},
};

// The person sections; jeden: the label is printed even without persons.
struct TSekcjaOsob {
    const char16_t* nazwa;
    // When false, the label appears only if the filter for the section's role finds at least one
    // person.
    bool jeden;
};
// The order of these rows has no effect on the print, which follows the tree; they only tell which
// nodes are person sections.
constexpr TSekcjaOsob kSekcjeOsob[] = {
    {u"Kierownik pracy", true},     {u"Pozostali autorzy", false},
    {u"Autor pracy", true},         {u"Promotor pracy", true},
    {u"Promotor pomocniczy", false}, {u"Doktorant", true},
    {u"Recenzenci pracy", false},
};

// The node's name serves as the printed label too, and the label is left out when the query finds
// no institution.
constexpr const char16_t* kSekcjeInstytucji[] = {
    u"Jednostka pierwszego wdrożenia", u"Jednostka nadająca stopień", u"Jednostka nostryfikująca",
    u"Jednostka, w której wykonano pracę"};

// The long-text sections printed when filled: section, label, column.
struct TTekstDlugi {
    const char16_t* sekcja;
    // The label ends with a line break, so the long text starts in a paragraph of its own below
    // it.
    const char16_t* etykieta;
    // A column of the card's single header table, t_dane_podstawowe, holding RTF.
    const char16_t* kolumna;
};
constexpr TTekstDlugi kTekstyDlugie[] = {
    {u"Charakterystyka w j. polskim", u"Charakterystyka w języku polskim: \r\n",
     u"charakterystyka_p"},
    {u"Charakterystyka w j. angielskim", u"Charakterystyka w języku angielskim: \r\n",
     u"charakterystyka_a"},
    {u"Oferta w j. polskim", u"Oferta w języku polskim: \r\n", u"oferta_p"},
    {u"Oferta w j. angielskim", u"Oferta w języku angielskim: \r\n", u"oferta_a"},
    {u"Opis współpracy międzynarodowej", u"Opis współpracy międzynarodowej: \r\n",
     u"wspolpraca_miedzynar"},
};

// The progress window for the print and the hourglass cursor, put back on
// every way out.
class TPrzygotowanie {
public:
    // The old title is copied in the initialiser list, before the body replaces it, so the
    // destructor can give the shared window its own title back.
    TPrzygotowanie(TProgressFrm& aOkno, int aWezly) : okno_(aOkno), tytul_(aOkno.windowTitle()) {
        okno_.setWindowTitle(QStringLiteral("Przygotowanie wydruku"));
        okno_.Pasek->setRange(0, aWezly);
        okno_.Pasek->setValue(0);
        okno_.Lbl->setText(QString());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        okno_.show();
        // The print then runs without returning to the event loop, so the window gets its chance
        // to appear here.
        QCoreApplication::processEvents();
    }
    // Runs when drukuj_karte returns, thus before Drukuj1Click opens the preview, which is then
    // shown without the progress window and the hourglass.
    ~TPrzygotowanie() {
        okno_.hide();
        okno_.setWindowTitle(tytul_);
        // Qt keeps override cursors on a stack: this takes off the one the constructor put on, so
        // the two calls must stay paired.
        QApplication::restoreOverrideCursor();
    }
    // A copy would restore the cursor and the title a second time when destroyed.
    TPrzygotowanie(const TPrzygotowanie&) = delete;
    TPrzygotowanie& operator=(const TPrzygotowanie&) = delete;

private:
    TProgressFrm& okno_;
    QString tytul_;
};

} // namespace drk

// Must run before "Drukuj" can work, as it both creates wydruk and connects the action. wydruk
// stays hidden on the form; its document is filled anew for each print.
void Tf_karta::utworz_wydruk() {
    wydruk = karta_elementy::named(new TRichEditPR3(TabSheet1), "wydruk");
    wydruk->setReadOnly(true);
    wydruk->SetMaxLength(drk::kNajwiecejZnakow);
    // Central European text; fontconfig gives the nearest face it has.
    QFont font(QStringLiteral("Tahoma"));
    // This is the font of the document by default; the pieces added later set their own size in
    // points and take only the family from the widget's font.
    font.setPixelSize(15);
    wydruk->setFont(font);
    wydruk->document()->setDefaultFont(font);
    wydruk->hide();
    connect(Drukuj1, &QAction::triggered, this, qxpGuarded([this] { Drukuj1Click(); }));
}

// The account is built again at each click, so the preview shows what the tables hold at that
// moment.
void Tf_karta::Drukuj1Click() {
    drukuj_karte(wydruk);
    wydruk->Preview();
}

void Tf_karta::drukuj_karte(TRichEditPR3* aWydruk) {
    // drukuj_pozycje_menu gets only an index and builds this list again itself, so the tree must
    // not change while the loop runs.
    const QList<QTreeWidgetItem*> wezly = Tf_karta::wezly(TreeView1);
    drk::TPrzygotowanie przygotowanie(*ProgressFrm, int(wezly.size()));

    // Without this a second print would be appended to the first.
    aWydruk->clear();
    aWydruk->header_text = QStringLiteral("Karta informacyjna systemu ZORVIK");
    aWydruk->header_height = 15;
    aWydruk->header_line = 100;
    QFont naglowek(QStringLiteral("Arial"), 9);
    naglowek.setBold(true);
    aWydruk->header_Font = naglowek;
    aWydruk->header_align = mal_center;
    // The &p stands for the page number: the printed pages end with "strona 1", "strona 2" and so
    // on.
    aWydruk->footer_text = QStringLiteral("strona &p");
    aWydruk->footer_height = 15;
    aWydruk->footer_line = 70;
    aWydruk->footer_Font = QFont(QStringLiteral("Arial"), 8);
    aWydruk->footer_align = mal_center;
    aWydruk->Margin_left = aWydruk->Margin_right = aWydruk->Margin_top = aWydruk->Margin_bottom =
        20;

    for (int i = 0; i < wezly.size(); ++i) {
        ProgressFrm->Lbl->setText(wezly[i]->text(0));
        ProgressFrm->Inc(1);
        // Draws at once, because no events are handled between the sections and an ordinary update
        // would wait until the end.
        ProgressFrm->repaint();
        drukuj_pozycje_menu(aWydruk, i);
    }
    // The leading line break sets the date off from the last section. The three numbers are indent
    // 1, size 10 and style 10, which is italic.
    dopisz_do_wydruku(aWydruk,
                      // The Polish form whatever the machine's locale: the
                      // program speaks Polish.
                      QStringLiteral("\r\nData wydruku: ") +
                          QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy")),
                      1, 10, 10);
}

// Appends one piece at the end of the document, wherever the widget's cursor stood, and leaves the
// cursor and the typing format there for the next piece. An empty aTekst adds nothing but still
// sets both.
void Tf_karta::dopisz_do_wydruku(TRichEditPR3* aWydruk, const QString& aTekst, int aWciecie,
                                 int aRozmiar, int aStyl) {
    QTextCursor kursor(aWydruk->document());
    kursor.movePosition(QTextCursor::End);
    // The style of the text typed at the end, changed by the code.
    QTextCharFormat format = aWydruk->currentCharFormat();
    // Family, size and style are given anew for each piece, so those of a long text copied before
    // do not run on into it.
    format.setFontFamilies({aWydruk->font().family()});
    format.setFontPointSize(aRozmiar);
    drk::styl(format, aStyl);
    // Set before the text is split: the paragraphs opened below copy the format from the current
    // one, so every line of the piece gets the same indent.
    if (aWciecie > 0) {
        QTextBlockFormat akapit = kursor.blockFormat();
        akapit.setTextIndent(drk::punkty(*aWydruk, aWciecie));
        kursor.setBlockFormat(akapit);
    }
    // Each "\r\n" (or a lone "\r" or "\n") ends a paragraph.
    qsizetype od = 0;
    // The extra turn at i == size writes what follows the last break. For "A\r\nB" the turn at 1
    // writes "A" and opens a paragraph, od becomes 3, and the turn at 4 writes "B".
    for (qsizetype i = 0; i <= aTekst.size(); ++i) {
        if (i < aTekst.size() && aTekst[i] != u'\r' && aTekst[i] != u'\n')
            continue;
        if (i > od)
            kursor.insertText(aTekst.mid(od, i - od), format);
        if (i < aTekst.size()) {
            kursor.insertBlock(kursor.blockFormat(), format);
            // Steps over the "\n" of a pair, which would otherwise open a second, empty paragraph.
            if (aTekst[i] == u'\r' && i + 1 < aTekst.size() && aTekst[i + 1] == u'\n')
                ++i;
        }
        od = i + 1;
    }
    aWydruk->setTextCursor(kursor);
    // Comes after setTextCursor, since placing a cursor makes the widget take its typing format
    // from that cursor.
    aWydruk->setCurrentCharFormat(format);
}

// The stored text is first loaded into the helper editor RErob, brought to the print's size,
// family and indent there, and then copied to the end of aWydruk. With aWiersz false the last
// paragraph stays open for the next piece.
void Tf_karta::drukuj_rtf(TRichEditPR3* aWydruk, const QString& aTekst, int aWciecie, int aRozmiar,
                          bool aWiersz) {
    String2RTF(aTekst, *RErob, RErob->font());
    QTextCursor wszystko(RErob->document());
    wszystko.select(QTextCursor::Document);
    QTextCharFormat rozmiar;
    rozmiar.setFontPointSize(aRozmiar);
    rozmiar.setFontFamilies({RErob->font().family()});
    // Merging changes size and family alone, so bold, italic, subscript and superscript of the
    // stored text survive; setting the whole format would wipe them out.
    wszystko.mergeCharFormat(rozmiar);
    if (aWciecie > 0)
        drk::wciecie(*RErob->document(), 0, RErob->document()->characterCount(),
                     drk::punkty(*aWydruk, aWciecie));
    RErob->setTextCursor(wszystko);

    QTextCursor kursor(aWydruk->document());
    kursor.movePosition(QTextCursor::End);
    aWydruk->setTextCursor(kursor);
    // Remembers where the copy begins, for the indent set after it.
    const int od = kursor.position();
    // For an empty text no paragraph is ended below, so the label's own line break is the only
    // one.
    const bool tekst = !RErob->document()->isEmpty();
    CopyRTF(*RErob, *aWydruk, false);
    // The copy takes the stored text's paragraphs with their breaks but
    // the last: that one ends here, so that what follows starts a line,
    // unless the line goes on after it.
    if (tekst && aWiersz) {
        kursor = aWydruk->textCursor();
        kursor.movePosition(QTextCursor::End);
        kursor.insertBlock();
        aWydruk->setTextCursor(kursor);
    }
    // Starts from od, so the paragraph that was open before the copy gets the indent as well, and
    // the empty one opened after it too.
    if (aWciecie > 0)
        drk::wciecie(*aWydruk->document(), od, aWydruk->textCursor().position(),
                     drk::punkty(*aWydruk, aWciecie));
    // Adds no text and no indent; it only puts the cursor at the end and the typing format back to
    // 10 point bold italic in wydruk's family.
    dopisz_do_wydruku(aWydruk, QString(), 0, 10, 11);
}

// Prints one node: a node with children as a heading, a leaf by its name, first through the chain
// of single sections and then through the three tables. A leaf known to none of them prints
// nothing, and neither does an index outside the tree.
void Tf_karta::drukuj_pozycje_menu(TRichEditPR3* aWydruk, int aIndeks) {
    const QList<QTreeWidgetItem*> wszystkie = Tf_karta::wezly(TreeView1);
    if (aIndeks < 0 || aIndeks >= wszystkie.size())
        return;
    const QTreeWidgetItem* wezel = wszystkie[aIndeks];
    const QString nazwa = wezel->text(0);
    const auto dopisz = [&](const QString& aTekst, const drk::TRola& aRola) {
        // TRola lists style, size, indent, while the call takes indent, size, style; this is the
        // one place that turns them round.
        dopisz_do_wydruku(aWydruk, aTekst, aRola.wciecie, aRola.rozmiar, aRola.styl);
    };
    const auto etykieta = [&](const QString& aTekst) { dopisz(aTekst, drk::kEtykieta); };
    const auto wartosc = [&](const QString& aTekst) {
        dopisz(aTekst + drk::kKoniecWiersza, drk::kWartosc);
    };
    const auto tekst_rtf = [&](const QString& aTekst) {
        drukuj_rtf(aWydruk, aTekst, drk::kWciecieTekstu, drk::kRozmiarTekstu);
    };
    const auto jest = [&](const char16_t* aSekcja) { return drk::rowne(nazwa, drk::q(aSekcja)); };
    const auto wypelniona = [&] { return ImageIndex(wezel) == drk::kObrazWypelnionej; };

    // A group: its heading, unless its sections are optional and empty.
    if (wezel->childCount() > 0) {
        for (const drk::TGrupaPomijana& grupa : drk::kGrupyPomijane) {
            if (!jest(grupa.nazwa))
                continue;
            bool puste = true;
            // Every group here has at least one child and dzieci is at least 1, so puste is never
            // left true without a child having been looked at.
            for (int i = 0; i < grupa.dzieci && i < wezel->childCount(); ++i)
                puste = puste && ImageIndex(wezel->child(i)) == drk::kObrazNieobowiazkowej;
            if (puste)
                return;
        }
        // The extra break gives a blank line above each group but "Dane podstawowe", which opens
        // the card.
        dopisz((jest(u"Dane podstawowe") ? QString() : drk::kKoniecWiersza) + nazwa +
                   drk::kKoniecWiersza,
               drk::kNaglowek);
        return;
    }
    // Headings need only the tree and are done by now; the sections need the tables.
    if (!f_dane)
        return;
    Tf_dane& dane = *f_dane;
    const int rodzaj = cb_rodzaj_pracy->currentIndex();
    TqxTable& karta = *dane.t_dane_podstawowe;
    // The card's own columns are read from the first row; without a row z_karty gives empty texts.
    karta.First();
    const auto z_karty = [&](std::u16string_view aPole) { return drk::pole(karta, aPole); };

    // The list of a chosen-entry table: each row's nazwa_p, " - " nazwa_a.
    const auto lista_dwujezyczna = [&](TqxTable& aTabela) {
        for (aTabela.First(); !aTabela.Eof(); aTabela.Next()) {
            QString wiersz = QStringLiteral("- ") + drk::pole(aTabela, u"nazwa_p");
            const QString angielska = drk::pole(aTabela, u"nazwa_a");
            if (!angielska.isEmpty())
                wiersz += QStringLiteral(" - ") + angielska;
            dopisz(wiersz + drk::kKoniecWiersza, drk::kLista);
        }
    };
    const auto nazwy = [&](TqxTable& aTabela) {
        QStringList wynik;
        for (aTabela.First(); !aTabela.Eof(); aTabela.Next())
            wynik.append(drk::pole(aTabela, u"nazwa"));
        return wynik.join(QStringLiteral(", "));
    };
    // An index of the kind list; at 0, or -1 for no choice, the sections MNiSW, Specjalność and
    // OECD print nothing.
    const bool stopien_naukowy = rodzaj >= 1 && rodzaj <= 4;

    if (jest(u"Podstawowe dane")) {
        etykieta(QStringLiteral("Rodzaj pracy: "));
        wartosc(z_karty(u"rodzaj_pracy"));
        etykieta(QStringLiteral("Rodzaj zgłoszenia: "));
        wartosc(z_karty(u"rodzaj_zgloszenia"));
        // isHidden asks only about the panel itself. isVisible would also be false when the panel
        // sits on a tab not now shown, and the number would be lost from the print.
        if (!Panel60->isHidden()) {
            etykieta(l_numer_projektu->text() + u' ');
            wartosc(z_karty(u"numer_grantu"));
        }
        etykieta(l_data_rozp->text() + u' ');
        wartosc(z_karty(u"data_rozpoczecia"));
        etykieta(Label10->text() + u' ');
        wartosc(z_karty(u"data_zakonczenia"));
        if (!Panel8->isHidden()) {
            etykieta(Label11->text() + u' ');
            wartosc(z_karty(u"data_uchwaly"));
        }
    } else if (jest(u"Tytuł w j. polskim")) {
        etykieta(QStringLiteral("Tytuł w języku polskim: \r\n"));
        tekst_rtf(z_karty(u"tytul_p"));
    } else if (jest(u"Tytuł w j. angielskim")) {
        etykieta(QStringLiteral("Tytuł w języku angielskim: \r\n"));
        tekst_rtf(z_karty(u"tytul_a"));
    } else if (jest(u"Tytuł oryginalny")) {
        if (wypelniona()) {
            etykieta(QStringLiteral("Tytuł oryginalny: \r\n"));
            tekst_rtf(z_karty(u"tytul_org"));
        }
    } else if (jest(u"Języki dokumentowania pracy")) {
        // Without a language the label is left out too, unlike "Klasyfikacja KBN" below, whose
        // label prints with an empty value.
        if (dane.t_jezyki->RecordCount() > 0) {
            etykieta(QStringLiteral("Języki dokumentowania pracy: "));
            wartosc(nazwy(*dane.t_jezyki));
        }
    } else if (jest(u"Klasyfikacja KBN")) {
        etykieta(QStringLiteral("Klasyfikacja KBN: "));
        wartosc(nazwy(*dane.t_kbn));
    } else if (jest(u"Słowa kluczowe")) {
        etykieta(QStringLiteral("Słowa kluczowe: \r\n"));
        lista_dwujezyczna(*dane.t_slowa_kluczowe);
    } else if (jest(u"Klasyfikacja MNiSW")) {
        if (stopien_naukowy) {
            etykieta(QStringLiteral("Klasyfikacja MNiSW: "));
            dopisz(z_karty(u"dziedzina_men"), drk::kWartosc);
            const QString dyscyplina = z_karty(u"dyscyplina_men");
            if (!dyscyplina.isEmpty())
                wartosc(QStringLiteral(" - ") + dyscyplina);
            dopisz(drk::kKoniecWiersza, drk::kWartosc);
        }
    } else if (jest(u"Specjalność")) {
        if (stopien_naukowy && dane.t_specjalnosci->RecordCount() > 0) {
            etykieta(QStringLiteral("Specjalność: \r\n"));
            lista_dwujezyczna(*dane.t_specjalnosci);
        }
    } else if (jest(u"Klasyfikacja OECD")) {
        if (stopien_naukowy) {
            etykieta(QStringLiteral("Klasyfikacja OECD: "));
            // The dash is printed even when both columns are empty, so an unfilled card shows
            // "Klasyfikacja OECD: -".
            wartosc(z_karty(u"dziedzina_oecd") + QStringLiteral(" - ") +
                    z_karty(u"dyscyplina_oecd"));
        }
    } else if (jest(u"Dane kontaktowe osoby")) {
        const std::pair<const char*, const char16_t*> kontakt[] = {
            {"Nazwisko: ", u"wypelnia_nazwisko"}, {"Imię: ", u"wypelnia_imie"},
            {"Telefon: ", u"wypelnia_tel"},       {"Faks: ", u"wypelnia_faks"},
            {"E-mail: ", u"wypelnia_email"}};
        for (const auto& [podpis, kolumna] : kontakt) {
            etykieta(QString::fromUtf8(podpis));
            wartosc(z_karty(kolumna));
        }
    } else if (jest(u"Publikacje będące wynikiem pracy")) {
        TqxTable& publikacje = *dane.t_publikacje;
        TqxQuery& autorzy = *dane.Query3;
        // All publications are wanted, whatever filter was set on the table before; it is not put
        // back.
        publikacje.SetFiltered(false);
        for (publikacje.First(); !publikacje.Eof(); publikacje.Next()) {
            // Query3 serves each publication in turn and the institution sections too, so it is
            // closed before its statement is changed.
            autorzy.Close();
            autorzy.SetSQL(std::vector<std::u16string>{});
            // The order by a.id lists the authors by their link rows, not by the persons'
            // identifiers, which is the order the publication editor shows.
            autorzy.SetSQL(std::vector<std::u16string>{
                (QStringLiteral("select imie1,nazwisko from \"osoby.dat\" as "
                                "o,\"autorzy_publikacji.dat\" as a where a.osoby_id=o.id and "
                                "a.publikacje_id=") +
                 QString::number(publikacje.FieldByName(u"id")->AsInteger()) +
                 QStringLiteral(" order by a.id"))
                    .toStdU16String()});
            autorzy.Open();
            QStringList osoby;
            for (autorzy.First(); !autorzy.Eof(); autorzy.Next())
                osoby.append((drk::pole(autorzy, u"imie1") + u' ' +
                              drk::pole(autorzy, u"nazwisko"))
                                 .trimmed());
            autorzy.Close();
            QString opis = osoby.join(QStringLiteral(", "));
            const QString czasopismo = drk::pole(publikacje, u"Czasopismo_nazwa");
            if (!czasopismo.isEmpty())
                opis += QStringLiteral(", ") + czasopismo;
            dopisz(QStringLiteral("- ") + opis.trimmed() + QStringLiteral(", "), drk::kLista);
            // One line: the reference follows the title.
            drukuj_rtf(aWydruk, drk::pole(publikacje, u"tytul"), drk::kWciecieTekstu,
                       drk::kRozmiarTekstu, false);
            dopisz(QStringLiteral(", "), drk::kLista);
            tekst_rtf(drk::pole(publikacje, u"wskaznik"));
        }
    } else {
        for (const drk::TSekcjaOsob& sekcja : drk::kSekcjeOsob) {
            if (!jest(sekcja.nazwa))
                continue;
            TqxTable& osoby = *dane.t_osoby;
            osoby.SetFiltered(false);
            // rola_sekcji turns the section's name and the kind of work into the stored role: for
            // a doctorate "Autor pracy" looks for 'autor rozprawy doktorskiej'.
            osoby.SetFilter((QStringLiteral("rola='") + rola_sekcji(nazwa, rodzaj) + u'\'')
                                .toStdU16String());
            osoby.SetFiltered(true);
            osoby.First();
            if (sekcja.jeden || !osoby.Eof())
                etykieta(nazwa + QStringLiteral(": \r\n"));
            for (; !osoby.Eof(); osoby.Next()) {
                QStringList czesci;
                // Empty parts are skipped and the others trimmed, so a person without a degree or
                // second name gets no double or leading blanks.
                for (const char16_t* kolumna : {u"stopien", u"imie1", u"imie2", u"nazwisko"}) {
                    const QString czesc = drk::pole(osoby, kolumna).trimmed();
                    if (!czesc.isEmpty())
                        czesci.append(czesc);
                }
                dopisz(QStringLiteral("- ") + czesci.join(u' ') + drk::kKoniecWiersza,
                       drk::kLista);
            }
            return;
        }
        for (const char16_t* sekcja : drk::kSekcjeInstytucji) {
            if (!jest(sekcja))
                continue;
            TqxQuery& z = *dane.Query3;
            z.Close();
            z.SetSQL(std::vector<std::u16string>{});
            // Selecting with "in" gives an institution once per section even if it is linked twice
            // in that role, while one holding two roles prints in both sections.
            z.SetSQL(std::vector<std::u16string>{
                (QStringLiteral("select * from  \"instytucje.dat\" where id in (select "
                                "instytucje_id from \"rola_instytucji.dat\" where rola='") +
                 rola_sekcji(nazwa, rodzaj) + QStringLiteral("')"))
                    .toStdU16String()});
            z.Open();
            z.First();
            if (!z.Eof())
                etykieta(nazwa + QStringLiteral(": \r\n"));
            for (; !z.Eof(); z.Next()) {
                QStringList poziomy;
                for (const char16_t* kolumna :
                     {u"nazwa_1", u"nazwa_2", u"nazwa_3", u"nazwa_4", u"nazwa_5"}) {
                    const QString poziom = drk::pole(z, kolumna).trimmed();
                    if (!poziom.isEmpty())
                        poziomy.append(poziom);
                }
                QString wiersz = QStringLiteral("- ") + poziomy.join(QStringLiteral(", "));
                const QString kraj = drk::pole(z, u"kraj");
                // The country is added only for an institution without an ID_QIM: one stored with
                // null and 'Litwa' ends in " - Litwa", one with 77 and 'Polska' shows no country.
                if (drk::pole(z, u"ID_QIM").isEmpty() && !kraj.isEmpty())
                    wiersz += QStringLiteral(" - ") + kraj;
                dopisz(wiersz + drk::kKoniecWiersza, drk::kLista);
            }
            z.Close();
            return;
        }
        for (const drk::TTekstDlugi& tekst : drk::kTekstyDlugie) {
            if (!jest(tekst.sekcja))
                continue;
            // An unfilled text drops its label as well.
            if (wypelniona()) {
                etykieta(drk::q(tekst.etykieta));
                tekst_rtf(z_karty(tekst.kolumna));
            }
            return;
        }
    }
}

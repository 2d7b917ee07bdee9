// The institution search page: for an institution of the card or for a
// person's workplace; its criteria, the search, the list, and the details
// whose links lead to other units or outside the program.
#include "card/karta/karta.h"

#include "card/opisy/InstytucjeOpis.h"
#include "card/karta/karta_elementy.h"
#include "card/services/webserwisy.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace {

using karta_elementy::named;

using karta_elementy::rowne_bez_wielkosci_az;

} // namespace

// Builds the page once and stores its widgets in members that the layout and click methods below
// use without checking for null. The shared builders make the widgets, the notice panel and result
// buttons are added, then the criteria rows, and the signals are connected last. The search and
// show buttons of the institution and workplace editors are connected here too, so they must exist
// before this runs.
void Tf_karta::utworz_szukaj_instytucji() {
    // One search action serves the button and the criteria rows, so Return in an edit does exactly
    // what a click does.
    const auto szukaj = [this] { b_szukaj_instytucjiClick(); };
    TStronaWyszukiwania s = utworz_strone_wyszukiwania(
        "szukaj_w_QIM_instytucji", "Panel138",
        QStringLiteral("Szukaj opisu instytucji w bazie \"Kestrava\""), "Panel139",
        "Instytucje naukowe", "Panel142", "Panel141", "b_szukaj_instytucji", "Panel161",
        "Button37", "wróć do listy jednostek", "wb_szukaj_instytucji", "Panel147", szukaj);
    szukaj_w_QIM_instytucji = s.strona;
    // Panel138 is looked up by object name, so the literal here must stay the same as the one
    // passed to the builder above; a mismatch gives a null pointer.
    Panel138 = szukaj_w_QIM_instytucji->findChild<TqxpPanel*>(QStringLiteral("Panel138"));
    // The notice under the caption, for the degree-granting sections.
    Panel156 = named(new TqxpPanel(szukaj_w_QIM_instytucji, bvRaised), "Panel156");
    Panel156->resize(400, 64);
    qxpSetAlign(Panel156, alTop);
    Memo3 = named(new QPlainTextEdit(Panel156), "Memo3");
    Memo3->setReadOnly(true);
    // A notice to read, not a field: Tab passes it by.
    Memo3->setFocusPolicy(Qt::NoFocus);
    qxpSetAlign(Memo3, alClient);
    // As high as the notice's lines at the panel's width, in any font.
    Panel156->OnResize = qxpGuarded([this] {
        // The frame and the document margin are taken off the width before measuring and added
        // back to the height. With a client width of 400, a frame width of 1 and a margin of 4,
        // the text gets 400 - 2 - 8 = 390; three lines of 16 then give 48 + 8 + 2 + 2 = 60. The
        // lower bound of 1 keeps the rectangle valid in a very narrow panel.
        const int margin = static_cast<int>(Memo3->document()->documentMargin());
        const int frame = 2 * Memo3->frameWidth();
        const int width = std::max(Panel156->ClientWidth() - frame - 2 * margin, 1);
        const int lines = QFontMetrics(Memo3->font())
                              .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap,
                                            Memo3->toPlainText())
                              .height();
        const int height = lines + 2 * margin + frame + 2;
        // Setting the height can raise another resize, so it is set just when it differs and the
        // handler settles.
        if (Panel156->ClientHeight() != height)
            Panel156->SetClientHeight(height);
    });
    // Made after the caption, it stands right under it.
    Panel156->hide();
    Panel139 = s.kryteria;
    Panel142 = s.wiersze;
    Panel141 = s.przycisk_panel;
    b_szukaj_instytucji = s.wyszukaj;
    Panel161 = s.pasek_listy;
    Button37 = s.do_listy;
    wb_szukaj_instytucji = s.przegladarka;
    Panel147 = s.dolny;
    // Which of the next two buttons is on show depends on how the page is opened: the first for a
    // new search, the other for an identifier that is already stored.
    b_szukanie_instytucji_przypisz = karta_elementy::przycisk(
        Panel147, "b_szukanie_instytucji_przypisz", "wybierz wyświetlaną instytucję");
    b_szukanie_instytucji_wroc =
        karta_elementy::przycisk(Panel147, "b_szukanie_instytucji_wroc", "wróć");
    b_szukanie_instytucji_usun_id = karta_elementy::przycisk(
        Panel147, "b_szukanie_instytucji_usun_id", "usuń identyfikację");
    connect(b_szukanie_instytucji_przypisz, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_instytucji_przypiszClick(); }));
    connect(b_szukanie_instytucji_usun_id, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_instytucji_usun_idClick(); }));
    connect(b_szukanie_instytucji_wroc, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_instytucji_wrocClick(); }));

    const TKryterium inst = kryterium(
        Panel142, "cb_szukaj_instytucji_nazwa_inst", "nazwa instytucji (np. uczelnia)",
        "c_szukaj_instytucji_nazwa_inst", "e_szukaj_instytucji_nazwa_inst",
        "sb_szukaj_instytucji_nazwa_inst", szukaj);
    const TKryterium jedn = kryterium(
        Panel142, "cb_szukaj_instytucji_nazwa_jedn", "nazwa jednostki (np. katedra)",
        "c_szukaj_instytucji_nazwa_jedn", "e_szukaj_instytucji_nazwa_jedn",
        "sb_szukaj_instytucji_nazwa_jedn", szukaj);
    const TKryterium miasto =
        kryterium(Panel142, "cb_szukaj_instytucji_miasto", "miejscowość",
                  "c_szukaj_instytucji_miasto", "e_szukaj_instytucji_miasto",
                  "sb_szukaj_instytucji_miasto", szukaj);
    // The ID row is made with nullptr in place of a fourth name, so there is no such button to
    // store below, and the layout gets nullptr for it as well.
    const TKryterium id =
        kryterium(Panel142, "cb_szukaj_instytucji_ID", "ID instytucji", "c_szukaj_instytucji_ID",
                  "e_szukaj_instytucji_ID", nullptr, szukaj);
    cb_szukaj_instytucji_nazwa_inst = inst.box;
    c_szukaj_instytucji_nazwa_inst = inst.tryb;
    e_szukaj_instytucji_nazwa_inst = inst.edit;
    sb_szukaj_instytucji_nazwa_inst = inst.znak;
    cb_szukaj_instytucji_nazwa_jedn = jedn.box;
    c_szukaj_instytucji_nazwa_jedn = jedn.tryb;
    e_szukaj_instytucji_nazwa_jedn = jedn.edit;
    sb_szukaj_instytucji_nazwa_jedn = jedn.znak;
    cb_szukaj_instytucji_miasto = miasto.box;
    c_szukaj_instytucji_miasto = miasto.tryb;
    e_szukaj_instytucji_miasto = miasto.edit;
    sb_szukaj_instytucji_miasto = miasto.znak;
    cb_szukaj_instytucji_ID = id.box;
    c_szukaj_instytucji_ID = id.tryb;
    e_szukaj_instytucji_ID = id.edit;

    kolejnosc_wyszukiwania(Panel142, Panel141, wb_szukaj_instytucji, Panel147,
                           {inst, jedn, miasto, id});
    // The handlers are attached after the members above are filled, because they dereference the
    // rows and buttons as soon as a resize arrives.
    Panel142->OnResize = qxpGuarded([this] { Panel142Resize(); });
    Panel141->OnResize = qxpGuarded([this] { Panel141Resize(); });
    Panel147->OnResize = qxpGuarded([this] { Panel147Resize(); });
    Panel142Resize();
    Panel139->SetMinWidth(e_szukaj_instytucji_nazwa_inst->x() + 104);

    // Kept in a replaceable function so that a caller, such as a test, can catch the addresses
    // instead of starting another program.
    OtworzAdres = [](const QUrl& aAdres) { QDesktopServices::openUrl(aAdres); };
    // The cancel flag is dropped here because the handler loads the new content itself. The
    // guarded call is made and run on the spot, with its own copy of the address.
    connect(wb_szukaj_instytucji, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        qxpGuarded([this, url] {
            bool cancel = false;
            wb_szukaj_instytucjiBeforeNavigate2(url.toString(), cancel);
        })();
    });
    connect(Button37, &QPushButton::clicked, this, qxpGuarded([this] { Button37Click(); }));
    connect(b_instytucje_szukaj, &QPushButton::clicked, this,
            qxpGuarded([this] { b_instytucje_szukajClick(); }));
    connect(b_instytucje_pokaz, &QPushButton::clicked, this,
            qxpGuarded([this] { b_instytucje_pokazClick(); }));
    connect(b_m_pracy_szukaj, &QPushButton::clicked, this,
            qxpGuarded([this] { b_m_pracy_szukajClick(); }));
    connect(b_m_pracy_pokaz, &QPushButton::clicked, this,
            qxpGuarded([this] { b_m_pracy_pokazClick(); }));
}

// Lays out the four criteria rows and fits the panel to them. It runs on a resize and also
// directly after a change of caption, since the caption text affects the layout without resizing
// the panel.
void Tf_karta::Panel142Resize() {
    const int bottom = uloz_kryteria(
        Panel142,
        {{cb_szukaj_instytucji_nazwa_inst, c_szukaj_instytucji_nazwa_inst,
          e_szukaj_instytucji_nazwa_inst, sb_szukaj_instytucji_nazwa_inst},
         {cb_szukaj_instytucji_nazwa_jedn, c_szukaj_instytucji_nazwa_jedn,
          e_szukaj_instytucji_nazwa_jedn, sb_szukaj_instytucji_nazwa_jedn},
         {cb_szukaj_instytucji_miasto, c_szukaj_instytucji_miasto, e_szukaj_instytucji_miasto,
          sb_szukaj_instytucji_miasto},
         {cb_szukaj_instytucji_ID, c_szukaj_instytucji_ID, e_szukaj_instytucji_ID, nullptr}},
        4, QStringLiteral("nazwa jednostki"), 2, 2);
    // Four pixels stay free under the last row. The comparison stops the height change from
    // calling this handler again without end.
    if (Panel142->ClientHeight() != bottom + 4)
        Panel142->SetClientHeight(bottom + 4);
    // The edit's left edge moves with the font, so the minimum width follows it: an edit starting
    // at 250 gives 354, which keeps the edits from being squeezed to nothing.
    Panel139->SetMinWidth(e_szukaj_instytucji_nazwa_inst->x() + 104);
}

// Centres the button both ways: a button 120 wide in a panel 300 wide goes to x = (300 - 120) / 2
// = 90.
void Tf_karta::Panel141Resize() {
    b_szukaj_instytucji->move((Panel141->ClientWidth() - b_szukaj_instytucji->width()) / 2,
                              (Panel141->ClientHeight() - b_szukaj_instytucji->height()) / 2);
}

// Lays out the return button with whichever of the other two is in use. The test is isHidden and
// not isVisible, because isVisible is also false while the page itself is not on show. Run it
// after the choice of buttons and their fonts are settled.
void Tf_karta::Panel147Resize() {
    pasek_wyniku(Panel147, b_szukanie_instytucji_wroc,
                 !b_szukanie_instytucji_przypisz->isHidden() ? b_szukanie_instytucji_przypisz
                                                             : b_szukanie_instytucji_usun_id);
}

// Switches the notice and the unit caption for the current section. Workplaces pass false, which
// rules the notice out whatever F_wybrane holds. The comparison ignores case for a to z alone, so
// a capital Ą does not match ą.
void Tf_karta::ustaw_jednostke_nadajaca(bool aSekcja) {
    const bool nadajaca =
        aSekcja && (rowne_bez_wielkosci_az(F_wybrane, QStringLiteral("Jednostka nadająca stopień")) ||
                    rowne_bez_wielkosci_az(F_wybrane, QStringLiteral("Jednostka nostryfikująca")));
    if (nadajaca) {
        // The caption is kept whole in the property because the layout puts a line break into the
        // visible text.
        cb_szukaj_instytucji_nazwa_jedn->setProperty("podpis",
                                                     QStringLiteral("nazwa jednostki (np. wydział)"));
        // Cleared first, or the paragraph would be added again at every opening.
        Memo3->clear();
        Memo3->appendPlainText(QStringLiteral(
            "Jako jednostka nadająca lub nostryfikująca stopień naukowy lub stopień w zakresie "
            "sztuki musi zostać wskazana jednostka, która faktycznie ten stopień nadała, czyli "
            "posiada uprawnienie do nadania tego stopnia."));
        Panel156->show();
        // New text or a first showing need not change the panel's size, so the height is worked
        // out by a direct call.
        qxpRunResizeHandler(Panel156);
    } else {
        cb_szukaj_instytucji_nazwa_jedn->setProperty("podpis",
                                                     QStringLiteral("nazwa jednostki (np. katedra)"));
        Panel156->hide();
    }
    // The text is restored from the unbroken caption, and the layout call that follows breaks it
    // anew for the present font.
    cb_szukaj_instytucji_nazwa_jedn->setText(
        cb_szukaj_instytucji_nazwa_jedn->property("podpis").toString());
    Panel142Resize();
}

void Tf_karta::szczegoly_instytucji(const QString& aId) {
    bool cancel = false;
    wb_szukaj_instytucjiBeforeNavigate2(QStringLiteral("http://inst_id.") + aId, cancel);
    // These follow the handler call, which deals with enabling the assign button; for a stored
    // identifier the choice offered is removing it.
    b_szukanie_instytucji_przypisz->hide();
    b_szukanie_instytucji_usun_id->show();
    e_szukaj_instytucji_nazwa_inst->clear();
    e_szukaj_instytucji_nazwa_jedn->clear();
    e_szukaj_instytucji_miasto->clear();
    // The ID edit repeats the stored identifier while the other criteria are emptied, so the
    // criteria describe the institution on show.
    e_szukaj_instytucji_ID->setText(aId);
    b_szukanie_instytucji_wroc->setText(QStringLiteral("wróć"));
}

// The counterpart of szczegoly_instytucji for an opening without an identifier. It shows the
// assign button but leaves its enabled state to the caller.
void Tf_karta::nowe_wyszukiwanie_instytucji() {
    // No list and no detail, whatever the last opening left on the page.
    LoadHtml(wb_szukaj_instytucji, QString());
    // The property tells whether the browser holds the result list; it has to change together with
    // the content.
    wb_szukaj_instytucji->setProperty("lista", false);
    Panel161->hide();
    for (QLineEdit* edit : {e_szukaj_instytucji_nazwa_inst, e_szukaj_instytucji_nazwa_jedn,
                            e_szukaj_instytucji_miasto, e_szukaj_instytucji_ID})
        edit->clear();
    b_szukanie_instytucji_przypisz->show();
    b_szukanie_instytucji_usun_id->hide();
    b_szukanie_instytucji_wroc->setText(QStringLiteral("nowa instytucja"));
}

// Opens the page for an institution of the card. An identifier counts when it is a number above
// zero: 2001 opens its detail, while an empty text, 0 or abc starts a new search.
void Tf_karta::b_instytucje_szukajClick() {
    // Set first, because links to units are later compared with instytucja_id or m_pracy_id
    // according to this value.
    F_TypWyszukiwaniaWWW = twInstytucja;
    zwin_drzewo_dla_wyszukiwania();
    // Shown before any detail is loaded, since the way back to the list is offered just when the
    // criteria panel is not hidden.
    Panel139->show();
    bool number = false;
    const qlonglong id = instytucja_id->text().trimmed().toLongLong(&number);
    if (number && id > 0) {
        szczegoly_instytucji(instytucja_id->text().trimmed());
    } else {
        nowe_wyszukiwanie_instytucji();
        // Nothing is displayed yet that could be chosen; opening a detail from the list enables
        // the button.
        b_szukanie_instytucji_przypisz->setEnabled(false);
    }
    pomoc_sekcji(QStringLiteral("Szukaj w QIM"));
    ustaw_jednostke_nadajaca(true);
    ustawfonty(Panel147);
    Panel142Resize();
    PageControl1->setCurrentWidget(szukaj_w_QIM_instytucji);
    Panel147Resize();
}

void Tf_karta::b_instytucje_pokazClick() {
    F_TypWyszukiwaniaWWW = twInstytucja;
    // Hidden before the detail is loaded, so that the bar leading back to a list stays hidden too.
    Panel139->hide();
    szczegoly_instytucji(instytucja_id->text().trimmed());
    ustaw_jednostke_nadajaca(true);
    ustawfonty(Panel147);
    PageControl1->setCurrentWidget(szukaj_w_QIM_instytucji);
    Panel147Resize();
}

// The workplace variant tests for empty text and not for a positive number, and passes false below
// so that the degree notice stays away.
void Tf_karta::b_m_pracy_szukajClick() {
    F_TypWyszukiwaniaWWW = twMiejscePracy;
    zwin_drzewo_dla_wyszukiwania();
    Panel139->show();
    const QString id = m_pracy_id->text().trimmed();
    // Any identifier text is a workplace's: "0" is object 0. A new search
    // leaves "wybierz wyświetlaną instytucję" enabled as it was.
    if (id.isEmpty())
        nowe_wyszukiwanie_instytucji();
    else
        szczegoly_instytucji(id);
    ustaw_jednostke_nadajaca(false);
    ustawfonty(Panel147);
    pomoc_sekcji(QStringLiteral("Szukaj w QIM"));
    Panel142Resize();
    // The section's own help is the one left showing.
    pomoc_sekcji(F_wybrane);
    PageControl1->setCurrentWidget(szukaj_w_QIM_instytucji);
    Panel147Resize();
}

// Shows the stored workplace without criteria; as with institutions, the panel is hidden before
// the detail is loaded.
void Tf_karta::b_m_pracy_pokazClick() {
    F_TypWyszukiwaniaWWW = twMiejscePracy;
    Panel139->hide();
    szczegoly_instytucji(m_pracy_id->text().trimmed());
    ustaw_jednostke_nadajaca(false);
    ustawfonty(Panel147);
    pomoc_sekcji(F_wybrane);
    PageControl1->setCurrentWidget(szukaj_w_QIM_instytucji);
    Panel147Resize();
}

// Collects the criteria into a request, asks the service and shows the list. Each row is read in
// its own statement, so a filled first row does not keep the later ones from being added to the
// request.
void Tf_karta::b_szukaj_instytucjiClick() {
    institutionRequest request;
    bool kryterium = false;
    kryterium |= kryterium_tekstu({cb_szukaj_instytucji_nazwa_inst, c_szukaj_instytucji_nazwa_inst,
                                   e_szukaj_instytucji_nazwa_inst},
                                  request.institutionName);
    kryterium |= kryterium_tekstu({cb_szukaj_instytucji_nazwa_jedn, c_szukaj_instytucji_nazwa_jedn,
                                   e_szukaj_instytucji_nazwa_jedn},
                                  request.unitName);
    kryterium |= kryterium_tekstu(
        {cb_szukaj_instytucji_miasto, c_szukaj_instytucji_miasto, e_szukaj_instytucji_miasto},
        request.place);
    kryterium |=
        kryterium_id({cb_szukaj_instytucji_ID, c_szukaj_instytucji_ID, e_szukaj_instytucji_ID},
                     request.institutionId);
    // With no usable criterion there is no call, and the page keeps what it shows.
    if (!kryterium)
        return;
    QString html;
    {
        // The block ends the wait before the page is touched, also when the call throws. In that
        // case the stored list and the browser content stay as they were.
        TOczekiwanie oczekiwanie(*this, wb_szukaj_instytucji);
        std::unique_ptr<institutionSearchWSO> odpowiedz = wywolaj_liste<institutionSearchWSO>(
            *HTTPRIO1, [&request] { return webserwis()->getInstitutionList(request); });
        html = lista_instytucji_html(*odpowiedz);
    }
    Panel161->hide();
    // Kept so that the way back from a detail can show the list without asking the service again.
    F_lista_instytucji_html = html;
    LoadHtml(wb_szukaj_instytucji, html);
    wb_szukaj_instytucji->setProperty("lista", true);
    b_szukanie_instytucji_przypisz->setEnabled(false);
}

// The single argument replaces all three %1 marks with the font style. The percent signs in the
// widths have no digit after them, so they pass through unchanged.
QString Tf_karta::styl_listy_instytucji() const {
    return QStringLiteral(
               "<style>"
               ".wyniki_tabela { border: 0px #dddddd solid; width: 99%; %1 }"
               ".komorka { border: 1px solid #bcbcbc; background: #f7f7f7; width: 100%; %1 }"
               ".kolumna_wyniki { vertical-align: center; border: 0px #dddddd solid; "
               "font-weight: normal; color: black; %1 }"
               "</style>")
        .arg(styl_czcionki());
}

// A non-zero response code gives a status page instead of a table. Otherwise there is one row per
// institution, and an answer without the institution element gives an empty table.
QString Tf_karta::lista_instytucji_html(const institutionSearchWSO& aOdpowiedz) const {
    if (aOdpowiedz.responseCode != 0)
        return strona_statusu(aOdpowiedz.responseCode);
    QString html = QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" "
                                  "content=\"text/html; charset=UTF-8\">") +
                   styl_listy_instytucji() +
                   QStringLiteral("</head><body>&nbsp;<table class=\"wyniki_tabela\" "
                                  "align=\"center\" border=\"0\" cellpadding=\"5\" "
                                  "cellspacing=\"5\"><tbody>");
    if (aOdpowiedz.institution.Specified())
        for (const std::unique_ptr<institutionWSO>& inst : aOdpowiedz.institution.Value())
            html += QStringLiteral(
                        "<tr><td class=\"komorka\"><table border=\"0\"><tr><td "
                        "class=\"kolumna_wyniki\"><a href=\"http://inst_id.%1\">%2</a>  (%3)"
                        "</td></tr><tr><td class=\"kolumna_wyniki\"><span>%4</span></td></tr>"
                        "<tr><td class=\"kolumna_wyniki\"><span>%5</span></td></tr></table>"
                        "</td></tr>")
                        .arg(QString::number(inst->institutionId.Value()),
                             wartosc_html(inst->institutionName.Value()),
                             wartosc_html(inst->status.Value()),
                             wartosc_html(inst->institutionFullName.Value()),
                             wartosc_html(inst->place.Value()));
    html += QStringLiteral("</tbody></table></body></html>");
    return html;
}

// Sorts a clicked address into an institution from the list, a unit linked from a detail, or an
// outside address. It reports cancel in every case, since the first two load their content here
// and the third goes to OtworzAdres.
void Tf_karta::wb_szukaj_instytucjiBeforeNavigate2(const QString& aAdres, bool& aCancel) {
    F_szczegoly_id.clear();
    aCancel = true;
    // Common to both internal kinds: fetches the detail by identifier, loads the resulting page
    // and marks the browser as no longer holding the list.
    const auto pokaz = [this](int64_t aId) {
        const QString html = szczegoly(
            wb_szukaj_instytucji, aId, InstytucjeOpisxsl,
            [aId] {
                const auto odpowiedz = webserwis()->getInstitutionDetailsById(aId);
                return TSzczegol{odpowiedz->content.Value(), odpowiedz->responseCode};
            },
            true);
        LoadHtml(wb_szukaj_instytucji, html);
        wb_szukaj_instytucji->setProperty("lista", false);
        // The click methods load a detail before they switch to this page, so isVisible would
        // still be false here; isHidden reflects just the panel's own setting.
        Panel161->setVisible(!Panel139->isHidden());
    };
    if (aAdres.contains(QStringLiteral("inst_id."))) {
        if (const std::optional<int64_t> id = identyfikator_z_adresu(aAdres, 15)) {
            pokaz(*id);
            b_szukanie_instytucji_przypisz->setEnabled(F_XmlDocument != nullptr);
        }
        // Leaves even when no identifier could be read, because the address is an http one and
        // would otherwise be opened outside.
        return;
    }
    if (aAdres.contains(QStringLiteral("http://localhost/opisInstytucji/objectId"))) {
        // A unit linked from an institution's detail, shown in place.
        const std::optional<int64_t> id = identyfikator_z_adresu(aAdres, 41);
        if (!id)
            return;
        pokaz(*id);
        const QString odbiorca = (F_TypWyszukiwaniaWWW == twInstytucja ? instytucja_id : m_pracy_id)
                                     ->text()
                                     .trimmed();
        bool number = false;
        const qlonglong wartosc = odbiorca.toLongLong(&number);
        // The same rule as at opening: 0 identifies a workplace but not an institution.
        const bool zidentyfikowany =
            F_TypWyszukiwaniaWWW == twInstytucja ? number && wartosc > 0 : !odbiorca.isEmpty();
        // With 2001 stored, the detail of 2002 disables both buttons and going back to 2001
        // enables them; with nothing stored they are enabled for whatever unit is shown. The
        // comparison is made on text because a workplace identifier need not be a number.
        const bool wlasny = !zidentyfikowany ||
                            rowne_bez_wielkosci_az(QString::number(*id), odbiorca);
        b_szukanie_instytucji_przypisz->setEnabled(wlasny);
        b_szukanie_instytucji_usun_id->setEnabled(wlasny);
        return;
    }
    // A web site or an e-mail address of a detail opens outside the program;
    // no other scheme is handed over.
    const QUrl url(aAdres);
    // A relative address such as rektorat.html has an empty scheme and is therefore dropped.
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto"))
        OtworzAdres(url);
}

// Returns from a detail to the stored list without a service call. No institution is on show
// afterwards, so the detail's identifier is cleared and choosing is disabled until another entry
// is opened.
void Tf_karta::Button37Click() {
    F_szczegoly_id.clear();
    b_szukanie_instytucji_przypisz->setEnabled(false);
    Panel161->hide();
    LoadHtml(wb_szukaj_instytucji, F_lista_instytucji_html);
    wb_szukaj_instytucji->setProperty("lista", true);
}

// The work search page: the nostrified work of the card looked up in the
// central database, from the basic-data page or before the card's filling
// starts.
#include "card/karta/karta.h"

#include "card/karta/karta_elementy.h"
#include "card/opisy/praceBadawczeOpis.h"
#include "card/services/webserwisy.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

namespace {

using karta_elementy::named;

} // namespace

// Builds the page where a research work is searched for, viewed and assigned, and runs its three
// ways in: a new search, a look at the work already identified, and a search for nostrification.
// Each way in sets F_TypWyszukiwaniaWWW and the hide flags of the bottom buttons, from which
// Panel155Resize picks its layout. A search turns the reply into an HTML list kept in
// F_lista_prac_html; its links carry the work's id back to wb_szukaj_pracyBeforeNavigate2, which
// fetches and shows the details. Button33Click then restores the kept list without asking the
// service again.
void Tf_karta::utworz_szukaj_pracy() {
    const auto szukaj = [this] { b_szukaj_pracyClick(); };
    TStronaWyszukiwania s = utworz_strone_wyszukiwania(
        "szukaj_w_QIM_pracy", "Panel143",
        QStringLiteral("Szukaj opisu pracy badawczej w bazie \"Kestrava\""), "Panel144",
        "Prace badawcze", "Panel148", "Panel146", "b_szukaj_pracy", "Panel149", "Button33",
        "wróć do listy prac badawczych", "wb_szukaj_pracy", "Panel155", szukaj);
    szukaj_w_QIM_pracy = s.strona;
    // Fetched by object name, so this string must stay equal to the panel name passed to
    // utworz_strone_wyszukiwania above; findChild gives null on a mismatch.
    Panel143 = szukaj_w_QIM_pracy->findChild<TqxpPanel*>(QStringLiteral("Panel143"));
    Panel144 = s.kryteria;
    Panel148 = s.wiersze;
    Panel146 = s.przycisk_panel;
    b_szukaj_pracy = s.wyszukaj;
    Panel149 = s.pasek_listy;
    Button33 = s.do_listy;
    wb_szukaj_pracy = s.przegladarka;
    Panel155 = s.dolny;
    b_szukanie_pracy_przypisz = karta_elementy::przycisk(Panel155, "b_szukanie_pracy_przypisz",
                                                         "wybierz wyświetlaną pracę");
    b_szukanie_pracy_wroc = karta_elementy::przycisk(Panel155, "b_szukanie_pracy_wroc", "wróć");
    b_szukanie_pracy_usun_id =
        karta_elementy::przycisk(Panel155, "b_szukanie_pracy_usun_id", "usuń identyfikację");
    b_szukanie_pracy_nie_ma =
        karta_elementy::przycisk(Panel155, "b_szukanie_pracy_nie_ma", "nie mogę znaleźć pracy");
    connect(b_szukanie_pracy_przypisz, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_pracy_przypiszClick(); }));
    connect(b_szukanie_pracy_usun_id, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_pracy_usun_idClick(); }));
    connect(b_szukanie_pracy_wroc, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_pracy_wrocClick(); }));
    connect(b_szukanie_pracy_nie_ma, &QPushButton::clicked, this,
            qxpGuarded([this] { b_szukanie_pracy_nie_maClick(); }));

    // The order of these entries matters: wyczysc_kryteria_pracy resets to index 0, and
    // Button31Click picks the doctorate as index 3 and the habilitation as index 4.
    const TKryterium rodzaj = kryterium(
        Panel148, "cb_szukaj_pracy_rodzaj", "rodzaj pracy", "c_szukaj_pracy_rodzaj", nullptr,
        nullptr, szukaj,
        {"-- wybierz --", "praca naukowa", "praca badawczo-rozwojowa", "praca doktorska",
         "praca habilitacyjna", "ekspertyza naukowa", "inna praca"});
    const TKryterium tytul = kryterium(Panel148, "cb_szukaj_pracy_tytul", "tytuł pracy",
                                       "c_szukaj_pracy_tytul", "e_szukaj_pracy_tytul",
                                       "sb_szukaj_pracy_tytul", szukaj);
    const TKryterium instytucja =
        kryterium(Panel148, "cb_szukaj_pracy_instytucja", "instytucja wykonująca",
                  "c_szukaj_pracy_instytucja", "e_szukaj_pracy_instytucja",
                  "sb_szukaj_pracy_instytucja", szukaj);
    const TKryterium id = kryterium(Panel148, "cb_szukaj_pracy_ID", "ID pracy",
                                    "c_szukaj_pracy_ID", "e_szukaj_pracy_ID", nullptr, szukaj);
    Label148 = named(new TqxpLabel(QStringLiteral("osoba związana z wykonaniem pracy"), Panel148),
                     "Label148");
    const TKryterium funkcja = kryterium(
        Panel148, "cb_szukaj_pracy_osoba_funkcja", "pełniona funkcja",
        "c_szukaj_pracy_osoba_funkcja", nullptr, nullptr, szukaj,
        {"-- wybierz --", "autor rozprawy doktorskiej", "autor rozprawy habilitacyjnej",
         "promotor", "recenzent", "kierownik", "główny wykonawca", "wykonawca", "współautor"});
    const TKryterium imie = kryterium(Panel148, "cb_szukaj_pracy_osoba_imie", "imię",
                                      "c_szukaj_pracy_osoba_imie", "e_szukaj_pracy_osoba_imie",
                                      "sb_szukaj_pracy_osoba_imie", szukaj);
    const TKryterium nazwisko =
        kryterium(Panel148, "cb_szukaj_pracy_osoba_nazwisko", "nazwisko",
                  "c_szukaj_pracy_osoba_nazwisko", "e_szukaj_pracy_osoba_nazwisko",
                  "sb_szukaj_pracy_osoba_nazwisko", szukaj);
    // The fields have to be filled before the resize handlers are set below, because
    // Panel148Resize reads them all, together with Label148.
    cb_szukaj_pracy_rodzaj = rodzaj.box;
    c_szukaj_pracy_rodzaj = rodzaj.tryb;
    cb_szukaj_pracy_tytul = tytul.box;
    c_szukaj_pracy_tytul = tytul.tryb;
    e_szukaj_pracy_tytul = tytul.edit;
    sb_szukaj_pracy_tytul = tytul.znak;
    cb_szukaj_pracy_instytucja = instytucja.box;
    c_szukaj_pracy_instytucja = instytucja.tryb;
    e_szukaj_pracy_instytucja = instytucja.edit;
    sb_szukaj_pracy_instytucja = instytucja.znak;
    cb_szukaj_pracy_ID = id.box;
    c_szukaj_pracy_ID = id.tryb;
    e_szukaj_pracy_ID = id.edit;
    cb_szukaj_pracy_osoba_funkcja = funkcja.box;
    c_szukaj_pracy_osoba_funkcja = funkcja.tryb;
    cb_szukaj_pracy_osoba_imie = imie.box;
    c_szukaj_pracy_osoba_imie = imie.tryb;
    e_szukaj_pracy_osoba_imie = imie.edit;
    sb_szukaj_pracy_osoba_imie = imie.znak;
    cb_szukaj_pracy_osoba_nazwisko = nazwisko.box;
    c_szukaj_pracy_osoba_nazwisko = nazwisko.tryb;
    e_szukaj_pracy_osoba_nazwisko = nazwisko.edit;
    sb_szukaj_pracy_osoba_nazwisko = nazwisko.znak;

    kolejnosc_wyszukiwania(Panel148, Panel146, wb_szukaj_pracy, Panel155,
                           {rodzaj, tytul, instytucja, id, funkcja, imie, nazwisko});
    Panel148->OnResize = qxpGuarded([this] { Panel148Resize(); });
    Panel146->OnResize = qxpGuarded([this] { Panel146Resize(); });
    Panel155->OnResize = qxpGuarded([this] { Panel155Resize(); });
    Panel148Resize();
    Panel144->SetMinWidth(e_szukaj_pracy_tytul->x() + 104);

    // The slot receives the url, so the guarded callable is built around a copy of it and invoked
    // at once, unlike the other connections, which hand the callable to connect.
    connect(wb_szukaj_pracy, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        qxpGuarded([this, url] {
            bool cancel = false;
            wb_szukaj_pracyBeforeNavigate2(url.toString(), cancel);
        })();
    });
    connect(Button33, &QPushButton::clicked, this, qxpGuarded([this] { Button33Click(); }));
    // These buttons belong to other pages and are not created here, so they must exist before this
    // method runs.
    connect(b_nostryfikacja_znajdz, &QPushButton::clicked, this,
            qxpGuarded([this] { b_nostryfikacja_znajdzClick(); }));
    connect(b_nostryfikacja_pokaz, &QPushButton::clicked, this,
            qxpGuarded([this] { b_nostryfikacja_pokazClick(); }));
    connect(Button31, &QPushButton::clicked, this, qxpGuarded([this] { Button31Click(); }));
    connect(Button35, &QPushButton::clicked, this, qxpGuarded([this] { Button31Click(); }));
}

// Lays the rows out in two groups, the work's own criteria and then the person's, passing the
// running top edge from one to the next. Both groups get the same sample caption, so their columns
// are worked out from the same text width. It runs on every resize and is also called directly
// when the page is opened.
void Tf_karta::Panel148Resize() {
    const QString wzor = QStringLiteral("instytucja wykonująca");
    int top = uloz_kryteria(
        Panel148,
        {{cb_szukaj_pracy_rodzaj, c_szukaj_pracy_rodzaj, nullptr, nullptr},
         {cb_szukaj_pracy_tytul, c_szukaj_pracy_tytul, e_szukaj_pracy_tytul,
          sb_szukaj_pracy_tytul},
         {cb_szukaj_pracy_instytucja, c_szukaj_pracy_instytucja, e_szukaj_pracy_instytucja,
          sb_szukaj_pracy_instytucja},
         {cb_szukaj_pracy_ID, c_szukaj_pracy_ID, e_szukaj_pracy_ID, nullptr}},
        2, wzor, 0, 2);
    // The group of the person's rows under its caption.
    Label148->adjustSize();
    Label148->move(2, top + 4);
    top = Label148->y() + Label148->height() + 2;
    top = uloz_kryteria(
        Panel148,
        {{cb_szukaj_pracy_osoba_funkcja, c_szukaj_pracy_osoba_funkcja, nullptr, nullptr},
         {cb_szukaj_pracy_osoba_imie, c_szukaj_pracy_osoba_imie, e_szukaj_pracy_osoba_imie,
          sb_szukaj_pracy_osoba_imie},
         {cb_szukaj_pracy_osoba_nazwisko, c_szukaj_pracy_osoba_nazwisko,
          e_szukaj_pracy_osoba_nazwisko, sb_szukaj_pracy_osoba_nazwisko}},
        2, wzor, 0, top);
    // Changing the height can bring the panel back into this handler, so it is set only when it
    // differs; once the height fits the rows, the chain ends.
    if (Panel148->ClientHeight() != top + 4)
        Panel148->SetClientHeight(top + 4);
    // The minimum follows the left edge of the title edit, which the layout above may have moved:
    // with the edit at x = 200 the panel may not go below 304.
    Panel144->SetMinWidth(e_szukaj_pracy_tytul->x() + 104);
}

void Tf_karta::Panel146Resize() {
    b_szukaj_pracy->move((Panel146->ClientWidth() - b_szukaj_pracy->width()) / 2,
                         (Panel146->ClientHeight() - b_szukaj_pracy->height()) / 2);
}

// Chooses the pair of buttons to place by their hide flags. isHidden is asked rather than
// isVisible because the latter is also false for a button whose page is not the current tab, which
// would pick the wrong pair. A shown b_szukanie_pracy_nie_ma means the nostrification search;
// otherwise the back button is paired with either the assign or the remove button.
void Tf_karta::Panel155Resize() {
    if (!b_szukanie_pracy_nie_ma->isHidden()) {
        pasek_wyniku(Panel155, b_szukanie_pracy_nie_ma, b_szukanie_pracy_przypisz);
        return;
    }
    pasek_wyniku(Panel155, b_szukanie_pracy_wroc,
                 !b_szukanie_pracy_przypisz->isHidden() ? b_szukanie_pracy_przypisz
                                                        : b_szukanie_pracy_usun_id);
}

// Returns the two pick lists to "-- wybierz --" and empties the text edits. The mode lists of the
// text rows are not reset here, and the check boxes are not set directly, so a caller that needs a
// certain check state sets it afterwards, as Button31Click does.
void Tf_karta::wyczysc_kryteria_pracy() {
    c_szukaj_pracy_rodzaj->setCurrentIndex(0);
    c_szukaj_pracy_osoba_funkcja->setCurrentIndex(0);
    for (QLineEdit* edit : {e_szukaj_pracy_tytul, e_szukaj_pracy_instytucja, e_szukaj_pracy_ID,
                            e_szukaj_pracy_osoba_imie, e_szukaj_pracy_osoba_nazwisko})
        edit->clear();
}

// Opens the page for a fresh search: the criteria are shown, the browser is emptied and the way
// back to a list is hidden, as there is no list yet. Assigning stays disabled until the details of
// a work have been loaded.
void Tf_karta::b_nostryfikacja_znajdzClick() {
    F_TypWyszukiwaniaWWW = twPraca;
    zwin_drzewo_dla_wyszukiwania();
    Panel144->show();
    LoadHtml(wb_szukaj_pracy, QString());
    wb_szukaj_pracy->setProperty("lista", false);
    Panel149->hide();
    wyczysc_kryteria_pracy();
    b_szukanie_pracy_przypisz->show();
    b_szukanie_pracy_przypisz->setEnabled(false);
    b_szukanie_pracy_usun_id->hide();
    b_szukanie_pracy_nie_ma->hide();
    b_szukanie_pracy_wroc->show();
    Panel148Resize();
    pomoc_sekcji(QStringLiteral("Szukaj w QIM"));
    PageControl1->setCurrentWidget(szukaj_w_QIM_pracy);
    // Showing or hiding a button does not resize the panel, so the layout has to be asked for, and
    // only after the flags above have been set.
    Panel155Resize();
}

// Shows the work whose id is already on the card by passing a made-up link address through the
// same path as a click in the list. The criteria are hidden, and the remove button takes the place
// of the assign button.
void Tf_karta::b_nostryfikacja_pokazClick() {
    F_TypWyszukiwaniaWWW = twPraca;
    zwin_drzewo_dla_wyszukiwania();
    // Must come before the details are loaded: wb_szukaj_pracyBeforeNavigate2 shows the
    // back-to-list bar only when this panel is not hidden, and here there is no list to go back
    // to.
    Panel144->hide();
    const QString id = QIM_praca_id->text().trimmed();
    bool cancel = false;
    wb_szukaj_pracyBeforeNavigate2(QStringLiteral("http://praca_id.") + id, cancel);
    b_szukanie_pracy_przypisz->hide();
    b_szukanie_pracy_usun_id->show();
    b_szukanie_pracy_nie_ma->hide();
    b_szukanie_pracy_wroc->show();
    wyczysc_kryteria_pracy();
    // Written after the criteria are cleared, since the clearing empties this edit too.
    e_szukaj_pracy_ID->setText(id);
    Panel148Resize();
    pomoc_sekcji(QStringLiteral("Szukaj w QIM"));
    // Loading the details above may have enabled the assign button, so it is disabled again after
    // that call.
    b_szukanie_pracy_przypisz->setEnabled(false);
    PageControl1->setCurrentWidget(szukaj_w_QIM_pracy);
    Panel155Resize();
}

// Opens the search on behalf of nostrification. Here the user ends by assigning a work or by
// stating that none can be found, so the plain back button is hidden.
void Tf_karta::Button31Click() {
    // The kind of work to be nostrified preset: a doctorate or a habilitation.
    const int rodzaj = cb_rodzaj_pracy->currentIndex();
    F_TypWyszukiwaniaWWW = twNostryfikacja;
    Panel144->show();
    LoadHtml(wb_szukaj_pracy, QString());
    wb_szukaj_pracy->setProperty("lista", false);
    Panel149->hide();
    wyczysc_kryteria_pracy();
    // The two lists number the kinds differently: 2 in cb_rodzaj_pracy becomes entry 3, "praca
    // doktorska", while 4 stays 4, "praca habilitacyjna". Other choices give 0, no kind chosen.
    c_szukaj_pracy_rodzaj->setCurrentIndex(rodzaj == 2 ? 3 : rodzaj == 4 ? 4 : 0);
    // Set after the index, so the check box ends in this state whatever the index change does to
    // it.
    cb_szukaj_pracy_rodzaj->setChecked(rodzaj == 2 || rodzaj == 4);
    b_szukanie_pracy_przypisz->show();
    b_szukanie_pracy_przypisz->setEnabled(false);
    b_szukanie_pracy_usun_id->hide();
    b_szukanie_pracy_nie_ma->show();
    // Stays disabled until b_szukaj_pracyClick has finished a search, so the user cannot declare
    // the work missing without having looked for it.
    b_szukanie_pracy_nie_ma->setEnabled(false);
    b_szukanie_pracy_wroc->hide();
    pomoc_sekcji(QStringLiteral("Szukaj w QIM"));
    Panel148Resize();
    PageControl1->setCurrentWidget(szukaj_w_QIM_pracy);
    Panel155Resize();
}

// Gathers the criteria into one request, asks the service for the matching works and shows the
// answer. With no criterion given it returns before the call and leaves the page as it was.
void Tf_karta::b_szukaj_pracyClick() {
    researchRequest request;
    bool kryterium = false;
    // The results are joined with |= because it evaluates its right side each time; a
    // short-circuiting || would stop at the first criterion found and leave the later ones out of
    // the request.
    kryterium |= kryterium_listy({cb_szukaj_pracy_rodzaj, c_szukaj_pracy_rodzaj, nullptr},
                                 request.researchType);
    kryterium |= kryterium_tekstu({cb_szukaj_pracy_tytul, c_szukaj_pracy_tytul, e_szukaj_pracy_tytul},
                                  request.researchTitle);
    kryterium |= kryterium_tekstu(
        {cb_szukaj_pracy_instytucja, c_szukaj_pracy_instytucja, e_szukaj_pracy_instytucja},
        request.executiveInstitution);
    kryterium |= kryterium_id({cb_szukaj_pracy_ID, c_szukaj_pracy_ID, e_szukaj_pracy_ID},
                              request.researchId);
    kryterium |= kryterium_listy(
        {cb_szukaj_pracy_osoba_funkcja, c_szukaj_pracy_osoba_funkcja, nullptr}, request.personType);
    kryterium |= kryterium_tekstu(
        {cb_szukaj_pracy_osoba_imie, c_szukaj_pracy_osoba_imie, e_szukaj_pracy_osoba_imie},
        request.personName);
    kryterium |= kryterium_tekstu({cb_szukaj_pracy_osoba_nazwisko, c_szukaj_pracy_osoba_nazwisko,
                                   e_szukaj_pracy_osoba_nazwisko},
                                  request.personSurname);
    if (!kryterium)
        return;
    // Declared outside the block because the reply and the waiting object both end with it, while
    // the text is needed afterwards. If the call throws, the waiting object is still destroyed and
    // F_lista_prac_html keeps the previous list.
    QString html;
    {
        TOczekiwanie oczekiwanie(*this, wb_szukaj_pracy);
        std::unique_ptr<researchSearchWSO> odpowiedz = wywolaj_liste<researchSearchWSO>(
            *HTTPRIO1, [&request] { return webserwis()->getResearchList(request); });
        html = lista_prac_html(*odpowiedz);
    }
    Panel149->hide();
    F_lista_prac_html = html;
    LoadHtml(wb_szukaj_pracy, html);
    wb_szukaj_pracy->setProperty("lista", true);
    // A list is not yet a chosen work, so assigning waits until one of its links has been opened.
    b_szukanie_pracy_przypisz->setEnabled(false);
    b_szukanie_pracy_nie_ma->setEnabled(true);
}

// A single arg call replaces every %1, so the font style reaches each rule. The percent signs in
// the widths, such as "99%;", have no digit after them and are left alone.
QString Tf_karta::styl_listy_prac() const {
    return QStringLiteral(
               "<style>"
               ".wyniki_tabela { border: 0px #dddddd solid; width: 99%; %1 }"
               ".komorka { border: 1px solid #bcbcbc; background: #f7f7f7; width: 100%; %1 }"
               ".tabela_naglowek { text-decoration: underline; font-weight: bold; color: #2f5b8e; "
               "%1 }"
               ".tabela_naglowek:hover { text-decoration: none; font-weight: bold; %1 }"
               ".kolumna_wyniki_01 { vertical-align: center; border: 0px #dddddd solid; "
               "font-weight: bold; width: 150px; color: #000000; %1 }"
               ".kolumna_wyniki_02 { vertical-align: center; border: 0px #dddddd solid; "
               "font-weight: normal; color: #000000; %1 }"
               "</style>")
        .arg(styl_czcionki());
}

// Builds the page for a search reply. A response code other than 0 gives the status page instead
// of a table, and a reply without a list, or with an empty one, gives a table with no rows.
QString Tf_karta::lista_prac_html(const researchSearchWSO& aOdpowiedz) const {
    if (aOdpowiedz.responseCode != 0)
        return strona_statusu(aOdpowiedz.responseCode);
    QString html = QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" "
                                  "content=\"text/html; charset=UTF-8\">") +
                   styl_listy_prac() +
                   QStringLiteral("</head><body><table class=\"wyniki_tabela\" align=\"center\" "
                                  "border=\"0\" cellpadding=\"5\" cellspacing=\"5\"><tbody>");
    if (aOdpowiedz.research.Specified())
        for (const std::unique_ptr<researchWSO>& praca : aOdpowiedz.research.Value())
            html += QStringLiteral(
                        "<tr><td class=\"komorka\"><a href=\"http://praca_id.%1\">%2</a><br>"
                        "<table border=\"0\" cellspacing=\"3\" style=\"\"><tr><td "
                        "class=\"kolumna_wyniki_01\">Rodzaj pracy badawczej:</td><td "
                        "class=\"kolumna_wyniki_02\">%3</td></tr><tr><td "
                        "class=\"kolumna_wyniki_01\">%4:</td><td "
                        "class=\"kolumna_wyniki_02\">%5</td></tr><tr><td "
                        "class=\"kolumna_wyniki_01\">Data zakończenia:</td><td "
                        "class=\"kolumna_wyniki_02\">%6</td></tr></table></td></tr>")
                        .arg(QString::number(praca->researchId.Value()),
                             wartosc_html(praca->researchTitle.Value()),
                             wartosc_html(praca->researchType.Value()),
                             wartosc_html(praca->personType.Value()),
                             wartosc_html(praca->personFullName.Value()),
                             wartosc_html(praca->researchFinishDate.Value()));
    html += QStringLiteral("</tbody></table></body></html>");
    return html;
}

// Handles an address clicked in the browser or made up by b_nostryfikacja_pokazClick. The
// remembered details id is dropped first, whatever the address. An address with "praca_id." but no
// readable id changes nothing on the page, yet is still cancelled.
void Tf_karta::wb_szukaj_pracyBeforeNavigate2(const QString& aAdres, bool& aCancel) {
    F_szczegoly_id.clear();
    if (aAdres.contains(QStringLiteral("praca_id."))) {
        if (const std::optional<int64_t> id = identyfikator_z_adresu(aAdres, 16)) {
            const QString html = szczegoly(
                wb_szukaj_pracy, *id, praceBadawczeOpisxsl,
                [id] {
                    const auto odpowiedz = webserwis()->getResearchDetailsById(*id);
                    return TSzczegol{odpowiedz->content.Value(), odpowiedz->responseCode};
                },
                false);
            LoadHtml(wb_szukaj_pracy, html);
            wb_szukaj_pracy->setProperty("lista", false);
            // The bar leading back to the list makes sense only during a search, which is when the
            // criteria panel is shown.
            Panel149->setVisible(!Panel144->isHidden());
            // Without a details document there is nothing to assign, so the button follows its
            // presence.
            b_szukanie_pracy_przypisz->setEnabled(F_XmlDocument != nullptr);
        }
        aCancel = true;
    }
    // Our browser loads no page itself: web addresses go nowhere.
    if (aAdres.contains(QStringLiteral("http://")) || aAdres.contains(QStringLiteral("https://")))
        aCancel = true;
}

// Puts the page back as it was after the last search: no details remembered, nothing to assign,
// and the list taken from F_lista_prac_html.
void Tf_karta::Button33Click() {
    F_szczegoly_id.clear();
    b_szukanie_pracy_przypisz->setEnabled(false);
    Panel149->hide();
    LoadHtml(wb_szukaj_pracy, F_lista_prac_html);
    wb_szukaj_pracy->setProperty("lista", true);
}

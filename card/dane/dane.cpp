/*
 * Builds the data layer of the card window: two component chains, one for the card's own tables
 * and one for the read-only dictionaries, with the tables, queries and grid models on them. The
 * constructor only wires these up; the caller opens both chains before PrzygotujDane, which loads
 * the dictionaries, opens the tables and fills the window from the stored card. The Wczytaj
 * methods later refill single pages, sharing Query3, Query4 and the filters of the card tables, so
 * each sets up the state it needs. Engine errors leave the loading methods as EBladTabeli, and a
 * marker file in the card folder records unsaved changes.
 */
#include "card/dane/dane.h"

#include "card/components/ComboBoxPR.h"
#include "card/components/ModelDanych.h"
#include "card/components/StringGridPR.h"
#include "card/components/konwersje_rtf.h"
#include "card/dialogs/ProgressFrm.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/tabele/stale.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/errors/qxllException.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTreeWidget>

#include <fcntl.h>
#include <unistd.h>

std::vector<TSlownik> dziedziny_MNiSW;
std::vector<TDyscyplina> dyscypliny_MNiSW;
std::vector<TSlownik> dziedziny_OECD;
std::vector<TDyscyplina> dyscypliny_OECD;

// The module's helpers, by a name of their own: other units of the
// program have their own of the same names.
namespace dn {

// The dictionary grids' queries: the lower-case columns let the window's
// filters ignore case.
const char16_t kSqlSlowaKluczowe[] =
    u"select id,nazwa_p,lower(nazwa_p) as lnazwa_p,nazwa_a,lower(nazwa_a) as lnazwa_a from "
    u"s_slowa_kluczowe order by nazwa_p";
// Returns the same column names as the keyword query, so both bilingual grids can share one list
// of visible columns and one list of extra fields in the constructor.
const char16_t kSqlSpecjalnosci[] =
    u"select id,nazwa_p,lower(nazwa_p) as lnazwa_p,nazwa_a,lower(nazwa_a) as lnazwa_a from "
    u"s_specjalnosci order by nazwa_p";
// The rows come by year first and by name within a year. The columns id, rok and lczasopismo are
// named again where m_czasopisma is built, so a change of this list has to be made there too.
const char16_t kSqlCzasopisma[] =
    u"select id,rok,czasopismo,lower(czasopismo) as lczasopismo from s_lista_ministerstwa order "
    u"by rok, czasopismo";

// A publication's authors and units in the order of their links, which is
// the order the editor's grids stored them in: a join without an order comes
// in whatever order the engine reads it.
const QString kPorzadekLaczy = QStringLiteral(" order by a.id");

// Copies the characters, so the result may outlive the view it was made from. The length is passed
// explicitly, hence the view needs no terminating zero.
QString q(std::u16string_view aTekst) {
    return QString::fromUtf16(aTekst.data(), qsizetype(aTekst.size()));
}

// Section names, combo texts and kinds of work are compared through this, so a difference in
// letter case between stored and displayed text does not lose the match.
bool rowne(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

// The text of a field of the data set's current row; empty for a null.
QString tekst(TqxDataset& aDane, std::u16string_view aPole) {
    return q(aDane.FieldByName(aPole)->AsString());
}

// Reads ids and numeric flags. Where an empty value must be told apart from 0, the callers take
// the text through tekst instead, as WczytajDaneInstytucji does for its country and province.
int32_t liczba(TqxDataset& aDane, std::u16string_view aPole) {
    return aDane.FieldByName(aPole)->AsInteger();
}

// The item of aCombo with text aTekst (without regard to case), -1 when
// none.
int pozycja(const QComboBox& aCombo, const QString& aTekst) {
    // The first match wins when two items differ only by case. The callers pass the result
    // straight to setCurrentIndex, where -1 clears the selection, so a stored text that is no
    // longer among the items shows as nothing chosen rather than as a wrong entry.
    for (int i = 0; i < aCombo.count(); ++i)
        if (rowne(aCombo.itemText(i), aTekst))
            return i;
    return -1;
}

// Two texts joined by one blank, trimmed.
QString polacz(const QString& a, const QString& b) {
    // Trimming here lets calls be nested without stray blanks: an empty part on either side leaves
    // just the other one, and two empty parts give an empty text.
    return (a + u' ' + b).trimmed();
}

// An author as the lists show one.
QString autor(TqxDataset& aDane) {
    // First names and surname parts are joined in pairs before the whole. With imie1 "Jan",
    // nazwisko "Kowalski" and the other two empty, the pairs are "Jan" and "Kowalski" and the
    // result is "Jan Kowalski", with one blank. The data set must hold all four columns, which is
    // why the queries that use this select them.
    return polacz(polacz(tekst(aDane, u"imie1"), tekst(aDane, u"imie2")),
                  polacz(tekst(aDane, u"przedrostek_nazwiska"), tekst(aDane, u"nazwisko")));
}

// The rows of a list grid: at least one, the first emptied.
void przygotuj_wiersze(TStringGridPR& aSiatka, int aWierszy) {
    // An empty list keeps one blank row, and its empty id in column 0 shows that nothing stands
    // there. Clearing the first row is enough, because the callers then write one row for each
    // record and so overwrite the old cells of the others.
    aSiatka.SetRowCount(std::max(aWierszy, 1));
    aSiatka.SetCells(0, 0, QString());
    aSiatka.SetCells(1, 0, QString());
}

TqxTable* tabela(TqxComponent_BCB* aWlasciciel, const char16_t* aNazwa, TqxDatabase* aBaza,
                 const char16_t* aPlik, int32_t aTimeout) {
    // The table belongs to aWlasciciel, so the returned pointer is not to be deleted by the
    // caller. It is only configured here and opened later, in PrzygotujDane. A null aPlik leaves
    // the table without a file name, as for Table1.
    auto* t = new TqxTable(aWlasciciel);
    t->SetName(aNazwa);
    t->SetDatabase(aBaza);
    if (aPlik)
        t->SetTableName(aPlik);
    t->SetTimeout(aTimeout);
    t->SetAutoCalcFields(false);
    t->SetFilterResync(false);
    return t;
}

TqxQuery* zapytanie(TqxComponent_BCB* aWlasciciel, const char16_t* aNazwa, TqxDatabase* aBaza,
                    int32_t aTimeout) {
    // Ownership is as for tabela. Parameter checking starts switched off; the constructor turns it
    // on again for the two queries on the card database.
    auto* z = new TqxQuery(aWlasciciel);
    z->SetName(aNazwa);
    z->SetDatabase(aBaza);
    z->SetTimeout(aTimeout);
    z->SetParamCheck(false);
    return z;
}

void zwolnij(TqxComponent_BCB* aWlasciciel) {
    // Serves as the deleter of wlasciciel_: the local wrapper takes the component over and
    // releases it at the end of the scope, and with it the components created under it.
    TqxOwnedComponent<TqxComponent_BCB> wlasny(aWlasciciel);
}

} // namespace dn

QString rola_sekcji(const QString& aSekcja, int aRodzajPracy) {
    // The author's section has no single role, since the role depends on the kind of work, given
    // as the index in cb_rodzaj_pracy. Index 2 (a doctorate, nostrification only) is not above 2
    // and gives the doctoral role; index 4 (a habilitation, nostrification only) gives the other.
    // Reordering that combo's items would break this test.
    if (dn::rowne(aSekcja, QStringLiteral("Autor pracy")))
        return aRodzajPracy > 2 ? QStringLiteral("autor rozprawy habilitacyjnej")
                                : QStringLiteral("autor rozprawy doktorskiej");
    for (const TRolaSekcji& rola : role_sekcji)
        if (dn::rowne(dn::q(rola.sekcja), aSekcja))
            return dn::q(rola.rola);
    // An empty result means the section stands for no role. The lists of all persons and all
    // institutions do not apply the role, so it does no harm there.
    return QString();
}

QString sekcja_roli(const QString& aRola) {
    // The reverse lookup compares the role exactly, with regard to case, unlike the section lookup
    // above. A role that is not in the table gives an empty text, which wczytaj_dane takes as no
    // section to mark.
    for (const TRolaSekcji& rola : role_sekcji)
        if (dn::q(rola.rola) == aRola)
            return dn::q(rola.sekcja);
    return QString();
}

// ---- The module and its components --------------------------------------------------------

Tf_dane::Tf_dane(Tf_karta& aOkno)
    : okno_(aOkno), wlasciciel_(new TqxComponent_BCB(nullptr), dn::zwolnij) {
    // Everything made below gets this one owner, so the raw pointers kept in the members stay
    // valid as long as wlasciciel_ does and need no deletion of their own.
    TqxComponent_BCB* w = wlasciciel_.get();
    const auto lancuch = [w](int aNumer, TqxStateComponent*& aSql, TqxBaseServerEngine*& aSerwer,
                             TqxseAllEngines*& aSilniki, TqxSession*& aSesja, TqxDatabase*& aBaza,
                             int32_t aTimeoutBazy) {
        // The number becomes the suffix of every component name, for example "qxSession1" and
        // "qxSession2", which keeps the names of the two chains apart under their common owner.
        const std::u16string n = aNumer == 1 ? u"1" : u"2";
        // The parts are made from the bottom up, as each takes the one before it: the server
        // engine needs the SQL engine, the session the server engine and the database the session.
        // Nothing is opened here, because the folders of the databases are set by the caller
        // first.
        aSql = qxseCreateSqlEngine(w, u"qxSqlEngine" + n);
        aSerwer = qxseCreateServerEngine(w, u"qxServerEngine" + n, aSql);
        aSilniki = new TqxseAllEngines(w);
        aSilniki->SetName(u"qxseAllEngines" + n);
        aSesja = new TqxSession(w);
        aSesja->SetName(u"qxSession" + n);
        aSesja->SetServerEngine(aSerwer);
        aSesja->SetTimeout(1000);
        aSesja->SetBeepOnLoginError(false);
        aBaza = new TqxDatabase(w);
        aBaza->SetName(u"qxDatabase" + n);
        aBaza->SetSession(aSesja);
        aBaza->SetTimeout(aTimeoutBazy);
    };
    lancuch(1, qxSqlEngine1, qxServerEngine1, qxseAllEngines1, qxSession1, qxDatabase1, 1000);
    // The second chain differs from the first in its database timeout. The dictionary queries
    // below are bound to qxDatabase2, everything that belongs to the card to qxDatabase1.
    lancuch(2, qxSqlEngine2, qxServerEngine2, qxseAllEngines2, qxSession2, qxDatabase2, 1000000);

    // Each of these tables stays on one file for the whole life of the module. Other methods
    // filter and move them in place, so a method must not count on the filter or the row that an
    // earlier one left behind.
    TqxDatabase* karta = qxDatabase1;
    t_dane_podstawowe = dn::tabela(w, u"t_dane_podstawowe", karta, u"dane_podstawowe.dat", 1000);
    t_jezyki = dn::tabela(w, u"t_jezyki", karta, u"jezyki.dat", 1000);
    t_kbn = dn::tabela(w, u"t_kbn", karta, u"kbn.dat", 1000);
    t_slowa_kluczowe = dn::tabela(w, u"t_slowa_kluczowe", karta, u"slowa_kluczowe.dat", 1000);
    t_slowa_kluczowe->SetFilterResync(true);
    t_specjalnosci = dn::tabela(w, u"t_specjalnosci", karta, u"specjalnosci.dat", 1000);
    t_osoby = dn::tabela(w, u"t_osoby", karta, u"osoby.dat", 1000);
    t_publikacje = dn::tabela(w, u"t_publikacje", karta, u"publikacje.dat", 1000);
    t_instytucje = dn::tabela(w, u"t_instytucje", karta, u"instytucje.dat", 100000);
    Table1 = dn::tabela(w, u"Table1", karta, nullptr, 1000);

    // Query3 and Query4 are work queries on the card database, reopened with a new text by each
    // method that needs them. They are two so that one can be in use while the other runs; a
    // nested use of the same one would close the outer result.
    Query3 = dn::zapytanie(w, u"Query3", karta, 1000);
    Query3->SetParamCheck(true);
    Query3->SetRequestLive(true);
    Query4 = dn::zapytanie(w, u"Query4", karta, 1000);
    Query4->SetParamCheck(true);
    Query4->SetRequestLive(true);
    Query1 = dn::zapytanie(w, u"Query1", qxDatabase2, 1000);
    Query2 = dn::zapytanie(w, u"Query2", qxDatabase2, 1000);
    const std::pair<TqxQuery**, const char16_t*> siatki[] = {{&aq_slowa_klucz, u"aq_slowa_klucz"},
                                                             {&aq_specjalnosci, u"aq_specjalnosci"},
                                                             {&aq_czasopisma, u"aq_czasopisma"}};
    // The loop creates the three grid queries through pointers to the members, so the models below
    // find them set. They get no text yet: PrzygotujDane gives each its statement just before
    // opening it.
    for (const auto& [aq, nazwa] : siatki) {
        *aq = dn::zapytanie(w, nazwa, qxDatabase2, 1000000);
        (*aq)->SetReadOnly(true);
        (*aq)->SetFilterType(ftSqlWhere);
        (*aq)->SetFilterTimeout(5000000);
    }

    // The grids bound to the dictionary queries: the Polish and English
    // texts, and the journal's name.
    const std::vector<TModelDanych::TKolumna> dwujezyczne{
        {QStringLiteral("nazwa_p"), QStringLiteral("w j.polskim")},
        {QStringLiteral("nazwa_a"), QStringLiteral("w j.angielskim")}};
    // These fields go to the model besides the visible columns and must match the names in
    // kSqlSlowaKluczowe and kSqlSpecjalnosci, including the lower-case aliases.
    const QStringList polaDwujezyczne{QStringLiteral("id"), QStringLiteral("lnazwa_p"),
                                      QStringLiteral("lnazwa_a")};
    m_slowa_klucz =
        new TModelDanych(*aq_slowa_klucz, dwujezyczne, okno_.dbg_slowa_klucz, polaDwujezyczne);
    m_specjalnosci =
        new TModelDanych(*aq_specjalnosci, dwujezyczne, okno_.dbg_specjalnosci, polaDwujezyczne);
    m_czasopisma = new TModelDanych(
        *aq_czasopisma, {{QStringLiteral("czasopismo"), QStringLiteral("Czasopismo")}},
        okno_.dbg_czasopisma,
        {QStringLiteral("id"), QStringLiteral("rok"), QStringLiteral("lczasopismo")});
    okno_.dbg_slowa_klucz->setModel(m_slowa_klucz);
    okno_.dbg_specjalnosci->setModel(m_specjalnosci);
    okno_.dbg_czasopisma->setModel(m_czasopisma);
    // Set last, when all members are in place, so the window cannot reach a half-built module
    // through f_dane.
    okno_.f_dane = this;
}

Tf_dane::~Tf_dane() {
    // The window's pointer is cleared only while it still names this module; one built later for
    // the same window has already put itself there and must stay.
    if (okno_.f_dane == this)
        okno_.f_dane = nullptr;
    // The grids keep no model of a query that is gone.
    for (TqxpDBGrid* siatka : {okno_.dbg_slowa_klucz, okno_.dbg_specjalnosci, okno_.dbg_czasopisma})
        siatka->setModel(nullptr);
    // The models are deleted by hand, before the queries: each refers to a query owned by
    // wlasciciel_, which as a member is released only after this body has ended.
    delete m_slowa_klucz;
    delete m_specjalnosci;
    delete m_czasopisma;
    // Closes the data sets while their databases still exist. A caller may have done so already
    // before closing the chains, so this call can be the second one.
    DataModuleDestroy();
}

void Tf_dane::PrzygotujDane() {
    // Both databases must be open by now. The order of the steps matters: the dictionaries fill
    // the combos in which wczytaj_dane looks up the stored texts, and the tables must be open
    // before it reads them. The progress window is shown here and left showing, so hiding it falls
    // to the caller.
    TProgressFrm& postep = *okno_.ProgressFrm;
    postep.show();
    wczytaj_slowniki();
    // wczytaj_slowniki used the same bar with a range of its own, so it is set up afresh for the
    // remaining steps: it starts at 1 and five calls of Inc follow.
    postep.Pasek->setRange(0, 6);
    postep.Pasek->setValue(1);
    postep.repaint();
    aq_slowa_klucz->SetSQL(dn::kSqlSlowaKluczowe);
    aq_slowa_klucz->Open();
    postep.Inc(1);
    aq_specjalnosci->SetSQL(dn::kSqlSpecjalnosci);
    aq_specjalnosci->Open();
    postep.Lbl->setText(QStringLiteral("Przygotowanie danych"));
    postep.Inc(1);
    for (TqxTable* t : {t_dane_podstawowe, t_jezyki, t_kbn, t_slowa_kluczowe, t_specjalnosci,
                        t_osoby, t_instytucje, t_publikacje})
        t->Open();
    postep.Inc(1);
    // Runs while the tables have just been opened and no filter is on them, which its record
    // counts rely on: a table narrowed to one row would misstate whether a section is filled.
    wczytaj_dane();
    postep.Inc(1);
    postep.Inc(1);
    // The journals come last, as nothing in the loading of the card reads them.
    aq_czasopisma->SetSQL(dn::kSqlCzasopisma);
    aq_czasopisma->Open();
}

// Two texts are kept. what() is the short technical one, such as "osoby.dat: " with the engine's
// message after it; tekst_ is the Polish sentence, worded by aSlownik as a dictionary's or a card
// table's error and by aZapis as a failed store or a failed read. The engine's message is left out
// of tekst_ and stays available in szczegoly_.
EBladTabeli::EBladTabeli(const QString& aTabela, bool aSlownik, bool aZapis,
                         const QString& aSzczegoly)
    : std::runtime_error((aTabela + QStringLiteral(": ") + aSzczegoly).toStdString()),
      tabela_(aTabela), slownik_(aSlownik),
      tekst_((aSlownik ? QStringLiteral("Błąd słownika „%1”: ") : QStringLiteral("Błąd tabeli „%1” karty: "))
                 .arg(aTabela) +
             (aZapis ? QStringLiteral("dane nie mogą zostać zapisane.")
                     : QStringLiteral("dane nie mogą zostać odczytane - plik tabeli jest uszkodzony "
                                      "lub niedostępny."))),
      szczegoly_(aSzczegoly) {}

namespace {

// Rethrowing is the way to get at the real type behind the pointer. aBlad must not be null; the
// caller passes current_exception() from inside a handler, where one is certain to exist.
QString tekst_bledu(std::exception_ptr aBlad) {
    try {
        std::rethrow_exception(aBlad);
    } catch (const std::exception& e) {
        // The message is taken as UTF-8, the encoding in which EBladTabeli writes its own what().
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

QString plik_zmian_karty() {
    // The name is appended directly, so katalog_danych has to end with a separator. The path is
    // built anew on each call and thus follows a change of the folder.
    return katalog_danych + QStringLiteral("niezapisane-zmiany");
}

bool sa_niezapisane_zmiany() {
    // The existence of the file is the whole message; nothing is written into it, so its content
    // has no meaning. Being on the disk, the mark outlasts the program's run.
    return QFileInfo::exists(plik_zmian_karty());
}

namespace {

// Loads that rebuild the tree store the kind of work they just read; that
// store changes nothing and leaves no mark.
int gWczytywanie = 0;

// Counts the load for the length of a scope, also when an exception leaves it. A counter rather
// than a flag lets scopes nest: the inner one brings it from 2 back to 1, and marking stays off
// until the outer one ends. Copying is barred, since a copy would count down without having
// counted up.
struct TWczytywanie {
    TWczytywanie() { ++gWczytywanie; }
    ~TWczytywanie() { --gWczytywanie; }
    TWczytywanie(const TWczytywanie&) = delete;
    TWczytywanie& operator=(const TWczytywanie&) = delete;
};

} // namespace

void zaznacz_niezapisane_zmiany() {
    // Once the mark exists, further calls cost one look at the file system and no syncing, so
    // calling this before every store is cheap.
    if (gWczytywanie > 0 || sa_niezapisane_zmiany())
        return;
    const std::string plik = QFile::encodeName(plik_zmian_karty()).toStdString();
    // On the disk before the store it stands for: a kill after the store's
    // commit finds it there.
    const int fd = ::open(plik.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // The descriptor is closed on both paths: below when the sync succeeded, and here when it
    // failed. A failed open leaves fd negative, and then there is nothing to close.
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        // Throwing keeps a caller that marks first from going on to its store without a mark.
        throw std::runtime_error("the card folder's change mark cannot be made: " + plik);
    }
    ::close(fd);
    // Syncing a file need not put its name in the folder on the disk, so the folder is synced as
    // well. This step raises no error if the folder cannot be opened.
    const std::string folder = QFile::encodeName(katalog_danych).toStdString();
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void usun_znacznik_zmian() {
    // Without a mark there is nothing to do. A failed removal is only logged: the mark then stays
    // and the card goes on counting as changed, which loses no data.
    if (sa_niezapisane_zmiany() && !QFile::remove(plik_zmian_karty()))
        qWarning("ZORVIK: the card folder's change mark cannot be removed");
}

void Tf_dane::SprawdzTabele() {
    // Reads one table from end to end through a table object of its own, so the cursors and
    // filters of the module's tables are not touched. Each field of each row is fetched as text
    // and thrown away, because the reading itself is the test: damage that opening the table does
    // not show can still come up at a later row.
    const auto sprawdz = [](TqxDatabase* aBaza, std::u16string_view aPlik, bool aSlownik) {
        try {
            TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
            t->SetDatabase(aBaza);
            t->SetTableName(aPlik);
            t->Open();
            for (t->First(); !t->Eof(); t->Next())
                for (int i = 0; i < t->FieldCount(); ++i)
                    (void)t->Fields(i)->AsString();
            t->Close();
        } catch (...) {
            // Any exception is turned into the table's error, not only the engine's. It leaves the
            // method at once, so the first unreadable table is the one reported and the later ones
            // are not read.
            throw EBladTabeli(QString::fromUtf16(aPlik.data(), qsizetype(aPlik.size())), aSlownik,
                              false, tekst_bledu(std::current_exception()));
        }
    };
    // The dictionaries first: without them the program does not run at all.
    for (std::u16string_view plik : tabele_slownikow)
        sprawdz(qxDatabase2, plik, true);
    // A failure in this loop carries aSlownik as false, by which the receiver can tell a damaged
    // card from damaged dictionaries.
    for (std::u16string_view plik : tabele_karty)
        sprawdz(qxDatabase1, plik, false);
}

void Tf_dane::DataModuleDestroy() {
    // Closes the three grid queries and the eight card tables. Query1 to Query4 are not in the
    // list; the methods that use them close them after reading.
    for (TqxDataset* d : std::initializer_list<TqxDataset*>{
             aq_specjalnosci, aq_slowa_klucz, aq_czasopisma, t_publikacje, t_instytucje, t_osoby,
             t_jezyki, t_kbn, t_slowa_kluczowe, t_specjalnosci, t_dane_podstawowe})
        d->Close();
}

void Tf_dane::otworz(TqxQuery& aZapytanie, const QString& aTekst) {
    // The query is closed before its text changes, so a result still open from an earlier use ends
    // here. Callers must have finished with that result, as its rows cannot be read any more.
    aZapytanie.Close();
    aZapytanie.SetSQL(std::vector<std::u16string>{});
    aZapytanie.SetSQL(std::vector<std::u16string>{aTekst.toStdU16String()});
    aZapytanie.Open();
}

void Tf_dane::filtruj(TqxTable& aTabela, const QString& aFiltr) {
    // The filter is switched off while its text is replaced, so the old state never runs with the
    // new text. An empty aFiltr leaves the table unfiltered. Otherwise the filter stays on after
    // the caller returns: after "id=7" the table shows that row alone until someone resets it.
    aTabela.SetFiltered(false);
    aTabela.SetFilter(aFiltr.toStdU16String());
    aTabela.SetFiltered(!aFiltr.isEmpty());
}

// ---- Dictionaries in memory ----------------------------------------------------------------

void Tf_dane::wczytaj_slowniki() {
    TProgressFrm& postep = *okno_.ProgressFrm;
    Tf_karta& k = okno_;
    // Each dictionary is read through this one query, so every helper below closes it before the
    // next statement is opened.
    TqxQuery& z = *Query1;
    postep.Lbl->setText(QStringLiteral("Przygotowanie słowników"));
    postep.Pasek->setRange(0, 7);
    postep.Pasek->setValue(1);

    // Domains of a classification into their array and combo.
    const auto dziedziny = [&](const QString& aTekst, std::vector<TSlownik>& aTablica,
                               TComboBoxPR& aCombo) {
        // The array is sized by the record count, with a negative count taken as 0, and cut at the
        // end to the rows really read. Should the count say 5 and 4 rows come, i ends at 4 and no
        // empty entry remains; should more come, the loop stops at the array's end.
        otworz(z, aTekst);
        aTablica.assign(size_t(std::max(z.RecordCount(), 0)), TSlownik{});
        size_t i = 0;
        for (z.First(); !z.Eof() && i < aTablica.size(); z.Next(), ++i) {
            aTablica[i] = {dn::liczba(z, u"id"), dn::tekst(z, u"nazwa")};
            aCombo.addItem(aTablica[i].n);
            // The id goes to the item added just before, which stands at count() - 1. This holds
            // also when the combo had items earlier.
            aCombo.SetId(aCombo.count() - 1, aTablica[i].id);
            aCombo.SetStanPozycji(aCombo.count() - 1, spZaden);
        }
        aTablica.resize(i);
        z.Close();
    };
    const auto dyscypliny = [&](const QString& aTekst, std::vector<TDyscyplina>& aTablica) {
        // Sized and cut like the domains, but nothing is put into a combo, since which disciplines
        // are shown depends on the chosen domain. The statement must return id_nad, which becomes
        // the parent id d.
        otworz(z, aTekst);
        aTablica.assign(size_t(std::max(z.RecordCount(), 0)), TDyscyplina{});
        size_t i = 0;
        for (z.First(); !z.Eof() && i < aTablica.size(); z.Next(), ++i)
            aTablica[i] = {dn::liczba(z, u"id"), dn::tekst(z, u"nazwa"), dn::liczba(z, u"id_nad")};
        aTablica.resize(i);
        z.Close();
    };
    // Names with their ids into list views and combos.
    const auto slownik = [&](const QString& aTekst, const std::vector<TqxpListView*>& aListy,
                             const std::vector<TComboBoxPR*>& aZIdami,
                             const std::vector<QComboBox*>& aBezId) {
        // Appends to its targets without clearing them, so a combo can get a leading entry first
        // or be filled by two statements in a row. List views take the id as a text column, the
        // first group of combos as an id of the item, and the last group takes the name alone.
        otworz(z, aTekst);
        for (z.First(); !z.Eof(); z.Next()) {
            const QString nazwa = dn::tekst(z, u"nazwa");
            const int32_t id = dn::liczba(z, u"id");
            for (TqxpListView* lista : aListy)
                lista->AddItem(nazwa, {QString::number(id)});
            for (TComboBoxPR* combo : aZIdami) {
                combo->addItem(nazwa);
                combo->SetId(combo->count() - 1, id);
                combo->SetStanPozycji(combo->count() - 1, spZaden);
            }
            for (QComboBox* combo : aBezId)
                combo->addItem(nazwa);
        }
        z.Close();
    };

    // A row without id_nad is a domain and a row with one is a discipline, so both levels come
    // from the same dictionary table.
    dziedziny(QStringLiteral("select id,nazwa from \"s_klasyfikacja_MNiSW.dat\" where id_nad is "
                             "null order by nazwa"),
              dziedziny_MNiSW, *k.cb_dziedziny_men);
    postep.Inc(1);
    dyscypliny(QStringLiteral("select id,nazwa,id_nad from \"s_klasyfikacja_MNiSW.dat\" where "
                              "id_nad is not null order by id_nad,nazwa"),
               dyscypliny_MNiSW);
    // The first domain is selected, or none when the dictionary is empty, and the change handler
    // is called directly. Both arrays are loaded by then, so it can work from them.
    k.cb_dziedziny_men->setCurrentIndex(k.cb_dziedziny_men->count() > 0 ? 0 : -1);
    k.cb_dziedziny_menChange();

    postep.Inc(1);
    k.cb_dyscyplina_osoby->clear();
    // The leading entry gets no id: a person's discipline is stored and looked up by its name, not
    // by a number.
    k.cb_dyscyplina_osoby->addItem(QStringLiteral(" - wybierz - "));
    slownik(QStringLiteral("select id,nazwa from \"s_klasyfikacja_kbn.dat\" order by nazwa"),
            {k.lv_kbn}, {}, {k.cb_dyscyplina_osoby});

    postep.Inc(1);
    k.cb_instytucje_kraj->clear();
    k.cb_obywatelstwo->clear();
    slownik(QStringLiteral("select id,nazwa from \"s_kraje.dat\" order by nazwa"), {},
            {k.cb_instytucje_kraj, k.cb_obywatelstwo}, {});
    // A Qt combo box makes its first item current when it is filled from empty. Without these two
    // lines the first country by name would look chosen for a person or institution that has none.
    k.cb_instytucje_kraj->setCurrentIndex(-1);
    k.cb_obywatelstwo->setCurrentIndex(-1);

    postep.Inc(1);
    k.cb_instytucje_wojewodztwo->clear();
    k.cb_instytucje_wojewodztwo->addItem(QStringLiteral(" - wybierz - "));
    // Provinces are chosen by id, so the leading entry needs one as well: a stored 0 selects it,
    // while an empty value selects nothing at all.
    k.cb_instytucje_wojewodztwo->SetId(0, 0);
    k.cb_instytucje_wojewodztwo->SetStanPozycji(0, spZaden);
    slownik(QStringLiteral("select id,nazwa from \"s_wojewodztwa.dat\" order by nazwa"), {},
            {k.cb_instytucje_wojewodztwo}, {});

    postep.Inc(1);
    k.cb_jezyk->clear();
    // Two statements give the order of the languages: "desc" puts "polski" before "angielski", and
    // the rest follow by name. The combo is cleared once, before the first, so the second appends
    // to it. WczytajDanePublikacji finds the language by its text, so the order here can change
    // without harm to stored cards.
    slownik(QStringLiteral("select id,nazwa from \"s_jezyki.dat\" where (nazwa='angielski') or "
                           "(nazwa='polski') order by nazwa desc"),
            {k.lv_jezyki}, {}, {k.cb_jezyk});
    slownik(QStringLiteral("select id,nazwa from \"s_jezyki.dat\" where (nazwa<>'angielski') and "
                           "(nazwa<>'polski') order by nazwa"),
            {k.lv_jezyki}, {}, {k.cb_jezyk});
    postep.Inc(1);

    dziedziny(QStringLiteral("select id,nazwa from \"s_klasyfikacja_oecd.dat\" where id_nad is "
                             "null order by nazwa"),
              dziedziny_OECD, *k.cb_dziedziny_oecd);
    postep.Inc(1);
    dyscypliny(QStringLiteral("select id,nazwa,id_nad from \"s_klasyfikacja_oecd.dat\" where "
                              "id_nad is not null order by id_nad,nazwa"),
               dyscypliny_OECD);
    k.cb_dziedziny_oecd->setCurrentIndex(k.cb_dziedziny_oecd->count() > 0 ? 0 : -1);
    k.cb_dziedziny_oecdChange();
}

// ---- Loading the card into the window ------------------------------------------------------

void Tf_dane::SprawdzRTF(std::u16string_view aKolumna, const QString& aSekcja) {
    // The window's editor serves as the converter, so its content is overwritten and, after a run
    // over the sections, it holds the last one checked. The section counts as filled by its plain
    // text: markup around blanks alone leaves it unfilled. t_dane_podstawowe must already stand on
    // the header row.
    String2RTF(dn::tekst(*t_dane_podstawowe, aKolumna), *okno_.Editor, okno_.F_Font);
    okno_.ustaw_stan(aSekcja, !okno_.Editor->toPlainText().trimmed().isEmpty());
}

void Tf_dane::wczytaj_dane() {
    try {
        Tf_karta& k = okno_;
        TqxTable& naglowek = *t_dane_podstawowe;
        // The card has one header row and the whole method reads it from here. The steps build on
        // each other: kind of work, kind of report, tree, then the states of its sections. Each of
        // the first two may end the load early, and the pages then keep what they showed.
        naglowek.First();

        // 1-2. The kind of work; the older texts of the two degrees.
        QString rodzaj = dn::tekst(naglowek, u"rodzaj_pracy");
        // Older cards are brought to the present wording before the lookup: "praca doktorska"
        // becomes "doktorat", which is then searched among the combo's items. The stored row
        // itself is not changed here.
        if (dn::rowne(rodzaj, QStringLiteral("praca doktorska")))
            rodzaj = QStringLiteral("doktorat");
        else if (dn::rowne(rodzaj, QStringLiteral("praca habilitacyjna")))
            rodzaj = QStringLiteral("habilitacja");
        if (dn::rowne(rodzaj, QStringLiteral("doktorat - tylko nostryfikacja"))) {
            // These texts carry two facts, the kind and the limit to nostrification, so the index
            // is set directly and the flag beside it. The numbers 2 and 4 are positions in the
            // combo and agree with the border at 2 in rola_sekcji.
            k.cb_rodzaj_pracy->setCurrentIndex(2);
            k.F_TylkoNostryfikacja = true;
        } else if (dn::rowne(rodzaj, QStringLiteral("habilitacja - tylko nostryfikacja"))) {
            k.cb_rodzaj_pracy->setCurrentIndex(4);
            k.F_TylkoNostryfikacja = true;
        } else {
            k.cb_rodzaj_pracy->setCurrentIndex(dn::pozycja(*k.cb_rodzaj_pracy, rodzaj));
            k.F_TylkoNostryfikacja = false;
        }
        // A text matching no item is treated like an unanswered question: it falls to item 0, and
        // the check that follows ends the load there.
        if (k.cb_rodzaj_pracy->currentIndex() < 0)
            k.cb_rodzaj_pracy->setCurrentIndex(0);
        if (k.cb_rodzaj_pracy->currentIndex() == 0)
            return;

        // 3. The kind of report.
        k.cb_rodz_zglo->setCurrentIndex(
            dn::pozycja(*k.cb_rodz_zglo, dn::tekst(naglowek, u"rodzaj_zgloszenia")));
        // Covers both an unknown text (-1) and the leading item (0). The tree is not rebuilt in
        // either case.
        if (k.cb_rodz_zglo->currentIndex() <= 0)
            return;

        // 4. The nostrified work of the central database.
        k.QIM_praca_id->SetCaption(dn::tekst(naglowek, u"ID_QIM"));
        // An empty id means no work of the central database was linked. The combo and the two
        // buttons follow from that: without a work the search button shows, with one the show
        // button. The test is on the text, so a stored 0 counts as a linked work.
        const bool bezPracy = k.QIM_praca_id->text().isEmpty();
        k.cb_rodzaj_nostryfikacji->setCurrentIndex(bezPracy ? 1 : 0);
        k.b_nostryfikacja_znajdz->setVisible(bezPracy);
        k.b_nostryfikacja_pokaz->setVisible(!bezPracy);

        // 5. The tree of the kind. A stored card answered the nostrification
        // question when it was filled: it is not asked again.
        k.F_zmienione = true;
        {
            // The guard covers the rebuilding of the tree alone. Its block ends right after the
            // click, so stores made later leave their mark as usual.
            const TWczytywanie wczytywanie;
            k.Button13Click();
        }
        // Lowered so that the next step can use the flag as its own signal: whatever raises it
        // from here on comes from the basic data.
        k.F_zmienione = false;

        // 6. The basic data: their controls raise F_zmienione when a stored
        // value differs from what they showed.
        k.e_numer_projektu->setText(dn::tekst(naglowek, u"numer_grantu"));
        k.me_data_rozp->SetText(dn::tekst(naglowek, u"data_rozpoczecia"));
        k.me_data_zako->SetText(dn::tekst(naglowek, u"data_zakonczenia"));
        k.me_data_uchw->SetText(dn::tekst(naglowek, u"data_uchwaly"));
        // Here the flag says whether the card holds basic data, not whether the user changed
        // something. It must therefore be read before the later steps fill more controls.
        k.ustaw_stan(QStringLiteral("Podstawowe dane"), k.F_zmienione);

        // 7. The long texts.
        for (const TSekcjaRTF& sekcja : sekcje_rtf)
            SprawdzRTF(sekcja.kolumna, dn::q(sekcja.sekcja));

        // 8. The chosen dictionary entries.
        const std::pair<const char16_t*, TqxTable*> listy[] = {
            {u"Języki dokumentowania pracy", t_jezyki},
            {u"Klasyfikacja KBN", t_kbn},
            {u"Słowa kluczowe", t_slowa_kluczowe},
            {u"Specjalność", t_specjalnosci}};
        // One stored row is enough for a section to count as filled. The tables were opened just
        // before and carry no filter, so the counts cover all rows.
        for (const auto& [sekcja, t] : listy)
            k.ustaw_stan(dn::q(sekcja), t->RecordCount() > 0);

        // 9. MNiSW: the domain alone fills the section.
        k.cb_dziedziny_men->setCurrentIndex(
            dn::pozycja(*k.cb_dziedziny_men, dn::tekst(naglowek, u"dziedzina_men")));
        if (k.cb_dziedziny_men->currentIndex() < 0) {
            k.cb_dyscypliny_men->setCurrentIndex(-1);
        } else {
            // The handler runs between the two lookups because the discipline is searched among
            // the items that cb_dyscypliny_men holds for the selected domain. Looking it up
            // earlier would search the list of the previous domain.
            k.cb_dziedziny_menChange();
            k.cb_dyscypliny_men->setCurrentIndex(
                dn::pozycja(*k.cb_dyscypliny_men, dn::tekst(naglowek, u"dyscyplina_men")));
        }
        k.ustaw_stan(QStringLiteral("Klasyfikacja MNiSW"), k.cb_dziedziny_men->currentIndex() >= 0);

        // 10. OECD: filled by its discipline.
        k.cb_dziedziny_oecd->setCurrentIndex(
            dn::pozycja(*k.cb_dziedziny_oecd, dn::tekst(naglowek, u"dziedzina_oecd")));
        k.cb_dziedziny_oecdChange();
        k.cb_dyscypliny_oecd->setCurrentIndex(
            dn::pozycja(*k.cb_dyscypliny_oecd, dn::tekst(naglowek, u"dyscyplina_oecd")));
        // A domain without a discipline leaves this section unfilled, unlike MNiSW, where the
        // domain is enough.
        k.ustaw_stan(QStringLiteral("Klasyfikacja OECD"), k.cb_dyscypliny_oecd->currentIndex() >= 0);

        // 11. The person filling in the card.
        k.e_wyp_nazwisko->setText(dn::tekst(naglowek, u"wypelnia_nazwisko"));
        k.e_wyp_imie->setText(dn::tekst(naglowek, u"wypelnia_imie"));
        k.e_wyp_tel->setText(dn::tekst(naglowek, u"wypelnia_tel"));
        k.e_wyp_mail->setText(dn::tekst(naglowek, u"wypelnia_email"));
        bool kontakt = true;
        // All four fields are needed; blanks count as empty. A card with a surname and first name
        // but no telephone or e-mail, for instance, leaves the section unfilled.
        for (const QLineEdit* pole : {k.e_wyp_nazwisko, k.e_wyp_imie, k.e_wyp_tel, k.e_wyp_mail})
            kontakt = kontakt && !pole->text().trimmed().isEmpty();
        k.ustaw_stan(QStringLiteral("Dane kontaktowe osoby"), kontakt);
        // Filling the controls may have raised the flag though nobody edited anything. It is
        // lowered after the last field has been set, so that the loaded card starts as unchanged.
        k.F_zmienione = false;

        // 12-13. The sections whose persons or institutions are stored.
        const auto role = [&](const QString& aTekst) {
            // The statement must return a column named rola, grouped so that each role comes once.
            // A role is passed over when it has no section or when the tree of the current kind
            // lacks that section, as can happen with data stored under another kind of work.
            otworz(*Query3, aTekst);
            for (Query3->First(); !Query3->Eof(); Query3->Next()) {
                const QString sekcja = sekcja_roli(dn::tekst(*Query3, u"rola"));
                if (!sekcja.isEmpty() && Tf_karta::znajdz_node(k.TreeView1, sekcja) >= 0)
                    k.ustaw_stan(sekcja, true);
            }
            Query3->Close();
        };
        role(QStringLiteral("select rola,count(*) as n from \"osoby.dat\" group by rola order by "
                            "rola"));
        // An institution may have several roles, kept in a table of their own. The join gives one
        // row for each role in use, so an institution with two roles can mark two sections.
        role(QStringLiteral("select rola,count(*) as n from \"instytucje.dat\" as "
                            "i,\"rola_instytucji.dat\" as r where i.id=r.instytucje_id group by rola "
                            "order by rola"));

        // 14-15.
        k.ustaw_stan(QStringLiteral("Publikacje będące wynikiem pracy"),
                     t_publikacje->RecordCount() > 0);
        // With at least two nodes the second becomes current; a tree with fewer keeps its
        // selection. This comes last, when the states of the sections are already set.
        const QList<QTreeWidgetItem*> wezly = Tf_karta::wezly(k.TreeView1);
        if (wezly.size() > 1)
            k.TreeView1->setCurrentItem(wezly[1]);
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("dane_podstawowe.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::Wczytaj_RTF(const QString& aSekcja) {
    try {
        for (const TSekcjaRTF& sekcja : sekcje_rtf)
            if (dn::rowne(dn::q(sekcja.sekcja), aSekcja)) {
                // The table may stand elsewhere after other uses, so it is moved back to the
                // header row first.
                t_dane_podstawowe->First();
                // Tells the window that the editor's change comes from loading and not from
                // typing. The old value returns at the end of the scope, also when the conversion
                // throws. A section that is not among the long texts never gets here and leaves
                // the editor as it was.
                const QScopedValueRollback wczytywanie(okno_.F_Wczytywanie_RTF, true);
                String2RTF(dn::tekst(*t_dane_podstawowe, sekcja.kolumna), *okno_.Editor, okno_.F_Font);
                return;
            }
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("dane_podstawowe.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::WczytajDaneSlownika(const QString& aSekcja) {
    try {
        // Any section other than the KBN classification is read as languages, so callers should
        // pass one of these two. The error text below makes the same choice to name the right
        // table.
        TqxTable& t = dn::rowne(aSekcja, QStringLiteral("Klasyfikacja KBN")) ? *t_kbn : *t_jezyki;
        TqxpListView& lista = *okno_.lv_wybrane;
        lista.clear();
        for (t.First(); !t.Eof(); t.Next())
            lista.AddItem(dn::tekst(t, u"nazwa"), {dn::tekst(t, u"ID_QIM")});
        Tf_karta::lv_wybraneResize(&lista);
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QString::compare(aSekcja, QStringLiteral("Klasyfikacja KBN"), Qt::CaseInsensitive) == 0 ? QStringLiteral("kbn.dat") : QStringLiteral("jezyki.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::WczytajSlowaKluczowe(const QString& aSekcja) {
    try {
        // Specialities and keywords have the same columns and share one list view; any section
        // other than "Specjalność" means keywords.
        TqxTable& t =
            dn::rowne(aSekcja, QStringLiteral("Specjalność")) ? *t_specjalnosci : *t_slowa_kluczowe;
        TqxpListView& lista = *okno_.lv_slo_klucz;
        lista.clear();
        const auto flaga = [&](std::u16string_view aPole) {
            // The stored number is reduced to "1" or "0", so the list's flag columns hold no other
            // text. A keyword stored with zmiana_p and zmiana_a of 1 shows "1" in both; one with 0
            // shows "0".
            return dn::liczba(t, aPole) > 0 ? QStringLiteral("1") : QStringLiteral("0");
        };
        // The order of the sub-items is fixed: English text, ID_QIM, then the flags for the Polish
        // and the English text. Code that reads the list by column depends on it.
        for (t.First(); !t.Eof(); t.Next())
            lista.AddItem(dn::tekst(t, u"nazwa_p"), {dn::tekst(t, u"nazwa_a"), dn::tekst(t, u"ID_QIM"),
                                                     flaga(u"zmiana_p"), flaga(u"zmiana_a")});
        Tf_karta::lv_wybraneResize(&lista);
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QString::compare(aSekcja, QStringLiteral("Specjalność"), Qt::CaseInsensitive) == 0 ? QStringLiteral("specjalnosci.dat") : QStringLiteral("slowa_kluczowe.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::Wczytaj_Osoby(const QString& aSekcja) {
    try {
        const bool wszystkie = dn::rowne(aSekcja, QStringLiteral("Wszystkie osoby"));
        TStringGridPR& siatka = wszystkie ? *okno_.sg_wykaz_wszystkie : *okno_.sg_wykaz;
        const QString rola = rola_sekcji(aSekcja, okno_.cb_rodzaj_pracy->currentIndex());
        TqxTable& t = *t_osoby;
        // The table may still be filtered to one person by WczytajDaneOsoby, so the old filter
        // goes first. For the list of all persons the new text is set but not switched on;
        // otherwise the section's role is the filter, for example rola='promotor'.
        t.SetFiltered(false);
        t.SetFilter((QStringLiteral("rola='") + rola + u'\'').toStdU16String());
        t.SetFiltered(!wszystkie);
        siatka.update();
        t.First();
        // Counted with the new filter in force, so the grid is sized for the persons that the loop
        // below will write.
        dn::przygotuj_wiersze(siatka, t.RecordCount());
        for (int r = 0; !t.Eof(); t.Next(), ++r) {
            siatka.SetCells(0, r, dn::tekst(t, u"id"));
            QString nazwa;
            for (const char16_t* pole : {u"stopien", u"imie1", u"imie2", u"przedrostek_nazwiska"}) {
                // Each part that is present brings its own blank after it, and an empty one adds
                // nothing. With "prof. dr hab.", "Jan", no second name, no prefix and "Kowalski"
                // the row reads "prof. dr hab. Jan Kowalski".
                const QString czesc = dn::tekst(t, pole).trimmed();
                if (!czesc.isEmpty())
                    nazwa += czesc + u' ';
            }
            siatka.SetCells(1, r, (nazwa + dn::tekst(t, u"nazwisko").trimmed()).trimmed());
        }
        // The id stays in column 0 for finding the person again but is hidden by a width of 0. The
        // name takes the rest of the visible width less one pixel.
        siatka.SetColWidths(0, 0);
        siatka.SetColWidths(1, siatka.viewport()->width() - 1);
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("osoby.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::WczytajDaneOsoby(int32_t aId) {
    try {
        Tf_karta& k = okno_;
        TqxTable& t = *t_osoby;
        // The filter picks the person by the table's own id, not by ID_QIM. It stays on
        // afterwards, leaving t_osoby on this one row; Wczytaj_Osoby lifts it when a list is shown
        // again.
        filtruj(t, QStringLiteral("id=") + QString::number(aId));
        t.Refresh();
        t.First();
        k.osoba_id->SetCaption(dn::tekst(t, u"ID_QIM"));
        k.e_imie1->setText(dn::tekst(t, u"imie1"));
        k.e_imie2->setText(dn::tekst(t, u"imie2"));
        k.e_przedrostek->setText(dn::tekst(t, u"przedrostek_nazwiska"));
        k.e_nazwisko->setText(dn::tekst(t, u"nazwisko"));
        ustaw_stopien(dn::tekst(t, u"stopien"));
        k.m_pracy_id->SetCaption(dn::tekst(t, u"miejsce_pracy_ID_QIM"));
        k.e_praca->setText(dn::tekst(t, u"miejsce_pracy"));
        k.e_praca_adres->setText(dn::tekst(t, u"miejsce_pracy_adres"));
        // The choices are stored as texts and found by text. One that matches no item clears the
        // combo, so the previous person's choice does not stay visible.
        k.cb_plec->setCurrentIndex(dn::pozycja(*k.cb_plec, dn::tekst(t, u"plec")));
        k.cb_obywatelstwo->setCurrentIndex(
            dn::pozycja(*k.cb_obywatelstwo, dn::tekst(t, u"obywatelstwo")));
        k.cb_dyscyplina_osoby->setCurrentIndex(
            dn::pozycja(*k.cb_dyscyplina_osoby, dn::tekst(t, u"dyscyplina_kbn")));
        k.e_pesel->SetText(dn::tekst(t, u"PESEL"));
        k.e_data_ur->SetText(dn::tekst(t, u"data_ur"));
        k.e_telefon_publiczny->setText(dn::tekst(t, u"telefon_publiczny"));
        k.e_telefon_kontaktowy->setText(dn::tekst(t, u"telefon_kontaktowy"));
        k.e_email_publiczny->setText(dn::tekst(t, u"email_publiczny"));
        k.e_email_kontaktowy->setText(dn::tekst(t, u"email_kontaktowy"));
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("osoby.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::ustaw_stopien(const QString& aStopien) {
    TqxpCheckListBox& lista = *okno_.clb_stopien;
    // The title is split into pairs of a degree and whether it is ticked. Setting both values, and
    // not just the ticks, removes those left from the person shown before. A degree that the list
    // box does not have is passed over.
    for (const auto& [stopien, zaznaczony] : Tf_karta::stopnie_z_tytulu(aStopien)) {
        const int i = lista.IndexOf(stopien);
        if (i >= 0)
            lista.SetChecked(i, zaznaczony);
    }
}

void Tf_dane::Wczytaj_Instytucje(const QString& aSekcja) {
    try {
        const bool wszystkie = dn::rowne(aSekcja, QStringLiteral("Wszystkie instytucje"));
        TStringGridPR& siatka = wszystkie ? *okno_.sg_wykaz_wszystkie : *okno_.sg_wykaz;
        // The roles lie in another table, so a query is used here instead of a filter on
        // t_instytucje. With "in" an institution is listed once even if the link table holds the
        // same role for it twice, which a join would repeat.
        otworz(*Query3, wszystkie
                            ? QStringLiteral("select * from  \"instytucje.dat\"")
                            : QStringLiteral("select * from \"instytucje.dat\" where id in (select "
                                             "instytucje_id from \"rola_instytucji.dat\" where "
                                             "rola='") +
                                  rola_sekcji(aSekcja, okno_.cb_rodzaj_pracy->currentIndex()) +
                                  QStringLiteral("')"));
        TqxQuery& z = *Query3;
        z.First();
        siatka.SetFixedRows(0);
        dn::przygotuj_wiersze(siatka, z.RecordCount());
        for (int r = 0; !z.Eof(); z.Next(), ++r) {
            siatka.SetCells(0, r, dn::tekst(z, u"id"));
            // Levels that are empty are skipped together with their comma: "Politechnika Łódzka"
            // and "Wydział Chemiczny" with three empty levels give "Politechnika Łódzka, Wydział
            // Chemiczny".
            QString nazwa = dn::tekst(z, u"nazwa_1").trimmed();
            for (const char16_t* pole : {u"nazwa_2", u"nazwa_3", u"nazwa_4", u"nazwa_5"}) {
                const QString poziom = dn::tekst(z, pole).trimmed();
                if (!poziom.isEmpty())
                    nazwa += QStringLiteral(", ") + poziom;
            }
            siatka.SetCells(1, r, nazwa.trimmed());
        }
        z.Close();
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("instytucje.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::WczytajDaneInstytucji(int32_t aId) {
    try {
        Tf_karta& k = okno_;
        TqxTable& t = *t_instytucje;
        // As with persons, the filter stays on and t_instytucje is left on this one row.
        // Wczytaj_Instytucje is not affected, as it reads through Query3.
        filtruj(t, QStringLiteral("id=") + QString::number(aId));
        t.Refresh();
        t.First();
        k.instytucja_id->SetCaption(dn::tekst(t, u"ID_QIM"));
        // The column name is made from the level: for 3, u'0' + 3 is the character "3" and the
        // column "nazwa_3". This works for one-digit levels. The edit fields are indexed by the
        // level itself, so element 0 is not used here.
        for (int poziom = 1; poziom <= 5; ++poziom)
            k.e_instytucja_nazwa[poziom]->setText(
                dn::tekst(t, u"nazwa_" + std::u16string(1, char16_t(u'0' + poziom))));
        k.jest_nowa->SetCaption(dn::tekst(t, u"jest_nowa"));
        // Selects by the id attached to the item, not by its text. The parameter aId is the stored
        // value as text and hides the method's own aId. The selection is cleared first, so an
        // empty value or an id that is not in the dictionary leaves nothing chosen.
        const auto wybierz = [](TComboBoxPR& aCombo, const QString& aId) {
            aCombo.setCurrentIndex(-1);
            if (aId.isEmpty())
                return;
            for (int i = 0; i < aCombo.count(); ++i)
                if (aCombo.id(i) == aId.toInt()) {
                    aCombo.setCurrentIndex(i);
                    return;
                }
        };
        wybierz(*k.cb_instytucje_kraj, dn::tekst(t, u"kraj_ID_QIM"));
        wybierz(*k.cb_instytucje_wojewodztwo, dn::tekst(t, u"wojewodztwo_ID_QIM"));
        k.e_instytucja_kod_pocztowy->setText(dn::tekst(t, u"kod_pocztowy"));
        k.e_instytucja_miejscowosc->setText(dn::tekst(t, u"miejscowosc"));
        k.e_instytucja_ulica_numer->setText(dn::tekst(t, u"ulica_numer"));
        k.e_instytucja_poczta->setText(dn::tekst(t, u"poczta"));
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("instytucje.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::Wczytaj_Publikacje() {
    try {
        Tf_karta& k = okno_;
        TqxTable& t = *t_publikacje;
        TStringGridPR& siatka = *k.sg_wykaz_publikacji;
        // Drops the filter that WczytajDanePublikacji leaves on the table; without this the list
        // would show just the publication opened last.
        t.SetFiltered(false);
        t.First();
        dn::przygotuj_wiersze(siatka, t.RecordCount());
        for (int r = 0; !t.Eof(); t.Next(), ++r) {
            const QString id = dn::tekst(t, u"id");
            siatka.SetCells(0, r, id);
            // One query per publication fetches its authors. Query4 is free for this, since the
            // outer loop runs on the table t_publikacje. An author is found through the link's
            // osoby_id, so links that name an institution do not appear.
            otworz(*Query4, QStringLiteral("select imie1,imie2,przedrostek_nazwiska,nazwisko from "
                                           "\"osoby.dat\" as o,\"autorzy_publikacji.dat\" as a where "
                                           "a.osoby_id=o.id and a.publikacje_id=") +
                                QString::number(dn::liczba(t, u"id")) + dn::kPorzadekLaczy);
            QStringList autorzy;
            for (Query4->First(); !Query4->Eof(); Query4->Next())
                autorzy.append(dn::autor(*Query4));
            Query4->Close();
            // The title and the index are stored with markup, and the page's two rich edits turn
            // them into plain text for the list. Their content is overwritten row by row, so the
            // details of a publication have to be loaded after this list, not before.
            String2RTF(dn::tekst(t, u"tytul"), *k.rtf_tytul, k.F_Font);
            String2RTF(dn::tekst(t, u"wskaznik"), *k.rtf_wskaznik, k.F_Font);
            QString opis =
                autorzy.join(QStringLiteral(", ")) + QStringLiteral(", ") + k.rtf_tytul->toPlainText();
            const QString czasopismo = dn::tekst(t, u"Czasopismo_nazwa");
            if (!czasopismo.isEmpty())
                opis += QStringLiteral(", ") + czasopismo;
            opis += QStringLiteral(", ") + k.rtf_wskaznik->toPlainText();
            siatka.SetCells(1, r, opis.trimmed());
        }
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("publikacje.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::WczytajDanePublikacji(int32_t aId) {
    try {
        Tf_karta& k = okno_;
        TqxTable& t = *t_publikacje;
        // The filter stays on after the return, and the rest of the method reads the row it
        // leaves. aId is also the key by which the two grids find their links.
        filtruj(t, QStringLiteral("id=") + QString::number(aId));
        t.First();
        k.cb_rodzaj_publikacji->setCurrentIndex(
            dn::pozycja(*k.cb_rodzaj_publikacji, dn::tekst(t, u"rodzaj")));
        // The handler for the kind runs before the fields below are loaded, so the stored values
        // are written last.
        k.cb_rodzaj_publikacjiChange();

        // The author or unit rows of a query: id and display text.
        const auto wiersze = [&](TStringGridPR& aSiatka, const QString& aTekst,
                                 const std::function<QString(TqxDataset&)>& aOpis) {
            // The grid starts as one blank row and grows with the result. With two authors, row 0
            // is already there, r = 1 meets a row count of 1 and raises it to 2. With no rows the
            // blank one stays, so the grid is not left without a row.
            aSiatka.SetRowCount(1);
            aSiatka.SetCells(0, 0, QString());
            aSiatka.SetCells(1, 0, QString());
            // The number and the order are added behind aTekst, so it must end in
            // "a.publikacje_id=" and call the link table a. For publication 7 the statement ends
            // in "a.publikacje_id=7 order by a.id".
            otworz(*Query4, aTekst + QString::number(aId) + dn::kPorzadekLaczy);
            int r = 0;
            for (Query4->First(); !Query4->Eof(); Query4->Next(), ++r) {
                if (r >= aSiatka.RowCount())
                    aSiatka.SetRowCount(r + 1);
                aSiatka.SetCells(0, r, dn::tekst(*Query4, u"id"));
                aSiatka.SetCells(1, r, aOpis(*Query4));
            }
            Query4->Close();
            if (r > 0)
                aSiatka.SetRowCount(r);
        };
        // The id is qualified because the link table has an id of its own; the person's is the one
        // that belongs in column 0.
        wiersze(*k.sg_autorzy_publikacji,
                QStringLiteral("select o.id,imie1,imie2,przedrostek_nazwiska,nazwisko from "
                               "\"osoby.dat\" as o,\"autorzy_publikacji.dat\" as a where "
                               "a.osoby_id=o.id and a.publikacje_id="),
                dn::autor);

        String2RTF(dn::tekst(t, u"tytul"), *k.rtf_tytul, k.F_Font);
        k.e_czasopismo->setText(dn::tekst(t, u"Czasopismo_nazwa"));
        k.czasopismo_id->SetCaption(dn::tekst(t, u"Czasopismo_id"));
        String2RTF(dn::tekst(t, u"wskaznik"), *k.rtf_wskaznik, k.F_Font);
        k.e_rok->SetText(dn::tekst(t, u"rok"));
        k.cb_jezyk->setCurrentIndex(dn::pozycja(*k.cb_jezyk, dn::tekst(t, u"jezyk")));
        String2RTF(dn::tekst(t, u"streszczenie_p"), *k.rtf_stre_pol, k.F_Font);
        String2RTF(dn::tekst(t, u"streszczenie_a"), *k.rtf_stre_ang, k.F_Font);

        // The same link table is read for the units, this time through instytucje_id. A link that
        // names a person has no matching institution and drops out of the join.
        wiersze(*k.sg_jednostki_publikacji,
                QStringLiteral("select i.id,nazwa_1,nazwa_2,nazwa_3 from \"instytucje.dat\" as "
                               "i,\"autorzy_publikacji.dat\" as a where a.instytucje_id=i.id and "
                               "a.publikacje_id="),
                [](TqxDataset& aDane) {
                    // Only three name levels are shown, joined by blanks and not by commas as in
                    // the list of institutions. The inner call joins levels 2 and 3, so a missing
                    // one leaves no double blank.
                    return dn::polacz(
                        dn::tekst(aDane, u"nazwa_1"),
                        dn::polacz(dn::tekst(aDane, u"nazwa_2"), dn::tekst(aDane, u"nazwa_3")));
                });
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("publikacje.dat"), false, false, QString::fromUtf8(e.what()));
    }
}

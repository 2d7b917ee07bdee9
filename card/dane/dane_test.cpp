// The data module on a program folder with the 21 tables: the dictionaries
// in memory, in the window and in the grids.
#include "card/dane/DaneTestSupport.h"
#include "card/components/ModelDanych.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpListView.h"

#include <QDir>
#include <QTreeWidgetItem>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <optional>

namespace dane_test {

// A dictionary row: its id, its name (or Polish text) and its parent id.
struct TWpis {
    int id = 0;
    QString nazwa;
    // Without a value the row is a domain of a classification, or comes from a dictionary that has
    // no parent column.
    std::optional<int> nad;
};

// Polish order, as ICU gives it.
class TPolskiPorzadek {
public:
    TPolskiPorzadek() {
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale("pl"), status));
    }
    // QString holds UTF-16 already, so both texts go to ICU unconverted and with their lengths. By
    // code value "ł" would sort behind "z"; the collator puts it between "l" and "m". Returning
    // true for "less" alone gives the strict order that stable_sort requires.
    bool operator()(const QString& a, const QString& b) const {
        UErrorCode status = U_ZERO_ERROR;
        return collator_->compare(reinterpret_cast<const char16_t*>(a.utf16()), int32_t(a.size()),
                                  reinterpret_cast<const char16_t*>(b.utf16()), int32_t(b.size()),
                                  status) == UCOL_LESS;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

// The tests compare two independent readings: Wpisy takes the rows straight from a dictionary
// table, while Pozycje, Id and Lista take what the window shows. The helpers bring both to the
// same plain lists, so one comparison covers number, order and content.
class TSlownikiTest : public TDaneTest {
protected:
    // Every row of a dictionary, read by a table of its own.
    std::vector<TWpis> Wpisy(const char16_t* aPlik, const char16_t* aNazwa = u"nazwa") {
        // A table component of its own leaves the tables and queries of the module where they are.
        TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
        t->SetDatabase(dane_->qxDatabase2);
        t->SetTableName(aPlik);
        t->Open();
        std::vector<TWpis> wpisy;
        for (t->First(); !t->Eof(); t->Next()) {
            TWpis w{t->FieldByName(u"id")->AsInteger(),
                    QString::fromStdU16String(t->FieldByName(aNazwa)->AsString()),
                    {}};
            // FindField is used because not every dictionary has the parent column; where it has
            // one, null marks a top row.
            if (TqxField* nad = t->FindField(u"id_nad"); nad && !nad->IsNull())
                w.nad = nad->AsInteger();
            wpisy.push_back(w);
        }
        return wpisy;
    }
    // By name in Polish order.
    static std::vector<TWpis> PoNazwie(std::vector<TWpis> aWpisy) {
        // Takes its argument by value and sorts that copy. The sort is stable, so rows with equal
        // names keep the order of the table.
        const TPolskiPorzadek polski;
        std::stable_sort(aWpisy.begin(), aWpisy.end(),
                         [&](const TWpis& a, const TWpis& b) { return polski(a.nazwa, b.nazwa); });
        return aWpisy;
    }
    static QStringList Nazwy(const std::vector<TWpis>& aWpisy) {
        QStringList nazwy;
        for (const TWpis& w : aWpisy)
            nazwy.append(w.nazwa);
        return nazwy;
    }
    static QStringList Pozycje(const QComboBox& aCombo) {
        QStringList pozycje;
        for (int i = 0; i < aCombo.count(); ++i)
            pozycje.append(aCombo.itemText(i));
        return pozycje;
    }
    // Reads the id of each item, so that a comparison with the overload below shows whether names
    // and ids still belong together.
    static std::vector<int> Id(const TComboBoxPR& aCombo) {
        std::vector<int> id;
        for (int i = 0; i < aCombo.count(); ++i)
            id.push_back(aCombo.id(i));
        return id;
    }
    static std::vector<int> Id(const std::vector<TWpis>& aWpisy) {
        std::vector<int> id;
        for (const TWpis& w : aWpisy)
            id.push_back(w.id);
        return id;
    }
    // The captions and sub-item 0 of a list view.
    static std::pair<QStringList, QStringList> Lista(const TqxpListView& aLista) {
        std::pair<QStringList, QStringList> wynik;
        for (const QTreeWidgetItem* item : aLista.Items()) {
            // Column 0 of the tree item is the caption, so sub-item 0 of the list view is column
            // 1.
            wynik.first.append(item->text(0));
            wynik.second.append(item->text(1));
        }
        return wynik;
    }
};

TEST_F(TSlownikiTest, ThePreparationPutsEveryDictionaryIntoMemoryAndTheWindow) {
    // The preparation fills the window and the arrays in memory; everything below only reads them.
    Przygotuj();
    Tf_karta& k = *okno_;

    // The two classifications: domains by name with their ids, their
    // disciplines by domain, then name; the first domain's shown.
    const struct {
        // One entry per classification: its table, its two combo boxes and its two arrays. The
        // same checks then run for MNiSW and OECD.
        const char16_t* plik;
        TComboBoxPR* dziedziny;
        TComboBoxPR* dyscypliny;
        const std::vector<TSlownik>* tablica;
        const std::vector<TDyscyplina>* podrzedne;
    } klasyfikacje[] = {{u"s_klasyfikacja_MNiSW.dat", k.cb_dziedziny_men, k.cb_dyscypliny_men,
                         &dziedziny_MNiSW, &dyscypliny_MNiSW},
                        {u"s_klasyfikacja_OECD.dat", k.cb_dziedziny_oecd, k.cb_dyscypliny_oecd,
                         &dziedziny_OECD, &dyscypliny_OECD}};
    for (const auto& klasyfikacja : klasyfikacje) {
        SCOPED_TRACE(QString::fromUtf16(klasyfikacja.plik).toStdString());
        std::vector<TWpis> domeny, dyscypliny;
        // Rows with a parent are disciplines, those without are domains. The rows are sorted
        // before they are split, so both lists come out by name.
        for (const TWpis& w : PoNazwie(Wpisy(klasyfikacja.plik)))
            (w.nad ? dyscypliny : domeny).push_back(w);
        // Sorting by parent with a stable sort keeps the name order inside each domain: B of
        // domain 2, C of 1 and D of 2 become C, B, D.
        std::stable_sort(dyscypliny.begin(), dyscypliny.end(),
                         [](const TWpis& a, const TWpis& b) { return *a.nad < *b.nad; });
        // With a single domain the checks of the order would prove nothing, and the code below
        // reads domeny[0].
        ASSERT_GT(domeny.size(), 1u);
        EXPECT_EQ(Pozycje(*klasyfikacja.dziedziny), Nazwy(domeny));
        EXPECT_EQ(Id(*klasyfikacja.dziedziny), Id(domeny));
        // Has to stop the test on a difference, as the loop indexes both lists with the same i.
        ASSERT_EQ(klasyfikacja.tablica->size(), domeny.size());
        for (size_t i = 0; i < domeny.size(); ++i) {
            EXPECT_EQ(klasyfikacja.tablica->at(i).id, domeny[i].id);
            EXPECT_EQ(klasyfikacja.tablica->at(i).n, domeny[i].nazwa);
            EXPECT_EQ(klasyfikacja.dziedziny->StanyPozycji(int(i)), spZaden);
        }
        ASSERT_EQ(klasyfikacja.podrzedne->size(), dyscypliny.size());
        // Gathers the disciplines of the first domain in their stored order, which is what the
        // second combo box has to show.
        QStringList pierwszej;
        for (size_t i = 0; i < dyscypliny.size(); ++i) {
            const TDyscyplina& d = klasyfikacja.podrzedne->at(i);
            EXPECT_EQ(std::tuple(d.id, d.n, d.d),
                      std::tuple(dyscypliny[i].id, dyscypliny[i].nazwa, *dyscypliny[i].nad));
            if (d.d == domeny[0].id)
                pierwszej.append(d.n);
        }
        // The first domain is selected at the start, but no discipline: the second list is filled
        // and its index stays at -1.
        EXPECT_EQ(klasyfikacja.dziedziny->currentIndex(), 0);
        EXPECT_FALSE(pierwszej.isEmpty());
        EXPECT_EQ(Pozycje(*klasyfikacja.dyscypliny), pierwszej);
        EXPECT_EQ(klasyfikacja.dyscypliny->currentIndex(), -1);
    }

    // An MNiSW domain with one discipline hides the discipline's row, one
    // with more shows it.
    std::map<int, int> ileDyscyplin;
    for (const TDyscyplina& d : dyscypliny_MNiSW)
        ++ileDyscyplin[d.d];
    // A widget counts as visible only when its parents are shown too, so the page has to be in
    // front before the panel is tested.
    k.PageControl1->setCurrentWidget(k.klas_MEN);
    QCoreApplication::processEvents();
    for (const TSlownik& domena : dziedziny_MNiSW) {
        SCOPED_TRACE(domena.n.toStdString());
        Wybierz(k.cb_dziedziny_men, domena.n);
        // A domain with no disciplines is not in the map and counts as 0, so its row has to be
        // hidden as well.
        EXPECT_EQ(k.Panel61->isVisible(), ileDyscyplin[domena.id] >= 2);
    }
    // Makes sure that the dictionary holds a domain with exactly one discipline; without one the
    // border between hidden and shown would go untested.
    EXPECT_TRUE(std::any_of(ileDyscyplin.begin(), ileDyscyplin.end(),
                            [](const auto& aDomena) { return aDomena.second == 1; }));

    // The KBN disciplines: the list with their ids, the person's combo after
    // its placeholder.
    const std::vector<TWpis> kbn = PoNazwie(Wpisy(u"s_klasyfikacja_KBN.dat"));
    // The list view keeps ids as texts, so the expected ids are turned into texts too.
    QStringList idKbn;
    for (const TWpis& w : kbn)
        idKbn.append(QString::number(w.id));
    EXPECT_EQ(Lista(*k.lv_kbn), std::pair(Nazwy(kbn), idKbn));
    EXPECT_EQ(Pozycje(*k.cb_dyscyplina_osoby), QStringList{" - wybierz - "} + Nazwy(kbn));

    // The countries in both combos, none selected.
    const std::vector<TWpis> kraje = PoNazwie(Wpisy(u"s_kraje.dat"));
    for (TComboBoxPR* combo : {k.cb_instytucje_kraj, k.cb_obywatelstwo}) {
        EXPECT_EQ(Pozycje(*combo), Nazwy(kraje));
        EXPECT_EQ(Id(*combo), Id(kraje));
        EXPECT_EQ(combo->currentIndex(), -1);
    }

    // Voivodeship item k and id entry k name the same row.
    std::map<int, QString> wojewodztwa;
    // Keyed by id, because the items of the combo box are checked through their own ids and not by
    // position in the table.
    for (const TWpis& w : Wpisy(u"s_wojewodztwa.dat"))
        wojewodztwa[w.id] = w.nazwa;
    ASSERT_EQ(wojewodztwa.size(), 16u);
    TComboBoxPR& woj = *k.cb_instytucje_wojewodztwo;
    // Sixteen voivodeships and the placeholder, which takes position 0 with id 0.
    ASSERT_EQ(woj.count(), 17);
    EXPECT_EQ(woj.itemText(0), " - wybierz - ");
    EXPECT_EQ(woj.id(0), 0);
    for (int i = 1; i <= 16; ++i) {
        // An id that is not in the table gives an empty name here and so fails the comparison.
        EXPECT_EQ(woj.itemText(i), wojewodztwa[woj.id(i)]) << i;
        EXPECT_EQ(woj.StanyPozycji(i), spZaden);
    }

    // Polish, English, then the other languages in Polish order.
    std::vector<TWpis> jezyki = PoNazwie(Wpisy(u"s_jezyki.dat"));
    std::vector<TWpis> oczekiwane;
    // Going through the two names in this order puts Polish in front of English, although English
    // sorts first by name.
    for (const char* pierwszy : {"polski", "angielski"})
        for (const TWpis& w : jezyki)
            if (w.nazwa == QLatin1String(pierwszy))
                oczekiwane.push_back(w);
    // Each of the two languages has to be there exactly once; a missing or doubled one would shift
    // the whole expected list.
    ASSERT_EQ(oczekiwane.size(), 2u);
    for (const TWpis& w : jezyki)
        if (w.nazwa != "polski" && w.nazwa != "angielski")
            oczekiwane.push_back(w);
    QStringList idJezykow;
    for (const TWpis& w : oczekiwane)
        idJezykow.append(QString::number(w.id));
    EXPECT_EQ(Lista(*k.lv_jezyki), std::pair(Nazwy(oczekiwane), idJezykow));
    EXPECT_EQ(Pozycje(*k.cb_jezyk), Nazwy(oczekiwane));

    // The grids show their queries' rows by name; each lower-case column
    // is the program's own lower-casing of its text.
    const struct {
        // The columns named in pola are those with a lower-case twin, whose name is the same with
        // an l in front: nazwa_p has lnazwa_p.
        TqxpDBGrid* siatka;
        const char16_t* plik;
        const char16_t* kolumna;
        QStringList tytuly;
        QStringList pola;
    } siatki[] = {{k.dbg_slowa_klucz,
                   u"s_slowa_kluczowe.dat",
                   u"nazwa_p",
                   {"w j.polskim", "w j.angielskim"},
                   {"nazwa_p", "nazwa_a"}},
                  {k.dbg_specjalnosci,
                   u"s_specjalnosci.dat",
                   u"nazwa_p",
                   {"w j.polskim", "w j.angielskim"},
                   {"nazwa_p", "nazwa_a"}},
                  {k.dbg_czasopisma,
                   u"s_lista_ministerstwa.dat",
                   u"czasopismo",
                   {"Czasopismo"},
                   {"czasopismo"}}};
    for (const auto& s : siatki) {
        SCOPED_TRACE(QString::fromUtf16(s.plik).toStdString());
        auto* model = dynamic_cast<TModelDanych*>(s.siatka->model());
        ASSERT_NE(model, nullptr);
        QStringList tytuly;
        for (int c = 0; c < model->columnCount(); ++c)
            tytuly.append(model->headerData(c, Qt::Horizontal).toString());
        EXPECT_EQ(tytuly, s.tytuly);
        const std::vector<TWpis> wpisy = Wpisy(s.plik, s.kolumna);
        // Stops the test on a difference before the rows are walked.
        ASSERT_EQ(model->rowCount(), int(wpisy.size()));
        QStringList pokazane;
        for (int r = 0; r < model->rowCount(); ++r) {
            const QString tekst = model->data(model->index(r, 0)).toString();
            pokazane.append(tekst);
            for (const QString& pole : s.pola)
                EXPECT_EQ(model->wartosc(r, u'l' + pole), model->wartosc(r, pole).toLower());
        }
        // For the keywords and specialities the whole order is compared, for the journals just the
        // number of rows.
        if (s.siatka != k.dbg_czasopisma) {
            EXPECT_EQ(pokazane, Nazwy(PoNazwie(wpisy)));
        } else
            EXPECT_EQ(pokazane.size(), int(wpisy.size()));
    }
}

// The model has to follow its query by itself: the test changes filter, refresh and open state on
// the query and then asks the model alone.
TEST_F(TSlownikiTest, AGridFollowsItsQuerysFilterAndRefresh) {
    Przygotuj();
    auto* model = dynamic_cast<TModelDanych*>(okno_->dbg_slowa_klucz->model());
    ASSERT_NE(model, nullptr);
    TqxQuery& q = *dane_->aq_slowa_klucz;
    const int wszystkie = model->rowCount();
    ASSERT_GT(wszystkie, 130) << "more rows than two blocks";
    // Rows far apart, then near the start again.
    const QString ostatni = model->wartosc(wszystkie - 1, "nazwa_p");
    const QString drugi = model->wartosc(1, "nazwa_p");
    const QString srodkowy = model->wartosc(70, "nazwa_p");
    EXPECT_FALSE(ostatni.isEmpty());
    EXPECT_FALSE(srodkowy.isEmpty());
    EXPECT_EQ(model->wartosc(1, "nazwa_p"), drugi);
    EXPECT_EQ(model->wartosc(wszystkie, "nazwa_p"), QString()) << "past the last row";

    // The pattern is in lower case because the filter works on the lower-case column. Setting it
    // changes nothing yet; the next line switches it on.
    q.SetFilter(u"lnazwa_p like 'anal%'");
    q.SetFiltered(true);
    ASSERT_EQ(model->rowCount(), 3);
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(model->wartosc(r, "lnazwa_p").startsWith("anal")) << r;
    // A refresh has to keep the filter, so the count stays at 3.
    q.Refresh();
    EXPECT_EQ(model->rowCount(), 3);
    // Without the filter all rows are back, and the last one reads as it did before, so no
    // filtered row is left in the model.
    q.SetFiltered(false);
    EXPECT_EQ(model->rowCount(), wszystkie);
    EXPECT_EQ(model->wartosc(wszystkie - 1, "nazwa_p"), ostatni);
    // A closed query leaves a grid with no rows, not one with the old texts.
    q.Close();
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(TSlownikiTest,
       ADictionaryWithoutPolishLoadsInNameOrderAndAnEmptyClassificationSelectsNothing) {
    // Both deletions have to come before Przygotuj, which loads the dictionaries.
    dane_->qxDatabase2->ExecQuery(u"delete from \"s_jezyki.dat\" where nazwa='polski'");
    dane_->qxDatabase2->ExecQuery(u"delete from \"s_klasyfikacja_OECD.dat\"");
    Przygotuj();
    Tf_karta& k = *okno_;
    std::vector<TWpis> jezyki = PoNazwie(Wpisy(u"s_jezyki.dat"));
    // Moves English to the front and leaves the rest in Polish order, which is the list expected
    // when Polish is absent.
    std::stable_partition(jezyki.begin(), jezyki.end(),
                          [](const TWpis& w) { return w.nazwa == "angielski"; });
    EXPECT_EQ(Lista(*k.lv_jezyki).first, Nazwy(jezyki));
    EXPECT_EQ(k.lv_jezyki->Items().front()->text(0), "angielski");
    // With no domain there is no first item to select, so the index is -1, and no discipline can
    // follow from it.
    EXPECT_EQ(k.cb_dziedziny_oecd->count(), 0);
    EXPECT_EQ(k.cb_dziedziny_oecd->currentIndex(), -1);
    EXPECT_EQ(k.cb_dyscypliny_oecd->count(), 0);
    EXPECT_TRUE(dziedziny_OECD.empty());
    EXPECT_TRUE(dyscypliny_OECD.empty());
}

// Another program on the card's folder (a chain of its own stands for one
// here: the card chain holds the folder) is refused with the engine's named
// error, which the program tells in Polish with the folder; the engine's
// text goes under "Szczegóły".
TEST_F(TDaneTest, ACardFolderInUseByAnotherProgramIsToldInPolish) {
    // The objects created below are handed w as their owner and are released with it when the test
    // ends.
    TqxOwnedComponent<TqxComponent_BCB> w(new TqxComponent_BCB(nullptr));
    new TqxseAllEngines(w.get());
    TqxStateComponent* sql = qxseCreateSqlEngine(w.get(), u"sql");
    TqxBaseServerEngine* serwer = qxseCreateServerEngine(w.get(), u"serwer", sql);
    auto* sesja = new TqxSession(w.get());
    sesja->SetServerEngine(serwer);
    auto* baza = new TqxDatabase(w.get());
    baza->SetSession(sesja);
    // The same folder as the card's own chain has open, which makes the Open below fail.
    baza->SetAliasPath(katalog_danych.toStdU16String());
    // The exception is kept as a pointer because opis_bledu takes it in that form.
    std::exception_ptr blad;
    try {
        baza->Open();
    } catch (...) {
        blad = std::current_exception();
    }
    // A null pointer means that Open succeeded; the checks of the text would then have no error to
    // describe.
    ASSERT_TRUE(blad) << "a second engine opened the card's folder";
    const auto [tekst, szczegoly] = Tf_karta::opis_bledu(blad);
    // The message shows the resolved path with the separators of the system, so the expected text
    // is built the same way.
    const QString folder = QDir::toNativeSeparators(QDir(katalog_danych).canonicalPath());
    EXPECT_EQ(tekst, QStringLiteral("Folder danych „") + folder +
                         QStringLiteral("” jest używany przez inny program. Zamknij tamten "
                                        "program i spróbuj ponownie."));
    EXPECT_TRUE(szczegoly.contains(QStringLiteral("is in use by another program.")))
        << szczegoly.toStdString();
    // The card chain goes on as if alone.
    Sql(QStringLiteral("insert into \"kbn.dat\" (ID_QIM,nazwa) values (3,'chemia')"));
}

} // namespace dane_test

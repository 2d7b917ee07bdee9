// What the tests of the data module and of the pages it loads and stores
// share: a temporary program folder with the 21 tables (the eleven card
// tables empty, the ten dictionaries from their seed rows), the main window
// shown on it and the data module with both chains open, as the start opens
// them.
//
// The tables are built once per test program, by the program's own builders,
// and copied into each test's folder.
#pragma once

#include "card/karta/KartaTestSupport.h"
#include "card/dane/dane.h"
#include "card/dialogs/ProgressFrm.h"
#include "card/tabele/stale.h"
#include "card/tabele/tabele_programu.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbTable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace dane_test {

// Both chains of aDane opened in the start's order, the card chain on
// katalog_danych and the dictionary chain on katalog_slownikow.
inline void otworz_lancuchy(Tf_dane& aDane) {
    const auto otworz = [](TqxStateComponent* aSql, TqxBaseServerEngine* aSerwer,
                           TqxSession* aSesja, TqxDatabase* aBaza, const QString& aKatalog) {
        aSql->Open();
        aSerwer->Open();
        aSesja->Open();
        aBaza->SetAliasPath(aKatalog.toStdU16String());
        aBaza->Open();
    };
    otworz(aDane.qxSqlEngine1, aDane.qxServerEngine1, aDane.qxSession1, aDane.qxDatabase1,
           katalog_danych);
    otworz(aDane.qxSqlEngine2, aDane.qxServerEngine2, aDane.qxSession2, aDane.qxDatabase2,
           katalog_slownikow);
}

// The chains closed as the window's closing closes them: each database,
// session, server engine and SQL engine, the card chain first.
inline void zamknij_lancuchy(Tf_dane& aDane) {
    for (TqxStateComponent* c :
         {static_cast<TqxStateComponent*>(aDane.qxDatabase1),
          static_cast<TqxStateComponent*>(aDane.qxSession1),
          static_cast<TqxStateComponent*>(aDane.qxServerEngine1), aDane.qxSqlEngine1,
          static_cast<TqxStateComponent*>(aDane.qxDatabase2),
          static_cast<TqxStateComponent*>(aDane.qxSession2),
          static_cast<TqxStateComponent*>(aDane.qxServerEngine2), aDane.qxSqlEngine2})
        c->Close();
}

// The folder holding "dane/" and "dane stale/" with the 21 tables, built
// on first use.
inline const QString& katalog_wzorcowy() {
    static QTemporaryDir katalog;
    static const bool zbudowany = [] {
        const QString dane = katalog.path() + QStringLiteral("/dane/");
        const QString stale = katalog.path() + QStringLiteral("/dane stale/");
        QDir().mkpath(dane);
        QDir().mkpath(stale);
        TqxOwnedComponent<TqxComponent_BCB> w(new TqxComponent_BCB(nullptr));
        new TqxseAllEngines(w.get());
        TqxStateComponent* sql = qxseCreateSqlEngine(w.get(), u"sql");
        TqxBaseServerEngine* serwer = qxseCreateServerEngine(w.get(), u"serwer", sql);
        auto* sesja = new TqxSession(w.get());
        sesja->SetServerEngine(serwer);
        for (const QString& folder : {dane, stale}) {
            auto* baza = new TqxDatabase(w.get());
            baza->SetSession(sesja);
            baza->SetAliasPath(folder.toStdU16String());
            if (folder == dane)
                UtworzTabeleKarty(*baza);
            else
                UtworzSlowniki(*baza, QStringLiteral(QX_DICTIONARIES_DIR).toStdU16String());
            baza->Close();
        }
        sesja->Close();
        serwer->Close();
        sql->Close();
        return true;
    }();
    (void)zbudowany;
    static const QString sciezka = katalog.path() + u'/';
    return sciezka;
}

// The 21 tables copied into aProgram's "dane/" and "dane stale/".
inline void poloz_tabele(const QString& aProgram) {
    const QString wzor = katalog_wzorcowy();
    for (const char* folder : {"dane/", "dane stale/"}) {
        const QString cel = aProgram + u'/' + QLatin1String(folder);
        QDir().mkpath(cel);
        const QDir zrodlo(wzor + QLatin1String(folder));
        for (const QString& plik : zrodlo.entryList({QStringLiteral("*.dat")}, QDir::Files)) {
            QFile::remove(cel + plik);
            QFile::copy(zrodlo.filePath(plik), cel + plik);
        }
    }
}

} // namespace dane_test

// The main window on a program folder with the 21 tables, and the data
// module with both chains open. A test puts its card into the tables
// (Sql) and then prepares the module (Przygotuj) as the start does.
class TDaneTest : public TKartaTest {
protected:
    void SetUp() override {
        dane_test::poloz_tabele(folder_.path());
        Uruchom();
    }

    void TearDown() override {
        Zamknij();
        TKartaTest::TearDown();
    }

    // The program started again on the same tables: a new window and data
    // module, both chains open, nothing prepared.
    void Ponownie() {
        Zamknij();
        TKartaTest::TearDown();
        Uruchom();
    }

    // A sample card put in by SQL: the header, persons (7 and 12 among
    // them), institutions with roles (12 with two), two publications with
    // their links, two keywords, a language, a KBN discipline, a speciality
    // and the program's version.
    void PolozProbke() {
        for (const char* sql :
             {"insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia,ID_QIM,"
              "numer_grantu,dziedzina_men,wypelnia_nazwisko,wypelnia_imie,jawnosc,"
              "wypelnia_faks) values ('doktorat','rozpoczęcie',0,'N N204 1234 33','Dziedzina "
              "nauk ścisłych i przyrodniczych','Źrebiec','Łucja','jawna','42 000')",
              "insert into \"osoby.dat\" (id,ID_QIM,rola,imie1,imie2,nazwisko,stopien,plec,"
              "obywatelstwo,obywatelstwo_ID_QIM) values (7,null,'autor rozprawy doktorskiej',"
              "'Łukasz','Paweł','Żółkiewski','mgr inż.','mężczyzna','Polska',1)",
              "insert into \"osoby.dat\" (id,ID_QIM,rola,imie1,nazwisko,stopien) values "
              "(12,12,'promotor','Jan','Kowalski','prof. dr hab.')",
              "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (4,'recenzent',"
              "'Ewa','Nowak')",
              "insert into \"osoby.dat\" (id,imie1,nazwisko) values (5,'Anna','Żak')",
              "insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,"
              "nazwa_5,kraj,kraj_ID_QIM,wojewodztwo_ID_QIM,miejscowosc) values (12,12,"
              "'Politechnika Łódzka','Wydział Chemiczny','','','','Polska',1,5,'Łódź')",
              "insert into \"instytucje.dat\" (id,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,"
              "jest_nowa) values (3,'Instytut Chemii','','','','','1')",
              "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (12,'nadająca "
              "stopień')",
              "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values "
              "(12,'wykonująca')",
              "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (3,'')",
              "insert into \"publikacje.dat\" (id,rodzaj,tytul,rok,jezyk) values (7,"
              "'monografia','Łąki','2014','polski')",
              "insert into \"publikacje.dat\" (id,rodzaj,tytul,rok) values (12,'inne',"
              "'Pola','2015')",
              "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (7,12)",
              "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (7,5)",
              "insert into \"autorzy_publikacji.dat\" (publikacje_id,instytucje_id) values "
              "(7,3)",
              "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (12,7)",
              "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,ID_QIM,zmiana_p,zmiana_a) "
              "values ('chemia obliczeniowa','computational chemistry',61,0,0)",
              "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
              "('Łódź przemysłowa','industrial Łódź',1,1)",
              "insert into \"specjalnosci.dat\" (nazwa_p,nazwa_a,ID_QIM,zmiana_p,zmiana_a) "
              "values ('chemia organiczna','organic chemistry',25,0,0)",
              "insert into \"jezyki.dat\" (ID_QIM,nazwa) values (300,'polski')",
              "insert into \"kbn.dat\" (ID_QIM,nazwa) values (3,'chemia')",
              "insert into \"wersje.dat\" (wersja,rodzaj) values ('1.0.3.11','program')"})
            Sql(QString::fromUtf8(sql));
    }

    // A statement on the card database, as the program's direct ones run.
    void Sql(const QString& aTekst) { dane_->qxDatabase1->ExecQuery(aTekst.toStdU16String()); }

    // The module prepared as the start prepares it, and the window left as
    // the start leaves it: the tree, the selector and the menus enabled.
    void Przygotuj() {
        dane_->PrzygotujDane();
        okno_->F_zmienione = false;
        okno_->F_zapisane = true;
        okno_->blokada_edycji(false);
        okno_->ProgressFrm->hide();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<Tf_dane> dane_;

private:
    void Uruchom() {
        TKartaTest::SetUp();
        if (HasFatalFailure())
            return;
        dane_ = std::make_unique<Tf_dane>(*okno_);
        dane_test::otworz_lancuchy(*dane_);
    }
    void Zamknij() {
        if (dane_) {
            dane_->DataModuleDestroy();
            dane_test::zamknij_lancuchy(*dane_);
        }
        dane_.reset();
    }
};

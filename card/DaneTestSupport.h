// What the tests of the data module and of the pages it loads and stores
// share: a temporary program folder with the 21 tables (the eleven card
// tables empty, the ten dictionaries from their seed rows), the main window
// shown on it and the data module with both chains open, as the start opens
// them.
//
// The tables are built once per test program, by the program's own builders,
// and copied into each test's folder.
#pragma once

#include "card/KartaTestSupport.h"
#include "card/dane.h"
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
        TKartaTest::SetUp();
        if (HasFatalFailure())
            return;
        dane_ = std::make_unique<Tf_dane>(*okno_);
        dane_test::otworz_lancuchy(*dane_);
    }

    void TearDown() override {
        if (dane_) {
            dane_->DataModuleDestroy();
            dane_test::zamknij_lancuchy(*dane_);
        }
        dane_.reset();
        TKartaTest::TearDown();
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
};

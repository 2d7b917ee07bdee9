// The settings file's [Dane], [Font] and [Widok] sections and the window they
// restore.
//
// The key Width holds the window's top edge and the key Top its width: files
// have always been written so, and are read so.
#include "card/karta/karta.h"

#include "card/ustawienia.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"
#include "platform/ui/qxpWindow.h"

#include <QFontInfo>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>

namespace {

// The sizes the font dialog offers; a stored size outside them is not one the
// program wrote.
constexpr int kNajmniejszaCzcionka = 8;
constexpr int kNajwiekszaCzcionka = 18;
constexpr int kDomyslnaCzcionka = 12;

} // namespace

void Tf_karta::wczytaj_ustawienia() {
    const TqxpIniFile ini = otworz_ustawienia();
    F_wczytany_plik = ini.ReadString(u"Dane", u"Plik", QString());

    F_Font.setFamily(ini.ReadString(u"Font", u"Name", QStringLiteral("Arial")));
    int size = ini.ReadInteger(u"Font", u"Size", kDomyslnaCzcionka);
    if (size < kNajmniejszaCzcionka || size > kNajwiekszaCzcionka)
        size = kDomyslnaCzcionka;
    F_Font.setPointSize(size);

    if (ini.ReadBool(u"Widok", u"Pl_Visible", true))
        SpeedButton2Click();
    else
        SpeedButton1Click();
    Panel1->SetWidth(ini.ReadInteger(u"Widok", u"Pl_Width", ClientWidth() / 4));

    if (ini.ReadBool(u"Widok", u"Pd_Visible", true))
        SpeedButton4Click();
    else
        SpeedButton3Click();
    Panel117->SetHeight(ini.ReadInteger(u"Widok", u"Pd_height", ClientHeight() / 6));

    if (ini.ReadBool(u"Widok", u"Maximized", true)) {
        qxpSetMaximized(this, true);
    } else {
        qxpSetMaximized(this, false);
        const QSize screenSize = screen()->size();
        int left = ini.ReadInteger(u"Widok", u"Left", 0);
        if (left > screen()->virtualSize().width())
            left = 0;
        move(left, ini.ReadInteger(u"Widok", u"Width", 0));
        resize(ini.ReadInteger(u"Widok", u"Top", screenSize.width()),
               ini.ReadInteger(u"Widok", u"Height", screenSize.height()));
    }
    // The criteria panels of the three search pages.
    const int kryteria = PageControl1->contentsRect().width() / 3;
    Panel131->SetWidth(ini.ReadInteger(u"Widok", u"Wo_Width", kryteria));
    Panel139->SetWidth(ini.ReadInteger(u"Widok", u"Wi_Width", kryteria));
    Panel144->SetWidth(ini.ReadInteger(u"Widok", u"Wp_Width", kryteria));
    ogranicz_panele();
}

void Tf_karta::ogranicz_panele() {
    // A width or height stored on a larger screen must not push the splitter,
    // and with it the way back, out of the window.
    ClientWidth();
    Panel1->SetWidth(std::max(std::min(Panel1->Width(), Splitter1->MaxSize()), Splitter1->MinSize));
    Panel117->SetHeight(
        std::max(std::min(Panel117->Height(), Splitter4->MaxSize()), Splitter4->MinSize));
}

void Tf_karta::zapisz_ustawienia() {
    TqxpIniFile ini = otworz_ustawienia();
    ini.WriteString(u"Dane", u"Plik", F_wczytany_plik);
    ini.WriteString(u"Font", u"Name", F_Font.family());
    ini.WriteInteger(u"Font", u"Size", QFontInfo(F_Font).pointSize());
    ini.WriteBool(u"Widok", u"Pl_Visible", !SpeedButton1->isHidden());
    ini.WriteInteger(u"Widok", u"Pl_Width", Panel1->Width());
    ini.WriteBool(u"Widok", u"Pd_Visible", !SpeedButton3->isHidden());
    ini.WriteInteger(u"Widok", u"Pd_height", Panel117->Height());
    ini.WriteBool(u"Widok", u"Maximized", isMaximized());
    ini.WriteInteger(u"Widok", u"Left", x());
    ini.WriteInteger(u"Widok", u"Width", y());
    ini.WriteInteger(u"Widok", u"Top", width());
    ini.WriteInteger(u"Widok", u"Height", height());
    ini.WriteInteger(u"Widok", u"Wo_Width", Panel131->Width());
    ini.WriteInteger(u"Widok", u"Wi_Width", Panel139->Width());
    ini.WriteInteger(u"Widok", u"Wp_Width", Panel144->Width());
    ini.UpdateFile();
}

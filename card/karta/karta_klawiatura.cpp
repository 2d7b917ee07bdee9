// The main window from the keyboard: Return on a focused button, the keys
// of the list pages, the menus' access keys and F10, the rich-text
// editor's formatting keys, and where the focus goes when a section is
// chosen; and the full caption of a section the tree is too narrow for.
#include "card/karta/karta.h"

#include "platform/ui/qxpBitBtn.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpKeyboard.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpTabSheet.h"
#include "card/components/StringGridPR.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <utility>

namespace {

// Key presses and mouse releases of a control, to a handler; it takes none.
class TWybor : public QObject {
public:
    TWybor(QObject* parent, std::function<void(QEvent*)> aObsluga)
        : QObject(parent), obsluga_(std::move(aObsluga)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        obsluga_(event);
        return false;
    }

private:
    std::function<void(QEvent*)> obsluga_;
};

// A frame in the highlight colour over a text that is read, not typed into,
// while it has the focus: such a text shows no caret to tell it.
class TRamkaFokusu : public QWidget {
public:
    explicit TRamkaFokusu(QAbstractScrollArea* aPole) : QWidget(aPole), pole_(aPole) {
        setObjectName(QStringLiteral("ramka_fokusu"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        aPole->installEventFilter(this);
        Dopasuj();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Resize: Dopasuj(); break;
        default: break;
        }
        return false;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter canvas(this);
        QPen pen(QApplication::palette(pole_).color(QPalette::Active, QPalette::Highlight), 2);
        pen.setJoinStyle(Qt::MiterJoin);
        canvas.setPen(pen);
        canvas.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    void Dopasuj() {
        setGeometry(pole_->rect());
        setVisible(pole_->hasFocus());
        raise();
    }

    QAbstractScrollArea* pole_;
};

bool enter(const QEvent* aEvent) {
    if (aEvent->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(aEvent)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

void Tf_karta::utworz_klawiature() {
    qxpReturnPressesButtons(this);

    // The menu bar from the keyboard: F10 opens the first menu that is
    // enabled ("Plik", or "Pomoc" while a page is locked).
    auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(f10, &QShortcut::activated, this, [this] {
        for (QAction* action : MainMenu1->actions())
            if (action->menu() && action->isEnabled() && action->isVisible()) {
                MainMenu1->setActiveAction(action);
                return;
            }
    });

    // The tool buttons of the list pages and of the keyword page are in the
    // Tab chain; the editor's tool bar is not: it acts on the editor, which
    // keeps the focus, and has its keys below.
    for (QToolButton* button :
         {tb_wykazy_dodaj, tb_wykazy_edytuj, tb_wykazy_usun, tb_wykazy_usun_all,
          tb_wykaz_publ_dodaj, tb_wykaz_publ_edytuj, tb_wykaz_publ_usun, tb_wykaz_publ_usun_all,
          ToolButton4, ToolButton5, ToolButton6})
        button->setFocusPolicy(Qt::StrongFocus);
    qxpListKeys(sg_wykaz, tb_wykazy_dodaj, tb_wykazy_edytuj, tb_wykazy_usun);
    qxpListKeys(sg_wykaz_publikacji, tb_wykaz_publ_dodaj, tb_wykaz_publ_edytuj,
                tb_wykaz_publ_usun);
    qxpListKeys(lv_slo_klucz, ToolButton4, ToolButton5, ToolButton6);
    // Return on a dictionary entry takes it over, as dragging it does;
    // Insert on the entries used so far adds a new one to the section, as
    // on the section's own list beside it.
    qxpListKeys(sg_wykaz_wszystkie, tb_wykazy_dodaj, BitBtn2, nullptr);
    qxpListKeys(dbg_slowa_klucz, nullptr, BitBtn1, nullptr);
    qxpListKeys(dbg_specjalnosci, nullptr, BitBtn1, nullptr);
    qxpListKeys(lv_jezyki, nullptr, BitBtn3, nullptr);
    qxpListKeys(lv_kbn, nullptr, BitBtn3, nullptr);
    // Delete on a chosen language or KBN discipline gives it back, as "Usuń".
    qxpListKeys(lv_wybrane, nullptr, nullptr, BitBtn4);

    // The rich-text editor's formatting, as its tool bar's buttons: bold,
    // italic, underline, and superscript and subscript as word processors
    // have them (Ctrl+Shift+P, Ctrl+Shift+B). Only while its page is shown.
    const auto skrot = [this](const QKeySequence& aKlawisze, QToolButton* aPrzycisk) {
        auto* shortcut = new QShortcut(aKlawisze, RTFEdit);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, aPrzycisk, [aPrzycisk] {
            if (aPrzycisk->isEnabled())
                aPrzycisk->click();
        });
    };
    skrot(QKeySequence(Qt::CTRL | Qt::Key_B), BoldButton);
    skrot(QKeySequence(Qt::CTRL | Qt::Key_I), ItalicButton);
    skrot(QKeySequence(Qt::CTRL | Qt::Key_U), UnderlineButton);
    skrot(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), SuperscriptButton);
    skrot(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B), SubscriptButton);

    // A section chosen by Return or a click gives its page the focus; the
    // arrows only move through the sections.
    const auto wybrana = [this](const QModelIndex& aIndex) {
        if (aIndex.isValid() && aIndex.parent().isValid() &&
            aIndex == TreeView1->currentIndex())
            fokus_strony(PageControl1->currentWidget());
    };
    connect(TreeView1, &QAbstractItemView::activated, this, wybrana);
    connect(TreeView1, &QAbstractItemView::clicked, this, wybrana);
    // The selector: Return on it, or an entry chosen in its open list by
    // Return or the mouse (its arrows on the closed selector only move).
    const auto z_listy = [this](QEvent* event) {
        if (event->type() == QEvent::MouseButtonRelease || enter(event))
            F_wybor_z_listy = true;
    };
    wybieracz->view()->installEventFilter(new TWybor(wybieracz, z_listy));
    wybieracz->view()->viewport()->installEventFilter(new TWybor(wybieracz, z_listy));
    wybieracz->installEventFilter(new TWybor(wybieracz, [this](QEvent* event) {
        if (enter(event) && !wybieracz->view()->isVisible())
            fokus_strony(PageControl1->currentWidget());
    }));
    connect(wybieracz, &QComboBox::activated, this, [this] {
        if (!F_wybor_z_listy)
            return;
        F_wybor_z_listy = false;
        fokus_strony(PageControl1->currentWidget());
    });

    // A found record put on the card: the editor it went to takes the focus
    // on its first field (after the button's own handler, connected first).
    for (QPushButton* button :
         {b_szukanie_osoby_przypisz, b_szukanie_instytucji_przypisz, b_szukanie_pracy_przypisz})
        connect(button, &QPushButton::clicked, this, [this] {
            QWidget* page = PageControl1->currentWidget();
            if (page != szukaj_w_QIM_osoby && page != szukaj_w_QIM_instytucji &&
                page != szukaj_w_QIM_pracy)
                fokus_strony(page);
        });
    // Escape leaves a search page by its own "wróć" ("nowa osoba", "nowa
    // instytucja"), which puts nothing on the card; the work search opened
    // by the nostrification question shows no "wróć" and is left by its
    // own buttons.
    // (A pair, not a structured binding: clang 14 cannot capture one.)
    for (const auto& strona_wroc : {std::pair{szukaj_w_QIM_osoby, b_szukanie_osoby_wroc},
                                    std::pair{szukaj_w_QIM_instytucji, b_szukanie_instytucji_wroc},
                                    std::pair{szukaj_w_QIM_pracy, b_szukanie_pracy_wroc}}) {
        QPushButton* wroc = strona_wroc.second;
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), strona_wroc.first);
        escape->setContext(Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, wroc, [wroc] {
            if (wroc->isVisible() && wroc->isEnabled())
                wroc->click();
        });
    }

    // "zapisz" and "pomiń" disable themselves, and the toolkit passes the
    // focus on to whatever follows them, out of the page (the tree, where
    // it would also keep the next section from taking it). After their
    // handler the page shown takes it: the next section's, or the same
    // page's after "pomiń".
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button->parentWidget() && button->parentWidget()->property("pasek").toBool())
            connect(button, &QPushButton::clicked, this, [this] {
                QWidget* page = PageControl1->currentWidget();
                QWidget* focus = QApplication::focusWidget();
                if (!page || QApplication::activeModalWidget() ||
                    (focus && (page->isAncestorOf(focus) || focus->window() != this)))
                    return;
                fokus_strony(page);
            });

    // The texts Tab stops at that are only read (the closing page's note,
    // the publication's formatted fields, opened on their own page) show
    // the focus by a frame; so do the publication's author and unit grids,
    // opened on the list page, whose one blank row of an empty list shows
    // no chosen row.
    for (QAbstractScrollArea* text : {static_cast<QAbstractScrollArea*>(Memo_koniec),
                                      static_cast<QAbstractScrollArea*>(rtf_tytul),
                                      static_cast<QAbstractScrollArea*>(rtf_wskaznik),
                                      static_cast<QAbstractScrollArea*>(rtf_stre_pol),
                                      static_cast<QAbstractScrollArea*>(rtf_stre_ang),
                                      static_cast<QAbstractScrollArea*>(sg_autorzy_publikacji),
                                      static_cast<QAbstractScrollArea*>(sg_jednostki_publikacji)})
        new TRamkaFokusu(text);

    // An editor or a search page brought to front takes the focus at its
    // start: else the focus of the page left behind passes to whatever
    // follows it in the chain, another field at each opening.
    connect(PageControl1, &QTabWidget::currentChanged, this,
            [this] { fokus_otwartej_strony(PageControl1->currentWidget()); });

    // A section's caption cut by the tree's width shows whole in a tooltip.
    TreeView1->viewport()->installEventFilter(new TWybor(TreeView1, [this](QEvent* event) {
        if (event->type() != QEvent::ToolTip)
            return;
        const auto* help = static_cast<QHelpEvent*>(event);
        QTreeWidgetItem* item = TreeView1->itemAt(help->pos());
        if (item && !podpis_miesci_sie(item))
            QToolTip::showText(help->globalPos(), item->text(0), TreeView1->viewport(),
                               TreeView1->visualItemRect(item));
        else
            QToolTip::hideText();
    }));

    // The focus starts in the section tree.
    TreeView1->setFocus();
}

bool Tf_karta::podpis_miesci_sie(QTreeWidgetItem* aWezel) const {
    // The caption as drawn: after the node's image, in the tree's font made
    // bold (the widest a node's caption is drawn in).
    QFont font = TreeView1->font();
    font.setBold(true);
    const QRect cell = TreeView1->visualItemRect(aWezel);
    const int image = TreeView1->iconSize().width() > 0 ? TreeView1->iconSize().width() : 16;
    const int start = cell.left() + image + 8;
    const int end = start + QFontMetrics(font).horizontalAdvance(aWezel->text(0));
    // Scrolled sideways, a caption may also begin left of the view.
    return start >= 0 && end <= TreeView1->viewport()->width();
}

void Tf_karta::fokus_strony(QWidget* aStrona) {
    if (!aStrona)
        return;
    if (aStrona == RTFEdit) {
        Editor->setFocus(Qt::OtherFocusReason);
        return;
    }
    // What is typed on the keyword page is the search text, not a choice
    // of the comparison's kind before it.
    if (aStrona == slowa_klucz && e_slowa_szukaj->isEnabled()) {
        e_slowa_szukaj->setFocus(Qt::TabFocusReason);
        return;
    }
    // The page of two lists starts on the entries used so far, standing on
    // the chosen one, so that Return adds it: the section's own list, often
    // empty there, would answer Return with the search of a new entry.
    if (aStrona == wykazy && sg_wykaz_wszystkie->isVisibleTo(wykazy) &&
        sg_wykaz_wszystkie->isEnabled() && sg_wykaz_wszystkie->RowCount() > 0 &&
        !sg_wykaz_wszystkie->PustaLista()) {
        TStringGridPR* uzyte = sg_wykaz_wszystkie;
        if (uzyte->currentRow() < 0) {
            const QModelIndexList wybrane = uzyte->selectionModel()->selectedRows();
            const int wiersz = wybrane.isEmpty() ? 0 : wybrane.first().row();
            uzyte->setCurrentCell(wiersz, 1);
        } else {
            uzyte->selectRow(uzyte->currentRow());
        }
        uzyte->setFocus(Qt::TabFocusReason);
        return;
    }
    // A publication's authors or units with none used so far: their own
    // list, where Return adds a new one.
    if (aStrona == wykazy &&
        (F_TypObiektu == toAutorPublikacji || F_TypObiektu == toJednostkaPublikacji)) {
        sg_wykaz->setFocus(Qt::TabFocusReason);
        return;
    }
    // The first field of the page in the Tab chain that takes the focus (an
    // edit, a combo, a list); else its first control that does.
    const auto przyjmuje = [aStrona](QWidget* control) {
        return aStrona->isAncestorOf(control) && (control->focusPolicy() & Qt::TabFocus) &&
               control->isEnabled() && control->isVisibleTo(aStrona) && !control->focusProxy();
    };
    const auto pole = [](QWidget* control) {
        return qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
               qobject_cast<QAbstractScrollArea*>(control);
    };
    QWidget* first = nullptr;
    for (QWidget* control = aStrona->nextInFocusChain(); control && control != aStrona;
         control = control->nextInFocusChain()) {
        if (!przyjmuje(control))
            continue;
        if (pole(control)) {
            control->setFocus(Qt::TabFocusReason);
            return;
        }
        if (!first)
            first = control;
    }
    if (first)
        first->setFocus(Qt::TabFocusReason);
}

void Tf_karta::fokus_otwartej_strony(QWidget* aStrona) {
    QWidget* kryteria = aStrona == szukaj_w_QIM_osoby        ? Panel131
                        : aStrona == szukaj_w_QIM_instytucji ? Panel139
                        : aStrona == szukaj_w_QIM_pracy      ? Panel144
                                                             : nullptr;
    if (!kryteria && aStrona != osoby && aStrona != instytucje && aStrona != publikacja)
        return;
    if (kryteria && kryteria->isVisibleTo(aStrona)) {
        // Typed text goes into a criterion, not into its mode's list.
        for (QWidget* control = kryteria->nextInFocusChain(); control && control != kryteria;
             control = control->nextInFocusChain()) {
            if (qobject_cast<QLineEdit*>(control) && kryteria->isAncestorOf(control) &&
                control->isEnabled() && control->isVisibleTo(kryteria)) {
                control->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }
    fokus_strony(aStrona);
}

// How the pages of the main window make their controls: names, captions and
// the sizes the toolkit's design gave where no layout handler sets them.
#pragma once

#include "card/components/StringGridPR.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <initializer_list>

#include <algorithm>
#include <functional>
#include <utility>

namespace karta_elementy {

template <class T>
inline T* named(T* object, const char* name) {
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

inline TqxpTabSheet* strona(QTabWidget* pages, const char* name) {
    // Made in the page control's window, so the focus chain keeps the order
    // of creation.
    auto* page = named(new TqxpTabSheet(pages), name);
    pages->addTab(page, QString::fromLatin1(name));
    return page;
}

// Runs a panel's resize handler once the events of a box's showing or
// resizing are done.
class TPoPokazaniu : public QObject {
public:
    TPoPokazaniu(QObject* parent, TqxpPanel* aWiersze) : QObject(parent), wiersze_(aWiersze) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
            QMetaObject::invokeMethod(
                this, [this] { if (wiersze_->isVisible()) qxpRunResizeHandler(wiersze_); },
                Qt::QueuedConnection);
        return false;
    }

private:
    TqxpPanel* wiersze_;
};

// A scroll box filling its page; its rows go into the returned panel.
inline TqxpPanel* przewijany(TqxpTabSheet* page, const char* name, QScrollArea*& box) {
    box = named(new QScrollArea(page), name);
    box->setFrameShape(QFrame::NoFrame);
    // The toolkit's scroll box is no tab stop.
    box->setFocusPolicy(Qt::NoFocus);
    box->setWidgetResizable(true);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* rows = new TqxpPanel(nullptr, bvNone);
    rows->setObjectName(QString::fromLatin1(name) + QStringLiteral("Wiersze"));
    box->setWidget(rows);
    qxpSetAlign(box, alClient);
    // Rows laid out while the page was hidden may meet a scroll bar that
    // comes with its showing and narrows them: once shown, or resized, the
    // box lays its rows out again at the width they got.
    box->installEventFilter(new TPoPokazaniu(box, rows));
    return rows;
}

inline TqxpPanel* wiersz(TqxpPanel* rows, const char* name) {
    auto* row = named(new TqxpPanel(rows, bvNone), name);
    row->resize(400, 33);
    return row;
}

inline TqxpLabel* etykieta(QWidget* parent, const char* name, const char* caption) {
    return named(new TqxpLabel(QString::fromUtf8(caption), parent), name);
}

inline QLineEdit* pole(QWidget* parent, const char* name, int length) {
    auto* edit = named(new QLineEdit(parent), name);
    edit->setMaxLength(length);
    edit->setGeometry(120, 4, 200, 25);
    return edit;
}

inline QPushButton* przycisk(QWidget* parent, const char* name, const char* caption) {
    auto* button = named(new QPushButton(QString::fromUtf8(caption), parent), name);
    button->resize(75, 25);
    return button;
}

// A bar at the bottom of a page with its two buttons, "zapisz" made first;
// "pomiń" stands on the left, so Tab reaches it first.
inline TqxpPanel* pasek(TqxpTabSheet* page, const char* name, QPushButton*& zapisz,
                        const char* zapiszName, QPushButton*& pomin, const char* pominName) {
    auto* bar = named(new TqxpPanel(page, bvRaised), name);
    bar->resize(400, 33);
    zapisz = przycisk(bar, zapiszName, "zapisz");
    pomin = przycisk(bar, pominName, "pomiń");
    zapisz->setEnabled(false);
    pomin->setEnabled(false);
    qxpSetTabOrder(pomin, 0);
    qxpSetTabOrder(zapisz, 1);
    bar->setProperty("pasek", true);
    qxpSetAlign(bar, alBottom);
    return bar;
}

// A tool bar button with a glyph drawn in a font of its own.
inline QToolButton* narzedzie(QToolBar* bar, const char* name, const char* hint,
                              const QString& glyph, QFont font, bool check) {
    auto* button = named(new QToolButton(bar), name);
    QPixmap picture(20, 20);
    picture.fill(Qt::transparent);
    {
        QPainter canvas(&picture);
        font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() : 15);
        canvas.setFont(font);
        canvas.setPen(Qt::black);
        canvas.drawText(picture.rect(), Qt::AlignCenter, glyph);
    }
    button->setIcon(QIcon(picture));
    button->setIconSize(picture.size());
    button->setToolTip(QString::fromUtf8(hint));
    button->setCheckable(check);
    button->setAutoRaise(true);
    // The tool bar acts on the editor, which keeps the focus.
    button->setFocusPolicy(Qt::NoFocus);
    // Its size is its glyph's, whatever the program font.
    qxpSetTag(button, -1);
    bar->addWidget(button);
    return button;
}

inline QFont krojGlifow(bool bold = false, bool italic = false, bool underline = false) {
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(15);
    font.setBold(bold);
    font.setItalic(italic);
    font.setUnderline(underline);
    return font;
}

// Return or Enter in a control runs an action; the key goes no further.
class PrzyEnterze : public QObject {
public:
    PrzyEnterze(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        action_();
        return true;
    }

private:
    std::function<void()> action_;
};

// Clicks and double clicks of the left button on a grid's cells.
class Klikniecia : public QObject {
public:
    Klikniecia(QObject* parent, std::function<void()> click, std::function<void()> dblClick)
        : QObject(parent), click_(std::move(click)), dblClick_(std::move(dblClick)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
            return false;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            return false;
        if (type == QEvent::MouseButtonRelease)
            click_();
        else
            dblClick_();
        return false;
    }

private:
    std::function<void()> click_;
    std::function<void()> dblClick_;
};

// A heading panel with its caption centred.
inline TqxpPanel* naglowek(QWidget* parent, const char* name, const QString& caption) {
    auto* heading = named(new TqxpPanel(parent, bvRaised), name);
    heading->resize(300, 28);
    heading->SetCaption(caption);
    qxpSetAlign(heading, alTop);
    return heading;
}

// A list of the card's entries: two columns, the identifier in column 0 (not
// shown) and the display text in column 1, whole rows selected; an empty
// list is one empty row. It fills its panel.
inline TStringGridPR* lista(QWidget* parent, const char* name) {
    auto* grid = named(new TStringGridPR(parent), name);
    // No pop-up menu on the program's lists.
    qxpSetTag(grid, 1);
    grid->SetColCount(2);
    grid->SetRowCount(1);
    grid->SetFixedCols(0);
    grid->SetFixedRows(0);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The text column fills the client width: the list scrolls only down.
    grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid->SetColWidths(0, 0);
    qxpSetAlign(grid, alClient);
    return grid;
}

// The list is only its empty row.
inline bool pusta(const TStringGridPR* aGrid) {
    return aGrid->Cells(0, 0).isEmpty() && aGrid->Cells(1, 0).isEmpty();
}

// The current row holds an entry: its column 0 is an identifier.
inline bool wybrany_wpis(const TStringGridPR* aGrid) {
    bool number = false;
    aGrid->Cells(0, std::max(aGrid->currentRow(), 0)).trimmed().toInt(&number);
    return number;
}

// Runs an action after each resize of the watched object (installed as its
// event filter; a grid's viewport gets its size only once it is shown).
class PoZmianie : public QObject {
public:
    PoZmianie(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            action_();
        return false;
    }

private:
    std::function<void()> action_;
};

// Column 0 (the identifier) hidden, column 1 the client width less aReszta.
inline void kolumny_listy(TStringGridPR* aGrid, int aReszta = 1) {
    aGrid->SetColWidths(0, 0);
    aGrid->SetColWidths(1, std::max(aGrid->viewport()->width() - aReszta, 0));
}

// A section (or any) name equal to aNazwa, or to one of aNazwy, without
// regard to case.
inline bool nazwa_jest(const QString& aTekst, const char* aNazwa) {
    return aTekst.compare(QString::fromUtf8(aNazwa), Qt::CaseInsensitive) == 0;
}

inline bool nazwa_jedna_z(const QString& aTekst, std::initializer_list<const char*> aNazwy) {
    for (const char* name : aNazwy)
        if (nazwa_jest(aTekst, name))
            return true;
    return false;
}

// Equal when only the case of the letters A to Z differs.
inline bool rowne_bez_wielkosci_az(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace karta_elementy

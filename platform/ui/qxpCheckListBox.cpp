/*
 * Keeps a list of check items on top of QListWidget and lays them out in one column or in several
 * equal ones. Ticks by the user and by code both arrive through itemChanged, so programowo_ is
 * raised while items are built or ticked by code, and those changes do not run OnClickCheck.
 * Changes of items, columns, item height or widget size all end in ustaw_siatke, which works out
 * the grid again.
 */
#include "platform/ui/qxpCheckListBox.h"

#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

TqxpCheckListBox::TqxpCheckListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    // A text a little wider than its column is cut, not shortened to "...".
    setTextElideMode(Qt::ElideNone);
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem*) {
        if (!programowo_ && OnClickCheck)
            OnClickCheck();
    });
}

void TqxpCheckListBox::SetItems(const QStringList& texts) {
    // The setters below emit itemChanged, which would otherwise run OnClickCheck while the list is
    // being filled.
    programowo_ = true;
    clear();
    for (const QString& text : texts) {
        auto* item = new QListWidgetItem(text, this);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setSizeHint(QSize(item->sizeHint().width(), itemHeight_));
    }
    programowo_ = false;
    ustaw_siatke();
}

bool TqxpCheckListBox::Checked(int index) const {
    // An index outside the list gives null here, which counts as unticked.
    const QListWidgetItem* it = item(index);
    return it && it->checkState() == Qt::Checked;
}

void TqxpCheckListBox::SetChecked(int index, bool checked) {
    QListWidgetItem* it = item(index);
    if (!it)
        return;
    programowo_ = true;
    it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    programowo_ = false;
}

int TqxpCheckListBox::IndexOf(const QString& text) const {
    for (int i = 0; i < count(); ++i)
        if (item(i)->text() == text)
            return i;
    return -1;
}

void TqxpCheckListBox::SetColumns(int columns) {
    columns_ = std::max(columns, 0);
    ustaw_siatke();
}

void TqxpCheckListBox::SetItemHeight(int height) {
    itemHeight_ = std::max(height, 1);
    for (int i = 0; i < count(); ++i)
        item(i)->setSizeHint(QSize(item(i)->sizeHint().width(), itemHeight_));
    ustaw_siatke();
}

int TqxpCheckListBox::ClientWidth() const {
    return width() - 2 * frameWidth();
}

int TqxpCheckListBox::ClientHeight() const {
    return height() - 2 * frameWidth();
}

void TqxpCheckListBox::SetClientHeight(int height) {
    // The frame takes its width on both sides: with a frame of 1, a client height of 84 needs a
    // widget 86 high.
    resize(width(), height + 2 * frameWidth());
}

void TqxpCheckListBox::SetClientWidth(int width) {
    resize(width + 2 * frameWidth(), height());
}

QRect TqxpCheckListBox::CheckRect(int index) const {
    const QListWidgetItem* it = item(index);
    if (!it)
        return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualItemRect(it);
    // Without this flag the style reserves no room for a check box.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = it->checkState();
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

void TqxpCheckListBox::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    ustaw_siatke();
}

void TqxpCheckListBox::ustaw_siatke() {
    if (columns_ > 0) {
        // Items run down a column and wrap into the next one.
        setViewMode(QListView::ListMode);
        // The columns share the width: the list never scrolls sideways.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFlow(QListView::TopToBottom);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
        // The division drops the remainder: 300 pixels and 7 columns give cells 42 wide, with 6
        // pixels left over. The lower limit of 1 covers a list narrower than its number of
        // columns.
        setGridSize(QSize(std::max(ClientWidth() / columns_, 1), itemHeight_));
    } else {
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        // An invalid size turns the grid off, so the items' own size hints count again.
        setGridSize(QSize());
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
}

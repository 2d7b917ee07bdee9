// The toolkit's list view: items with a caption and sub-items in columns
// ("TListView"). A Qt item widget whose top-level items are the rows; the
// caption is column 0, sub-item k is column k + 1.
#pragma once

#include <QTreeWidget>

#include <functional>

class TqxpListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TqxpListView(QWidget* parent);

    int ClientWidth() const;
    // Items kept sorted by caption (case-insensitively, as the toolkit does).
    void SetSorted(bool sorted);
    // The number of sub-items an item carries (columns after the caption
    // that were given a value).
    static int SubItemCount(const QTreeWidgetItem* item);
    // Adds an item with a caption and sub-items; returns it.
    QTreeWidgetItem* AddItem(const QString& caption, const QStringList& subItems = {});
    QList<QTreeWidgetItem*> Items() const;
    QList<QTreeWidgetItem*> SelectedItems() const;

    // Items dragged from a list view: whether this one accepts them from
    // source (nothing is accepted without the handler), and their drop.
    std::function<bool(QWidget* source)> OnDragOver;
    std::function<void(QWidget* source)> OnDragDrop;
    // A double click on an item.
    std::function<void()> OnDblClick;
    // The list view was resized.
    std::function<void()> OnResize;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Entered by the keyboard without a current item, the list makes its
    // first selected item current, else its first item (selected): the
    // focus is seen on an item, and the keys act on it.
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool Accepts(QDropEvent* event) const;
};

// The toolkit's check list ("TCheckListBox"): a list box whose items carry a
// check box each. With Columns above 0 the items run top-down and wrap into
// that many columns of equal width (ClientWidth div Columns), as a
// multi-column list box does.
//
// OnClickCheck runs after the user ticked or unticked an item (a click on
// its check box, or Space), never after a change by the program.
#pragma once

#include <QListWidget>

#include <functional>

class TqxpCheckListBox : public QListWidget {
    Q_OBJECT

public:
    explicit TqxpCheckListBox(QWidget* parent);

    // Replaces the items by texts, all unticked.
    void SetItems(const QStringList& texts);
    bool Checked(int index) const;
    // Ticks or unticks an item without running OnClickCheck; nothing outside
    // the items.
    void SetChecked(int index, bool checked);
    // The index of the item with this exact text, -1 when none.
    int IndexOf(const QString& text) const;

    int Columns() const { return columns_; }
    void SetColumns(int columns);
    // The height of every item, in pixels.
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int height);
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientHeight(int height);
    void SetClientWidth(int width);

    // The check box of item index, in viewport coordinates.
    QRect CheckRect(int index) const;

    std::function<void()> OnClickCheck;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ustaw_siatke();

    int columns_ = 0;
    int itemHeight_ = 16;
    // The program is changing a tick: no OnClickCheck.
    bool programowo_ = false;
};

// A rich edit of the toolkit on Qt's text edit: a limit on the number of
// characters the user may bring in, and a key handler that runs before the
// edit's own and may consume the key.
//
// The limit holds for typing and pasting, as the toolkit's does: a key that
// would pass it is refused, a paste is cut to the room that is left (as plain
// text). Text put in by the program is not limited.
#pragma once

#include <QTextEdit>

#include <functional>

class TqxpRichEdit : public QTextEdit {
    Q_OBJECT

public:
    explicit TqxpRichEdit(QWidget* parent);

    // The most characters the edit takes from the user; 0 for no limit.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int length) { maxLength_ = length; }
    // The characters of the text (paragraph breaks count one each).
    int Length() const;

    // Runs before the edit's own key handling; true consumes the key.
    std::function<bool(QKeyEvent* event)> OnKeyDown;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Room left for new characters when the selection is replaced.
    qsizetype Room() const;

    int maxLength_ = 0;
};

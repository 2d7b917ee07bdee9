// A masked edit of the toolkit, on Qt's input mask.
//
// The toolkit's edit mask has three fields, "mask;save literals;blank": in
// the mask '0' is a required digit and '9' an optional one (the reverse of
// Qt's), '#' an optional digit or sign, 'L'/'l' a required/optional letter,
// 'A'/'a' a required/optional letter or digit, 'C'/'c' a required/optional
// character, '>', '<' and '!' change case as in Qt, and '\' makes the next
// character a literal; any other character is a literal. With save literals
// "1" (the default) Text keeps the literals. The blank character ("_" unless
// given) shows unfilled positions while editing; Text reads them as blanks,
// so an empty date of "99\-99\-9999;1;_" reads "  -  -    ".
#pragma once

#include <QLineEdit>

#include <vector>

class TqxpMaskEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TqxpMaskEdit(QWidget* parent);

    const QString& EditMask() const { return editMask_; }
    // Sets the mask and clears the text.
    void SetEditMask(const QString& mask);

    // The text with its literals (when saved) and a blank at every unfilled
    // position.
    QString Text() const;
    // Puts text into the mask position by position: literals are skipped,
    // a character that does not fit its position (a blank, the blank
    // character, anything else) leaves the position unfilled. A required
    // position cannot stay unfilled in Qt's mask, so there the text moves on
    // to the next position.
    void SetText(const QString& text);

    // One position of the mask: a literal or a free position of a kind.
    struct TPozycja {
        QChar literal; // the literal, or null for a free position
        QChar kind;    // the toolkit's mask character of a free position
    };

private:
    static bool pasuje(QChar character, QChar kind);

    QString editMask_;
    std::vector<TPozycja> pozycje_;
    bool saveLiterals_ = true;
    QChar blank_ = u'_';
};

// The toolkit's edit mask as Qt's input mask ("99\-99\-9999;1;_" is
// "00\-00\-0000;_": every literal escaped).
QString qxpQtInputMask(const QString& editMask);

#include "platform/ui/qxpMaskEdit.h"

namespace {

// Free positions of the toolkit's mask and the Qt mask character of each;
// a lower-case toolkit character (and '9', '#') is an optional position.
struct TRodzaj {
    char16_t toolkit;
    char16_t qt;
    bool required;
};
const TRodzaj kRodzaje[] = {
    {u'0', u'9', true},  {u'9', u'0', false}, {u'#', u'#', false},
    {u'L', u'A', true},  {u'l', u'a', false}, {u'A', u'N', true},
    {u'a', u'n', false}, {u'C', u'X', true},  {u'c', u'x', false},
};

const TRodzaj* rodzaj(QChar kind) {
    for (const TRodzaj& known : kRodzaje)
        if (kind == known.toolkit)
            return &known;
    return nullptr;
}

// The fields of a toolkit mask: the positions (a literal, or a null literal
// with the kind), whether literals are saved, and the blank character.
struct TMaska {
    std::vector<TqxpMaskEdit::TPozycja> pozycje;
    // Case changes go into Qt's mask before the position they precede.
    std::vector<QString> przed;
    bool saveLiterals = true;
    QChar blank = u'_';
};

TMaska rozbierz(const QString& editMask) {
    TMaska maska;
    QString caseChange;
    qsizetype i = 0;
    for (; i < editMask.size() && editMask[i] != u';'; ++i) {
        const QChar c = editMask[i];
        if (c == u'>' || c == u'<') {
            caseChange += c;
            continue;
        }
        if (c == u'!')
            continue;
        if (c == u'\\' && i + 1 < editMask.size()) {
            maska.pozycje.push_back({editMask[++i], QChar()});
        } else if (rodzaj(c)) {
            maska.pozycje.push_back({QChar(), c});
        } else {
            // '_' stands for a blank in the text.
            maska.pozycje.push_back({c == u'_' ? QChar(u' ') : c, QChar()});
        }
        maska.przed.push_back(caseChange);
        caseChange.clear();
    }
    // ";1;_": save literals, then the blank character.
    if (i < editMask.size()) {
        const qsizetype next = editMask.indexOf(u';', i + 1);
        const QString save = editMask.mid(i + 1, next < 0 ? -1 : next - i - 1);
        maska.saveLiterals = save != QStringLiteral("0");
        if (next >= 0 && next + 1 < editMask.size())
            maska.blank = editMask[next + 1];
    }
    return maska;
}

} // namespace

QString qxpQtInputMask(const QString& editMask) {
    const TMaska maska = rozbierz(editMask);
    if (maska.pozycje.empty())
        return {};
    QString qt;
    for (size_t i = 0; i < maska.pozycje.size(); ++i) {
        qt += maska.przed[i];
        const auto& pozycja = maska.pozycje[i];
        if (pozycja.literal.isNull())
            qt += QChar(rodzaj(pozycja.kind)->qt);
        else
            qt += u'\\' + QString(pozycja.literal);
    }
    return qt + u';' + maska.blank;
}

TqxpMaskEdit::TqxpMaskEdit(QWidget* parent) : QLineEdit(parent) {}

void TqxpMaskEdit::SetEditMask(const QString& mask) {
    editMask_ = mask;
    const TMaska maska = rozbierz(mask);
    pozycje_ = maska.pozycje;
    saveLiterals_ = maska.saveLiterals;
    blank_ = maska.blank;
    setInputMask(qxpQtInputMask(mask));
    clear();
}

bool TqxpMaskEdit::pasuje(QChar character, QChar kind) {
    const bool digit = character >= u'0' && character <= u'9';
    switch (kind.unicode()) {
    case u'0':
    case u'9':
        return digit;
    case u'#':
        return digit || character == u'+' || character == u'-';
    case u'L':
    case u'l':
        return character.isLetter();
    case u'A':
    case u'a':
        return character.isLetterOrNumber();
    default:
        return character.isPrint() && character != u' ';
    }
}

QString TqxpMaskEdit::Text() const {
    if (pozycje_.empty())
        return text();
    const QString shown = displayText();
    QString result;
    for (size_t i = 0; i < pozycje_.size(); ++i) {
        const TPozycja& pozycja = pozycje_[i];
        if (!pozycja.literal.isNull()) {
            if (saveLiterals_)
                result += pozycja.literal;
            continue;
        }
        const QChar c = qsizetype(i) < shown.size() ? shown[qsizetype(i)] : QChar(u' ');
        result += c == blank_ ? QChar(u' ') : c;
    }
    return result;
}

void TqxpMaskEdit::SetText(const QString& text) {
    if (pozycje_.empty()) {
        setText(text);
        return;
    }
    // Qt reads its input against the mask: a literal matches its position
    // and the blank character leaves an optional position unfilled.
    // A text without its literals fills only the free positions.
    QString input;
    qsizetype next = 0;
    for (const TPozycja& pozycja : pozycje_) {
        if (!pozycja.literal.isNull()) {
            input += pozycja.literal;
            if (saveLiterals_)
                ++next;
            continue;
        }
        const QChar c = next < text.size() ? text[next] : QChar(u' ');
        ++next;
        if (pasuje(c, pozycja.kind))
            input += c;
        else if (!rodzaj(pozycja.kind)->required)
            input += blank_;
    }
    setText(input);
}

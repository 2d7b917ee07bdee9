/*
 * Gathers a family from a list and a size from an editable box, and lets one check, Chosen, decide
 * whether the pair makes a font. Each change of either runs Changed, which tries the choice on a
 * copy, so font_ itself changes only on OK or through SetFont. Calling SetFont before Execute
 * brings the selection, the OK button and the sample in line with the starting font.
 */
#include "platform/ui/qxpFontDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

TqxpFontDialog::TqxpFontDialog(QWidget* parent, int minFontSize, int maxFontSize)
    : QDialog(parent), minFontSize_(minFontSize), maxFontSize_(maxFontSize) {
    setWindowTitle(QStringLiteral("Czcionka"));
    families_ = new QListWidget(this);
    families_->setObjectName(QStringLiteral("families"));
    families_->addItems(QFontDatabase::families());
    sizes_ = new QComboBox(this);
    sizes_->setObjectName(QStringLiteral("sizes"));
    sizes_->setEditable(true);
    sizes_->setInsertPolicy(QComboBox::NoInsert);
    sizes_->setValidator(new QIntValidator(minFontSize, maxFontSize, sizes_));
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72})
        if (size >= minFontSize && size <= maxFontSize)
            sizes_->addItem(QString::number(size));
    sample_ = new QLabel(QStringLiteral("AaBbYyZz ĄąĘęŁłŻż"), this);
    sample_->setAlignment(Qt::AlignCenter);
    sample_->setMinimumHeight(64);
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Anuluj"), QDialogButtonBox::RejectRole);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Czcionka:"), this), 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("Rozmiar:"), this), 0, 1);
    grid->addWidget(families_, 1, 0);
    grid->addWidget(sizes_, 1, 1, Qt::AlignTop);
    grid->addWidget(sample_, 2, 0, 1, 2);
    grid->addWidget(buttons, 3, 0, 1, 2);

    // Connected only after the lists are filled and ok_ and sample_ exist, because filling the
    // size box already changes its text and Changed uses both widgets.
    connect(families_, &QListWidget::currentRowChanged, this, &TqxpFontDialog::Changed);
    connect(sizes_, &QComboBox::currentTextChanged, this, &TqxpFontDialog::Changed);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Chosen(font_))
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TqxpFontDialog::SetFont(const QFont& font) {
    // The whole font is kept, since Chosen replaces only family and size: a bold or italic start
    // stays so after OK.
    font_ = font;
    const QString family = QFontInfo(font).family();
    const auto found = families_->findItems(family, Qt::MatchFixedString);
    families_->setCurrentItem(found.isEmpty() ? nullptr : found.front());
    // QFontInfo gives points even for a font set in pixels. With limits 8 and 18, a 24-point font
    // leaves the box empty and OK disabled.
    const int size = QFontInfo(font).pointSize();
    sizes_->setCurrentText(size >= minFontSize_ && size <= maxFontSize_ ? QString::number(size)
                                                                        : QString());
    // Needed even after the setters above, which send no signal when the row and the text stay the
    // same.
    Changed();
}

bool TqxpFontDialog::Chosen(QFont& font) const {
    // Asked again here because setCurrentText does not pass through the validator. Both checks
    // come before the first write, so a refused choice leaves font untouched.
    QString size = sizes_->currentText();
    int at = 0;
    if (!families_->currentItem() ||
        sizes_->validator()->validate(size, at) != QValidator::Acceptable)
        return false;
    font.setFamily(families_->currentItem()->text());
    font.setPointSize(size.toInt());
    return true;
}

void TqxpFontDialog::Changed() {
    QFont font = font_;
    const bool ok = Chosen(font);
    ok_->setEnabled(ok);
    if (ok)
        sample_->setFont(font);
}

bool TqxpFontDialog::Execute() {
    return exec() == QDialog::Accepted;
}

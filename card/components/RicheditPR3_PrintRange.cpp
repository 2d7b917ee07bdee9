/*
 * Asks which pages of a preview to print. The constructor builds the controls once and connects
 * both radio buttons to UstawZakres. Showing the dialog runs FormShow, which resets the answer to
 * the whole range from 1 to N, so N has to be set before the dialog is shown. Nothing here
 * converts or checks the numbers: the choice stays in the public controls, to be read from there.
 */
#include "card/components/RicheditPR3_PrintRange.h"

#include "card/components/RicheditPR3_Okna.h"
#include "platform/ui/qxpMaskEdit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// A page number: one to four digits.
constexpr char kMaskaStrony[] = "0999;1; ";
constexpr int kSzerokoscNumeru = 60;

} // namespace

Tf_RichEditPR3_PrintRange::Tf_RichEditPR3_PrintRange(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("f_RichEditPR3_PrintRange"));
    setWindowTitle(QStringLiteral("Zakres drukowania"));
    czcionka_okna_wydruku(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    GroupBox1 = new QGroupBox(QStringLiteral("Zakres stron"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* range = new QGridLayout(GroupBox1);
    RadioButton1 = new QRadioButton(QStringLiteral("wszystko"), GroupBox1);
    RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
    RadioButton2 = new QRadioButton(QStringLiteral("strony"), GroupBox1);
    RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
    Label1 = new QLabel(QStringLiteral("od"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("do"), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    // GroupBox1 must exist by now, as it becomes the parent of both edits.
    const auto numer = [this](const char* name) {
        auto* edit = new TqxpMaskEdit(GroupBox1);
        edit->setObjectName(QLatin1StringView(name));
        edit->SetEditMask(QString::fromLatin1(kMaskaStrony));
        // Matches the mask's four positions, so 9999 is the largest number that fits.
        edit->setMaxLength(4);
        edit->setFixedWidth(kSzerokoscNumeru);
        return edit;
    };
    MaskEdit1 = numer("MaskEdit1");
    MaskEdit2 = numer("MaskEdit2");
    Label1->setBuddy(MaskEdit1);
    Label2->setBuddy(MaskEdit2);
    range->addWidget(RadioButton1, 0, 0, 1, 5);
    range->addWidget(RadioButton2, 1, 0);
    range->addWidget(Label1, 1, 1);
    range->addWidget(MaskEdit1, 1, 2);
    range->addWidget(Label2, 1, 3);
    range->addWidget(MaskEdit2, 1, 4);
    // Column 5 holds no widget; it takes the spare width and keeps the row packed to the left.
    range->setColumnStretch(5, 1);
    layout->addWidget(GroupBox1);

    auto* kind = new QHBoxLayout;
    Label3 = new QLabel(QStringLiteral("Drukuj"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItems({QStringLiteral("Wszystkie strony z zakresu"),
                         QStringLiteral("Strony nieparzyste"), QStringLiteral("Strony parzyste")});
    Label3->setBuddy(ComboBox1);
    kind->addWidget(Label3);
    kind->addWidget(ComboBox1, 1);
    layout->addLayout(kind);

    // Return prints, Escape goes back.
    przyciski_okna_wydruku(this, layout, Button1, QStringLiteral("drukuj"), Button2,
                           QStringLiteral("wróć"));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(RadioButton1, &QRadioButton::toggled, this, [this] { UstawZakres(); });
    connect(RadioButton2, &QRadioButton::toggled, this, [this] { UstawZakres(); });
    // Set after the connections, so that its toggled signal runs UstawZakres and the range starts
    // disabled.
    RadioButton1->setChecked(true);
}

void Tf_RichEditPR3_PrintRange::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimized
    // window; a reset then would lose the typed range.
    if (!event->spontaneous())
        FormShow();
}

void Tf_RichEditPR3_PrintRange::FormShow() {
    RadioButton1->setChecked(true);
    // The enum's values are item indexes, so its order and that of addItems in the constructor
    // must agree.
    ComboBox1->setCurrentIndex(rzWszystkie);
    MaskEdit1->SetText(QStringLiteral("1"));
    MaskEdit2->SetText(QString::number(N));
    // Needed as well as setChecked, which emits no signal when RadioButton1 is checked already.
    UstawZakres();
    wysrodkuj_okno_wydruku(this);
    Button1->setFocus(Qt::OtherFocusReason);
}

// Switching the choice toggles both buttons and so runs this twice; it reads the state anew, so
// the repeat does no harm.
void Tf_RichEditPR3_PrintRange::UstawZakres() {
    const bool strony = RadioButton2->isChecked();
    for (QWidget* control : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(MaskEdit1),
                             static_cast<QWidget*>(Label2), static_cast<QWidget*>(MaskEdit2)})
        control->setEnabled(strony);
}

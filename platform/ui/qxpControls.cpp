#include "platform/ui/qxpControls.h"

#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCalendarWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMetaObject>
#include <QScrollArea>
#include <QTabWidget>
#include <QWidget>

namespace {

const char kTagProperty[] = "qxpTag";
const char kAlignProperty[] = "qxpAlign";

// Qt classes and the toolkit classes they stand in for. A widget's class is
// the first of its Qt classes, from the most derived one, found here.
const struct {
    const char* qt;
    const char* toolkit;
} kClassNames[] = {
    {"QMainWindow", "TForm"},
    {"QDialog", "TForm"},
    {"TqxpPanel", "TPanel"},
    {"TqxpSplitter", "TSplitter"},
    {"TqxpLabel", "TLabel"},
    {"TqxpComboBox", "TComboBox"},
    {"TqxpTabSheet", "TTabSheet"},
    {"QScrollArea", "TScrollBox"},
    {"QTabWidget", "TPageControl"},
    {"QLabel", "TLabel"},
    {"QLineEdit", "TEdit"},
    {"QComboBox", "TComboBox"},
    {"QTreeView", "TTreeView"},
    {"QListView", "TListBox"},
    {"QCheckBox", "TCheckBox"},
    {"QRadioButton", "TRadioButton"},
    {"QPushButton", "TButton"},
    {"QToolButton", "TSpeedButton"},
    {"QPlainTextEdit", "TMemo"},
    {"QTableView", "TStringGrid"},
    {"QProgressBar", "TProgressBar"},
    {"TqxpMaskEdit", "TMaskEdit"},
    {"QCalendarWidget", "TMonthCalendar"},
};

} // namespace

int qxpTag(const QWidget* control) {
    return control->property(kTagProperty).toInt();
}

void qxpSetTag(QWidget* control, int tag) {
    control->setProperty(kTagProperty, tag);
}

QString qxpClassName(const QWidget* control) {
    for (const QMetaObject* meta = control->metaObject(); meta; meta = meta->superClass()) {
        const QLatin1StringView name(meta->className());
        for (const auto& known : kClassNames)
            if (name == QLatin1StringView(known.qt))
                return QString::fromLatin1(known.toolkit);
        if (name.startsWith(u'T'))
            return name.toString();
    }
    return QStringLiteral("TWinControl");
}

bool qxpIsClass(const QWidget* control, QStringView name) {
    return qxpClassName(control).compare(name, Qt::CaseInsensitive) == 0;
}

QList<QWidget*> qxpControls(QWidget* container) {
    if (auto* pages = qobject_cast<QTabWidget*>(container)) {
        QList<QWidget*> list;
        for (int i = 0; i < pages->count(); ++i)
            list.append(pages->widget(i));
        return list;
    }
    if (auto* scroll = qobject_cast<QScrollArea*>(container))
        return scroll->widget() ? qxpControls(scroll->widget()) : QList<QWidget*>();
    if (auto* form = qobject_cast<QMainWindow*>(container))
        return form->centralWidget() ? qxpControls(form->centralWidget()) : QList<QWidget*>();
    // Combo boxes, edits, lists, memos and calendars are built of widgets
    // that are not controls of the program.
    if (qobject_cast<QComboBox*>(container) || qobject_cast<QAbstractScrollArea*>(container) ||
        qobject_cast<QAbstractSpinBox*>(container) || qobject_cast<QLineEdit*>(container) ||
        qobject_cast<QCalendarWidget*>(container))
        return {};
    QList<QWidget*> list;
    for (QObject* child : container->children())
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            list.append(static_cast<QWidget*>(child));
    return list;
}

bool qxpRunResizeHandler(QWidget* control) {
    std::function<void()>* handler = nullptr;
    if (auto* panel = qobject_cast<TqxpPanel*>(control))
        handler = &panel->OnResize;
    else if (auto* page = qobject_cast<TqxpTabSheet*>(control))
        handler = &page->OnResize;
    if (!handler || !*handler)
        return false;
    (*handler)();
    return true;
}

TqxpAlign qxpAlign(const QWidget* control) {
    return static_cast<TqxpAlign>(control->property(kAlignProperty).toInt());
}

void qxpSetAlign(QWidget* control, TqxpAlign align) {
    control->setProperty(kAlignProperty, static_cast<int>(align));
    if (auto* panel = qobject_cast<TqxpPanel*>(control->parentWidget()))
        panel->Realign();
}

QColor qxpColor(uint32_t color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

/*
 * Gives Qt widgets the attributes and names of the toolkit's controls. Tag, tab order and
 * alignment are kept as dynamic properties, so they live as long as the widget and need no special
 * base class. Setting an alignment or a tab order also acts at once, on the parent panel's layout
 * or on the window's focus chain. The queries look through Qt's helper widgets, such as a scroll
 * area's content, to the controls placed there.
 */
#include "platform/ui/qxpControls.h"

#include "platform/ui/qxpPanel.h"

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

#include <algorithm>

namespace {

const char kTagProperty[] = "qxpTag";
const char kAlignProperty[] = "qxpAlign";
const char kTabOrderProperty[] = "qxpTabOrder";

bool takesTab(const QWidget* control) {
    return (control->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

// Qt classes and the toolkit classes they stand in for. A widget's class is
// the first of its Qt classes, from the most derived one, found here.
const struct {
    const char* qt;
    const char* toolkit;
} kClassNames[] = {
    {"QMainWindow", "TForm"},       {"QDialog", "TForm"},
    {"TqxpPanel", "TPanel"},        {"TqxpSplitter", "TSplitter"},
    {"TqxpLabel", "TLabel"},        {"TqxpComboBox", "TComboBox"},
    {"TqxpTabSheet", "TTabSheet"},  {"QScrollArea", "TScrollBox"},
    {"QTabWidget", "TPageControl"}, {"QLabel", "TLabel"},
    {"QLineEdit", "TEdit"},         {"QComboBox", "TComboBox"},
    {"QTreeView", "TTreeView"},     {"QListView", "TListBox"},
    {"QCheckBox", "TCheckBox"},     {"QRadioButton", "TRadioButton"},
    {"QPushButton", "TButton"},     {"QToolButton", "TSpeedButton"},
    {"QPlainTextEdit", "TMemo"},    {"TqxpRichEdit", "TRichEdit"},
    {"QTableView", "TStringGrid"},  {"QProgressBar", "TProgressBar"},
    {"TqxpMaskEdit", "TMaskEdit"},  {"QCalendarWidget", "TMonthCalendar"},
    {"TqxpListView", "TListView"},  {"TqxpBitBtn", "TBitBtn"},
    {"TqxpDBGrid", "TDBGrid"},      {"TqxpCheckListBox", "TCheckListBox"},
};

} // namespace

int qxpTag(const QWidget* control) {
    return control->property(kTagProperty).toInt();
}

void qxpSetTag(QWidget* control, int tag) {
    control->setProperty(kTagProperty, tag);
}

int qxpTabOrder(const QWidget* control) {
    const QVariant order = control->property(kTabOrderProperty);
    // Tells a control that was given no order (-1) from one whose order is 0.
    return order.isValid() ? order.toInt() : -1;
}

// Renumbers nothing: it stores the order, then relinks the focus chain to follow all ordered
// siblings. Controls without an order are left out.
void qxpSetTabOrder(QWidget* control, int order) {
    control->setProperty(kTabOrderProperty, order);
    QWidget* parent = control->parentWidget();
    if (!parent)
        return;
    QList<QWidget*> siblings;
    for (QObject* child : parent->children())
        if (child->isWidgetType() && qxpTabOrder(static_cast<QWidget*>(child)) >= 0)
            siblings.append(static_cast<QWidget*>(child));
    // Stable, so siblings with the same order keep their place among the parent's children.
    std::stable_sort(siblings.begin(), siblings.end(), [](const QWidget* a, const QWidget* b) {
        return qxpTabOrder(a) < qxpTabOrder(b);
    });
    // The window's focus chain as it stands; inside one sibling its
    // controls keep their present order.
    QWidget* window = parent->window();
    QList<QWidget*> chain;
    // The focus chain is a ring through the window, so coming back to the window ends the walk.
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain())
        chain.append(w);
    // Collected sibling by sibling, so a container brings the controls inside it along. If one
    // panel has order 0 and another 1, everything in the first comes before anything in the
    // second.
    QList<QWidget*> focus;
    for (QWidget* sibling : siblings)
        for (QWidget* w : chain)
            if ((w == sibling || sibling->isAncestorOf(w)) && takesTab(w))
                focus.append(w);
    for (qsizetype i = 1; i < focus.size(); ++i)
        QWidget::setTabOrder(focus[i - 1], focus[i]);
}

QString qxpClassName(const QWidget* control) {
    // Starts at the most derived class, so a TqxpBitBtn is found as TBitBtn before its base
    // QPushButton could make it a TButton.
    for (const QMetaObject* meta = control->metaObject(); meta; meta = meta->superClass()) {
        const QLatin1StringView name(meta->className());
        for (const auto& known : kClassNames)
            if (name == QLatin1StringView(known.qt))
                return QString::fromLatin1(known.toolkit);
        // A class missing from the table keeps its own name if that starts with T; otherwise the
        // search goes on with its base.
        if (name.startsWith(u'T'))
            return name.toString();
    }
    return QStringLiteral("TWinControl");
}

bool qxpIsClass(const QWidget* control, QStringView name) {
    // Compares the one resolved name, not the ancestry: a TBitBtn is not a TButton here.
    return qxpClassName(control).compare(name, Qt::CaseInsensitive) == 0;
}

QList<QWidget*> qxpControls(QWidget* container) {
    if (auto* pages = qobject_cast<QTabWidget*>(container)) {
        QList<QWidget*> list;
        for (int i = 0; i < pages->count(); ++i)
            list.append(pages->widget(i));
        return list;
    }
    // Has to come before the QAbstractScrollArea test below, which a QScrollArea would also pass
    // and so show no controls.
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
    // For a scroll area the handler is that of the panel inside; without content the next cast
    // gets null and the result is false.
    if (auto* scroll = qobject_cast<QScrollArea*>(control))
        control = scroll->widget();
    if (auto* panel = qobject_cast<TqxpPanel*>(control))
        handler = &panel->OnResize;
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
    // Under any other parent, or none, the value is only recorded.
    if (auto* panel = qobject_cast<TqxpPanel*>(control->parentWidget()))
        panel->Realign();
}

QColor qxpColor(uint32_t color) {
    // Red is the low byte: 0xFF8040 gives red 64, green 128 and blue 255. The top byte is ignored.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// The card program ZORVIK: its entry runs the start routine with the command
// line.
#include "card/start_programu.h"
#include "platform/ui/qxpApplication.h"

#include <QStyleFactory>

int main(int argc, char** argv) {
    TqxpApplication application(argc, argv);
    // The same look on every desktop.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QStringList parametry;
    for (int i = 0; i < argc; ++i)
        parametry.append(QString::fromLocal8Bit(argv[i]));
    return start_programu(parametry);
}

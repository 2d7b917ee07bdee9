// The card program ZORVIK: its entry runs the start routine with the command
// line.
#include "card/start_programu.h"
#include "engine/ll/memory/qxllMemoryReservation.h"
#include "platform/ui/qxpApplication.h"

#include <QStyleFactory>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    // An address-space limit the engine cannot start under is told in a
    // sentence, before anything else would fail on it.
    if (std::string why; !qxMemoryManagerStart(why)) {
        std::fprintf(stderr, "zorvik: %s\n", why.c_str());
        return 1;
    }
    TqxpApplication application(argc, argv);
    // The same look on every desktop.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QStringList parametry;
    for (int i = 0; i < argc; ++i)
        parametry.append(QString::fromLocal8Bit(argv[i]));
    return start_programu(parametry);
}

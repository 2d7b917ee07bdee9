#include "platform/ui/qxpScreenshot.h"

#include <QDir>
#include <QPixmap>
#include <QWidget>

bool qxpSaveScreenshot(QWidget* widget, const QString& folder, const QString& name) {
    return QDir().mkpath(folder) &&
           widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
}

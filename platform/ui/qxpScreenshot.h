// Pictures of windows, for people to look at.
#pragma once

#include <QString>

class QWidget;

// Renders widget (with its children) into folder/name.png, making the folder
// when needed; false when the file could not be written.
bool qxpSaveScreenshot(QWidget* widget, const QString& folder, const QString& name);

// JPEG files written through libjpeg.
#pragma once

#include <QString>

class QImage;

// Writes image as a baseline JPEG of quality (1 to 100) to file; false, with
// no file left behind, when it cannot be written.
bool qxpSaveJpeg(const QImage& image, const QString& file, int quality);

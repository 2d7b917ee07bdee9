// Pictures of windows, for people to look at, and their comparison with
// reviewed reference pictures.
#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QImage;
class QWidget;

// Renders widget (with its children) into folder/name.png, making the folder
// when needed; false when the file could not be written.
bool qxpSaveScreenshot(QWidget* widget, const QString& folder, const QString& name);

// How far a picture may stray from its reference: a pixel differs when one
// of its channels differs by more than channel (0..255), and the pictures
// match when at most pixels (a fraction of those outside the masks) differ.
struct TqxpScreenshotTolerance {
    int channel = 24;
    double pixels = 0.002;
};

// Compares aPicture with the reference picture in the file aReference,
// passing over the rectangles aMasks (dates, clocks, paths). Empty when they
// match; else why not, in a sentence, with aPicture written to
// aFolder/aName.actual.png and a difference picture to aFolder/aName.diff.png
// (the differing pixels red over the faded reference, the masks grey). A
// missing reference and a size that differs are mismatches too.
//
// With aRewrite the reference is written from aPicture instead and the result
// is empty: references are rewritten that way and reviewed by eye before they
// are committed.
QString qxpCompareScreenshot(const QImage& aPicture, const QString& aReference,
                             const QList<QRect>& aMasks, const TqxpScreenshotTolerance& aTolerance,
                             const QString& aFolder, const QString& aName, bool aRewrite);

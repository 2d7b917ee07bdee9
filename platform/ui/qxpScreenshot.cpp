/*
 * Saves a widget's picture as PNG and compares a picture with a stored reference, pixel by pixel.
 * The comparison returns an empty string for a match and otherwise a text with the reason, after
 * keeping the actual picture, and a difference picture if the sizes agreed, in the given folder.
 * In rewrite mode the picture becomes the new reference and nothing is compared.
 */
#include "platform/ui/qxpScreenshot.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

bool qxpSaveScreenshot(QWidget* widget, const QString& folder, const QString& name) {
    return QDir().mkpath(folder) &&
           widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
}

namespace {

bool masked(const QList<QRect>& aMasks, int x, int y) {
    for (const QRect& r : aMasks)
        if (r.contains(x, y))
            return true;
    return false;
}

} // namespace

QString qxpCompareScreenshot(const QImage& aPicture, const QString& aReference,
                             const QList<QRect>& aMasks, const TqxpScreenshotTolerance& aTolerance,
                             const QString& aFolder, const QString& aName, bool aRewrite) {
    // Both pictures are brought to 32 bits a pixel, since the loop below reads their lines as
    // QRgb.
    const QImage actual = aPicture.convertToFormat(QImage::Format_RGB32);
    if (aRewrite) {
        if (!QDir().mkpath(QFileInfo(aReference).absolutePath()) ||
            !actual.save(aReference, "PNG"))
            return QStringLiteral("the reference %1 could not be written").arg(aReference);
        return {};
    }
    const auto keep = [&](const QImage& aDifference) {
        QDir().mkpath(aFolder);
        const QDir folder(aFolder);
        actual.save(folder.filePath(aName + QStringLiteral(".actual.png")), "PNG");
        if (!aDifference.isNull())
            aDifference.save(folder.filePath(aName + QStringLiteral(".diff.png")), "PNG");
    };
    QImage reference(aReference);
    // A file that is missing or cannot be read as a picture gives a null image.
    if (reference.isNull()) {
        keep({});
        return QStringLiteral("no reference picture %1 (the switch QX_REWRITE_SCREENSHOTS=1 "
                              "writes it)")
            .arg(aReference);
    }
    reference = reference.convertToFormat(QImage::Format_RGB32);
    // The loop reads the reference with the actual picture's width and height, so the sizes must
    // agree before it.
    if (reference.size() != actual.size()) {
        keep({});
        return QStringLiteral("the picture is %1x%2, its reference %3 is %4x%5")
            .arg(actual.width())
            .arg(actual.height())
            .arg(aReference)
            .arg(reference.width())
            .arg(reference.height());
    }
    QImage difference(actual.size(), QImage::Format_RGB32);
    qint64 compared = 0, differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(difference.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // Masked pixels are left out of the compared count too, so they do not raise the
            // number of pixels allowed to differ.
            if (masked(aMasks, x, y)) {
                d[x] = qRgb(128, 128, 128);
                continue;
            }
            ++compared;
            // One channel beyond the tolerance is enough; with a tolerance of 8 a difference of 8
            // passes and 9 does not.
            const bool differs = std::abs(qRed(a[x]) - qRed(r[x])) > aTolerance.channel ||
                                 std::abs(qGreen(a[x]) - qGreen(r[x])) > aTolerance.channel ||
                                 std::abs(qBlue(a[x]) - qBlue(r[x])) > aTolerance.channel;
            if (differs) {
                ++differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                // The reference, faded, for orientation.
                const int grey = 192 + qGray(r[x]) / 4;
                d[x] = qRgb(grey, grey, grey);
            }
        }
    }
    // The pixel tolerance is a share of the compared pixels, rounded down: 0.001 of 5500 allows 5
    // to differ, and a sixth fails. With everything masked, 0 of 0 passes.
    if (differing <= qint64(aTolerance.pixels * double(compared)))
        return {};
    keep(difference);
    return QStringLiteral("%1 of %2 pixels differ from the reference %3 (see %4.diff.png)")
        .arg(differing)
        .arg(compared)
        .arg(aReference)
        .arg(aName);
}

// The comparison of a picture with its reference: the tolerance, the masks,
// the pictures left behind on a mismatch, and the rewrite.
#include "platform/ui/qxpScreenshot.h"
#include "platform/ui/qxpUiTesting.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <functional>

namespace qxpScreenshot_test {

// A picture with some structure: a gradient and a dark bar.
QImage obraz() {
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, 128));
    QPainter(&image).fillRect(10, 10, 20, 6, Qt::black);
    return image;
}

TEST(QxpScreenshot, ComparesWithinTheToleranceOutsideTheMasks) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString reference = folder.filePath(QStringLiteral("ref/okno.png"));
    const QString out = folder.filePath(QStringLiteral("out"));
    // The rewrite writes the reference (its folder made) and matches.
    EXPECT_TRUE(qxpCompareScreenshot(obraz(), reference, {}, {}, out, QStringLiteral("okno"), true)
                    .isEmpty());
    ASSERT_TRUE(QFile::exists(reference));

    struct TPrzypadek {
        const char* nazwa;
        std::function<void(QImage&)> zmien;
        QList<QRect> maski;
        bool zgodny;
    };
    const TPrzypadek przypadki[] = {
        {"the same picture", [](QImage&) {}, {}, true},
        {"every pixel off by the channel tolerance",
         [](QImage& i) {
             for (int y = 0; y < i.height(); ++y)
                 for (int x = 0; x < i.width(); ++x) {
                     const QRgb p = i.pixel(x, y);
                     i.setPixel(x, y, qRgb(qRed(p), qGreen(p), qBlue(p) + 24));
                 }
         },
         {}, true},
        {"a few pixels beyond it",
         [](QImage& i) { i.setPixel(40, 40, qRgb(255, 255, 255)); }, {}, true},
        {"a changed date", [](QImage& i) { QPainter(&i).fillRect(40, 30, 20, 8, Qt::white); }, {},
         false},
        {"a changed date under its mask",
         [](QImage& i) { QPainter(&i).fillRect(40, 30, 20, 8, Qt::white); },
         {QRect(38, 28, 24, 12)}, true},
        {"a mask that misses part of it",
         [](QImage& i) { QPainter(&i).fillRect(40, 30, 20, 8, Qt::white); },
         {QRect(38, 28, 12, 12)}, false},
        {"another size", [](QImage& i) { i = i.copy(0, 0, 64, 47); }, {}, false},
    };
    for (const TPrzypadek& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        QDir(out).removeRecursively();
        QImage picture = obraz();
        p.zmien(picture);
        const QString wynik = qxpCompareScreenshot(picture, reference, p.maski, {}, out,
                                                   QStringLiteral("okno"), false);
        EXPECT_EQ(wynik.isEmpty(), p.zgodny) << wynik.toStdString();
        // A mismatch leaves the actual picture, and the difference when the
        // sizes agree.
        EXPECT_EQ(QImage(out + QStringLiteral("/okno.actual.png")) == picture.convertToFormat(QImage::Format_RGB32),
                  !p.zgodny);
        EXPECT_EQ(QFile::exists(out + QStringLiteral("/okno.diff.png")),
                  !p.zgodny && picture.size() == obraz().size());
    }
    // The difference shows the changed pixels red and the masks grey.
    QImage zmieniony = obraz();
    QPainter(&zmieniony).fillRect(40, 30, 20, 8, Qt::white);
    EXPECT_FALSE(qxpCompareScreenshot(zmieniony, reference, {QRect(0, 0, 4, 4)}, {}, out,
                                      QStringLiteral("okno"), false)
                     .isEmpty());
    const QImage roznica(out + QStringLiteral("/okno.diff.png"));
    EXPECT_EQ(roznica.pixel(45, 33), qRgb(255, 0, 0));
    EXPECT_EQ(roznica.pixel(1, 1), qRgb(128, 128, 128));
    EXPECT_NE(roznica.pixel(20, 40), qRgb(255, 0, 0));

    // No reference: a mismatch that names the switch.
    EXPECT_TRUE(qxpCompareScreenshot(obraz(), folder.filePath(QStringLiteral("brak.png")), {}, {},
                                     out, QStringLiteral("brak"), false)
                    .contains(QStringLiteral("QX_REWRITE_SCREENSHOTS")));
}

} // namespace qxpScreenshot_test

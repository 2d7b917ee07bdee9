// JPEG files written through libjpeg: what they decode to, and the quality
// they were written with.
#include "platform/print/qxpJpeg.h"

#include "platform/ui/qxpUiTesting.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

namespace qxpJpeg_test {

// The first value of the first quantisation table of a JPEG file (-1 when
// there is none): libjpeg's luminance table starts with 16 at quality 50,
// 3 at quality 90.
int PierwszyKwant(const QByteArray& jpeg) {
    // The marker is followed by two length bytes and one byte for precision and table number, so
    // the first table value lies five bytes after the marker's start.
    const qsizetype dqt = jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    if (dqt < 0 || dqt + 5 >= jpeg.size())
        return -1;
    // Read as unsigned, since a value of 255 in a signed char would look like the -1 for "no
    // table".
    return uchar(jpeg[dqt + 5]);
}

class Jpeg : public TqxpUiTest {
protected:
    QTemporaryDir dir_;
};

TEST_F(Jpeg, WritesAPictureOfTheImagesSizeAndColoursAtTheQualityAsked) {
    QImage image(1050, 1485, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.fillRect(QRect(100, 100, 300, 200), Qt::black);
        painter.fillRect(QRect(600, 900, 200, 200), QColor(200, 0, 0));
    }
    // libjpeg scales its base value 16 by 200 - 2 * quality percent from quality 50 up: at 90 that
    // is 20 percent, 3.2, rounded to 3. At 100 the result would be 0 and is raised to 1.
    const struct {
        int quality;
        int firstQuantum;
    } cases[] = {{50, 16}, {90, 3}, {100, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        const QString file = dir_.filePath(QStringLiteral("strona%1.jpg").arg(c.quality));
        ASSERT_TRUE(qxpSaveJpeg(image, file, c.quality));
        QFile in(file);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        EXPECT_TRUE(bytes.startsWith(QByteArray("\xFF\xD8\xFF", 3)));
        EXPECT_EQ(PierwszyKwant(bytes), c.firstQuantum);
        QImageReader reader(file);
        EXPECT_EQ(reader.format(), QByteArray("jpeg"));
        const QImage back = reader.read();
        // Stops the test here on a mismatch, because the pixel checks below need an image of full
        // size.
        ASSERT_EQ(back.size(), image.size());
        // The three points lie well inside the white ground, the black box and the red box, away
        // from edges that JPEG blurs. The limits leave room for lossy compression.
        EXPECT_GT(qGray(back.pixel(50, 50)), 240);
        EXPECT_LT(qGray(back.pixel(250, 200)), 16);
        const QColor red = back.pixelColor(700, 1000);
        EXPECT_NEAR(red.red(), 200, 12);
        EXPECT_LT(red.green(), 16);
    }
}

TEST_F(Jpeg, FailsWithoutLeavingAFileWhereItCannotWrite) {
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    // The directory "brak" is never created, so opening the file fails; the null image in the next
    // call is refused before any file is opened.
    EXPECT_FALSE(qxpSaveJpeg(image, dir_.filePath(QStringLiteral("brak/strona.jpg")), 50));
    EXPECT_FALSE(qxpSaveJpeg(QImage(), dir_.filePath(QStringLiteral("pusty.jpg")), 50));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("pusty.jpg"))));
}

} // namespace qxpJpeg_test

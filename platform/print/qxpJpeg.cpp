/*
 * Saves an image as a JPEG file through libjpeg's C interface. qxpSaveJpeg converts the pixels,
 * owns the file handle and removes a partial file, while qxpCompressJpeg runs the libjpeg calls. A
 * fatal libjpeg error jumps back into qxpCompressJpeg, which then returns false like an ordinary
 * failure.
 */
#include "platform/print/qxpJpeg.h"

#include <QFile>
#include <QImage>

#include <cstdio>
#include <csetjmp>
#include <vector>

#include <jpeglib.h>

namespace {

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the writer.
struct TqxpJpegError {
    // Must stay the first member: libjpeg knows only the address of manager, and the error handler
    // casts that address back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void qxpJpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TqxpJpegError*>(info->err)->back, 1);
}

void qxpJpegSilence(j_common_ptr, int) {}

// The compression proper, apart from every object with a destructor that a
// jump could skip.
bool qxpCompressJpeg(std::FILE* out, const QImage& rgb, int quality) {
    jpeg_compress_struct info{};
    TqxpJpegError error{};
    // Set before jpeg_create_compress, which can itself report an error. jpeg_std_error fills in
    // every handler, so the replacements have to follow it.
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = qxpJpegErrorExit;
    error.manager.emit_message = qxpJpegSilence;
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Needs the input colour space already set, and resets the quality, so jpeg_set_quality comes
    // after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // Rows are fetched one by one because QImage pads them to four bytes: 1050 pixels take
        // 3150 bytes but occupy 3152.
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

bool qxpSaveJpeg(const QImage& image, const QString& file, int quality) {
    if (image.isNull())
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const QByteArray name = QFile::encodeName(file);
    std::FILE* out = std::fopen(name.constData(), "wb");
    if (!out)
        return false;
    const bool written = qxpCompressJpeg(out, rgb, quality < 1 ? 1 : quality > 100 ? 100 : quality);
    // Closed whether or not the compression worked. Buffered data may reach the disk only now, so
    // a failed close counts as a failed save.
    const bool closed = std::fclose(out) == 0;
    if (written && closed)
        return true;
    QFile::remove(file);
    return false;
}

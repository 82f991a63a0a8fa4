// readTiff on arbitrary bytes: it must return false and leave the image, or
// return true with a 32-bit image of the size the file declares.

#include "ImageLoading.h"
#include "fuzz_input_file.h"

#include <tiffio.h>

#include <cstdlib>

namespace {

void quiet(const char *, const char *, va_list) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    TIFFSetErrorHandler(quiet);
    TIFFSetWarningHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzzInputPath(".tif");
    writeFuzzInput(path, data, size);

    QImage marker(2, 3, QImage::Format_RGB32);
    marker.fill(0xFF123456u);
    const QImage before = marker.copy();
    QImage image = marker;
    if (!readTiff(path, &image)) {
        if (!(image == before))
            std::abort();
        return 0;
    }
    if (image.isNull() || image.format() != QImage::Format_RGB32
        || qint64(image.width()) * image.height() > maxLayerImageBytes / 4)
        std::abort();
    // Every pixel is opaque: the alpha of the file is dropped.
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 0xFF)
                std::abort();
    }
    return 0;
}

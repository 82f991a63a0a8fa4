#include "ImageLoading.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <tiffio.h>

namespace {

bool containsAfterStart(const QString &fileName, const char *suffix)
{
    return fileName.indexOf(QLatin1String(suffix), 0, Qt::CaseSensitive) > 0;
}

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fflush(stdout);
}

// Qt's image reader enforces a process-wide allocation limit in megabytes.
void applyAllocationLimit()
{
    const int megabytes = int(maxLayerImageBytes >> 20);
    if (QImageReader::allocationLimit() != megabytes)
        QImageReader::setAllocationLimit(megabytes);
}

constexpr uint16_t maxTiffSamplesPerPixel = 16;

bool fitsLayerLimit(qint64 width, qint64 height)
{
    return width > 0 && height > 0 && width * height <= maxLayerImageBytes / 4;
}

// Pixel data cannot be compressed without bound. A file whose strips or
// tiles hold far too few bytes for the size it declares is broken, not big,
// and decoding it would only fill a huge raster with nothing.
bool plausibleTiffData(TIFF *tif, const QString &fileName, uint32_t width, uint32_t height)
{
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t *byteCounts = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &byteCounts) || !byteCounts)
        return false;
    // Declared counts are believed only as far as the file reaches.
    const uint64_t fileBytes = uint64_t(std::max<qint64>(QFileInfo(fileName).size(), 0));
    uint64_t stored = 0;
    for (uint32_t i = 0; i < pieces && stored < fileBytes; ++i)
        stored += std::min(byteCounts[i], fileBytes);
    stored = std::min(stored, fileBytes);

    // Generous bounds: deflate, LZW and JPEG stay far below 2048 pixels a
    // byte; bilevel fax coding of blank pages may reach tens of thousands.
    uint16_t bitsPerSample = 8;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    const uint64_t pixelsPerByte = bitsPerSample == 1 ? 65536 : 2048;
    return uint64_t(width) * height <= stored * pixelsPerByte;
}

} // namespace

bool isTiffName(const QString &fileName)
{
    return containsAfterStart(fileName, ".tif");
}

bool isBmpName(const QString &fileName)
{
    return containsAfterStart(fileName, ".bmp");
}

bool readTiff(const QString &fileName, QImage *image)
{
    // The local 8-bit encoding keeps names that Latin-1 cannot hold. libtiff's
    // own strip and tile buffers follow sizes declared in the file, so they
    // get a ceiling too: room for one strip of the largest layer at 16 bits
    // a channel, nothing more.
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(2) * maxLayerImageBytes);
    TIFF *tif = TIFFOpenExt(QFile::encodeName(fileName).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return false;

    uint32_t width = 0;
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::printf("Tiff Image size %u, %u\n", width, height);
    std::fflush(stdout);

    // The raster size is computed in 64 bits before anything is allocated.
    if (!fitsLayerLimit(width, height)) {
        say("Tiff image too large\n");
        TIFFClose(tif);
        return false;
    }

    // The RGBA reader uses at most four colour channels and an alpha; a file
    // declaring thousands of samples a pixel only makes libtiff's buffers huge.
    uint16_t samplesPerPixel = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    if (samplesPerPixel > maxTiffSamplesPerPixel) {
        say("Tiff image has too many samples per pixel\n");
        TIFFClose(tif);
        return false;
    }

    if (!plausibleTiffData(tif, fileName, width, height)) {
        say("Tiff image data too short\n");
        TIFFClose(tif);
        return false;
    }

    QImage decoded(int(width), int(height), QImage::Format_RGB32);
    const tmsize_t rasterBytes = tmsize_t(width) * tmsize_t(height) * tmsize_t(sizeof(uint32_t));
    auto *raster = decoded.isNull() ? nullptr : static_cast<uint32_t *>(_TIFFmalloc(rasterBytes));
    if (!raster) {
        say("RASTER = null\n");
        TIFFClose(tif);
        return false;
    }

    // The raster is exactly width x height values, the size libtiff is told.
    if (!TIFFReadRGBAImage(tif, width, height, raster, 0)) {
        say("Tiff image read RGBA failed\n");
        _TIFFfree(raster);
        TIFFClose(tif);
        return false;
    }

    // libtiff delivers the rows bottom-up, each pixel as ABGR.
    for (uint32_t r = 0; r < height; ++r) {
        const uint32_t *src = raster + size_t(r) * width;
        auto *dst = reinterpret_cast<QRgb *>(decoded.scanLine(int(height - 1 - r)));
        for (uint32_t c = 0; c < width; ++c) {
            const uint32_t v = src[c];
            dst[c] = 0xFF000000u | (TIFFGetR(v) << 16) | (TIFFGetG(v) << 8) | TIFFGetB(v);
        }
    }

    say("Tiff image successfully read\n");
    *image = std::move(decoded);
    _TIFFfree(raster);
    TIFFClose(tif);
    return true;
}

// The byte order mark and version of a classic or big TIFF.
bool startsLikeTiff(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4) || head == QByteArray("II+\0", 4)
           || head == QByteArray("MM\0+", 4);
}

bool readLayerImage(const QString &fileName, QImage *image)
{
    if (isTiffName(fileName) && readTiff(fileName, image))
        return true;
    // A TIFF under another name (say "x.TIF", as the program may save it)
    // still goes to libtiff: the toolkit may have no TIFF reader.
    if (!isTiffName(fileName) && startsLikeTiff(fileName) && readTiff(fileName, image))
        return true;

    applyAllocationLimit();
    QImageReader reader(fileName);
    reader.setDecideFormatFromContent(true);
    // Checked here as well as by the reader, since a decoder may deliver
    // fewer bytes per pixel than the 32-bit layer it becomes.
    const QSize size = reader.size();
    if (size.isValid() && !fitsLayerLimit(size.width(), size.height())) {
        std::printf("Image too large: %s\n", qPrintable(fileName));
        std::fflush(stdout);
        return false;
    }

    QImage decoded;
    if (!reader.read(&decoded))
        return false;
    if (decoded.format() != QImage::Format_RGB32)
        decoded = std::move(decoded).convertToFormat(QImage::Format_RGB32);
    if (decoded.isNull())
        return false;
    *image = std::move(decoded);
    return true;
}

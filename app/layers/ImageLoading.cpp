#include "ImageLoading.h"

#include "Diagnostics.h"
#include "TileReading.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <cstdint>

#include <gdal.h>
#include <tiffio.h>

namespace {

bool containsAfterStart(const QString &fileName, const char *suffix)
{
    return fileName.indexOf(QLatin1String(suffix), 0, Qt::CaseInsensitive) > 0;
}

void say(const char *line)
{
    qCInfo(lcLayerFiles, "%s", qPrintable(QString::fromLatin1(line).trimmed()));
}

// Set while the toolkit's reader decodes: notes the decoder's complaints
// about data that ended early, which it reports only as warnings while still
// handing over a picture whose missing part is grey.
struct DamageWatch
{
    bool damaged = false;
    QtMessageHandler previous = nullptr;
};
DamageWatch *damageWatch = nullptr;

void watchForDamage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (damageWatch && type == QtWarningMsg && message.contains(QLatin1String("premature end"), Qt::CaseInsensitive))
        damageWatch->damaged = true;
    if (damageWatch && damageWatch->previous)
        damageWatch->previous(type, context, message);
}

// A PNG ends with its IEND chunk; a file cut short has none at its end
// (the decoder may never look that far when the pixel data is complete).
bool pngLacksEnd(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const qint64 tail = std::min<qint64>(size, 4096);
    file.seek(size - tail);
    return !file.read(tail).contains("IEND");
}

bool beginsLikeTiff(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4) || head == QByteArray("II+\0", 4)
           || head == QByteArray("MM\0+", 4);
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
    qCInfo(lcLayerFiles, "Tiff Image size %u, %u", width, height);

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

QStringList layerFileFilters()
{
    QSet<QString> extensions;
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        extensions.insert(QString::fromLatin1(format).toLower());
    // libtiff reads these, whatever the toolkit's plugins do.
    extensions.insert(QStringLiteral("tif"));
    extensions.insert(QStringLiteral("tiff"));
    // And every raster format GDAL reads (those open by tiles), but not the
    // text and archive names some of its drivers also claim.
    TileReading::initGdal();
    const QSet<QString> notPictures{"txt", "xml", "json", "csv", "zip", "gz", "html", "htm"};
    for (int i = 0; i < GDALGetDriverCount(); ++i) {
        GDALDriverH driver = GDALGetDriver(i);
        if (!GDALGetMetadataItem(driver, GDAL_DCAP_RASTER, nullptr))
            continue;
        const QString names = QString::fromLatin1(GDALGetMetadataItem(driver, GDAL_DMD_EXTENSIONS, nullptr));
        for (const QString &e : names.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (!notPictures.contains(e.toLower()))
                extensions.insert(e.toLower());
    }
    QStringList sorted(extensions.begin(), extensions.end());
    sorted.sort();
    QStringList patterns;
    for (const QString &e : sorted)
        patterns << QStringLiteral("*.") + e << QStringLiteral("*.") + e.toUpper();
    return {QStringLiteral("Image files (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'),
            QStringLiteral("All files (*)")};
}

bool readLayerImage(const QString &fileName, QImage *image, LayerReadError *error)
{
    LayerReadError ignored;
    LayerReadError &why = error ? *error : ignored;
    why = LayerReadError::Unreadable;
    if ((isTiffName(fileName) || beginsLikeTiff(fileName)) && readTiff(fileName, image)) {
        why = LayerReadError::None;
        return true;
    }

    applyAllocationLimit();
    QImageReader reader(fileName);
    reader.setDecideFormatFromContent(true);
    // Checked here as well as by the reader, since a decoder may deliver
    // fewer bytes per pixel than the 32-bit layer it becomes.
    const QSize size = reader.size();
    if (size.isValid() && !fitsLayerLimit(size.width(), size.height())) {
        qCInfo(lcLayerFiles, "Image too large: %s", qPrintable(fileName));
        why = LayerReadError::TooLarge;
        return false;
    }

    QImage decoded;
    DamageWatch watch;
    damageWatch = &watch;
    watch.previous = qInstallMessageHandler(watchForDamage);
    const bool read = reader.read(&decoded);
    qInstallMessageHandler(watch.previous);
    damageWatch = nullptr;
    if (!read) {
        // A picture whose header was read but whose data was not is damaged.
        if (size.isValid())
            why = LayerReadError::Damaged;
        return false;
    }
    if (watch.damaged || (reader.format() == "png" && pngLacksEnd(fileName))) {
        qCInfo(lcLayerFiles, "Damaged: %s", qPrintable(fileName));
        why = LayerReadError::Damaged;
        return false;
    }
    if (decoded.format() != QImage::Format_RGB32)
        decoded = std::move(decoded).convertToFormat(QImage::Format_RGB32);
    if (decoded.isNull())
        return false;
    *image = std::move(decoded);
    why = LayerReadError::None;
    return true;
}

#include "TiledSaving.h"
#include "ReplacingFile.h"

#include "TileOverlay.h"
#include "TileReading.h"
#include "TiledLayer.h"

#include <QFile>
#include <QFileInfo>

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reasonOf(int error)
{
    return ReplacingFile::reasonOf(error);
}

// GDAL's first error on this thread while it lives, instead of stderr.
class GdalErrors
{
public:
    GdalErrors() { CPLPushErrorHandlerEx(handler, this); }
    ~GdalErrors() { CPLPopErrorHandler(); }
    GdalErrors(const GdalErrors &) = delete;
    GdalErrors &operator=(const GdalErrors &) = delete;
    QString first;

private:
    static void CPL_STDCALL handler(CPLErr level, CPLErrorNum, const char *message)
    {
        auto *self = static_cast<GdalErrors *>(CPLGetErrorHandlerUserData());
        if (self && level >= CE_Failure && self->first.isEmpty())
            self->first = QString::fromUtf8(message).trimmed();
    }
};

struct Dataset
{
    GDALDatasetH handle = nullptr;
    ~Dataset() { close(); }
    // Closing writes what is left of a created file; its failures show as
    // GDAL errors.
    bool close()
    {
        if (!handle)
            return true;
        GDALClose(handle);
        handle = nullptr;
        return true;
    }
};

// How the output's samples come from the original.
enum class Samples
{
    Copied, // the same bands, copied as they are (RGB, RGBA, grey)
    Shown   // three bands of the colours the layer shows
};

struct Plan
{
    Samples samples = Samples::Shown;
    int bands = 3;
    bool alpha = false;
    LevelSource level;
};

bool gdalWrites(GDALDriverH driver, const char *option, const char *value)
{
    const char *list = GDALGetMetadataItem(driver, GDAL_DMD_CREATIONOPTIONLIST, nullptr);
    if (!list)
        return false;
    const QByteArray text(list);
    const int at = text.indexOf(QByteArray("name='") + option + "'");
    if (at < 0)
        return false;
    const int end = text.indexOf("</Option>", at);
    return text.mid(at, end < 0 ? -1 : end - at).contains(QByteArray(">") + value + "<");
}

// The original's compression as a GTiff creation value, where GDAL writes it.
QByteArray compressionFor(GDALDatasetH source, GDALDriverH gtiff)
{
    const char *item = GDALGetMetadataItem(source, "COMPRESSION", "IMAGE_STRUCTURE");
    GDALDriverH driver = GDALGetDatasetDriver(source);
    const bool tiff = driver && QByteArray(GDALGetDriverShortName(driver)) == "GTiff";
    if (!item)
        return tiff ? QByteArray("NONE") : QByteArray("DEFLATE");
    QByteArray value = QByteArray(item).toUpper();
    if (value.contains("JPEG"))
        value = "JPEG";
    if (gdalWrites(gtiff, "COMPRESS", value.constData()))
        return value;
    return "DEFLATE";
}

void notePeak(TiledSaver::Progress *progress, std::size_t bytes)
{
    if (!progress)
        return;
    std::size_t seen = progress->peakBytes.load();
    while (bytes > seen && !progress->peakBytes.compare_exchange_weak(seen, bytes)) {
    }
}

} // namespace

bool TiledSaver::canWrite(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
}

bool TiledSaver::save(const TiledLayer &layer, const QString &path, QString *error, Progress *progress)
{
    return save(layer.source(), layer.changes(), path, error, progress);
}

bool TiledSaver::save(const QString &original, const TileOverlay *changes, const QString &path, QString *error,
                      Progress *progress)
{
    QString ignored;
    if (!error)
        error = &ignored;
    error->clear();
    if (!canWrite(path)) {
        *error = QStringLiteral("Large layers are saved as GeoTIFF: use a name ending in .tif");
        return false;
    }
    const QFileInfo target(path);
    if (target.isDir()) {
        *error = reasonOf(EISDIR);
        return false;
    }

    TileReading::initGdal();
    GdalErrors gdalErrors;
    Dataset source;
    source.handle = TileReading::openShared(TileReading::gdalName(original));
    if (!source.handle) {
        *error = QStringLiteral("Cannot read %1%2").arg(original, gdalErrors.first.isEmpty() ? QString()
                                                                                           : ": " + gdalErrors.first);
        return false;
    }
    const int width = GDALGetRasterXSize(source.handle);
    const int height = GDALGetRasterYSize(source.handle);
    const int sourceBands = GDALGetRasterCount(source.handle);
    if (width <= 0 || height <= 0 || sourceBands < 1) {
        *error = QStringLiteral("%1 has no pixels to save").arg(original);
        return false;
    }
    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    if (!gtiff) {
        *error = QStringLiteral("GDAL cannot write GeoTIFF here");
        return false;
    }

    // Which samples the new file gets.
    Plan plan;
    plan.level.width = width;
    plan.level.height = height;
    GDALRasterBandH first = GDALGetRasterBand(source.handle, 1);
    bool allBytes = true;
    for (int b = 1; b <= sourceBands; ++b)
        allBytes = allBytes && GDALGetRasterDataType(GDALGetRasterBand(source.handle, b)) == GDT_Byte;
    const GDALColorInterp lastKind = GDALGetRasterColorInterpretation(GDALGetRasterBand(source.handle, sourceBands));
    if (sourceBands == 1 && GDALGetRasterColorInterpretation(first) == GCI_PaletteIndex
        && GDALGetRasterColorTable(first)) {
        GDALColorTableH table = GDALGetRasterColorTable(first);
        auto palette = std::make_shared<QVector<QRgb>>();
        for (int i = 0; i < GDALGetColorEntryCount(table); ++i) {
            const GDALColorEntry *e = GDALGetColorEntry(table, i);
            palette->append(qRgba(e->c1, e->c2, e->c3, e->c4));
        }
        plan.level.palette = palette;
        plan.level.kind = PixelKind::Palette;
    } else if (sourceBands == 1) {
        plan.level.kind = PixelKind::Gray;
    } else if (sourceBands == 2) {
        plan.level.kind = PixelKind::GrayAlpha;
    } else if (sourceBands == 4 && lastKind == GCI_AlphaBand) {
        plan.level.kind = PixelKind::Rgba;
    } else {
        plan.level.kind = PixelKind::Rgb;
    }
    std::vector<QPoint> changed = changes ? changes->changedTiles() : std::vector<QPoint>();
    bool greyEdits = true;
    if (plan.level.kind == PixelKind::Gray)
        for (const QPoint &t : changed) {
            const QImage tile = changes->tileImage(t.x(), t.y());
            for (int y = 0; greyEdits && y < tile.height(); ++y) {
                const QRgb *row = reinterpret_cast<const QRgb *>(tile.constScanLine(y));
                for (int x = 0; x < tile.width(); ++x)
                    if (qRed(row[x]) != qGreen(row[x]) || qGreen(row[x]) != qBlue(row[x])) {
                        greyEdits = false;
                        break;
                    }
            }
        }
    if (allBytes && ((plan.level.kind == PixelKind::Rgb && sourceBands == 3) || plan.level.kind == PixelKind::Rgba
                     || (plan.level.kind == PixelKind::Gray && greyEdits))) {
        plan.samples = Samples::Copied;
        plan.bands = sourceBands;
        plan.alpha = plan.level.kind == PixelKind::Rgba;
    }

    // A unique name beside the target, created exclusively, for GDAL to write.
    ReplacingFile file(path);
    if (!file.create(error))
        return false;
    file.closeDescriptor();
    const QByteArray temporary = file.temporaryName();
    Dataset output;
    auto fail = [&](const QString &reason) {
        output.close();
        *error = reason;
        return false;
    };

    const QByteArray compression = compressionFor(source.handle, gtiff);
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", QByteArray::number(int(BlockSize)).constData());
    options.SetNameValue("BLOCKYSIZE", QByteArray::number(int(BlockSize)).constData());
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    options.SetNameValue("INTERLEAVE", "PIXEL");
    options.SetNameValue("COMPRESS", compression.constData());
    if (const char *predictor = GDALGetMetadataItem(source.handle, "PREDICTOR", "IMAGE_STRUCTURE"))
        if (compression == "DEFLATE" || compression == "LZW" || compression == "ZSTD")
            options.SetNameValue("PREDICTOR", predictor);
    if (plan.bands >= 3)
        options.SetNameValue("PHOTOMETRIC", compression == "JPEG" && !plan.alpha ? "YCBCR" : "RGB");
    if (plan.alpha)
        options.SetNameValue("ALPHA", "UNASSOCIATED");
    output.handle = GDALCreate(gtiff, temporary.constData(), width, height, plan.bands, GDT_Byte, options.List());
    if (!output.handle)
        return fail(gdalErrors.first.isEmpty() ? QStringLiteral("GDAL could not create the file") : gdalErrors.first);
    double transform[6];
    if (GDALGetGeoTransform(source.handle, transform) == CE_None)
        GDALSetGeoTransform(output.handle, transform);
    if (const char *wkt = GDALGetProjectionRef(source.handle))
        if (*wkt)
            GDALSetProjection(output.handle, wkt);

    // A row of blocks at a time: read or take each block, write it, then let
    // GDAL write the row out and forget it.
    const int across = (width + BlockSize - 1) / BlockSize;
    const int down = (height + BlockSize - 1) / BlockSize;
    if (progress) {
        progress->total = (long long)across * down;
        progress->done = 0;
    }
    std::vector<unsigned char> samples(std::size_t(BlockSize) * BlockSize * std::size_t(std::max(plan.bands, 4)));
    QImage shown(BlockSize, BlockSize, QImage::Format_RGB32);
    int bandMap[4] = {1, 2, 3, 4};
    notePeak(progress, samples.size() + std::size_t(shown.sizeInBytes()));
    std::size_t nextChanged = 0;
    for (int ty = 0; ty < down; ++ty) {
        for (int tx = 0; tx < across; ++tx) {
            if (progress && progress->cancel)
                return fail(QString());
            const QRect block = QRect(tx * BlockSize, ty * BlockSize, BlockSize, BlockSize) & QRect(0, 0, width, height);
            const int w = block.width();
            const int h = block.height();
            const int pixelSpace = plan.bands;
            const int lineSpace = w * plan.bands;
            while (nextChanged < changed.size()
                   && (changed[nextChanged].y() < ty || (changed[nextChanged].y() == ty && changed[nextChanged].x() < tx)))
                ++nextChanged;
            const bool isChanged = nextChanged < changed.size() && changed[nextChanged] == QPoint(tx, ty);
            if (isChanged || plan.samples == Samples::Shown) {
                if (isChanged) {
                    shown = changes->tileImage(tx, ty);
                } else {
                    if (shown.size() != block.size())
                        shown = QImage(block.size(), QImage::Format_RGB32);
                    if (!TileReading::readRect(source.handle, plan.level, QRect(QPoint(0, 0), block.size()).translated(block.topLeft()),
                                               reinterpret_cast<quint32 *>(shown.bits()), int(shown.bytesPerLine() / 4)))
                        return fail(QStringLiteral("Cannot read %1 at pixel %2, %3%4")
                                        .arg(original)
                                        .arg(block.x())
                                        .arg(block.y())
                                        .arg(gdalErrors.first.isEmpty() ? QString() : ": " + gdalErrors.first));
                }
                for (int y = 0; y < h; ++y) {
                    const QRgb *row = reinterpret_cast<const QRgb *>(shown.constScanLine(y));
                    unsigned char *to = samples.data() + std::size_t(y) * std::size_t(lineSpace);
                    for (int x = 0; x < w; ++x, to += pixelSpace) {
                        if (plan.bands == 1) {
                            to[0] = (unsigned char)qRed(row[x]);
                            continue;
                        }
                        to[0] = (unsigned char)qRed(row[x]);
                        to[1] = (unsigned char)qGreen(row[x]);
                        to[2] = (unsigned char)qBlue(row[x]);
                        if (plan.bands == 4)
                            to[3] = 255;
                    }
                }
            } else if (GDALDatasetRasterIO(source.handle, GF_Read, block.x(), block.y(), w, h, samples.data(), w, h,
                                           GDT_Byte, plan.bands, bandMap, pixelSpace, lineSpace, 1)
                       != CE_None) {
                return fail(QStringLiteral("Cannot read %1 at pixel %2, %3%4")
                                .arg(original)
                                .arg(block.x())
                                .arg(block.y())
                                .arg(gdalErrors.first.isEmpty() ? QString() : ": " + gdalErrors.first));
            }
            if (GDALDatasetRasterIO(output.handle, GF_Write, block.x(), block.y(), w, h, samples.data(), w, h, GDT_Byte,
                                    plan.bands, bandMap, pixelSpace, lineSpace, 1)
                != CE_None)
                return fail(gdalErrors.first.isEmpty() ? QStringLiteral("GDAL could not write a block")
                                                       : gdalErrors.first);
            if (progress)
                ++progress->done;
        }
        if (progress)
            progress->peakCacheBytes = std::max(progress->peakCacheBytes.load(), (long long)GDALGetCacheUsed64());
        GDALFlushCache(output.handle);
        GDALFlushCache(source.handle);
        if (!gdalErrors.first.isEmpty())
            return fail(gdalErrors.first);
    }
    if (!output.close() || !gdalErrors.first.isEmpty())
        return fail(gdalErrors.first.isEmpty() ? QStringLiteral("GDAL could not finish the file") : gdalErrors.first);

    return file.commit(error);
}

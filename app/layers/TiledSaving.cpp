#include "TiledSaving.h"
#include "ReplacingFile.h"

#include "TileOverlay.h"
#include "TileReading.h"
#include "TiledLayer.h"

#include <QFile>
#include <QFileInfo>

#include <gdal.h>
#include <gdal_priv.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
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

// A GDAL setting for this thread while it lives, the one before it then back.
class ThreadSetting
{
public:
    ThreadSetting(const char *key, const char *value) : key(key)
    {
        const char *was = CPLGetThreadLocalConfigOption(key, nullptr);
        if (was)
            before = was;
        had = was != nullptr;
        CPLSetThreadLocalConfigOption(key, value);
    }
    ~ThreadSetting() { CPLSetThreadLocalConfigOption(key, had ? before.constData() : nullptr); }
    ThreadSetting(const ThreadSetting &) = delete;
    ThreadSetting &operator=(const ThreadSetting &) = delete;

private:
    const char *key;
    QByteArray before;
    bool had = false;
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

// One level of the new file: the full resolution or one of the source's
// overviews, with the level of the layer whose edits it takes.
struct LevelPlan
{
    int width = 0;
    int height = 0;
    int overview = -1;             // the source's overview; -1: its full resolution
    int reduction = -1;            // the layer's level of the same size; -1: none
    GDALDatasetH bands = nullptr;  // the source's dataset of this level with every band, or null
};

// The pixels the new file gets, level by level: the source's samples, the
// edits over them. Edited parts are read as the layer shows them, the
// changes painted in (at reduced levels as the layer shows its edits) and
// only the pixels that changed replace the source's samples.
class SavedPixels
{
public:
    SavedPixels(GDALDatasetH source, const Plan &plan, const TileOverlay *changes, std::vector<LevelPlan> levels,
                TiledSaver::Progress *progress)
        : source(source), plan(plan), changes(changes && !changes->isEmpty() ? changes : nullptr),
          levels(std::move(levels)), progress(progress)
    {
    }

    const Plan &samplePlan() const { return plan; }
    const LevelPlan &level(int index) const { return levels[std::size_t(index)]; }
    int levelCount() const { return int(levels.size()); }

    // Reads `rect` of level `index` into `out`: output bands `bandMap`
    // (1-based), at the given spacings.
    bool read(int index, const QRect &rect, unsigned char *out, int count, const int *bandMap, GSpacing pixel,
              GSpacing line, GSpacing band)
    {
        const LevelPlan &lp = levels[std::size_t(index)];
        LevelSource from = plan.level;
        from.overview = lp.overview;
        from.width = lp.width;
        from.height = lp.height;
        auto put = [&](int x, int y, QRgb c) {
            unsigned char *at = out + (y - rect.y()) * line + (x - rect.x()) * pixel;
            for (int k = 0; k < count; ++k, at += band) {
                const int b = bandMap[k];
                *at = (unsigned char)(plan.bands == 1 || b == 1 ? qRed(c) : b == 2 ? qGreen(c) : b == 3 ? qBlue(c) : 255);
            }
        };
        if (plan.samples == Samples::Copied) {
            // The source's samples as they are, in one read where the level
            // has all its bands in one dataset.
            if (lp.bands) {
                if (GDALDatasetRasterIO(lp.bands, GF_Read, rect.x(), rect.y(), rect.width(), rect.height(), out,
                                        rect.width(), rect.height(), GDT_Byte, count, const_cast<int *>(bandMap),
                                        int(pixel), int(line), int(band))
                    != CE_None)
                    return false;
            } else {
                for (int k = 0; k < count; ++k) {
                    GDALRasterBandH b = GDALGetRasterBand(source, bandMap[k]);
                    if (b && lp.overview >= 0)
                        b = GDALGetOverview(b, lp.overview);
                    if (!b
                        || GDALRasterIOEx(b, GF_Read, rect.x(), rect.y(), rect.width(), rect.height(), out + k * band,
                                          rect.width(), rect.height(), GDT_Byte, pixel, line, nullptr)
                               != CE_None)
                        return false;
                }
            }
        }
        // The rest in pieces of at most a tile, each read as shown where it
        // must be.
        const int piece = TileOverlay::TileSize;
        for (int y0 = rect.top() / piece * piece; y0 <= rect.bottom(); y0 += piece)
            for (int x0 = rect.left() / piece * piece; x0 <= rect.right(); x0 += piece) {
                const QRect part = QRect(x0, y0, piece, piece) & rect;
                const bool edited = changes && lp.reduction >= 0 && changes->reaches(lp.reduction, part);
                if (!edited && plan.samples == Samples::Copied)
                    continue;
                if (shown.size() != part.size())
                    shown = QImage(part.size(), QImage::Format_RGB32);
                if (!TileReading::readRect(source, from, part, reinterpret_cast<quint32 *>(shown.bits()),
                                           int(shown.bytesPerLine() / 4)))
                    return false;
                if (edited) {
                    painted = shown;
                    painted.detach();
                    changes->paint(lp.reduction, painted, part);
                }
                notePeak(progress, std::size_t(shown.sizeInBytes() + painted.sizeInBytes()));
                // Up to level 8 a changed tile gives each of its pixels anew;
                // those over none of its edited pixels keep the source's.
                const int l = lp.reduction;
                const bool masked = edited && l >= 1 && l < TileOverlay::TileLevels;
                for (int y = part.top(); y <= part.bottom(); ++y) {
                    const QRgb *was = reinterpret_cast<const QRgb *>(shown.constScanLine(y - part.top()));
                    const QRgb *now = edited ? reinterpret_cast<const QRgb *>(painted.constScanLine(y - part.top())) : was;
                    for (int x = 0; x < part.width(); ++x) {
                        const int px = part.left() + x;
                        if (plan.samples == Samples::Shown || (now[x] != was[x] && (!masked || touched(l, px, y))))
                            put(px, y, !masked || touched(l, px, y) ? now[x] : was[x]);
                    }
                }
            }
        return true;
    }

private:
    // Whether pixel (x, y) of level `level` (1..8) lies over a pixel an
    // edit changed, from the changed tile's level-1 mask of such pixels.
    bool touched(int level, int x, int y)
    {
        const int shift = TileOverlay::TileLevels - 1 - level; // level pixels per tile: 2^shift
        const int tx = x >> shift, ty = y >> shift;
        const std::vector<bool> &mask = editedMask(tx, ty);
        if (mask.empty())
            return false;
        const int half = TileOverlay::TileSize / 2;
        const int span = 1 << (level - 1); // level-1 pixels across this pixel
        const int x0 = (x - (tx << shift)) * span, y0 = (y - (ty << shift)) * span;
        for (int yy = y0; yy < std::min(y0 + span, half); ++yy)
            for (int xx = x0; xx < std::min(x0 + span, half); ++xx)
                if (mask[std::size_t(yy * half + xx)])
                    return true;
        return false;
    }

    // Which level-1 pixels of changed tile (tx, ty) hold an edited pixel:
    // the tile against the source's, read once.
    const std::vector<bool> &editedMask(int tx, int ty)
    {
        const quint64 key = (quint64(quint32(ty)) << 32) | quint32(tx);
        auto found = masks.find(key);
        if (found != masks.end())
            return found->second;
        std::vector<bool> &mask = masks[key];
        const QImage *tile = changes->tile(tx, ty);
        const QRect rect = changes->tileRect(tx, ty);
        if (!tile || rect.isEmpty())
            return mask;
        QImage original(rect.size(), QImage::Format_RGB32);
        const int half = TileOverlay::TileSize / 2;
        mask.assign(std::size_t(half) * std::size_t(half), true);
        if (!TileReading::readRect(source, plan.level, rect, reinterpret_cast<quint32 *>(original.bits()),
                                   int(original.bytesPerLine() / 4)))
            return mask; // unknown: every pixel counts as edited
        std::fill(mask.begin(), mask.end(), false);
        for (int y = 0; y < rect.height(); ++y) {
            const QRgb *was = reinterpret_cast<const QRgb *>(original.constScanLine(y));
            const QRgb *now = reinterpret_cast<const QRgb *>(tile->constScanLine(y));
            for (int x = 0; x < rect.width(); ++x)
                if ((was[x] ^ now[x]) & 0xFFFFFFu)
                    mask[std::size_t((y / 2) * half + x / 2)] = true;
        }
        return mask;
    }

    GDALDatasetH source;
    Plan plan;
    const TileOverlay *changes;
    std::vector<LevelPlan> levels;
    TiledSaver::Progress *progress;
    QImage shown;
    QImage painted;
    std::unordered_map<quint64, std::vector<bool>> masks;
};

// The file to be written, as a GDAL dataset that GDAL's drivers copy: one
// per level, the full resolution's bands giving the others as overviews.
class SavedDataset : public GDALDataset
{
public:
    SavedDataset(SavedPixels &pixels, GDALDatasetH source, int level, const QSize &block);
    CPLErr GetGeoTransform(double *transform) override
    {
        return GDALGetGeoTransform(source, transform);
    }
    const OGRSpatialReference *GetSpatialRef() const override
    {
        return level == 0 ? GDALDataset::FromHandle(source)->GetSpatialRef() : nullptr;
    }
    SavedPixels &pixels;
    const int level;
    std::vector<std::unique_ptr<SavedDataset>> overviews;

protected:
    CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void *data, int bufferW, int bufferH,
                     GDALDataType type, int count, int *bandMap, GSpacing pixel, GSpacing line, GSpacing band,
                     GDALRasterIOExtraArg *extra) override
    {
        // Whole-resolution reads of bytes, as copies make them, go straight
        // to the pixels; anything else by blocks.
        if (rw != GF_Read || bufferW != w || bufferH != h || type != GDT_Byte)
            return GDALDataset::IRasterIO(rw, x, y, w, h, data, bufferW, bufferH, type, count, bandMap, pixel, line,
                                          band, extra);
        if (!pixels.read(level, QRect(x, y, w, h), static_cast<unsigned char *>(data), count, bandMap, pixel, line,
                         band)) {
            CPLError(CE_Failure, CPLE_FileIO, "Cannot read the layer at pixel %d, %d", x, y);
            return CE_Failure;
        }
        return CE_None;
    }

private:
    GDALDatasetH source;
};

class SavedBand : public GDALRasterBand
{
public:
    SavedBand(SavedDataset *owner, int index, const QSize &block)
    {
        poDS = owner;
        nBand = index;
        nRasterXSize = owner->GetRasterXSize();
        nRasterYSize = owner->GetRasterYSize();
        eDataType = GDT_Byte;
        nBlockXSize = block.width();
        nBlockYSize = block.height();
    }
    GDALColorInterp GetColorInterpretation() override
    {
        const int bands = static_cast<SavedDataset *>(poDS)->pixels.samplePlan().bands;
        if (bands == 1)
            return GCI_GrayIndex;
        const GDALColorInterp kinds[4] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_AlphaBand};
        return kinds[std::clamp(nBand, 1, 4) - 1];
    }
    int GetOverviewCount() override { return int(static_cast<SavedDataset *>(poDS)->overviews.size()); }
    GDALRasterBand *GetOverview(int i) override
    {
        auto &overviews = static_cast<SavedDataset *>(poDS)->overviews;
        return i >= 0 && i < int(overviews.size()) ? overviews[std::size_t(i)]->GetRasterBand(nBand) : nullptr;
    }

protected:
    // A block of every band at once: the others wait in GDAL's cache.
    CPLErr IReadBlock(int bx, int by, void *data) override
    {
        auto *owner = static_cast<SavedDataset *>(poDS);
        const int bands = owner->GetRasterCount();
        const QRect rect = QRect(bx * nBlockXSize, by * nBlockYSize, nBlockXSize, nBlockYSize)
                           & QRect(0, 0, nRasterXSize, nRasterYSize);
        const std::size_t plane = std::size_t(nBlockXSize) * std::size_t(nBlockYSize);
        std::vector<unsigned char> all(plane * std::size_t(bands));
        std::vector<int> order;
        for (int b = 1; b <= bands; ++b)
            order.push_back(b);
        if (!owner->pixels.read(owner->level, rect, all.data(), bands, order.data(), 1, nBlockXSize, GSpacing(plane))) {
            CPLError(CE_Failure, CPLE_FileIO, "Cannot read the layer at pixel %d, %d", rect.x(), rect.y());
            return CE_Failure;
        }
        for (int b = 1; b <= bands; ++b) {
            const unsigned char *from = all.data() + plane * std::size_t(b - 1);
            if (b == nBand) {
                std::memcpy(data, from, plane);
                continue;
            }
            GDALRasterBand *other = owner->GetRasterBand(b);
            if (GDALRasterBlock *cached = other->TryGetLockedBlockRef(bx, by)) {
                cached->DropLock();
                continue;
            }
            if (GDALRasterBlock *block = other->GetLockedBlockRef(bx, by, TRUE)) {
                std::memcpy(block->GetDataRef(), from, plane);
                block->DropLock();
            }
        }
        return CE_None;
    }
};

SavedDataset::SavedDataset(SavedPixels &pixels, GDALDatasetH source, int level, const QSize &block)
    : pixels(pixels), level(level), source(source)
{
    const LevelPlan &lp = pixels.level(level);
    nRasterXSize = lp.width;
    nRasterYSize = lp.height;
    eAccess = GA_ReadOnly;
    const int bands = pixels.samplePlan().bands;
    for (int b = 1; b <= bands; ++b)
        SetBand(b, new SavedBand(this, b, block));
    SetMetadataItem("INTERLEAVE", "PIXEL", "IMAGE_STRUCTURE");
    if (level == 0)
        for (int l = 1; l < pixels.levelCount(); ++l)
            overviews.push_back(std::make_unique<SavedDataset>(pixels, source, l, block));
}

// The source's square or rectangular tiles where it is tiled (as a TIFF may
// hold them), else the usual ones.
void blockOf(GDALDatasetH source, int *across, int *down)
{
    int bx = 0, by = 0;
    GDALGetBlockSize(GDALGetRasterBand(source, 1), &bx, &by);
    const bool tiled = bx < GDALGetRasterXSize(source) || by < GDALGetRasterYSize(source) || bx == by;
    auto fits = [](int s) { return s >= 16 && s <= 4096 && s % 16 == 0; };
    if (tiled && fits(bx) && fits(by)) {
        *across = bx;
        *down = by;
        return;
    }
    *across = *down = TiledSaver::BlockSize;
}

// What GDAL's progress calls report to, and the datasets whose blocks it
// forgets after each: every block is read once.
struct Copying
{
    TiledSaver::Progress *progress = nullptr;
    GDALDatasetH source = nullptr;
    SavedDataset *saved = nullptr;
};

int CPL_STDCALL onProgress(double fraction, const char *, void *data)
{
    auto *copying = static_cast<Copying *>(data);
    TiledSaver::Progress *progress = copying->progress;
    if (progress)
        progress->peakCacheBytes = std::max(progress->peakCacheBytes.load(), (long long)GDALGetCacheUsed64());
    GDALFlushCache(copying->source);
    for (const auto &overview : copying->saved->overviews) {
        overview->FlushCache(false);
        if (GDALDatasetH set = overview->pixels.level(overview->level).bands)
            GDALFlushCache(set);
    }
    if (!progress)
        return TRUE;
    const long long total = progress->total;
    progress->done = std::clamp((long long)std::llround(fraction * double(total)), 0LL, total);
    if (progress->changed)
        progress->changed();
    return progress->cancel ? FALSE : TRUE;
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
    // The original's tiles are decoded, and the new file's encoded, on every
    // core: by GDAL's own pool, whose jobs it finishes before a read or the
    // copy returns.
    ThreadSetting threads("GDAL_NUM_THREADS", "ALL_CPUS");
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

    // The source's levels that the new file keeps: its overviews, each
    // taking the edits of the layer's level of its size.
    std::vector<LevelPlan> levels(1);
    levels[0].width = width;
    levels[0].height = height;
    levels[0].reduction = 0;
    levels[0].bands = source.handle;
    const bool edited = changes && !changes->isEmpty();
    bool overviewsKept = true;
    std::vector<int> factors;
    for (int o = 0; o < GDALGetOverviewCount(first); ++o) {
        GDALRasterBandH band = GDALGetOverview(first, o);
        if (!band)
            continue;
        LevelPlan lp;
        lp.width = GDALGetRasterBandXSize(band);
        lp.height = GDALGetRasterBandYSize(band);
        lp.overview = o;
        for (int l = 1; l < 31 && lp.reduction < 0; ++l) {
            const QSize s = TileOverlay::levelSize(QSize(width, height), l);
            if (std::abs(s.width() - lp.width) <= 1 && std::abs(s.height() - lp.height) <= 1)
                lp.reduction = l;
        }
        GDALDatasetH set = GDALGetBandDataset(band);
        if (set && GDALGetRasterXSize(set) == lp.width && GDALGetRasterYSize(set) == lp.height
            && GDALGetRasterCount(set) == sourceBands)
            lp.bands = set;
        // Overviews the edits cannot be painted into are made anew.
        if (lp.reduction < 0 && edited)
            overviewsKept = false;
        factors.push_back(std::max(1, int(std::lround(double(width) / std::max(1, lp.width)))));
        levels.push_back(lp);
    }
    if (!overviewsKept)
        levels.resize(1);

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

    // The source's layout: its tiles, its compression, its overviews, and a
    // cloud-optimised file stays one.
    int blockX = 0, blockY = 0;
    blockOf(source.handle, &blockX, &blockY);
    const char *layout = GDALGetMetadataItem(source.handle, "LAYOUT", "IMAGE_STRUCTURE");
    GDALDriverH cogDriver = GDALGetDriverByName("COG");
    const bool cog = layout && QByteArray(layout) == "COG" && cogDriver && blockX == blockY;
    const QByteArray compression = compressionFor(source.handle, gtiff);
    const char *predictor = GDALGetMetadataItem(source.handle, "PREDICTOR", "IMAGE_STRUCTURE");
    if (!(compression == "DEFLATE" || compression == "LZW" || compression == "ZSTD"))
        predictor = nullptr;
    const bool withOverviews = levels.size() > 1;
    CPLStringList options;
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    options.SetNameValue("COMPRESS", compression.constData());
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    if (cog) {
        options.SetNameValue("BLOCKSIZE", QByteArray::number(blockX).constData());
        if (predictor && QByteArray(predictor) != "1")
            options.SetNameValue("PREDICTOR", QByteArray(predictor) == "3" ? "FLOATING_POINT" : "STANDARD");
        options.SetNameValue("OVERVIEWS", withOverviews ? "FORCE_USE_EXISTING" : factors.empty() ? "NONE" : "IGNORE_EXISTING");
        if (!factors.empty() && !withOverviews)
            options.SetNameValue("OVERVIEW_RESAMPLING", "AVERAGE");
    } else {
        options.SetNameValue("TILED", "YES");
        options.SetNameValue("BLOCKXSIZE", QByteArray::number(blockX).constData());
        options.SetNameValue("BLOCKYSIZE", QByteArray::number(blockY).constData());
        options.SetNameValue("INTERLEAVE", "PIXEL");
        if (predictor)
            options.SetNameValue("PREDICTOR", predictor);
        if (plan.bands >= 3)
            options.SetNameValue("PHOTOMETRIC", compression == "JPEG" && !plan.alpha ? "YCBCR" : "RGB");
        if (plan.alpha)
            options.SetNameValue("ALPHA", "UNASSOCIATED");
        // Every level's directory first, the overviews' pixels ahead of the
        // full resolution's, as GDAL lays out a copy with its overviews; it
        // writes each block as it comes, not through its block cache.
        options.SetNameValue("COPY_SRC_OVERVIEWS", "YES");
    }

    SavedPixels pixels(source.handle, plan, changes, levels, progress);
    SavedDataset saved(pixels, source.handle, 0, QSize(blockX, blockY));
    if (progress) {
        progress->total = (long long)((width + blockX - 1) / blockX) * ((height + blockY - 1) / blockY);
        progress->done = 0;
        if (progress->cancel)
            return fail(QString());
    }
    Copying copying{progress, source.handle, &saved};
    output.handle = GDALCreateCopy(cog ? cogDriver : gtiff, temporary.constData(), GDALDataset::ToHandle(&saved),
                                   FALSE, options.List(), onProgress, &copying);
    if (progress && progress->cancel)
        return fail(QString());
    if (!output.handle)
        return fail(gdalErrors.first.isEmpty() ? QStringLiteral("GDAL could not write the file") : gdalErrors.first);
    // Overviews of other factors than halvings, with edits: made anew from
    // the saved pixels.
    if (!cog && !withOverviews && !factors.empty()
        && GDALBuildOverviews(output.handle, "AVERAGE", int(factors.size()), factors.data(), 0, nullptr, onProgress,
                              &copying)
               != CE_None)
        return fail(progress && progress->cancel ? QString()
                    : gdalErrors.first.isEmpty()   ? QStringLiteral("GDAL could not write the overviews")
                                                   : gdalErrors.first);
    if (!output.close() || !gdalErrors.first.isEmpty())
        return fail(gdalErrors.first.isEmpty() ? QStringLiteral("GDAL could not finish the file") : gdalErrors.first);
    if (progress) {
        progress->done = progress->total.load();
        if (progress->changed)
            progress->changed();
    }
    return file.commit(error);
}

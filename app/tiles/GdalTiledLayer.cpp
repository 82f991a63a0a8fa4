/*
 * Opens a raster whose bands are 8-bit samples as a tiled layer with one level for each halving of
 * its size. Each reduced level is read from a matching overview in the file or, for a local file,
 * from a level file built in the background into a cache folder. open() checks the bands, fills
 * the shared list of levels and registers the layer with the loader, whose results come back
 * through received(). The builder reports back through queued calls to levelBuilt() and to the end
 * of building. compose() asks the loader for tiles in rank order within a frame, and edits go
 * through the overlay, which reads unchanged tiles with readOriginal().
 */
#include "GdalTiledLayer.h"

#include "LevelBuilder.h"
#include "LevelCache.h"
#include "ObjectStore.h"
#include "TileComposer.h"
#include "TileThreads.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gdal.h>
#include <cpl_error.h>

#include <cmath>

namespace {

// Key of a failed tile in m_failed: level 2, x 3, y 5 gives "2/3/5".
QString tileName(int level, int x, int y)
{
    return QStringLiteral("%1/%2/%3").arg(level).arg(x).arg(y);
}

// Levels halve, rounding up, down to a single tile.
int levelCountFor(const QSize &size)
{
    int count = 1;
    qint64 w = size.width(), h = size.height();
    // Counts level 0 plus one for each halving until both sides fit in a tile. If the tile size
    // were 256, 1000 x 600 would halve to 500 x 300 and then 250 x 150, giving 3 levels; a size
    // already within one tile gives 1. qint64 keeps w + 1 from overflowing at int's maximum.
    while (std::max(w, h) > TileCache::tileSize) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        ++count;
    }
    return count;
}

} // namespace

std::unique_ptr<GdalTiledLayer> GdalTiledLayer::open(const QString &source, QString *error)
{
    // Every failure returns null through fail, which sets *error only when a pointer was given.
    auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return nullptr;
    };
    const QByteArray name = TileReading::gdalName(source);
    // The dataset is opened here only to read its header, bands and overviews; the builder reopens
    // levels by their openName.
    GDALDatasetH ds = TileReading::openShared(name);
    if (!ds) {
        // Credentials never reach a message; the next open asks the server again.
        const QString why = ObjectStore::withoutSecrets(QString::fromUtf8(CPLGetLastErrorMsg()).trimmed());
        TileReading::forgetServedBytes(name);
        return fail(why.isEmpty() ? QStringLiteral("Cannot open %1.").arg(source)
                                  : QStringLiteral("Cannot open %1: %2").arg(source, why));
    }
    // Closes the header dataset on every way out of open, failures included.
    struct Closer
    {
        GDALDatasetH ds;
        ~Closer() { TileReading::close(ds); }
    } closer{ds};

    const int bands = GDALGetRasterCount(ds);
    const QSize size(GDALGetRasterXSize(ds), GDALGetRasterYSize(ds));
    // A layer with no bands, or with a zero width or height, is refused.
    if (bands < 1 || size.isEmpty())
        return fail(QStringLiteral("%1 has no pixels to show.").arg(source));
    // Pixel kinds below use at most the first four bands, so only those are checked for 8-bit
    // samples.
    for (int b = 1; b <= std::min(bands, 4); ++b) {
        const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(ds, b));
        if (type != GDT_Byte)
            return fail(QStringLiteral("%1 has %2 samples; only layers of 8-bit samples can be opened.")
                            .arg(source, QString::fromLatin1(GDALGetDataTypeName(type))));
    }

    LevelSource base;
    base.openName = name;
    base.width = size.width();
    base.height = size.height();
    GDALRasterBandH first = GDALGetRasterBand(ds, 1);
    // The band count picks the pixel kind. One band is a palette when it is palette-indexed and
    // has a table, and gray otherwise. Two bands are gray with alpha and three are RGB. Four or
    // more are RGBA only when band 4 is marked as alpha, and RGB otherwise.
    if (bands == 1) {
        GDALColorTableH table = GDALGetRasterColorTable(first);
        if (GDALGetRasterColorInterpretation(first) == GCI_PaletteIndex && table) {
            auto palette = std::make_shared<QVector<QRgb>>();
            for (int i = 0; i < GDALGetColorEntryCount(table); ++i) {
                const GDALColorEntry *e = GDALGetColorEntry(table, i);
                // c1 to c4 are taken as red, green, blue and alpha, so palette index i maps to
                // entry i.
                palette->append(qRgba(e->c1, e->c2, e->c3, e->c4));
            }
            base.palette = palette;
            base.kind = PixelKind::Palette;
        } else {
            base.kind = PixelKind::Gray;
        }
    } else if (bands == 2) {
        base.kind = PixelKind::GrayAlpha;
    } else if (bands == 3) {
        base.kind = PixelKind::Rgb;
    } else {
        base.kind = GDALGetRasterColorInterpretation(GDALGetRasterBand(ds, 4)) == GCI_AlphaBand ? PixelKind::Rgba
                                                                                                 : PixelKind::Rgb;
    }

    std::unique_ptr<GdalTiledLayer> layer(new GdalTiledLayer);
    layer->m_threads = &TileThreads::current();
    layer->m_source = source;
    layer->m_size = size;
    layer->m_id = TileCache::newLayerId();
    double transform[6];
    // Without a geotransform, m_geo keeps its default.
    if (GDALGetGeoTransform(ds, transform) == CE_None) {
        for (int i = 0; i < 6; ++i)
            layer->m_geo.transform[size_t(i)] = transform[i];
        const char *wkt = GDALGetProjectionRef(ds);
        layer->m_geo.wkt = QString::fromUtf8(wkt ? wkt : "");
    }

    // Each level from the file's overview of its size, where there is one.
    auto levels = std::make_shared<std::vector<LevelSource>>();
    levels->push_back(base);
    const int count = levelCountFor(size);
    const int overviews = GDALGetOverviewCount(first);
    bool missing = false;
    for (int l = 1; l < count; ++l) {
        LevelSource level = base;
        // Level l is the size divided by 2^l and rounded up, which equals the repeated halving of
        // levelCountFor: a width of 1000 gives 500, 250 and then 125.
        level.width = int((qint64(size.width()) + (qint64(1) << l) - 1) >> l);
        level.height = int((qint64(size.height()) + (qint64(1) << l) - 1) >> l);
        level.overview = -1;
        // The first overview within one pixel of the wanted size on both sides is taken, and the
        // level takes its exact size. A width of 1001 wants 501 at level 1, so an overview 500
        // wide is accepted.
        for (int o = 0; o < overviews; ++o) {
            GDALRasterBandH ov = GDALGetOverview(first, o);
            if (ov && std::abs(GDALGetRasterBandXSize(ov) - level.width) <= 1
                && std::abs(GDALGetRasterBandYSize(ov) - level.height) <= 1) {
                level.overview = o;
                level.width = GDALGetRasterBandXSize(ov);
                level.height = GDALGetRasterBandYSize(ov);
                break;
            }
        }
        // A level with no matching overview is unavailable until it is built.
        if (level.overview < 0) {
            level.available = false;
            missing = true;
        }
        levels->push_back(level);
    }

    // Levels a local file lacks are built into the cache folder, named after
    // the file's path, size and time.
    const QFileInfo file(source);
    if (missing && file.isFile()) {
        // The key changes when the file is moved, resized or rewritten, so level files built for
        // an older state of it are not reused; its SHA-1 in hex names the folder.
        const QByteArray key = (file.absoluteFilePath() + QLatin1Char('|') + QString::number(file.size())
                                + QLatin1Char('|') + QString::number(file.lastModified().toMSecsSinceEpoch()))
                                   .toUtf8();
        const QString folder = LevelCache::root() + QLatin1Char('/')
            + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
        QDir().mkpath(folder);
        LevelCache::markUsed(folder);
        layer->m_levelFolder = folder;
        for (int l = 1; l < count; ++l) {
            LevelSource &level = (*levels)[size_t(l)];
            if (level.overview >= 0)
                continue;
            // Each missing level gets its own levelN.tif. The builder writes these as three 8-bit
            // bands, hence the RGB kind and no palette.
            level.openName = (folder + QStringLiteral("/level%1.tif").arg(l)).toUtf8();
            level.kind = PixelKind::Rgb;
            level.palette.reset();
            // A level file left by an earlier build is ready at once, and only absent files are
            // left for the builder.
            level.available = QFileInfo::exists(QString::fromUtf8(level.openName));
        }
    } else if (missing) {
        // Levels of a source that cannot be cached end at its first missing
        // overview: finer levels stand in beyond.
        size_t kept = 1;
        // Keeps the leading run of available levels: with available, available, missing,
        // available, two are kept.
        while (kept < levels->size() && (*levels)[kept].available)
            ++kept;
        levels->resize(kept);
    }
    layer->m_levels = levels;

    // The callback captures a raw pointer, so the layer must leave the loader before it is
    // destroyed, as the destructor does.
    GdalTiledLayer *self = layer.get();
    layer->m_threads->loader().addLayer(layer->m_id, layer->m_levels,
                                    [self](int level, int x, int y, TileLoader::Outcome outcome) {
                                        self->received(level, x, y, outcome);
                                    });
    layer->startBuilding();
    return layer;
}

GdalTiledLayer::~GdalTiledLayer()
{
    // Resetting the builder first cancels and joins its thread, so no done or finished callback
    // runs during the rest of the teardown.
    m_builder.reset();
    if (m_threads)
        m_threads->loader().removeLayer(m_id);
    TileCache::instance().removeLayer(m_id);
    // m_syncHandle is null unless readOriginal has read from the file.
    TileReading::close(m_syncHandle);
}

TileLoader &GdalTiledLayer::loader() const
{
    return m_threads->loader();
}

void GdalTiledLayer::startBuilding()
{
    // A builder is made only when some level is unavailable; without one, levelProgress reports 1.
    bool needed = false;
    for (const LevelSource &level : *m_levels)
        needed = needed || !level.available;
    if (!needed)
        return;
    // The builder stops before this layer goes, and the queued calls die with it.
    m_building = true;
    m_builder = std::make_unique<LevelBuilder>(
        *m_levels,
        [this](int level) {
            // Both callbacks run on the builder's thread, so each hands its work to this object's
            // thread through a queued call.
            QMetaObject::invokeMethod(
                this,
                [this, level] {
                    levelBuilt(level);
                },
                Qt::QueuedConnection);
        },
        [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // After a stop, levelsFinished has already gone out and m_building is false,
                    // so the late end of building sends no second signal.
                    if (!m_building)
                        return;
                    m_building = false;
                    emit levelsFinished();
                },
                Qt::QueuedConnection);
        });
}

double GdalTiledLayer::levelProgress() const
{
    return m_builder ? m_builder->progress() : 1.0;
}

void GdalTiledLayer::stopBuildingLevels()
{
    if (!m_building)
        return;
    m_builder->cancel();
    m_building = false;
    // m_stopped is set when any level is still unavailable, and stays set once true.
    for (const LevelSource &level : *m_levels)
        m_stopped = m_stopped || !level.available;
    emit levelsFinished();
}

void GdalTiledLayer::levelBuilt(int level)
{
    // A level that was finished as the stop came is kept all the same.
    auto levels = std::make_shared<std::vector<LevelSource>>(*m_levels);
    (*levels)[size_t(level)].available = true;
    m_levels = levels;
    m_threads->loader().setLevels(m_id, m_levels);
    emit levelsChanged();
    // The whole layer is marked as arrived, since a new level changes what every zoom can draw.
    emit tilesArrived(QRectF(QPointF(0, 0), QSizeF(m_size)));
}

bool GdalTiledLayer::levelAvailable(int level) const
{
    // Levels out of range read as unavailable.
    return level >= 0 && level < levelCount() && (*m_levels)[size_t(level)].available;
}

int GdalTiledLayer::levelFor(double footprint) const
{
    return TileComposer::levelFor(footprint, levelCount());
}

bool GdalTiledLayer::compose(const PixelMapping &mapping, QImage &target, const QRect &targetRect)
{
    TileLoader &loader = m_threads->loader();
    // The first compose in a frame, or any compose outside a frame, starts a new request round at
    // rank 0.
    if (m_frame == 0) {
        loader.beginCompose(m_id);
        m_rank = 0;
    }
    TileComposer::Source source;
    source.layer = m_id;
    source.size = m_size;
    source.levels = m_levels.get();
    source.overlay = m_overlay.isEmpty() ? nullptr : &m_overlay;
    source.helpers = &m_threads->composeHelpers();
    // The composer learns of failed tiles by looking up their names in m_failed.
    source.failed = [this](const TileKey &key) {
        return !m_failed.isEmpty() && m_failed.contains(tileName(key.level, key.x, key.y));
    };
    const TileComposer::Result result = TileComposer::compose(source, mapping, target, targetRect);
    loader.request(result.wanted, m_rank);
    // Ranks run on across the calls of a frame: if the first compose asked for 5 tiles, the second
    // starts at rank 5.
    m_rank += int(result.wanted.size());
    return result.complete;
}

void GdalTiledLayer::beginFrame()
{
    // Frames nest. Only the outermost beginFrame starts a round, and endFrame never takes the
    // depth below zero.
    if (m_frame++ == 0) {
        m_threads->loader().beginCompose(m_id);
        m_rank = 0;
    }
}

void GdalTiledLayer::endFrame()
{
    m_frame = std::max(0, m_frame - 1);
}

void GdalTiledLayer::received(int level, int x, int y, TileLoader::Outcome outcome)
{
    // NoRoom leaves nothing to record or redraw.
    if (outcome == TileLoader::NoRoom)
        return;
    if (outcome == TileLoader::Failed) {
        m_failed.insert(tileName(level, x, y));
        emit missingChanged(m_failed.size());
    }
    // A tile of level l covers tileSize * 2^l level-0 pixels on each side. With 256-pixel tiles,
    // tile (1, 0) of level 2 covers x 1024 to 2048, clipped to the layer.
    const double s = std::ldexp(double(TileCache::tileSize), level);
    emit tilesArrived(QRectF(x * s, y * s, s, s).intersected(QRectF(QPointF(0, 0), QSizeF(m_size))));
}

void GdalTiledLayer::retry()
{
    // Bytes of a server that sent wrong or cut ones are fetched again.
    for (const LevelSource &level : *m_levels)
        TileReading::forgetServedBytes(level.openName);
    // Reads failing now began before the retry: they are asked for again.
    m_threads->loader().forgetFailures(m_id);
    // The loader forgets its failures even when none were recorded here, but the signals go out
    // only when some tile had failed.
    if (m_failed.isEmpty())
        return;
    m_failed.clear();
    emit missingChanged(0);
    emit tilesArrived(QRectF(QPointF(0, 0), QSizeF(m_size)));
}

void GdalTiledLayer::readOriginal(int x, int y, QImage &tile)
{
    const int s = TileCache::tileSize;
    // A level-0 tile already in the cache is taken without reading the file.
    if (TilePtr cached = TileCache::instance().find(TileKey{m_id, 0, x, y})) {
        tile = cached->copy();
        return;
    }
    // Edits read their tiles at once, on this thread, through a handle of its own.
    if (!m_syncHandle)
        m_syncHandle = TileReading::openShared((*m_levels)[0].openName);
    const LevelSource &base = (*m_levels)[0];
    // Edge tiles are clipped to the image, and s is passed as the buffer's row length in pixels.
    const QRect rect = QRect(x * s, y * s, s, s).intersected(QRect(0, 0, base.width, base.height));
    if (!TileReading::readRect(m_syncHandle, base, rect, reinterpret_cast<quint32 *>(tile.bits()), s)) {
        // A failed read fills the tile with the composer's pattern, so a reused buffer never keeps
        // another tile's pixels.
        for (int yy = 0; yy < s; ++yy) {
            quint32 *row = reinterpret_cast<quint32 *>(tile.scanLine(yy));
            for (int xx = 0; xx < s; ++xx)
                row[xx] = TileComposer::pattern(xx, yy);
        }
    }
}

QImage GdalTiledLayer::readPixels(const QRect &rect)
{
    // Pixels outside the layer stay white; a rect too large to allocate gives a null image.
    QImage out(rect.size(), QImage::Format_RGB32);
    if (out.isNull())
        return out;
    out.fill(Qt::white);
    const QRect inside = rect.intersected(QRect(QPoint(0, 0), m_size));
    if (inside.isEmpty())
        return out;
    const int s = TileCache::tileSize;
    QImage scratch(s, s, QImage::Format_RGB32);
    // Tile indices come from the inclusive corners of the inside rect: with 256-pixel tiles, x 250
    // to 600 spans tiles 0 to 2.
    for (int ty = inside.top() / s; ty <= inside.bottom() / s; ++ty) {
        for (int tx = inside.left() / s; tx <= inside.right() / s; ++tx) {
            // Edited tiles come from the overlay, and the others are read from the file into one
            // scratch tile reused by every pass of the loop.
            const QImage *tile = m_overlay.tile(tx, ty);
            if (!tile) {
                readOriginal(tx, ty, scratch);
                tile = &scratch;
            }
            const QRect part = inside.intersected(QRect(tx * s, ty * s, s, s));
            for (int y = part.top(); y <= part.bottom(); ++y) {
                // The offsets turn layer coordinates into the tile's and into out's; both hold
                // 32-bit pixels, so each row is a plain copy.
                const QRgb *from = reinterpret_cast<const QRgb *>(tile->constScanLine(y - ty * s)) + (part.left() - tx * s);
                QRgb *to = reinterpret_cast<QRgb *>(out.scanLine(y - rect.top())) + (part.left() - rect.left());
                std::copy(from, from + part.width(), to);
            }
        }
    }
    return out;
}

void GdalTiledLayer::writePixels(const QPoint &at, const QImage &pixels)
{
    const QRect changed = m_overlay.write(at, pixels, m_size);
    // Only a non-empty changed area is redrawn.
    if (!changed.isEmpty())
        emit tilesArrived(QRectF(changed));
}

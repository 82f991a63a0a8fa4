#ifndef GDALTILEDLAYER_H
#define GDALTILEDLAYER_H

#include "TileCache.h"
#include "TileLoader.h"
#include "TileOverlay.h"
#include "TileReading.h"
#include "TiledLayer.h"

#include <QSet>

#include <memory>
#include <mutex>
#include <vector>

class LevelBuilder;
class TileThreads;

// A tiled layer of anything GDAL reads: files of any size, COGs over
// HTTP, XYZ tile services. Levels come from the file's overviews, or are
// built into level files in the user's cache folder, in the background,
// when a local file has none.
class GdalTiledLayer : public TiledLayer
{
    Q_OBJECT

public:
    // Opens `source` (a path, an http(s) URL, an XYZ template or any name
    // GDAL opens). Reads the file's header on this thread: for a URL that
    // is a request or two. Null with `error` set on failure.
    static std::unique_ptr<GdalTiledLayer> open(const QString &source, QString *error = nullptr);
    ~GdalTiledLayer() override;

    QString source() const override { return m_source; }
    QSize size() const override { return m_size; }
    int levelCount() const override { return int(m_levels->size()); }
    GeoReference georeference() const override { return m_geo; }

    bool compose(const PixelMapping &mapping, QImage &target, const QRect &targetRect) override;
    void beginFrame() override;
    void endFrame() override;

    int missingTiles() const override { return m_failed.size(); }
    void retry() override;

    QImage readPixels(const QRect &rect) override;
    void writePixels(const QPoint &at, const QImage &pixels) override;
    bool modified() const override { return !m_overlay.isEmpty(); }
    const TileOverlay *changes() const override { return &m_overlay; }

    // The level drawn for a footprint of `footprint` level-0 pixels: the
    // coarsest whose pixels are no larger than that.
    int levelFor(double footprint) const;
    // Whether level `level` can be read now (built levels arrive later).
    bool levelAvailable(int level) const;
    // Whether reduced levels are still being built for this layer (until
    // the end is taken up on this thread, or a stop).
    bool buildingLevels() const { return m_building; }
    // The share of the missing levels built so far (0 to 1).
    double levelProgress() const;
    // Stops building levels: those built stay, the others are not there, and
    // the layer shows what the levels it has give. Does not wait.
    void stopBuildingLevels();
    // Whether a stop left levels unbuilt.
    bool levelsStopped() const { return m_stopped; }
    // Where this layer's built levels are kept (empty when it needs none).
    QString levelFolder() const { return m_levelFolder; }
    quint64 id() const { return m_id; }
    // Where each level is read (shared with the workers; replaced, never
    // changed, when a built level arrives).
    TileLoader::Levels levels() const { return m_levels; }
    // The loader that reads this layer's tiles.
    TileLoader &loader() const;

signals:
    // A built level became available.
    void levelsChanged();
    // Building levels ended: all built, failed or stopped.
    void levelsFinished();

private:
    GdalTiledLayer() = default;
    void received(int level, int x, int y, TileLoader::Outcome outcome);
    void levelBuilt(int level);
    void startBuilding();

    // The owner of the threads that read and compose this layer.
    TileThreads *m_threads = nullptr;
    QString m_source;
    QSize m_size;
    GeoReference m_geo;
    quint64 m_id = 0;
    TileLoader::Levels m_levels;
    QSet<QString> m_failed; // "level/x/y"
    TileOverlay m_overlay{[this](int x, int y, QImage &tile) { readOriginal(x, y, tile); }};
    QString m_levelFolder;
    std::unique_ptr<LevelBuilder> m_builder;
    bool m_building = false;
    bool m_stopped = false;
    // A handle of the GUI thread's own, for edits of local files.
    GDALDatasetH m_syncHandle = nullptr;
    // Within a frame: its depth, and the rank of the next tile asked for.
    int m_frame = 0;
    int m_rank = 0;

    void readOriginal(int x, int y, QImage &tile);
};

#endif

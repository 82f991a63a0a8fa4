#ifndef IMAGETILEDLAYER_H
#define IMAGETILEDLAYER_H

#include "TiledLayer.h"

#include <QSet>
#include <QVector>


// A tiled layer over a picture in memory, for tests of the view: the same
// levels and tiles as a file's, with the coarsest level at hand from the
// start and every finer tile arriving only after it was asked for (after
// `delayMs`, on the event loop), or failing while the layer is set to fail.
class ImageTiledLayer : public TiledLayer
{
public:
    explicit ImageTiledLayer(const QImage &picture, const GeoReference &geo = GeoReference(), int delayMs = 0,
                             int tileSize = 64);

    QString source() const override { return name; }
    QSize size() const override { return levels[0].size(); }
    int levelCount() const override { return int(levels.size()); }
    GeoReference georeference() const override { return geo; }
    bool compose(const PixelMapping &mapping, QImage &target, const QRect &targetRect) override;
    int missingTiles() const override { return int(failed.size()); }
    void retry() override;
    QImage readPixels(const QRect &rect) override;
    void writePixels(const QPoint &at, const QImage &pixels) override;
    bool modified() const override { return changed; }

    void setSource(const QString &source) { name = source; }
    // While set, every tile asked for fails (a dead server).
    void setFailing(bool fail) { failing = fail; }
    // While held, tiles asked for wait; released, they arrive.
    void hold() { held = true; }
    void release();
    // Tiles asked for so far, at any level.
    int requests() const { return asked; }
    // Whether every tile of `level` has arrived.
    bool levelResident(int level) const;

private:
    // Level, tile column and tile row in one number.
    using Key = quint64;
    static Key key(int level, int tx, int ty) { return (quint64(level) << 56) | (quint64(tx) << 28) | quint64(ty); }
    void ask(Key k);
    void deliver();
    void reduce(int level, const QRect &levelRect);
    QRgb sample(int level, double x, double y) const;

    QVector<QImage> levels;
    GeoReference geo;
    int delay;
    int tile;
    QString name = QStringLiteral("memory");
    QSet<Key> resident;
    QSet<Key> pending;
    QSet<Key> failed;
    bool failing = false;
    bool held = false;
    bool changed = false;
    int asked = 0;
};

#endif

#ifndef TILEDLAYER_H
#define TILEDLAYER_H

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
#include <functional>

class TileOverlay;

// Where a layer lies on the ground: GDAL's six-number geotransform (pixel
// corner to map coordinate) and the coordinate system as WKT. Empty when
// the file carries none.
struct GeoReference
{
    std::array<double, 6> transform{{0, 1, 0, 0, 0, 1}};
    QString wkt;
    bool valid() const { return !wkt.isEmpty(); }
    // The map coordinate of a (fractional) level-0 pixel position.
    QPointF toMap(const QPointF &pixel) const
    {
        return QPointF(transform[0] + pixel.x() * transform[1] + pixel.y() * transform[2],
                       transform[3] + pixel.x() * transform[4] + pixel.y() * transform[5]);
    }
};

// Where each pixel of a target image reads a layer: target pixel centre
// (x + 0.5, y + 0.5) to a level-0 layer position, with the size of a target
// pixel's footprint on the layer (level-0 pixels across, for the choice of
// level and the area filter). Affine when both are on one map grid;
// otherwise `exact` (when set) is the warp, to be followed within a fraction
// of a pixel.
struct PixelMapping
{
    // layer = origin + x * dx + y * dy, for target point (x, y).
    QPointF origin;
    QPointF dx{1, 0};
    QPointF dy{0, 1};
    std::function<QPointF(const QPointF &target)> exact;
    // Each target pixel takes the pixel under its centre instead of a
    // blend: zoomed far in, the layer's pixels show as squares.
    bool nearest = false;
    static PixelMapping rect(const QRectF &layerRect, const QSize &target)
    {
        PixelMapping m;
        m.origin = layerRect.topLeft();
        m.dx = QPointF(layerRect.width() / target.width(), 0);
        m.dy = QPointF(0, layerRect.height() / target.height());
        return m;
    }
};

// A layer read by tiles, at any size, from a file or a server. Its pixels
// come at levels (level l is the layer reduced 2^l times by area averaging,
// sizes rounded up) in square tiles, through a shared cache with a byte
// budget, read by worker threads: nothing here ever waits for a file or a
// server on the caller's thread.
//
// Edits go into a sparse set of changed level-0 tiles over the original;
// the levels above follow them.
class TiledLayer : public QObject
{
    Q_OBJECT

public:
    ~TiledLayer() override = default;

    // The file name or URL the layer was opened from.
    virtual QString source() const = 0;
    virtual QSize size() const = 0;
    virtual int levelCount() const = 0;
    virtual GeoReference georeference() const = 0;

    // Draws `targetRect` of `target` (Format_RGB32) through `mapping`, from
    // the coarsest level at least as fine as the footprint (never a coarser
    // one magnified), area-averaged where it reduces
    // and bilinear where it magnifies, seamless across tiles. Where that
    // level's tile is not in memory a coarser one stands in and the wanted
    // one is asked for; where none is, a neutral pattern. Target pixels that
    // fall outside the layer are left as they are. Never waits for a tile.
    // Returns true when everything drawn was at the wanted level.
    virtual bool compose(const PixelMapping &mapping, QImage &target, const QRect &targetRect) = 0;

    // Composes between these two make one picture: the tiles they ask for
    // are asked for together, in the order of the composes, and stay asked
    // for until the picture after the next one begins. Outside a frame each
    // compose is a picture of its own.
    virtual void beginFrame() {}
    virtual void endFrame() {}
    struct Frame
    {
        explicit Frame(TiledLayer *layer) : layer(layer)
        {
            if (layer)
                layer->beginFrame();
        }
        ~Frame()
        {
            if (layer)
                layer->endFrame();
        }
        Frame(const Frame &) = delete;
        Frame &operator=(const Frame &) = delete;
        TiledLayer *layer;
    };

    // Tiles that could not be read (a missing, corrupt or unanswered tile)
    // since the last retry.
    virtual int missingTiles() const = 0;
    // Asks again for the tiles that failed.
    virtual void retry() = 0;

    // Editing: a copy of level-0 pixels of `rect`, and writing them back.
    // Writes land in the changed tiles; the levels above follow.
    virtual QImage readPixels(const QRect &rect) = 0;
    virtual void writePixels(const QPoint &at, const QImage &pixels) = 0;
    virtual bool modified() const = 0;
    // The changed tiles over the original, for saving; null when the layer
    // keeps none.
    virtual const TileOverlay *changes() const { return nullptr; }

signals:
    // Better pixels arrived for `layerRect` (level-0 pixels): compose again.
    void tilesArrived(const QRectF &layerRect);
    // The count of missing tiles changed.
    void missingChanged(int count);
};

#endif

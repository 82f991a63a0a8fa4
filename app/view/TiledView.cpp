// Tiled layers in the view: the base view composed from a tiled base layer,
// the lens's source picture composed from a tiled layer for the output, tile
// arrivals, missing tiles, georeferenced alignment and the map coordinate
// under the pointer. Nothing here reads a file or waits for a server: every
// compose takes what the tile cache holds and asks for the rest.
#include "DataSets.h"

#include "LayerOpening.h"
#include "MainWindow.h"
#include "TiledLayers.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmImageBuffers.h"

#include <QTimer>

#include <ogr_spatialref.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The lens's source picture never grows past this many pixels.
const qint64 windowPixelLimit = qint64(32) << 20;
// Grid step (window pixels) at which a warp between two coordinate systems
// is computed exactly; between the grid points it is interpolated.
const int warpStep = 16;

// Moves the pixels of `image` by (dx, dy), leaving the uncovered strips as they were.
void scrollPixels(QImage &image, int dx, int dy)
{
    const int w = image.width() - std::abs(dx);
    const int h = image.height() - std::abs(dy);
    if (w <= 0 || h <= 0)
        return;
    const int stride = int(image.bytesPerLine() / 4);
    auto *pixels = reinterpret_cast<std::uint32_t *>(image.bits());
    const int fromX = dx > 0 ? 0 : -dx;
    const int toX = dx > 0 ? dx : 0;
    for (int k = 0; k < h; ++k) {
        // Rows in the order that never reads one already overwritten.
        const int y = dy > 0 ? image.height() - 1 - k : k;
        std::memmove(pixels + std::ptrdiff_t(y) * stride + toX, pixels + std::ptrdiff_t(y - dy) * stride + fromX,
                     sizeof(std::uint32_t) * std::size_t(w));
    }
}

// The affine map `outer` after `inner` (both target point to position).
PixelMapping chained(const PixelMapping &inner, const PixelMapping &outer)
{
    PixelMapping m;
    auto apply = [&](const QPointF &p) { return outer.origin + p.x() * outer.dx + p.y() * outer.dy; };
    m.origin = apply(inner.origin);
    m.dx = apply(inner.origin + inner.dx) - m.origin;
    m.dy = apply(inner.origin + inner.dy) - m.origin;
    return m;
}

// `warp` after the affine `inner`, sampled on a grid over `size` and
// interpolated between its points.
PixelMapping gridWarp(const PixelMapping &inner, const std::function<QPointF(const QPointF &)> &warp, const QSize &size)
{
    const int nx = size.width() / warpStep + 2;
    const int ny = size.height() / warpStep + 2;
    auto points = std::make_shared<std::vector<QPointF>>(std::size_t(nx) * std::size_t(ny));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const QPointF t(i * warpStep, j * warpStep);
            (*points)[std::size_t(j) * nx + i] = warp(inner.origin + t.x() * inner.dx + t.y() * inner.dy);
        }
    PixelMapping m;
    // The footprint at the middle, for the choice of level.
    const QPointF c((nx / 2) * warpStep, (ny / 2) * warpStep);
    const QPointF a = (*points)[std::size_t(ny / 2) * nx + nx / 2];
    m.origin = a - c.x() / warpStep * ((*points)[std::size_t(ny / 2) * nx + nx / 2 + 1] - a)
               - c.y() / warpStep * ((*points)[std::size_t(ny / 2 + 1) * nx + nx / 2] - a);
    m.dx = ((*points)[std::size_t(ny / 2) * nx + nx / 2 + 1] - a) / warpStep;
    m.dy = ((*points)[std::size_t(ny / 2 + 1) * nx + nx / 2] - a) / warpStep;
    m.exact = [points, nx, ny](const QPointF &t) {
        const double gx = std::clamp(t.x() / warpStep, 0.0, double(nx - 1) - 1e-9);
        const double gy = std::clamp(t.y() / warpStep, 0.0, double(ny - 1) - 1e-9);
        const int i = int(gx);
        const int j = int(gy);
        const double fx = gx - i;
        const double fy = gy - j;
        const QPointF *row = points->data() + std::size_t(j) * nx + i;
        const QPointF top = row[0] * (1 - fx) + row[1] * fx;
        const QPointF bottom = row[nx] * (1 - fx) + row[nx + 1] * fx;
        return top * (1 - fy) + bottom * fy;
    };
    return m;
}

bool invertGeotransform(const std::array<double, 6> &t, std::array<double, 6> &inverse)
{
    const double det = t[1] * t[5] - t[2] * t[4];
    if (std::abs(det) < 1e-300)
        return false;
    inverse[1] = t[5] / det;
    inverse[2] = -t[2] / det;
    inverse[4] = -t[4] / det;
    inverse[5] = t[1] / det;
    inverse[0] = -(inverse[1] * t[0] + inverse[2] * t[3]);
    inverse[3] = -(inverse[4] * t[0] + inverse[5] * t[3]);
    return true;
}

std::shared_ptr<OGRSpatialReference> spatialReference(const QString &wkt)
{
    auto srs = std::make_shared<OGRSpatialReference>();
    // Map coordinates in the geotransform's order: easting (or longitude) first.
    srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    if (srs->importFromWkt(wkt.toUtf8().constData()) != OGRERR_NONE)
        return nullptr;
    return srs;
}

} // namespace

std::function<QPointF(const QPointF &)> alignByGeoreference(const GeoReference &base, const GeoReference &lens,
                                                            bool *affine)
{
    if (affine)
        *affine = false;
    std::array<double, 6> toLens{};
    if (!base.valid() || !lens.valid() || !invertGeotransform(lens.transform, toLens))
        return {};
    const auto baseSrs = spatialReference(base.wkt);
    const auto lensSrs = spatialReference(lens.wkt);
    if (!baseSrs || !lensSrs)
        return {};
    auto lensPixel = [toLens](double x, double y) {
        return QPointF(toLens[0] + x * toLens[1] + y * toLens[2], toLens[3] + x * toLens[4] + y * toLens[5]);
    };
    if (baseSrs->IsSame(lensSrs.get())) {
        if (affine)
            *affine = true;
        return [base, lensPixel](const QPointF &p) {
            const QPointF m = base.toMap(p);
            return lensPixel(m.x(), m.y());
        };
    }
    std::shared_ptr<OGRCoordinateTransformation> transform(
        OGRCreateCoordinateTransformation(baseSrs.get(), lensSrs.get()));
    if (!transform)
        return {};
    return [base, lensPixel, transform](const QPointF &p) {
        const QPointF m = base.toMap(p);
        double x = m.x();
        double y = m.y();
        if (!transform->Transform(1, &x, &y))
            return QPointF(-1e9, -1e9);
        return lensPixel(x, y);
    };
}

QString mapCoordinateText(const GeoReference &geo, const QPointF &pixel)
{
    if (!geo.valid())
        return QString();
    const QPointF m = geo.toMap(pixel);
    const auto srs = spatialReference(geo.wkt);
    if (srs && srs->IsGeographic())
        return QStringLiteral("Lon %1  Lat %2").arg(m.x(), 0, 'f', 6).arg(m.y(), 0, 'f', 6);
    return QStringLiteral("E %1  N %2").arg(m.x(), 0, 'f', 1).arg(m.y(), 0, 'f', 1);
}

TiledLayer *DataSets::tiledBase() const
{
    return tiles->base.get();
}

TiledLayer *DataSets::tiledLens() const
{
    return tiles->lens.get();
}

QSize DataSets::baseLayerSize() const
{
    return tiles->base ? tiles->base->size() : baseFullImage.size();
}

QSize DataSets::lensLayerSize() const
{
    return tiles->lens ? tiles->lens->size() : lensLayerImage.size();
}

bool DataSets::hasBaseLayer() const
{
    return tiles->base || !baseFullImage.isNull();
}

void DataSets::adoptTiledLayers(std::unique_ptr<TiledLayer> base, std::unique_ptr<TiledLayer> lens)
{
    // The window may show a layer about to go: it is composed again.
    tiles->windowCurrent = false;
    tiles->base = std::move(base);
    tiles->lens = std::move(lens);
    for (TiledLayer *layer : {tiles->base.get(), tiles->lens.get()}) {
        if (!layer)
            continue;
        connect(layer, &TiledLayer::tilesArrived, this, [this, layer](const QRectF &r) { tilesArrived(layer, r); });
        connect(layer, &TiledLayer::missingChanged, this, [this] { showTileStatus(); });
    }
    tiles->baseToLens = {};
    tiles->alignedAffine = false;
    if (tiles->base && tiles->lens) {
        tiles->baseToLens = alignByGeoreference(tiles->base->georeference(), tiles->lens->georeference(),
                                                &tiles->alignedAffine);
        if (tiles->alignedAffine) {
            PixelMapping m;
            m.origin = tiles->baseToLens(QPointF(0, 0));
            m.dx = tiles->baseToLens(QPointF(1, 0)) - m.origin;
            m.dy = tiles->baseToLens(QPointF(0, 1)) - m.origin;
            tiles->affineAlignment = m;
        }
    }
    showTileStatus();
}

void DataSets::composeBaseView(const QRect &rect)
{
    const QSize layer = tiles->base->size();
    const QRect picture = port.pictureRect();
    PixelMapping m;
    m.origin = port.worldToLayer(QPointF(0, 0), layer);
    m.dx = QPointF(double(layer.width()) / picture.width(), 0);
    m.dy = QPointF(0, double(layer.height()) / picture.height());
    tiles->base->compose(m, baseViewImage, rect & baseViewImage.rect());
}

TiledLayer *DataSets::windowLayer() const
{
    return tiles->windowShowsLens ? tiles->lens.get() : tiles->base.get();
}

int DataSets::lensWindowFactor() const
{
    // The lens's magnification, in whole steps, within the pixel limit.
    int f = 1;
    if (lensIn == 1 && theLens)
        f = std::clamp(int(std::ceil(theLens->magnification(space->viewDistance) - 0.01f)), 1, 8);
    while (f > 1 && qint64(viewW) * f * qint64(viewH) * f > windowPixelLimit)
        --f;
    return f;
}

PixelMapping DataSets::lensWindowMapping(int factor) const
{
    // Window pixel centre t is world point t / factor.
    TiledLayer *layer = windowLayer();
    const bool aligned = tiles->windowShowsLens && tiles->baseToLens;
    const QSize size = aligned ? baseLayerSize() : layer->size();
    const QRect picture = port.pictureRect();
    PixelMapping m;
    m.origin = port.worldToLayer(QPointF(0, 0), size);
    m.dx = QPointF(double(size.width()) / picture.width() / factor, 0);
    m.dy = QPointF(0, double(size.height()) / picture.height() / factor);
    if (!aligned)
        return m;
    if (tiles->alignedAffine)
        return chained(m, tiles->affineAlignment);
    return gridWarp(m, tiles->baseToLens, tiles->window.size());
}

void DataSets::installLensSource(bool lensLayer)
{
    TiledLayer *tiled = lensLayer ? tiles->lens.get() : tiles->base.get();
    if (!tiled) {
        tiles->windowInstalled = false;
        tiles->window = QImage();
        buffers->setBuffer(anmSourceBuffers::SourceImage, lensLayer ? &lensLayerImage : &baseFullImage);
        return;
    }
    tiles->windowShowsLens = lensLayer;
    tiles->windowInstalled = true;
    tiles->windowCurrent = false;
    updateLensWindow();
}

bool DataSets::lensWindowShown() const
{
    return tiles->windowInstalled && buffers && buffers->buffer(anmSourceBuffers::SourceImage) == &tiles->window;
}

bool DataSets::updateLensWindow()
{
    if (!tiles->windowInstalled || !windowLayer())
        return false;
    const int factor = lensWindowFactor();
    const QRect picture = port.pictureRect();
    const QRect out = port.outputRect();
    TiledLayers &t = *tiles;
    if (t.windowCurrent && t.composedFactor == factor && t.composedOutput == out && t.composedPicture == picture
        && t.composedLens == t.windowShowsLens)
        return false;
    const QSize size(viewW * factor, viewH * factor);
    // A pan at the same zoom moves what was composed; only the strips uncovered are new.
    const QPoint moved = (picture.topLeft() - out.topLeft()) - (t.composedPicture.topLeft() - t.composedOutput.topLeft());
    const bool scroll = t.windowCurrent && t.composedFactor == factor && t.composedLens == t.windowShowsLens
                        && t.composedPicture.size() == picture.size() && t.window.size() == size
                        && std::abs(moved.x()) < viewW && std::abs(moved.y()) < viewH && !t.baseToLens;
    if (t.window.size() != size)
        t.window = QImage(size, QImage::Format_RGB32);
    t.composedFactor = factor;
    t.composedOutput = out;
    t.composedPicture = picture;
    t.composedLens = t.windowShowsLens;
    t.windowCurrent = true;
    t.windowMapping = lensWindowMapping(factor);
    TiledLayer *layer = windowLayer();
    if (scroll) {
        const int dx = moved.x() * factor;
        const int dy = moved.y() * factor;
        scrollPixels(t.window, dx, dy);
        if (dy)
            layer->compose(t.windowMapping, t.window,
                           dy > 0 ? QRect(0, 0, size.width(), dy) : QRect(0, size.height() + dy, size.width(), -dy));
        if (dx)
            layer->compose(t.windowMapping, t.window,
                           dx > 0 ? QRect(0, 0, dx, size.height()) : QRect(size.width() + dx, 0, -dx, size.height()));
    } else {
        layer->compose(t.windowMapping, t.window, t.window.rect());
    }
    // Installed anew: the presentations take up the new pixels whole.
    buffers->setBuffer(anmSourceBuffers::SourceImage, &t.window);
    return true;
}

void DataSets::tilesArrived(TiledLayer *layer, const QRectF &layerRect)
{
    if (!buffers)
        return;
    bool changed = false;
    TiledLayers &t = *tiles;
    if (layer == t.base.get() && !baseViewImage.isNull()) {
        const QSize size = layer->size();
        const QPointF a = port.layerToWorld(layerRect.topLeft(), size);
        const QPointF b = port.layerToWorld(layerRect.bottomRight(), size);
        // A pixel more around for the sampling's reach.
        const QRect r = QRect(QPoint(int(std::floor(a.x())) - 1, int(std::floor(a.y())) - 1),
                              QPoint(int(std::ceil(b.x())) + 1, int(std::ceil(b.y())) + 1))
                        & baseViewImage.rect();
        if (!r.isEmpty()) {
            t.arrivedBase |= r;
            changed = true;
        }
    }
    if (lensWindowShown() && t.windowCurrent && layer == windowLayer()) {
        QRect r = t.window.rect();
        if (!t.windowMapping.exact) {
            // Back through the affine map: the window pixels that read the rectangle.
            const PixelMapping &m = t.windowMapping;
            const double det = m.dx.x() * m.dy.y() - m.dx.y() * m.dy.x();
            if (std::abs(det) > 1e-12) {
                double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
                for (const QPointF &c : {layerRect.topLeft(), layerRect.topRight(), layerRect.bottomLeft(),
                                         layerRect.bottomRight()}) {
                    const QPointF d = c - m.origin;
                    const double u = (d.x() * m.dy.y() - d.y() * m.dy.x()) / det;
                    const double v = (m.dx.x() * d.y() - m.dx.y() * d.x()) / det;
                    x0 = std::min(x0, u);
                    y0 = std::min(y0, v);
                    x1 = std::max(x1, u);
                    y1 = std::max(y1, v);
                }
                const double reach = 2.0 / std::min(1.0, std::hypot(m.dx.x(), m.dx.y()));
                const double lim = 1e9;
                r = QRect(QPoint(int(std::clamp(std::floor(x0 - reach), -lim, lim)), int(std::clamp(std::floor(y0 - reach), -lim, lim))),
                          QPoint(int(std::clamp(std::ceil(x1 + reach), -lim, lim)), int(std::clamp(std::ceil(y1 + reach), -lim, lim))))
                    & t.window.rect();
            }
        }
        if (!r.isEmpty()) {
            t.arrivedWindow |= r;
            changed = true;
        }
    }
    if (changed && !t.arrivalsQueued) {
        t.arrivalsQueued = true;
        QTimer::singleShot(0, this, [this] { composeArrivals(); });
    }
}

void DataSets::composeArrivals()
{
    TiledLayers &t = *tiles;
    t.arrivalsQueued = false;
    const QRect base = t.arrivedBase & baseViewImage.rect();
    const QRect window = t.arrivedWindow & t.window.rect();
    t.arrivedBase = t.arrivedWindow = QRect();
    if (!base.isEmpty() && t.base) {
        composeBaseView(base);
        stale = true;
    }
    if (!window.isEmpty() && lensWindowShown() && t.windowCurrent && windowLayer()) {
        windowLayer()->compose(t.windowMapping, t.window, window);
        if (filtered)
            filtered->sourceChanged(anmRect(window.left(), window.top(), window.right(), window.bottom()));
        stale = true;
    }
    if (stale)
        update();
}

int DataSets::missingTiles() const
{
    return (tiles->base ? tiles->base->missingTiles() : 0) + (tiles->lens ? tiles->lens->missingTiles() : 0);
}

void DataSets::retryMissingTiles()
{
    for (TiledLayer *layer : {tiles->base.get(), tiles->lens.get()})
        if (layer && layer->missingTiles() > 0)
            layer->retry();
    showTileStatus();
}

void DataSets::showTileStatus()
{
    if (mainWin)
        mainWin->showMissingTiles(missingTiles());
}

QString DataSets::mapCoordinateAt(const QPoint &widgetPoint) const
{
    if (!tiles->base || !tiles->base->georeference().valid() || !pictureRect().contains(widgetPoint))
        return QString();
    anmPoint world(float(widgetPoint.x()), float(widgetPoint.y()));
    if (const anmViewTransform *transform = controller->viewTransform())
        world = transform->toWorld(world);
    // Inside the lens: the place the lens shows there.
    anmPoint seen = world;
    if (presentation() && lensIn == 1)
        presentation()->mapPoint(world, seen);
    const QPointF pixel = port.worldToLayer(QPointF(seen.x, seen.y), tiles->base->size());
    return mapCoordinateText(tiles->base->georeference(), pixel);
}

// Tiled layers in the view: the base view composed from a tiled base layer,
// the lens's source picture composed from a tiled layer for the output, tile
// arrivals, missing tiles, georeferenced alignment and the map coordinate
// under the pointer. Nothing here reads a file or waits for a server: every
// compose takes what the tile cache holds and asks for the rest.
#include "DataSets.h"

#include "DragAid.h"
#include "GeoAlignment.h"
#include "LayerOpening.h"
#include "TileLoader.h"
#include "TileThreads.h"
#include "TiledLayers.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmImageBuffers.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The lens's source picture never grows past this many pixels.
const qint64 windowPixelLimit = qint64(32) << 20;

// What a lens move may take of the UI thread, by the clock: composing the
// lens's new ground, the reduced copies that follow and the render. Composing
// gets what the last render leaves; the rest of the new ground shows a
// stand-in until later turns of the event loop, which compose for turnBudgetMs
// each. A block composed twice (a stand-in, then the real one) costs the
// renderer twice, so the budget is spent on real blocks first. The clock, not
// the processor: a user waits as long when the thread waits for a core.
double moveBudgetMs = 5.0;
double turnBudgetMs = 4.0;

double nowMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return double(clock.nsecsElapsed()) / 1e6;
}
// A stand-in is composed at this fraction of the window's resolution.
const int standInStep = 4;

// A quick stand-in for `rect` of `target`: composed at 1/standInStep of its
// resolution (so from a level that coarse, whose few tiles come first) and
// enlarged by repeating pixels, which costs little more than the writes.
void composeStandIn(TiledLayer &layer, const PixelMapping &mapping, QImage &target, const QRect &rect)
{
    const int k = standInStep;
    QImage small((rect.width() + k - 1) / k, (rect.height() + k - 1) / k, QImage::Format_RGB32);
    small.fill(0xFFD6D6D6);
    PixelMapping m;
    const QPointF offset(rect.left(), rect.top());
    // Small pixel centre s is target point offset + s * k: the stand-in's
    // pixels cover the target pixels they stand in for.
    m.origin = mapping.origin + offset.x() * mapping.dx + offset.y() * mapping.dy;
    m.dx = mapping.dx * k;
    m.dy = mapping.dy * k;
    if (mapping.exact) {
        const auto exact = mapping.exact;
        m.exact = [exact, offset, k](const QPointF &t) { return exact(offset + t * k); };
    }
    layer.compose(m, small, small.rect());
    const std::size_t bytes = sizeof(quint32) * std::size_t(rect.width());
    for (int y = 0; y < rect.height(); ++y) {
        auto *out = reinterpret_cast<quint32 *>(target.scanLine(rect.top() + y)) + rect.left();
        if (y % k) {
            std::memcpy(out, reinterpret_cast<const quint32 *>(target.constScanLine(rect.top() + y - 1)) + rect.left(),
                        bytes);
            continue;
        }
        const auto *in = reinterpret_cast<const quint32 *>(small.constScanLine(y / k));
        for (int x = 0; x < rect.width(); ++x)
            out[x] = in[x / k];
    }
}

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

// What a turn of the event loop may compose: inside a lens move, what is
// left of the move's budget (nothing when the move has spent it).
double turnBudget(const TiledLayers &t)
{
    return t.inMove ? std::min(turnBudgetMs, moveBudgetMs - (nowMs() - t.moveStartMs)) : turnBudgetMs;
}

// Later than the move under way: a timer of no delay would run within it.
const int afterMoveMs = 2;

} // namespace

void DataSets::setComposeBudgets(double moveMs, double turnMs)
{
    moveBudgetMs = moveMs;
    turnBudgetMs = turnMs;
}

void DataSets::composeBudgets(double &moveMs, double &turnMs)
{
    moveMs = moveBudgetMs;
    turnMs = turnBudgetMs;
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
        // A lens layer kept from before is connected once.
        layer->disconnect(this);
        connect(layer, &TiledLayer::tilesArrived, this, [this, layer](const QRectF &r) { tilesArrived(layer, r); });
        connect(layer, &TiledLayer::missingChanged, this, [this] { showTileStatus(); });
    }
    if (tiles->base || tiles->lens)
        connect(&TileThreads::current().loader(), &TileLoader::drained, this, &DataSets::tilesDrained, Qt::UniqueConnection);
    tiles->alignment.reset();
    // Both on the ground: the lens layer lies where its georeference puts it.
    if (tiles->base && tiles->lens) {
        auto alignment = std::make_unique<GeoAlignment>(tiles->base->georeference(), tiles->lens->georeference());
        if (alignment->valid())
            tiles->alignment = std::move(alignment);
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
    // As for a layer in memory: square pixels from sharpPixelZoom on.
    m.nearest = std::min(double(picture.width()) / layer.width(), double(picture.height()) / layer.height())
                >= sharpPixelZoom;
    const QRect r = rect & baseViewImage.rect();
    if (!tiles->base->compose(m, baseViewImage, r))
        tiles->baseWaiting |= r;
    // The output shows the base view where no lens draws.
    mirrorBaseView(r);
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
    // No finer than the layer itself: past its own pixels the filter magnifies.
    if (TiledLayer *layer = windowLayer()) {
        const double across = double(layer->size().width()) / std::max(1, port.pictureRect().width());
        f = std::min(f, std::max(1, int(std::ceil(across - 1e-9))));
    }
    while (f > 1 && qint64(viewW) * f * qint64(viewH) * f > windowPixelLimit)
        --f;
    return f;
}

PixelMapping DataSets::lensWindowMapping(int factor) const
{
    // Window pixel centre t is world point t / factor.
    TiledLayer *layer = windowLayer();
    const bool aligned = tiles->windowShowsLens && tiles->alignment;
    const QSize size = aligned ? baseLayerSize() : layer->size();
    const QRect picture = port.pictureRect();
    PixelMapping m;
    m.origin = port.worldToLayer(QPointF(0, 0), size);
    m.dx = QPointF(double(size.width()) / picture.width() / factor, 0);
    m.dy = QPointF(0, double(size.height()) / picture.height() / factor);
    return aligned ? tiles->alignment->lensMapping(m, QSize(viewW * factor, viewH * factor)) : m;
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
                        && std::abs(moved.x()) < viewW && std::abs(moved.y()) < viewH
                        && !(t.windowShowsLens && t.alignment && !t.alignment->sameSystem());
    const bool reallocated = t.window.size() != size;
    if (reallocated) {
        t.window = QImage(size, QImage::Format_RGB32);
        // Neutral until composed: the reduced copies never read stray memory.
        t.window.fill(0xFFD6D6D6);
        t.blocksX = (size.width() + TiledLayers::block - 1) / TiledLayers::block;
        t.blocksY = (size.height() + TiledLayers::block - 1) / TiledLayers::block;
    }
    const std::vector<char> before = scroll ? t.ready : std::vector<char>();
    t.ready.assign(std::size_t(t.blocksX) * std::size_t(t.blocksY), 0);
    t.composedFactor = factor;
    t.composedOutput = out;
    t.composedPicture = picture;
    t.composedLens = t.windowShowsLens;
    t.windowCurrent = true;
    t.windowMapping = lensWindowMapping(factor);
    if (scroll) {
        // A block is done when all it now holds came from done blocks, and
        // a stand-in when all of it came from blocks that held something.
        const int dx = moved.x() * factor;
        const int dy = moved.y() * factor;
        scrollPixels(t.window, dx, dy);
        const int b = TiledLayers::block;
        for (int by = 0; by < t.blocksY; ++by)
            for (int bx = 0; bx < t.blocksX; ++bx) {
                const QRect from = QRect(bx * b, by * b, b, b).intersected(t.window.rect()).translated(-dx, -dy);
                bool held = t.window.rect().contains(from);
                bool done = held;
                for (int y = from.top() / b; held && y <= from.bottom() / b; ++y)
                    for (int x = from.left() / b; held && x <= from.right() / b; ++x) {
                        const char s = before[std::size_t(y) * t.blocksX + x];
                        held = s != TiledLayers::Empty;
                        done = done && s == TiledLayers::Done;
                    }
                t.ready[std::size_t(by) * t.blocksX + bx] = !held ? TiledLayers::Empty
                                                          : done  ? TiledLayers::Done
                                                                  : TiledLayers::Dirty;
            }
        t.pixelsMoved = true;
    }
    // A new picture is installed anew and its reduced copies made whole;
    // one of the same size keeps them, and the lens's area follows as it
    // is composed (elsewhere the lens does not read).
    if (reallocated || !lensWindowShown())
        buffers->setBuffer(anmSourceBuffers::SourceImage, &t.window);
    return true;
}

void DataSets::composeLensArea()
{
    TiledLayers &t = *tiles;
    if (!lensWindowShown() || !t.windowCurrent || lensIn != 1 || !theLens)
        return;
    // A render follows: it shows whatever has been composed.
    t.renderWanted = false;
    if (!t.inMove)
        t.moveStartMs = nowMs();
    anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
    theLens->getBounds(outer);
    // The filter reaches a little past what it shows.
    const int f = t.composedFactor;
    const int margin = 8 * f;
    const float x0 = std::min(outer.x0, outer.x1), x1 = std::max(outer.x0, outer.x1);
    const float y0 = std::min(outer.y0, outer.y1), y1 = std::max(outer.y0, outer.y1);
    t.lensArea = QRect(QPoint(int(std::floor(x0 * f)) - margin, int(std::floor(y0 * f)) - margin),
                       QPoint(int(std::ceil(x1 * f)) + margin, int(std::ceil(y1 * f)) + margin))
                 & t.window.rect();
    if (t.lensArea.isEmpty())
        return;
    // The render to follow takes about what the last one took.
    const QRegion composed = composeWindowBlocks(std::max(0.0, moveBudgetMs - t.renderMs), true);
    windowPixelsChanged(t.pixelsMoved ? QRegion(t.lensArea) : composed);
    t.pixelsMoved = false;
}

QRegion DataSets::composeWindowBlocks(double budgetMs, bool standIns)
{
    // Runs of up to four blocks of a row that need composing, nearest the
    // lens's middle first.
    TiledLayers &t = *tiles;
    const int b = TiledLayers::block;
    const QRect area = t.lensArea & t.window.rect();
    if (area.isEmpty())
        return QRegion();
    struct Run
    {
        int by, bx, count;
        qint64 distance;
    };
    std::vector<Run> runs;
    const QPoint middle = area.center();
    auto state = [&t](int bx, int by) -> char & { return t.ready[std::size_t(by) * t.blocksX + bx]; };
    for (int by = area.top() / b; by <= area.bottom() / b; ++by) {
        int bx = area.left() / b;
        while (bx <= area.right() / b) {
            const char s = state(bx, by);
            if (s != TiledLayers::Empty && s != TiledLayers::Dirty) {
                ++bx;
                continue;
            }
            const int first = bx;
            while (bx <= area.right() / b && bx - first < 4
                   && (state(bx, by) == TiledLayers::Empty || state(bx, by) == TiledLayers::Dirty))
                ++bx;
            const QPoint c = QRect(first * b, by * b, (bx - first) * b, b).center() - middle;
            runs.push_back({by, first, bx - first, qint64(c.x()) * c.x() + qint64(c.y()) * c.y()});
        }
    }
    if (runs.empty())
        return QRegion();
    std::sort(runs.begin(), runs.end(), [](const Run &p, const Run &q) { return p.distance < q.distance; });
    TiledLayer *layer = windowLayer();
    const TiledLayer::Frame frame(layer);
    const double start = nowMs();
    QRegion changed;
    bool left = false;
    for (const Run &run : runs) {
        const QRect r = QRect(run.bx * b, run.by * b, run.count * b, b) & t.window.rect();
        if (nowMs() - start < budgetMs || changed.isEmpty()) {
            const bool complete = layer->compose(t.windowMapping, t.window, r);
            for (int i = 0; i < run.count; ++i)
                state(run.bx + i, run.by) = complete ? TiledLayers::Done : TiledLayers::Waiting;
            changed += r;
            continue;
        }
        left = true;
        // Out of time: what holds nothing gets a stand-in now; the rest keeps
        // what it shows until a later turn.
        if (!standIns)
            continue;
        int i = 0;
        while (i < run.count) {
            if (state(run.bx + i, run.by) != TiledLayers::Empty) {
                ++i;
                continue;
            }
            const int first = i;
            while (i < run.count && state(run.bx + i, run.by) == TiledLayers::Empty)
                state(run.bx + i++, run.by) = TiledLayers::Dirty;
            const QRect part = QRect((run.bx + first) * b, run.by * b, (i - first) * b, b) & t.window.rect();
            composeStandIn(*layer, t.windowMapping, t.window, part);
            changed += part;
        }
    }
    if (left && !t.refineQueued) {
        t.refineQueued = true;
        QTimer::singleShot(0, this, [this] { refineLensWindow(); });
    }
    return changed;
}

void DataSets::refineLensWindow()
{
    TiledLayers &t = *tiles;
    t.refineQueued = false;
    if (!lensWindowShown() || !t.windowCurrent || lensIn != 1 || !theLens)
        return;
    const double budget = turnBudget(t);
    if (budget <= 0) {
        t.refineQueued = true;
        QTimer::singleShot(afterMoveMs, this, [this] { refineLensWindow(); });
        return;
    }
    const QRegion composed = composeWindowBlocks(budget, false);
    if (composed.isEmpty())
        return;
    windowPixelsChanged(composed);
    showLensLater();
}

void DataSets::showLensLater()
{
    // Shown by the next render; a drag renders soon anyway, so the render
    // of its own waits a little for one.
    TiledLayers &t = *tiles;
    t.renderWanted = true;
    if (t.renderQueued)
        return;
    t.renderQueued = true;
    QTimer::singleShot(12, this, [this] {
        TiledLayers &t = *tiles;
        t.renderQueued = false;
        if (!t.renderWanted || !buffers)
            return;
        // A move that just rendered takes it up; shown after it otherwise.
        if (t.inMove) {
            showLensLater();
            return;
        }
        t.renderWanted = false;
        if (!ready || stale || fresh == 1) {
            stale = true;
            update();
            return;
        }
        repaintOutput(renderIncremental());
    });
}

void DataSets::drainWithinMove()
{
    TiledLayers &t = *tiles;
    const bool outer = !t.inMove;
    t.inMove = true;
    DragAid::takePendingInput(this);
    if (outer)
        t.inMove = false;
}

void DataSets::windowPixelsChanged(const QRegion &region)
{
    // The filtered presentation's reduced copies of the window follow, when
    // they are of this window: a window made anew gets new ones at the next
    // render. Rectangle by rectangle: their cost is the area changed.
    TiledLayers &t = *tiles;
    anmSmoothScaler::Image pixels;
    pixels.pixels = const_cast<std::uint32_t *>(reinterpret_cast<const std::uint32_t *>(t.window.constBits()));
    pixels.stride = int(t.window.bytesPerLine() / 4);
    pixels.width = t.window.width();
    pixels.height = t.window.height();
    if (region.isEmpty() || !filtered || !filtered->levels().holds(pixels))
        return;
    for (const QRect &rect : region)
        filtered->sourceChanged(anmRect(rect.left(), rect.top(), rect.right(), rect.bottom()));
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
        // Blocks that read the tiles are composed again; until then they
        // show what they hold. Those under the lens on the next turns.
        const int b = TiledLayers::block;
        bool underLens = false;
        for (int by = r.top() / b; !r.isEmpty() && by <= r.bottom() / b; ++by)
            for (int bx = r.left() / b; bx <= r.right() / b; ++bx) {
                char &s = t.ready[std::size_t(by) * t.blocksX + bx];
                if (s == TiledLayers::Done || s == TiledLayers::Waiting) {
                    s = TiledLayers::Dirty;
                    underLens = underLens || QRect(bx * b, by * b, b, b).intersects(t.lensArea);
                }
            }
        if (underLens && !t.refineQueued) {
            t.refineQueued = true;
            QTimer::singleShot(0, this, [this] { refineLensWindow(); });
        }
    }
    if (changed && !t.arrivalsQueued) {
        t.arrivalsQueued = true;
        QTimer::singleShot(0, this, [this] { composeArrivals(); });
    }
}

void DataSets::composeArrivals()
{
    // The base view where better tiles came, each arrival where it landed,
    // within the turn's budget; the rest on the next turn. As few composes
    // as the budget allows: each costs its setup once, a large one takes a
    // second core, and each turn that reaches under the lens renders it again.
    TiledLayers &t = *tiles;
    t.arrivalsQueued = false;
    QRegion left = t.arrivedBase & baseViewImage.rect();
    if (left.isEmpty() || !t.base || !buffers) {
        t.arrivedBase = QRegion();
        return;
    }
    const double budget = turnBudget(t);
    if (budget <= 0) {
        t.arrivalsQueued = true;
        QTimer::singleShot(afterMoveMs, this, [this] { composeArrivals(); });
        return;
    }
    t.arrivedBase = QRegion();
    const double start = nowMs();
    QRegion composed;
    {
        const TiledLayer::Frame frame(t.base.get());
        // Until a compose has been timed, a band of 32 rows finds the cost.
        const int band = 32;
        while (!left.isEmpty() && (composed.isEmpty() || nowMs() - start < budget)) {
            const QRect next = *left.begin();
            const double pixelNs = t.baseComposeNs > 0 ? t.baseComposeNs : 1e9;
            const double rowsPaid = (budget - (nowMs() - start)) * 1e6 / pixelNs / next.width();
            const int rows = std::clamp(int(rowsPaid), std::min(band, next.height()), next.height());
            const QRect r(next.left(), next.top(), next.width(), rows);
            const double began = nowMs();
            composeBaseView(r);
            const double ns = (nowMs() - began) * 1e6 / (double(r.width()) * r.height());
            t.baseComposeNs = t.baseComposeNs > 0 ? 0.5 * (t.baseComposeNs + ns) : ns;
            composed |= r;
            left -= r;
        }
    }
    if (!left.isEmpty()) {
        t.arrivedBase |= left;
        t.arrivalsQueued = true;
        QTimer::singleShot(0, this, [this] { composeArrivals(); });
    }
    if (!ready || stale || fresh == 1) {
        stale = true;
        update();
        return;
    }
    // The output took the new pixels; the lens is drawn again over them
    // when they reach under it.
    const anmRect lens = buffers->changedRegion();
    const QRect lensRect = lens.empty ? QRect() : QRect(lens.min.x, lens.min.y, lens.width(), lens.height());
    const QRect shown = composed.boundingRect();
    if (composed.intersects(lensRect)) {
        // Elsewhere the output holds the new pixels already: only where the
        // lens was drawn is the output restored before it is drawn again.
        for (const QRect &r : composed & lensRect)
            buffers->addPendingRegion(anmRect(r.left(), r.top(), r.right(), r.bottom()));
        repaintOutput(renderIncremental() | shown);
    } else {
        repaintOutput(shown);
    }
}

void DataSets::tilesDrained()
{
    // Tiles of composes the view has left behind were dropped unread: what
    // still stands in for them asks again, once.
    TiledLayers &t = *tiles;
    if (!t.baseWaiting.isEmpty() && t.base) {
        t.arrivedBase |= t.baseWaiting;
        t.baseWaiting = QRect();
        if (!t.arrivalsQueued) {
            t.arrivalsQueued = true;
            QTimer::singleShot(0, this, [this] { composeArrivals(); });
        }
    }
    if (!lensWindowShown() || !t.windowCurrent)
        return;
    bool any = false;
    const int b = TiledLayers::block;
    const QRect area = t.lensArea & t.window.rect();
    for (int by = area.top() / b; !area.isEmpty() && by <= area.bottom() / b; ++by)
        for (int bx = area.left() / b; bx <= area.right() / b; ++bx) {
            char &s = t.ready[std::size_t(by) * t.blocksX + bx];
            if (s == TiledLayers::Waiting) {
                s = TiledLayers::Dirty;
                any = true;
            }
        }
    if (any && !t.refineQueued) {
        t.refineQueued = true;
        QTimer::singleShot(0, this, [this] { refineLensWindow(); });
    }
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
    emit tileStatusChanged(missingTiles());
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
    return GeoAlignment::mapCoordinateText(tiles->base->georeference(), pixel);
}

QPointF DataSets::worldToLensLayer(const anmPoint &world) const
{
    if (tiles->alignment)
        return tiles->alignment->lensPixel(worldToLayer(world, baseLayerSize()));
    return worldToLayer(world, lensLayerSize());
}

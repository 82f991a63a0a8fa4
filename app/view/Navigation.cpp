// Zoom and pan of the view: the viewport, the base view rendered from the
// base layer's pyramid, the scroll bars and the keys that move the picture.
#include "DataSets.h"

#include "anm/interaction/anmLensDecorator.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmImageCanvas.h"
#include "anm/render/anmMeshPresentation.h"

#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// One wheel notch, one Ctrl+= or Ctrl+-.
const double zoomStep = 1.25;
// A wheel notch as the toolkit counts it (eighths of a degree), and the
// trackpad pixels that count as one.
const int wheelNotch = 120;
const double pixelsPerNotch = 50.0;
// PgUp/PgDn move by this share of the view.
const double pageShare = 0.9;

anmSmoothScaler::Image pixelsOf(const QImage &image)
{
    anmSmoothScaler::Image view;
    // Only read: the pyramid never writes its level 0.
    view.pixels = const_cast<std::uint32_t *>(reinterpret_cast<const std::uint32_t *>(image.constBits()));
    view.stride = int(image.bytesPerLine() / 4);
    view.width = image.width();
    view.height = image.height();
    return view;
}

} // namespace

void DataSets::buildBasePyramid()
{
    if (baseFullImage.isNull() || baseFullImage.depth() != 32)
        return;
    const anmSmoothScaler::Image level0 = pixelsOf(baseFullImage);
    if (!baseLevels.holds(level0))
        baseLevels.build(level0);
}

void DataSets::baseLayerChanged(const QRect &layerRect)
{
    const QRect r = layerRect & baseFullImage.rect();
    if (r.isEmpty() || baseFullImage.depth() != 32)
        return;
    // The reduced copies follow; a layer that was replaced meanwhile gets new ones.
    if (baseLevels.holds(pixelsOf(baseFullImage)))
        baseLevels.update(anmRect(r.left(), r.top(), r.right(), r.bottom()));
    else
        buildBasePyramid();
    if (port.isFitted())
        return; // the edits wrote the fitted view's copy themselves
    // Zoomed, the edits write no view copy: the part shown is rendered again,
    // with a pixel more around for the filter's reach.
    const QSize layer = baseFullImage.size();
    const QPointF a = port.layerToWorld(QPointF(r.left(), r.top()), layer);
    const QPointF b = port.layerToWorld(QPointF(r.right() + 1, r.bottom() + 1), layer);
    renderBaseView(QRect(QPoint(int(std::floor(a.x())) - 2, int(std::floor(a.y())) - 2),
                         QPoint(int(std::ceil(b.x())) + 1, int(std::ceil(b.y())) + 1)));
    stale = true;
}

DataSets::Mirror DataSets::outputMirror()
{
    Mirror m;
    if (output.size() == baseViewImage.size() && output.depth() == 32 && baseViewImage.depth() == 32) {
        m.pixels = reinterpret_cast<std::uint32_t *>(output.bits());
        m.stride = int(output.bytesPerLine() / 4);
    }
    return m;
}

void DataSets::Mirror::copy(const std::uint32_t *from, int fromStride, const QRect &r) const
{
    if (!pixels)
        return;
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memcpy(pixels + std::ptrdiff_t(y) * stride + r.x(), from + std::ptrdiff_t(y) * fromStride + r.x(),
                    sizeof(std::uint32_t) * std::size_t(r.width()));
}

void DataSets::mirrorBaseView(const QRect &rect)
{
    const QRect r = rect & baseViewImage.rect();
    if (!r.isEmpty())
        outputMirror().copy(reinterpret_cast<const std::uint32_t *>(baseViewImage.constBits()),
                            int(baseViewImage.bytesPerLine() / 4), r);
}

void DataSets::renderBaseView(const QRect &rect)
{
    const QRect r = rect & baseViewImage.rect();
    if (!r.isEmpty() && tiledBase())
        return composeBaseView(r);
    if (r.isEmpty() || baseFullImage.isNull())
        return;
    buildBasePyramid();
    if (baseFullImage.depth() != 32 || baseLevels.levelCount() == 0) {
        // Not a layer the pyramid can hold: scaled whole, the old way.
        const QRect picture = port.pictureRect().translated(-deviceOrigin());
        const QImage scaled = baseFullImage.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_RGB32);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                baseViewImage.setPixel(x, y, scaled.pixel(x - picture.x(), y - picture.y()));
        mirrorBaseView(r);
        return;
    }
    const QSize layer = baseFullImage.size();
    const QRect picture = port.pictureRect();
    const double scale = std::min(double(picture.width()) / layer.width(), double(picture.height()) / layer.height());
    if (scale >= sharpPixelZoom) {
        renderSharpBaseView(r);
        return;
    }
    // The coarsest level whose pixels are still no larger than a device
    // pixel: the scaler then averages at most two of them per axis.
    int l = 0;
    while (l + 1 < baseLevels.levelCount() && double(1 << (l + 1)) * scale <= 1.0)
        ++l;
    const anmSmoothScaler::Image &source = baseLevels.level(l);
    // The level's pixels cover 2^l base pixels each (its last ones may
    // reach past the layer's edge).
    const int dw = l == 0 ? picture.width()
                          : int(std::lround(double(source.width) * (1 << l) * picture.width() / layer.width()));
    const int dh = l == 0 ? picture.height()
                          : int(std::lround(double(source.height) * (1 << l) * picture.height() / layer.height()));
    // Taken before any thread starts: the images are not touched but through them.
    std::uint32_t *const pixels = reinterpret_cast<std::uint32_t *>(baseViewImage.bits());
    const int stride = int(baseViewImage.bytesPerLine() / 4);
    const Mirror mirror = outputMirror();
    const QPoint corner = picture.topLeft() - deviceOrigin();
    auto render = [&](const QRect &part, anmSmoothScaler &scaler) {
        anmSmoothScaler::Image target;
        target.stride = stride;
        target.pixels = pixels + std::ptrdiff_t(part.y()) * stride + part.x();
        target.width = part.width();
        target.height = part.height();
        const QPoint at = corner - part.topLeft();
        // A band of rows at a time, each copied into the output while it is
        // still in the cache.
        const int band = 16;
        for (int y = 0; y < part.height(); y += band) {
            target.pixels = pixels + std::ptrdiff_t(part.y() + y) * stride + part.x();
            target.height = std::min(band, part.height() - y);
            scaler.scale(source, 0, 0, source.width, source.height, target, at.x(), at.y() - y, dw, dh);
            mirror.copy(pixels, stride, QRect(part.x(), part.y() + y, part.width(), target.height));
        }
    };
    // A large part in two halves at once where there are two cores: each
    // pixel depends on its place in the picture only, so the halves meet
    // without a seam.
    if (r.height() >= 128) {
        const int middle = r.top() + r.height() / 2;
        const QRect top(r.left(), r.top(), r.width(), middle - r.top());
        const QRect bottom(r.left(), middle, r.width(), r.bottom() + 1 - middle);
        shareOut(2, [&](int half) { half ? render(bottom, baseScalerHelper) : render(top, baseScaler); });
    } else {
        render(r, baseScaler);
    }
}

void DataSets::renderSharpBaseView(const QRect &r)
{
    // Each output pixel shows the layer pixel under its centre.
    const QSize layer = baseFullImage.size();
    const QRect picture = port.pictureRect();
    const QPoint corner = picture.topLeft() - deviceOrigin();
    auto source = [](int t, int shown, int size) {
        return std::clamp(int(std::floor((t + 0.5) * size / double(shown))), 0, size - 1);
    };
    std::vector<int> columns(std::size_t(r.width()));
    for (int x = r.left(); x <= r.right(); ++x)
        columns[std::size_t(x - r.left())] = source(x - corner.x(), picture.width(), layer.width());
    const anmSmoothScaler::Image &level0 = baseLevels.level(0);
    auto *pixels = reinterpret_cast<std::uint32_t *>(baseViewImage.bits());
    const int stride = int(baseViewImage.bytesPerLine() / 4);
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const int row = source(y - corner.y(), picture.height(), layer.height());
        const std::uint32_t *from = level0.pixels + std::ptrdiff_t(row) * level0.stride;
        std::uint32_t *to = pixels + std::ptrdiff_t(y) * stride;
        for (int x = r.left(); x <= r.right(); ++x)
            to[x] = from[columns[std::size_t(x - r.left())]] | 0xFF000000u;
    }
    mirrorBaseView(r);
}

void DataSets::layoutView(const QPoint &scrolled, bool scrollable)
{
    const QRect out = port.outputRect();
    viewW = out.width();
    viewH = out.height();
    if (baseViewImage.size() != out.size()) {
        baseViewImage = QImage(out.size(), QImage::Format_RGB32);
        output = QImage(out.size(), QImage::Format_RGB32);
        output.fill(0xFFD6D6D6);
        for (QImage *image : {&baseViewImage, &output})
            image->setDevicePixelRatio(ratio);
        buffers->setBuffer(anmSourceBuffers::BaseImage, &baseViewImage);
        buffers->setBuffer(anmSourceBuffers::TargetImage, &output);
        scrollable = false;
    }
    const QRect all(0, 0, viewW, viewH);
    const int dx = scrolled.x();
    const int dy = scrolled.y();
    if (!scrollable || std::abs(dx) >= viewW || std::abs(dy) >= viewH) {
        renderBaseView(all);
    } else if (dx || dy) {
        // A pan: the pixels still shown move, only the strips uncovered are rendered.
        const int stride = int(baseViewImage.bytesPerLine() / 4);
        auto *pixels = reinterpret_cast<std::uint32_t *>(baseViewImage.bits());
        const Mirror mirror = outputMirror();
        const int w = viewW - std::abs(dx);
        const int fromX = dx > 0 ? 0 : -dx;
        const int toX = dx > 0 ? dx : 0;
        // The rows written, [first, last), in two parts at once where there
        // are two cores. The rows one part reads but the other writes are
        // kept aside first.
        const int first = dy > 0 ? dy : 0;
        const int last = dy > 0 ? viewH : viewH + dy;
        const bool split = last - first >= 256 && std::abs(dy) < (last - first) / 4
                           && std::thread::hardware_concurrency() > 1;
        const int middle = split ? (first + last) / 2 : last;
        const int keptFrom = dy > 0 ? middle - dy : middle;
        const int keptTo = dy > 0 ? middle : middle - dy;
        std::vector<std::uint32_t> kept;
        if (split) {
            kept.resize(std::size_t(keptTo - keptFrom) * std::size_t(w));
            for (int y = keptFrom; y < keptTo; ++y)
                std::memcpy(kept.data() + std::size_t(y - keptFrom) * std::size_t(w),
                            pixels + std::ptrdiff_t(y) * stride + fromX, sizeof(std::uint32_t) * std::size_t(w));
        }
        auto move = [&](int from, int to) {
            const bool readsKept = split && (dy > 0 ? from == middle : from == first);
            for (int k = 0; k < to - from; ++k) {
                // Rows in the order that never reads one already overwritten.
                const int y = dy > 0 ? to - 1 - k : from + k;
                const int source = y - dy;
                const std::uint32_t *read = readsKept && source >= keptFrom && source < keptTo
                                                ? kept.data() + std::size_t(source - keptFrom) * std::size_t(w)
                                                : pixels + std::ptrdiff_t(source) * stride + fromX;
                std::memmove(pixels + std::ptrdiff_t(y) * stride + toX, read, sizeof(std::uint32_t) * std::size_t(w));
                mirror.copy(pixels, stride, QRect(toX, y, w, 1));
            }
        };
        if (split)
            shareOut(2, [&](int half) { half ? move(middle, last) : move(first, middle); });
        else
            move(first, last);
        renderBaseView(dy > 0 ? QRect(0, 0, viewW, dy) : QRect(0, viewH + dy, viewW, -dy));
        renderBaseView(dx > 0 ? QRect(0, 0, dx, viewH) : QRect(viewW + dx, 0, -dx, viewH));
    }
    refitLensTool();
    syncScrollBars();
    stale = true;
}

void DataSets::applyViewport()
{
    // The old renderer reads the lens layer as covering the output; while
    // zoomed the filtered one, which takes the source window, draws.
    anmPresentation *wanted = meshChosen && port.isFitted() ? static_cast<anmPresentation *>(mesh) : filtered;
    if (buffers->presentation() != wanted)
        buffers->setPresentation(wanted);
    const QImage *source = buffers->buffer(anmSourceBuffers::SourceImage);
    // A tiled layer's picture is composed for the output: it covers it whole.
    if (lensWindowShown()) {
        updateLensWindow();
        composeLensArea();
    }
    if (port.isFitted() || !source || source->isNull() || lensWindowShown())
        buffers->clearSourceWindow();
    else {
        const QRectF w = port.layerWindow(source->size());
        buffers->setSourceWindow(anmBounds(float(w.left()), float(w.top()), float(w.right()), float(w.bottom())));
    }
}

template <typename Change>
void DataSets::navigate(Change change)
{
    if (!buffers || !hasBaseLayer() || !theLens)
        return;
    port.setMaxZoom(Viewport::maxZoom(baseLayerSize(), lensLayerSize(), port.fittedSize()));
    const QSize layer = baseLayerSize();
    const QPointF lensAt = port.worldToLayer(QPointF(theLens->position.x, theLens->position.y), layer);
    const QRect outBefore = port.outputRect();
    const QRect pictureBefore = port.pictureRect();
    if (!change())
        return;
    const bool scrollable = port.outputRect() == outBefore && port.pictureRect().size() == pictureBefore.size();
    const QPoint scrolled = port.pictureRect().topLeft() - pictureBefore.topLeft();
    layoutView(scrolled, scrollable);
    // The lens stays over the same picture point, its size on screen unchanged.
    const QPointF at = port.layerToWorld(lensAt, layer);
    theLens->setPosition(anmPoint(float(at.x()), float(at.y())));
    showMoved(scrollable ? scrolled : QPoint(), outBefore == port.outputRect());
    // The map moved under a pointer that did not.
    if (pointerInside)
        emit mapCoordinateChanged(mapCoordinateAt(pointer));
}

void DataSets::showMoved(const QPoint &scrolled, bool samePlace)
{
    // The output holds the new base view everywhere (layoutView mirrors it):
    // only the lens is drawn on it, not the whole output copied again.
    applyViewport();
    lensDecorator->updateExtent();
    const anmRect decoration(lensDecorator->extent);
    buffers->addPendingRegion(decoration);
    // The base view was just copied over all of the output (a tiled one is
    // composed into the base view alone): nothing is left to restore.
    if (!tiledBase())
        buffers->changed.empty = true;
    buffers->update(false);
    if (lensIn == 1) {
        lensDecorator->setCanvas(lensCanvas);
        lensDecorator->draw(true);
    }
    // So that the next update also restores where the decoration is now.
    buffers->addPendingRegion(decoration);
    stale = false;
    fresh = 0;
    // A pan by whole widget units moves what the screen shows and paints
    // only the strips uncovered and the lens, old and new.
    const int dx = scrolled.x();
    const int dy = scrolled.y();
    const qreal r = ratio;
    const bool whole = std::fmod(dx / r, 1.0) == 0.0 && std::fmod(dy / r, 1.0) == 0.0;
    if (samePlace && !scrolled.isNull() && whole && std::abs(dx) < viewW && std::abs(dy) < viewH) {
        // The part of the picture not under the scroll bars moves; what it
        // uncovers, the lens and what the bars leave free are painted.
        QRect area = pictureRect() & rect();
        const QRegion bars = scrollBarsShown();
        if (vBar && vBar->isVisible())
            area.setRight(std::min(area.right(), vBar->x() - 1));
        if (hBar && hBar->isVisible())
            area.setBottom(std::min(area.bottom(), hBar->y() - 1));
        const QPoint moved(int(dx / r), int(dy / r));
        const anmRect c = buffers->changedRegion();
        const QRect lens = toLogical(QRect(c.min.x, c.min.y, c.width(), c.height()).translated(deviceOrigin()));
        const QRegion paint = (QRegion(lens) + (QRegion(area) - area.translated(moved))
                               + (QRegion(rect()) - area - bars)) & rect();
        scroll(moved.x(), moved.y(), area);
        repaint(paint);
        return;
    }
    repaint(rect());
}

void DataSets::zoomBy(double factor, const QPointF &widgetPoint)
{
    const QPointF device = widgetPoint * ratio;
    navigate([&] { return port.zoomTo(port.zoom() * factor, device); });
}

void DataSets::zoomIn()
{
    zoomBy(zoomStep, QPointF(width() / 2.0, height() / 2.0));
}

void DataSets::zoomOut()
{
    zoomBy(1.0 / zoomStep, QPointF(width() / 2.0, height() / 2.0));
}

void DataSets::zoomToFit()
{
    navigate([&] { return port.fit(); });
}

void DataSets::actualSize()
{
    // About the centre of the part of the picture shown.
    const QPointF centre = QRectF(port.outputRect()).center();
    navigate([&] { return port.zoomTo(1.0, centre); });
}

void DataSets::panByDevice(int dx, int dy)
{
    navigate([&] { return port.panBy(dx, dy); });
}

bool DataSets::lensInView() const
{
    if (!theLens)
        return false;
    anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
    theLens->getBounds(outer);
    return outer.x1 > 0.0f && outer.y1 > 0.0f && outer.x0 < float(viewW) && outer.y0 < float(viewH);
}

void DataSets::centreLens()
{
    if (!theLens || lensIn != 1)
        return;
    theLens->setPosition(anmPoint(float(viewW) * 0.5f, float(viewH) * 0.5f));
    refreshView();
}

bool DataSets::navigationKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const bool shift = modifiers & Qt::ShiftModifier;
    const QSize device = deviceSize();
    const int pageX = int(device.width() * pageShare);
    const int pageY = int(device.height() * pageShare);
    switch (key) {
    case Qt::Key_PageUp:
        shift ? panByDevice(pageX, 0) : panByDevice(0, pageY);
        return true;
    case Qt::Key_PageDown:
        shift ? panByDevice(-pageX, 0) : panByDevice(0, -pageY);
        return true;
    case Qt::Key_Home:
        // The picture's top-left corner at the view's.
        navigate([&] { return port.panTo(QPoint(std::min(0, port.maxOriginX()), std::min(0, port.maxOriginY()))); });
        return true;
    case Qt::Key_End: {
        const QRect p = port.pictureRect();
        navigate([&] {
            return port.panTo(QPoint(std::max(device.width() - p.width(), port.minOriginX()),
                                     std::max(device.height() - p.height(), port.minOriginY())));
        });
        return true;
    }
    default:
        return false;
    }
}

bool DataSets::zoomWheel(const QPoint &angleDelta, const QPoint &pixelDelta, const QPointF &at)
{
    // Trackpads report pixels, smoothly; wheels report notches.
    const double notches = !pixelDelta.isNull() ? pixelDelta.y() / pixelsPerNotch : double(angleDelta.y()) / wheelNotch;
    if (notches == 0.0)
        return false;
    zoomBy(std::pow(zoomStep, notches), at);
    return true;
}

void DataSets::setSpaceHeld(bool held)
{
    spaceDown = held;
    if (!panDrag)
        held ? setCursor(Qt::OpenHandCursor) : unsetCursor();
}

bool DataSets::startPan(QMouseEvent *e)
{
    const bool middle = e->button() == Qt::MiddleButton;
    if (!middle && !(e->button() == Qt::LeftButton && spaceDown))
        return false;
    panDrag = true;
    panFrom = e->position() * ratio;
    setCursor(Qt::ClosedHandCursor);
    return true;
}

bool DataSets::continuePan(QMouseEvent *e)
{
    if (!panDrag)
        return false;
    const QPointF to = e->position() * ratio;
    const int dx = int(std::lround(to.x() - panFrom.x()));
    const int dy = int(std::lround(to.y() - panFrom.y()));
    if (dx || dy) {
        // What was not taken up (a limit, or the fraction) stays for the next move.
        const QPoint before = port.pictureRect().topLeft();
        panByDevice(dx, dy);
        panFrom += QPointF(port.pictureRect().topLeft() - before);
        if (port.pictureRect().topLeft() - before != QPoint(dx, dy))
            panFrom = to;
    }
    return true;
}

bool DataSets::endPan(QMouseEvent *e)
{
    if (!panDrag)
        return false;
    if (e->buttons() & (Qt::MiddleButton | Qt::LeftButton))
        return true;
    panDrag = false;
    spaceDown ? setCursor(Qt::OpenHandCursor) : unsetCursor();
    return true;
}

void DataSets::syncScrollBars()
{
    if (!hBar || !vBar)
        return;
    syncingBars = true;
    const QSize device = deviceSize();
    const QRect p = port.pictureRect();
    // Values are the view's left and top edges on the picture, in device pixels.
    const bool across = !port.isFitted() && p.width() > device.width();
    const bool down = !port.isFitted() && p.height() > device.height();
    hBar->setRange(-port.maxOriginX(), -port.minOriginX());
    hBar->setPageStep(device.width());
    hBar->setSingleStep(std::max(1, int(20 * ratio)));
    hBar->setValue(-p.x());
    vBar->setRange(-port.maxOriginY(), -port.minOriginY());
    vBar->setPageStep(device.height());
    vBar->setSingleStep(std::max(1, int(20 * ratio)));
    vBar->setValue(-p.y());
    const int thick = hBar->sizeHint().height();
    hBar->setGeometry(0, height() - thick, width() - (down ? thick : 0), thick);
    vBar->setGeometry(width() - thick, 0, thick, height() - (across ? thick : 0));
    hBar->setVisible(across);
    vBar->setVisible(down);
    syncingBars = false;
}

void DataSets::scrollBarMoved()
{
    if (syncingBars)
        return;
    const QPoint to(hBar->isVisible() ? -hBar->value() : port.pictureRect().x(),
                    vBar->isVisible() ? -vBar->value() : port.pictureRect().y());
    navigate([&] { return port.panTo(to); });
}

void DataSets::createScrollBars()
{
    hBar = new QScrollBar(Qt::Horizontal, this);
    vBar = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar *bar : {hBar, vBar}) {
        bar->hide();
        bar->setCursor(Qt::ArrowCursor);
        connect(bar, &QScrollBar::valueChanged, this, [this] { scrollBarMoved(); });
    }
}

#include "EditRecord.h"

#include "anm/geometry/anmNumeric.h"

#include <algorithm>
#include <utility>

namespace {

bool direct(const QImage &image)
{
    return image.depth() == 32;
}

} // namespace

void PixelOriginals::restore(QImage &image)
{
    const int w = image.width();
    const int h = image.height();
    const bool fast = direct(image);
    for (const auto &entry : originals) {
        const int x = int(std::uint32_t(entry.first));
        const int y = int(std::uint32_t(entry.first >> 32));
        if (x < 0 || y < 0 || x >= w || y >= h)
            continue;
        if (fast)
            reinterpret_cast<QRgb *>(image.scanLine(y))[x] = entry.second;
        else
            image.setPixel(x, y, entry.second);
    }
    clear();
}

void PixelOriginals::clear()
{
    // A fresh table: clearing a large one would cost its whole bucket array.
    std::unordered_map<std::uint64_t, QRgb>().swap(originals);
}

EditTarget::EditTarget(QImage *layer, QImage *viewCopy, int viewWidth, int viewHeight, PixelOriginals *viewKept)
    : image(layer), view(viewCopy), viewOriginals(viewKept), width(layer ? layer->width() : 0),
      height(layer ? layer->height() : 0)
{
    if (view && width > 0 && height > 0) {
        viewScaleX = float(viewWidth) / float(width);
        viewScaleY = float(viewHeight) / float(height);
    }
}

QRgb EditTarget::pixel(int x, int y) const
{
    if (direct(*image))
        return reinterpret_cast<const QRgb *>(image->constScanLine(y))[x];
    return image->pixel(x, y);
}

void EditTarget::setPixel(int x, int y, QRgb value)
{
    if (direct(*image))
        reinterpret_cast<QRgb *>(image->scanLine(y))[x] = value;
    else
        image->setPixel(x, y, value);
    if (view)
        updateViewCopy(x, y, value);
}

void EditTarget::updateViewCopy(int x, int y, QRgb value)
{
    if (!view)
        return;
    const int vx = anmTruncate(viewScaleX * float(x));
    const int vy = anmTruncate(viewScaleY * float(y));
    if (vx < 0 || vy < 0 || vx >= view->width() || vy >= view->height())
        return;
    if (!direct(*view)) {
        if (viewOriginals)
            viewOriginals->keep(vx, vy, view->pixel(vx, vy));
        view->setPixel(vx, vy, value);
        return;
    }
    QRgb *row = reinterpret_cast<QRgb *>(view->scanLine(vy));
    if (viewOriginals)
        viewOriginals->keep(vx, vy, row[vx]);
    row[vx] = value;
}

bool EditTarget::fill(int x0, int y0, int x1, int y1, QRgb value, std::vector<QRgb> *old)
{
    bool changed = false;
    if (x0 > x1 || y0 > y1)
        return changed;
    if (old)
        old->reserve(old->size() + std::size_t(x1 - x0 + 1) * std::size_t(y1 - y0 + 1));
    for (int y = y0; y <= y1; ++y) {
        if (!direct(*image)) {
            for (int x = x0; x <= x1; ++x) {
                const QRgb before = image->pixel(x, y);
                if (old)
                    old->push_back(before);
                changed = changed || before != value;
                image->setPixel(x, y, value);
            }
            continue;
        }
        QRgb *row = reinterpret_cast<QRgb *>(image->scanLine(y));
        for (int x = x0; x <= x1; ++x) {
            if (old)
                old->push_back(row[x]);
            changed = changed || row[x] != value;
            row[x] = value;
        }
    }
    if (!view)
        return changed;
    // Every pixel wrote the same value: each view pixel hit is written once.
    int lastRow = -1;
    for (int y = y0; y <= y1; ++y) {
        const int vy = anmTruncate(viewScaleY * float(y));
        if (vy == lastRow)
            continue;
        lastRow = vy;
        int lastColumn = -1;
        for (int x = x0; x <= x1; ++x) {
            const int vx = anmTruncate(viewScaleX * float(x));
            if (vx == lastColumn)
                continue;
            lastColumn = vx;
            updateViewCopy(x, y, value);
        }
    }
    return changed;
}

EditRecord::EditRecord(std::vector<anmPoint> points, std::vector<QRgb> oldColours, const anmColour &colour)
    : strokePoints(std::move(points)), old(std::move(oldColours)), drawn(colour), n(std::int32_t(old.size()))
{
}

EditRecord::EditRecord(const anmPoint &pixel, QRgb oldColour, const anmColour &colour)
    : pos(pixel), old(1, oldColour), drawn(colour)
{
}

EditRecord::EditRecord(const anmPoint &topLeft, std::int32_t width, std::int32_t height,
                       std::vector<QRgb> oldColours, const anmColour &colour)
    : pos(topLeft), old(std::move(oldColours)), drawn(colour), w(width), h(height)
{
}

EditRecord::Kind EditRecord::kind() const
{
    if (n > 0)
        return Stroke;
    if (w == 0 && h == 0)
        return Pixel;
    return Fill;
}

template <typename F>
void EditRecord::forEachPixel(const EditTarget &target, F f) const
{
    switch (kind()) {
    case Stroke:
        for (std::size_t i = 0; i < strokePoints.size() && i < old.size(); ++i) {
            const int x = anmTruncate(strokePoints[i].x);
            const int y = anmTruncate(strokePoints[i].y);
            if (target.contains(x, y))
                f(x, y, i);
        }
        break;
    case Pixel: {
        const int x = anmTruncate(pos.x);
        const int y = anmTruncate(pos.y);
        if (target.contains(x, y))
            f(x, y, std::size_t(0));
        break;
    }
    case Fill: {
        const int x0 = anmTruncate(pos.x);
        const int y0 = anmTruncate(pos.y);
        std::size_t i = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                if (target.contains(x, y)) {
                    if (i >= old.size())
                        return;
                    f(x, y, i++);
                }
        break;
    }
    }
}

void EditRecord::undo(EditTarget &target) const
{
    forEachPixel(target, [&](int x, int y, std::size_t i) { target.setPixel(x, y, old[i]); });
}

void EditRecord::replay(EditTarget &target) const
{
    const QRgb value = editPixel(drawn);
    if (kind() == Fill) {
        // The part of the rectangle inside the layer, all in one colour.
        const int x0 = anmTruncate(pos.x);
        const int y0 = anmTruncate(pos.y);
        target.fill(std::max(x0, 0), std::max(y0, 0), std::min(x0 + w - 1, target.layerWidth() - 1),
                    std::min(y0 + h - 1, target.layerHeight() - 1), value);
        return;
    }
    forEachPixel(target, [&](int x, int y, std::size_t) { target.setPixel(x, y, value); });
}

/*
 * Serves a picture as a tiled pyramid of halved levels whose tiles become usable only after a
 * timer-delayed delivery, imitating a slow tiled source. The constructor builds every level down
 * to 1x1 by 2x2 averaging and marks only the coarsest tile as present. compose maps each target
 * pixel into the picture, samples the finest present level at or above the one its footprint
 * wants, and queues the wanted tile through ask. deliver then marks queued tiles present, or
 * failed while failing is set, and emits tilesArrived or missingChanged. held pauses deliveries
 * until release, and writePixels edits level 0 and refreshes the coarser levels from it.
 */
#include "ImageTiledLayer.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QRgb outside = 0xFFD6D6D6;

} // namespace

ImageTiledLayer::ImageTiledLayer(const QImage &picture, const GeoReference &geo, int delayMs, int tileSize)
    : geo(geo), delay(delayMs), tile(tileSize)
{
    levels.push_back(picture.convertToFormat(QImage::Format_RGB32));
    while (levels.last().width() > 1 || levels.last().height() > 1) {
        const QImage &prev = levels.last();
        // Rounding up keeps odd edges: 5x3 gives 3x2, then 2x1, then 1x1.
        levels.push_back(QImage((prev.width() + 1) / 2, (prev.height() + 1) / 2, QImage::Format_RGB32));
        reduce(levels.size() - 1, levels.last().rect());
    }
    // The coarsest level is at hand at once.
    resident.insert(key(int(levels.size()) - 1, 0, 0));
}

void ImageTiledLayer::reduce(int level, const QRect &levelRect)
{
    const QImage &from = levels[level - 1];
    QImage &to = levels[level];
    const QRect r = levelRect & to.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            int sum[3] = {0, 0, 0};
            int n = 0;
            // Averages up to four finer pixels, skipping those past an odd edge; n is at least 1
            // because 2 * x lies inside the finer level. Adding n / 2 rounds: 10, 11, 11 with n =
            // 3 gives (32 + 1) / 3 = 11.
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) {
                    const int sx = 2 * x + i;
                    const int sy = 2 * y + j;
                    if (sx >= from.width() || sy >= from.height())
                        continue;
                    const QRgb p = from.pixel(sx, sy);
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                    ++n;
                }
            to.setPixel(x, y, qRgb((sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n));
        }
}

bool ImageTiledLayer::levelResident(int level) const
{
    const QImage &image = levels[level];
    for (int ty = 0; ty * tile < image.height(); ++ty)
        for (int tx = 0; tx * tile < image.width(); ++tx)
            if (!resident.contains(key(level, tx, ty)))
                return false;
    return true;
}

QRgb ImageTiledLayer::sample(int level, double x, double y) const
{
    // Bilinear between the level's pixel centres, clamped at its edges.
    const QImage &image = levels[level];
    // Shifting by 0.5 puts pixel centres on integers, so x = 0.5 hits pixel 0 exactly and anything
    // nearer the edge clamps to it.
    const double fx = std::clamp(x - 0.5, 0.0, double(image.width() - 1));
    const double fy = std::clamp(y - 0.5, 0.0, double(image.height() - 1));
    const int x0 = int(fx);
    const int y0 = int(fy);
    const int x1 = std::min(x0 + 1, image.width() - 1);
    const int y1 = std::min(y0 + 1, image.height() - 1);
    const double ax = fx - x0;
    const double ay = fy - y0;
    const QRgb p[4] = {image.pixel(x0, y0), image.pixel(x1, y0), image.pixel(x0, y1), image.pixel(x1, y1)};
    auto mix = [&](int (*channel)(QRgb)) {
        const double top = channel(p[0]) * (1 - ax) + channel(p[1]) * ax;
        const double bottom = channel(p[2]) * (1 - ax) + channel(p[3]) * ax;
        return int(std::lround(top * (1 - ay) + bottom * ay));
    };
    return qRgb(mix(qRed), mix(qGreen), mix(qBlue));
}

bool ImageTiledLayer::compose(const PixelMapping &mapping, QImage &target, const QRect &targetRect)
{
    const QRect r = targetRect & target.rect();
    const double footprint = std::max(std::hypot(mapping.dx.x(), mapping.dx.y()), std::hypot(mapping.dy.x(), mapping.dy.y()));
    const int top = levelCount() - 1;
    // The longer per-pixel step picks the level: a footprint of 3 gives floor(log2 3) = 1, and 1
    // or less gives level 0.
    const int wanted = footprint <= 1.0 ? 0 : std::min(top, int(std::floor(std::log2(footprint))));
    const QSize layer = size();
    bool complete = true;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(target.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x) {
            const QPointF t(x + 0.5, y + 0.5);
            const QPointF p = mapping.exact ? mapping.exact(t) : mapping.origin + t.x() * mapping.dx + t.y() * mapping.dy;
            if (p.x() < 0 || p.y() < 0 || p.x() >= layer.width() || p.y() >= layer.height()) {
                line[x] = outside;
                continue;
            }
            int level = wanted;
            // Climbs to coarser levels until a present tile covers the point; only the wanted
            // level's tile is requested, and its absence marks the result incomplete.
            for (; level <= top; ++level) {
                const int scale = 1 << level;
                const Key k = key(level, int(p.x() / scale) / tile, int(p.y() / scale) / tile);
                if (resident.contains(k))
                    break;
                if (level == wanted) {
                    complete = false;
                    ask(k);
                }
            }
            // The min keeps the level inside the pyramid if the search ran past the top.
            const double scale = double(1 << std::min(level, top));
            line[x] = sample(std::min(level, top), p.x() / scale, p.y() / scale) | 0xFF000000u;
        }
    }
    return complete;
}

void ImageTiledLayer::ask(Key k)
{
    if (pending.contains(k) || failed.contains(k))
        return;
    pending.insert(k);
    ++asked;
    // Only the key that starts a batch arms the timer, so one delivery serves every key asked
    // before it fires.
    if (pending.size() == 1)
        QTimer::singleShot(delay, this, [this] { deliver(); });
}

void ImageTiledLayer::release()
{
    held = false;
    if (!pending.isEmpty())
        QTimer::singleShot(delay, this, [this] { deliver(); });
}

void ImageTiledLayer::deliver()
{
    if (held)
        return;
    // Copying and then clearing lets keys asked while the signals are handled form a new batch
    // with its own timer.
    const QSet<Key> batch = pending;
    pending.clear();
    const int missingBefore = int(failed.size());
    for (Key k : batch) {
        if (failing) {
            failed.insert(k);
            continue;
        }
        resident.insert(k);
        // Keys hold the level from bit 56 up, the tile column in bits 28..55 and the row in the
        // low 28 bits; a level-2 tile of 256 covers 1024 picture pixels.
        const int scale = (1 << int(k >> 56)) * tile;
        const int tx = int((k >> 28) & 0xFFFFFFF);
        const int ty = int(k & 0xFFFFFFF);
        emit tilesArrived(QRectF(tx * scale, ty * scale, scale, scale)
                              .intersected(QRectF(QPointF(0, 0), QSizeF(size()))));
    }
    if (int(failed.size()) != missingBefore)
        emit missingChanged(int(failed.size()));
}

void ImageTiledLayer::retry()
{
    const QSet<Key> again = failed;
    // Failed keys are cleared first, because ask skips keys still marked failed.
    failed.clear();
    emit missingChanged(0);
    for (Key k : again)
        ask(k);
}

QImage ImageTiledLayer::readPixels(const QRect &rect)
{
    return levels[0].copy(rect);
}

void ImageTiledLayer::writePixels(const QPoint &at, const QImage &pixels)
{
    QRect r(at, pixels.size());
    r &= levels[0].rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            levels[0].setPixel(x, y, pixels.pixel(x - at.x(), y - at.y()));
    for (int l = 1; l < levels.size() && !r.isEmpty(); ++l) {
        // Halving the corners maps the edited area onto each coarser level: (5, 3)-(9, 4) becomes
        // (2, 1)-(4, 2), then (1, 0)-(2, 1).
        r = QRect(QPoint(r.left() / 2, r.top() / 2), QPoint(r.right() / 2, r.bottom() / 2));
        reduce(l, r);
    }
    changed = true;
    emit tilesArrived(QRectF(QRect(at, pixels.size())));
}

#ifndef EDITRECORD_H
#define EDITRECORD_H

#include "anm/geometry/anmColour.h"
#include "anm/geometry/anmPoint.h"

#include <QImage>
#include <QRgb>

#include <cstdint>
#include <unordered_map>
#include <vector>

// The opaque pixel value the editing tools write for a drawing colour.
inline QRgb editPixel(const anmColour &c)
{
    return 0xFF000000u | (std::uint32_t(c.red & 0xFF) << 16) | (std::uint32_t(c.green & 0xFF) << 8)
           | std::uint32_t(c.blue & 0xFF);
}

// The colours a stroke in progress found in the pixels it wrote, each taken
// just before its first write. It stands in for a copy of the whole image:
// its cost follows the stroke, not the image.
class PixelOriginals
{
public:
    // Keeps `current` as the original of (x, y) unless one is known already;
    // returns the original.
    QRgb keep(int x, int y, QRgb current)
    {
        return originals.emplace(key(x, y), current).first->second;
    }
    // The original of (x, y), or `current` when the stroke has not written it.
    QRgb original(int x, int y, QRgb current) const
    {
        const auto found = originals.find(key(x, y));
        return found == originals.end() ? current : found->second;
    }
    bool empty() const { return originals.empty(); }
    std::size_t size() const { return originals.size(); }
    // Writes every original back into `image` and forgets them all, so the
    // image is again as it was before the stroke.
    void restore(QImage &image);
    void clear();

private:
    static std::uint64_t key(int x, int y) { return (std::uint64_t(std::uint32_t(y)) << 32) | std::uint32_t(x); }

    std::unordered_map<std::uint64_t, QRgb> originals;
};

// Pixel access to one layer for the editing tools. A base layer target also
// keeps the view-size copy in step with every pixel written.
class EditTarget
{
public:
    // `view` is the view-size copy of `layer` (null for the lens layer); the
    // copy's own pixels written during a stroke are remembered in
    // `viewOriginals` when given.
    explicit EditTarget(QImage *layer, QImage *view = nullptr, int viewWidth = 0, int viewHeight = 0,
                        PixelOriginals *viewOriginals = nullptr);

    QImage *layer() const { return image; }
    bool isBase() const { return view != nullptr; }
    int layerWidth() const { return width; }
    int layerHeight() const { return height; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // (x, y) must lie inside the layer.
    QRgb pixel(int x, int y) const;
    // Writes (x, y) of the layer, which must lie inside it, and its view pixel.
    void setPixel(int x, int y, QRgb value);
    // Sets every pixel of the rectangle (x0, y0)-(x1, y1), which must lie
    // inside the layer, and their view pixels, as setPixel would one by one;
    // appends the colours it overwrote in row order to `old` when given.
    // Returns whether any pixel changed.
    bool fill(int x0, int y0, int x1, int y1, QRgb value, std::vector<QRgb> *old = nullptr);
    // The view pixel (trunc(viewWidth / layer width * x), trunc(viewHeight /
    // layer height * y)) takes `value` when it lies inside the view copy.
    void updateViewCopy(int x, int y, QRgb value);

private:
    QImage *image;
    QImage *view;
    PixelOriginals *viewOriginals;
    int width;
    int height;
    float viewScaleX = 0.0f;
    float viewScaleY = 0.0f;
};

// One undo record of a layer. Three kinds: a stroke (its pixels, each with
// the colour it had before the stroke), a single pixel, and a filled
// rectangle (the colours of its pixels inside the layer, in row order).
class EditRecord
{
public:
    enum Kind
    {
        Stroke,
        Pixel,
        Fill
    };

    // A stroke; `points` and `oldColours` have the same length.
    EditRecord(std::vector<anmPoint> points, std::vector<QRgb> oldColours, const anmColour &colour);
    // A single pixel.
    EditRecord(const anmPoint &pixel, QRgb oldColour, const anmColour &colour);
    // A rectangle of width x height pixels at `topLeft`.
    EditRecord(const anmPoint &topLeft, std::int32_t width, std::int32_t height, std::vector<QRgb> oldColours,
               const anmColour &colour);

    Kind kind() const;
    const anmPoint &position() const { return pos; }
    const std::vector<anmPoint> &points() const { return strokePoints; }
    const std::vector<QRgb> &oldColours() const { return old; }
    const anmColour &colour() const { return drawn; }
    std::int32_t width() const { return w; }
    std::int32_t height() const { return h; }
    std::int32_t count() const { return n; }

    // Puts the colours from before the edit back (pixels outside the layer
    // are skipped).
    void undo(EditTarget &target) const;
    // Draws the edit's colour again over its pixels.
    void replay(EditTarget &target) const;

private:
    // Calls f(x, y, i) for every pixel of the record inside the target, i
    // counting the pixels that are remembered in the old colours.
    template <typename F>
    void forEachPixel(const EditTarget &target, F f) const;

    anmPoint pos;
    std::vector<anmPoint> strokePoints;
    std::vector<QRgb> old;
    anmColour drawn;
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t n = 0;
};

#endif

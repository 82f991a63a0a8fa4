/*
 * Serves the pixel operations of anmSourceBuffers from three caller-owned QImage slots, 0 to 2.
 * Every operation first passes its slot through usable, which rejects bad indices, empty slots,
 * null images and depths other than 32 bits. It then clips to the image, and these silent no-ops
 * still return true. Pixels are 32-bit words with red, green and blue in bits 16-23, 8-15 and 0-7.
 * Every write except copyPixel and the scaler's sets alpha to 0xFF. Block stretches go through the
 * anmSmoothScaler member, working on raw views of the images' memory.
 */
#include "anm/render/anmImageBuffers.h"

#include <QImage>

#include <algorithm>
#include <cstring>

namespace {

// Each channel is masked to its low 8 bits, so an out-of-range value wraps rather than clamps: 256
// becomes 0 and -1 becomes 255.
inline std::uint32_t opaque(int r, int g, int b)
{
    return 0xFF000000u | (static_cast<std::uint32_t>(r & 0xFF) << 16) | (static_cast<std::uint32_t>(g & 0xFF) << 8)
        | static_cast<std::uint32_t>(b & 0xFF);
}

inline bool inside(const QImage* image, int x, int y)
{
    return x >= 0 && y >= 0 && x < image->width() && y < image->height();
}

inline const std::uint32_t* readLine(const QImage* image, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image->constScanLine(y));
}

// Detaches a shared image before the first write, like any QImage write.
inline std::uint32_t* writeLine(QImage* image, int y)
{
    return reinterpret_cast<std::uint32_t*>(image->scanLine(y));
}

// A writable view takes bits(), which detaches a shared image first. A read view uses constBits()
// and casts away const only to fit the Image type, so it must never be written through. Stride is
// bytesPerLine counted in pixels, since lines may be padded.
anmSmoothScaler::Image view(QImage* image, bool writable)
{
    anmSmoothScaler::Image v;
    v.pixels = writable ? reinterpret_cast<std::uint32_t*>(image->bits())
                        : const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(image->constBits()));
    v.stride = static_cast<int>(image->bytesPerLine() / 4);
    v.width = image->width();
    v.height = image->height();
    return v;
}

} // namespace

anmImageBuffers::anmImageBuffers(anmPresentation* presentation)
    : anmSourceBuffers(presentation), images_{nullptr, nullptr, nullptr}
{
}

anmImageBuffers::~anmImageBuffers()
{
}

// Null covers an index outside 0..2, an empty slot, a null image and any depth other than 32, so
// callers treat all of them alike as nothing to do.
QImage* anmImageBuffers::usable(int index) const
{
    if (index < 0 || index > 2)
        return nullptr;
    QImage* image = images_[index];
    if (!image || image->isNull() || image->depth() != 32)
        return nullptr;
    return image;
}

void anmImageBuffers::setBuffer(int index, QImage* image)
{
    if (index < 0 || index > 2)
        return;
    images_[index] = image;
    // The source rectangle uses inclusive corners plus the size. An empty source slot gives width
    // and height -1, hence corners (0,0) to (-2,-2) and size (-1,-1).
    if (index == SourceImage)
        setSourceRect(anmRect(0, 0, sourceWidth() - 1, sourceHeight() - 1), anmIntPoint(sourceWidth(), sourceHeight()));
}

QImage* anmImageBuffers::buffer(int index) const
{
    if (index < 0 || index > 2)
        return nullptr;
    return images_[index];
}

bool anmImageBuffers::getPixel(int index, int x, int y, int& r, int& g, int& b)
{
    const QImage* image = usable(index);
    // Outside the image, or with no usable image, r, g and b are left as the caller had them.
    if (!image || !inside(image, x, y))
        return true;
    const std::uint32_t p = readLine(image, y)[x];
    r = static_cast<int>((p >> 16) & 0xFF);
    g = static_cast<int>((p >> 8) & 0xFF);
    b = static_cast<int>(p & 0xFF);
    return true;
}

bool anmImageBuffers::accumulatePixel(int index, int x, int y, int& r, int& g, int& b)
{
    const QImage* image = usable(index);
    if (!image || !inside(image, x, y))
        return true;
    const std::uint32_t p = readLine(image, y)[x];
    // Adds to the caller's running sums rather than replacing them, so several pixels can be
    // totalled and averaged by the caller.
    r += static_cast<int>((p >> 16) & 0xFF);
    g += static_cast<int>((p >> 8) & 0xFF);
    b += static_cast<int>(p & 0xFF);
    return true;
}

bool anmImageBuffers::blendPixel(int index, int x, int y, int r, int g, int b, float weight)
{
    QImage* image = usable(index);
    if (!image || !inside(image, x, y))
        return true;
    std::uint32_t* line = writeLine(image, y);
    // The usual opaque plot without the arithmetic: the formula gives
    // exactly the colour there.
    if (weight == 1.0f) {
        line[x] = opaque(r, g, b);
        return true;
    }
    const std::uint32_t old = line[x];
    // The mix is truncated toward zero: weight 0.5 over old 255 and new 0 gives 127. Weights
    // outside 0..1 can leave the range and then wrap through opaque; weight 2 with old 0 and new
    // 200 gives 400, stored as 144.
    const long double w = weight;
    auto mix = [w](std::uint32_t oldChannel, int channel) {
        return static_cast<int>(static_cast<long long>((1.0L - w) * oldChannel + w * channel));
    };
    line[x] = opaque(mix((old >> 16) & 0xFF, r), mix((old >> 8) & 0xFF, g), mix(old & 0xFF, b));
    return true;
}

bool anmImageBuffers::setPixel(int index, int x, int y, int r, int g, int b)
{
    QImage* image = usable(index);
    if (!image || !inside(image, x, y))
        return true;
    writeLine(image, y)[x] = opaque(r, g, b);
    return true;
}

bool anmImageBuffers::copyPixelScaled(int srcIndex, int dstIndex, int sx, int sy, int dx, int dy, float factor)
{
    QImage* dst = usable(dstIndex);
    const QImage* src = usable(srcIndex);
    if (!src || !dst || !inside(src, sx, sy) || !inside(dst, dx, dy))
        return true;
    const std::uint32_t p = readLine(src, sy)[sx];
    auto times = [factor](std::uint32_t channel) {
        // The product is truncated and wraps above 255: channel 200 times 1.5 gives 300, stored as
        // 44.
        return static_cast<int>(static_cast<long long>(static_cast<double>(channel) * factor));
    };
    const std::uint32_t value = opaque(times((p >> 16) & 0xFF), times((p >> 8) & 0xFF), times(p & 0xFF));
    writeLine(dst, dy)[dx] = value;
    return true;
}

bool anmImageBuffers::copyPixel(int srcIndex, int dstIndex, int sx, int sy, int dx, int dy)
{
    QImage* dst = usable(dstIndex);
    const QImage* src = usable(srcIndex);
    if (!src || !dst || !inside(src, sx, sy) || !inside(dst, dx, dy))
        return true;
    const std::uint32_t p = readLine(src, sy)[sx];
    // The word is copied whole, alpha included, unlike the other writes, which force alpha opaque.
    writeLine(dst, dy)[dx] = p;
    return true;
}

bool anmImageBuffers::fillRect(int index, int x, int y, int w, int h, int r, int g, int b)
{
    QImage* image = usable(index);
    if (!image || w <= 0 || h <= 0)
        return true;
    // The right and bottom ends are computed in 64 bits so that x + w cannot overflow. For
    // example, x = -5 and w = 10 on an image 3 wide fills columns 0 to 2.
    const long long x0 = std::max<long long>(x, 0);
    const long long y0 = std::max<long long>(y, 0);
    const long long x1 = std::min<long long>(static_cast<long long>(x) + w, image->width());
    const long long y1 = std::min<long long>(static_cast<long long>(y) + h, image->height());
    if (x0 >= x1 || y0 >= y1)
        return true;
    const std::uint32_t value = opaque(r, g, b);
    for (long long row = y0; row < y1; ++row) {
        std::uint32_t* line = writeLine(image, static_cast<int>(row));
        std::fill(line + x0, line + x1, value);
    }
    return true;
}

bool anmImageBuffers::copyRect(int srcIndex, int dstIndex, int sx, int sy, int w, int h, int dx, int dy)
{
    QImage* dst = usable(dstIndex);
    QImage* src = usable(srcIndex);
    if (!src || !dst || w <= 0 || h <= 0)
        return true;
    // Clip the block to both images (64-bit: callers may pass anything).
    long long x0 = sx, y0 = sy, x1 = dx, y1 = dy, cw = w, ch = h;
    auto clipStart = [](long long& a, long long& b, long long& len) {
        // Both starts move forward by as much as the more negative one lies below zero, and the
        // block shrinks to match. For example, sx = -3, dx = 2, w = 10 becomes sx = 0, dx = 5, w =
        // 7.
        const long long cut = std::max(-a, -b);
        if (cut > 0) {
            a += cut;
            b += cut;
            len -= cut;
        }
    };
    clipStart(x0, x1, cw);
    clipStart(y0, y1, ch);
    // Then the block is cut to what remains of the narrower of the two images past each start.
    cw = std::min({cw, src->width() - x0, dst->width() - x1});
    ch = std::min({ch, src->height() - y0, dst->height() - y1});
    if (cw <= 0 || ch <= 0)
        return true;
    // Destination first: it may detach, and the source must be read after.
    std::uint32_t* out = reinterpret_cast<std::uint32_t*>(dst->bits());
    const std::uint32_t* in = reinterpret_cast<const std::uint32_t*>(src->constBits());
    const long long outStride = dst->bytesPerLine() / 4;
    const long long inStride = src->bytesPerLine() / 4;
    const std::size_t bytes = sizeof(std::uint32_t) * static_cast<std::size_t>(cw);
    // Rows in an order that is safe when the blocks overlap in one image.
    const bool upward = in == out && y1 > y0;
    for (long long i = 0; i < ch; ++i) {
        const long long row = upward ? ch - 1 - i : i;
        std::memmove(out + (y1 + row) * outStride + x1, in + (y0 + row) * inStride + x0, bytes);
    }
    return true;
}

bool anmImageBuffers::stretchRect(int srcIndex, int dstIndex, int sx, int sy, int sw, int sh, int dx, int dy, int dw,
                                  int dh)
{
    QImage* dst = usable(dstIndex);
    QImage* src = usable(srcIndex);
    if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0)
        return true;
    const anmSmoothScaler::Image out = view(dst, true);
    const anmSmoothScaler::Image in = view(src, false);
    scaler_.scale(in, sx, sy, sw, sh, out, dx, dy, dw, dh);
    return true;
}

bool anmImageBuffers::stretchColumns(int srcIndex, int dstIndex, const anmColumnSpan* spans, int count)
{
    QImage* dst = usable(dstIndex);
    QImage* src = usable(srcIndex);
    if (!src || !dst || count <= 0)
        return true;
    // The scaler is only given distinct source and destination memory. The same image, or two
    // whose pixel memory coincides after the destination view, falls back to the base class.
    if (src == dst)
        return anmSourceBuffers::stretchColumns(srcIndex, dstIndex, spans, count);
    const anmSmoothScaler::Image out = view(dst, true);
    const anmSmoothScaler::Image in = view(src, false);
    if (in.pixels == out.pixels)
        return anmSourceBuffers::stretchColumns(srcIndex, dstIndex, spans, count);
    scaler_.scaleColumns(in, spans, count, out);
    return true;
}

bool anmImageBuffers::pixels(int index, anmSmoothScaler::Image& image)
{
    QImage* found = usable(index);
    if (!found)
        return false;
    // Only the target gets a writable view. The layer and base are read through constBits and so
    // are never detached by this.
    image = view(found, index == TargetImage);
    return true;
}

int anmImageBuffers::targetWidth() const
{
    const QImage* image = usable(TargetImage);
    // -1 when no usable target is installed; the other three size queries follow the same rule.
    return image ? image->width() : -1;
}

int anmImageBuffers::targetHeight() const
{
    const QImage* image = usable(TargetImage);
    return image ? image->height() : -1;
}

int anmImageBuffers::sourceWidth() const
{
    const QImage* image = usable(SourceImage);
    return image ? image->width() : -1;
}

int anmImageBuffers::sourceHeight() const
{
    const QImage* image = usable(SourceImage);
    return image ? image->height() : -1;
}

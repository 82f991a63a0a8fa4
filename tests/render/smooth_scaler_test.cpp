// The smooth scaler against QImage's own smooth scaling, and its clipping.

#include "anm/render/anmSmoothScaler.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// A fine checkerboard over gradients: sharp edges for the filters to smear
// and smooth ramps for their positions to show.
QImage pattern(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool dark = ((x / 3 + y / 2 + seed) & 1) != 0;
            const int r = (x * 255) / std::max(1, w - 1);
            const int g = dark ? 30 : 220;
            const int b = ((y * 7 + x * 3 + seed * 40) & 0xFF);
            line[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    }
    return image;
}

anmSmoothScaler::Image view(QImage& image)
{
    return anmSmoothScaler::Image{reinterpret_cast<std::uint32_t*>(image.bits()),
                                  static_cast<int>(image.bytesPerLine() / 4), image.width(), image.height()};
}

int channelDistance(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    return worst;
}

// Largest channel difference between the scaler's output and Qt's.
int worstDifference(const QImage& source, int sx, int sy, int sw, int sh, int dw, int dh)
{
    QImage block = source.copy(sx, sy, sw, sh);
    const QImage expected = block.scaled(dw, dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage src = source;
    QImage out(dw, dh, QImage::Format_RGB32);
    out.fill(0u);
    anmSmoothScaler scaler;
    EXPECT_TRUE(scaler.scale(view(src), sx, sy, sw, sh, view(out), 0, 0, dw, dh));
    int worst = 0;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
            worst = std::max(worst, channelDistance(out.pixel(x, y), expected.pixel(x, y)));
    return worst;
}

} // namespace

// Stated tolerance: every channel of every pixel within 1 level of Qt's.
TEST(SmoothScaler, AgreesWithQtSmoothScaling)
{
    struct Case {
        const char* what;
        int sw, sh, dw, dh;
    };
    const Case cases[] = {
        {"row up", 17, 1, 61, 1},
        {"row down", 83, 1, 19, 1},
        {"row strongly down", 400, 1, 7, 1},
        {"row same size", 40, 1, 40, 1},
        {"column up", 1, 13, 1, 50},
        {"column down", 1, 97, 1, 23},
        {"block up", 29, 29, 87, 87},
        {"block down", 120, 90, 37, 41},
        {"block up x, down y", 30, 80, 71, 33},
        {"block down x, up y", 80, 30, 33, 71},
        {"block rows merged", 50, 6, 70, 1},
        {"block, rows scaled alone", 40, 5, 90, 5},
        {"block, columns scaled alone", 6, 90, 6, 31},
        {"block just larger", 64, 64, 65, 65},
        {"block just smaller", 64, 64, 63, 63},
    };
    const QImage source = pattern(420, 130, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LE(worstDifference(source, 5, 7, c.sw, c.sh, c.dw, c.dh), 1);
    }
}

// A window of a block (a zoomed view of a large picture) holds exactly the
// pixels of the whole block there, growing or shrinking, and nothing is
// written outside it.
TEST(SmoothScaler, WritesOnlyTheVisiblePartOfTheDestination)
{
    const QImage source = pattern(64, 64, 2);
    struct Case
    {
        int sx, sy, sw, sh, dw, dh;
    };
    const Case cases[] = {{0, 0, 20, 20, 50, 50},   {3, 5, 60, 59, 50, 50},  {0, 0, 20, 64, 50, 50},
                          {2, 1, 62, 20, 50, 50},   {0, 0, 20, 20, 50, 20},  {1, 2, 20, 20, 20, 50},
                          {0, 0, 64, 64, 64, 64},   {10, 4, 60, 20, 45, 50}, {-6, 30, 70, 50, 30, 47}};
    for (const Case& c : cases) {
        QImage src = source;
        const QImage expected = src.copy(c.sx, c.sy, c.sw, c.sh)
                                    .scaled(c.dw, c.dh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImage whole(c.dw, c.dh, QImage::Format_RGB32);
        anmSmoothScaler scaler;
        scaler.scale(view(src), c.sx, c.sy, c.sw, c.sh, view(whole), 0, 0, c.dw, c.dh);
        // The block hangs over each corner of a small destination in turn.
        const int offsets[][2] = {{-30, -30}, {10, -25}, {-25, 12}, {15, 15}, {-7, -3}};
        for (const auto& o : offsets) {
            SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh << " at " << o[0]
                                            << "," << o[1]);
            QImage out(40, 40, QImage::Format_RGB32);
            out.fill(0xFF123456u);
            scaler.scale(view(src), c.sx, c.sy, c.sw, c.sh, view(out), o[0], o[1], c.dw, c.dh);
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 40; ++x) {
                    const int bx = x - o[0];
                    const int by = y - o[1];
                    if (bx >= 0 && by >= 0 && bx < c.dw && by < c.dh) {
                        ASSERT_EQ(out.pixel(x, y), whole.pixel(bx, by)) << x << "," << y;
                        // (Qt's copy of a block leaving the image is not edge-repeated.)
                        if (source.rect().contains(QRect(c.sx, c.sy, c.sw, c.sh))) {
                            ASSERT_LE(channelDistance(out.pixel(x, y), expected.pixel(bx, by)), 1) << x << "," << y;
                        }
                    } else {
                        ASSERT_EQ(out.pixel(x, y), 0xFF123456u) << x << "," << y;
                    }
                }
        }
    }
}

TEST(SmoothScaler, RepeatsEdgePixelsWhereTheSourceBlockLeavesTheImage)
{
    QImage src(4, 1, QImage::Format_RGB32);
    const std::uint32_t colours[] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    for (int x = 0; x < 4; ++x)
        src.setPixel(x, 0, colours[x]);
    QImage out(8, 1, QImage::Format_RGB32);
    anmSmoothScaler scaler;
    // Two columns before the image and two after it, unscaled.
    scaler.scale(view(src), -2, 0, 8, 1, view(out), 0, 0, 8, 1);
    const std::uint32_t expected[] = {colours[0], colours[0], colours[0], colours[1],
                                      colours[2], colours[3], colours[3], colours[3]};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(out.pixel(x, 0), expected[x]) << x;
    // A block entirely outside reads the nearest corner.
    scaler.scale(view(src), 100, 50, 3, 3, view(out), 0, 0, 5, 1);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(out.pixel(x, 0), colours[3]) << x;
}

TEST(SmoothScaler, ReadsAnOverlappingSourceBeforeWritingIt)
{
    QImage image = pattern(60, 40, 3);
    const QImage expected = image.copy(0, 0, 30, 20).scaled(45, 30, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    anmSmoothScaler scaler;
    // The destination block starts inside the source block, in the same image.
    scaler.scale(view(image), 0, 0, 30, 20, view(image), 10, 5, 45, 30);
    int worst = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 45; ++x)
            worst = std::max(worst, channelDistance(image.pixel(10 + x, 5 + y), expected.pixel(x, y)));
    EXPECT_LE(worst, 1);
}

TEST(SmoothScaler, EmptyBlocksWriteNothing)
{
    QImage src = pattern(10, 10, 4);
    QImage out(10, 10, QImage::Format_RGB32);
    out.fill(0xFF000000u);
    anmSmoothScaler scaler;
    const int sizes[][4] = {{0, 5, 5, 5}, {5, 0, 5, 5}, {5, 5, 0, 5}, {5, 5, 5, -3}};
    for (const auto& s : sizes)
        EXPECT_TRUE(scaler.scale(view(src), 0, 0, s[0], s[1], view(out), 0, 0, s[2], s[3]));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(out.pixel(x, y), 0xFF000000u);
}

// A block of many rows (its rows share one horizontal pass, built once)
// equals the same block scaled one row at a time, bit for bit: enlarged,
// reduced by little and by much, clipped on either side, and leaving the
// image where edge pixels repeat.
TEST(SmoothScaler, RowsOfABlockEqualTheRowsScaledAlone)
{
    QImage src = pattern(300, 24, 5);
    struct Case
    {
        int sx, sw, dw, dx;
    };
    const Case cases[] = {{0, 120, 151, 0},   {7, 200, 250, -40}, {3, 150, 149, 0},  {0, 250, 130, 17},
                          {11, 280, 93, -20}, {-9, 60, 170, 5},   {250, 80, 61, -3}, {0, 300, 300, 0},
                          {40, 33, 260, -100}};
    anmSmoothScaler scaler;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << " to " << c.dw << " from " << c.sx << " at " << c.dx);
        QImage block(200, 24, QImage::Format_RGB32);
        block.fill(0xFF000000u);
        scaler.scale(view(src), c.sx, 0, c.sw, 24, view(block), c.dx, 0, c.dw, 24);
        for (int y = 0; y < 24; ++y) {
            QImage row(200, 1, QImage::Format_RGB32);
            row.fill(0xFF000000u);
            scaler.scale(view(src), c.sx, y, c.sw, 1, view(row), c.dx, 0, c.dw, 1);
            for (int x = 0; x < 200; ++x)
                ASSERT_EQ(block.pixel(x, y), row.pixel(x, 0)) << x << "," << y;
        }
    }
}

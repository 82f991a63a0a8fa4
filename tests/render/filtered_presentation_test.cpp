// The filtered renderer's reduced copies of the layer, its placement of
// the lens, and mapPoint against the exact inverse displacement.

#include "tests/render/render_scene.h"

#include "anm/render/anmPixelPyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

anmSmoothScaler::Image view(QImage& image)
{
    return anmSmoothScaler::Image{reinterpret_cast<std::uint32_t*>(image.bits()),
                                  static_cast<int>(image.bytesPerLine() / 4), image.width(), image.height()};
}

std::uint32_t at(const anmSmoothScaler::Image& image, int x, int y)
{
    return image.pixels[static_cast<long long>(y) * image.stride + x];
}

// The rounded mean of four pixels, channel by channel.
std::uint32_t mean(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t sum = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF) + ((c >> shift) & 0xFF)
            + ((d >> shift) & 0xFF);
        out |= ((sum + 2) / 4) << shift;
    }
    return out;
}

} // namespace

// Odd sizes repeat their last row or column; every level is the 2 x 2 mean
// of the one above, down to at most 16 pixels a side.
TEST(PixelPyramid, AveragesBlocksAndFollowsEdits)
{
    QImage image = renderscene::checkerboard(77, 50, 3);
    anmPixelPyramid pyramid;
    ASSERT_TRUE(pyramid.build(view(image)));
    ASSERT_EQ(pyramid.levelCount(), 4); // 77x50, 39x25, 20x13, 10x7
    EXPECT_EQ(pyramid.level(3).width, 10);
    EXPECT_EQ(pyramid.level(3).height, 7);
    auto check = [&pyramid]() {
        for (int l = 1; l < pyramid.levelCount(); ++l) {
            const anmSmoothScaler::Image& a = pyramid.level(l - 1);
            const anmSmoothScaler::Image& b = pyramid.level(l);
            for (int y = 0; y < b.height; ++y)
                for (int x = 0; x < b.width; ++x) {
                    const int x1 = std::min(2 * x + 1, a.width - 1);
                    const int y1 = std::min(2 * y + 1, a.height - 1);
                    ASSERT_EQ(at(b, x, y), mean(at(a, 2 * x, 2 * y), at(a, x1, 2 * y), at(a, 2 * x, y1), at(a, x1, y1)))
                        << "level " << l << " at " << x << "," << y;
                }
        }
    };
    check();
    // The same image again keeps the levels; an edit reaches every level
    // through update of its rectangle, the last column included.
    const std::uint32_t* level1 = pyramid.level(1).pixels;
    ASSERT_TRUE(pyramid.build(view(image)));
    EXPECT_EQ(pyramid.level(1).pixels, level1);
    for (int y = 20; y < 31; ++y)
        for (int x = 60; x < 77; ++x)
            image.setPixel(x, y, qRgb(x * 3, 255 - y, 7));
    pyramid.update(anmRect(60, 20, 76, 30));
    check();
}

// Every channel value and every column parity: each level pixel is the
// rounded mean of its 2 x 2 block, whichever way it was computed (one row
// at a time, four pixels at once, in two bands of rows, or by an update of
// a small or a large rectangle starting at an odd column).
TEST(PixelPyramid, RoundsEveryChannelAlikeAtAnyOffset)
{
    struct Case
    {
        int width, height, smallest;
        anmRect edited;
    };
    const Case cases[] = {{131, 21, 4, anmRect(37, 3, 89, 8)}, {1031, 1029, 16, anmRect(37, 301, 1030, 900)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        QImage image(c.width, c.height, QImage::Format_ARGB32);
        std::uint32_t state = 12345u;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                state = state * 1664525u + 1013904223u;
                reinterpret_cast<std::uint32_t*>(image.scanLine(y))[x] = state;
            }
        anmPixelPyramid pyramid;
        ASSERT_TRUE(pyramid.build(view(image), c.smallest));
        for (int pass = 0; pass < 2; ++pass) {
            for (int l = 1; l < pyramid.levelCount(); ++l) {
                const anmSmoothScaler::Image& a = pyramid.level(l - 1);
                const anmSmoothScaler::Image& b = pyramid.level(l);
                for (int y = 0; y < b.height; ++y)
                    for (int x = 0; x < b.width; ++x) {
                        const int x1 = std::min(2 * x + 1, a.width - 1);
                        const int y1 = std::min(2 * y + 1, a.height - 1);
                        ASSERT_EQ(at(b, x, y),
                                  mean(at(a, 2 * x, 2 * y), at(a, x1, 2 * y), at(a, 2 * x, y1), at(a, x1, y1)))
                            << "pass " << pass << " level " << l << " at " << x << "," << y;
                    }
            }
            for (int y = c.edited.min.y; y <= c.edited.max.y; ++y)
                for (int x = c.edited.min.x; x <= c.edited.max.x; ++x)
                    reinterpret_cast<std::uint32_t*>(image.scanLine(y))[x] ^= 0x5A5A5A5Au;
            pyramid.update(c.edited);
        }
    }
}

// Edits of the layer reach the shoulder once sourceChanged is told: the
// picture is the one a fresh renderer makes of the edited layer.
TEST(FilteredPresentation, SourceChangedKeepsTheShoulderInStep)
{
    QImage source = renderscene::lineGrid(1024, 1024, 16);
    QImage base = source.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage target(512, 512, QImage::Format_RGB32);
    QImage fresh(512, 512, QImage::Format_RGB32);
    renderscene::FilteredScene scene(&source, &base, &target);
    scene.buffers->update(true);
    // A block under the outer shoulder, read from reduced copies there.
    for (int y = 240; y < 300; ++y)
        for (int x = 230; x < 280; ++x)
            source.setPixel(x, y, qRgb(250, 20, 20));
    scene.presentation->sourceChanged(anmRect(230, 240, 279, 299));
    scene.buffers->update(true);
    {
        renderscene::FilteredScene other(&source, &base, &fresh);
        other.buffers->update(true);
    }
    EXPECT_EQ(target, fresh);
    EXPECT_GT(scene.presentation->levels().levelCount(), 3);
}

// The lens covers the pixels whose centres lie in its displaced outer
// rectangle, and nothing else; its displaced focus shows the focus
// magnified about the lens position.
TEST(FilteredPresentation, DrawsTheLensAreaOnly)
{
    QImage source = renderscene::checkerboard(512, 512, 8);
    QImage base(512, 512, QImage::Format_RGB32);
    base.fill(0xFF808080u);
    QImage target(512, 512, QImage::Format_RGB32);
    renderscene::FilteredScene scene(&source, &base, &target, 29.0f, 100.0f, anmPoint(214.3f, 180.6f));
    scene.buffers->update(true);
    anmBounds outer;
    scene.lens->getBounds(outer);
    int drawn = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const bool inside = outer.contains(x + 0.5f, y + 0.5f);
            if (!inside) {
                ASSERT_EQ(target.pixel(x, y), 0xFF808080u) << x << "," << y;
            }
            drawn += inside && target.pixel(x, y) != 0xFF808080u ? 1 : 0;
        }
    EXPECT_GT(drawn, 228 * 228 * 9 / 10);
    ASSERT_EQ(scene.presentation->meshCount(), 1);
    const int rings = scene.presentation->ringCount(0);
    // No band much thicker than the limit (a pixel) on screen.
    for (int i = 0; i + 1 < rings; ++i) {
        const anmBounds& a = scene.presentation->shownRing(0, i);
        const anmBounds& b = scene.presentation->shownRing(0, i + 1);
        EXPECT_LE(std::max({b.x0 - a.x0, a.x1 - b.x1, b.y0 - a.y0, a.y1 - b.y1}), 1.25f) << i;
    }
}

// A displayed point maps back to the point the lens space puts there:
// mapPoint against undisplace over the whole lens, the rings' corners and
// the focus edge included, with the layer at the target's resolution and
// at twice it.
TEST(FilteredPresentation, MapPointInvertsTheDisplacement)
{
    for (int layer : {512, 1024}) {
        QImage source = renderscene::checkerboard(layer, layer, 16);
        QImage base(512, 512, QImage::Format_RGB32);
        base.fill(0xFF808080u);
        QImage target(512, 512, QImage::Format_RGB32);
        renderscene::FilteredScene scene(&source, &base, &target);
        scene.buffers->update(true);
        double worst = 0.0;
        for (float y = 99.5f; y <= 328.5f; y += 0.75f)
            for (float x = 99.5f; x <= 328.5f; x += 0.75f) {
                const anmPoint seen(x, y);
                anmPoint exact;
                scene.space->undisplace(seen, &exact, 1e-5f, 60);
                anmPoint back;
                scene.presentation->mapPoint(seen, back);
                worst = std::max(worst, static_cast<double>(std::hypot(back.x - exact.x, back.y - exact.y)));
            }
        std::printf("mapPoint against undisplace, %d-pixel layer: worst %.3f px\n", layer, worst);
        EXPECT_LE(worst, 0.1);
        const anmPoint outside[] = {anmPoint(20.0f, 30.0f), anmPoint(400.0f, 214.0f), anmPoint(214.0f, 330.0f)};
        for (const anmPoint& p : outside) {
            anmPoint back;
            scene.presentation->mapPoint(p, back);
            EXPECT_EQ(back, p);
        }
    }
}

// Threads share a large lens's rows and columns: the picture is the one a
// single thread draws, also where the lens reaches past the layer's edges
// (which repeat there) and past the picture's.
TEST(FilteredPresentation, ThreadsDrawTheSamePicture)
{
    renderscene::ThreadedScenes s(2);
    const anmPoint places[] = {anmPoint(250.3f, 240.7f), anmPoint(3.0f, 500.0f), anmPoint(520.0f, -10.0f)};
    for (const anmPoint& at : places) {
        s.a.lens->setPosition(at);
        s.b.lens->setPosition(at);
        s.a.buffers->update(true);
        s.b.buffers->update(true);
        EXPECT_EQ(s.one, s.many) << at.x << "," << at.y;
    }
}

// A renderer kept from frame to frame draws what a fresh one draws, on one
// thread and on two, when the layer under a side band is edited with the
// lens in place and when the lens then moves (the side bands read the
// layer's columns in runs, kept between frames and grown by the rows a
// move reaches).
TEST(FilteredPresentation, DrawsWhatAFreshRendererDrawsAfterEditsAndMoves)
{
    for (int threads : {1, 2}) {
        QImage source = renderscene::lineGrid(512, 512, 16);
        QImage base = source.copy();
        QImage kept(512, 512, QImage::Format_RGB32);
        QImage fresh(512, 512, QImage::Format_RGB32);
        const anmPoint at(250.3f, 240.7f);
        renderscene::FilteredScene scene(&source, &base, &kept, 40.0f, 60.0f, at);
        scene.presentation->setThreads(threads);
        scene.buffers->update(true);
        // Blocks under both side bands.
        for (int x0 : {175, 305})
            for (int y = 190; y < 290; ++y)
                for (int x = x0; x < x0 + 30; ++x)
                    source.setPixel(x, y, qRgb(250, 20, 20));
        scene.presentation->sourceChanged(anmRect(175, 190, 334, 289));
        // Moves down and then up reach rows past both ends of the kept runs.
        for (const anmPoint& place : {at, anmPoint(251.3f, 241.2f), anmPoint(256.0f, 290.5f), anmPoint(262.0f, 330.0f),
                                      anmPoint(248.0f, 180.5f), anmPoint(30.0f, 480.0f)}) {
            scene.lens->setPosition(place);
            scene.buffers->update(true);
            renderscene::FilteredScene other(&source, &base, &fresh, 40.0f, 60.0f, place);
            other.buffers->update(true);
            EXPECT_EQ(kept, fresh) << threads << " threads at " << place.x << "," << place.y;
        }
        // A small later edit, as a layer composed block by block makes:
        // the runs kept from the first place that hold it are turned again.
        for (int y = 200; y < 203; ++y)
            for (int x = 186; x < 189; ++x)
                source.setPixel(x, y, qRgb(20, 20, 250));
        scene.presentation->sourceChanged(anmRect(186, 200, 188, 202));
        scene.lens->setPosition(at);
        scene.buffers->update(true);
        renderscene::FilteredScene other(&source, &base, &fresh, 40.0f, 60.0f, at);
        other.buffers->update(true);
        EXPECT_EQ(kept, fresh) << threads << " threads after a small edit";
    }
}

// A layer of one colour shows that colour on every pixel of the lens, at
// any place and size and from any level: the weights of every tap, slice
// and box end add up to one, also where the lens reaches past the layer's
// edges and where its shoulders are compressed most.
TEST(FilteredPresentation, KeepsAPlainLayerPlain)
{
    const QRgb colour = 0xFF37C2FFu;
    for (int layer : {512, 2048}) {
        QImage source(layer, layer, QImage::Format_RGB32);
        source.fill(colour);
        QImage base(512, 512, QImage::Format_RGB32);
        base.fill(0xFF000000u);
        QImage target(512, 512, QImage::Format_RGB32);
        renderscene::FilteredScene scene(&source, &base, &target, 12.0f, 180.0f);
        const anmPoint places[] = {anmPoint(250.3f, 240.7f), anmPoint(5.5f, 500.2f), anmPoint(515.0f, -8.0f)};
        for (const anmPoint& at : places) {
            scene.lens->setPosition(at);
            scene.buffers->update(true);
            anmBounds outer;
            scene.lens->getBounds(outer);
            // The pixels whose centres lie in [x0, x1) x [y0, y1).
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) {
                    const float cx = x + 0.5f;
                    const float cy = y + 0.5f;
                    if (cx >= outer.x0 && cx < outer.x1 && cy >= outer.y0 && cy < outer.y1) {
                        ASSERT_EQ(target.pixel(x, y), colour)
                            << layer << " at " << at.x << "," << at.y << ": " << x << "," << y;
                    }
                }
        }
    }
}

#ifndef ANM_TESTS_RENDER_SCENE_H
#define ANM_TESTS_RENDER_SCENE_H

// The application's lens scene over real images, and an exact per-pixel
// renderer of the same scene to judge the mesh renderer against. Shared by
// the render tests and the render benchmark.

#include "anm/geometry/anmBounds.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmImageBuffers.h"
#include "anm/render/anmMeshPresentation.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace renderscene {

// A checkerboard of `cell`-pixel squares over colour gradients.
inline QImage checkerboard(int w, int h, int cell)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const bool dark = ((x / cell + y / cell) & 1) != 0;
            const int r = (x * 255) / std::max(1, w - 1);
            const int g = (y * 255) / std::max(1, h - 1);
            const int b = dark ? 40 : 215;
            line[x] = 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8)
                | static_cast<std::uint32_t>(b);
        }
    }
    return image;
}

// The application's settings of each presentation.
inline void configure(anmMeshPresentation* p)
{
    p->setRingSteps(4);
    p->setExactEdges(true);
}

inline void configure(anmFilteredPresentation*) {}

// Lens space, presentation, image buffers and one rectangular lens set up
// the way the application sets them up, over caller-owned images.
template <typename Presentation>
struct BasicScene {
    anmLensSpace* space;
    Presentation* presentation;
    anmImageBuffers* buffers;
    anmRectLens* lens;

    // The application's lens: focus 29 x 29, shoulders 100, at (214, 214),
    // scoop 0.3, magnification 3, in a space seen from 512.
    BasicScene(QImage* source, QImage* base, QImage* target, float focus = 29.0f, float shoulder = 100.0f,
               anmPoint position = anmPoint(214.0f, 214.0f))
    {
        space = new anmLensSpace(512.0f);
        anmRef(space);
        presentation = new Presentation(nullptr);
        anmRef(presentation);
        buffers = new anmImageBuffers(presentation);
        anmRef(buffers);
        presentation->setLensSpace(space);
        presentation->setQuality(0);
        presentation->setBackground(0, 0, 0);
        configure(presentation);
        buffers->setBuffer(anmSourceBuffers::SourceImage, source);
        buffers->setBuffer(anmSourceBuffers::BaseImage, base);
        buffers->setBuffer(anmSourceBuffers::TargetImage, target);
        lens = new anmRectLens(focus, focus);
        anmRef(lens);
        lens->setShoulders(shoulder, shoulder, shoulder, shoulder);
        lens->setPosition(position);
        lens->setScoop(0.3f);
        lens->setMagnification(3.0f, 512.0f, false);
        space->addLens(lens, 0);
    }

    ~BasicScene()
    {
        anmUnref(lens);
        anmUnref(buffers);
        anmUnref(presentation);
        anmUnref(space);
    }

    BasicScene(const BasicScene&) = delete;
    BasicScene& operator=(const BasicScene&) = delete;
};

typedef BasicScene<anmMeshPresentation> Scene;
typedef BasicScene<anmFilteredPresentation> FilteredScene;

// Bilinear sample of `image` at continuous coordinates where pixel j spans
// [j, j + 1); outside the image the edge pixels repeat.
inline void sample(const QImage& image, double u, double v, double rgb[3])
{
    const double fx = u - 0.5;
    const double fy = v - 0.5;
    const int x0 = static_cast<int>(std::floor(fx));
    const int y0 = static_cast<int>(std::floor(fy));
    const double ax = fx - x0;
    const double ay = fy - y0;
    auto at = [&image](int x, int y) {
        x = std::max(0, std::min(x, image.width() - 1));
        y = std::max(0, std::min(y, image.height() - 1));
        return reinterpret_cast<const std::uint32_t*>(image.constScanLine(y))[x];
    };
    const std::uint32_t p[4] = {at(x0, y0), at(x0 + 1, y0), at(x0, y0 + 1), at(x0 + 1, y0 + 1)};
    const double w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        rgb[c] = 0.0;
        for (int k = 0; k < 4; ++k)
            rgb[c] += w[k] * ((p[k] >> shift) & 0xFF);
    }
}

// The exact rendering of the pixels [x0, x1) x [y0, y1) of the target: each
// pixel's seen point (its integer coordinates, as the mesh places ring
// edges) is undisplaced and the source sampled there; `samples` per axis
// spread over the pixel average away aliasing where the shoulder shrinks.
// Pixels whose point no lens raises show the base image.
inline void renderExact(anmLensSpace* space, const QImage& source, const QImage& base, QImage& target, int x0, int y0,
                        int x1, int y1, int samples)
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, target.width());
    y1 = std::min(y1, target.height());
    const double sx = static_cast<double>(source.width()) / target.width();
    const double sy = static_cast<double>(source.height()) / target.height();
    for (int y = y0; y < y1; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(target.scanLine(y));
        const auto* under = reinterpret_cast<const std::uint32_t*>(base.constScanLine(y));
        for (int x = x0; x < x1; ++x) {
            double sum[3] = {0.0, 0.0, 0.0};
            bool raised = false;
            for (int j = 0; j < samples; ++j)
                for (int i = 0; i < samples; ++i) {
                    const anmPoint seen(static_cast<float>(x - 0.5 + (i + 0.5) / samples),
                                        static_cast<float>(y - 0.5 + (j + 0.5) / samples));
                    anmPoint at;
                    space->undisplace(seen, &at, 1e-4f, 40);
                    anmVector lift;
                    if (space->displace(at, &lift) != 0)
                        raised = true;
                    double rgb[3];
                    sample(source, at.x * sx, at.y * sy, rgb);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += rgb[c];
                }
            if (!raised) {
                out[x] = under[x];
                continue;
            }
            const double n = static_cast<double>(samples) * samples;
            std::uint32_t value = 0xFF000000u;
            for (int c = 0; c < 3; ++c)
                value |= static_cast<std::uint32_t>(std::lround(sum[c] / n)) << (16 - 8 * c);
            out[x] = value;
        }
    }
}

// Lines one pixel wide every `spacing` pixels, dark on light, both ways.
inline QImage lineGrid(int w, int h, int spacing)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = x % spacing == 0 || y % spacing == 0 ? 0xFF202020u : 0xFFE8E8E8u;
    }
    return image;
}

// A large lens (focus 40, shoulders 150) over a 1024 x 1024 line grid shown
// at 512 x 512, drawn by one thread (a, into one) and by several (b, into
// many): the two pictures must agree.
struct ThreadedScenes
{
    explicit ThreadedScenes(int threads)
        : source(lineGrid(1024, 1024, 16)),
          base(source.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
          one(512, 512, QImage::Format_RGB32), many(512, 512, QImage::Format_RGB32),
          a(&source, &base, &one, 40.0f, 150.0f), b(&source, &base, &many, 40.0f, 150.0f)
    {
        b.presentation->setThreads(threads);
    }

    QImage source;
    QImage base;
    QImage one;
    QImage many;
    FilteredScene a;
    FilteredScene b;
};

// The exact picture of a part of the target: every pixel (centred at
// x + 0.5, y + 0.5) is the mean of n x n subsamples, each undisplaced
// through the lens space and sampled bilinearly from the layer; pixels no
// lens raises show the base image. The undisplaced points are found once
// and serve any layer.
struct ExactPicture {
    int x0, y0, x1, y1, n;
    std::vector<anmPoint> at;
    std::vector<char> raised;

    ExactPicture(anmLensSpace* space, int ax0, int ay0, int ax1, int ay1, int samples)
        : x0(ax0), y0(ay0), x1(ax1), y1(ay1), n(samples)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                bool up = false;
                for (int j = 0; j < n; ++j)
                    for (int i = 0; i < n; ++i) {
                        const anmPoint seen(static_cast<float>(x + (i + 0.5) / n), static_cast<float>(y + (j + 0.5) / n));
                        anmPoint p;
                        space->undisplace(seen, &p, 1e-4f, 40);
                        anmVector lift;
                        up = up || space->displace(p, &lift) != 0;
                        at.push_back(p);
                    }
                raised.push_back(up ? 1 : 0);
            }
    }

    // Writes the picture of `source` into its part of `target`.
    void render(const QImage& source, const QImage& base, QImage& target) const
    {
        const double sx = static_cast<double>(source.width()) / target.width();
        const double sy = static_cast<double>(source.height()) / target.height();
        std::size_t k = 0;
        std::size_t pixel = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x, ++pixel) {
                double sum[3] = {0.0, 0.0, 0.0};
                for (int s = 0; s < n * n; ++s, ++k) {
                    double rgb[3];
                    sample(source, at[k].x * sx, at[k].y * sy, rgb);
                    for (int c = 0; c < 3; ++c)
                        sum[c] += rgb[c];
                }
                if (!raised[pixel]) {
                    target.setPixel(x, y, base.pixel(x, y));
                    continue;
                }
                std::uint32_t value = 0xFF000000u;
                for (int c = 0; c < 3; ++c)
                    value |= static_cast<std::uint32_t>(std::lround(sum[c] / (n * n))) << (16 - 8 * c);
                target.setPixel(x, y, value);
            }
    }
};

} // namespace renderscene

#endif

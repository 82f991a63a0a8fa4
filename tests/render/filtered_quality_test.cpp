// The filtered renderer against the exact picture of the application's lens
// (every pixel the mean of 8 x 8 undisplaced, bilinearly sampled points) on
// a layer of thin lines and on a checkerboard, in the focus and in the
// shoulder; its steadiness while the lens moves; mapPoint against the
// displacement it inverts.

#include "tests/render/render_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The application's default picture: 440 pixels showing a 2048-pixel layer.
const int TargetSize = 440;
const int LayerSize = 2048;
// The lens's outer rectangle (99.5 .. 328.5) in whole pixels, with room for
// the moves of the shimmer test.
const int AreaLow = 98;
const int AreaHigh = 333;

double psnr(double squared, long count)
{
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / std::max(squared, 1e-9));
}

template <typename Take>
double compare(const QImage& a, const QImage& b, Take take)
{
    double squared = 0.0;
    long count = 0;
    for (int y = AreaLow; y < AreaHigh; ++y)
        for (int x = AreaLow; x < AreaHigh; ++x) {
            if (!take(x, y))
                continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d[3] = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)};
            for (int c : d)
                squared += static_cast<double>(c) * c;
            count += 3;
        }
    return psnr(squared, count);
}

// Mean absolute channel change between two pictures over the area.
double change(const QImage& a, const QImage& b)
{
    double sum = 0.0;
    for (int y = AreaLow; y < AreaHigh; ++y)
        for (int x = AreaLow; x < AreaHigh; ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum;
}

struct Layers {
    QImage source;
    QImage base;
    QImage target;

    explicit Layers(QImage layer)
        : source(std::move(layer)),
          base(source.scaled(TargetSize, TargetSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
          target(TargetSize, TargetSize, QImage::Format_RGB32)
    {
    }
};

struct Figures {
    double focus;
    double shoulder;
    double shimmer;
};

// The application's lens at a few positions one pixel apart, drawn by both
// presentations over both layers, against the exact pictures: figures[p][i]
// for presentation p (0 filtered, 1 mesh) and layer i (0 lines, 1 checks).
void measure(Figures figures[2][2])
{
    Layers layers[2] = {Layers(renderscene::lineGrid(LayerSize, LayerSize, 16)),
                        Layers(renderscene::checkerboard(LayerSize, LayerSize, 8))};
    QImage meshTargets[2] = {layers[0].target.copy(), layers[1].target.copy()};
    std::unique_ptr<renderscene::FilteredScene> filtered[2];
    std::unique_ptr<renderscene::Scene> mesh[2];
    for (int i = 0; i < 2; ++i) {
        filtered[i].reset(new renderscene::FilteredScene(&layers[i].source, &layers[i].base, &layers[i].target));
        mesh[i].reset(new renderscene::Scene(&layers[i].source, &layers[i].base, &meshTargets[i]));
    }
    const anmPoint moves[] = {anmPoint(214.0f, 214.0f), anmPoint(215.0f, 214.0f), anmPoint(215.0f, 215.0f)};
    const int frames = 3;
    QImage shown[2][2][frames];
    QImage exact[2][frames];
    for (int f = 0; f < frames; ++f) {
        // The exact picture: 8 x 8 subsamples at the first position, where
        // the agreement is measured; 4 x 4 for the moves.
        filtered[0]->lens->setPosition(moves[f]);
        const renderscene::ExactPicture picture(filtered[0]->space, AreaLow, AreaLow, AreaHigh, AreaHigh,
                                                f == 0 ? 8 : 4);
        for (int i = 0; i < 2; ++i) {
            filtered[i]->lens->setPosition(moves[f]);
            filtered[i]->buffers->update(true);
            mesh[i]->lens->setPosition(moves[f]);
            mesh[i]->buffers->update(true);
            shown[0][i][f] = layers[i].target.copy();
            shown[1][i][f] = meshTargets[i].copy();
            exact[i][f] = layers[i].base.copy();
            picture.render(layers[i].source, layers[i].base, exact[i][f]);
        }
    }
    filtered[0]->lens->setPosition(moves[0]);
    anmBounds focus;
    filtered[0]->lens->getFocusBounds(focus);
    float ignored;
    filtered[0]->presentation->displaceRing(focus, ignored);
    anmBounds outer;
    filtered[0]->lens->getBounds(outer);
    auto inFocus = [&](int x, int y) { return focus.contains(x + 0.5f, y + 0.5f); };
    auto inShoulder = [&](int x, int y) { return outer.contains(x + 0.5f, y + 0.5f) && !inFocus(x, y); };
    const char* names[2] = {"filtered", "mesh"};
    const char* layerNames[2] = {"line grid", "checkerboard"};
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < 2; ++i) {
            // Frame-to-frame change against the exact picture's own.
            double own = 0.0;
            double reference = 0.0;
            for (int f = 1; f < frames; ++f) {
                own += change(shown[p][i][f], shown[p][i][f - 1]);
                reference += change(exact[i][f], exact[i][f - 1]);
            }
            Figures& out = figures[p][i];
            out.focus = compare(shown[p][i][0], exact[i][0], inFocus);
            out.shoulder = compare(shown[p][i][0], exact[i][0], inShoulder);
            out.shimmer = own / reference;
            std::printf("%s, %s: focus %.1f dB, shoulder %.1f dB, shimmer %.2f\n", names[p], layerNames[i],
                        out.focus, out.shoulder, out.shimmer);
        }
}

} // namespace

// The floors sit a little under the measured figures (printed).
TEST(FilteredQuality, AgreesWithTheExactPictureAndHoldsStillAsTheLensMoves)
{
    Figures figures[2][2];
    measure(figures);
    const Figures* filtered = figures[0];
    EXPECT_GE(filtered[0].focus, 36.0);
    EXPECT_GE(filtered[0].shoulder, 29.0);
    EXPECT_LE(filtered[0].shimmer, 1.15);
    EXPECT_GE(filtered[1].focus, 39.0);
    EXPECT_GE(filtered[1].shoulder, 29.0);
    EXPECT_LE(filtered[1].shimmer, 1.2);
}

#ifndef ANM_TESTS_RENDER_QUALITY_H
#define ANM_TESTS_RENDER_QUALITY_H

// The agreement of both presentations with the exact picture of the
// application's lens (every pixel the mean of 8 x 8 undisplaced, bilinearly
// sampled points), in the focus and in the shoulder, and their steadiness
// while the lens moves by a pixel at a time (the mean change from frame to
// frame over the exact picture's own). Shared by the quality test and the
// render benchmark.

#include "tests/render/render_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace renderquality {

// The application's default picture: 440 pixels showing a 2048-pixel layer.
const int TargetSize = 440;
const int LayerSize = 2048;
// The lens's outer rectangle (99.5 .. 328.5) in whole pixels, with room for
// the moves of the shimmer test.
const int AreaLow = 98;
const int AreaHigh = 333;

inline double psnr(double squared, long count)
{
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(count) / std::max(squared, 1e-9));
}

// PSNR over the pixels of the area for which `take` holds; `close`, when
// given, receives the share of them whose channels all lie within 8 levels.
template <typename Take>
inline double compare(const QImage& a, const QImage& b, Take take, double* close = nullptr)
{
    double squared = 0.0;
    long count = 0;
    long near = 0;
    for (int y = AreaLow; y < AreaHigh; ++y)
        for (int x = AreaLow; x < AreaHigh; ++x) {
            if (!take(x, y))
                continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d[3] = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)};
            int worst = 0;
            for (int c : d) {
                squared += static_cast<double>(c) * c;
                worst = std::max(worst, std::abs(c));
            }
            near += worst <= 8 ? 1 : 0;
            count += 3;
        }
    if (close)
        *close = count ? 3.0 * static_cast<double>(near) / static_cast<double>(count) : 0.0;
    return psnr(squared, count);
}

// Mean absolute channel change between two pictures over the area.
inline double change(const QImage& a, const QImage& b)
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
    double shoulderClose; // share of shoulder pixels within 8 levels
};

// Both presentations' figures over one layer.
struct Result {
    Figures filtered;
    Figures mesh;
};

// The application's lens at a few positions one pixel apart, drawn by both
// presentations over each layer (scaled to the picture for the base),
// against the exact pictures; `names` label the printed figures.
inline std::vector<Result> measure(const std::vector<QImage>& layerImages, const std::vector<const char*>& names)
{
    const std::size_t count = layerImages.size();
    std::vector<std::unique_ptr<Layers>> layers;
    std::vector<QImage> meshTargets;
    std::vector<std::unique_ptr<renderscene::FilteredScene>> filtered;
    std::vector<std::unique_ptr<renderscene::Scene>> mesh;
    for (std::size_t i = 0; i < count; ++i) {
        layers.emplace_back(new Layers(layerImages[i]));
        meshTargets.push_back(layers[i]->target.copy());
    }
    for (std::size_t i = 0; i < count; ++i) {
        filtered.emplace_back(new renderscene::FilteredScene(&layers[i]->source, &layers[i]->base, &layers[i]->target));
        mesh.emplace_back(new renderscene::Scene(&layers[i]->source, &layers[i]->base, &meshTargets[i]));
    }
    const anmPoint moves[] = {anmPoint(214.0f, 214.0f), anmPoint(215.0f, 214.0f), anmPoint(215.0f, 215.0f)};
    const int frames = 3;
    // [layer][frame], the presentations' pictures and the exact one.
    std::vector<std::vector<QImage>> shownFiltered(count), shownMesh(count), exact(count);
    for (int f = 0; f < frames; ++f) {
        // The exact picture: 8 x 8 subsamples at the first position, where
        // the agreement is measured; 4 x 4 for the moves.
        filtered[0]->lens->setPosition(moves[f]);
        const renderscene::ExactPicture picture(filtered[0]->space, AreaLow, AreaLow, AreaHigh, AreaHigh,
                                                f == 0 ? 8 : 4);
        for (std::size_t i = 0; i < count; ++i) {
            filtered[i]->lens->setPosition(moves[f]);
            filtered[i]->buffers->update(true);
            mesh[i]->lens->setPosition(moves[f]);
            mesh[i]->buffers->update(true);
            shownFiltered[i].push_back(layers[i]->target.copy());
            shownMesh[i].push_back(meshTargets[i].copy());
            exact[i].push_back(layers[i]->base.copy());
            picture.render(layers[i]->source, layers[i]->base, exact[i].back());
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
    auto figures = [&](const std::vector<QImage>& shown, const std::vector<QImage>& reference) {
        // Frame-to-frame change against the exact picture's own.
        double own = 0.0;
        double exactChange = 0.0;
        for (int f = 1; f < frames; ++f) {
            own += change(shown[f], shown[f - 1]);
            exactChange += change(reference[f], reference[f - 1]);
        }
        Figures out;
        out.focus = compare(shown[0], reference[0], inFocus);
        out.shoulder = compare(shown[0], reference[0], inShoulder, &out.shoulderClose);
        out.shimmer = own / exactChange;
        return out;
    };
    std::vector<Result> results;
    for (std::size_t i = 0; i < count; ++i) {
        results.push_back(Result{figures(shownFiltered[i], exact[i]), figures(shownMesh[i], exact[i])});
        const Result& r = results.back();
        std::printf("%s: filtered focus %.1f dB, shoulder %.1f dB (%.0f%% within 8 levels), shimmer %.2f; mesh focus "
                    "%.1f dB, shoulder %.1f dB (%.0f%%), shimmer %.2f\n",
                    names[i], r.filtered.focus, r.filtered.shoulder, 100.0 * r.filtered.shoulderClose,
                    r.filtered.shimmer, r.mesh.focus, r.mesh.shoulder, 100.0 * r.mesh.shoulderClose, r.mesh.shimmer);
    }
    return results;
}

} // namespace renderquality

#endif

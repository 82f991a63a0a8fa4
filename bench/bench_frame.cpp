// One 512 x 512 lens frame rendered by the one-call renderer, as the
// Python bindings call it (bench/python_render.py times both and gives the
// ratio). The layer is installed anew each call, as a binding call does.
#include "anm/render/anmFrameRenderer.h"
#include "anm/lens/anmRectLens.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdint>
#include <random>

namespace {

QImage noise(int size, unsigned seed)
{
    QImage image(size, size, QImage::Format_RGB32);
    std::mt19937 random(seed);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < size; ++x)
            line[x] = 0xFF000000u | (random() & 0xFFFFFFu);
    }
    return image;
}

void BM_FrameRender512(benchmark::State& state)
{
    const QImage base = noise(512, 1);
    const QImage layer = noise(512, 2);
    anmFrameRenderer frame;
    frame.lens()->setPosition(anmPoint(256.0f, 256.0f));
    frame.setMagnification(3.0f);
    QImage out;
    for (auto _ : state) {
        frame.render(base, layer, out);
        benchmark::DoNotOptimize(out.constBits());
    }
}
BENCHMARK(BM_FrameRender512)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

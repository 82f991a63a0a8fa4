// Cost of the lens displacement and its inverse for the application's scene:
// d = 512, one lens at (214, 214), focus 29 x 29, shoulders 100,
// magnification 3, scoop 0.3.

#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/lens/anmSegmentSampler.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Builds the lens space of width 512 and one rectangular lens inside it; each anmRef here is
// matched by one anmUnref in the destructor.
struct Scene
{
    Scene()
    {
        space = new anmLensSpace(512.0f);
        anmRef(space);
        lens = new anmRectLens(29.0f, 29.0f);
        anmRef(lens);
        lens->setShoulders(100.0f, 100.0f, 100.0f, 100.0f);
        lens->setPosition(anmPoint(214.0f, 214.0f));
        // The 512 passed here is the same value as the space's d.
        lens->setMagnification(3.0f, 512.0f, false);
        lens->setScoop(0.3f);
        space->addLens(lens, 0);
    }
    ~Scene()
    {
        // The space is released first, then the lens, so the Scene's own reference keeps the lens
        // alive until its last line.
        anmUnref(space);
        anmUnref(lens);
    }
    anmLensSpace* space;
    anmRectLens* lens;
};

// Base-plane points for displace.
const anmPoint focusPoint(220.0f, 210.0f);
const anmPoint shoulderPoint(278.5f, 230.0f);
const anmPoint outsidePoint(400.0f, 400.0f);

// The scene is built before the timed loop, so each iteration times only one displace call on the
// same base-plane point.
void displaceAt(benchmark::State& state, anmPoint p)
{
    Scene scene;
    anmPoint seen;
    for (auto _ : state) {
        // ClobberMemory keeps the write into seen from being dropped as unused.
        benchmark::DoNotOptimize(scene.space->displace(p, &seen, nullptr));
        benchmark::ClobberMemory();
    }
}

// Screen points for undisplace, with the controller's tolerance and limit.
void undisplaceAt(benchmark::State& state, anmPoint target)
{
    Scene scene;
    anmPoint result;
    int iterations = 0;
    for (auto _ : state) {
        // The limit of 10 caps the steps; the returned count is kept so the counter can show how
        // many steps this target needed.
        iterations = scene.space->undisplace(target, &result, 0.001f, 10);
        benchmark::DoNotOptimize(result);
    }
    // The counter takes the count from the last timed run.
    state.counters["iterations"] = iterations;
}

void BM_DisplaceFocus(benchmark::State& state) { displaceAt(state, focusPoint); }
void BM_DisplaceShoulder(benchmark::State& state) { displaceAt(state, shoulderPoint); }
void BM_DisplaceOutside(benchmark::State& state) { displaceAt(state, outsidePoint); }

void BM_UndisplaceFocus(benchmark::State& state) { undisplaceAt(state, anmPoint(232.0f, 202.0f)); }
void BM_UndisplaceShoulder(benchmark::State& state) { undisplaceAt(state, anmPoint(290.0f, 230.0f)); }
void BM_UndisplaceOutside(benchmark::State& state) { undisplaceAt(state, outsidePoint); }

// One edge of the lens outline as the decorator draws it.
void BM_SampleOuterEdge(benchmark::State& state)
{
    Scene scene;
    const anmBounds outer = scene.lens->bounds();
    anmPoint p;
    int points = 0;
    for (auto _ : state) {
        // The sampler is made and destroyed inside the loop, so its setup is timed with the walk
        // along the top edge from (x0, y0) to (x1, y0).
        std::unique_ptr<anmSegmentSampler> sampler(scene.space->createSegmentSampler(
            anmPoint(outer.x0, outer.y0), anmPoint(outer.x1, outer.y0), 1.0f, 5));
        points = 0;
        while (sampler->next(&p))
            ++points;
        benchmark::DoNotOptimize(p);
    }
    // The counter reports how many points the last walk produced.
    state.counters["points"] = points;
}

} // namespace

BENCHMARK(BM_DisplaceFocus);
BENCHMARK(BM_DisplaceShoulder);
BENCHMARK(BM_DisplaceOutside);
BENCHMARK(BM_UndisplaceFocus);
BENCHMARK(BM_UndisplaceShoulder);
BENCHMARK(BM_UndisplaceOutside);
BENCHMARK(BM_SampleOuterEdge);

BENCHMARK_MAIN();

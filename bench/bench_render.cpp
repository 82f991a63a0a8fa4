// One lens frame of the mesh renderer and of the filtered renderer (an
// incremental update while the lens is dragged), beside what bounds or
// replaces it on the same changed rectangle: a plain block copy (the floor),
// OpenCV's remap with a precomputed map (bilinear, one thread) and the exact
// per-pixel rendering.
//
// Scenes: the application's (target 512 x 512, focus 29, shoulders 100,
// magnification 3, scoop 0.3, ring steps 4, exact edges) with the lens layer
// at the target's resolution and at twice it, and a large one (target
// 3840 x 2160, source 8192 x 8192, a lens with a 1200-pixel outer
// rectangle). The filtered renderer runs on one thread and on two; two
// threads are timed by the clock on the wall. FilteredDrag moves the large
// scene's lens as a fast drag does.

#include "tests/render/render_quality.h"
#include "tests/render/render_scene.h"

#include "anm/geometry/anmRect.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <memory>

#ifdef HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct SceneSpec {
    int sourceW, sourceH, targetW, targetH;
    float focus, shoulder;
    anmPoint position;
};

const SceneSpec applicationScene{512, 512, 512, 512, 29.0f, 100.0f, anmPoint(214.0f, 214.0f)};
const SceneSpec applicationSceneFine{1024, 1024, 512, 512, 29.0f, 100.0f, anmPoint(214.0f, 214.0f)};
const SceneSpec largeScene{8192, 8192, 3840, 2160, 200.0f, 500.0f, anmPoint(1920.0f, 1080.0f)};

// A scene whose lens moves back and forth by a pixel between frames, as in
// a slow drag, so that every frame restores and redraws.
struct Fixture {
    SceneSpec spec;
    QImage source;
    QImage base;
    QImage target;
    std::unique_ptr<renderscene::Scene> mesh;
    std::unique_ptr<renderscene::FilteredScene> filtered;
    anmLensSpace* space;
    anmRectLens* lens;
    anmImageBuffers* buffers;
    anmPoint position;
    bool flip = false;

    explicit Fixture(const SceneSpec& sceneSpec)
        : spec(sceneSpec), source(renderscene::checkerboard(spec.sourceW, spec.sourceH, 16)),
          base(source.scaled(spec.targetW, spec.targetH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
          target(spec.targetW, spec.targetH, QImage::Format_RGB32), position(spec.position)
    {
        mesh.reset(new renderscene::Scene(&source, &base, &target, spec.focus, spec.shoulder, spec.position));
        use(false);
    }

    // Switches the frames to the mesh or the filtered renderer.
    void use(bool filter)
    {
        if (filter && !filtered)
            filtered.reset(new renderscene::FilteredScene(&source, &base, &target, spec.focus, spec.shoulder, position));
        space = filter ? filtered->space : mesh->space;
        lens = filter ? filtered->lens : mesh->lens;
        buffers = filter ? filtered->buffers : mesh->buffers;
        buffers->update(true);
        frame();
        frame();
    }

    void frame()
    {
        flip = !flip;
        lens->setPosition(flip ? anmPoint(position.x + 1.0f, position.y + 1.0f) : position);
        buffers->update(false);
    }

    // A frame of a drag: the lens moves 24 pixels across and 8 down each
    // frame, back and forth over a third of the view, so that every frame
    // reads layer columns the last one did not.
    void dragFrame()
    {
        dragX += dragStep;
        if (dragX > spec.targetW / 3 || dragX < -spec.targetW / 3)
            dragStep = -dragStep;
        lens->setPosition(anmPoint(position.x + static_cast<float>(dragX), position.y + static_cast<float>(dragX / 3)));
        buffers->update(false);
    }
    int dragX = 0;
    int dragStep = 24;

    // The rectangle an incremental frame changes, clipped to the target.
    anmRect changed() const
    {
        anmRect r = buffers->changedRegion();
        r.min = anmMax(r.min, anmIntPoint(0, 0));
        r.max = anmMin(r.max, anmIntPoint(target.width() - 1, target.height() - 1));
        return r;
    }
};

Fixture& fixture(const SceneSpec& spec)
{
    // Built once per scene: the large one takes a while to make.
    static std::unique_ptr<Fixture> application;
    static std::unique_ptr<Fixture> applicationFine;
    static std::unique_ptr<Fixture> large;
    std::unique_ptr<Fixture>& slot
        = &spec == &applicationScene ? application : &spec == &applicationSceneFine ? applicationFine : large;
    if (!slot)
        slot.reset(new Fixture(spec));
    return *slot;
}

void reportArea(benchmark::State& state, const anmRect& r)
{
    const double pixels = static_cast<double>(r.width()) * r.height();
    state.counters["changed_px"] = pixels;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
}

void LensFrame(benchmark::State& state, const SceneSpec* spec)
{
    Fixture& f = fixture(*spec);
    f.use(false);
    for (auto _ : state) {
        f.frame();
        benchmark::ClobberMemory();
    }
    reportArea(state, f.changed());
}

void FilteredFrame(benchmark::State& state, const SceneSpec* spec, int threads)
{
    Fixture& f = fixture(*spec);
    f.use(true);
    f.filtered->presentation->setThreads(threads);
    for (auto _ : state) {
        f.frame();
        benchmark::ClobberMemory();
    }
    reportArea(state, f.changed());
}

// Drag frames: the side bands' kept layer columns follow the lens.
void FilteredDrag(benchmark::State& state, const SceneSpec* spec, int threads)
{
    Fixture& f = fixture(*spec);
    f.use(true);
    f.filtered->presentation->setThreads(threads);
    for (auto _ : state) {
        f.dragFrame();
        benchmark::ClobberMemory();
    }
    reportArea(state, f.changed());
    f.use(true);
}

void PlainCopy(benchmark::State& state, const SceneSpec* spec)
{
    Fixture& f = fixture(*spec);
    const anmRect r = f.changed();
    for (auto _ : state) {
        f.buffers->copyRect(anmSourceBuffers::BaseImage, anmSourceBuffers::TargetImage, r.min.x, r.min.y,
                                   r.width(), r.height(), r.min.x, r.min.y);
        benchmark::ClobberMemory();
    }
    reportArea(state, r);
}

void ExactPerPixel(benchmark::State& state, const SceneSpec* spec)
{
    Fixture& f = fixture(*spec);
    const anmRect r = f.changed();
    for (auto _ : state) {
        renderscene::renderExact(f.space, f.source, f.base, f.target, r.min.x, r.min.y, r.max.x + 1,
                                 r.max.y + 1, 1);
        benchmark::ClobberMemory();
    }
    reportArea(state, r);
}

#ifdef HAVE_OPENCV
void OpenCvRemap(benchmark::State& state, const SceneSpec* spec)
{
    Fixture& f = fixture(*spec);
    const anmRect r = f.changed();
    cv::setNumThreads(1);
    // The exact source position of every changed pixel, computed once.
    cv::Mat map(r.height(), r.width(), CV_32FC2);
    const float sx = static_cast<float>(f.source.width()) / f.target.width();
    const float sy = static_cast<float>(f.source.height()) / f.target.height();
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x) {
            anmPoint at;
            f.space->undisplace(anmPoint(static_cast<float>(r.min.x + x), static_cast<float>(r.min.y + y)),
                                       &at, 1e-4f, 40);
            map.at<cv::Vec2f>(y, x) = cv::Vec2f(at.x * sx - 0.5f, at.y * sy - 0.5f);
        }
    // The fixed-point form is remap's fastest.
    cv::Mat fixedMap;
    cv::Mat fixedWeights;
    cv::convertMaps(map, cv::Mat(), fixedMap, fixedWeights, CV_16SC2);
    const cv::Mat src(f.source.height(), f.source.width(), CV_8UC4, const_cast<uchar*>(f.source.constBits()),
                      static_cast<size_t>(f.source.bytesPerLine()));
    cv::Mat whole(f.target.height(), f.target.width(), CV_8UC4, f.target.bits(),
                  static_cast<size_t>(f.target.bytesPerLine()));
    cv::Mat dst = whole(cv::Rect(r.min.x, r.min.y, r.width(), r.height()));
    for (auto _ : state) {
        cv::remap(src, dst, fixedMap, fixedWeights, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
        benchmark::ClobberMemory();
    }
    reportArea(state, r);
}
#endif

// The quality figures of both renderers on the application's lens (the
// line grid, the checkerboard and, when run from the source directory, the
// default photo), as counters: focus and shoulder PSNR in dB, shimmer.
void Quality(benchmark::State& state)
{
    std::vector<QImage> layers = {renderscene::lineGrid(renderquality::LayerSize, renderquality::LayerSize, 16),
                                  renderscene::checkerboard(renderquality::LayerSize, renderquality::LayerSize, 8)};
    std::vector<const char*> names = {"lines", "checks"};
    QImage photo("layerImages/Seattle/seattlePhoto.jpg");
    if (!photo.isNull()) {
        layers.push_back(photo.convertToFormat(QImage::Format_RGB32));
        names.push_back("photo");
    }
    std::vector<renderquality::Result> results;
    for (auto _ : state)
        results = renderquality::measure(layers, names);
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string name = names[i];
        state.counters[name + "_filtered_focus_dB"] = results[i].filtered.focus;
        state.counters[name + "_filtered_shoulder_dB"] = results[i].filtered.shoulder;
        state.counters[name + "_filtered_shimmer"] = results[i].filtered.shimmer;
        state.counters[name + "_filtered_shoulder_within8"] = results[i].filtered.shoulderClose;
        state.counters[name + "_mesh_shoulder_within8"] = results[i].mesh.shoulderClose;
        state.counters[name + "_mesh_focus_dB"] = results[i].mesh.focus;
        state.counters[name + "_mesh_shoulder_dB"] = results[i].mesh.shoulder;
        state.counters[name + "_mesh_shimmer"] = results[i].mesh.shimmer;
    }
}

} // namespace

BENCHMARK(Quality)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_CAPTURE(LensFrame, application, &applicationScene)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilteredFrame, application, &applicationScene, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilteredFrame, application_two_threads, &applicationScene, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainCopy, application, &applicationScene)->Unit(benchmark::kMicrosecond);
#ifdef HAVE_OPENCV
BENCHMARK_CAPTURE(OpenCvRemap, application, &applicationScene)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_CAPTURE(ExactPerPixel, application, &applicationScene)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(LensFrame, application_fine_layer, &applicationSceneFine)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilteredFrame, application_fine_layer, &applicationSceneFine, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilteredFrame, application_fine_layer_two_threads, &applicationSceneFine, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainCopy, application_fine_layer, &applicationSceneFine)->Unit(benchmark::kMicrosecond);
#ifdef HAVE_OPENCV
BENCHMARK_CAPTURE(OpenCvRemap, application_fine_layer, &applicationSceneFine)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_CAPTURE(ExactPerPixel, application_fine_layer, &applicationSceneFine)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(LensFrame, large, &largeScene)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilteredFrame, large, &largeScene, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilteredFrame, large_two_threads, &largeScene, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(FilteredDrag, large, &largeScene, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FilteredDrag, large_two_threads, &largeScene, 2)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainCopy, large, &largeScene)->Unit(benchmark::kMicrosecond);
#ifdef HAVE_OPENCV
BENCHMARK_CAPTURE(OpenCvRemap, large, &largeScene)->Unit(benchmark::kMicrosecond);
#endif
BENCHMARK_CAPTURE(ExactPerPixel, large, &largeScene)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();

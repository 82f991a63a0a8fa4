// Zoom and pan of the real view (offscreen) with large layers: one zoom
// step, one pan step, a lens drag while zoomed in against one at fit, the
// base view's scaling alone against a plain copy, and the reduced copies
// built at load against the decoding of the layers.
//
// Each step is timed from the call to the repainted widget; the counters
// give the median and 95th percentile, the CPU column the main thread's
// time. Run pinned to one core (taskset -c 0) for single-core figures.

#include "DataSets.h"

#include "anm/lens/anmRectLens.h"
#include "anm/render/anmPixelPyramid.h"

#include <QApplication>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A map-like picture: blocks and streets, different in the two layers.
QImage drawLayer(int size, bool photo)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(photo ? qRgb(88, 96, 72) : qRgb(236, 232, 222));
    QPainter p(&image);
    const int block = std::max(16, size / 64);
    for (int i = 0; i * block < size; ++i) {
        p.fillRect(i * block, 0, 3, size, photo ? QColor(120, 118, 112) : QColor(255, 255, 255));
        p.fillRect(0, i * block, size, 3, photo ? QColor(120, 118, 112) : QColor(255, 255, 255));
        for (int j = 0; j * block < size; j += 3)
            p.fillRect(i * block + block / 4, j * block + block / 4, block / 3, block / 3,
                       photo ? QColor(150 + (i * 7) % 60, 80, 70) : QColor(210, 200, 190));
    }
    return image;
}

QString layerFile(int size, bool photo)
{
    static std::map<std::pair<int, bool>, QString> made;
    QString &name = made[{size, photo}];
    if (name.isEmpty()) {
        name = scratch().filePath(QString("%1-%2.jpg").arg(photo ? "photo" : "map").arg(size));
        if (!drawLayer(size, photo).save(name, "JPEG", 85))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
    }
    return name;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

void sendMouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A shown view of 8192-pixel layers, the lens in the middle.
struct Scene
{
    explicit Scene(QSize widget, int layerSize = 8192)
    {
        view.setStartFiles(layerFile(layerSize, false), layerFile(layerSize, true));
        view.resize(widget);
        view.show();
        QApplication::processEvents();
    }
    QPointF centre() const { return QPointF(view.width() / 2.0, view.height() / 2.0); }
    DataSets view{nullptr};
};

void report(benchmark::State &state, const std::vector<double> &times)
{
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p95_ms"] = percentile(times, 0.95);
}

// Alternately in and out by one wheel notch about a point off the centre,
// from `zoom` (actual size: enlarged from the layer; below a half: reduced
// from a reduced copy).
void zoomStep(benchmark::State &state, double zoom)
{
    Scene s(QSize(1920, 1080));
    s.view.actualSize();
    if (zoom != 1.0)
        s.view.zoomBy(zoom, s.centre());
    const QPointF at = s.centre() + QPointF(211, -97);
    std::vector<double> times;
    bool in = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        s.view.zoomBy(in ? 1.25 : 0.8, at);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        in = !in;
    }
    report(state, times);
}

// A pan of (40, 25) device pixels back and forth at actual size: the base
// view scrolls and only the uncovered strips are rendered.
void panStep(benchmark::State &state)
{
    Scene s(QSize(1920, 1080));
    s.view.actualSize();
    std::vector<double> times;
    int sign = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        s.view.panByDevice(40 * sign, 25 * sign);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        sign = -sign;
    }
    report(state, times);
}

// The lens dragged back and forth at fit or zoomed in to `zoom`.
void dragLens(benchmark::State &state, double zoom)
{
    Scene s(QSize(1920, 1080));
    if (zoom > 0.0)
        s.view.zoomBy(zoom / s.view.viewport().zoom(), s.centre());
    const QPoint centre = s.centre().toPoint();
    s.view.lens()->setPosition(anmPoint(float(centre.x() - s.view.outputOrigin().x()),
                                        float(centre.y() - s.view.outputOrigin().y())));
    s.view.refreshView();
    sendMouse(&s.view, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    sendMouse(&s.view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    int dx = 0;
    int direction = 1;
    std::vector<double> times;
    for (auto _ : state) {
        dx += direction * 8;
        if (dx > 400 || dx < -400)
            direction = -direction;
        const auto start = Clock::now();
        sendMouse(&s.view, QEvent::MouseMove, centre + QPoint(dx, dx / 3), Qt::NoButton, Qt::LeftButton);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
    }
    sendMouse(&s.view, QEvent::MouseButtonRelease, centre + QPoint(dx, dx / 3), Qt::LeftButton, Qt::NoButton);
    report(state, times);
}

// The reduced copies of both layers, as the view and the lens renderer make
// them at load, against decoding the two files in the same iteration (the
// time is the build's; `ratio` is build / decode).
void pyramidBuild(benchmark::State &state)
{
    std::vector<double> builds;
    std::vector<double> decodes;
    for (auto _ : state) {
        const auto start = Clock::now();
        const QImage a = QImageReader(layerFile(8192, false)).read().convertToFormat(QImage::Format_RGB32);
        const QImage b = QImageReader(layerFile(8192, true)).read().convertToFormat(QImage::Format_RGB32);
        const auto decoded = Clock::now();
        for (const QImage *image : {&a, &b}) {
            anmPixelPyramid levels;
            anmSmoothScaler::Image level0{
                const_cast<std::uint32_t *>(reinterpret_cast<const std::uint32_t *>(image->constBits())),
                int(image->bytesPerLine() / 4), image->width(), image->height()};
            benchmark::DoNotOptimize(levels.build(level0));
        }
        const double build = std::chrono::duration<double>(Clock::now() - decoded).count();
        state.SetIterationTime(build);
        builds.push_back(build * 1e3);
        decodes.push_back(std::chrono::duration<double>(decoded - start).count() * 1e3);
    }
    state.counters["decode_ms"] = percentile(decodes, 0.5);
    state.counters["ratio"] = percentile(builds, 0.5) / percentile(decodes, 0.5);
}

// The base view's scaling alone: a 1920 x 1080 frame from a large picture
// at `factor`, in bands of 16 rows as the view draws it, on one thread;
// `copy` times a plain row copy of the same frame for comparison.
void scaleFrame(benchmark::State &state, double factor, bool copy)
{
    static const QImage picture = drawLayer(4096, true);
    QImage frame(1920, 1080, QImage::Format_RGB32);
    const anmSmoothScaler::Image source{
        const_cast<std::uint32_t *>(reinterpret_cast<const std::uint32_t *>(picture.constBits())),
        int(picture.bytesPerLine() / 4), picture.width(), picture.height()};
    auto *pixels = reinterpret_cast<std::uint32_t *>(frame.bits());
    const int stride = int(frame.bytesPerLine() / 4);
    const int sw = int(1920 / factor);
    const int sh = int(1080 / factor);
    anmSmoothScaler scaler;
    for (auto _ : state) {
        for (int y = 0; y < 1080; y += 16) {
            const int rows = std::min(16, 1080 - y);
            if (copy) {
                for (int j = 0; j < rows; ++j)
                    std::memcpy(pixels + std::ptrdiff_t(y + j) * stride, source.pixels + std::ptrdiff_t(300 + y + j) * source.stride + 300,
                                1920 * sizeof(std::uint32_t));
                continue;
            }
            const anmSmoothScaler::Image band{pixels + std::ptrdiff_t(y) * stride, stride, 1920, rows};
            scaler.scale(source, 300, 300, sw, sh, band, 0, -y, 1920, 1080);
        }
        benchmark::DoNotOptimize(frame.constBits());
    }
}

void decodeLayers(benchmark::State &state)
{
    const QString a = layerFile(8192, false);
    const QString b = layerFile(8192, true);
    QImageReader::setAllocationLimit(1024);
    for (auto _ : state) {
        QImage x = QImageReader(a).read();
        QImage y = QImageReader(b).read();
        benchmark::DoNotOptimize(x.constBits());
        benchmark::DoNotOptimize(y.constBits());
    }
}

} // namespace

BENCHMARK_CAPTURE(zoomStep, 1920x1080_8192_actual, 1.0)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK_CAPTURE(zoomStep, 1920x1080_8192_reduced, 0.4)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(panStep)->Name("panStep/1920x1080_8192")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(dragLens, 1920x1080_8192_fit, 0.0)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(dragLens, 1920x1080_8192_zoom4, 4.0)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(scaleFrame, 1920x1080_enlarge_1.25, 1.25, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scaleFrame, 1920x1080_reduce_0.8, 0.8, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scaleFrame, 1920x1080_reduce_0.55, 0.55, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scaleFrame, 1920x1080_plain_copy, 1.0, true)->Unit(benchmark::kMillisecond);
BENCHMARK(pyramidBuild)->Name("pyramidBuild/8192_both")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(decodeLayers)->Name("decodeLayers/8192_both_jpeg")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QImageReader::setAllocationLimit(1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

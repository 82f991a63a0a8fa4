// The view as a user drives it: drags of the lens through the real widget
// (offscreen), and the loading of layer pairs with its time and peak memory.
//
// Drag moves report the median and 95th percentile of the time per move
// event; run pinned to one core (taskset -c 0) for single-core figures. The
// view draws with the filtered presentation on two threads unless the name
// says one thread or the mesh presentation. The render-only runs time the
// presentation's render over the same moves: the drag's time less theirs is
// what the view adds around the renderer.
// Loads report the peak resident memory above what the process held before.

#include "DataSets.h"

#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmPresentation.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// A map-like picture: blocks, streets of two widths and a river.
QImage drawLayer(int size, bool photo)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(photo ? qRgb(88, 96, 72) : qRgb(236, 232, 222));
    QPainter p(&image);
    const int block = std::max(16, size / 64);
    for (int i = 0; i * block < size; ++i) {
        const int wide = i % 5 == 0 ? 5 : 2;
        const QColor street = photo ? QColor(120, 118, 112) : QColor(255, 255, 255);
        p.fillRect(i * block, 0, wide * size / 1024 + 1, size, street);
        p.fillRect(0, i * block, size, wide * size / 1024 + 1, street);
        for (int j = 0; j * block < size; j += 3)
            p.fillRect(i * block + block / 4, j * block + block / 4, block / 3, block / 3,
                       photo ? QColor(150 + (i * 7) % 60, 80, 70) : QColor(210, 200, 190));
    }
    p.setPen(QPen(photo ? QColor(40, 60, 90) : QColor(160, 190, 230), size / 40));
    p.drawLine(0, size / 3, size, size * 2 / 3);
    return image;
}

// JPEG layer files of a given size, made once per run.
QString layerFile(int size, bool photo)
{
    static std::map<std::pair<int, bool>, QString> made;
    auto &name = made[{size, photo}];
    if (name.isEmpty()) {
        name = scratch().filePath(QString("%1-%2.jpg").arg(photo ? "photo" : "map").arg(size));
        if (!drawLayer(size, photo).save(name, "JPEG", 85))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
    }
    return name;
}

const char *const defaultMap = "layerImages/Seattle/seattleMap.jpg";
const char *const defaultPhoto = "layerImages/Seattle/seattlePhoto.jpg";

long statusKb(const char *field)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = status.readAll();
    const int at = all.indexOf(field);
    if (at < 0)
        return -1;
    return all.mid(at + int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
}

// Starts a new peak: the kernel sets the high-water mark back to the
// present resident size.
void resetPeak()
{
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

// The first move (the render pool starts in it) and the longest, against
// the median: no frame should take more than twice the steady one.
void reportFirst(benchmark::State &state, const std::vector<double> &times)
{
    if (times.empty())
        return;
    const double median = percentile(times, 0.5);
    state.counters["first_ms"] = times.front();
    state.counters["longest_ms"] = *std::max_element(times.begin(), times.end());
    state.counters["longest_per_median"] = median > 0 ? *std::max_element(times.begin(), times.end()) / median : 0;
}

void sendMouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// A shown view of a layer pair with the lens of `outer` pixels (0: the
// default lens), drawn by `renderer`: 0 the mesh presentation, 1 or 2 the
// filtered one on as many threads.
struct DragScene
{
    DragScene(QSize widget, int layerSize, float outer, bool incremental, int renderer)
    {
        const QString map = layerSize ? layerFile(layerSize, false) : QString(defaultMap);
        const QString photo = layerSize ? layerFile(layerSize, true) : QString(defaultPhoto);
        if (!QFile::exists(map) || !QFile::exists(photo))
            return;
        // A layer that fails to load skips the benchmark instead of
        // waiting on its message box.
        QString failed;
        DataSets::setMessageBoxHook([&failed](QMessageBox *box) {
            failed = box->text();
            QTimer::singleShot(0, box, [box] { box->done(0); });
        });
        view.setBaseImageFile(map);
        view.setLensImageFile(photo);
        DataSets::setMessageBoxHook(nullptr);
        if (!failed.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(failed));
            return;
        }
        view.resize(widget);
        view.show();
        QApplication::processEvents();
        // World units are device pixels: on a HiDPI screen (QT_SCALE_FACTOR) the
        // lens and the drag keep their size in widget units.
        ratio = float(view.deviceRatio());
        if (outer > 0.0f) {
            outer *= ratio;
            const float focus = outer / 6.0f;
            const float shoulder = (outer - focus) / 2.0f;
            view.lens()->setFocusWidth(focus);
            view.lens()->setFocusHeight(focus);
            view.lens()->setShoulderX(shoulder, shoulder);
            view.lens()->setShoulderY(shoulder, shoulder);
            view.refreshView();
        }
        view.setIncrementalDrag(incremental);
        view.setFilteredRendering(renderer > 0);
        view.filteredPresentation()->setThreads(std::max(renderer, 1));
        centre = view.outputOrigin()
                 + QPoint(int(view.lens()->position.x / ratio), int(view.lens()->position.y / ratio));
        const int shown = int(float(view.viewWidth()) / ratio);
        reach = std::max(40, shown / 3);
        step = std::max(4, shown / 160);
        ready = true;
    }
    // The next point of the back-and-forth path.
    QPoint next()
    {
        dx += direction * step;
        if (dx > reach || dx < -reach)
            direction = -direction;
        return centre + QPoint(dx, dx / 3);
    }

    DataSets view{nullptr};
    bool ready = false;
    float ratio = 1.0f;
    QPoint centre;
    int reach = 0;
    int step = 0;
    int dx = 0;
    int direction = 1;
};

// Drags the lens back and forth across the view, one move event per iteration.
void dragLens(benchmark::State &state, QSize widget, int layerSize, float outer, bool incremental, int renderer = 2)
{
    DragScene s(widget, layerSize, outer, incremental, renderer);
    if (!s.ready) {
        state.SkipWithError("layer files missing");
        return;
    }
    DataSets &view = s.view;
    sendMouse(&view, QEvent::MouseMove, s.centre, Qt::NoButton, Qt::NoButton);
    sendMouse(&view, QEvent::MouseButtonPress, s.centre, Qt::LeftButton, Qt::LeftButton);
    std::vector<double> times;
    QPoint at = s.centre;
    for (auto _ : state) {
        at = s.next();
        const auto start = Clock::now();
        sendMouse(&view, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
    }
    sendMouse(&view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);

    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p95_ms"] = percentile(times, 0.95);
    reportFirst(state, times);
    state.counters["view_px"] = double(view.viewWidth()) * view.viewHeight();
}

// The same moves as dragLens, each timed over the presentation's render
// alone: what a drag move costs inside the renderer. The drag's time less
// this one is what the view adds (restoring, decorating, painting, events).
void renderLensOnly(benchmark::State &state, QSize widget, int layerSize, float outer, int renderer)
{
    DragScene s(widget, layerSize, outer, true, renderer);
    if (!s.ready) {
        state.SkipWithError("layer files missing");
        return;
    }
    anmPresentation *presentation = s.view.presentation();
    const QPoint origin = s.view.outputOrigin();
    std::vector<double> times;
    for (auto _ : state) {
        const QPoint at = s.next() - origin;
        s.view.lens()->setPosition(anmPoint(float(at.x()) * s.ratio, float(at.y()) * s.ratio));
        const auto start = Clock::now();
        presentation->render();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p95_ms"] = percentile(times, 0.95);
    reportFirst(state, times);
}

// The program's start: a new view whose first resize loads the default
// pair. The working directory is pointed at the pair to be measured.
void loadPair(benchmark::State &state, int layerSize)
{
    const QString home = QDir::currentPath();
    QString directory = home;
    if (layerSize) {
        QDir root(scratch().filePath(QString("pair%1").arg(layerSize)));
        root.mkpath("layerImages/Seattle");
        QFile::link(layerFile(layerSize, false), root.filePath(defaultMap));
        QFile::link(layerFile(layerSize, true), root.filePath(defaultPhoto));
        directory = root.path();
    }
    if (!QFile::exists(QDir(directory).filePath(defaultMap))) {
        state.SkipWithError("layer files missing");
        return;
    }
    QDir::setCurrent(directory);

    long peakKb = 0;
    for (auto _ : state) {
        resetPeak();
        const long before = statusKb("VmRSS:");
        {
            DataSets view(nullptr);
            view.show();
            QApplication::processEvents();
            benchmark::DoNotOptimize(view.outputImage().constBits());
            peakKb = std::max(peakKb, statusKb("VmHWM:") - before);
        }
    }
    QDir::setCurrent(home);
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
}

// Decoding the same two files and nothing else.
void decodePair(benchmark::State &state, int layerSize)
{
    const QString map = layerSize ? layerFile(layerSize, false) : QString(defaultMap);
    const QString photo = layerSize ? layerFile(layerSize, true) : QString(defaultPhoto);
    if (!QFile::exists(map) || !QFile::exists(photo)) {
        state.SkipWithError("layer files missing");
        return;
    }
    QImageReader::setAllocationLimit(1024);
    long peakKb = 0;
    for (auto _ : state) {
        resetPeak();
        const long before = statusKb("VmRSS:");
        {
            QImage a = QImageReader(map).read();
            QImage b = QImageReader(photo).read();
            benchmark::DoNotOptimize(a.constBits());
            benchmark::DoNotOptimize(b.constBits());
            peakKb = std::max(peakKb, statusKb("VmHWM:") - before);
        }
    }
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
}

} // namespace

BENCHMARK_CAPTURE(dragLens, 512_incremental, QSize(512, 512), 0, 0.0f, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK_CAPTURE(dragLens, 512_incremental_mesh, QSize(512, 512), 0, 0.0f, true, 0)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK_CAPTURE(dragLens, 512_full, QSize(512, 512), 0, 0.0f, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK_CAPTURE(dragLens, 1920x1080_4096_incremental, QSize(1920, 1080), 4096, 0.0f, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(dragLens, 1920x1080_4096_incremental_one_thread, QSize(1920, 1080), 4096, 0.0f, true, 1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(dragLens, 1920x1080_4096_full, QSize(1920, 1080), 4096, 0.0f, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(150);
BENCHMARK_CAPTURE(dragLens, 3840x2160_8192_lens1200_incremental, QSize(3840, 2160), 8192, 1200.0f, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(dragLens, 3840x2160_8192_lens1200_incremental_one_thread, QSize(3840, 2160), 8192, 1200.0f, true, 1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(renderLensOnly, 1920x1080_4096, QSize(1920, 1080), 4096, 0.0f, 2)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(renderLensOnly, 1920x1080_4096_one_thread, QSize(1920, 1080), 4096, 0.0f, 1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(renderLensOnly, 3840x2160_8192_lens1200, QSize(3840, 2160), 8192, 1200.0f, 2)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(renderLensOnly, 3840x2160_8192_lens1200_one_thread, QSize(3840, 2160), 8192, 1200.0f, 1)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(dragLens, 3840x2160_8192_lens1200_incremental_mesh, QSize(3840, 2160), 8192, 1200.0f, true, 0)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(dragLens, 3840x2160_8192_lens1200_full, QSize(3840, 2160), 8192, 1200.0f, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

BENCHMARK_CAPTURE(loadPair, default_layers, 0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(decodePair, default_layers, 0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(loadPair, jpeg_12000, 12000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(decodePair, jpeg_12000, 12000)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

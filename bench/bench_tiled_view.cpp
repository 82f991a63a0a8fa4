// The view over tiled layers (offscreen, 1920 x 1080): a 40000 x 40000 RGB
// COG with overviews, made by GDAL's COG driver from a tiled BigTIFF written
// straight through libtiff (both kept in the temp folder between runs).
//
// "firstFrame": the base layer opened until every tile it asked for is in
// (the coarse picture shows before).
// "pan": a pan step of (40, 25) device pixels at actual size, warm cache:
// the base view scrolls and composes the uncovered strips.
// "zoom": a wheel notch in and out, warm cache: the base view and the
// lens's picture composed anew.
// "drag": the lens dragged over a tiled lens layer, warm (the tiles in the
// cache and the lens's picture composed along the path by a first sweep),
// at fit and zoomed in 4x; and the same drag over an in-memory lens layer
// of the tiled lens's resolution (3 layer pixels a screen pixel): the
// difference is what the tiled layers add to a move.
// "coldDrag": the lens dragged at 60 moves a second across ground the
// cache has never held, at fit and zoomed in 4x; between moves the event
// loop takes the tiles as they come. Each event the UI thread handles is
// timed (moves, tile deliveries, composes after arrivals, paints): mean,
// p95 and longest per move, and the longest event of any kind.
// Beside the longest move, the longest less the time the UI thread and the
// render workers ("anm-worker") spent waiting for a core during it (their
// schedstat run delay): on a shared machine other processes hold cores.
// Each step is timed from the call to the repainted widget.

#include "DataSets.h"
#include "big_tiled_file.h"
#include "TileCache.h"
#include "TileLoader.h"

#include "anm/lens/anmRectLens.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <numeric>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const int side = 40000;

// This thread's processor time: what a step costs apart from the time the
// scheduler gives to others on a busy machine.
double cpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The nanoseconds this process's UI thread and its threads named
// "anm-worker" have spent runnable but waiting for a core.
double coreWaitMs()
{
    auto runDelay = [](const QString &schedstat) {
        QFile f(schedstat);
        if (!f.open(QIODevice::ReadOnly))
            return 0.0;
        const QList<QByteArray> fields = f.readAll().split(' ');
        return fields.size() > 1 ? fields[1].toDouble() / 1e6 : 0.0;
    };
    double ms = runDelay(QStringLiteral("/proc/thread-self/schedstat"));
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "anm-worker")
            ms += runDelay(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
    }
    return ms;
}

// The layer the issue names: a 40000 x 40000 RGB COG with overviews.
QString bigFile()
{
    static const QString path = bigCogFile(QDir::tempPath() + QStringLiteral("/bench_cog_40000.tif"), side, 16);
    return path;
}

// The same ground as a tiled BigTIFF written by libtiff.
QString bigTiffFile()
{
    static const QString path = bigTiledFile(QDir::tempPath() + QStringLiteral("/bench_tiled_view_40000.tif"), side, 16);
    return path;
}

// An in-memory lens layer of `side` x `side`: smooth, so it packs small.
QString squareFile(int side)
{
    const QString path = QStringLiteral("/tmp/bench_tiled_view_square_%1.png").arg(side);
    if (QFileInfo(path).size() > 0)
        return path;
    QImage image(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixel(x, y, qRgb(x / 16 & 0xFF, y / 16 & 0xFF, (x + y) / 32 & 0xFF));
    image.save(path + QStringLiteral(".part.png"));
    QFile::rename(path + QStringLiteral(".part.png"), path);
    return path;
}

QString smallFile()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        QImage image(1024, 1024, QImage::Format_RGB32);
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x)
                image.setPixel(x, y, qRgb(x / 4, y / 4, (x ^ y) & 0xFF));
        const QString p = dir.filePath(QStringLiteral("small.png"));
        image.save(p);
        return p;
    }();
    return path;
}

// Until the tile workers have nothing left and their deliveries are drawn.
void settle()
{
    for (;;) {
        QApplication::processEvents();
        if (TileLoader::instance().pendingCount() == 0) {
            QApplication::processEvents();
            if (TileLoader::instance().pendingCount() == 0)
                return;
        }
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

struct Scene
{
    Scene(const QString &base, const QString &lens)
    {
        view.setStartFiles(base, lens);
        view.resize(1920, 1080);
        view.show();
        QApplication::processEvents();
        settle();
    }
    QPointF centre() const { return QPointF(view.width() / 2.0, view.height() / 2.0); }
    DataSets view{nullptr};
};

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1) + 0.5)];
}

void report(benchmark::State &state, const std::vector<double> &times)
{
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p95_ms"] = percentile(times, 0.95);
}

void sendMouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void firstFrame(benchmark::State &state, bool cog)
{
    const QString file = cog ? bigFile() : bigTiffFile();
    for (auto _ : state) {
        TileCache::instance().clear();
        const auto start = Clock::now();
        Scene s(file, smallFile());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void pan(benchmark::State &state)
{
    Scene s(bigFile(), smallFile());
    s.view.actualSize();
    settle();
    // Warm: the ground the steps cover is in the cache.
    for (int i = 0; i < 2; ++i) {
        s.view.panByDevice(40, 25);
        settle();
        s.view.panByDevice(-40, -25);
        settle();
    }
    std::vector<double> times;
    int sign = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        s.view.panByDevice(40 * sign, 25 * sign);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        sign = -sign;
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    report(state, times);
}

void zoom(benchmark::State &state)
{
    Scene s(smallFile(), bigFile());
    // The lens layer tiled: each zoom composes the lens's picture too.
    s.view.zoomBy(8.0, s.centre());
    settle();
    const QPointF at = s.centre() + QPointF(211, -97);
    for (int i = 0; i < 2; ++i) {
        s.view.zoomBy(1.25, at);
        settle();
        s.view.zoomBy(0.8, at);
        settle();
    }
    std::vector<double> times;
    bool in = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        s.view.zoomBy(in ? 1.25 : 0.8, at);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        in = !in;
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
    report(state, times);
}

void drag(benchmark::State &state, double zoomBy, bool tiled)
{
    Scene s(smallFile(), tiled ? bigFile() : squareFile(3240));
    if (zoomBy > 1.0)
        s.view.zoomBy(zoomBy, s.centre());
    settle();
    const QPoint centre = s.centre().toPoint();
    s.view.lens()->setPosition(anmPoint(float(centre.x() - s.view.outputOrigin().x()),
                                        float(centre.y() - s.view.outputOrigin().y())));
    s.view.refreshView();
    settle();
    sendMouse(&s.view, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    sendMouse(&s.view, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    // Warm: one sweep over the path, with the event loop free between moves.
    for (int dx = 0; dx <= 408; dx += 8) {
        for (int sign : {1, -1}) {
            sendMouse(&s.view, QEvent::MouseMove, centre + sign * QPoint(dx, dx / 3), Qt::NoButton, Qt::LeftButton);
            settle();
        }
    }
    sendMouse(&s.view, QEvent::MouseMove, centre, Qt::NoButton, Qt::LeftButton);
    settle();
    int dx = 0;
    int direction = 1;
    std::vector<double> times, cpu;
    for (auto _ : state) {
        dx += direction * 8;
        if (dx > 400 || dx < -400)
            direction = -direction;
        const auto start = Clock::now();
        const double cpu0 = cpuMs();
        sendMouse(&s.view, QEvent::MouseMove, centre + QPoint(dx, dx / 3), Qt::NoButton, Qt::LeftButton);
        cpu.push_back(cpuMs() - cpu0);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
    }
    sendMouse(&s.view, QEvent::MouseButtonRelease, centre + QPoint(dx, dx / 3), Qt::LeftButton, Qt::NoButton);
    report(state, times);
    state.counters["cpu_mean_ms"] = std::accumulate(cpu.begin(), cpu.end(), 0.0) / double(cpu.size());
}

// Times every event the UI thread handles, outermost only.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *e) override
    {
        if (depth++ > 0) {
            const bool r = QApplication::notify(receiver, e);
            --depth;
            return r;
        }
        const auto start = Clock::now();
        const double cpu = threadCpuMs();
        const bool r = QApplication::notify(receiver, e);
        --depth;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        longest = std::max(longest, ms);
        longestCpu = std::max(longestCpu, threadCpuMs() - cpu);
        return r;
    }
    static double threadCpuMs() { return cpuMs(); }
    int depth = 0;
    double longest = 0;
    double longestCpu = 0;
};

TimedApplication *timedApp()
{
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

void coldDrag(benchmark::State &state, double zoomBy, int stepPx)
{
    TileCache::instance().clear();
    Scene s(smallFile(), bigFile());
    if (zoomBy > 1.0)
        s.view.zoomBy(zoomBy, s.centre());
    settle();
    // Start at the top left of the picture and sweep new ground: rows to the
    // right and back, 144 px apart, `stepPx` a move (a flick of the hand
    // moves 100 px and more between two events).
    const QPoint start = s.centre().toPoint() - QPoint(504, 432);
    std::vector<QPoint> path;
    for (int row = 0; row < 6; ++row) {
        for (int k = 0; k <= 1008 / stepPx; ++k)
            path.push_back(start + QPoint(row % 2 ? 1008 - stepPx * k : stepPx * k, 144 * row));
        for (int k = 1; k * stepPx < 144; ++k)
            path.push_back(start + QPoint(row % 2 ? 0 : 1008, 144 * row + stepPx * k));
    }
    s.view.lens()->setPosition(anmPoint(float(start.x() - s.view.outputOrigin().x()),
                                        float(start.y() - s.view.outputOrigin().y())));
    s.view.refreshView();
    settle();
    sendMouse(&s.view, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
    sendMouse(&s.view, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    std::vector<double> moves, moveCpu, movesLessWaits;
    double longestEvent = 0, longestEventCpu = 0;
    int step = 0;
    QPoint at = start;
    for (auto _ : state) {
        at = path[size_t(step++) % path.size()];
        TimedApplication *app = timedApp();
        app->longest = 0;
        app->longestCpu = 0;
        const double waitedBefore = coreWaitMs();
        const auto begin = Clock::now();
        const double cpu = TimedApplication::threadCpuMs();
        sendMouse(&s.view, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        moveCpu.push_back(TimedApplication::threadCpuMs() - cpu);
        movesLessWaits.push_back(seconds * 1e3 - (coreWaitMs() - waitedBefore));
        state.SetIterationTime(seconds);
        moves.push_back(seconds * 1e3);
        // The rest of a 60 Hz frame: deliveries and their composes.
        state.PauseTiming();
        const auto frameEnd = begin + std::chrono::microseconds(16667);
        while (Clock::now() < frameEnd)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
        longestEvent = std::max({longestEvent, app->longest, seconds * 1e3});
        longestEventCpu = std::max({longestEventCpu, app->longestCpu, moveCpu.back()});
        state.ResumeTiming();
    }
    sendMouse(&s.view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    report(state, moves);
    state.counters["longest_move_ms"] = *std::max_element(moves.begin(), moves.end());
    state.counters["longest_move_less_core_waits_ms"] =
        *std::max_element(movesLessWaits.begin(), movesLessWaits.end());
    state.counters["longest_event_ms"] = longestEvent;
    state.counters["cpu_mean_ms"] = std::accumulate(moveCpu.begin(), moveCpu.end(), 0.0) / double(moveCpu.size());
    state.counters["cpu_p95_ms"] = percentile(moveCpu, 0.95);
    state.counters["cpu_longest_move_ms"] = *std::max_element(moveCpu.begin(), moveCpu.end());
    state.counters["cpu_longest_event_ms"] = longestEventCpu;
}

} // namespace

BENCHMARK_CAPTURE(firstFrame, 1920x1080_40000_cog, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(firstFrame, 1920x1080_40000_bigtiff, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pan)->Name("pan/1920x1080_40000_warm")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(zoom)->Name("zoom/1920x1080_40000_lens_warm")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(drag, 1920x1080_40000_lens_fit, 1.0, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(drag, 1920x1080_inmemory_3240_lens_fit, 1.0, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(drag, 1920x1080_40000_lens_zoom4, 4.0, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(coldDrag, 1920x1080_40000_lens_fit, 1.0, 24)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(coldDrag, 1920x1080_40000_lens_zoom4, 4.0, 24)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(coldDrag, 1920x1080_40000_lens_zoom4_flick, 4.0, 112)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    bigFile(); // made once, outside every timing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The view over tiled layers (offscreen, 1920 x 1080): a 40000 x 40000 RGB
// COG with overviews, made by GDAL's COG driver from a tiled BigTIFF written
// straight through libtiff (both kept in the temp folder between runs).
//
// "firstFrame": the base layer opened until every tile it asked for is in
// (the coarse picture shows before).
// "gdalFirstFrame": GDAL alone reading the pixels of that first frame, for
// reference (run both with --benchmark_repetitions for min / median).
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
// Each case makes five cold passes over the same path; the longest of the
// moves' medians over the passes is the program's own longest move, which
// a stall of the machine in one pass does not change.
// "machine": fixed arithmetic timed over and over, for reference: what the
// machine alone adds to a step now and then.
// Each step is timed from the call to the repainted widget.

#include "DataSets.h"
#include "big_tiled_file.h"
#include "TileCache.h"
#include "TileLoader.h"
#include "TileThreads.h"

#include "anm/lens/anmRectLens.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <numeric>
#include <thread>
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
        if (TileThreads::current().loader().pendingCount() == 0) {
            QApplication::processEvents();
            if (TileThreads::current().loader().pendingCount() == 0)
                return;
        }
        // Asleep until the next event, as the program's own event loop is:
        // the overload with a time limit never waits, and a thread spinning
        // here would take a core from the tile workers. The timer bounds it.
        QTimer::singleShot(5, [] {});
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
    const QString lens = smallFile(); // written once, outside the timing
    for (auto _ : state) {
        TileCache::instance().clear();
        const auto start = Clock::now();
        Scene s(file, lens);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// GDAL alone, for reference beside firstFrame: the COG opened and the
// picture the first frame shows (the whole layer as 1080 x 1080 RGB pixels)
// read in one RasterIO call, which takes the coarsest overview at least as
// fine as that; then closed, so that no round reads another's blocks.
void gdalFirstFrame(benchmark::State &state)
{
    const QByteArray name = bigFile().toUtf8();
    const int n = 1080;
    std::vector<unsigned char> pixels(size_t(n) * n * 3);
    for (auto _ : state) {
        const auto start = Clock::now();
        GDALDatasetH ds = GDALOpen(name.constData(), GA_ReadOnly);
        if (!ds) {
            state.SkipWithError("cannot open the layer");
            return;
        }
        const CPLErr err = GDALDatasetRasterIO(ds, GF_Read, 0, 0, GDALGetRasterXSize(ds), GDALGetRasterYSize(ds),
                                               pixels.data(), n, n, GDT_Byte, 3, nullptr, 3, 3 * n, 1);
        GDALClose(ds);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (err != CE_None) {
            state.SkipWithError("RasterIO failed");
            return;
        }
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

// The moves of a sweep over new ground from `start`: rows to the right and
// back, 144 px apart, `stepPx` a move (a flick of the hand moves 100 px and
// more between two events).
std::vector<QPoint> sweep(QPoint start, int stepPx)
{
    std::vector<QPoint> path;
    for (int row = 0; row < 6; ++row) {
        for (int k = 0; k <= 1008 / stepPx; ++k)
            path.push_back(start + QPoint(row % 2 ? 1008 - stepPx * k : stepPx * k, 144 * row));
        for (int k = 1; k * stepPx < 144; ++k)
            path.push_back(start + QPoint(row % 2 ? 0 : 1008, 144 * row + stepPx * k));
    }
    return path;
}

// Cold passes a case makes: each sweeps once, over a view and a cache made anew.
const int coldPasses = 5;

int coldMoves(int stepPx)
{
    return coldPasses * int(sweep(QPoint(), stepPx).size());
}

void coldDrag(benchmark::State &state, double zoomBy, int stepPx)
{
    // Every pass makes the same moves over the same cold ground, so a move's
    // median over the passes is what the program itself spends on it: on a
    // shared machine one pass may lose its core to another process, or its
    // virtual core to the host, in any move.
    std::unique_ptr<Scene> s;
    std::vector<QPoint> path;
    std::vector<std::vector<double>> passes;
    auto startPass = [&] {
        if (s) {
            sendMouse(&s->view, QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);
            settle();
            s.reset();
        }
        TileCache::instance().clear();
        s = std::make_unique<Scene>(smallFile(), bigFile());
        if (zoomBy > 1.0)
            s->view.zoomBy(zoomBy, s->centre());
        settle();
        // From the top left of the picture.
        const QPoint start = s->centre().toPoint() - QPoint(504, 432);
        path = sweep(start, stepPx);
        s->view.lens()->setPosition(anmPoint(float(start.x() - s->view.outputOrigin().x()),
                                             float(start.y() - s->view.outputOrigin().y())));
        s->view.refreshView();
        settle();
        sendMouse(&s->view, QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
        sendMouse(&s->view, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        passes.emplace_back();
    };
    std::vector<double> moves, moveCpu, movesLessWaits;
    double longestEvent = 0, longestEventCpu = 0;
    size_t step = 0;
    for (auto _ : state) {
        if (!s || step == path.size()) {
            state.PauseTiming();
            startPass();
            step = 0;
            state.ResumeTiming();
        }
        const QPoint at = path[step++];
        TimedApplication *app = timedApp();
        app->longest = 0;
        app->longestCpu = 0;
        const double waitedBefore = coreWaitMs();
        const auto begin = Clock::now();
        const double cpu = TimedApplication::threadCpuMs();
        sendMouse(&s->view, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        moveCpu.push_back(TimedApplication::threadCpuMs() - cpu);
        movesLessWaits.push_back(seconds * 1e3 - (coreWaitMs() - waitedBefore));
        state.SetIterationTime(seconds);
        moves.push_back(seconds * 1e3);
        passes.back().push_back(seconds * 1e3);
        // The rest of a 60 Hz frame: deliveries and their composes.
        state.PauseTiming();
        const auto frameEnd = begin + std::chrono::microseconds(16667);
        while (Clock::now() < frameEnd)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 2);
        longestEvent = std::max({longestEvent, app->longest, seconds * 1e3});
        longestEventCpu = std::max({longestEventCpu, app->longestCpu, moveCpu.back()});
        state.ResumeTiming();
    }
    sendMouse(&s->view, QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);
    report(state, moves);
    state.counters["longest_move_ms"] = *std::max_element(moves.begin(), moves.end());
    state.counters["longest_move_less_core_waits_ms"] =
        *std::max_element(movesLessWaits.begin(), movesLessWaits.end());
    state.counters["longest_event_ms"] = longestEvent;
    state.counters["cpu_mean_ms"] = std::accumulate(moveCpu.begin(), moveCpu.end(), 0.0) / double(moveCpu.size());
    state.counters["cpu_p95_ms"] = percentile(moveCpu, 0.95);
    state.counters["cpu_longest_move_ms"] = *std::max_element(moveCpu.begin(), moveCpu.end());
    state.counters["cpu_longest_event_ms"] = longestEventCpu;
    // Per pass, and the longest of the moves' medians over the passes.
    int within = 0;
    for (const std::vector<double> &pass : passes)
        within += *std::max_element(pass.begin(), pass.end()) <= 8.0;
    state.counters["passes"] = double(passes.size());
    state.counters["passes_within_8ms"] = within;
    double longestMedian = 0;
    for (size_t k = 0; k < passes.front().size(); ++k) {
        std::vector<double> same;
        for (const std::vector<double> &pass : passes)
            if (k < pass.size())
                same.push_back(pass[k]);
        longestMedian = std::max(longestMedian, percentile(same, 0.5));
    }
    state.counters["longest_median_move_ms"] = longestMedian;
}

// The machine itself, for reference beside the drags: the same fixed
// arithmetic (no memory, no system calls, about a millisecond) every 8 ms.
// Its longest time against its median is what the machine alone adds to a
// step of the program, at worst.
void machine(benchmark::State &state)
{
    std::vector<double> wall, cpu;
    volatile double x = 1.0;
    for (auto _ : state) {
        const auto begin = Clock::now();
        const double cpu0 = cpuMs();
        double y = x;
        for (int i = 0; i < 300000; ++i)
            y = y * 1.0000001 + 1e-9;
        x = y;
        cpu.push_back(cpuMs() - cpu0);
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        wall.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
        state.PauseTiming();
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(8));
        state.ResumeTiming();
    }
    report(state, wall);
    state.counters["longest_ms"] = *std::max_element(wall.begin(), wall.end());
    state.counters["cpu_longest_ms"] = *std::max_element(cpu.begin(), cpu.end());
    state.counters["over_8ms"] = double(std::count_if(wall.begin(), wall.end(), [](double ms) { return ms > 8.0; }));
}

} // namespace

BENCHMARK_CAPTURE(firstFrame, 1920x1080_40000_cog, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(firstFrame, 1920x1080_40000_bigtiff, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(gdalFirstFrame)->Name("gdalFirstFrame/1080x1080_40000_cog")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(pan)->Name("pan/1920x1080_40000_warm")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(zoom)->Name("zoom/1920x1080_40000_lens_warm")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK_CAPTURE(drag, 1920x1080_40000_lens_fit, 1.0, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(drag, 1920x1080_inmemory_3240_lens_fit, 1.0, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(drag, 1920x1080_40000_lens_zoom4, 4.0, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_CAPTURE(coldDrag, 1920x1080_40000_lens_fit, 1.0, 24)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(coldMoves(24));
BENCHMARK_CAPTURE(coldDrag, 1920x1080_40000_lens_zoom4, 4.0, 24)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(coldMoves(24));
BENCHMARK_CAPTURE(coldDrag, 1920x1080_40000_lens_zoom4_flick, 4.0, 112)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(coldMoves(112));
BENCHMARK(machine)->Name("machine/alu_1ms_every_8ms")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2500);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    TileThreads threads;
    bigFile(); // made once, outside every timing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

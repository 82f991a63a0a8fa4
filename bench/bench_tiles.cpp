// Tiled layers on a 40000 x 40000 RGB COG with overviews, made by GDAL's
// COG driver from a tiled BigTIFF written straight through libtiff (Deflate
// tiles from a few pre-compressed ones): set-up takes half a minute once,
// then the file is kept in the temp folder.
//
// "firstFrame": open the layer and compose 1920 x 1080 until every pixel is
// at the wanted level (0: the whole layer in view, 1: one to one).
// "composeWarm": a 1920 x 1080 compose from cached tiles (0: one to one,
// 1: reduced 1.6x, 2: rotated, 3: through a warp).
// "coldDrag": the view jumps to new ground every step; the time of each
// compose call (it never waits for tiles): mean and the longest, in wall
// time and in this thread's processor time.
// "tour": a scripted tour at 60 frames a second over the whole layer (60 s
// with the default budget, 20 s with a small one),
// zooming 1..64; resident memory against the cache budget (the default
// one, and a small one the tour fills). Run each tour on its own
// (--benchmark_filter): memory freed before it stays with the process.
// "coldTile": one tile read and converted to RGB32 through our reader (0)
// against libtiff reading and decoding the same tile alone (1).

#include "GdalTiledLayer.h"
#include "big_tiled_file.h"
#include "TileCache.h"
#include "TileLoader.h"
#include "TileReading.h"
#include "TileThreads.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <benchmark/benchmark.h>

#include <tiffio.h>
#include <zlib.h>

#include <cmath>
#include <ctime>
#include <vector>

namespace {

// CPU time of this thread: what a compose costs, apart from the time the
// scheduler gives to others on a busy machine.
double threadCpuMs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

const int side = 40000;
const int levels = 9;
const QSize frame(1920, 1080);

long statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = status.readAll();
    const int at = all.indexOf(field);
    if (at < 0)
        return -1;
    return all.mid(at + int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
}

// A 40000 x 40000 RGB COG with overviews (shared with the view's benchmark).
QString bigFile()
{
    static const QString path = bigCogFile(QDir::tempPath() + QStringLiteral("/bench_cog_40000.tif"), side, 16);
    return path;
}

// Composes until complete, handling deliveries in between.
void settle(TiledLayer &layer, const PixelMapping &m, QImage &image)
{
    while (!layer.compose(m, image, image.rect()))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

PixelMapping view(const QPointF &centre, double footprint)
{
    const QSizeF s = QSizeF(frame) * footprint;
    return PixelMapping::rect(QRectF(centre - QPointF(s.width() / 2, s.height() / 2), s), frame);
}

std::unique_ptr<GdalTiledLayer> openBig()
{
    QString error;
    auto layer = GdalTiledLayer::open(bigFile(), &error);
    if (!layer)
        qFatal("%s", qPrintable(error));
    return layer;
}

void firstFrame(benchmark::State &state)
{
    TileCache::instance().setBudget(qint64(1) << 30);
    const PixelMapping m = state.range(0) == 0 ? view(QPointF(side / 2, side / 2), double(side) / frame.height())
                                               : view(QPointF(12345, 23456), 1.0);
    QImage image(frame, QImage::Format_RGB32);
    for (auto _ : state) {
        TileCache::instance().clear();
        auto layer = openBig();
        settle(*layer, m, image);
    }
}

void composeWarm(benchmark::State &state)
{
    TileCache::instance().setBudget(qint64(1) << 30);
    auto layer = openBig();
    PixelMapping m = view(QPointF(20000, 20000), state.range(0) == 1 ? 1.6 : 1.0);
    if (state.range(0) == 2) {
        const double a = 10 * M_PI / 180;
        m.dx = QPointF(std::cos(a), std::sin(a));
        m.dy = QPointF(-std::sin(a), std::cos(a));
        m.origin = QPointF(20000, 20000) - 960 * m.dx - 540 * m.dy;
    }
    if (state.range(0) == 3) {
        const PixelMapping affine = m;
        m.exact = [affine](const QPointF &t) {
            return affine.origin + t.x() * affine.dx + t.y() * affine.dy
                + QPointF(3 * std::sin(t.y() / 200), 3 * std::cos(t.x() / 300));
        };
    }
    QImage image(frame, QImage::Format_RGB32);
    settle(*layer, m, image);
    for (auto _ : state)
        benchmark::DoNotOptimize(layer->compose(m, image, image.rect()));
}

void coldDrag(benchmark::State &state)
{
    TileCache::instance().setBudget(qint64(1) << 30);
    TileCache::instance().clear();
    auto layer = openBig();
    QImage image(frame, QImage::Format_RGB32);
    double x = 2000, longest = 0, total = 0, longestCpu = 0;
    int steps = 0;
    for (auto _ : state) {
        x += 700;
        if (x > side - 2000)
            x = 2000;
        const PixelMapping m = view(QPointF(x, 9000 + x / 4), 1.0);
        QElapsedTimer t;
        t.start();
        const double cpu = threadCpuMs();
        benchmark::DoNotOptimize(layer->compose(m, image, image.rect()));
        longestCpu = std::max(longestCpu, threadCpuMs() - cpu);
        const double ms = t.nsecsElapsed() / 1e6;
        longest = std::max(longest, ms);
        total += ms;
        ++steps;
        state.PauseTiming();
        QCoreApplication::processEvents();
        QThread::msleep(16);
        state.ResumeTiming();
    }
    state.counters["meanMs"] = total / std::max(1, steps);
    state.counters["longestMs"] = longest;
    state.counters["longestCpuMs"] = longestCpu;
}

void tour(benchmark::State &state)
{
    const qint64 budget = state.range(1) << 20;
    TileCache::instance().setBudget(budget);
    TileCache::instance().clear();
    const double seconds = double(state.range(0));
    for (auto _ : state) {
        const long rssBefore = statusKb("VmRSS:");
        auto layer = openBig();
        QImage image(frame, QImage::Format_RGB32);
        QElapsedTimer clock;
        clock.start();
        long peak = 0;
        qint64 cachePeak = 0;
        int frames = 0, complete = 0;
        double longest = 0, longestCpu = 0;
        while (clock.elapsed() < seconds * 1000) {
            const double t = clock.elapsed() / 1000.0;
            const double footprint = std::pow(2.0, 3 + 3 * std::sin(t * 0.9));
            const QPointF centre(side * (0.5 + 0.42 * std::sin(t * 0.31)), side * (0.5 + 0.42 * std::sin(t * 0.23 + 1)));
            QElapsedTimer c;
            c.start();
            const double cpu = threadCpuMs();
            complete += layer->compose(view(centre, footprint), image, image.rect());
            longestCpu = std::max(longestCpu, threadCpuMs() - cpu);
            longest = std::max(longest, c.nsecsElapsed() / 1e6);
            ++frames;
            QCoreApplication::processEvents();
            const qint64 spent = c.elapsed();
            if (spent < 16)
                QThread::msleep(16 - spent);
            peak = std::max(peak, statusKb("VmRSS:"));
            cachePeak = std::max(cachePeak, TileCache::instance().bytes());
        }
        state.counters["rssBeforeMB"] = rssBefore / 1024.0;
        state.counters["rssPeakMB"] = peak / 1024.0;
        state.counters["cachePeakMB"] = cachePeak / 1048576.0;
        state.counters["budgetMB"] = budget / 1048576.0;
        state.counters["frames"] = frames;
        state.counters["completeFrames"] = complete;
        state.counters["longestComposeMs"] = longest;
        state.counters["longestComposeCpuMs"] = longestCpu;
    }
}

void coldTile(benchmark::State &state)
{
    const QByteArray name = bigFile().toUtf8();
    int t = 0;
    if (state.range(0) == 0) {
        GDALDatasetH ds = TileReading::openShared(name);
        LevelSource level;
        level.openName = name;
        level.width = side;
        level.height = side;
        std::vector<quint32> out(256 * 256);
        for (auto _ : state) {
            const int tx = (t * 37) % 150, ty = (t * 53) % 150;
            ++t;
            benchmark::DoNotOptimize(
                TileReading::readRect(ds, level, QRect(tx * 256, ty * 256, 256, 256), out.data(), 256));
        }
        TileReading::close(ds);
    } else {
        TIFF *tif = TIFFOpen(name.constData(), "r");
        std::vector<unsigned char> buffer(size_t(TIFFTileSize(tif)));
        for (auto _ : state) {
            const int tx = (t * 37) % 150, ty = (t * 53) % 150;
            ++t;
            benchmark::DoNotOptimize(TIFFReadTile(tif, buffer.data(), uint32_t(tx * 256), uint32_t(ty * 256), 0, 0));
        }
        TIFFClose(tif);
    }
}

} // namespace

BENCHMARK(firstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(composeWarm)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(coldDrag)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(tour)->ArgNames({"seconds", "budgetMB"})->Args({60, 1024})->Args({20, 128})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(coldTile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TileThreads threads;
    bigFile(); // made once, outside every timing
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

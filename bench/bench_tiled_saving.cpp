// Saving a 20000 x 20000 RGB layer read by tiles (a Deflate GeoTIFF of 256²
// blocks, made here in a temporary folder) with a few edits: a stroke, a
// line across the layer and a filled rectangle.
//
// "tiledSave" writes it as the program does: blocks streamed from the
// original and the changed tiles, a new tiled GeoTIFF beside the target,
// synced and renamed. "plainCopy" has GDAL copy the same file into the same
// kind of file (CreateCopy with the same creation options, as a translate
// would) and syncs it; "gdalCopy" does the same with every core, as
// gdal_translate does under GDAL_NUM_THREADS=ALL_CPUS. They report bytes of pixels per second, how much the
// process grew at its peak, and (the save) what GDAL's block cache held.
//
// "reopen": a 30000 x 30000 COG of 512-pixel tiles and seven overviews
// (made once in the temporary folder and kept) gets a stroke and is saved
// by the program under a new name ("saveCog" times that save); then the
// original and the saved file are each opened cold (no tiles cached, no
// reduced levels built before) and composed at 1920 x 1080 over the whole
// layer until every pixel is at its level: the time to the first picture.

#include "GdalTiledLayer.h"
#include "LevelCache.h"
#include "TileCache.h"
#include "TileOverlay.h"
#include "TileReading.h"
#include "TileThreads.h"
#include "TiledSaving.h"
#include "big_tiled_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_string.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int side = 20000;

// The run's own folder, or the one TILED_SAVE_DIR names, kept with the
// original in it so that later runs and peer programs use the same file.
struct Scratch
{
    QString kept = qEnvironmentVariable("TILED_SAVE_DIR");
    QTemporaryDir own{QDir::tempPath() + "/tiled-save-XXXXXX"};
    QString filePath(const QString &name) const
    {
        return kept.isEmpty() ? own.filePath(name) : QDir(kept).filePath(name);
    }
};

Scratch &scratch()
{
    static Scratch dir;
    if (!dir.kept.isEmpty())
        QDir().mkpath(dir.kept);
    return dir;
}

CPLStringList creationOptions()
{
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", "256");
    options.SetNameValue("BLOCKYSIZE", "256");
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    return options;
}

// A photo-like layer: gradients with grain, so that Deflate has work to do.
const QString &original()
{
    static const QString path = [] {
        TileReading::initGdal();
        const QString file = scratch().filePath("original.tif");
        if (QFileInfo(file).size() > 0)
            return file;
        const QString part = file + ".part";
        GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), part.toUtf8().constData(), side, side, 3,
                                     GDT_Byte, creationOptions().List());
        double transform[6] = {600000.0, 0.25, 0.0, 5300000.0, 0.0, -0.25};
        GDALSetGeoTransform(ds, transform);
        std::vector<unsigned char> strip(std::size_t(side) * 256 * 3);
        std::uint32_t seed = 11;
        for (int y0 = 0; y0 < side; y0 += 256) {
            const int rows = std::min(256, side - y0);
            unsigned char *p = strip.data();
            for (int y = y0; y < y0 + rows; ++y)
                for (int x = 0; x < side; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const int grain = int(seed >> 29);
                    *p++ = (unsigned char)((x >> 6) + grain);
                    *p++ = (unsigned char)((y >> 6) + grain);
                    *p++ = (unsigned char)(((x + y) >> 7) + grain);
                }
            if (GDALDatasetRasterIO(ds, GF_Write, 0, y0, side, rows, strip.data(), side, rows, GDT_Byte, 3, nullptr,
                                    3, side * 3, 1)
                != CE_None)
                std::abort();
        }
        GDALClose(ds);
        QFile::rename(part, file);
        return file;
    }();
    return path;
}

long long procStatus(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoll(line.substr(std::strlen(field))) * 1024;
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void report(benchmark::State &state, long long before, long long peak)
{
    state.SetBytesProcessed(std::int64_t(state.iterations()) * side * std::int64_t(side) * 3);
    state.counters["peak growth MB"] = double(peak - before) / 1048576.0;
    state.counters["layer MB"] = double(side) * side * 3 / 1048576.0;
}

void tiledSave(benchmark::State &state)
{
    const QString &from = original();
    TileOverlay changes([&](int tx, int ty, QImage &tile) {
        static thread_local GDALDatasetH ds = GDALOpen(from.toUtf8().constData(), GA_ReadOnly);
        const int w = std::min(256, side - tx * 256), h = std::min(256, side - ty * 256);
        // RGB32 is B, G, R, A in memory.
        int bands[3] = {3, 2, 1};
        if (GDALDatasetRasterIO(ds, GF_Read, tx * 256, ty * 256, w, h, tile.bits(), w, h, GDT_Byte, 3, bands, 4,
                                int(tile.bytesPerLine()), 1)
            != CE_None)
            tile.fill(Qt::black);
    });
    QImage stroke(900, 12, QImage::Format_RGB32);
    stroke.fill(qRgb(200, 0, 0));
    changes.write(QPoint(5000, 7000), stroke, QSize(side, side));
    QImage line(side, 3, QImage::Format_RGB32);
    line.fill(qRgb(0, 0, 220));
    changes.write(QPoint(0, 12345), line, QSize(side, side));
    QImage fill(3000, 2000, QImage::Format_RGB32);
    fill.fill(qRgb(30, 200, 30));
    changes.write(QPoint(9000, 9000), fill, QSize(side, side));
    const QString to = scratch().filePath("saved.tif");
    long long before = 0, peak = 0;
    TiledSaver::Progress progress;
    for (auto _ : state) {
        resetPeak();
        before = procStatus("VmRSS:");
        QString error;
        if (!TiledSaver::save(from, &changes, to, &error, &progress))
            state.SkipWithError(error.toUtf8().constData());
        peak = procStatus("VmHWM:");
    }
    report(state, before, peak);
    state.counters["changed tiles"] = changes.tileCount();
    state.counters["overlay MB"] = double(changes.bytes()) / 1048576.0;
    state.counters["GDAL cache MB"] = double(progress.peakCacheBytes.load()) / 1048576.0;
    state.counters["saver buffers KB"] = double(progress.peakBytes.load()) / 1024.0;
}

void copy(benchmark::State &state, bool allCores)
{
    const QString &from = original();
    const QString to = scratch().filePath("copied.tif");
    long long before = 0, peak = 0;
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", allCores ? "ALL_CPUS" : nullptr);
    CPLStringList options = creationOptions();
    if (allCores)
        options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    for (auto _ : state) {
        resetPeak();
        before = procStatus("VmRSS:");
        GDALDatasetH src = GDALOpen(from.toUtf8().constData(), GA_ReadOnly);
        GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("GTiff"), to.toUtf8().constData(), src, FALSE,
                                          options.List(), nullptr, nullptr);
        GDALClose(out);
        GDALClose(src);
        const int fd = ::open(to.toUtf8().constData(), O_RDONLY);
        ::fsync(fd);
        ::close(fd);
        peak = procStatus("VmHWM:");
    }
    CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
    report(state, before, peak);
}

void plainCopy(benchmark::State &state)
{
    copy(state, false);
}

void gdalCopy(benchmark::State &state)
{
    copy(state, true);
}

const int cogSide = 30000;

const QString &bigCog()
{
    static const QString path =
        bigCogFile(QDir::tempPath() + QStringLiteral("/bench_cog_30000_512.tif"), cogSide, 16, 512);
    return path;
}

const QString &savedCog()
{
    static const QString path = scratch().filePath("saved-cog.tif");
    return path;
}

// The COG with a stroke across it, saved as the program saves it.
bool saveCogOnce(QString *error)
{
    QString why;
    std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(bigCog(), &why);
    if (!layer) {
        *error = why;
        return false;
    }
    QImage stroke(4000, 9, QImage::Format_RGB32);
    stroke.fill(qRgb(230, 20, 20));
    layer->writePixels(QPoint(13000, 15000), stroke);
    return TiledSaver::save(*layer, savedCog(), error);
}

void saveCog(benchmark::State &state)
{
    if (bigCog().isEmpty()) {
        state.SkipWithError("could not make the COG");
        return;
    }
    for (auto _ : state) {
        QString error;
        if (!saveCogOnce(&error))
            state.SkipWithError(error.toUtf8().constData());
    }
    state.counters["file MB"] = double(QFileInfo(savedCog()).size()) / 1048576.0;
}

void reopen(benchmark::State &state, bool saved)
{
    if (saved && !QFileInfo::exists(savedCog())) {
        QString error;
        if (!saveCogOnce(&error)) {
            state.SkipWithError(error.toUtf8().constData());
            return;
        }
    }
    const QString path = saved ? savedCog() : bigCog();
    const QSize frame(1920, 1080);
    QImage image(frame, QImage::Format_RGB32);
    // The whole layer, as a view fitted to it shows it.
    const double footprint = double(cogSide) / frame.height();
    const QSizeF shown = QSizeF(frame) * footprint;
    const PixelMapping m = PixelMapping::rect(
        QRectF(QPointF(cogSide / 2.0, cogSide / 2.0) - QPointF(shown.width() / 2, shown.height() / 2), shown), frame);
    for (auto _ : state) {
        state.PauseTiming();
        TileCache::instance().clear();
        QDir(LevelCache::root()).removeRecursively();
        state.ResumeTiming();
        QString error;
        std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(path, &error);
        if (!layer) {
            state.SkipWithError(error.toUtf8().constData());
            break;
        }
        while (!layer->compose(m, image, image.rect()))
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    int bx = 0, by = 0;
    if (GDALDatasetH ds = GDALOpen(path.toUtf8().constData(), GA_ReadOnly)) {
        GDALRasterBandH band = GDALGetRasterBand(ds, 1);
        GDALGetBlockSize(band, &bx, &by);
        state.counters["overviews"] = GDALGetOverviewCount(band);
        const char *layout = GDALGetMetadataItem(ds, "LAYOUT", "IMAGE_STRUCTURE");
        state.counters["COG"] = layout && QByteArray(layout) == "COG" ? 1 : 0;
        GDALClose(ds);
    }
    state.counters["tile"] = bx;
}

} // namespace

BENCHMARK(tiledSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(plainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(gdalCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(saveCog)->Name("saveCog/30000_512")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(reopen, original_30000_512, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(reopen, saved_30000_512, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char **argv)
{
    // Reduced levels the layers need are built in a cache of the run's own.
    qputenv("XDG_CACHE_HOME", scratch().filePath("cache").toUtf8());
    QCoreApplication app(argc, argv);
    TileThreads threads;
    TileReading::initGdal();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Saving and the edit history on a pair of 8192 x 8192 layers: a map-like
// base layer (lines on a ground) and a photo-like lens layer (gradients with
// grain).
//
// "savePair" writes both layers as Deflate TIFFs the way the program does
// (temporary file, sync, rename, folder sync); "libtiffAlone" has libtiff
// write the same pixels into the same kind of file, tile by tile, and
// nothing else (synced/1: each file then synced to the disk). "twentyFills" fills both layers whole twenty times and
// reports what the history holds; "undoFill" undoes the fill over the
// pictures (the costly one) and "redoFill" does it again.

#include "DataSets.h"
#include "EditingTools.h"
#include "LayerSaving.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Each layer is square; at RGB32 one 8192-pixel layer takes 8192 * 8192 * 4 bytes, 256 MiB.
const int layerSize = 8192;

// Diagonal lines start every size / 64 pixels (128 at 8192) with a pen size / 256 + 1 wide (33 at
// 8192); thin dark lines every 97 rows then slope 40 pixels down across the layer.
QImage mapLayer(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(qRgb(236, 232, 222));
    QPainter p(&image);
    p.setPen(QPen(QColor(120, 120, 200), size / 256 + 1));
    for (int i = 0; i < size; i += size / 64)
        p.drawLine(i, 0, size - i, size);
    p.setPen(QPen(QColor(60, 60, 60), 3));
    for (int i = 0; i < size; i += 97)
        p.drawLine(0, i, size, i + 40);
    return image;
}

QImage photoLayer(int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    std::uint32_t seed = 11;
    for (int y = 0; y < size; ++y) {
        QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            // A fixed-seed linear congruential step, so each run builds the same pixels; the top
            // four bits give a grain of 0 to 15 added to every channel.
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28);
            // Channels rise one step every 32 pixels across, every 32 down and every 64 along the
            // diagonal.
            row[x] = qRgb((x >> 5) + grain, (y >> 5) + grain, ((x + y) >> 6) + grain);
        }
    }
    return image;
}

struct Pair
{
    // The pair is built in full when first used, about 512 MiB for both layers.
    QImage base = mapLayer(layerSize);
    QImage lens = photoLayer(layerSize);
};

Pair &pair()
{
    // Built on the first call, which each benchmark makes before its timed loop, so generating the
    // layers is never timed.
    static Pair p;
    return p;
}

QTemporaryDir &scratch()
{
    // Removed with its files when the static is destroyed at exit.
    static QTemporaryDir dir;
    return dir;
}

void savePair(benchmark::State &state)
{
    Pair &p = pair();
    const QString base = scratch().filePath("base.tif");
    const QString lens = scratch().filePath("lens.tif");
    for (auto _ : state) {
        QString error;
        // The second save runs only if the first succeeded, so error holds the message of
        // whichever save failed.
        if (!LayerSaver::save(p.base, base, &error) || !LayerSaver::save(p.lens, lens, &error))
            state.SkipWithError(error.toLocal8Bit().constData());
    }
    // Sizes are read after the loop, from the last iteration's files.
    state.counters["MB on disk"] = double(QFile(base).size() + QFile(lens).size()) / 1048576.0;
}

bool libtiffWrite(const QImage &image, const QString &path)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    // Uses the same tile side as the program's saver, so both files are cut the same way.
    const int size = LayerSaver::TileSize;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    // Deflate level 1, the fastest setting.
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(size));
    TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(size));
    // One packed RGB tile buffer, size * size * 3 bytes, reused for every tile.
    std::vector<unsigned char> tile(std::size_t(size) * size * 3);
    for (int ty = 0; ty < image.height(); ty += size) {
        for (int tx = 0; tx < image.width(); tx += size) {
            for (int y = 0; y < size; ++y) {
                // Each RGB32 pixel is unpacked into three bytes in red, green, blue order,
                // dropping the fourth byte.
                const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(ty + y)) + tx;
                unsigned char *to = tile.data() + std::size_t(y) * size * 3;
                for (int x = 0; x < size; ++x) {
                    *to++ = (unsigned char)qRed(row[x]);
                    *to++ = (unsigned char)qGreen(row[x]);
                    *to++ = (unsigned char)qBlue(row[x]);
                }
            }
            // TIFFWriteTile returns -1 on failure; the handle is closed before returning.
            if (TIFFWriteTile(tif, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) < 0) {
                TIFFClose(tif);
                return false;
            }
        }
    }
    TIFFClose(tif);
    return true;
}

// The same, each file synced to the disk after libtiff closes it.
bool synced(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    // fsync on a read-only descriptor flushes the file's data; false if either open or fsync
    // fails.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void libtiffAlone(benchmark::State &state)
{
    Pair &p = pair();
    const QString base = scratch().filePath("plain-base.tif");
    const QString lens = scratch().filePath("plain-lens.tif");
    // The argument is 0 or 1, from the two Arg registrations below.
    const bool sync = state.range(0) != 0;
    for (auto _ : state) {
        // The base file is written and, when syncing, synced before the lens file is started.
        if (!libtiffWrite(p.base, base) || (sync && !synced(base)) || !libtiffWrite(p.lens, lens)
            || (sync && !synced(lens)))
            state.SkipWithError("libtiff failed");
    }
    state.counters["MB on disk"] = double(QFile(base).size() + QFile(lens).size()) / 1048576.0;
}

// A view holding the pair, with its own editing tools.
struct Scene
{
    std::unique_ptr<DataSets> view;
    // Not owning: it points into the editor that scene() hands to the view.
    EditingTools *tools = nullptr;
};

Scene &scene()
{
    static Scene s;
    // The view is built once and kept for every history benchmark.
    if (s.view)
        return s;
    const QString seed = scratch().filePath("seed.png");
    // A small seed image gives the view files to load; the layers are then replaced by copies of
    // the 8192 pair.
    mapLayer(64).save(seed);
    s.view = std::make_unique<DataSets>(nullptr);
    s.view->setBaseImageFile(seed);
    s.view->setLensImageFile(seed);
    s.view->resize(512, 512);
    s.view->show();
    // Lets the shown view handle its pending events before its layers are swapped.
    QApplication::processEvents();
    s.view->baseFull() = pair().base.copy();
    s.view->lensLayer() = pair().lens.copy();
    s.view->fitLayers(true);
    auto tools = std::make_unique<EditingTools>(s.view.get());
    // The raw pointer is taken before the move, since tools is empty afterwards.
    s.tools = tools.get();
    s.view->setEditor(std::move(tools));
    return s;
}

void fillBoth(EditingTools &tools, QRgb colour)
{
    for (std::uint8_t layer : {std::uint8_t(0), std::uint8_t(1)}) {
        JournalEntry e;
        e.kind = JournalEntry::Fill;
        e.layer = layer;
        e.colour = colour;
        // Each entry covers its whole layer.
        e.rect = QRect(0, 0, layerSize, layerSize);
        tools.applyJournalEntry(e);
    }
}

void twentyFills(benchmark::State &state)
{
    Scene &s = scene();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i)
            fillBoth(*s.tools, qRgb(i * 12, 255 - i * 12, 40));
        state.PauseTiming();
        // Read after the twenty fills and before they are undone, with the clock paused.
        bytes = s.tools->history().bytes();
        for (int i = 0; i < 20; ++i)
            s.view->undo();
        state.ResumeTiming();
    }
    state.counters["history MB"] = double(bytes) / 1048576.0;
    state.counters["budget MB"] = double(s.tools->history().budget()) / 1048576.0;
    // Lets the history's size be compared with whole copies of a 256 MiB layer.
    state.counters["one layer copy MB"] = double(pair().base.sizeInBytes()) / 1048576.0;
}

void undoFill(benchmark::State &state)
{
    Scene &s = scene();
    // Only undo is timed; the untimed redo restores the fill for the next pass.
    fillBoth(*s.tools, qRgb(200, 10, 10));
    for (auto _ : state) {
        s.view->undo();
        state.PauseTiming();
        s.view->redo();
        state.ResumeTiming();
    }
    // Undoes the fill still applied after the loop.
    s.view->undo();
}

void redoFill(benchmark::State &state)
{
    Scene &s = scene();
    fillBoth(*s.tools, qRgb(200, 10, 10));
    s.view->undo();
    for (auto _ : state) {
        s.view->redo();
        state.PauseTiming();
        s.view->undo();
        state.ResumeTiming();
    }
}

} // namespace

// Few fixed iterations, since each one moves hundreds of megabytes, and wall time, since disk
// syncs and waits count.
BENCHMARK(savePair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(libtiffAlone)->ArgName("synced")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(twentyFills)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(undoFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(redoFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char **argv)
{
    // Without a platform chosen, offscreen lets the view be shown with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The view is destroyed here, while the QApplication still exists, rather than at static
    // destruction after it.
    scene().view.reset();
    return 0;
}

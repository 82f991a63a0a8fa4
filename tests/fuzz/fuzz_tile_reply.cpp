// Tile replies of an XYZ tile server on arbitrary bytes: the layer is
// opened from the very description the program makes of a tile URL, its
// server answered from memory (/vsimem/, which GDAL's HTTP reads take for a
// server when told to), and the coarsest two zoom levels are read as the
// tile workers read them. The same bytes answer every tile, whatever the
// image format they are (JPEG, PNG, WebP, TIFF, ...). Nothing may crash,
// and a tile that reads is opaque.

#include "GdalTiledLayer.h"
#include "TileCache.h"
#include "TileReading.h"
#include "TileThreads.h"
#include "fuzz_features.h"

#include <QCoreApplication>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void quietQt(QtMsgType, const QMessageLogContext &, const QString &) {}

const char *const folder = "/vsimem/fuzz-tiles/";
QByteArray description;

void serve(const char *tile, const uint8_t *data, size_t size)
{
    const QByteArray path = QByteArray(folder) + tile;
    GByte *copy = static_cast<GByte *>(VSIMalloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    VSIFCloseL(VSIFileFromMemBuffer(path.constData(), copy, vsi_l_offset(size), TRUE));
}

// Reads `rect` of the level as a tile worker does; true when it read.
bool read(GdalTiledLayer &layer, int level, const QRect &rect)
{
    const TileLoader::Levels levels = layer.levels();
    if (level < 0 || level >= int(levels->size()))
        return false;
    const LevelSource &source = (*levels)[size_t(level)];
    GDALDatasetH ds = TileReading::openShared(source.openName);
    check(ds != nullptr);
    std::vector<quint32> pixels(size_t(rect.width()) * size_t(rect.height()), 0u);
    const bool ok = TileReading::readRect(ds, source, rect, pixels.data(), rect.width());
    TileReading::close(ds);
    fuzzFeature(1, unsigned(ok) * 2 + unsigned(level & 1));
    if (ok) {
        quint32 any = 0, all = ~0u;
        for (quint32 p : pixels) {
            check(qAlpha(p) == 0xFF);
            any |= p;
            all &= p;
        }
        fuzzFeature(2, fuzzMagnitude(any & ~all & 0xFFFFFFu));
    }
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietQt);
    static int argc = 1;
    static char name[] = "fuzz_tile_reply";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    // Lives, as the application does, until the fuzzer exits.
    static TileThreads *threads = new TileThreads;
    (void)threads;
    TileReading::initGdal();
    CPLSetConfigOption("CPL_CURL_ENABLE_VSIMEM", "YES");
    TileCache::instance().setBudget(qint64(64) << 20);
    // The program's description of a tile service, pointed at memory.
    const QByteArray url = "http://tiles.invalid/";
    description = TileReading::gdalName(QString::fromLatin1(url + "{z}/{x}/{y}.png"));
    check(description.contains(url));
    description.replace(url, folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const char *tile : {"0/0/0.png", "1/0/0.png", "1/1/0.png", "1/0/1.png", "1/1/1.png"})
        serve(tile, data, size);
    // What the tile is, as GDAL sees it.
    {
        TileReading::QuietGdal quiet;
        GDALDriverH driver = GDALIdentifyDriver((QByteArray(folder) + "0/0/0.png").constData(), nullptr);
        fuzzFeature(0, driver ? fuzzHash(GDALGetDriverShortName(driver)) : 0);
    }
    {
        QString error;
        std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(QString::fromUtf8(description), &error);
        check(layer != nullptr);
        const int top = layer->levelCount() - 1;
        // The whole world at zoom 0, then across the four tiles of zoom 1.
        read(*layer, top, QRect(0, 0, 256, 256));
        read(*layer, top - 1, QRect(200, 180, 112, 150));
    }
    for (const char *tile : {"0/0/0.png", "1/0/0.png", "1/1/0.png", "1/0/1.png", "1/1/1.png"})
        VSIUnlink((QByteArray(folder) + tile).constData());
    TileCache::instance().clear();
    return 0;
}

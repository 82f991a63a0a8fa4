// The layer open path on GeoTIFF and COG bytes: the route a file takes by
// its header, the open through GDAL from memory (/vsimem/), its
// georeference lined up with a base layer's (in its own and in another
// coordinate system), the map coordinate text of the status bar, and a
// tile of its coarsest level. Nothing may crash; a refusal says why.

#include "GdalTiledLayer.h"
#include "GeoAlignment.h"
#include "LayerOpening.h"
#include "TileCache.h"
#include "TileReading.h"
#include "TileThreads.h"
#include "fuzz_features.h"
#include "fuzz_input_file.h"

#include <QCoreApplication>

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cmath>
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

// A base layer in Web Mercator and one in geographic degrees.
GeoReference mercator, degrees;

QString wktOf(int epsg)
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    char *wkt = nullptr;
    OSRImportFromEPSG(srs, epsg);
    OSRExportToWkt(srs, &wkt);
    const QString out = QString::fromUtf8(wkt ? wkt : "");
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return out;
}

void align(const GeoReference &base, const GeoReference &lens, const QSize &lensSize)
{
    GeoAlignment a(base, lens);
    if (!a.valid())
        return;
    for (QPointF p : {QPointF(0, 0), QPointF(lensSize.width() * 0.5, lensSize.height() * 0.5)})
        a.lensPixel(p);
    const QSize target(24, 16);
    const PixelMapping m = a.lensMapping(PixelMapping::rect(QRectF(0, 0, 240, 160), target), target);
    if (m.exact)
        for (QPointF t : {QPointF(0.5, 0.5), QPointF(23.5, 15.5), QPointF(11, 7)})
            m.exact(t);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietQt);
    static int argc = 1;
    static char name[] = "fuzz_layer_open";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    // Lives, as the application does, until the fuzzer exits.
    static TileThreads *threads = new TileThreads;
    (void)threads;
    TileReading::initGdal();
    TileCache::instance().setBudget(qint64(64) << 20);
    mercator.transform = {{-13630000, 10, 0, 6050000, 0, -10}};
    mercator.wkt = wktOf(3857);
    degrees.transform = {{-122.4, 0.0001, 0, 47.7, 0, -0.0001}};
    degrees.wkt = wktOf(4326);
    check(mercator.valid() && degrees.valid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The route is chosen from a file's header on disk.
    static const QString file = fuzzInputPath("-open.tif");
    writeFuzzInput(file, data, size);
    const LayerRoute route = layerRoute(file);
    check(route == LayerRoute::InMemory || route == LayerRoute::Tiled || route == LayerRoute::Refused);
    inMemoryFormat(file);

    static const char *path = "/vsimem/fuzz-open.tif";
    GByte *copy = static_cast<GByte *>(VSIMalloc(size ? size : 1));
    if (size)
        std::memcpy(copy, data, size);
    VSIFCloseL(VSIFileFromMemBuffer(path, copy, vsi_l_offset(size), TRUE));
    // What the file is, as GDAL sees it.
    fuzzFeature(0, unsigned(route));
    if (GDALDatasetH ds = TileReading::openShared(QByteArray(path))) {
        GDALRasterBandH band = GDALGetRasterCount(ds) > 0 ? GDALGetRasterBand(ds, 1) : nullptr;
        const char *compression = GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE");
        fuzzFeature(1, fuzzHash(compression ? compression : ""));
        fuzzFeature(2, unsigned(GDALGetRasterCount(ds)) * 8 + (band ? unsigned(GDALGetRasterDataType(band)) : 0));
        fuzzFeature(3, band ? unsigned(GDALGetOverviewCount(band)) : 63);
        fuzzFeature(4, fuzzHash(GDALGetProjectionRef(ds)));
        fuzzFeature(5, fuzzMagnitude(quint64(GDALGetRasterXSize(ds)) * quint64(GDALGetRasterYSize(ds))));
        TileReading::close(ds);
    }
    {
        QString error;
        std::unique_ptr<TiledLayer> layer = openTiledLayer(QString::fromLatin1(path), &error);
        if (!layer) {
            check(!error.isEmpty());
        } else {
            check(!layer->size().isEmpty() && layer->levelCount() >= 1);
            const GeoReference geo = layer->georeference();
            GeoAlignment::mapCoordinateText(geo, QPointF(0.5, 0.5));
            GeoAlignment::mapCoordinateText(geo, QPointF(layer->size().width(), layer->size().height()));
            if (geo.valid()) {
                align(mercator, geo, layer->size());
                align(degrees, geo, layer->size());
                align(geo, geo, layer->size());
                align(geo, mercator, QSize(1000, 1000));
            }
            // A tile of the coarsest level, read as the workers read it.
            auto *gdal = dynamic_cast<GdalTiledLayer *>(layer.get());
            check(gdal != nullptr);
            const TileLoader::Levels levels = gdal->levels();
            const LevelSource &top = levels->back();
            GDALDatasetH ds = TileReading::openShared(top.openName);
            const int S = TileCache::tileSize;
            std::vector<quint32> pixels(size_t(S) * S);
            const QRect rect = QRect(0, 0, S, S).intersected(QRect(0, 0, top.width, top.height));
            if (ds && !rect.isEmpty())
                fuzzFeature(6, TileReading::readRect(ds, top, rect, pixels.data(), S));
            TileReading::close(ds);
        }
    }
    VSIUnlink(path);
    TileCache::instance().clear();
    return 0;
}

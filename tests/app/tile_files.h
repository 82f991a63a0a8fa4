#ifndef TILE_FILES_H
#define TILE_FILES_H

// Raster files for the tiled-layer tests, written through GDAL: tiled
// (Big)TIFFs with or without overviews, COGs, georeferenced or not, and
// the helpers that wait for tiles and compare pictures.

#include "DataSets.h"
#include "GdalTiledLayer.h"
#include "TileLoader.h"
#include "TileThreads.h"
#include "TileReading.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QString>
#include <QStringList>

#include <gdal.h>
#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal_utils.h>
#include <ogr_srs_api.h>

#include <functional>
#include <vector>

namespace tilefiles {

// A picture whose pixel picking and area averaging differ widely: red is a
// one-pixel checker of 40 and 200, green and blue are smooth ramps.
inline QRgb checkerRamp(int x, int y)
{
    return qRgb(((x + y) & 1) ? 200 : 40, (x / 8) & 0xFF, (y / 8) & 0xFF);
}

inline QByteArray wktOf(int epsg)
{
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    OSRImportFromEPSG(srs, epsg);
    char *wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    QByteArray out(wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    return out;
}

struct RasterPlan
{
    int width = 0, height = 0, bands = 3;
    QStringList options; // GTiff creation options
    std::function<QRgb(int x, int y)> pixel = checkerRamp;
    std::vector<double> transform; // six numbers, or none
    int epsg = 0;
    std::vector<int> overviews; // factors, built by averaging
    bool cog = false;           // written through the COG driver
};

// A cloud-optimised GeoTIFF of 256-pixel tiles, its overviews averaged.
inline RasterPlan cogPlan(int width, int height)
{
    RasterPlan plan;
    plan.width = width;
    plan.height = height;
    plan.options = {"COMPRESS=DEFLATE", "BLOCKSIZE=256", "OVERVIEW_RESAMPLING=AVERAGE"};
    plan.cog = true;
    return plan;
}

// Writes the raster; empty on success, else GDAL's message.
inline QString writeRaster(const QString &path, const RasterPlan &plan)
{
    TileReading::initGdal();
    const QByteArray target = path.toUtf8();
    const QByteArray direct = plan.cog ? (path + QStringLiteral(".src.tif")).toUtf8() : target;
    char **options = nullptr;
    for (const QString &o : plan.options)
        options = CSLAddString(options, o.toUtf8().constData());
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), direct.constData(), plan.width, plan.height,
                                 plan.bands, GDT_Byte, plan.cog ? nullptr : options);
    if (!ds) {
        CSLDestroy(options);
        return QString::fromUtf8(CPLGetLastErrorMsg());
    }
    if (plan.transform.size() == 6)
        GDALSetGeoTransform(ds, const_cast<double *>(plan.transform.data()));
    if (plan.epsg)
        GDALSetProjection(ds, wktOf(plan.epsg).constData());
    std::vector<unsigned char> row(size_t(plan.width) * size_t(plan.bands));
    for (int y = 0; y < plan.height; ++y) {
        for (int x = 0; x < plan.width; ++x) {
            const QRgb p = plan.pixel(x, y);
            const int v[4] = {qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
            for (int b = 0; b < plan.bands; ++b)
                row[size_t(x) * size_t(plan.bands) + size_t(b)] = static_cast<unsigned char>(
                    plan.bands == 1 ? qGray(p) : v[b]);
        }
        if (GDALDatasetRasterIO(ds, GF_Write, 0, y, plan.width, 1, row.data(), plan.width, 1, GDT_Byte,
                                plan.bands, nullptr, plan.bands, 0, 1)
            != CE_None) {
            GDALClose(ds);
            CSLDestroy(options);
            return QString::fromUtf8(CPLGetLastErrorMsg());
        }
    }
    if (!plan.overviews.empty() && !plan.cog) {
        std::vector<int> factors = plan.overviews;
        if (GDALBuildOverviews(ds, "AVERAGE", int(factors.size()), factors.data(), 0, nullptr, nullptr, nullptr)
            != CE_None) {
            GDALClose(ds);
            CSLDestroy(options);
            return QString::fromUtf8(CPLGetLastErrorMsg());
        }
    }
    QString error;
    if (plan.cog) {
        GDALDriverH cog = GDALGetDriverByName("COG");
        GDALDatasetH out = GDALCreateCopy(cog, target.constData(), ds, FALSE, options, nullptr, nullptr);
        if (!out)
            error = QString::fromUtf8(CPLGetLastErrorMsg());
        else
            GDALClose(out);
    }
    GDALClose(ds);
    if (plan.cog)
        VSIUnlink(direct.constData());
    CSLDestroy(options);
    return error;
}

// The reference picture of level `level`: each pixel the mean of its
// 2^level x 2^level block of level-0 pixels (fewer at the far edges).
inline QRgb areaAverage(const std::function<QRgb(int, int)> &pixel, const QSize &size, int level, int x, int y)
{
    const int n = 1 << level;
    int r = 0, g = 0, b = 0, count = 0;
    for (int yy = y * n; yy < std::min((y + 1) * n, size.height()); ++yy)
        for (int xx = x * n; xx < std::min((x + 1) * n, size.width()); ++xx) {
            const QRgb p = pixel(xx, yy);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
            ++count;
        }
    return qRgb((r + count / 2) / count, (g + count / 2) / count, (b + count / 2) / count);
}

inline int channelDistance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Composes until everything is at the wanted level (true), or nothing more
// is being read, or the time is up.
inline bool composeSettled(TiledLayer &layer, const PixelMapping &mapping, QImage &target, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!layer.compose(mapping, target, target.rect())) {
        if (timer.elapsed() > timeoutMs)
            return false;
        auto *gdal = qobject_cast<GdalTiledLayer *>(&layer);
        if (TileThreads::current().loader().pendingCount() == 0 && !(gdal && gdal->buildingLevels())) {
            // Deliveries queued for this thread may still be on their way.
            QCoreApplication::processEvents();
            if (TileThreads::current().loader().pendingCount() == 0 && !layer.compose(mapping, target, target.rect())
                && TileThreads::current().loader().pendingCount() == 0)
                return false;
            continue;
        }
        QSignalSpy arrived(&layer, &TiledLayer::tilesArrived);
        arrived.wait(50);
    }
    return true;
}

// Until the workers have read everything the view asks for, and a fresh
// picture of the view asks for nothing more (a minute at most).
inline void settleView(DataSets &view)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        do
            QTest::qWait(20);
        while (TileThreads::current().loader().pendingCount() > 0 && timer.elapsed() < 60000);
        view.refreshView();
        if (TileThreads::current().loader().pendingCount() == 0 || timer.elapsed() >= 60000)
            break;
    }
    QTest::qWait(40);
}

} // namespace tilefiles

#endif

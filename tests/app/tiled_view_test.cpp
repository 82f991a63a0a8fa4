// Tiled layers in the real window: a layer past the in-memory limit, a
// tiled BigTIFF with overviews and a georeferenced pair in two coordinate
// systems made and read with GDAL, a served layer opened by URL. Where the
// test must decide when tiles arrive or fail, the layers come from the
// picture-backed tiled layer, whose tiles arrive on the event loop (or
// fail, like a dead server's).
#include "DataSets.h"
#include "EditJournal.h"
#include "ImageTiledLayer.h"
#include "LayerOpening.h"
#include "MainWindow.h"
#include "RecentFiles.h"
#include "test_images.h"
#include "test_window.h"
#include "tile_files.h"

#include "anm/geometry/anmViewTransform.h"
#include "anm/interaction/anmQtLensController.h"
#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmImageBuffers.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QDropEvent>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace {

const QRgb red = 0xFFFF0000;
const QRgb blue = 0xFF0000FF;

// Fine detail that only the finest level shows: its reduced levels are flat.
QImage stripes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, ((x + y) & 1) ? qRgb(250, 240, 20) : qRgb(10, 30, 200));
    return image;
}

// `image` between its pixels' centres at a (fractional) position.
QRgb bilinear(const QImage &image, const QPointF &p)
{
    const double fx = std::clamp(p.x() - 0.5, 0.0, double(image.width() - 1));
    const double fy = std::clamp(p.y() - 0.5, 0.0, double(image.height() - 1));
    const int x0 = int(fx), y0 = int(fy);
    const int x1 = std::min(x0 + 1, image.width() - 1), y1 = std::min(y0 + 1, image.height() - 1);
    const double ax = fx - x0, ay = fy - y0;
    auto mix = [&](int (*channel)(QRgb)) {
        const double top = channel(image.pixel(x0, y0)) * (1 - ax) + channel(image.pixel(x1, y0)) * ax;
        const double bottom = channel(image.pixel(x0, y1)) * (1 - ax) + channel(image.pixel(x1, y1)) * ax;
        return int(std::lround(top * (1 - ay) + bottom * ay));
    };
    return qRgb(mix(qRed), mix(qGreen), mix(qBlue));
}

// An RGB GeoTIFF written through GDAL with the given geotransform and EPSG code.
bool writeGeoTiff(const QString &path, const QImage &picture, const std::array<double, 6> &transform, int epsg)
{
    GDALAllRegister();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    if (!driver)
        return false;
    GDALDataset *set = driver->Create(path.toUtf8().constData(), picture.width(), picture.height(), 3, GDT_Byte, nullptr);
    if (!set)
        return false;
    double t[6];
    std::copy(transform.begin(), transform.end(), t);
    set->SetGeoTransform(t);
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    set->SetSpatialRef(&srs);
    std::vector<GByte> band(std::size_t(picture.width()) * std::size_t(picture.height()));
    bool ok = true;
    for (int b = 0; b < 3 && ok; ++b) {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                band[std::size_t(y) * picture.width() + x] = GByte(b == 0 ? qRed(p) : b == 1 ? qGreen(p) : qBlue(p));
            }
        ok = set->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, picture.width(), picture.height(), band.data(),
                                                  picture.width(), picture.height(), GDT_Byte, 0, 0, nullptr) == CE_None;
    }
    GDALClose(set);
    return ok;
}

// Reads a small file whole through GDAL, with its georeference.
QImage readWithGdal(const QString &path, GeoReference *geo)
{
    GDALAllRegister();
    auto *set = static_cast<GDALDataset *>(GDALOpen(path.toUtf8().constData(), GA_ReadOnly));
    if (!set)
        return QImage();
    const int w = set->GetRasterXSize();
    const int h = set->GetRasterYSize();
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(0xFF000000);
    std::vector<GByte> band(std::size_t(w) * std::size_t(h));
    const int bands = std::min(3, set->GetRasterCount());
    for (int b = 0; b < bands; ++b) {
        if (set->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, w, h, band.data(), w, h, GDT_Byte, 0, 0, nullptr)
            != CE_None)
            continue;
        for (int y = 0; y < h; ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] |= QRgb(band[std::size_t(y) * w + x]) << (16 - 8 * b);
        }
    }
    double t[6];
    if (set->GetGeoTransform(t) == CE_None && set->GetSpatialRef()) {
        std::copy(t, t + 6, geo->transform.begin());
        char *wkt = nullptr;
        set->GetSpatialRef()->exportToWkt(&wkt);
        geo->wkt = QString::fromUtf8(wkt);
        CPLFree(wkt);
    }
    GDALClose(set);
    return image;
}

// A tiled BigTIFF of side x side pixels with its reduced levels inside (as
// overviews, each half the last, down to the first of 256 pixels or less),
// every level one flat colour of its own: the colour shown names the level read.
QRgb levelColour(int level)
{
    return qRgb(30 + 40 * level, 200 - 30 * level, (level & 1) ? 220 : 60);
}

bool writeLevelColouredTiff(const QString &path, int side)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w8");
    if (!tif)
        return false;
    bool ok = true;
    for (int l = 0; ok && (l == 0 || (side >> (l - 1)) > 256); ++l) {
        const uint32_t w = uint32_t((side + (1 << l) - 1) >> l);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, w);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 256);
        if (l > 0)
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        std::vector<unsigned char> tile(256 * 256 * 3);
        const QRgb c = levelColour(l);
        for (size_t i = 0; i < tile.size(); i += 3) {
            tile[i] = static_cast<unsigned char>(qRed(c));
            tile[i + 1] = static_cast<unsigned char>(qGreen(c));
            tile[i + 2] = static_cast<unsigned char>(qBlue(c));
        }
        for (uint32_t t = 0; ok && t < TIFFNumberOfTiles(tif); ++t)
            ok = TIFFWriteEncodedTile(tif, t, tile.data(), tmsize_t(tile.size())) >= 0;
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

class TiledViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        testwindow::isolateSettings(dir.filePath("settings"));
        DataSets::setMessageBoxHook([](QMessageBox *box) { testwindow::clickFirstButtonLater(box); });
        // Everything past 256 x 256 pixels is read by tiles.
        setInMemoryLayerLimit(qint64(256) * 256 * 4);
        setTiledLayerOpener([this](const QString &name, QString *error) -> std::unique_ptr<TiledLayer> {
            GeoReference geo;
            const QImage picture = served.count(name) ? served[name] : readWithGdal(name, &geo);
            if (picture.isNull()) {
                if (error)
                    *error = QStringLiteral("unreadable");
                return nullptr;
            }
            auto layer = std::make_unique<ImageTiledLayer>(picture, geo, delayMs);
            layer->setSource(name);
            layer->setFailing(failing);
            if (holding)
                layer->hold();
            opened[name] = layer.get();
            return layer;
        });
    }

    void TearDown() override
    {
        window.reset();
        setTiledLayerOpener(nullptr);
        setInMemoryLayerLimit(maxLayerImageBytes);
        DataSets::setMessageBoxHook(nullptr);
        QSettings().clear();
    }

    QString file(const QString &name, const QImage &picture)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    DataSets &open(const QString &base, const QString &lens, QSize size = QSize(520, 440))
    {
        window = std::make_unique<MainWindow>();
        window->resize(size);
        window->setStartFiles(base, lens);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window->view();
    }

    DataSets &view() const { return *window->view(); }
    ImageTiledLayer *layer(const QString &name) const
    {
        auto it = opened.find(name);
        return it == opened.end() ? nullptr : it->second;
    }
    // Lets the tiles asked for arrive and the view paint them.
    void settle()
    {
        for (int i = 0; i < 6; ++i) {
            QTest::qWait(delayMs + 5);
            QApplication::processEvents();
        }
        // GDAL's workers, as long as they read.
        QElapsedTimer timer;
        timer.start();
        while (TileThreads::current().loader().pendingCount() > 0 && timer.elapsed() < 20000)
            QTest::qWait(10);
        QTest::qWait(20);
        QApplication::processEvents();
    }
    QPointF toWidget(const QPointF &world) const
    {
        const anmPoint w = view().lensController()->viewTransform()->toDevice(
            anmPoint(float(world.x()), float(world.y())));
        return QPointF(w.x, w.y);
    }
    void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, const QPointF &at)
    {
        QMouseEvent event(type, at, view().mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&view(), &event);
    }
    QAction *item(const QString &title, const QString &text) const
    {
        for (QAction *m : window->menuBar()->actions())
            if (m->text() == title)
                for (QAction *a : m->menu()->actions())
                    if (a->text() == text)
                        return a;
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }
    // The centre of the box around the pixels of `colour` in `image` (within `rect`).
    static QPointF centroid(const QImage &image, QRgb colour, const QRect &rect)
    {
        QRect box;
        const QRect r = rect & image.rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                // Mostly the colour: the edges are blended.
                const bool match = colour == red ? qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60
                                                 : qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60;
                if (match)
                    box |= QRect(x, y, 1, 1);
            }
        return box.isEmpty() ? QPointF(-1, -1) : QRectF(box).center();
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    std::map<QString, QImage> served;
    std::map<QString, ImageTiledLayer *> opened;
    int delayMs = 20;
    bool failing = false;
    bool holding = false;
};

TEST_F(TiledViewTest, ABigLayerShowsCoarseAtOnceThenFineAndNavigates)
{
    const QImage picture = stripes(1200, 900);
    const QString base = file("big.png", picture);
    const QString lens = file("small.png", stripes(200, 150));
    holding = true;
    DataSets &v = open(base, lens);
    ASSERT_NE(v.tiledBase(), nullptr);
    EXPECT_EQ(v.tiledLens(), nullptr) << "a small file keeps the in-memory path";
    EXPECT_TRUE(v.baseFull().isNull()) << "no whole copy of a tiled layer";
    EXPECT_EQ(v.baseLayerSize(), picture.size());

    // One base pixel per device pixel: before the tiles come, the flat coarse
    // level stands in; after, the base view is the layer's own pixels.
    v.actualSize();
    const QImage &shown = v.baseView();
    auto matches = [&] {
        const QPointF corner = v.worldToLayer(anmPoint(0, 0), picture.size());
        const QPoint at(int(std::lround(corner.x())), int(std::lround(corner.y())));
        return shown == picture.copy(QRect(at, shown.size()));
    };
    settle();
    EXPECT_FALSE(matches());
    layer(base)->release();
    settle();
    EXPECT_TRUE(matches());

    // Pans reuse what was composed and compose the rest: still exact.
    v.panByDevice(-37, -23);
    settle();
    EXPECT_TRUE(matches());
    v.zoomBy(2.0, QPointF(v.width() / 2.0, v.height() / 2.0));
    v.zoomToFit();

    // A lens drag with tiles still on their way, then arriving.
    QPointF at = toWidget(QPointF(v.lens()->position.x, v.lens()->position.y));
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    for (int i = 0; i < 5; ++i) {
        at += QPointF(9, 6);
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
    }
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    settle();
    EXPECT_EQ(v.missingTiles(), 0);

    // The editing tools over a tiled layer and through the lens: nothing
    // breaks (editing tiled layers is a matter of its own).
    v.edit();
    for (const QPointF &from : {QPointF(30, 40), at}) {
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, from + QPointF(25, 9));
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, from + QPointF(25, 9));
    }
    v.undo();
    EXPECT_TRUE(v.baseFull().isNull());
}

TEST_F(TiledViewTest, ATiledBigTiffWithOverviewsShowsAveragedLevelsAndExactPixels)
{
    // Read through GDAL: BigTIFF takes the tiled route whatever its size.
    setTiledLayerOpener(nullptr);
    setInMemoryLayerLimit(maxLayerImageBytes);
    tilefiles::RasterPlan spec;
    spec.width = 3000;
    spec.height = 2000;
    spec.options = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=YES", "COMPRESS=DEFLATE"};
    spec.overviews = {2, 4, 8, 16};
    const QString base = dir.filePath("big.tif");
    ASSERT_EQ(tilefiles::writeRaster(base, spec), QString());
    DataSets &v = open(base, file("lens.png", stripes(300, 200)));
    ASSERT_NE(v.tiledBase(), nullptr);
    EXPECT_TRUE(v.baseFull().isNull());
    settle();

    // At fit, an averaged level: the one-pixel red checker of 40 and 200
    // shows as its mean, never as either of its values.
    const QImage &shown = v.baseView();
    for (const QPoint &p : {QPoint(10, 10), QPoint(shown.width() / 2, shown.height() / 3)})
        EXPECT_NEAR(qRed(shown.pixel(p)), 120, 12) << p.x() << "," << p.y();

    // At actual size, after a pan, the layer's own pixels.
    v.actualSize();
    v.panByDevice(-301, -157);
    settle();
    const QPointF corner = v.worldToLayer(anmPoint(0, 0), v.baseLayerSize());
    const QPoint at(int(std::lround(corner.x())), int(std::lround(corner.y())));
    int wrong = 0;
    for (int y = 0; y < shown.height(); y += 7)
        for (int x = 0; x < shown.width(); x += 5)
            wrong += tilefiles::channelDistance(shown.pixel(x, y), tilefiles::checkerRamp(at.x() + x, at.y() + y)) > 1;
    EXPECT_EQ(wrong, 0);

    // The lens dragged across, the map zoomed out and in: all the while
    // the view answers, and the tiles that arrive are drawn.
    QPointF p = toWidget(QPointF(v.lens()->position.x, v.lens()->position.y));
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, p);
    for (int i = 0; i < 8; ++i) {
        p += QPointF(11, 7);
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, p);
    }
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, p);
    v.zoomToFit();
    v.zoomBy(6.0, QPointF(v.width() / 3.0, v.height() / 3.0));
    settle();
    EXPECT_EQ(v.missingTiles(), 0);
}

// The first frame of a big tiled layer: once its tiles are in, every pixel
// comes from the coarsest level at least as fine as the screen, never from
// a coarser one magnified (the levels are flat colours of their own, so the
// colour shown names the level). Square layer of 2700 pixels, shown whole
// in a picture as high as the view: 400 px take the 675-px level (nearest
// in octaves would be the 338-px one magnified 1.18 times), 675 px that very
// level, 300 px the 338-px one.
TEST_F(TiledViewTest, TheFirstFrameOfABigLayerComesFromALevelAtLeastAsFineAsTheScreen)
{
    setTiledLayerOpener(nullptr);
    setInMemoryLayerLimit(maxLayerImageBytes);
    const int side = 2700;
    const QString base = dir.filePath("levels.tif");
    ASSERT_TRUE(writeLevelColouredTiff(base, side));
    const QString lens = file("lens.png", stripes(200, 150));
    struct Case
    {
        QSize widget;
        int level;
    };
    for (const Case &c : {Case{QSize(600, 400), 2}, Case{QSize(800, 675), 2}, Case{QSize(450, 300), 3}}) {
        SCOPED_TRACE(c.widget.height());
        DataSets v(nullptr);
        v.setStartFiles(base, lens);
        v.resize(c.widget);
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        ASSERT_NE(v.tiledBase(), nullptr);
        settle();
        const QImage &shown = v.baseView();
        ASSERT_EQ(shown.size(), QSize(c.widget.height(), c.widget.height()));
        int wrong = 0;
        QRgb seen = 0;
        for (int y = 0; y < shown.height(); y += 9)
            for (int x = 0; x < shown.width(); x += 7)
                if ((shown.pixel(x, y) | 0xFF000000u) != levelColour(c.level)) {
                    seen = shown.pixel(x, y);
                    ++wrong;
                }
        EXPECT_EQ(wrong, 0) << "e.g. " << std::hex << seen << " where level " << c.level << " is "
                            << levelColour(c.level);
    }
}

TEST_F(TiledViewTest, ATiledLensLayerIsComposedForTheOutputAndFollowsArrivals)
{
    holding = true;
    const QImage lensPicture = stripes(1400, 1100);
    const QString base = file("base.png", QImage(stripes(200, 160)));
    const QString lens = file("lens.png", lensPicture);
    DataSets &v = open(base, lens);
    ASSERT_NE(v.tiledLens(), nullptr);
    ASSERT_TRUE(v.lensWindowShown());
    EXPECT_TRUE(v.lensShowsLensLayer());
    // The lens's picture covers the output at the magnification's resolution.
    const QImage *source = v.sourceBuffers()->buffer(anmSourceBuffers::SourceImage);
    ASSERT_NE(source, nullptr);
    const int magnified = int(std::ceil(v.lens()->magnification(v.lensSpace()->viewDistance) - 0.01f));
    ASSERT_GT(double(lensPicture.width()) / v.viewWidth(), magnified) << "a layer finer than the lens needs";
    EXPECT_EQ(source->size(), QSize(v.viewWidth() * magnified, v.viewHeight() * magnified));
    const QImage before = *source;
    settle();
    EXPECT_EQ(*source, before) << "nothing but the cache's coarse level while the tiles are held";
    layer(lens)->release();
    settle();
    EXPECT_NE(*source, before) << "the finer tiles replace the coarse picture";

    // Zoomed in, and after the lens was dragged elsewhere, the picture
    // under the lens is the lens layer where the output shows it, sampled
    // between its pixels' centres.
    auto checkUnderLens = [&](const char *when) {
        const QImage *window = v.sourceBuffers()->buffer(anmSourceBuffers::SourceImage);
        // The magnification's resolution, but none finer than the layer's own.
        const double across = double(lensPicture.width()) / v.viewport().pictureRect().width();
        const int factor = std::min(magnified, std::max(1, int(std::ceil(across))));
        EXPECT_EQ(window->size(), QSize(v.viewWidth() * factor, v.viewHeight() * factor)) << when;
        const anmPoint c = v.lens()->position;
        for (const QPointF &d : {QPointF(0, 0), QPointF(-21, -13), QPointF(17, 25)}) {
            const QPoint w(int((c.x + d.x()) * factor), int((c.y + d.y()) * factor));
            const QPointF world((w.x() + 0.5) / factor, (w.y() + 0.5) / factor);
            const QPointF p = v.worldToLayer(anmPoint(float(world.x()), float(world.y())), lensPicture.size());
            const QRgb want = bilinear(lensPicture, p);
            EXPECT_LE(tilefiles::channelDistance(window->pixel(w), want), 2) << when << " " << d.x() << "," << d.y();
        }
    };
    checkUnderLens("fit");
    v.zoomBy(4.0, QPointF(v.width() / 2.0, v.height() / 2.0));
    settle();
    checkUnderLens("zoomed");
    QPointF at = toWidget(QPointF(v.lens()->position.x, v.lens()->position.y));
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    for (int i = 0; i < 6; ++i) {
        at += QPointF(-19, 11);
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
    }
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    settle();
    v.refreshView();
    checkUnderLens("dragged");

    // The lens shows the base layer and back.
    v.swapSourceBuffer();
    EXPECT_FALSE(v.lensShowsLensLayer());
    v.swapSourceBuffer();
    EXPECT_TRUE(v.lensShowsLensLayer());
    EXPECT_TRUE(v.lensWindowShown());
}

TEST_F(TiledViewTest, AGeoreferencedPairInTwoSystemsLinesUpUnderTheLens)
{
    // The base layer in UTM 33N, 10 m pixels; the lens layer in Web
    // Mercator covering the same ground; a feature at one map point in each.
    const std::array<double, 6> utm{{495000.0, 10.0, 0.0, 5002000.0, 0.0, -10.0}};
    const QPointF feature(496515.0, 5000485.0); // the centre of base pixel (151, 151)
    QImage basePicture(400, 300, QImage::Format_RGB32);
    basePicture.fill(qRgb(255, 255, 255));
    for (int y = 147; y < 156; ++y)
        for (int x = 147; x < 156; ++x)
            basePicture.setPixel(x, y, red);

    OGRSpatialReference utmSrs, mercator;
    utmSrs.importFromEPSG(32633);
    mercator.importFromEPSG(3857);
    utmSrs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    mercator.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    std::unique_ptr<OGRCoordinateTransformation> toMercator(OGRCreateCoordinateTransformation(&utmSrs, &mercator));
    ASSERT_TRUE(toMercator);
    double cornerX[2] = {utm[0], utm[0] + 400 * utm[1]};
    double cornerY[2] = {utm[3], utm[3] + 300 * utm[5]};
    ASSERT_TRUE(toMercator->Transform(2, cornerX, cornerY));
    const double px = (cornerX[1] - cornerX[0]) / 360.0;
    double fx = feature.x(), fy = feature.y();
    ASSERT_TRUE(toMercator->Transform(1, &fx, &fy));
    // The lens layer's grid placed so that the feature is a pixel's centre there too.
    const QPoint lensFeature(int((fx - cornerX[0]) / px), int((cornerY[0] - fy) / px));
    const std::array<double, 6> merc{
        {fx - (lensFeature.x() + 0.5) * px, px, 0.0, fy + (lensFeature.y() + 0.5) * px, 0.0, -px}};
    QImage lensPicture(360, int(std::ceil((cornerY[0] - cornerY[1]) / px)) + 2, QImage::Format_RGB32);
    lensPicture.fill(qRgb(0, 160, 0));
    for (int y = -4; y <= 4; ++y)
        for (int x = -4; x <= 4; ++x)
            lensPicture.setPixel(lensFeature.x() + x, lensFeature.y() + y, blue);

    const QString base = dir.filePath("utm.tif");
    const QString lens = dir.filePath("mercator.tif");
    ASSERT_TRUE(writeGeoTiff(base, basePicture, utm, 32633));
    ASSERT_TRUE(writeGeoTiff(lens, lensPicture, merc, 3857));
    // Read by GDAL's tiled layers themselves.
    setTiledLayerOpener(nullptr);
    // Small, but georeferenced: read by tiles, with their georeferences.
    setInMemoryLayerLimit(maxLayerImageBytes);

    DataSets &v = open(base, lens);
    ASSERT_NE(v.tiledBase(), nullptr);
    ASSERT_NE(v.tiledLens(), nullptr);
    EXPECT_TRUE(v.tiledBase()->georeference().valid());
    settle();
    // Where the feature is in the base view (outside the lens).
    const QRect all(0, 0, v.viewWidth(), v.viewHeight());
    v.lens()->setPosition(anmPoint(float(v.viewWidth() - 30), float(v.viewHeight() - 30)));
    v.refreshView();
    const QPointF inBase = centroid(v.baseView(), red, all);
    ASSERT_GE(inBase.x(), 0);
    // The lens over it, unmagnified: the lens layer's feature shows at the
    // same screen pixel (measured without the lens tool's handles).
    v.edit();
    v.lens()->setMagnification(1.0f, v.lensSpace()->viewDistance, false);
    v.lens()->setPosition(anmPoint(float(inBase.x()), float(inBase.y())));
    v.refreshView();
    settle();
    v.refreshView();
    const QPointF inLens = centroid(v.outputImage(), blue, all);
    EXPECT_NEAR(inLens.x(), inBase.x(), 1.0);
    EXPECT_NEAR(inLens.y(), inBase.y(), 1.0);
    // Zoomed in, they still meet.
    v.zoomBy(3.0, toWidget(inBase));
    settle();
    v.refreshView();
    const QPointF zoomedBase = centroid(v.baseView(), red, all);
    const QPointF zoomedLens = centroid(v.outputImage(), blue, all);
    ASSERT_GE(zoomedBase.x(), 0);
    EXPECT_NEAR(zoomedLens.x(), zoomedBase.x(), 1.0);
    EXPECT_NEAR(zoomedLens.y(), zoomedBase.y(), 1.0);

    // The status bar: the map coordinate under the pointer, outside the lens.
    v.lens()->setPosition(anmPoint(float(v.viewWidth() - 20), float(v.viewHeight() - 20)));
    v.refreshView();
    const QPointF widget = toWidget(zoomedBase);
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, widget);
    const QStringList parts = window->mapCoordinateText().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(parts.size(), 4) << window->mapCoordinateText().toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("E"));
    // Within a screen pixel or two of the feature's centre.
    EXPECT_NEAR(parts[1].toDouble(), feature.x(), 10.0);
    EXPECT_NEAR(parts[3].toDouble(), feature.y(), 10.0);
    // A wheel zoom moves the map under a pointer that stays: the coordinate
    // follows at once, as a move of the pointer to the same place shows it.
    const QPointF still(v.width() / 2.0 + 40, v.height() / 2.0 + 30);
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, still);
    const QString zoomedIn = window->mapCoordinateText();
    for (int notch = 0; notch < 40 && !v.viewport().isFitted(); ++notch) {
        QWheelEvent out(still, view().mapToGlobal(still), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &out);
    }
    ASSERT_TRUE(v.viewport().isFitted());
    const QString afterWheel = window->mapCoordinateText();
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, still);
    EXPECT_NE(window->mapCoordinateText(), zoomedIn) << "the zoom moved the map under the pointer";
    EXPECT_EQ(afterWheel, window->mapCoordinateText());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view(), &leave);
    EXPECT_TRUE(window->mapCoordinateText().isEmpty());
}

TEST_F(TiledViewTest, AServedLayerThatFailsSaysSoAndRetriesOnF5)
{
    const QString url = QStringLiteral("http://127.0.0.1:9/tiles/{z}/{x}/{y}.png");
    served[url] = stripes(800, 600);
    const QString base = file("base.png", stripes(200, 150));
    DataSets &v = open(base, QString());
    // File > Open layer URL..., answered: the URL as the lens layer.
    window->dialogs().layerUrl = [&](QString *asked, bool *asBase) {
        *asked = url;
        *asBase = false;
        return true;
    };
    failing = true;
    item(QStringLiteral("File"), QStringLiteral("Open layer URL..."))->trigger();
    ASSERT_NE(v.tiledLens(), nullptr);
    EXPECT_EQ(v.lensFileName(), url);
    EXPECT_EQ(RecentFiles(QStringLiteral("lens")).files().value(0), url) << "a URL stays a URL";

    // The server does not answer: the view goes on, the status bar says so.
    v.zoomBy(3.0, QPointF(v.width() / 2.0, v.height() / 2.0));
    settle();
    EXPECT_GT(v.missingTiles(), 0);
    EXPECT_TRUE(window->missingTilesText().startsWith(QStringLiteral("Tiles missing: ")))
        << window->missingTilesText().toStdString();
    const QImage *source = v.sourceBuffers()->buffer(anmSourceBuffers::SourceImage);
    const QImage coarse = *source;

    // Back again: F5 asks once more, the tiles come, the message goes.
    layer(url)->setFailing(false);
    QTest::keyClick(window.get(), Qt::Key_F5);
    settle();
    EXPECT_EQ(v.missingTiles(), 0);
    EXPECT_TRUE(window->missingTilesText().isEmpty());
    EXPECT_NE(*v.sourceBuffers()->buffer(anmSourceBuffers::SourceImage), coarse);

    // As the base layer, its name and its server name the window (a tile
    // template's placeholders say nothing).
    failing = false;
    ASSERT_TRUE(window->openLayerFile(url, true));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("tiles (127.0.0.1) - Quorvel Layers Demo[*]"));
}

TEST_F(TiledViewTest, ALayerNoReaderTakesIsReportedAndChangesNothing)
{
    const QString base = file("base.png", stripes(400, 300));
    DataSets &v = open(base, QString());
    ASSERT_NE(v.tiledBase(), nullptr);
    // Neither GDAL nor the in-memory reader: reported, the layers stay.
    const QString junk = dir.filePath("junk.tif");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("II*\0garbage", 11);
    f.close();
    EXPECT_FALSE(window->openLayerFile(junk, true));
    EXPECT_FALSE(window->openLayerFile(QStringLiteral("https://127.0.0.1:9/none.tif"), false));
    EXPECT_EQ(v.baseFileName(), base);
    EXPECT_EQ(v.baseLayerSize(), QSize(400, 300));
}

} // namespace

namespace {

// Which files are read whole, which by tiles, which not at all.
TEST(LayerRouteTest, SmallEverydayFilesStayInMemoryTheRestGoesByTiles)
{
    QTemporaryDir dir;
    const QImage picture = stripes(96, 64);
    auto raster = [&](const char *name, tilefiles::RasterPlan spec) {
        spec.width = 96;
        spec.height = 64;
        const QString path = dir.filePath(QString::fromLatin1(name));
        EXPECT_EQ(tilefiles::writeRaster(path, spec), QString()) << name;
        return path;
    };
    tilefiles::RasterPlan overviews;
    overviews.options = {"TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32"};
    overviews.overviews = {2, 4};
    tilefiles::RasterPlan big;
    big.options = {"BIGTIFF=YES"};
    tilefiles::RasterPlan geo;
    geo.transform = {500000, 10, 0, 5000000, 0, -10};
    geo.epsg = 32633;
    const QString png = dir.filePath("plain.png");
    ASSERT_TRUE(picture.save(png));
    const QString tif = dir.filePath("plain.tif");
    ASSERT_TRUE(testimages::writeTiff(tif, picture));
    const QString hollow = dir.filePath("hollow.tif");
    ASSERT_TRUE(testimages::writeTiffHeaderOnly(hollow, 100000, 100000));
    struct Case
    {
        QString name;
        qint64 limit;
        LayerRoute route;
    };
    const qint64 normal = maxLayerImageBytes;
    const Case cases[] = {
        {png, normal, LayerRoute::InMemory},
        {tif, normal, LayerRoute::InMemory},
        {png, 96 * 64 * 4 - 1, LayerRoute::Tiled},
        {tif, 96 * 64 * 4 - 1, LayerRoute::Tiled},
        {raster("overviews.tif", overviews), normal, LayerRoute::Tiled},
        {raster("big.tif", big), normal, LayerRoute::Tiled},
        {raster("geo.tif", geo), normal, LayerRoute::Tiled},
        {hollow, normal, LayerRoute::Refused},
        {QStringLiteral("https://example.org/map.tif"), normal, LayerRoute::Tiled},
        {QStringLiteral("/vsicurl/http://example.org/map.tif"), normal, LayerRoute::Tiled},
    };
    for (const Case &c : cases) {
        setInMemoryLayerLimit(c.limit);
        EXPECT_EQ(int(layerRoute(c.name)), int(c.route)) << c.name.toStdString() << " limit " << c.limit;
    }
    setInMemoryLayerLimit(maxLayerImageBytes);
}

// The journal knows a layer of gigabytes by its size and its ends, read
// in a moment, rather than by a hash of every byte.
TEST(TiledJournalTest, ABigLayerFileIsKnownBySizeAndEnds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.tif");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.resize(qint64(300) << 20)); // sparse: nothing is written
    f.close();
    const QByteArray first = EditJournal::hashFile(path);
    ASSERT_FALSE(first.isEmpty());
    auto poke = [&](qint64 at) {
        QFile g(path);
        ASSERT_TRUE(g.open(QIODevice::ReadWrite));
        g.seek(at);
        g.write("x", 1);
    };
    poke(qint64(150) << 20);
    EXPECT_EQ(EditJournal::hashFile(path), first) << "the middle is left to the size and the time";
    poke((qint64(300) << 20) - 10);
    EXPECT_NE(EditJournal::hashFile(path), first);
    poke(100);
    const QByteArray head = EditJournal::hashFile(path);
    ASSERT_TRUE(QFile(path).resize((qint64(300) << 20) + 1));
    EXPECT_NE(EditJournal::hashFile(path), head);
}

// The compose budgets as they are, put back when the test that changes
// them ends.
class ComposeBudgets
{
public:
    ComposeBudgets() { DataSets::composeBudgets(keptMove, keptTurn); }
    ~ComposeBudgets() { DataSets::setComposeBudgets(keptMove, keptTurn); }

private:
    double keptMove = 0;
    double keptTurn = 0;
};

// The lens's outer rectangle on the composed window, `factor` window
// pixels a view pixel.
QRect lensOnWindow(DataSets &v, int factor, const QImage &window)
{
    anmBounds outer(0.0f, 0.0f, 0.0f, 0.0f);
    v.lens()->getBounds(outer);
    return QRect(QPoint(int(std::min(outer.x0, outer.x1) * factor), int(std::min(outer.y0, outer.y1) * factor)),
                 QPoint(int(std::max(outer.x0, outer.x1) * factor), int(std::max(outer.y0, outer.y1) * factor)))
           & window.rect();
}

// A lens layer of ramps, in every pixel unlike its neighbours.
QImage rampsPicture()
{
    QImage ramps(2800, 2200, QImage::Format_RGB32);
    for (int y = 0; y < ramps.height(); ++y)
        for (int x = 0; x < ramps.width(); ++x)
            ramps.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x / 3 + y / 5) & 0xFF));
    return ramps;
}

} // namespace

TEST_F(TiledViewTest, ALensJumpShowsStandInsAtOnceAndTheExactPictureOnLaterTurns)
{
    // One run of blocks composed per move and per turn: the rest of the
    // lens's new ground shows stand-ins until later turns compose it.
    const ComposeBudgets kept;
    DataSets::setComposeBudgets(0, 0);
    const QImage lensPicture = stripes(2800, 2200);
    DataSets &v = open(file("base.png", stripes(200, 160)), file("lens.png", lensPicture));
    ASSERT_TRUE(v.lensWindowShown());
    settle();
    const QImage *window = v.sourceBuffers()->buffer(anmSourceBuffers::SourceImage);
    const int factor = window->width() / v.viewWidth();
    ASSERT_GE(factor, 2);

    // The lens jumps by most of the view in one move.
    QPointF at = toWidget(QPointF(v.lens()->position.x, v.lens()->position.y));
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    at += QPointF(-150, -110);
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
    const QRect area = lensOnWindow(v, factor, *window);
    ASSERT_GT(area.width(), 256);
    // Nothing under the lens is left as the window was made (neutral grey):
    // each block holds the layer, exact or a stand-in.
    int blank = 0;
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3)
            blank += window->pixel(x, y) == 0xFFD6D6D6u;
    EXPECT_EQ(blank, 0);
    // Later turns compose every block as one compose of the whole would.
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    settle();
    const QImage refined = window->copy(area);
    const QImage shown = v.outputImage().copy();
    DataSets::setComposeBudgets(1e6, 1e6);
    v.swapSourceBuffer();
    v.swapSourceBuffer();
    v.refreshView();
    window = v.sourceBuffers()->buffer(anmSourceBuffers::SourceImage);
    EXPECT_EQ(window->copy(area), refined);
    // And the screen showed it.
    EXPECT_EQ(v.outputImage(), shown);
}

TEST_F(TiledViewTest, TheLensPicturesReducedCopiesFollowEveryCompose)
{
    // The shoulders read reduced copies of the lens's picture, kept up to
    // date piece by piece as moves and later turns compose it (stand-ins
    // first, the exact picture after): once settled they are what a fresh
    // reduction of the picture makes.
    const ComposeBudgets kept;
    // One run of blocks a move and a turn.
    DataSets::setComposeBudgets(0, 1e-3);
    DataSets &v = open(file("base.png", stripes(200, 160)), file("lens.png", rampsPicture()));
    ASSERT_TRUE(v.lensWindowShown());
    settle();
    QPointF at = toWidget(QPointF(v.lens()->position.x, v.lens()->position.y));
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    for (int i = 0; i < 3; ++i) {
        at += QPointF(-50, -37);
        mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
    }
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    settle();

    const anmPixelPyramid &levels = v.filteredPresentation()->levels();
    const QImage *window = v.sourceBuffers()->buffer(anmSourceBuffers::SourceImage);
    anmPixelPyramid::Image whole;
    whole.pixels = const_cast<std::uint32_t *>(reinterpret_cast<const std::uint32_t *>(window->constBits()));
    whole.width = window->width();
    whole.height = window->height();
    whole.stride = int(window->bytesPerLine() / 4);
    ASSERT_TRUE(levels.holds(whole));
    ASSERT_GT(levels.levelCount(), 2);
    anmPixelPyramid fresh;
    ASSERT_TRUE(fresh.build(whole));
    ASSERT_EQ(fresh.levelCount(), levels.levelCount());
    for (int l = 1; l < levels.levelCount(); ++l) {
        const anmPixelPyramid::Image &a = levels.level(l);
        const anmPixelPyramid::Image &b = fresh.level(l);
        int differ = 0;
        for (int y = 0; y < a.height; ++y)
            differ += !std::equal(a.pixels + std::ptrdiff_t(y) * a.stride, a.pixels + std::ptrdiff_t(y) * a.stride + a.width,
                                  b.pixels + std::ptrdiff_t(y) * b.stride);
        EXPECT_EQ(differ, 0) << "rows of level " << l << " left behind the picture";
    }
}

TEST_F(TiledViewTest, TurnsAMoveTakesUpComposeOnlyWhatItsBudgetLeaves)
{
    // A move may compose one run of blocks; a turn of its own, everything.
    // The turn queued for the rest of the lens's new ground waits until the
    // move has returned (the move's render spent its budget), then composes
    // it all: the move never holds the thread for the whole lens.
    const ComposeBudgets kept;
    // Ramps: a stand-in (coarser) differs from the exact picture.
    DataSets &v = open(file("base.png", stripes(200, 160)), file("lens.png", rampsPicture()));
    ASSERT_TRUE(v.lensWindowShown());
    settle();
    QPointF at = toWidget(QPointF(v.lens()->position.x, v.lens()->position.y));
    const QPointF there = at + QPointF(-150, -110);
    mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    // The tiles of both places in the cache, and the picture made anew.
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, there);
    settle();
    mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, at);
    settle();
    DataSets::setComposeBudgets(0, 1e6);
    v.swapSourceBuffer();
    v.swapSourceBuffer();
    v.refreshView();
    settle();
    const QImage *window = v.sourceBuffers()->buffer(anmSourceBuffers::SourceImage);
    const int factor = window->width() / v.viewWidth();

    mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, there);
    const QRect area = lensOnWindow(v, factor, *window);
    ASSERT_GT(area.width(), 256);
    const QImage afterMove = window->copy(area);
    QApplication::processEvents();
    QTest::qWait(5);
    QApplication::processEvents();
    const QImage afterTurn = window->copy(area);
    EXPECT_TRUE(afterMove != afterTurn) << "the move composed more than its budget left";
    // The turn composed it all: what a compose of the whole makes.
    DataSets::setComposeBudgets(1e6, 1e6);
    v.swapSourceBuffer();
    v.swapSourceBuffer();
    v.refreshView();
    EXPECT_TRUE(window->copy(area) == afterTurn);
    mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, there);
}

// A tiled base zoomed in shows its pixels as squares from twice its size
// on, as a layer in memory does; below that it is smoothed.
TEST_F(TiledViewTest, ATiledBaseZoomedInFromTwiceItsSizeShowsItsPixelsAsSquares)
{
    setTiledLayerOpener(nullptr);
    setInMemoryLayerLimit(maxLayerImageBytes);
    tilefiles::RasterPlan spec;
    spec.width = 1000;
    spec.height = 700;
    spec.options = {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=YES", "COMPRESS=DEFLATE"};
    spec.overviews = {2, 4};
    const QString base = dir.filePath("big.tif");
    ASSERT_EQ(tilefiles::writeRaster(base, spec), QString());
    DataSets &v = open(base, file("lens.png", stripes(300, 200)));
    ASSERT_NE(v.tiledBase(), nullptr);
    // Only the outline is drawn around the lens.
    v.edit();
    for (double z : {1.6, 2.0, 3.0, 8.0}) {
        SCOPED_TRACE(z);
        v.zoomBy(z / v.viewport().zoom(), QPointF(v.width() / 2.0 + 17, v.height() / 2.0 + 11));
        ASSERT_NEAR(v.viewport().zoom(), z, 1e-3);
        settle();
        v.refreshView();
        ASSERT_EQ(v.missingTiles(), 0);
        const QImage &out = v.outputImage();
        anmBounds o;
        v.lens()->getBounds(o);
        int compared = 0, differing = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const float cx = x + 0.5f, cy = y + 0.5f;
                if (cx >= o.x0 - 12 && cx <= o.x1 + 12 && cy >= o.y0 - 12 && cy <= o.y1 + 12)
                    continue;
                const QPointF l = v.worldToLayer(anmPoint(cx, cy), v.baseLayerSize());
                if (l.x() < 0 || l.y() < 0 || l.x() >= spec.width || l.y() >= spec.height)
                    continue;
                ++compared;
                differing += out.pixel(x, y)
                             != tilefiles::checkerRamp(int(std::floor(l.x())), int(std::floor(l.y())));
            }
        ASSERT_GT(compared, 50000);
        if (z >= 2.0) {
            EXPECT_EQ(differing, 0);
        } else {
            EXPECT_GT(differing, compared / 2);
        }
    }
}

TEST_F(TiledViewTest, APannedTiledBaseShowsItsNewStripsOnTheOutput)
{
    const QImage picture = stripes(1600, 1200);
    DataSets &v = open(file("big.png", picture), file("small.png", stripes(200, 150)));
    ASSERT_NE(v.tiledBase(), nullptr);
    v.actualSize();
    settle();
    v.panByDevice(37, 23);
    settle();
    v.panByDevice(-90, 0);
    // Away from the lens, the output is the base view, strips included.
    const anmRect lens = v.sourceBuffers()->changedRegion();
    const QRect lensRect(lens.min.x, lens.min.y, lens.width(), lens.height());
    const QImage &out = v.outputImage();
    const QImage &base = v.baseView();
    ASSERT_EQ(out.size(), base.size());
    int differ = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (!lensRect.contains(x, y))
                differ += out.pixel(x, y) != base.pixel(x, y);
    EXPECT_EQ(differ, 0);
    // Also once the tiles of the strips came.
    settle();
    differ = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (!lensRect.contains(x, y))
                differ += out.pixel(x, y) != base.pixel(x, y);
    EXPECT_EQ(differ, 0);
}

TEST_F(TiledViewTest, DroppedWebAddressesOpenAsServedLayers)
{
    const QString cog = QStringLiteral("https://maps.example.org/town/photo.tif");
    const QString xyz = QStringLiteral("http://tiles.example.org/{z}/{x}/{y}.png");
    served[cog] = stripes(800, 600);
    served[xyz] = stripes(900, 700);
    DataSets &v = open(file("base.png", stripes(200, 150)), file("lens.png", stripes(100, 80)));
    auto drop = [&](const QPoint &at, const QList<QUrl> &urls) {
        QMimeData mime;
        // As a browser drags a link: a text/uri-list.
        QByteArray list;
        for (const QUrl &u : urls)
            list += u.toEncoded() + "\r\n";
        mime.setData(QStringLiteral("text/uri-list"), list);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &event);
        return event.isAccepted();
    };
    const QPoint offLens = v.mapTo(window.get(), v.outputOrigin() + QPoint(5, 5));
    ASSERT_FALSE(v.isOverLens(v.mapFrom(window.get(), offLens)));
    // One address off the lens: the base layer, read by tiles.
    EXPECT_TRUE(drop(offLens, {QUrl(cog)}));
    EXPECT_EQ(v.baseFileName(), cog);
    ASSERT_NE(v.tiledBase(), nullptr);
    EXPECT_EQ(v.baseLayerSize(), QSize(800, 600));
    // Two: base and lens; a tile template keeps its braces.
    EXPECT_TRUE(drop(offLens, {QUrl(cog), QUrl(xyz)}));
    EXPECT_EQ(v.lensFileName(), xyz);
    ASSERT_NE(v.tiledLens(), nullptr);
    EXPECT_EQ(v.lensLayerSize(), QSize(900, 700));
    // Other schemes are not taken.
    EXPECT_FALSE(drop(offLens, {QUrl(QStringLiteral("mailto:someone@example.org"))}));
}

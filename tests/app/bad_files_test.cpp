// Whatever file a user opens as a layer, the view either shows it or keeps
// what it showed: either layer reports a load error and changes nothing.
// The files are made here,
// with libtiff and Qt's writers or byte by byte where a writer would refuse.

#include "DataSets.h"
#include "test_window.h"
#include "DragAid.h"
#include "file_overrides.h"
#include "test_images.h"

#include "anm/lens/anmRectLens.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace testimages;

namespace {

// ---------------------------------------------------------------------------
// File makers

// Samples of one TIFF picture, written through libtiff in strips or tiles.
struct TiffLayout
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 8;
    uint16_t samples = 3;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_NONE;
    uint32_t tile = 0; // tile edge; 0 writes strips of 3 rows
    std::vector<uint16_t> colourMap; // palette images: red, green, blue tables
};

// `sample(x, y, s)` gives sample s of pixel (x, y), at most 2^bits - 1.
bool writeTiffSamples(const QString &path, const TiffLayout &t,
                      const std::function<uint32_t(uint32_t, uint32_t, uint32_t)> &sample)
{
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    if (t.compression == COMPRESSION_LZW)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (t.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    if (!t.colourMap.empty()) {
        const size_t n = t.colourMap.size() / 3;
        TIFFSetField(tif, TIFFTAG_COLORMAP, t.colourMap.data(), t.colourMap.data() + n, t.colourMap.data() + 2 * n);
    }

    // Packs the samples of pixels [x0, x0 + count) of row y: 16-bit samples
    // in host order, narrower ones most significant bit first.
    auto packRow = [&](uint32_t y, uint32_t x0, uint32_t count, unsigned char *out) {
        uint64_t bitPos = 0;
        for (uint32_t x = x0; x < x0 + count; ++x)
            for (uint32_t s = 0; s < t.samples; ++s) {
                const uint32_t v = x < t.width && y < t.height ? sample(x, y, s) : 0;
                if (t.bits == 16) {
                    const uint16_t h = uint16_t(v);
                    std::memcpy(out + bitPos / 8, &h, 2);
                    bitPos += 16;
                    continue;
                }
                for (int b = t.bits - 1; b >= 0; --b, ++bitPos)
                    if (v >> b & 1u)
                        out[bitPos / 8] |= uint8_t(0x80u >> (bitPos % 8));
            }
    };

    bool ok = true;
    if (t.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, t.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, t.tile);
        const tmsize_t rowBytes = (tmsize_t(t.tile) * t.samples * t.bits + 7) / 8;
        std::vector<unsigned char> buffer(size_t(rowBytes) * t.tile);
        for (uint32_t ty = 0; ty < t.height && ok; ty += t.tile)
            for (uint32_t tx = 0; tx < t.width && ok; tx += t.tile) {
                std::fill(buffer.begin(), buffer.end(), 0);
                for (uint32_t r = 0; r < t.tile; ++r)
                    packRow(ty + r, tx, t.tile, buffer.data() + size_t(r) * size_t(rowBytes));
                ok = TIFFWriteTile(tif, buffer.data(), tx, ty, 0, 0) >= 0;
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(3));
        std::vector<unsigned char> row(size_t(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < t.height && ok; ++y) {
            std::fill(row.begin(), row.end(), 0);
            packRow(y, 0, t.width, row.data());
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

// An uncompressed RGB TIFF laid out by hand with its directory first, so that
// cutting the file short cuts only the pixels: `keep` bytes of the full file.
QByteArray handMadeTiff(uint32_t width, uint32_t height, const QImage &picture, int keep = -1)
{
    QByteArray file;
    auto put16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); file.append(b, 2); };
    auto put32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); file.append(b, 4); };
    const quint32 entries = 10;
    const quint32 bitsAt = 8 + 2 + entries * 12 + 4;
    const quint32 pixelsAt = bitsAt + 6;
    const quint32 pixelBytes = width * height * 3;
    file.append("II*\0", 4);
    put32(8);
    put16(quint16(entries));
    auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        put16(tag);
        put16(type);
        put32(count);
        if (type == 3 && count == 1) {
            put16(quint16(value));
            put16(0);
        } else {
            put32(value);
        }
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 3, bitsAt);
    entry(259, 3, 1, 1);
    entry(262, 3, 1, 2);
    entry(273, 4, 1, pixelsAt);
    entry(277, 3, 1, 3);
    entry(278, 4, 1, height);
    entry(279, 4, 1, pixelBytes);
    entry(284, 3, 1, 1);
    put32(0);
    put16(8);
    put16(8);
    put16(8);
    for (uint32_t y = 0; y < height && !picture.isNull(); ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const QRgb p = picture.pixel(int(x), int(y));
            file.append(char(qRed(p))).append(char(qGreen(p))).append(char(qBlue(p)));
        }
    return keep < 0 ? file : file.left(keep);
}

// A small grey TIFF of few pixels with an absurd number of 16-bit samples
// per pixel: its strips, decoded, would take many gigabytes.
QByteArray manySamplesTiff()
{
    const uint32_t width = 57088, height = 5, rowsPerStrip = 2, strips = 3, stripBytes = 300;
    QByteArray file;
    auto put16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); file.append(b, 2); };
    auto put32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); file.append(b, 4); };
    const quint32 entries = 10;
    const quint32 offsetsAt = 8 + 2 + entries * 12 + 4;
    const quint32 countsAt = offsetsAt + 4 * strips;
    const quint32 dataAt = countsAt + 4 * strips;
    file.append("II*\0", 4);
    put32(8);
    put16(quint16(entries));
    auto entry = [&](quint16 tag, quint16 type, quint32 count, quint32 value) {
        put16(tag);
        put16(type);
        put32(count);
        put32(value);
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 4, 1, 16); // bits per sample, as a long: libtiff takes either
    entry(259, 4, 1, 1);
    entry(262, 4, 1, 1);
    entry(273, 4, strips, offsetsAt);
    entry(277, 4, 1, 64511); // samples per pixel
    entry(278, 4, 1, rowsPerStrip);
    entry(279, 4, strips, countsAt);
    entry(284, 4, 1, 1);
    put32(0);
    for (quint32 i = 0; i < strips; ++i)
        put32(dataAt + i * stripBytes);
    for (quint32 i = 0; i < strips; ++i)
        put32(stripBytes);
    file.append(QByteArray(int(strips * stripBytes), '\x5a'));
    return file;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ---------------------------------------------------------------------------
// The view under test

// What must not change when a base layer fails to load.
struct ViewState
{
    explicit ViewState(DataSets &view)
        : baseFull(view.baseFull().copy()), baseView(view.baseView().copy()),
          lensLayer(view.lensLayer().copy()), output(view.outputImage().copy()),
          viewSize(view.viewWidth(), view.viewHeight()), lensPosition(view.lens()->position),
          showsLensLayer(view.lensShowsLensLayer())
    {
    }

    void expectIn(DataSets &view, const QString &what) const
    {
        EXPECT_TRUE(view.baseFull() == baseFull) << what.toStdString();
        EXPECT_TRUE(view.baseView() == baseView) << what.toStdString();
        EXPECT_TRUE(view.lensLayer() == lensLayer) << what.toStdString();
        EXPECT_TRUE(view.outputImage() == output) << what.toStdString();
        EXPECT_EQ(QSize(view.viewWidth(), view.viewHeight()), viewSize) << what.toStdString();
        EXPECT_EQ(view.lens()->position, lensPosition) << what.toStdString();
        EXPECT_EQ(view.lensShowsLensLayer(), showsLensLayer) << what.toStdString();
    }

    QImage baseFull, baseView, lensLayer, output;
    QSize viewSize;
    anmPoint lensPosition;
    bool showsLensLayer;
};

// Every lens value finite and within what the controller allows.
bool saneLens(const anmRectLens *l)
{
    const float values[] = {l->position.x, l->position.y, l->fold.x,        l->fold.y,         l->height,
                            l->scoop,      l->focusWidth, l->focusHeight,   l->shoulderMinX,   l->shoulderMaxX,
                            l->shoulderMaxY, l->shoulderMinY};
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    const float m = l->magnification(512.0f);
    return m >= 1.0f - 1e-3f && m <= 7.0f + 1e-3f && l->scoop >= 0.0f && l->scoop <= 1.0f
           && l->focusWidth >= 0.0f && l->focusHeight >= 0.0f && l->shoulderMinX >= 0.0f && l->shoulderMaxX >= 0.0f
           && l->shoulderMinY >= 0.0f && l->shoulderMaxY >= 0.0f;
}

// How a file is expected to come out.
enum class Outcome
{
    Fails,     // load error, and nothing changes
    Exact,     // loads with exactly the expected pixels
    Sized,     // loads at the expected size (lossy formats)
    EitherWay, // damaged but maybe decodable: fails, or loads at the expected size
};

struct BadFile
{
    QString name;
    Outcome outcome;
    QImage expected; // Exact: the picture; Sized and EitherWay: an image of the size
};

class BadFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        basePng = path("base.png");
        lensPng = path("lens.png");
        ASSERT_TRUE(positionPicture(600, 400).save(basePng));
        QImage lens = positionPicture(200, 260).mirrored(true, false);
        ASSERT_TRUE(lens.save(lensPng));
        DataSets::setMessageBoxHook([this](QMessageBox *box) {
            boxTexts << box->text();
            testwindow::clickFirstButtonLater(box);
        });
        view.setBaseImageFile(basePng);
        view.setLensImageFile(lensPng);
        view.show();
        QApplication::processEvents();
        ASSERT_EQ(QSize(view.viewWidth(), view.viewHeight()), QSize(512, 341));
        ASSERT_TRUE(boxTexts.isEmpty());
    }

    void TearDown() override
    {
        DataSets::setMessageBoxHook(nullptr);
        DragAid::enableMoves();
    }

    QString path(const QString &name) const { return dir.filePath(name); }

    // Puts the fixture's own layers back if a case replaced them.
    void restoreLayers()
    {
        boxTexts.clear();
        if (view.baseFileName() != basePng)
            view.setBaseImageFile(basePng);
        if (view.lensFileName() != lensPng)
            view.setLensImageFile(lensPng);
        ASSERT_TRUE(boxTexts.isEmpty());
    }

    // The output has the view size and a lens drag across it renders and
    // keeps the lens sane, whatever the layers' shapes.
    void expectUsableView(const QString &what)
    {
        const std::string name = what.toStdString();
        const QSize size(view.viewWidth(), view.viewHeight());
        ASSERT_GE(size.width(), 1) << name;
        ASSERT_GE(size.height(), 1) << name;
        EXPECT_EQ(view.outputImage().size(), size) << name;
        EXPECT_EQ(view.baseView().size(), size) << name;
        EXPECT_EQ(view.outputImage().format(), QImage::Format_RGB32) << name;
        EXPECT_EQ(view.lensLayer().format(), QImage::Format_RGB32) << name;
        EXPECT_EQ(view.baseFull().format(), QImage::Format_RGB32) << name;
        EXPECT_GE(view.baseFull().width(), size.width()) << name;
        EXPECT_GE(view.baseFull().height(), size.height()) << name;

        const QPoint centre = view.outputOrigin() + QPoint(size.width() / 2, size.height() / 2);
        QTest::mouseMove(&view, centre);
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, centre);
        for (const QPoint step : {QPoint(-40, 25), QPoint(90, -70), QPoint(300, 300), QPoint(-600, -600)})
            QTest::mouseMove(&view, centre + step);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, centre);
        view.swapSourceBuffer();
        view.swapSourceBuffer();
        EXPECT_TRUE(saneLens(view.lens())) << name;
        EXPECT_EQ(view.outputImage().size(), size) << name;
    }

    void tryFile(const BadFile &file, const QString &fullPath);

    QTemporaryDir dir;
    QString basePng;
    QString lensPng;
    QStringList boxTexts;
    DataSets view{nullptr};
};

// Opens `file` as the lens layer, then as the base layer, and checks each
// outcome against what the view showed before.
void BadFilesTest::tryFile(const BadFile &file, const QString &fullPath)
{
    const std::string name = file.name.toStdString();
    const bool mayFail = file.outcome == Outcome::Fails || file.outcome == Outcome::EitherWay;

    // As the lens layer: a failure is reported once, like a base layer's,
    // and the lens keeps its picture.
    restoreLayers();
    {
        const QImage baseBefore = view.baseFull().copy();
        const QImage lensBefore = view.lensLayer().copy();
        boxTexts.clear();
        view.setLensImageFile(fullPath);
        const bool failed = !boxTexts.isEmpty();
        EXPECT_LE(boxTexts.size(), 1) << name;
        EXPECT_TRUE(view.baseFull() == baseBefore) << name;
        if (failed) {
            EXPECT_TRUE(mayFail) << name << " was refused";
            EXPECT_TRUE(boxTexts.value(0).endsWith("\n" + fullPath)) << boxTexts.value(0).toStdString();
            EXPECT_TRUE(view.lensLayer() == lensBefore) << name << ": the lens keeps its picture";
            EXPECT_EQ(view.lensFileName(), lensPng) << name;
        } else {
            EXPECT_NE(file.outcome, Outcome::Fails) << name << " was accepted";
            EXPECT_EQ(view.lensLayer().size(), file.expected.size()) << name;
            if (file.outcome == Outcome::Exact) {
                EXPECT_TRUE(view.lensLayer() == file.expected.convertToFormat(QImage::Format_RGB32)) << name;
            }
        }
        EXPECT_TRUE(view.lensShowsLensLayer()) << name;
        expectUsableView(file.name + " as lens layer");
    }

    // As the base layer: a failure is reported once and changes nothing.
    restoreLayers();
    {
        const ViewState before(view);
        boxTexts.clear();
        view.setBaseImageFile(fullPath);
        const bool failed = !boxTexts.isEmpty();
        EXPECT_LE(boxTexts.size(), 1) << name;
        if (failed) {
            EXPECT_TRUE(mayFail) << name << " was refused";
            EXPECT_TRUE(boxTexts.value(0).endsWith("\n" + fullPath)) << boxTexts.value(0).toStdString();
            before.expectIn(view, file.name + " refused as base layer");
        } else {
            EXPECT_NE(file.outcome, Outcome::Fails) << name << " was accepted";
            const QSize viewSize(view.viewWidth(), view.viewHeight());
            const QSize own = file.expected.size();
            const bool enlarged = own.width() < viewSize.width() || own.height() < viewSize.height();
            EXPECT_EQ(view.baseFull().size(), enlarged ? viewSize : own) << name;
            if (file.outcome == Outcome::Exact && !enlarged) {
                EXPECT_TRUE(view.baseFull() == file.expected.convertToFormat(QImage::Format_RGB32)) << name;
            }
            // The fitted view keeps the picture's proportions within a pixel.
            const double aspect = double(own.width()) / own.height();
            const double shown = double(viewSize.width()) / viewSize.height();
            EXPECT_TRUE(std::abs(aspect - shown) / std::max(aspect, shown) < 0.02
                        || viewSize.width() == 1 || viewSize.height() == 1)
                << name << ": " << viewSize.width() << "x" << viewSize.height();
        }
        expectUsableView(file.name + " as base layer");
    }
}

// A picture with a few colours, for formats that keep them exactly.
QImage greyPicture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int g = (x * 29 + y * 7) & 0xFF;
            image.setPixel(x, y, qRgb(g, g, g));
        }
    return image;
}

TEST_F(BadFilesTest, EveryFileLoadsOrLeavesTheViewAsItWas)
{
    std::vector<BadFile> files;
    auto add = [&](const QString &name, Outcome outcome, const QImage &expected) {
        files.push_back({name, outcome, expected});
    };
    const QImage none;

    // Nothing that is a picture.
    ASSERT_TRUE(writeBytes(path("empty.jpg"), QByteArray()));
    add("empty.jpg", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("empty.tif"), QByteArray()));
    add("empty.tif", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("letter.jpg"), QByteArray("Dear reader,\nthis is no picture.\n").repeated(40)));
    add("letter.jpg", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("letter.tif"), QByteArray("II*\0 that is all", 16)));
    add("letter.tif", Outcome::Fails, none);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    add("folder.png", Outcome::Fails, none);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.tif"));
    add("folder.tif", Outcome::Fails, none);

    // Cut short.
    const QImage photo = positionPicture(64, 48);
    ASSERT_TRUE(photo.save(path("whole.jpg"), "JPEG", 90));
    ASSERT_TRUE(photo.save(path("whole.png"), "PNG"));
    const QByteArray jpeg = fileBytes(path("whole.jpg"));
    const QByteArray png = fileBytes(path("whole.png"));
    // Cut short, a picture is damaged: refused, not shown half grey.
    ASSERT_TRUE(writeBytes(path("half.jpg"), jpeg.left(jpeg.size() / 2)));
    add("half.jpg", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("tail-cut.jpg"), jpeg.left(jpeg.size() - 40)));
    add("tail-cut.jpg", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("header.jpg"), jpeg.left(20)));
    add("header.jpg", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("half.png"), png.left(png.size() / 2)));
    add("half.png", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("end-cut.png"), png.left(png.size() - 8)));
    add("end-cut.png", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("header.png"), png.left(30)));
    add("header.png", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("whole.tif"), handMadeTiff(64, 48, photo)));
    add("whole.tif", Outcome::Exact, photo);
    ASSERT_TRUE(writeBytes(path("half.tif"), handMadeTiff(64, 48, photo, 140 + 64 * 24 * 3)));
    add("half.tif", Outcome::EitherWay, photo);
    ASSERT_TRUE(writeBytes(path("directory-cut.tif"), handMadeTiff(64, 48, photo, 70)));
    add("directory-cut.tif", Outcome::Fails, none);
    ASSERT_TRUE(writeTiff(path("libtiff.tif"), photo));
    const QByteArray written = fileBytes(path("libtiff.tif"));
    ASSERT_TRUE(writeBytes(path("libtiff-cut.tif"), written.left(written.size() / 2)));
    add("libtiff-cut.tif", Outcome::Fails, none);

    // Sizes a layer cannot have: far too large, and a raster whose byte
    // count overflows 32 bits to a few hundred kilobytes.
    ASSERT_TRUE(writeTiffHeaderOnly(path("huge.tif"), 100000, 100000));
    add("huge.tif", Outcome::Fails, none);
    ASSERT_TRUE(writeTiffHeaderOnly(path("wraps.tif"), 65536, 16385));
    add("wraps.tif", Outcome::Fails, none);
    ASSERT_TRUE(writeBytes(path("wraps-by-hand.tif"), handMadeTiff(65536, 16385, QImage(), 140)));
    add("wraps-by-hand.tif", Outcome::Fails, none);
    // Few pixels, but 64511 samples each: libtiff would decode its strips
    // into a 14.7 GB buffer.
    ASSERT_TRUE(writeBytes(path("many-samples.tif"), manySamplesTiff()));
    add("many-samples.tif", Outcome::Fails, none);

    // Unusual but sound TIFFs.
    const QImage grey = greyPicture(37, 23);
    TiffLayout greyLayout;
    greyLayout.width = 37;
    greyLayout.height = 23;
    greyLayout.samples = 1;
    greyLayout.photometric = PHOTOMETRIC_MINISBLACK;
    ASSERT_TRUE(writeTiffSamples(path("grey.tif"), greyLayout,
                                 [&](uint32_t x, uint32_t y, uint32_t) { return qRed(grey.pixel(int(x), int(y))); }));
    add("grey.tif", Outcome::Exact, grey);

    const QImage colours = positionPicture(41, 27);
    auto channel = [&](uint32_t x, uint32_t y, uint32_t s) {
        const QRgb p = colours.pixel(int(x), int(y));
        return uint32_t(s == 0 ? qRed(p) : s == 1 ? qGreen(p) : qBlue(p));
    };
    TiffLayout deep;
    deep.width = 41;
    deep.height = 27;
    deep.bits = 16;
    // 16-bit samples v * 257 come out as v in 8 bits.
    ASSERT_TRUE(writeTiffSamples(path("deep.tif"), deep,
                                 [&](uint32_t x, uint32_t y, uint32_t s) { return channel(x, y, s) * 257u; }));
    add("deep.tif", Outcome::Exact, colours);

    TiffLayout tiled = deep;
    tiled.bits = 8;
    tiled.tile = 16; // 41 x 27 leaves partial tiles on both edges
    ASSERT_TRUE(writeTiffSamples(path("tiled.tif"), tiled, channel));
    add("tiled.tif", Outcome::Exact, colours);

    TiffLayout lzw = tiled;
    lzw.tile = 0;
    lzw.compression = COMPRESSION_LZW;
    ASSERT_TRUE(writeTiffSamples(path("lzw.tif"), lzw, channel));
    add("lzw.tif", Outcome::Exact, colours);

    TiffLayout palette;
    palette.width = 30;
    palette.height = 20;
    palette.samples = 1;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.colourMap.assign(3 * 256, 0);
    QImage paletted(30, 20, QImage::Format_RGB32);
    for (int i = 0; i < 256; ++i) {
        palette.colourMap[size_t(i)] = uint16_t((255 - i) * 257);
        palette.colourMap[size_t(256 + i)] = uint16_t((i * 7 & 0xFF) * 257);
        palette.colourMap[size_t(512 + i)] = uint16_t(i * 257);
    }
    auto index = [](uint32_t x, uint32_t y) { return (x * 11 + y * 13) & 0xFFu; };
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) {
            const uint32_t i = index(uint32_t(x), uint32_t(y));
            paletted.setPixel(x, y, qRgb(int(255 - i), int(i * 7 & 0xFF), int(i)));
        }
    ASSERT_TRUE(writeTiffSamples(path("palette.tif"), palette,
                                 [&](uint32_t x, uint32_t y, uint32_t) { return index(x, y); }));
    add("palette.tif", Outcome::Exact, paletted);

    // CMYK: r = (255 - k) * (255 - c) / 255, truncated, as libtiff's RGBA reader converts.
    TiffLayout cmyk;
    cmyk.width = 24;
    cmyk.height = 18;
    cmyk.samples = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    auto ink = [](uint32_t x, uint32_t y, uint32_t s) {
        return s == 3 ? (x % 4 == 0 ? (y * 9) & 0xFFu : 0u) : (x * 10 + y * 3 + s * 80) & 0xFFu;
    };
    QImage inked(24, 18, QImage::Format_RGB32);
    for (uint32_t y = 0; y < 18; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            const uint32_t k = 255 - ink(x, y, 3);
            inked.setPixel(int(x), int(y),
                           qRgb(int(k * (255 - ink(x, y, 0)) / 255), int(k * (255 - ink(x, y, 1)) / 255),
                                int(k * (255 - ink(x, y, 2)) / 255)));
        }
    ASSERT_TRUE(writeTiffSamples(path("cmyk.tif"), cmyk, ink));
    add("cmyk.tif", Outcome::Exact, inked);

    // Extreme shapes.
    const QImage dot = filled(1, 1, qRgb(250, 10, 120));
    ASSERT_TRUE(dot.save(path("dot.png")));
    add("dot.png", Outcome::Exact, dot);
    ASSERT_TRUE(writeTiff(path("dot.tif"), dot));
    add("dot.tif", Outcome::Exact, dot);
    const QImage wide = positionPicture(20000, 1);
    ASSERT_TRUE(wide.save(path("wide.png")));
    add("wide.png", Outcome::Exact, wide);
    const QImage tall = positionPicture(1, 20000);
    ASSERT_TRUE(writeTiff(path("tall.tif"), tall));
    add("tall.tif", Outcome::Exact, tall);

    // Names in capitals: the format does not depend on the case.
    ASSERT_TRUE(writeTiff(path("ROSE.TIF"), colours));
    add("ROSE.TIF", Outcome::Exact, colours);
    ASSERT_TRUE(writeTiff(path("x.Tiff"), colours));
    add("x.Tiff", Outcome::Exact, colours);

    // Names Latin-1 cannot hold.
    const QString cyrillic = QString::fromUtf8("\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0.png");
    const QString kanji = QString::fromUtf8("\xE5\x9C\xB0\xE5\x9B\xB3-\xCE\xA9.tif");
    ASSERT_TRUE(colours.save(path(cyrillic)));
    add(cyrillic, Outcome::Exact, colours);
    ASSERT_TRUE(writeTiff(path(kanji), colours));
    add(kanji, Outcome::Exact, colours);
    ASSERT_TRUE(colours.save(path(QString::fromUtf8("\xE2\x9C\x93.jpg")), "JPEG"));
    add(QString::fromUtf8("\xE2\x9C\x93.jpg"), Outcome::Sized, colours);

    for (const BadFile &file : files) {
        SCOPED_TRACE(file.name.toStdString());
        tryFile(file, path(file.name));
        if (HasFatalFailure())
            return;
    }
}

bool readable(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly);
}

TEST_F(BadFilesTest, UnreadableFileIsRefusedLikeAMissingOne)
{
    const QImage picture = positionPicture(80, 60);
    const QString png = path("locked.png");
    const QString tif = path("locked.tif");
    ASSERT_TRUE(picture.save(png));
    ASSERT_TRUE(writeTiff(tif, picture));
    ASSERT_EQ(::chmod(QFile::encodeName(png).constData(), 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tif).constData(), 0), 0);

    // Root reads files without permission bits; the view runs on this
    // thread, so dropping the override here makes the files truly unreadable.
    WithoutFileOverrides noOverride;
    if (readable(png) || readable(tif))
        GTEST_SKIP() << "files without read permission stay readable for this process";

    for (const QString &file : {png, tif}) {
        SCOPED_TRACE(file.toStdString());
        tryFile({QFileInfo(file).fileName(), Outcome::Fails, QImage()}, file);
    }
}

} // namespace

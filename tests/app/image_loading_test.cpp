/*
 * Exercises the layer image readers: the TIFF and BMP name checks, TIFF row order and failure
 * reasons, conversion of every format to 32-bit pixels, the size limit, and truncated files. Tests
 * using the fixture write their inputs into a fresh temporary directory and start failing reads
 * from a small marker image that must come back untouched. DiagnosticLines turns verbose
 * diagnostics on and gathers the logged lines, while asserting that nothing reaches standard
 * output. Tests create it just before the read they watch and call finish before asserting on the
 * result.
 */
#include "Diagnostics.h"
#include "ImageLoading.h"
#include "test_images.h"

#include <QImageIOHandler>
#include <QImageReader>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace testimages;

namespace {

// Every test gets its own directory, so files of one test never meet another.
class ImageLoadingTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    // A recognisable image that a failed read must leave in place.
    static QImage marker() { return filled(3, 3, qRgb(1, 2, 3)); }

    // Removed with its contents when the fixture is destroyed after each test.
    QTemporaryDir dir;
};

// Switches the diagnostic lines on and collects them, each ended by a line
// break; standard output must stay empty meanwhile.
class DiagnosticLines
{
public:
    // The buffer is shared by every instance, so it is cleared first to drop lines left by an
    // earlier one; only one instance should be alive at a time.
    DiagnosticLines()
    {
        collected().clear();
        setVerboseDiagnostics(true);
        previous = qInstallMessageHandler(collect);
        // Must be paired with exactly one GetCapturedStdout, which finish makes.
        testing::internal::CaptureStdout();
    }
    // A test that stops early on a failed ASSERT still restores the handler and ends the capture
    // here.
    ~DiagnosticLines() { finish(); }

    // Safe to call twice: the checks and restoring run once, and later calls only return the same
    // text.
    std::string finish()
    {
        if (!done) {
            done = true;
            // Diagnostics must travel through the message handler, never as direct prints.
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
            qInstallMessageHandler(previous);
            setVerboseDiagnostics(false);
        }
        return collected();
    }

private:
    // A function-local static, because the handler is a plain function pointer with no object to
    // reach.
    static std::string &collected()
    {
        static std::string text;
        return text;
    }
    static void collect(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // Messages from other categories, such as the toolkit's own warnings, are dropped; each
        // kept one ends in a line break, so expected text is whole lines.
        if (QByteArray(context.category).startsWith("quorvel."))
            collected() += message.toStdString() + "\n";
    }
    // Restored in finish, so handlers installed by others are not lost.
    QtMessageHandler previous = nullptr;
    bool done = false;
};

// The size check comes first so the loop stays in range; the first differing pixel stops the
// comparison and reports where it is.
void expectSamePixels(const QImage &actual, const QImage &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << "at " << x << ", " << y;
}

// By the table, a name that is only the extension, like ".tif", matches neither, and "x.tif.jpg"
// still counts as a TIFF.
TEST(ImageNames, TiffAndBmpNamesAreFoundInAnyCaseAfterTheFirstCharacterOnly)
{
    struct Case { const char *name; bool tiff; bool bmp; };
    const Case cases[] = {
        {"map.tif", true, false},
        {"x.tiff", true, false},
        {"x.tif.jpg", true, false},
        {"x.TIF", true, false},
        {"ROSE.TIF", true, false},
        {"x.Tiff", true, false},
        {".tif", false, false},
        {"layers/photo.bmp", false, true},
        {".bmp", false, false},
        {"x.BMP", false, true},
        {"map.jpg", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isTiffName(c.name), c.tiff) << c.name;
        EXPECT_EQ(isBmpName(c.name), c.bmp) << c.name;
    }
}

TEST_F(ImageLoadingTest, TiffIsReadInPictureOrderWhateverItsRowOrder)
{
    const QImage picture = positionPicture(5, 3);
    // Top-to-bottom and bottom-to-top files must give the same picture.
    for (int orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTLEFT}) {
        const QString file = path(QString("picture%1.tif").arg(orientation));
        ASSERT_TRUE(writeTiff(file, picture, orientation));
        QImage image;
        ASSERT_TRUE(readTiff(file, &image)) << orientation;
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        expectSamePixels(image, picture);
    }
}

TEST_F(ImageLoadingTest, TwoByTwoTiffPutsTheFirstRasterRowAtTheBottom)
{
    // libtiff's raster holds [A, B] then [C, D] for a picture whose top row is C, D.
    const QRgb a = qRgb(200, 0, 0), b = qRgb(0, 200, 0), c = qRgb(0, 0, 200), d = qRgb(90, 90, 90);
    QImage picture(2, 2, QImage::Format_RGB32);
    picture.setPixel(0, 0, c);
    picture.setPixel(1, 0, d);
    picture.setPixel(0, 1, a);
    picture.setPixel(1, 1, b);
    const QString file = path("square.tif");
    ASSERT_TRUE(writeTiff(file, picture));

    // Created after the file is written, so only the read's lines are caught; finish ends the
    // capture before the assertions, whose failure output would otherwise land in the captured
    // standard output.
    DiagnosticLines lines;
    QImage image;
    const bool read = readTiff(file, &image);
    const std::string out = lines.finish();
    ASSERT_TRUE(read);
    EXPECT_EQ(image.pixel(0, 0), c);
    EXPECT_EQ(image.pixel(1, 0), d);
    EXPECT_EQ(image.pixel(0, 1), a);
    EXPECT_EQ(image.pixel(1, 1), b);
    EXPECT_EQ(out, "Tiff Image size 2, 2\nTiff image successfully read\n");
}

TEST_F(ImageLoadingTest, TiffNameOutsideLatin1Opens)
{
    // A name whose characters lie outside Latin-1, so the path must reach the library in the local
    // file encoding.
    const QString file = path(QString::fromUtf8("\xD0\xBA\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0-\xCE\xA9.tif"));
    const QImage picture = positionPicture(4, 4);
    ASSERT_TRUE(writeTiff(file, picture));
    QImage image;
    ASSERT_TRUE(readTiff(file, &image));
    expectSamePixels(image, picture);
}

// 57088 x 5 pixels of 64511 16-bit samples each, in three strips of 300 bytes.
bool writeManySamplesTiff(const QString &path)
{
    // encodeName gives the bytes of the path in the local 8-bit file encoding.
    TIFF *tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 57088u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 5u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    // Declared strip size: 57088 x 64511 samples x 2 bytes x 2 rows is about 14.7 GB, while each
    // strip holds just 300 bytes.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 64511);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Five rows at two a strip give strips of 2, 2 and 1 rows: the three written below.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
    unsigned char bytes[300] = {};
    bool ok = true;
    // Once a write fails, the short circuit skips the strips after it.
    for (tstrip_t strip = 0; strip < 3; ++strip)
        ok = ok && TIFFWriteRawStrip(tif, strip, bytes, sizeof bytes) >= 0;
    // Closed on failure too, so the handle is always released.
    TIFFClose(tif);
    return ok;
}

TEST_F(ImageLoadingTest, FailedTiffLeavesTheImageAndSaysWhy)
{
    // Three hundred 'x' bytes carry no TIFF header at all.
    ASSERT_TRUE(writeBytes(path("garbage.tif"), QByteArray(300, 'x')));
    ASSERT_TRUE(writeUnreadableTiff(path("inks.tif")));
    // 70000 x 70000 x 4 bytes overflows 32 bits and is far past the limit;
    // 16385 x 16384 is the first size past it.
    ASSERT_TRUE(writeTiffHeaderOnly(path("huge.tif"), 70000, 70000));
    // One column past 16384 x 16384, the largest size admitted.
    ASSERT_TRUE(writeTiffHeaderOnly(path("over.tif"), 16385, 16384));
    // Within the limit, but 16 bytes of pixel data cannot hold that picture.
    ASSERT_TRUE(writeTiffHeaderOnly(path("hollow.tif"), 16384, 16384));

    // A small picture whose thousands of 16-bit samples a pixel would make
    // libtiff's strip buffer many gigabytes.
    ASSERT_TRUE(writeManySamplesTiff(path("samples.tif")));

    // A null lastLine means the read must fail before printing anything; otherwise the size line
    // must appear and the output must end with lastLine.
    struct Case { const char *file; const char *lastLine; };
    const Case cases[] = {
        {"samples.tif", "Tiff image has too many samples per pixel\n"},
        {"missing.tif", nullptr},
        {"garbage.tif", nullptr},
        {"inks.tif", "Tiff image read RGBA failed\n"},
        {"huge.tif", "Tiff image too large\n"},
        {"over.tif", "Tiff image too large\n"},
        {"hollow.tif", "Tiff image data too short\n"},
    };
    for (const Case &c : cases) {
        // A fresh marker each case, which the failed read must leave as it is.
        QImage image = marker();
        DiagnosticLines lines;
        const bool read = readTiff(path(c.file), &image);
        const std::string out = lines.finish();
        EXPECT_FALSE(read) << c.file;
        expectSamePixels(image, marker());
        if (c.lastLine) {
            EXPECT_NE(out.find("Tiff Image size"), std::string::npos) << c.file;
            // min keeps substr in range when the output is shorter than the expected line.
            EXPECT_EQ(out.substr(out.size() - std::min(out.size(), strlen(c.lastLine))), c.lastLine) << c.file;
        } else {
            EXPECT_EQ(out, "") << c.file;
        }
    }
}

TEST_F(ImageLoadingTest, EveryFormatArrivesAs32BitWithItsPixels)
{
    const QImage picture = positionPicture(6, 4);
    struct Case { const char *file; const char *format; QImage::Format depth; };
    const Case cases[] = {
        {"rgb.png", "PNG", QImage::Format_RGB32},
        {"argb.png", "PNG", QImage::Format_ARGB32},
        {"indexed.png", "PNG", QImage::Format_Indexed8},
        {"picture.bmp", "BMP", QImage::Format_RGB888},
        {"picture.ppm", "PPM", QImage::Format_RGB32},
        // The contents decide, not the name.
        {"really-a-png.jpg", "PNG", QImage::Format_RGB32},
    };
    // The expected pixels are the source after its own format conversion, so a palette or 24-bit
    // source is compared with what it really holds.
    for (const Case &c : cases) {
        const QImage source = picture.convertToFormat(c.depth);
        ASSERT_TRUE(source.save(path(c.file), c.format)) << c.file;
        QImage image;
        ASSERT_TRUE(readLayerImage(path(c.file), &image)) << c.file;
        EXPECT_EQ(image.format(), QImage::Format_RGB32) << c.file;
        expectSamePixels(image, source.convertToFormat(QImage::Format_RGB32));
    }

    // Lossy and grey pictures only need to arrive at the right size and depth.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    ASSERT_TRUE(grey.save(path("grey.jpg"), "JPEG"));
    ASSERT_TRUE(picture.save(path("colour.jpg"), "JPEG"));
    // JPEG is lossy, so only size and format are checked.
    for (const char *file : {"grey.jpg", "colour.jpg"}) {
        QImage image;
        ASSERT_TRUE(readLayerImage(path(file), &image)) << file;
        EXPECT_EQ(image.format(), QImage::Format_RGB32) << file;
        EXPECT_EQ(image.size(), picture.size()) << file;
    }

    const QString tiff = path("picture.tif");
    // The general reader must also turn a bottom-to-top TIFF the right way up.
    ASSERT_TRUE(writeTiff(tiff, picture, ORIENTATION_BOTLEFT));
    QImage image;
    ASSERT_TRUE(readLayerImage(tiff, &image));
    expectSamePixels(image, picture);
}

TEST_F(ImageLoadingTest, UnreadableLayerLeavesTheImage)
{
    ASSERT_TRUE(writeBytes(path("corrupt.jpg"), QByteArray("\xFF\xD8\xFF\xE0 not really a JPEG")));
    ASSERT_TRUE(writeBytes(path("empty.png"), QByteArray()));
    ASSERT_TRUE(writeUnreadableTiff(path("inks.tif")));
    // A missing file, a JPEG header with nothing after it, an empty file and a TIFF the library
    // cannot read.
    for (const char *file : {"missing.png", "corrupt.jpg", "empty.png", "inks.tif"}) {
        QImage image = marker();
        EXPECT_FALSE(readLayerImage(path(file), &image)) << file;
        expectSamePixels(image, marker());
    }
}

TEST_F(ImageLoadingTest, LargeLayersLoadUpToTheLimitAndNoFurther)
{
    // Past the toolkit's default of 256 MB, which would refuse it.
    const QImage large = filled(8192, 8200, qRgb(40, 120, 200));
    // For PNG the quality only selects the compression effort; the pixels stay exact.
    ASSERT_TRUE(large.save(path("large.png"), "PNG", 80));
    QImage image;
    ASSERT_TRUE(readLayerImage(path("large.png"), &image));
    EXPECT_EQ(image.size(), large.size());
    EXPECT_EQ(image.pixel(8191, 8199), qRgb(40, 120, 200));

    // The reader now admits a 16384 x 16384 32-bit image and refuses beyond.
    QImage bound;
    // 16384 x 16384 x 4 bytes is exactly 1 GiB.
    EXPECT_TRUE(QImageIOHandler::allocateImage(QSize(16384, 16384), QImage::Format_RGB32, &bound));
    // Releases that gigabyte before the next try.
    bound = QImage();
    EXPECT_FALSE(QImageIOHandler::allocateImage(QSize(16385, 16384), QImage::Format_RGB32, &bound));

    // Files whose headers declare more are refused, the image left alone: a
    // 32-bit BMP past the limit, and a grey PGM that would fit the reader's
    // limit at one byte a pixel but not as the 32-bit layer it becomes.
    ASSERT_TRUE(writeBmpHeaderOnly(path("over.bmp"), 16385, 16384));
    // Only a header: 30000 x 30000 is 900 million bytes at one byte a pixel, under 1 GiB, but 3.6
    // billion as a 32-bit layer.
    ASSERT_TRUE(writeBytes(path("grey.pgm"), QByteArray("P5\n30000 30000\n255\n")));
    for (const char *file : {"over.bmp", "grey.pgm"}) {
        QImage kept = marker();
        EXPECT_FALSE(readLayerImage(path(file), &kept)) << file;
        expectSamePixels(kept, marker());
    }
    // Read once more to see the reason and its line; created after the loop, so only this read is
    // captured.
    DiagnosticLines lines;
    QImage kept;
    // None at the start, so only a reader that sets TooLarge passes.
    LayerReadError why = LayerReadError::None;
    readLayerImage(path("grey.pgm"), &kept, &why);
    EXPECT_EQ(why, LayerReadError::TooLarge);
    EXPECT_EQ(lines.finish(), "Image too large: " + path("grey.pgm").toStdString() + "\n");
}

} // namespace

namespace {

// An empty array when the file cannot be opened.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A photo-like picture, so that its JPEG has many scans of data.
QImage busyPicture(int w, int h)
{
    // The colours vary with x and y in every direction, so each JPEG block holds detail.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * y) & 0xFF, ((y * 5) ^ x) & 0xFF, (x * x + y) & 0xFF));
    return image;
}

TEST_F(ImageLoadingTest, TiffsLoadWhateverTheCaseOfTheirNameOrWithoutOne)
{
    const QImage picture = positionPicture(7, 5);
    // The last two names show that the contents decide, not the extension.
    for (const char *name : {"ROSE.TIF", "x.Tiff", "plain.tif", "no-extension", "tiff-named.jpg"}) {
        ASSERT_TRUE(writeTiff(path(name), picture)) << name;
        QImage image;
        // Starts as Unreadable, so success must also reset the reason to None.
        LayerReadError why = LayerReadError::Unreadable;
        ASSERT_TRUE(readLayerImage(path(name), &image, &why)) << name;
        EXPECT_EQ(why, LayerReadError::None);
        expectSamePixels(image, picture);
    }
}

TEST_F(ImageLoadingTest, PicturesCutShortAreDamagedNotHalfGrey)
{
    const QImage picture = busyPicture(400, 300);
    ASSERT_TRUE(picture.save(path("whole.jpg"), "JPEG", 90));
    ASSERT_TRUE(picture.save(path("whole.png"), "PNG"));
    const QByteArray jpeg = fileBytes(path("whole.jpg"));
    const QByteArray png = fileBytes(path("whole.png"));
    struct Case {
        const char *name;
        QByteArray bytes;
        LayerReadError why;
    };
    const Case cases[] = {
        {"whole.jpg", jpeg, LayerReadError::None},
        // The decoder gives back a picture with a grey lower part and a warning.
        {"half.jpg", jpeg.left(jpeg.size() / 2), LayerReadError::Damaged},
        {"most.jpg", jpeg.left(jpeg.size() - 40), LayerReadError::Damaged},
        {"whole.png", png, LayerReadError::None},
        // All pixel data there, the end chunk cut.
        {"no-end.png", png.left(png.size() - 8), LayerReadError::Damaged},
        {"half.png", png.left(png.size() / 2), LayerReadError::Damaged},
        {"header.jpg", jpeg.left(20), LayerReadError::Unreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeBytes(path(c.name), c.bytes));
        QImage image = marker();
        LayerReadError why = LayerReadError::None;
        const bool read = readLayerImage(path(c.name), &image, &why);
        EXPECT_EQ(read, c.why == LayerReadError::None);
        EXPECT_EQ(int(why), int(c.why));
        // Every failed read, damaged ones included, leaves the marker in place.
        EXPECT_EQ(image.size(), read ? picture.size() : marker().size());
    }
}

TEST(LayerFileFilters, OfferEveryFormatReadInBothCasesAndAllFiles)
{
    const QStringList filters = layerFileFilters();
    ASSERT_EQ(filters.size(), 2);
    EXPECT_EQ(filters[1], "All files (*)");
    EXPECT_TRUE(filters[0].startsWith("Image files (*."));
    // "Image files (" is 13 characters; taking the size minus 14 also drops the closing
    // parenthesis, leaving the space-separated patterns.
    const QStringList patterns = filters[0].mid(13, filters[0].size() - 14).split(' ');
    for (const char *p : {"*.jpg", "*.JPG", "*.jpeg", "*.JPEG", "*.png", "*.PNG", "*.bmp", "*.BMP", "*.tif",
                          "*.TIF", "*.tiff", "*.TIFF"})
        EXPECT_TRUE(patterns.contains(p)) << p;
    // Only all-lower and all-upper forms are listed; mixed case is left out.
    EXPECT_FALSE(patterns.contains("*.Tif")); // the file dialog matches case-insensitively where it can
    // A set as large as the list means no pattern is listed twice.
    EXPECT_EQ(patterns.size(), QSet<QString>(patterns.begin(), patterns.end()).size());
}

} // namespace

/*
 * Encodes an image into a file. LayerSaver::save picks the format from the name's extension,
 * converts the picture to RGB32 and opens a ReplacingFile beside the target. It passes the file's
 * descriptor to writeTiff (libtiff, through the Sink procedures) or to writeWithQt (QImageWriter),
 * then commits. writeTiff writes Deflate strips for smaller images. Once a side reaches
 * TileThreshold, it compresses each row of tiles in parallel with libdeflate and writes the tiles
 * raw, in order. A failure reports the most specific reason it has: an errno caught in the Sink,
 * libtiff's first message, or a fixed text.
 */
#include "LayerSaving.h"
#include "DataFolder.h"
#include "ReplacingFile.h"
#include "WorkCrew.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>
#include <tiffio.h>

namespace {

// Fast enough for layers of hundreds of megabytes; the files are a little
// larger than at zlib's default level.
const int deflateLevel = 1;

QString reasonOf(int error)
{
    return ReplacingFile::reasonOf(error);
}

// The file being written, as libtiff's client procedures see it.
struct Sink
{
    // The descriptor belongs to the ReplacingFile; nothing here closes it.
    int fd = -1;
    // The errno of a failed write, which failTiff prefers to libtiff's own message so that a full
    // disk reports as such.
    int error = 0;
    QString tiffMessage;
};

// Nothing is read back from the new file; a read returns no bytes.
tmsize_t sinkRead(thandle_t, void *, tmsize_t)
{
    return 0;
}

tmsize_t sinkWrite(thandle_t handle, void *data, tmsize_t size)
{
    Sink *sink = static_cast<Sink *>(handle);
    const char *from = static_cast<const char *>(data);
    tmsize_t left = size;
    // A short write is retried, so that a full disk or a file size limit
    // reports its own errno.
    while (left > 0) {
        const ssize_t n = ::write(sink->fd, from, std::size_t(left));
        if (n < 0) {
            // A signal that interrupts the write makes it retry the same bytes.
            if (errno == EINTR)
                continue;
            sink->error = errno;
            return -1;
        }
        from += n;
        left -= n;
    }
    return size;
}

toff_t sinkSeek(thandle_t handle, toff_t offset, int whence)
{
    // Returns libtiff's -1 marker when lseek fails, so that libtiff sees the failure.
    const off_t at = ::lseek(static_cast<Sink *>(handle)->fd, off_t(offset), whence);
    return at < 0 ? toff_t(-1) : toff_t(at);
}

// The descriptor stays open; ReplacingFile closes it in commit after the sync.
int sinkClose(thandle_t)
{
    return 0;
}

toff_t sinkSize(thandle_t handle)
{
    struct stat st;
    // A failed fstat reports a size of 0.
    return ::fstat(static_cast<Sink *>(handle)->fd, &st) == 0 ? toff_t(st.st_size) : 0;
}

// Returning 0 tells libtiff the file cannot be mapped, so it keeps to reads and seeks.
int sinkMap(thandle_t, void **, toff_t *)
{
    return 0;
}

void sinkUnmap(thandle_t, void *, toff_t)
{
}

// Keeps only libtiff's first error, cut to fit 512 bytes, in the Sink passed as user data; later
// errors are dropped. Returning 1 marks the error as handled.
int tiffError(TIFF *, void *user, const char *module, const char *format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    Sink *sink = static_cast<Sink *>(user);
    if (sink->tiffMessage.isEmpty())
        sink->tiffMessage = QString::fromLocal8Bit(text);
    (void)module;
    return 1;
}

// Warnings are swallowed without being stored.
int tiffWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// A null progress is allowed. When it is set, changed runs on this thread after both counts are
// stored.
void setProgress(LayerSaver::Progress *progress, int done, int total)
{
    if (!progress)
        return;
    progress->total = total;
    progress->done = done;
    if (progress->changed)
        progress->changed();
}

// The RGB bytes of a tile, padded with black beyond the image's edge.
void tileBytes(const QImage &image, int x0, int y0, int size, std::vector<unsigned char> &out)
{
    // The buffer is zero-filled first, so whatever lies beyond the right or bottom edge stays
    // black; w and h clip the copy. Example: width 3000, tile size 256, x0 2816 give w = min(256,
    // 184) = 184, so columns 184 to 255 stay zero.
    out.assign(std::size_t(size) * std::size_t(size) * 3, 0);
    const int w = std::min(size, image.width() - x0);
    const int h = std::min(size, image.height() - y0);
    for (int y = 0; y < h; ++y) {
        // Reading scanlines as QRgb holds because save converts every picture to Format_RGB32
        // first.
        const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y0 + y)) + x0;
        unsigned char *to = out.data() + std::size_t(y) * std::size_t(size) * 3;
        for (int x = 0; x < w; ++x) {
            to[0] = (unsigned char)qRed(row[x]);
            to[1] = (unsigned char)qGreen(row[x]);
            to[2] = (unsigned char)qBlue(row[x]);
            to += 3;
        }
    }
}

// The reason is picked in order: a write errno, then libtiff's first message, then the fixed text.
// The TIFF is closed when one was opened.
bool failTiff(TIFF *tif, const Sink &sink, QString *error, const char *what)
{
    if (sink.error)
        *error = reasonOf(sink.error);
    else if (!sink.tiffMessage.isEmpty())
        *error = sink.tiffMessage;
    else
        *error = QString::fromLatin1(what);
    if (tif)
        TIFFClose(tif);
    return false;
}

bool writeTiff(const QImage &image, int fd, const QString &name, QString *error, LayerSaver::Progress *progress)
{
    // The Sink lives on this stack for as long as tif does, because the client procedures and the
    // error handler all point to it.
    Sink sink;
    sink.fd = fd;
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffError, &sink);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffWarning, nullptr);
    // The name only labels libtiff's messages; all input and output goes through the descriptor.
    TIFF *tif = TIFFClientOpenExt(QFile::encodeName(name).constData(), "w", &sink, sinkRead, sinkWrite, sinkSeek,
                                  sinkClose, sinkSize, sinkMap, sinkUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return failTiff(nullptr, sink, error, "libtiff could not start the file");

    const int width = image.width();
    const int height = image.height();
    // Example: 2048 x 100 is tiled because one side reaches the threshold; 2047 x 2047 goes in
    // strips.
    const bool tiled = width >= LayerSaver::TileThreshold || height >= LayerSaver::TileThreshold;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(tif, TIFFTAG_ZIPQUALITY, deflateLevel);

    if (!tiled) {
        // With 0, libtiff chooses the strip height itself; the last strip may be shorter.
        const uint32_t rowsPerStrip = TIFFDefaultStripSize(tif, 0);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        const int strips = int(TIFFNumberOfStrips(tif));
        std::vector<unsigned char> bytes;
        for (int s = 0; s < strips; ++s) {
            const int y0 = s * int(rowsPerStrip);
            // Example: 64 rows per strip and a height of 100 give strips at y0 0 and 64, the
            // second holding 36 rows.
            const int rows = std::min(int(rowsPerStrip), height - y0);
            bytes.resize(std::size_t(rows) * std::size_t(width) * 3);
            unsigned char *to = bytes.data();
            for (int y = y0; y < y0 + rows; ++y) {
                const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                for (int x = 0; x < width; ++x) {
                    *to++ = (unsigned char)qRed(row[x]);
                    *to++ = (unsigned char)qGreen(row[x]);
                    *to++ = (unsigned char)qBlue(row[x]);
                }
            }
            // libtiff compresses each strip itself, at the Deflate level set above.
            if (TIFFWriteEncodedStrip(tif, uint32_t(s), bytes.data(), tmsize_t(bytes.size())) < 0)
                return failTiff(tif, sink, error, "libtiff could not write a strip");
            setProgress(progress, s + 1, strips);
        }
    } else {
        const int size = LayerSaver::TileSize;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(size));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(size));
        // Rounding up counts the partial tiles at the edges: a width of 3000 with 256-pixel tiles
        // gives 12 across.
        const int across = (width + size - 1) / size;
        const int down = (height + size - 1) / size;
        // A row of tiles is compressed on every core, then written in order.
        WorkCrew crew(std::min(WorkCrew::defaultHelpers(), unsigned(across - 1)));
        const unsigned workers = crew.size();
        const std::size_t columns = std::size_t(across);
        // One compressed tile per column, reused row after row.
        std::vector<std::vector<unsigned char>> packed(columns);
        std::vector<std::size_t> packedSize(columns);
        // One compressor and tile buffer per worker, kept for the whole file.
        std::vector<libdeflate_compressor *> compressors(workers);
        std::vector<std::vector<unsigned char>> raws(workers);
        for (auto &c : compressors)
            c = libdeflate_alloc_compressor(deflateLevel);
        // Frees every compressor on each return from here on, the early failures included; null
        // entries are skipped.
        struct Release
        {
            std::vector<libdeflate_compressor *> &all;
            ~Release()
            {
                for (auto *c : all)
                    if (c)
                        libdeflate_free_compressor(c);
            }
        } release{compressors};
        // A null entry means libdeflate could not allocate that compressor.
        if (std::find(compressors.begin(), compressors.end(), nullptr) != compressors.end()) {
            *error = QStringLiteral("Out of memory for the compressor");
            TIFFClose(tif);
            return false;
        }
        for (int ty = 0; ty < down; ++ty) {
            // Each job builds and compresses tile tx of row ty into its own column slot; the
            // worker index selects its buffer and compressor.
            crew.run(columns, [&](std::size_t tx, unsigned worker) {
                std::vector<unsigned char> &raw = raws[worker];
                libdeflate_compressor *compressor = compressors[worker];
                tileBytes(image, int(tx) * size, ty * size, size, raw);
                std::vector<unsigned char> &out = packed[tx];
                // The bound is the largest output libdeflate may produce for this input, so the
                // compression call has room.
                out.resize(libdeflate_zlib_compress_bound(compressor, raw.size()));
                // The output is a zlib stream, which is what the Adobe Deflate compression tag
                // stores, so the tile can be written raw.
                packedSize[tx] = libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size());
            });
            for (int tx = 0; tx < across; ++tx) {
                // A size of 0 is libdeflate's failure result.
                if (packedSize[std::size_t(tx)] == 0) {
                    *error = QStringLiteral("The compressor failed");
                    TIFFClose(tif);
                    return false;
                }
                // Tiles go out left to right only after the whole row is compressed, so their
                // order in the file does not depend on which job finishes first.
                const uint32_t tile = TIFFComputeTile(tif, uint32_t(tx * size), uint32_t(ty * size), 0, 0);
                // A raw write stores the bytes as they are; libtiff does not compress them again.
                if (TIFFWriteRawTile(tif, tile, packed[std::size_t(tx)].data(), tmsize_t(packedSize[std::size_t(tx)]))
                    < 0)
                    return failTiff(tif, sink, error, "libtiff could not write a tile");
            }
            setProgress(progress, ty + 1, down);
            // Start writing what is done to the disk now, so that the sync
            // at the end has little left to wait for.
            ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
    }
    // The directory, holding the tags and the strip or tile offsets, is written after all the
    // pixel data.
    if (!TIFFWriteDirectory(tif))
        return failTiff(tif, sink, error, "libtiff could not write the directory");
    TIFFClose(tif);
    // TIFFClose may still write through sinkWrite, so a failure there shows only in sink.error.
    if (sink.error) {
        *error = reasonOf(sink.error);
        return false;
    }
    return true;
}

bool writeWithQt(const QImage &image, int fd, LayerSaver::Format format, QString *error,
                 LayerSaver::Progress *progress)
{
    QFile file;
    // DontCloseHandle leaves the descriptor to ReplacingFile, which syncs and closes it in commit;
    // Unbuffered sends each write straight to the descriptor.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        *error = file.errorString();
        return false;
    }
    // Any format reaching this point other than Png or Jpeg is Bmp, since save has already refused
    // Unknown.
    const char *name = format == LayerSaver::Png ? "png" : format == LayerSaver::Jpeg ? "jpeg" : "bmp";
    QImageWriter writer(&file, name);
    if (format == LayerSaver::Jpeg)
        writer.setQuality(LayerSaver::JpegQuality);
    setProgress(progress, 0, 1);
    // errno is cleared before the write and read right after it, so a value left over from earlier
    // calls is not taken for a write failure.
    errno = 0;
    const bool written = writer.write(image);
    const int writeErrno = errno;
    // A device error reported by QFile comes first, as it names the cause.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    if (!written) {
        // A failed write of the device shows as the encoder's own error.
        if (writeErrno == ENOSPC || writeErrno == EFBIG || writeErrno == EIO) {
            *error = reasonOf(writeErrno);
        } else if (format == LayerSaver::Jpeg && (image.width() > 65500 || image.height() > 65500)) {
            *error = QStringLiteral("The JPEG encoder refused the picture: JPEG holds at most 65500 pixels a side");
        } else {
            *error = QStringLiteral("The %1 encoder refused the picture (%2)")
                         .arg(QString::fromLatin1(name).toUpper(), writer.errorString());
        }
        return false;
    }
    setProgress(progress, 1, 1);
    return true;
}

// Compares canonical paths, so symlinks and .. segments resolve to the real folder, and a folder
// that does not exist contains nothing. A file not yet created is judged by its parent plus "/":
// /s/layerImages/new.tif gives "/s/layerImages/", which starts with "/s/layerImages/", so it
// counts. The folder itself does not count, as it lacks the trailing slash.
bool isUnder(const QString &file, const QString &folder)
{
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        return false;
    QFileInfo info(file);
    const QString canonical = info.exists() ? info.canonicalFilePath()
                                            : QFileInfo(info.absolutePath()).canonicalFilePath() + "/";
    return canonical.startsWith(canonicalFolder + QLatin1Char('/'));
}

} // namespace

LayerSaver::Format LayerSaver::formatOf(const QString &path)
{
    // The suffix is lowercased, so X.TIF is a TIFF; a name with no suffix is Unknown.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return Tiff;
    if (suffix == QLatin1String("png"))
        return Png;
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return Jpeg;
    if (suffix == QLatin1String("bmp"))
        return Bmp;
    return Unknown;
}

bool LayerSaver::isSampleFile(const QString &path)
{
    const QString app = QCoreApplication::applicationDirPath();
    // Looks for the sample folder under the working directory, beside the executable, one level
    // above it, and in the data folder; any match counts.
    for (const QString &folder : {QDir::current().filePath(QStringLiteral("layerImages")),
                                  app + QStringLiteral("/layerImages"), app + QStringLiteral("/../layerImages"),
                                  dataPath(QStringLiteral("layerImages"))})
        if (isUnder(path, folder))
            return true;
    return false;
}

bool LayerSaver::save(const QImage &picture, const QString &path, QString *error, Progress *progress)
{
    QString ignored;
    // A null error is allowed; messages then go to a local string.
    if (!error)
        error = &ignored;
    const Format format = formatOf(path);
    if (format == Unknown) {
        *error = QStringLiteral("Unknown image format: use a name ending in .tif, .png, .jpg or .bmp");
        return false;
    }
    if (picture.isNull()) {
        *error = QStringLiteral("There is no picture to save");
        return false;
    }
    // Every writer reads scanlines as 32-bit QRgb, so other formats are converted; a picture
    // already in RGB32 is used without conversion.
    const QImage image =
        picture.format() == QImage::Format_RGB32 ? picture : picture.convertToFormat(QImage::Format_RGB32);

    const QFileInfo target(path);
    // A directory at the target gets the EISDIR reason before any temporary file is created.
    if (target.isDir()) {
        *error = reasonOf(EISDIR);
        return false;
    }
    // When any later step fails, the ReplacingFile destructor removes the temporary file and the
    // target stays as it was.
    ReplacingFile file(path);
    if (!file.create(error))
        return false;
    QString reason;
    const bool written = format == Tiff ? writeTiff(image, file.descriptor(), path, &reason, progress)
                                        : writeWithQt(image, file.descriptor(), format, &reason, progress);
    if (!written) {
        *error = reason;
        return false;
    }
    // Only commit puts the new file under the target's name.
    return file.commit(error);
}

/*
 * Builds a layer's missing reduced levels one after another on a thread of its own, each by
 * averaging 2 x 2 pixels of the level before into a tiled, compressed, three-band GeoTIFF. Each
 * level is written under a .part name and renamed only when complete, so a cut build leaves no
 * file under a level's name. The thread calls done after each level and finished at the end. The
 * destructor sets the cancel flag and waits for the thread.
 */
#include "LevelBuilder.h"

#include "TileCache.h"

#include <QFile>

#include <gdal.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <algorithm>
#include <vector>

LevelBuilder::LevelBuilder(std::vector<LevelSource> levels, std::function<void(int level)> done,
                           std::function<void()> finished)
    : m_levels(std::move(levels))
{
    // m_total counts the pixels of the levels to build, which progress compares with m_written.
    for (size_t l = 1; l < m_levels.size(); ++l)
        if (!m_levels[l].available)
            m_total += (long long)m_levels[l].width * m_levels[l].height;
    m_thread = std::thread([this, done, finished] {
        // Each level is read from the one before, so a failed build ends the loop: the next level
        // would read a file that is not there.
        for (size_t l = 1; l < m_levels.size() && !m_cancel; ++l) {
            if (m_levels[l].available)
                continue;
            if (!build(m_levels, int(l), m_cancel, &m_written))
                break;
            m_levels[l].available = true;
            done(int(l));
        }
        // m_finished is set, and finished called, even after a failure or a cancel.
        m_finished = true;
        if (finished)
            finished();
    });
}

double LevelBuilder::progress() const
{
    // With nothing to build, progress is 1; otherwise it is capped at 1.
    return m_total > 0 ? std::min(1.0, double(m_written.load()) / double(m_total)) : 1.0;
}

LevelBuilder::~LevelBuilder()
{
    // The flag is set before the join, so build leaves at its next check and the join does not
    // wait for the whole level.
    m_cancel = true;
    m_thread.join();
}

bool LevelBuilder::build(const std::vector<LevelSource> &levels, int level, const std::atomic<bool> &cancel,
                         std::atomic<long long> *written)
{
    const LevelSource &from = levels[size_t(level - 1)];
    const LevelSource &to = levels[size_t(level)];
    GDALDatasetH source = TileReading::openShared(from.openName);
    if (!source)
        return false;
    const QString finalName = QString::fromUtf8(to.openName);
    const QByteArray partName = (finalName + QStringLiteral(".part")).toUtf8();
    // Creation errors are silenced; a null dataset is the only sign of failure here.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDriverH gtiff = GDALGetDriverByName("GTiff");
    char **options = nullptr;
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
    options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
    options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
    options = CSLSetNameValue(options, "ZLEVEL", "1");
    options = CSLSetNameValue(options, "PREDICTOR", "2");
    options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
    GDALDatasetH out = gtiff ? GDALCreate(gtiff, partName.constData(), to.width, to.height, 3, GDT_Byte, options)
                             : nullptr;
    CSLDestroy(options);
    CPLPopErrorHandler();
    if (!out) {
        TileReading::close(source);
        return false;
    }

    // Band by band across the whole width, so that a striped source has each
    // strip decoded once: a tile row of output at a time, read in passes of
    // source rows that keep the buffer near 32 MB.
    const int S = TileCache::tileSize;
    // Rows per pass hold about 32 MB of 4-byte pixels, rounded down to an even count so that
    // passes take whole pairs of rows, and kept between 2 and 2 * S. A source 8000 wide gives
    // 33554432 / 32000 = 1048, which is then capped at 2 * S.
    const int passRows = std::clamp(int((qint64(32) << 20) / (qint64(from.width) * 4)) & ~1, 2, 2 * S);
    std::vector<quint32> in(size_t(from.width) * size_t(passRows));
    const size_t plane = size_t(to.width) * size_t(S);
    std::vector<unsigned char> band(plane * 3);
    bool ok = true;
    for (int y0 = 0; ok && y0 < to.height; y0 += S) {
        const int rows = std::min(S, to.height - y0);
        for (int done = 0; ok && done < rows;) {
            if (cancel) {
                ok = false;
                break;
            }
            // Output row y0 + done comes from source rows 2 * (y0 + done) and the row after.
            const int srcTop = 2 * (y0 + done);
            const int srcRows = std::min(passRows, from.height - srcTop);
            if (!TileReading::readRect(source, from, QRect(0, srcTop, from.width, srcRows), in.data(), from.width)) {
                ok = false;
                break;
            }
            // A pass yields half its source rows, plus one for an odd last row, but no more than
            // the tile row still needs.
            const int outRows = std::min(rows - done, (srcRows + 1) / 2);
            // Area averages: 2 x 2 pixels, or fewer at an odd edge.
            for (int y = 0; y < outRows; ++y) {
                const quint32 *r0 = in.data() + size_t(2 * y) * size_t(from.width);
                // At an odd bottom edge, the last source row is used alone.
                const quint32 *r1 = 2 * y + 1 < srcRows ? r0 + from.width : r0;
                const int n0 = 2 * y + 1 < srcRows ? 2 : 1;
                const size_t at = size_t(done + y) * size_t(to.width);
                for (int x = 0; x < to.width; ++x) {
                    // At an odd right edge sx1 clamps to sx0, and the column is counted once.
                    const int sx0 = 2 * x, sx1 = std::min(2 * x + 1, from.width - 1);
                    quint32 r = 0, g = 0, b = 0;
                    auto add = [&](quint32 p) {
                        // Channels come from bits 16, 8 and 0, and the top byte is ignored.
                        r += (p >> 16) & 0xFF;
                        g += (p >> 8) & 0xFF;
                        b += p & 0xFF;
                    };
                    add(r0[sx0]);
                    if (n0 == 2)
                        add(r1[sx0]);
                    if (sx1 > sx0) {
                        add(r0[sx1]);
                        if (n0 == 2)
                            add(r1[sx1]);
                    }
                    // n is the number of pixels added (1, 2 or 4), and adding n / 2 rounds to the
                    // nearest value: 10, 11, 11 and 11 sum to 43, and (43 + 2) / 4 gives 11.
                    const quint32 n = quint32(n0 * (sx1 > sx0 ? 2 : 1));
                    band[at + size_t(x)] = static_cast<unsigned char>((r + n / 2) / n);
                    band[plane + at + size_t(x)] = static_cast<unsigned char>((g + n / 2) / n);
                    band[2 * plane + at + size_t(x)] = static_cast<unsigned char>((b + n / 2) / n);
                }
            }
            done += outRows;
        }
        if (!ok)
            break;
        const TileReading::QuietGdal quiet;
        // The three planes go out as bands 1 to 3 in one call, plane bytes apart.
        ok = GDALDatasetRasterIO(out, GF_Write, 0, y0, to.width, rows, band.data(), to.width, rows, GDT_Byte, 3,
                                 nullptr, 1, to.width, GSpacing(plane))
            == CE_None;
        if (written)
            *written += (long long)rows * to.width;
    }
    TileReading::close(source);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    // Errors raised while closing, such as a final flush, also fail the build.
    CPLErrorReset();
    GDALClose(out);
    ok = ok && CPLGetLastErrorType() < CE_Failure;
    CPLPopErrorHandler();
    if (!ok || cancel) {
        QFile::remove(QString::fromUtf8(partName));
        return false;
    }
    // The old level file is removed first, since QFile::rename does not replace an existing file.
    QFile::remove(finalName);
    return QFile::rename(QString::fromUtf8(partName), finalName);
}

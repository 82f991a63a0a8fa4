#include "LevelBuilder.h"

#include "TileCache.h"

#include <QFile>

#include <gdal.h>
#include <cpl_error.h>
#include <cpl_string.h>

#include <vector>

LevelBuilder::LevelBuilder(std::vector<LevelSource> levels, std::function<void(int level)> done)
    : m_levels(std::move(levels))
{
    m_thread = std::thread([this, done] {
        for (size_t l = 1; l < m_levels.size() && !m_cancel; ++l) {
            if (m_levels[l].available)
                continue;
            if (!build(m_levels, int(l), m_cancel))
                break;
            m_levels[l].available = true;
            done(int(l));
        }
        m_finished = true;
    });
}

LevelBuilder::~LevelBuilder()
{
    m_cancel = true;
    m_thread.join();
}

bool LevelBuilder::build(const std::vector<LevelSource> &levels, int level, const std::atomic<bool> &cancel)
{
    const LevelSource &from = levels[size_t(level - 1)];
    const LevelSource &to = levels[size_t(level)];
    GDALDatasetH source = TileReading::openShared(from.openName);
    if (!source)
        return false;
    const QString finalName = QString::fromUtf8(to.openName);
    const QByteArray partName = (finalName + QStringLiteral(".part")).toUtf8();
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

    const int S = TileCache::tileSize;
    std::vector<quint32> in(size_t(2 * S) * size_t(2 * S));
    std::vector<unsigned char> planes(size_t(S) * S * 3);
    bool ok = true;
    for (int ty = 0; ok && ty * S < to.height; ++ty) {
        for (int tx = 0; ok && tx * S < to.width; ++tx) {
            if (cancel) {
                ok = false;
                break;
            }
            const QRect src = QRect(tx * 2 * S, ty * 2 * S, 2 * S, 2 * S)
                                  .intersected(QRect(0, 0, from.width, from.height));
            const QRect dst = QRect(tx * S, ty * S, S, S).intersected(QRect(0, 0, to.width, to.height));
            if (!TileReading::readRect(source, from, src, in.data(), 2 * S)) {
                ok = false;
                break;
            }
            // Area averages: 2 x 2 pixels, or fewer at an odd edge.
            for (int y = 0; y < dst.height(); ++y) {
                const int sy0 = 2 * y, sy1 = std::min(2 * y + 1, src.height() - 1);
                for (int x = 0; x < dst.width(); ++x) {
                    const int sx0 = 2 * x, sx1 = std::min(2 * x + 1, src.width() - 1);
                    const quint32 p[4] = {in[size_t(sy0) * 2 * S + size_t(sx0)], in[size_t(sy0) * 2 * S + size_t(sx1)],
                                          in[size_t(sy1) * 2 * S + size_t(sx0)], in[size_t(sy1) * 2 * S + size_t(sx1)]};
                    const int n = (sx1 > sx0 ? 2 : 1) * (sy1 > sy0 ? 2 : 1);
                    const quint32 *q = p;
                    quint32 r = 0, g = 0, b = 0;
                    const bool wx = sx1 > sx0, wy = sy1 > sy0;
                    for (int k = 0; k < 4; ++k) {
                        if ((k & 1) && !wx)
                            continue;
                        if ((k & 2) && !wy)
                            continue;
                        r += (q[k] >> 16) & 0xFF;
                        g += (q[k] >> 8) & 0xFF;
                        b += q[k] & 0xFF;
                    }
                    const size_t i = size_t(y) * S + size_t(x);
                    const size_t plane = size_t(S) * S;
                    planes[i] = static_cast<unsigned char>((r + n / 2) / n);
                    planes[plane + i] = static_cast<unsigned char>((g + n / 2) / n);
                    planes[2 * plane + i] = static_cast<unsigned char>((b + n / 2) / n);
                }
            }
            CPLPushErrorHandler(CPLQuietErrorHandler);
            ok = GDALDatasetRasterIO(out, GF_Write, dst.x(), dst.y(), dst.width(), dst.height(), planes.data(),
                                     dst.width(), dst.height(), GDT_Byte, 3, nullptr, 1, S, GSpacing(S) * S)
                == CE_None;
            CPLPopErrorHandler();
        }
    }
    TileReading::close(source);
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    GDALClose(out);
    ok = ok && CPLGetLastErrorType() < CE_Failure;
    CPLPopErrorHandler();
    if (!ok || cancel) {
        QFile::remove(QString::fromUtf8(partName));
        return false;
    }
    QFile::remove(finalName);
    return QFile::rename(QString::fromUtf8(partName), finalName);
}

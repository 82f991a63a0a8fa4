/*
 * Maps pixels of a base layer to pixels of a lens layer through map coordinates. A base pixel goes
 * to map coordinates by the base transform, through an OGR transformation when the two systems
 * differ, and then to a lens pixel by the inverse of the lens transform. Private holds that
 * transformation and a mutex for calls from several threads. lensMapping turns a base PixelMapping
 * into a lens one: it composes affine maps directly when the systems match, and otherwise samples
 * the exact map on a grid refined until interpolation agrees with it.
 */
#include "GeoAlignment.h"

#include "TileReading.h"

#include <gdal.h>
#include <ogr_srs_api.h>
#include <cpl_error.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

// Owns a spatial reference parsed from text; h stays null when the text is empty or does not
// parse, and callers test h before use.
struct Srs
{
    OGRSpatialReferenceH h = nullptr;
    explicit Srs(const QString &wkt)
    {
        if (wkt.isEmpty())
            return;
        h = OSRNewSpatialReference(nullptr);
        QByteArray text = wkt.toUtf8();
        if (OSRSetFromUserInput(h, text.constData()) != OGRERR_NONE) {
            OSRDestroySpatialReference(h);
            h = nullptr;
            return;
        }
        // x is easting or longitude, whatever the authority's axis order.
        OSRSetAxisMappingStrategy(h, OAMS_TRADITIONAL_GIS_ORDER);
    }
    ~Srs()
    {
        if (h)
            OSRDestroySpatialReference(h);
    }
};

// Inverts a geotransform where x = t0 + t1 px + t2 py and y = t3 + t4 px + t5 py. A near-zero
// determinant means the pixel axes collapse, and the alignment then stays invalid. For t = (100,
// 2, 0, 50, 0, -2) it gives px = (x - 100) / 2 and py = (50 - y) / 2.
bool invert(const std::array<double, 6> &t, std::array<double, 6> &inv)
{
    const double det = t[1] * t[5] - t[2] * t[4];
    if (std::abs(det) < 1e-300)
        return false;
    inv[1] = t[5] / det;
    inv[2] = -t[2] / det;
    inv[4] = -t[4] / det;
    inv[5] = t[1] / det;
    inv[0] = -(inv[1] * t[0] + inv[2] * t[3]);
    inv[3] = -(inv[4] * t[0] + inv[5] * t[3]);
    return true;
}

QPointF applyTransform(const std::array<double, 6> &t, const QPointF &p)
{
    return QPointF(t[0] + p.x() * t[1] + p.y() * t[2], t[3] + p.x() * t[4] + p.y() * t[5]);
}

// A warp sampled on a regular grid over the target, bilinear between nodes.
struct WarpGrid
{
    int cols = 0, rows = 0;
    double cellW = 1, cellH = 1;
    std::vector<QPointF> nodes;
    QPointF at(const QPointF &t) const
    {
        // Positions are clamped to the grid, and the cell index to the last cell, so points on the
        // right or bottom edge use the last cell with a fraction of 1. With 8 cells over 100
        // pixels, x 30 is at grid 2.4: cell 2, fraction 0.4.
        const double gx = std::clamp(t.x() / cellW, 0.0, double(cols)), gy = std::clamp(t.y() / cellH, 0.0, double(rows));
        const int i = std::min(int(gx), cols - 1), j = std::min(int(gy), rows - 1);
        const double fx = gx - i, fy = gy - j;
        // Nodes are stored row by row, with cols + 1 nodes in each row.
        auto n = [this](int ii, int jj) { return nodes[size_t(jj) * size_t(cols + 1) + size_t(ii)]; };
        return (n(i, j) * (1 - fx) + n(i + 1, j) * fx) * (1 - fy) + (n(i, j + 1) * (1 - fx) + n(i + 1, j + 1) * fx) * fy;
    }
};

} // namespace

struct GeoAlignment::Private
{
    GeoReference base, lens;
    std::array<double, 6> lensInverse{};
    OGRCoordinateTransformationH transform = nullptr;
    mutable std::mutex mutex; // a transformation is not for two threads at once
    ~Private()
    {
        if (transform)
            OCTDestroyCoordinateTransformation(transform);
    }
    QPointF toLens(const QPointF &basePixel) const
    {
        QPointF map = base.toMap(basePixel);
        if (transform) {
            double x = map.x(), y = map.y();
            // The lock covers only the transform call; the affine steps need none.
            std::lock_guard<std::mutex> lock(mutex);
            if (!OCTTransform(transform, 1, &x, &y, nullptr))
                return QPointF(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
            map = QPointF(x, y);
        }
        return applyTransform(lensInverse, map);
    }
};

GeoAlignment::GeoAlignment(const GeoReference &base, const GeoReference &lens) : d(new Private)
{
    d->base = base;
    d->lens = lens;
    // Without both georeferences, or with a lens transform that cannot be inverted, the alignment
    // stays invalid, and lensMapping returns its input unchanged.
    if (!base.valid() || !lens.valid() || !invert(lens.transform, d->lensInverse))
        return;
    TileReading::initGdal();
    const TileReading::QuietGdal quiet;
    Srs a(base.wkt), b(lens.wkt);
    if (a.h && b.h) {
        // Equal systems need no transformation, so toLens only passes through map coordinates.
        m_same = OSRIsSame(a.h, b.h);
        if (m_same) {
            m_valid = true;
        } else {
            d->transform = OCTNewCoordinateTransformation(a.h, b.h);
            m_valid = d->transform != nullptr;
        }
    }
}

GeoAlignment::~GeoAlignment() = default;

QPointF GeoAlignment::lensPixel(const QPointF &basePixel) const
{
    return d->toLens(basePixel);
}

PixelMapping GeoAlignment::lensMapping(const PixelMapping &m, const QSize &target) const
{
    auto basePixel = [&m](const QPointF &t) { return m.origin + t.x() * m.dx + t.y() * m.dy; };
    PixelMapping out;
    if (!m_valid)
        return m;
    // Within one system the lens map is affine in base pixels, so the images of the origin and of
    // one step along each axis define it exactly. A mapping that already has an exact function
    // takes the grid path instead.
    if (m_same && !m.exact) {
        // Affine of affine.
        const QPointF o = d->toLens(m.origin);
        out.origin = o;
        out.dx = d->toLens(m.origin + m.dx) - o;
        out.dy = d->toLens(m.origin + m.dy) - o;
        return out;
    }
    auto exactLens = [this, m, basePixel](const QPointF &t) {
        return d->toLens(m.exact ? m.exact(t) : basePixel(t));
    };
    // A grid that doubles until its cells' centres agree with the exact
    // warp within a quarter of a pixel.
    const int w = std::max(1, target.width()), h = std::max(1, target.height());
    auto grid = std::make_shared<WarpGrid>();
    // Cells start at 8 on each side and double, with no more cells than target pixels. The loop
    // ends once the worst centre error is at most 0.25, at 512 cells, or when each cell is one
    // pixel. For a 100 x 20 target, rows stop at 20 once cells reach 32.
    for (int cells = 8;; cells *= 2) {
        grid->cols = std::min(cells, w);
        grid->rows = std::min(cells, h);
        grid->cellW = double(w) / grid->cols;
        grid->cellH = double(h) / grid->rows;
        grid->nodes.resize(size_t(grid->cols + 1) * size_t(grid->rows + 1));
        for (int j = 0; j <= grid->rows; ++j)
            for (int i = 0; i <= grid->cols; ++i)
                grid->nodes[size_t(j) * size_t(grid->cols + 1) + size_t(i)] =
                    exactLens(QPointF(i * grid->cellW, j * grid->cellH));
        double worst = 0;
        for (int j = 0; j < grid->rows; ++j)
            for (int i = 0; i < grid->cols; ++i) {
                const QPointF t((i + 0.5) * grid->cellW, (j + 0.5) * grid->cellH);
                const QPointF e = exactLens(t) - grid->at(t);
                worst = std::max(worst, std::hypot(e.x(), e.y()));
            }
        if (!(worst > 0.25) || cells >= 512 || (grid->cols == w && grid->rows == h))
            break;
    }
    // The grid lives on in the lambda's shared pointer; origin, dx and dy are the mean steps
    // across the target, taken from the grid's corners.
    out.exact = [grid](const QPointF &t) { return grid->at(t); };
    out.origin = grid->at(QPointF(0, 0));
    out.dx = (grid->at(QPointF(w, 0)) - out.origin) / w;
    out.dy = (grid->at(QPointF(0, h)) - out.origin) / h;
    return out;
}

QString GeoAlignment::mapCoordinateText(const GeoReference &reference, const QPointF &pixel)
{
    if (!reference.valid())
        return QString();
    const QPointF map = reference.toMap(pixel);
    // Asked on every pointer move: the system's kind is worked out once.
    static std::mutex mutex;
    // These statics are shared across threads under the mutex, and the WKT is parsed again only
    // when it changes.
    static QString lastWkt;
    static bool lastGeographic = false;
    bool geographic;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (reference.wkt != lastWkt) {
            TileReading::initGdal();
            const TileReading::QuietGdal quiet;
            Srs srs(reference.wkt);
            lastGeographic = srs.h && OSRIsGeographic(srs.h);
            lastWkt = reference.wkt;
        }
        geographic = lastGeographic;
    }
    if (geographic) {
        const double lon = map.x(), lat = map.y();
        // Geographic systems give latitude first, with hemisphere letters and six decimals:
        // longitude -3.5 and latitude 40 give "N 40.000000°  W 3.500000°".
        return QStringLiteral("%1 %2°  %3 %4°")
            .arg(lat < 0 ? QLatin1Char('S') : QLatin1Char('N'))
            .arg(std::abs(lat), 0, 'f', 6)
            .arg(lon < 0 ? QLatin1Char('W') : QLatin1Char('E'))
            .arg(std::abs(lon), 0, 'f', 6);
    }
    return QStringLiteral("E %1  N %2").arg(map.x(), 0, 'f', 1).arg(map.y(), 0, 'f', 1);
}

#include "LayerOpening.h"

#include "BackgroundJob.h"
#include "GdalTiledLayer.h"
#include "ImageLoading.h"
#include "TiledLayer.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QUrl>
#include <QThread>

#include <algorithm>
#include <map>
#include <vector>

#include <tiffio.h>

namespace {

qint64 &limit()
{
    static qint64 bytes = maxLayerImageBytes;
    return bytes;
}

TiledLayerOpener &opener()
{
    static TiledLayerOpener open;
    return open;
}

// What a served layer's header read on a worker gave: the layer or the error.
struct Prepared
{
    std::unique_ptr<TiledLayer> layer;
    QString error;
};

std::map<QString, Prepared> &prepared()
{
    static std::map<QString, Prepared> opened;
    return opened;
}

bool pastLimit(qint64 width, qint64 height)
{
    return width * height * 4 > inMemoryLayerLimit();
}

// The GeoTIFF tags: pixel scale, tie points, transformation matrix.
const ttag_t geoTags[] = {33550, 33922, 34264};

// Pixel data cannot be compressed without bound: the declared pieces must
// hold enough bytes for the size (the in-memory reader's rule, on the file's
// first picture).
bool plausibleTiff(TIFF *tif, const QString &name, uint32_t width, uint32_t height)
{
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t *counts = nullptr;
    if (!TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        return false;
    const uint64_t fileBytes = uint64_t(std::max<qint64>(QFileInfo(name).size(), 0));
    uint64_t stored = 0;
    for (uint32_t i = 0; i < pieces && stored < fileBytes; ++i)
        stored += std::min(counts[i], fileBytes);
    stored = std::min(stored, fileBytes);
    uint16_t bits = 8;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    return uint64_t(width) * height <= stored * (bits == 1 ? 65536u : 2048u);
}

// What only the tiled route does justice to in a TIFF: BigTIFF, a
// georeference, reduced-resolution copies (overviews) or a size past the
// limit. Refused when its data cannot hold what it declares.
LayerRoute tiffRoute(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return LayerRoute::InMemory;
    const QByteArray head = file.read(4);
    file.close();
    const bool big = head == QByteArray("II+\0", 4) || head == QByteArray("MM\0+", 4);
    if (!big && head != QByteArray("II*\0", 4) && head != QByteArray("MM\0*", 4))
        return LayerRoute::InMemory;
    // Header checks only: no complaints about tags this program ignores.
    const TIFFErrorHandler errors = TIFFSetErrorHandler(nullptr);
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(nullptr);
    TIFF *tif = TIFFOpen(QFile::encodeName(name).constData(), "r");
    bool wants = big;
    LayerRoute route = LayerRoute::InMemory;
    if (tif) {
        uint32_t width = 0;
        uint32_t height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        wants = wants || pastLimit(width, height);
        for (ttag_t tag : geoTags) {
            // Tags libtiff does not know come as counted arrays.
            uint32_t count = 0;
            void *data = nullptr;
            wants = wants || (TIFFGetField(tif, tag, &count, &data) && count > 0);
        }
        if (!wants && TIFFReadDirectory(tif)) {
            uint32_t kind = 0;
            wants = TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind) && (kind & FILETYPE_REDUCEDIMAGE);
            TIFFSetDirectory(tif, 0);
        }
        if (wants)
            route = plausibleTiff(tif, name, width, height) ? LayerRoute::Tiled : LayerRoute::Refused;
        TIFFClose(tif);
    } else if (big) {
        // A BigTIFF this libtiff cannot open: GDAL may still.
        route = LayerRoute::Tiled;
    }
    TIFFSetErrorHandler(errors);
    TIFFSetWarningHandler(warnings);
    return route;
}

} // namespace

bool isLayerUrl(const QString &name)
{
    static const char *const schemes[] = {"http://", "https://", "ftp://", "s3://", "/vsi"};
    for (const char *scheme : schemes)
        if (name.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

QString layerAddress(const QString &name)
{
    if (!isLayerUrl(name))
        return name;
    // Also inside GDAL's virtual paths ("/vsicurl/https://user:secret@host/...").
    static const QRegularExpression userInfo(QStringLiteral("://[^/@]*@"));
    QString shown = name;
    shown.replace(userInfo, QStringLiteral("://"));
    return shown;
}

QString layerTitleName(const QString &name)
{
    if (!isLayerUrl(name))
        return QFileInfo(name).fileName();
    const int scheme = name.indexOf(QLatin1String("://"));
    const QUrl url(scheme > 0 ? name.mid(name.lastIndexOf(QLatin1Char('/'), scheme) + 1) : name);
    const QString host = url.host();
    QString file;
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto part = parts.crbegin(); part != parts.crend() && file.isEmpty(); ++part)
        if (!part->contains(QLatin1Char('{')))
            file = *part;
    if (file.isEmpty())
        return host;
    return host.isEmpty() ? file : file + QStringLiteral(" (") + host + QLatin1Char(')');
}

QString servedLayerFailure(const QString &error)
{
    static const QRegularExpression status(QStringLiteral("HTTP (?:response|error) code ?: ?(\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = status.match(error);
    if (m.hasMatch()) {
        const int code = m.captured(1).toInt();
        static const std::map<int, const char *> reasons = {
            {400, "Bad Request"},  {401, "Unauthorized"},          {403, "Forbidden"},
            {404, "Not Found"},    {408, "Request Timeout"},       {410, "Gone"},
            {429, "Too Many Requests"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
            {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
        const auto reason = reasons.find(code);
        return reason == reasons.end()
                   ? QStringLiteral("the server answered HTTP %1").arg(code)
                   : QStringLiteral("the server answered HTTP %1 (%2)").arg(code).arg(QLatin1String(reason->second));
    }
    if (error.contains(QLatin1String("Couldn't connect"), Qt::CaseInsensitive)
        || error.contains(QLatin1String("Connection refused"), Qt::CaseInsensitive))
        return QStringLiteral("the connection was refused: no server answers there");
    if (error.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
        return QStringLiteral("the server did not answer: the request timed out");
    if (error.contains(QLatin1String("resolve host"), Qt::CaseInsensitive))
        return QStringLiteral("the server's name could not be resolved");
    return QString();
}

LayerRoute layerRoute(const QString &name)
{
    if (isLayerUrl(name))
        return LayerRoute::Tiled;
    const LayerRoute tiff = tiffRoute(name);
    if (tiff != LayerRoute::InMemory)
        return tiff;
    QImageReader reader(name);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    return size.isValid() && pastLimit(size.width(), size.height()) ? LayerRoute::Tiled : LayerRoute::InMemory;
}

bool inMemoryFormat(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
    file.close();
    if (head.startsWith("II") || head.startsWith("MM"))
        return true;
    return !QImageReader::imageFormat(name).isEmpty();
}

qint64 inMemoryLayerLimit()
{
    return limit();
}

void setInMemoryLayerLimit(qint64 bytes)
{
    limit() = bytes;
}

std::unique_ptr<TiledLayer> openTiledLayer(const QString &nameOrUrl, QString *error)
{
    auto ready = prepared().find(nameOrUrl);
    if (ready != prepared().end()) {
        Prepared p = std::move(ready->second);
        prepared().erase(ready);
        if (!p.layer && error)
            *error = p.error;
        return std::move(p.layer);
    }
    if (opener())
        return opener()(nameOrUrl, error);
    return GdalTiledLayer::open(nameOrUrl, error);
}

struct ServedOpener::Opening
{
    std::shared_ptr<Prepared> result = std::make_shared<Prepared>();
    // Declared last, so that it joins the thread before the result goes:
    // the layer is closed on this thread, not on the worker.
    std::unique_ptr<BackgroundJob> job;
};

ServedOpener::ServedOpener(QObject *parent) : QObject(parent) {}

ServedOpener::~ServedOpener()
{
    // Each job joins its thread as it goes.
    m_abandoned.clear();
    for (const QString &url : m_prepared)
        prepared().erase(url);
}

bool ServedOpener::prepare(const QString &url)
{
    if (m_waiting)
        return false;
    // A test's opener answers at once.
    if (opener() || !isLayerUrl(url))
        return true;
    auto opening = std::make_unique<Opening>();
    QThread *gui = QThread::currentThread();
    opening->job = std::make_unique<BackgroundJob>(
        "served-open", [result = opening->result, url, gui](BackgroundJob &) {
            std::unique_ptr<GdalTiledLayer> layer = GdalTiledLayer::open(url, &result->error);
            if (layer)
                layer->moveToThread(gui);
            result->layer = std::move(layer);
        });
    QEventLoop loop;
    connect(opening->job.get(), &BackgroundJob::finished, &loop, &QEventLoop::quit);
    m_waiting = true;
    // Ends at the job's finished(), or when the application quits (then at
    // once, also when it quit before the wait began).
    loop.exec();
    m_waiting = false;
    // Openings cut short earlier that have ended since go now.
    m_abandoned.erase(std::remove_if(m_abandoned.begin(), m_abandoned.end(),
                                     [](const std::unique_ptr<Opening> &o) { return o->job->isFinished(); }),
                      m_abandoned.end());
    if (!opening->job->isFinished()) {
        m_abandoned.push_back(std::move(opening));
        return false;
    }
    opening->job->wait();
    prepared()[url] = std::move(*opening->result);
    if (!m_prepared.contains(url))
        m_prepared << url;
    return true;
}

void setTiledLayerOpener(TiledLayerOpener open)
{
    opener() = std::move(open);
}

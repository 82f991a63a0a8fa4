#ifndef LAYEROPENING_H
#define LAYEROPENING_H

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TiledLayer;

// How a layer is read: whole into memory (small everyday files), or by
// tiles through GDAL (files past the in-memory limit, BigTIFF, GeoTIFF with
// a georeference or overviews, URLs); or not at all: a TIFF declaring far
// more pixels than its data can hold is broken, not big.
enum class LayerRoute
{
    InMemory,
    Tiled,
    Refused
};

// A name that is a URL (http, https, ftp, s3) or one of GDAL's virtual paths.
bool isLayerUrl(const QString &name);

// The name as it may be shown: a URL without the user name and password
// it may carry.
QString layerAddress(const QString &name);
// What names a layer in a title: a file's name; for a URL the last part of
// its path that is not a tile template's placeholder, and its host.
QString layerTitleName(const QString &name);
// What a served layer's open error (GDAL's message) says happened, as the
// end of "Could not load the specified file, ..."; empty when it says
// nothing a user can act on.
QString servedLayerFailure(const QString &error);

// Chooses the route from the name and the file's header; reads no pixels.
LayerRoute layerRoute(const QString &name);

// The largest layer read whole, counted as a 32-bit pixel buffer (bytes).
// Tests lower it to send small files down the tiled route.
qint64 inMemoryLayerLimit();
void setInMemoryLayerLimit(qint64 bytes);

// Whether the in-memory reader knows the file's format (TIFF, or one of
// the toolkit's): then its refusal stands, and GDAL is not asked instead.
bool inMemoryFormat(const QString &name);

// Opens a file or URL as a tiled layer; null, with *error (when given)
// saying why, when it cannot be opened.
std::unique_ptr<TiledLayer> openTiledLayer(const QString &nameOrUrl, QString *error = nullptr);

// Reads the headers of served layers (URLs) on threads it owns, while the
// caller's event loop keeps turning, so that a slow or silent server never
// freezes the window; the next openTiledLayer of that name takes what it
// opened, or its error, at once. An opening whose wait was cut short (the
// application quits) is left to end by itself; the destructor joins every
// thread it started, those too, and drops what nobody took.
class ServedOpener : public QObject
{
    Q_OBJECT

public:
    explicit ServedOpener(QObject *parent = nullptr);
    ~ServedOpener() override;

    // Waits for the opening of `url`, the event loop turning until the
    // worker's end arrives (queued). False when the wait was cut short or
    // another such wait is under way.
    bool prepare(const QString &url);

private:
    struct Opening;
    bool m_waiting = false;
    // What it opened that no openTiledLayer took yet goes with it.
    QStringList m_prepared;
    // Openings whose waits were cut short; joined when this goes.
    std::vector<std::unique_ptr<Opening>> m_abandoned;
};

// Replaces what openTiledLayer opens with (an empty function restores GDAL).
using TiledLayerOpener = std::function<std::unique_ptr<TiledLayer>(const QString &, QString *)>;
void setTiledLayerOpener(TiledLayerOpener opener);

#endif

#include "JournalFormat.h"

#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

const char magic[8] = {'Q', 'L', 'E', 'D', 'J', 'R', 'N', 'L'};
const quint32 recordSync = 0x314A5251; // "QRJ1" read little-endian
// A length field beyond these is damage, not data: nothing that large is ever written.
const quint32 maxHeaderBytes = 1u << 20;
const quint32 maxRecordBytes = 64u << 20;
const quint32 maxFiles = 16;
// What one Pixels entry may hold; larger areas are journalled in bands.
const qint64 maxEntryPixels = qint64(JournalFormat::MaxPixels);
const int headerPrefix = 8 + 4 + 4 + 4; // magic, version, length, CRC
const int recordPrefix = 4 + 4 + 4 + 4; // sync, length, sequence, CRC

quint32 crcTable[256];

void makeCrcTable()
{
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}

// CRC-32 (IEEE), continued from `crc`.
quint32 crc32(const char *data, qint64 size, quint32 crc = 0)
{
    static std::once_flag once;
    std::call_once(once, makeCrcTable);
    crc = ~crc;
    for (qint64 i = 0; i < size; ++i)
        crc = crcTable[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put64(QByteArray &out, qint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

void putBytes(QByteArray &out, const QByteArray &bytes)
{
    put32(out, quint32(bytes.size()));
    out.append(bytes);
}

// Reads little-endian fields from a bounded buffer; past the end every read
// fails and leaves the reader failed.
class Reader
{
public:
    Reader(const char *data, qint64 size) : p(data), left(size) {}

    bool ok() const { return good; }
    bool atEnd() const { return good && left == 0; }

    quint32 u32()
    {
        if (!take(4))
            return 0;
        return qFromLittleEndian<quint32>(p - 4);
    }
    qint64 i64()
    {
        if (!take(8))
            return 0;
        return qFromLittleEndian<qint64>(p - 8);
    }
    quint8 u8()
    {
        if (!take(1))
            return 0;
        return quint8(p[-1]);
    }
    quint16 u16()
    {
        if (!take(2))
            return 0;
        return qFromLittleEndian<quint16>(p - 2);
    }
    QByteArray bytes(quint32 limit)
    {
        const quint32 n = u32();
        if (!good || n > limit || qint64(n) > left) {
            good = false;
            return QByteArray();
        }
        QByteArray out(p, int(n));
        take(n);
        return out;
    }

private:
    bool take(qint64 n)
    {
        if (!good || n > left) {
            good = false;
            return false;
        }
        p += n;
        left -= n;
        return true;
    }

    const char *p;
    qint64 left;
    bool good = true;
};

// Pixels: the fixed part, then the count of edits and the colours, compressed.
QByteArray encodePixels(const JournalEntry &e)
{
    QByteArray out(28, '\0');
    out[0] = char(e.kind);
    out[1] = char(e.layer);
    char *p = out.data() + 8;
    for (const int v : {e.rect.x(), e.rect.y(), e.rect.width(), e.rect.height()}) {
        qToLittleEndian(quint32(v), p);
        p += 4;
    }
    put32(out, e.edits);
    const QImage pixels = e.pixels.convertToFormat(QImage::Format_RGB32);
    QByteArray raw;
    raw.reserve(qsizetype(pixels.width()) * pixels.height() * 4);
    for (int y = 0; y < pixels.height(); ++y)
        raw.append(reinterpret_cast<const char *>(pixels.constScanLine(y)), qsizetype(pixels.width()) * 4);
    out += qCompress(raw, 1);
    return out;
}

bool decodePixels(const char *data, qint64 size, JournalEntry *e)
{
    Reader r(data, size);
    e->kind = JournalEntry::Kind(r.u8());
    e->layer = r.u8();
    r.u16();
    r.u32();
    const int x = int(r.u32());
    const int y = int(r.u32());
    const int w = int(r.u32());
    const int h = int(r.u32());
    const quint32 vertices = r.u32();
    e->edits = r.u32();
    const qint64 packed = size - 32;
    // No history holds anywhere near 2^24 edits: a count beyond is damage.
    if (!r.ok() || vertices != 0 || e->edits > (1u << 24) || w <= 0 || h <= 0 || qint64(w) * h > maxEntryPixels
        || packed < 4)
        return false;
    // qUncompress allocates what the first four bytes claim: they must claim the rectangle.
    const qint64 expected = qint64(w) * h * 4;
    if (qFromBigEndian<quint32>(data + 32) != quint32(expected))
        return false;
    const QByteArray raw = qUncompress(reinterpret_cast<const uchar *>(data + 32), qsizetype(packed));
    if (raw.size() != expected)
        return false;
    e->rect = QRect(x, y, w, h);
    e->pixels = QImage(w, h, QImage::Format_RGB32);
    for (int row = 0; row < h; ++row)
        std::memcpy(e->pixels.scanLine(row), raw.constData() + qint64(row) * w * 4, size_t(w) * 4);
    return true;
}

QByteArray encodeEntry(const JournalEntry &e)
{
    if (e.kind == JournalEntry::Pixels)
        return encodePixels(e);
    QByteArray out(int(28 + 8 * e.vertices.size()), Qt::Uninitialized);
    char *p = out.data();
    auto put = [&p](quint32 v) {
        qToLittleEndian(v, p);
        p += 4;
    };
    *p++ = char(e.kind);
    *p++ = char(e.layer);
    qToLittleEndian(e.width, p);
    p += 2;
    put(e.colour);
    put(quint32(e.rect.x()));
    put(quint32(e.rect.y()));
    put(quint32(e.rect.width()));
    put(quint32(e.rect.height()));
    put(quint32(e.vertices.size()));
    for (const QPoint &v : e.vertices) {
        put(quint32(v.x()));
        put(quint32(v.y()));
    }
    return out;
}

bool decodeEntry(const char *data, qint64 size, JournalEntry *e)
{
    Reader r(data, size);
    const quint8 kind = r.u8();
    if (kind < JournalEntry::Stroke || kind > JournalEntry::Pixels)
        return false;
    if (kind == JournalEntry::Pixels)
        return decodePixels(data, size, e);
    e->kind = JournalEntry::Kind(kind);
    e->layer = r.u8();
    e->width = r.u16();
    e->colour = r.u32();
    const int x = int(r.u32());
    const int y = int(r.u32());
    const int w = int(r.u32());
    const int h = int(r.u32());
    // The writer's rectangles have no negative sides and end within the
    // ints (both edges Qt works out); one that does not was damaged.
    auto fits = [](qint64 v) { return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max(); };
    if (w < 0 || h < 0 || !fits(qint64(x) + w) || !fits(qint64(x) + w - 1) || !fits(qint64(y) + h)
        || !fits(qint64(y) + h - 1))
        return false;
    e->rect = QRect(x, y, w, h);
    const quint32 n = r.u32();
    // The count must match the bytes that are there, before anything is reserved.
    if (!r.ok() || qint64(n) * 8 != size - 28)
        return false;
    e->vertices.clear();
    e->vertices.reserve(n);
    for (quint32 i = 0; i < n; ++i) {
        const int vx = int(r.u32());
        const int vy = int(r.u32());
        e->vertices.emplace_back(vx, vy);
    }
    return r.atEnd();
}

} // namespace

QByteArray JournalFormat::header(const QVector<EditJournal::FileIdentity> &files)
{
    QByteArray payload;
    put64(payload, QDateTime::currentMSecsSinceEpoch());
    put32(payload, quint32(files.size()));
    for (const EditJournal::FileIdentity &f : files) {
        putBytes(payload, f.path.toUtf8());
        put64(payload, f.size);
        put64(payload, f.modifiedMs);
        putBytes(payload, f.hash);
        put32(payload, quint32(f.layerSize.width()));
        put32(payload, quint32(f.layerSize.height()));
    }
    QByteArray out(magic, sizeof magic);
    put32(out, EditJournal::FormatVersion);
    put32(out, quint32(payload.size()));
    put32(out, crc32(payload.constData(), payload.size()));
    out.append(payload);
    return out;
}

QByteArray JournalFormat::record(const JournalEntry &entry, quint32 sequence)
{
    const QByteArray payload = encodeEntry(entry);
    QByteArray out;
    out.reserve(recordPrefix + payload.size());
    put32(out, recordSync);
    put32(out, quint32(payload.size()));
    put32(out, sequence);
    // The CRC covers the length and the sequence number as well as the payload.
    quint32 crc = crc32(out.constData() + 4, 8);
    crc = crc32(payload.constData(), payload.size(), crc);
    put32(out, crc);
    out.append(payload);
    return out;
}

EditJournal::Recovered JournalFormat::read(const QString &path)
{
    EditJournal::Recovered result;
    QFile file(path);
    if (!file.exists())
        return result;
    result.found = true;
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const qint64 size = file.size();
    if (size < headerPrefix)
        return result;
    // Mapped, not read: a huge or garbled file costs no memory of its own.
    const char *data = reinterpret_cast<const char *>(file.map(0, size));
    QByteArray whole;
    if (!data) {
        whole = file.readAll();
        if (whole.size() != size)
            return result;
        data = whole.constData();
    }

    if (std::memcmp(data, magic, sizeof magic) != 0)
        return result;
    Reader prefix(data + 8, 12);
    result.version = prefix.u32();
    const quint32 headerLength = prefix.u32();
    const quint32 headerCrc = prefix.u32();
    if (result.version < 1 || result.version > EditJournal::FormatVersion || headerLength > maxHeaderBytes || headerLength > size - headerPrefix)
        return result;
    const char *header = data + headerPrefix;
    if (crc32(header, headerLength) != headerCrc)
        return result;
    Reader h(header, headerLength);
    h.i64(); // when the journal was begun
    const quint32 fileCount = h.u32();
    if (!h.ok() || fileCount > maxFiles)
        return result;
    for (quint32 i = 0; i < fileCount; ++i) {
        EditJournal::FileIdentity f;
        f.path = QString::fromUtf8(h.bytes(maxHeaderBytes));
        f.size = h.i64();
        f.modifiedMs = h.i64();
        f.hash = h.bytes(1024);
        const int w = int(h.u32());
        const int hgt = int(h.u32());
        f.layerSize = QSize(w, hgt);
        result.files.append(f);
    }
    if (!h.atEnd()) {
        result.files.clear();
        return result;
    }
    result.valid = true;

    // Records: the whole ones up to the first damage are kept. An edit after
    // a lost one would be replayed onto a picture the user never saw, so
    // what follows the damage only counts towards `lost`.
    qint64 at = headerPrefix + qint64(headerLength);
    result.validBytes = at;
    bool damaged = false;
    qint64 highestSeq = -1;
    while (at < size) {
        bool framed = false;
        quint32 length = 0;
        if (size - at >= recordPrefix) {
            Reader r(data + at, recordPrefix);
            const quint32 sync = r.u32();
            length = r.u32();
            const quint32 seq = r.u32();
            const quint32 crc = r.u32();
            if (sync == recordSync && length <= maxRecordBytes && length <= size - at - recordPrefix) {
                const char *payload = data + at + recordPrefix;
                quint32 check = crc32(data + at + 4, 8);
                check = crc32(payload, length, check);
                JournalEntry entry;
                if (check == crc && decodeEntry(payload, length, &entry)) {
                    framed = true;
                    if (!damaged && seq == result.entries.size()) {
                        result.entries.push_back(std::move(entry));
                        result.validBytes = at + recordPrefix + length;
                    } else {
                        damaged = true;
                    }
                    highestSeq = std::max<qint64>(highestSeq, seq);
                }
            }
        }
        if (framed) {
            at += recordPrefix + length;
            continue;
        }
        // Damage: look for the next record that frames, so that the records
        // behind it are counted as lost rather than guessed at.
        damaged = true;
        const char *next = nullptr;
        for (qint64 p = at + 1; p + 4 <= size; ++p)
            if (qFromLittleEndian<quint32>(data + p) == recordSync) {
                next = data + p;
                break;
            }
        if (!next) {
            // A torn tail: at least the record it began.
            highestSeq = std::max<qint64>(highestSeq, qint64(result.entries.size()));
            break;
        }
        at = next - data;
    }
    if (damaged) {
        // Every lost record lay behind the last whole one, whatever number a
        // damaged one claims: no more of them than the bytes there could hold.
        const qint64 room = std::max<qint64>((size - result.validBytes) / (recordPrefix + 28), 1);
        result.lost = int(std::clamp<qint64>(highestSeq + 1 - qint64(result.entries.size()), 1, room));
    }
    return result;
}

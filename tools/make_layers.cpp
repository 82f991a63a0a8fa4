// make_layers: draws the default layers, one fictional harbour town seen twice: as a street map and
// as an aerial photo of the same ground. Both are rendered from one geometric model of the town in
// normalised coordinates (0..1 across the image), so every street, block, pier and park sits at the
// same relative position in both images.
//
// Usage:  make_layers <output-dir> [seed]
//   writes <output-dir>/seattleMap.jpg   (1536 x 1536)
//          <output-dir>/seattlePhoto.jpg (2048 x 2048)
//   The same seed always gives the same town (default seed 1851).
// The committed default layers were made from the repository root with:
//   build/<dir>/make_layers layerImages/Seattle 1851

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QRegion>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Builds a fictional harbour town from a seed and renders it twice: once as a flat street map and
// once as a shaded aerial photo, each written as a JPEG. The Town constructor runs a fixed
// sequence of build steps that all draw from one seeded generator. These steps fill plain vectors
// of roads, blocks, buildings, trees, boats and labels in normalised coordinates, and later steps
// read what earlier ones made. renderMap and renderPhoto only read that model, scaling the painter
// by the image size. The photo uses its own generators, so drawing never changes the geometry.
// main parses the arguments, builds one Town and hands it to both renderers.
const double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Deterministic randomness: a seeded xorshift64* and a hashed lattice noise. No time, no
// std distributions, so a seed gives the same town everywhere.

class Rng {
public:
    // Scrambles the seed through three xorshift-and-multiply rounds before use. The final OR with
    // 1 makes the state odd and so nonzero, because a xorshift state of zero would stay zero
    // forever.
    explicit Rng(uint64_t seed)
    {
        uint64_t z = seed + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        m_s = (z ^ (z >> 31)) | 1u;
    }
    // One xorshift64* step: three shift-xor updates of the state, then a multiply applied only to
    // the returned value. Each shift-xor step is invertible, so a nonzero state never becomes
    // zero.
    uint64_t next()
    {
        m_s ^= m_s >> 12;
        m_s ^= m_s << 25;
        m_s ^= m_s >> 27;
        return m_s * 0x2545F4914F6CDD1Dull;
    }
    // Keeps the top 53 bits and divides by 2 to the 53rd. The result is a double in [0, 1) that
    // can never equal 1.
    double uni() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Each call consumes exactly one draw. Example: range(0.2, 1.0) with uni() = 0.5 gives 0.6.
    double range(double a, double b) { return a + (b - a) * uni(); }
    // For n <= 0 this returns 0 without drawing, so the sequence does not advance. Otherwise it is
    // floor(uni() * n), clamped to n - 1 against rounding. Example: n = 4 and uni() = 0.6 gives 2.
    int below(int n) { return n <= 0 ? 0 : std::min(n - 1, int(uni() * n)); }
    // Because uni() lies in [0, 1), p <= 0 is never true and p >= 1 is always true.
    bool chance(double p) { return uni() < p; }
    // Roughly normal with unit deviation (sum of four uniforms).
    double normal() { return (uni() + uni() + uni() + uni() - 2.0) * 1.7320508; }

private:
    // Made nonzero by the constructor and kept nonzero by next().
    uint64_t m_s;
};

// Hashes an integer lattice point and a seed to a value in [0, 1). The coordinates and seed are
// multiplied and xored into 32 bits, mixed by alternating shifts and multiplies, and the low 24
// bits are divided by 2 to the 24th. Negative coordinates work because conversion to uint32_t
// wraps modulo 2 to the 32nd.
double lattice(int x, int y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ (seed * 0xcb1ab31fu + 0x165667b1u);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    h *= 0x27d4eb2du;
    h ^= h >> 16;
    return double(h & 0xffffffu) / double(0x1000000);
}

// Bilinear blend of the four lattice values around (x, y). Each fraction first passes through the
// smoothstep 3t^2 - 2t^3, which has zero slope at 0 and 1, so cell edges show no creases. floor
// keeps negative inputs right: x = -0.3 gives cell -1 with fx = 0.7. Example: at (2.5, 7.0) sx =
// 0.5 and sy = 0, so the result is the mean of lattice(2,7) and lattice(3,7).
double valueNoise(double x, double y, uint32_t seed)
{
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const int xi = int(fx0), yi = int(fy0);
    const double fx = x - fx0, fy = y - fy0;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const double a = lattice(xi, yi, seed), b = lattice(xi + 1, yi, seed);
    const double c = lattice(xi, yi + 1, seed), d = lattice(xi + 1, yi + 1, seed);
    const double top = a + (b - a) * sx, bottom = c + (d - c) * sx;
    return top + (bottom - top) * sy;
}

// Sums octaves of value noise, each at 2.03 times the previous frequency and half its amplitude,
// with its own seed offset. Dividing by the summed amplitudes keeps the result in [0, 1). Example:
// three octaves weigh 0.5, 0.25 and 0.125, and the sum is divided by 0.875.
double fbm(double x, double y, uint32_t seed, int octaves)
{
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * valueNoise(x, y, seed + uint32_t(o) * 1013u);
        norm += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

double sq(double v) { return v * v; }
double dot(QPointF a, QPointF b) { return a.x() * b.x() + a.y() * b.y(); }
double len(QPointF a) { return std::sqrt(dot(a, a)); }
// A zero vector returns (1, 0) instead of dividing by zero, so a degenerate segment still yields a
// usable direction.
QPointF unit(QPointF a)
{
    const double l = len(a);
    return l > 0 ? a / l : QPointF(1, 0);
}

// Shoelace formula, including the closing edge, because the modulo wraps the last vertex back to
// the first. The absolute value makes the result independent of winding. Example: the unit square
// (0,0),(1,0),(1,1),(0,1) sums to 2, which gives 1. An empty polygon gives 0.
double polygonArea(const QPolygonF &p)
{
    double a = 0;
    for (int i = 0; i < p.size(); ++i) {
        const QPointF &s = p[i], &t = p[(i + 1) % p.size()];
        a += s.x() * t.y() - t.x() * s.y();
    }
    return std::fabs(a) * 0.5;
}

// Adds the shoelace areas of the path's fill polygons. buildBlocks uses it only as a ratio against
// a cell's area.
double pathArea(const QPainterPath &path)
{
    double a = 0;
    for (const QPolygonF &p : path.toFillPolygons())
        a += polygonArea(p);
    return a;
}

// Outline of a band of the given total width around the path, with round joins and flat ends by
// default. It turns centre lines into areas that can join the union and subtraction operations on
// regions.
QPainterPath strokeOf(const QPainterPath &path, double width, Qt::PenCapStyle cap = Qt::FlatCap)
{
    QPainterPathStroker s;
    s.setWidth(width);
    s.setCapStyle(cap);
    s.setJoinStyle(Qt::RoundJoin);
    return s.createStroke(path);
}

// Builds an open path through the points in order, and an empty path for empty input. Unlike
// polygonPath it never closes, so a stroke does not draw a segment back to the start.
QPainterPath polylinePath(const QPolygonF &line)
{
    QPainterPath p;
    if (line.isEmpty())
        return p;
    p.moveTo(line.first());
    for (int i = 1; i < line.size(); ++i)
        p.lineTo(line[i]);
    return p;
}

// Builds a closed path so that a polygon can take part in path set operations, fills and
// containment tests.
QPainterPath polygonPath(const QPolygonF &poly)
{
    QPainterPath p;
    p.addPolygon(poly);
    p.closeSubpath();
    return p;
}

// ---------------------------------------------------------------------------------------------
// The town model. Everything is in normalised coordinates: x to the east, y to the south,
// the image spans 0..1 both ways. Lengths are in the same unit (1 unit is about 4 km).

enum class RoadClass { Local, Arterial, Highway };
// Sets how buildBuildings lays out a block, which roof colours roofColour picks, and how both
// renderers tint the ground.
enum class Zone { Downtown, Residential, Industrial };

// Full paved widths in model units. The painters are scaled to the image, so these serve directly
// as pen widths. kSidewalk is added on each side of a street when cells are shrunk into blocks and
// when the photo draws pavements.
const double kLocalWidth = 0.0055;
const double kArterialWidth = 0.0085;
const double kHighwayWidth = 0.0125;
const double kSidewalk = 0.0014;

// The trailing return covers values outside the enum, which the switch does not handle.
double roadWidth(RoadClass c)
{
    switch (c) {
    case RoadClass::Local: return kLocalWidth;
    case RoadClass::Arterial: return kArterialWidth;
    case RoadClass::Highway: return kHighwayWidth;
    }
    return kLocalWidth;
}

// A street grid: u along ex, v along ey.
struct Grid {
    QPointF origin;
    // Rotation in radians. ex points along the angle, and ey is ex turned a quarter turn, which
    // appears clockwise on screen because y runs south.
    double angle = 0;
    // Street spacing: u-family line i lies at u = i * su, and v-family line j at v = j * sv.
    double su = 0.04, sv = 0.03;
    QPointF ex() const { return {std::cos(angle), std::sin(angle)}; }
    QPointF ey() const { return {-std::sin(angle), std::cos(angle)}; }
    QPointF world(double u, double v) const { return origin + ex() * u + ey() * v; }
    // Inverse of world(), found by projecting onto the two orthonormal axes, so local(world(u, v))
    // gives back (u, v).
    QPointF local(QPointF p) const { return {dot(p - origin, ex()), dot(p - origin, ey())}; }
};

// One street grid and the regions that limit it. area is set when the district is made, and the
// three clip regions are derived from it in buildDistricts once parks, landmarks and water exist.
struct District {
    Grid grid;
    QPainterPath area;       // the district's ground
    QPainterPath localClip;  // where its local streets may run
    QPainterPath bridgeClip; // where its arterials may run (land and the canal)
    QPainterPath buildable;  // where blocks may lie
    // Every artU-th u line and artV-th v line is an arterial, and the phases shift which index
    // counts. Example: artU = 3 with phaseU = 1 makes i = -2, 1, 4, 7 arterials.
    int artU = 4, artV = 5, phaseU = 0, phaseV = 0;
    bool downtown = false;
};

// One street as a polyline. Grid streets are single lines across the whole district; the clip
// region, not the line, decides where the street appears.
struct Road {
    QPolygonF line;
    RoadClass cls = RoadClass::Local;
    QString name;
    int clip = -1;                // index into Town::clips, -1 for none
    std::vector<QPointF> spots;   // candidate label centres
};

// A grid cell that survived buildBlocks. area is the cell cut by the district's buildable region,
// and cell is the whole rectangle before that cut.
struct Block {
    QPainterPath area;
    QPolygonF cell; // inner rectangle in world coordinates
    Zone zone = Zone::Residential;
    // park is set only in residential blocks and plaza only in downtown ones, and City Hall's
    // block clears park, so the two never both hold.
    bool park = false;
    bool plaza = false;
    // Index into Town::districts, giving the grid that buildBuildings lays out along.
    int district = 0;
};

// A footprint plus a height. In the photo the height is the shadow length in model units, and
// gable selects a two-pitch roof.
struct Building {
    QPolygonF poly; // four corners
    double height = 0.002;
    QColor roof;
    bool gable = false;
    int units = 0; // rooftop plant boxes
};

// c and r are the crown centre and radius. tone in [0, 1) picks the crown colour in drawTreeCrown.
struct Tree {
    QPointF c;
    double r = 0.002;
    double tone = 0.5;
};

// shed adds a roofed building on the pier; dock marks thin floating docks, drawn lighter and with
// a shorter shadow.
struct Pier {
    QPolygonF poly;
    bool shed = false;
    bool dock = false; // thin floating dock
};

// angle is the bow heading in radians, with y running south. moving boats get a wake in the photo.
struct Boat {
    QPointF c;
    double angle = 0;
    double length = 0.006;
    bool moving = false;
    int kind = 0; // 0 yacht, 1 motor boat, 2 ferry, 3 freighter
};

struct Container {
    QPolygonF poly;
    QColor colour;
};

// base is where both crane rectangles and the jib shadow are placed.
struct Crane {
    QPointF base;
    double angle;
};

// angle is the heading. The photo draws each car as a rectangle length long and 0.45 of that wide.
struct Car {
    QPointF c;
    double angle;
    QColor colour;
    double length;
};

struct Park {
    QPainterPath area;
    QString name;
};

// pos is in model units and angle in radians. size multiplies the base font size that renderMap
// picks for the style.
struct AreaLabel {
    QString text;
    QPointF pos;
    int style; // 0 district, 1 water, 2 park, 3 landmark
    double angle = 0;
    double size = 1;
};

enum class LandmarkKind { Stadium, Lighthouse, Market, CityHall, Ferry };

// shape is both the drawn footprint and the area that district clips and addBuilding keep clear.
// pos is the centre and label anchor.
struct Landmark {
    LandmarkKind kind;
    QString name;
    QPointF pos;
    QPainterPath shape;
};

// Holds the whole model as public data for the renderers. Everything is built in the constructor,
// each build step appends to these containers, and several steps read what an earlier one left.
class Town {
public:
    explicit Town(uint64_t seed);

    // Gives the x of the sound's shoreline at height y. Water lies to the west of it and land to
    // the east.
    double shoreX(double y) const;
    QPointF shoreNormal(double y) const; // pointing inland
    // Gives the x of the highway's centre line at height y.
    double highwayX(double y) const;

    // sound, canal and lake are the water bodies, and terminal is filled land. water is their
    // union minus the terminal, and land is a frame 0.05 beyond the image minus water.
    QPainterPath sound, canal, lake, terminal, water, land;
    QPolygonF shoreLine;
    QPolygonF shoreRoadLine;
    QPolygonF highwayLine;
    QPolygonF canalLine;
    // Index 0 is land plus canal. Each district then adds its localClip and bridgeClip, so
    // district di uses indexes 1 + 2*di and 2 + 2*di.
    std::vector<QPainterPath> clips;
    std::vector<District> districts;
    std::vector<Road> roads;
    std::vector<Block> blocks;
    std::vector<Park> parks;
    QPainterPath parkGround;
    QPainterPath footpaths;
    std::vector<Building> buildings;
    std::vector<Tree> trees;
    std::vector<Pier> piers;
    std::vector<Boat> boats;
    std::vector<Container> containers;
    std::vector<Crane> cranes;
    std::vector<Car> cars;
    std::vector<Landmark> landmarks;
    std::vector<AreaLabel> labels;
    QPolygonF ferryRoute;

private:
    void buildWater();
    void buildDistricts();
    void buildRoads();
    void buildParks();
    void buildBlocks();
    void buildLandmarks();
    void buildBuildings();
    void buildPiersAndBoats();
    void buildTerminal();
    void buildTrees();
    void buildCars();
    void buildLabels();

    void addBuilding(const Block &b, const QPolygonF &poly, double height, const QColor &roof, bool gable);
    QColor roofColour(Zone z);

    // The one generator behind the whole model. Steps draw from it in constructor order, so
    // adding, removing or moving a draw changes everything after it for the same seed.
    Rng m_rng;
    // Random phases, drawn first. shoreX reads the first three and the lake outline the next two.
    double m_phase[6];
    QPainterPath m_noBuild; // roads, landmarks and the like
};

// Maps a rectangle given in grid coordinates to world corners in the order (u0,v0), (u1,v0),
// (u1,v1), (u0,v1). Corners 0 and 2 are opposite, and callers average them to find the centre.
QPolygonF rectPoly(const Grid &g, double u0, double v0, double u1, double v1)
{
    return QPolygonF({g.world(u0, v0), g.world(u1, v0), g.world(u1, v1), g.world(u0, v1)});
}

// Builds a rectangle centred at c with its length along angle. Edge 0 to 1 is the length and edge
// 0 to 3 the width, and drawRoof, the pier sheds and the market roof line all rely on this order.
QPolygonF orientedRect(QPointF c, double angle, double length, double width)
{
    const QPointF a(std::cos(angle), std::sin(angle)), b(-std::sin(angle), std::cos(angle));
    const QPointF h = a * (length / 2), w = b * (width / 2);
    return QPolygonF({c - h - w, c + h - w, c + h + w, c - h + w});
}

// The step order follows data needs. Parks and landmarks come before districts, which subtract
// them. Blocks come before buildings, because City Hall becomes a landmark that addBuilding
// avoids. Buildings and roads come before trees, which are culled against them, and labels come
// last. The order also fixes the random sequence, so swapping steps changes the town for a given
// seed.
Town::Town(uint64_t seed) : m_rng(seed)
{
    for (double &p : m_phase)
        p = m_rng.range(0, 2 * kPi);
    buildWater();
    buildParks();
    buildLandmarks();
    buildDistricts();
    buildRoads();
    buildBlocks();
    buildTerminal();
    buildBuildings();
    buildPiersAndBoats();
    buildTrees();
    buildCars();
    buildLabels();
}

// A base line at x = 0.305 plus three sine ripples whose combined size is at most 0.031. Near y =
// 0.27 a Gaussian term pulls the shore up to 0.11 west, forming the point with the park and
// lighthouse. Near y = 0.655 another pushes it 0.065 east, forming a bay.
double Town::shoreX(double y) const
{
    return 0.305 + 0.018 * std::sin(2 * kPi * 0.9 * y + m_phase[0]) + 0.010 * std::sin(2 * kPi * 2.3 * y + m_phase[1])
        + 0.003 * std::sin(2 * kPi * 7.1 * y + m_phase[2]) - 0.11 * std::exp(-sq((y - 0.27) / 0.05))
        + 0.065 * std::exp(-sq((y - 0.655) / 0.06));
}

// A central difference over ±0.001 gives dx/dy. (1, -dx/dy) is perpendicular to the tangent
// (dx/dy, 1) and always has a positive x, so it points inland. Example: a shore running due south
// gives (1, 0).
QPointF Town::shoreNormal(double y) const
{
    const double d = (shoreX(y + 0.001) - shoreX(y - 0.001)) / 0.002;
    return unit(QPointF(1, -d));
}

// Moves i up while y lies beyond ys[i+1], then evaluates the uniform Catmull-Rom cubic on
// xs[i-1..i+2]. Starting at 1 gives the curve a point before the segment. Example: y = 0.47 stops
// at i = 3 (0.36 to 0.58) with t = 0.5. There the curve passes between 0.628 and 0.640.
double Town::highwayX(double y) const
{
    // Catmull-Rom through a few control points, y ascending.
    static const double ys[] = {-0.20, -0.05, 0.18, 0.36, 0.58, 0.80, 1.05, 1.20};
    static const double xs[] = {0.73, 0.715, 0.668, 0.628, 0.640, 0.655, 0.690, 0.70};
    int i = 1;
    while (i < 6 && y > ys[i + 1])
        ++i;
    const double t = std::clamp((y - ys[i]) / (ys[i + 1] - ys[i]), 0.0, 1.0);
    const double p0 = xs[i - 1], p1 = xs[i], p2 = xs[i + 1], p3 = xs[i + 2];
    return 0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t + (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
}

// Samples the shore every 0.002 from just north of the frame to just south of it. Then it makes
// the canal as a stroked cubic, the lake as a wobbled ellipse and the terminal as a quadrilateral
// in the sound. water and land are derived last, so every later step sees the terminal as land.
void Town::buildWater()
{
    QPolygonF soundPoly;
    for (double y = -0.03; y <= 1.03; y += 0.002) {
        shoreLine << QPointF(shoreX(y), y);
        soundPoly << QPointF(shoreX(y), y);
        // The shore road runs 0.0135 inland, parallel to the shore.
        shoreRoadLine << QPointF(shoreX(y), y) + shoreNormal(y) * 0.0135;
    }
    // Closes the sound along x = -0.05, just beyond the west edge.
    soundPoly << QPointF(-0.05, 1.03) << QPointF(-0.05, -0.03);
    sound = polygonPath(soundPoly);

    // The ship canal from the sound to the lake.
    QPainterPath c;
    // The mouth starts 0.01 west of the shore, inside the sound, so the stroked canal overlaps the
    // sound with no dry gap.
    const QPointF mouth(shoreX(0.152) - 0.01, 0.152);
    c.moveTo(mouth);
    c.cubicTo(QPointF(0.44, 0.172), QPointF(0.58, 0.100), QPointF(0.745, 0.118));
    canalLine = c.toFillPolygon();
    // The stroked canal is 0.021 wide.
    canal = strokeOf(c, 0.021);

    QPolygonF lakePoly;
    const QPointF lc(0.865, 0.085);
    // Samples an ellipse 0.145 by 0.072 around (0.865, 0.085) at 180 angles, with its radius
    // varied by up to ±10% through sines of 3 and 5 lobes.
    for (int i = 0; i < 180; ++i) {
        const double a = 2 * kPi * i / 180;
        const double r = 1 + 0.06 * std::sin(3 * a + m_phase[3]) + 0.04 * std::sin(5 * a + m_phase[4]);
        lakePoly << lc + QPointF(std::cos(a) * 0.145 * r, std::sin(a) * 0.072 * r);
    }
    lake = polygonPath(lakePoly);

    // The container terminal is filled land reaching into the sound.
    QPolygonF t;
    // The shore corners sit 0.004 inland so the terminal joins the land. The outer edge lies 0.095
    // out into the sound, and the quay runs from y 0.885 to 0.968.
    t << QPointF(shoreX(0.875) + 0.004, 0.875) << QPointF(shoreX(0.875) - 0.095, 0.885)
      << QPointF(shoreX(0.875) - 0.095, 0.968) << QPointF(shoreX(0.972) + 0.004, 0.972);
    terminal = polygonPath(t);

    // The terminal is subtracted after the union, so the filled land wins over the sound, and the
    // canal and lake join it as one body.
    water = sound.united(canal).united(lake).subtracted(terminal);
    QPainterPath all;
    // The frame reaches 0.05 past the image on every side, so land and water both run off the
    // edges without a drawn border.
    all.addRect(QRectF(-0.05, -0.05, 1.1, 1.1));
    land = all.subtracted(water);

    for (double y = -0.05; y <= 1.05; y += 0.01)
        highwayLine << QPointF(highwayX(y), y);
}

// A closed 96-point ellipse whose radius varies by at most ±wobble through 2- and 5-lobe sines
// with random phases. It uses two draws. Example: wobble 0.08 gives radii between 92% and 108% of
// rx and ry.
QPainterPath blob(QPointF c, double rx, double ry, double wobble, Rng &rng)
{
    const double p1 = rng.range(0, 2 * kPi), p2 = rng.range(0, 2 * kPi);
    QPolygonF poly;
    for (int i = 0; i < 96; ++i) {
        const double a = 2 * kPi * i / 96;
        const double r = 1 + wobble * (0.6 * std::sin(2 * a + p1) + 0.4 * std::sin(5 * a + p2));
        poly << c + QPointF(std::cos(a) * rx * r, std::sin(a) * ry * r);
    }
    return polygonPath(poly);
}

// Each park is a blob cut to land, so a park that reaches the shore stops at the water, and
// parkGround collects all of them. Footpaths are random cubics across each park's bounding box and
// may run outside it. Both renderers clip them to parkGround when drawing.
void Town::buildParks()
{
    struct Spec {
        QPointF c;
        double rx, ry;
        const char *name;
    };
    const Spec specs[] = {
        {{0.245, 0.275}, 0.095, 0.062, "Harrow Point Park"},
        {{0.880, 0.178}, 0.085, 0.030, "Lakeside Park"},
        {{0.415, 0.700}, 0.032, 0.026, "Bayside Park"},
        {{0.860, 0.560}, 0.040, 0.034, "Kestrel Hill Park"},
    };
    for (const Spec &s : specs) {
        Park p;
        p.area = blob(s.c, s.rx, s.ry, 0.08, m_rng).intersected(land);
        p.name = QString::fromLatin1(s.name);
        parks.push_back(p);
        parkGround = parkGround.united(p.area);
    }
    // Winding footpaths through the larger parks.
    for (const Park &p : parks) {
        const QRectF r = p.area.boundingRect();
        // The path count grows with box area. Example: a 0.17 by 0.12 box gives int(2 + 4.49) = 6
        // paths.
        const int n = int(2 + r.width() * r.height() * 220);
        for (int k = 0; k < n; ++k) {
            QPointF a(m_rng.range(r.left(), r.right()), m_rng.range(r.top(), r.bottom()));
            QPointF b(m_rng.range(r.left(), r.right()), m_rng.range(r.top(), r.bottom()));
            QPointF c1(m_rng.range(r.left(), r.right()), m_rng.range(r.top(), r.bottom()));
            QPointF c2(m_rng.range(r.left(), r.right()), m_rng.range(r.top(), r.bottom()));
            QPainterPath path(a);
            path.cubicTo(c1, c2, b);
            footpaths.addPath(path);
        }
    }
}

// The stadium is an ellipse at a fixed spot. The lighthouse is 0.006 inland at y 0.272, the tip of
// the point from shoreX. The market is a 0.055 by 0.013 hall 0.027 inland at y 0.505, turned to
// follow the shore.
void Town::buildLandmarks()
{
    Landmark stadium{LandmarkKind::Stadium, QStringLiteral("Harbour Field"), {0.505, 0.918}, {}};
    stadium.shape.addEllipse(stadium.pos, 0.050, 0.034);
    landmarks.push_back(stadium);

    const double ly = 0.272;
    Landmark light{LandmarkKind::Lighthouse, QStringLiteral("Harrow Point Light"), QPointF(shoreX(ly), ly) + shoreNormal(ly) * 0.006, {}};
    light.shape.addEllipse(light.pos, 0.0022, 0.0022);
    landmarks.push_back(light);

    const double my = 0.505;
    const QPointF n = shoreNormal(my);
    // atan2(n.x, -n.y) is the angle of (-n.y, n.x), which is the inland normal turned a quarter
    // turn. Example: n = (1, 0) gives pi/2, so the hall runs north to south.
    const double ang = std::atan2(n.x(), -n.y()); // along the shore
    Landmark market{LandmarkKind::Market, QStringLiteral("Quay Market"), QPointF(shoreX(my), my) + n * 0.027, {}};
    market.shape = polygonPath(orientedRect(market.pos, ang, 0.055, 0.013));
    landmarks.push_back(market);
}

// Downtown is a wedge between two straight boundary lines, from the west edge to the highway at y
// 0.36 and 0.80, with the highway as its east side. It gets a rotated grid anchored at the shore,
// and everything else gets an axis-aligned grid with a random origin. The rest of the function
// builds the no-build region and derives each district's clip regions and the shared clips list.
void Town::buildDistricts()
{
    QPainterPath all;
    all.addRect(QRectF(-0.05, -0.05, 1.1, 1.1));

    QPolygonF dpoly;
    dpoly << QPointF(-0.05, 0.445);
    for (double y = 0.36; y <= 0.8001; y += 0.01)
        dpoly << QPointF(highwayX(y), y);
    dpoly << QPointF(-0.05, 0.872);

    District down;
    down.downtown = true;
    down.area = polygonPath(dpoly);
    down.grid.angle = 0.29;
    down.grid.su = 0.036;
    down.grid.sv = 0.031;
    down.grid.origin = QPointF(shoreX(0.6) + 0.024, 0.6);
    down.artU = 3;
    down.artV = 4;
    down.phaseU = 1;
    // With artV = 4, below(4) picks any one of the four possible arterial phases.
    down.phaseV = m_rng.below(4);

    District north;
    north.area = all.subtracted(down.area);
    north.grid.angle = 0;
    north.grid.su = 0.046;
    north.grid.sv = 0.0265;
    // A random origin within one block spacing gives every possible grid offset an equal chance.
    north.grid.origin = QPointF(m_rng.range(0, 0.046), m_rng.range(0, 0.0265));
    north.artU = 4;
    north.artV = 5;
    north.phaseU = m_rng.below(4);
    north.phaseV = m_rng.below(5);

    districts.push_back(down);
    districts.push_back(north);

    // Where nothing may be built: next to water, under the highway and boundary roads, landmarks.
    QPolygonF soundWide;
    // The same shoreline moved 0.0215 inland. A strip of coast stays free of blocks, and the shore
    // road at 0.0135 runs inside it.
    for (double y = -0.03; y <= 1.03; y += 0.002)
        soundWide << QPointF(shoreX(y), y) + shoreNormal(y) * 0.0215;
    soundWide << QPointF(-0.05, 1.03) << QPointF(-0.05, -0.03);
    // Scales the lake by 7% across and 12% down about its own centre, leaving a margin of free
    // ground around it.
    QPainterPath lakeWide = QTransform()
                                .translate(0.865, 0.085)
                                .scale(1.07, 1.12)
                                .translate(-0.865, -0.085)
                                .map(lake);
    QPainterPath canalPath;
    canalPath.addPolygon(canalLine);
    // The canal's margin band is 0.034 wide, against the canal's own 0.021.
    QPainterPath wet = polygonPath(soundWide).united(lakeWide).united(strokeOf(canalPath, 0.034));

    QPainterPath boundary;
    boundary.moveTo(-0.05, 0.445);
    boundary.lineTo(highwayX(0.36), 0.36);
    boundary.moveTo(-0.05, 0.872);
    boundary.lineTo(highwayX(0.80), 0.80);
    // Adds bands along the two boundary roads (road plus both sidewalks), along the highway (0.003
    // extra on each side) and the terminal.
    QPainterPath blocked = wet.united(strokeOf(boundary, kArterialWidth + 2 * kSidewalk))
                               .united(strokeOf(polylinePath(highwayLine), kHighwayWidth + 0.006))
                               .united(terminal);
    QPainterPath exclusions;
    // Only the stadium and market are cut out of the street and block regions.
    for (const Landmark &l : landmarks)
        if (l.kind == LandmarkKind::Stadium || l.kind == LandmarkKind::Market)
            exclusions = exclusions.united(l.shape);
    // Land plus canal. Roads clipped to it may cross the canal as bridges but stop at the sound
    // and lake.
    QPainterPath wetLand = land.united(canal);
    for (District &d : districts) {
        // Local streets stop at water, parks, the stadium, the market and the terminal.
        d.localClip = d.area.intersected(land).subtracted(parkGround).subtracted(exclusions).subtracted(terminal);
        d.bridgeClip = d.area.intersected(wetLand).subtracted(exclusions);
        // Buildable ground is the area minus the wet margins (which hold the water itself), road
        // bands, parks and landmarks.
        d.buildable = d.area.subtracted(blocked).subtracted(parkGround).subtracted(exclusions);
    }
    // Pushed in the order the Road::clip indexes expect: 0, then local and bridge for each
    // district in turn.
    clips.push_back(wetLand); // 0: roads that may bridge the canal
    for (const District &d : districts) {
        clips.push_back(d.localClip);
        clips.push_back(d.bridgeClip);
    }
}

// Names for the v-family streets. buildRoads shuffles indexes into this list and wraps around, so
// a name repeats only after the whole list has been used.
const char *const kStreetNames[] = {
    "Alder", "Birchfield", "Cedarholt", "Dunmore", "Ellery", "Fenwick", "Garnet", "Holloway", "Ivers",
    "Juniper", "Larkin", "Marrow", "Norcross", "Orla", "Pellam", "Quillan", "Rowan", "Sable", "Tamsin",
    "Ulric", "Vesey", "Willet", "Yarrow", "Ashby", "Brackett", "Colvin", "Dray", "Emmer", "Foss", "Gilder",
    "Harker", "Islay", "Jessup", "Kell", "Lomond", "Mallory", "Nettle", "Osier", "Penhale", "Ruskin",
    "Selwyn", "Thorne", "Upton", "Varga", "Wexley", "Aubrey", "Bellamy", "Corliss", "Danby", "Everly",
    "Farrow", "Greer", "Haddon", "Innes", "Jory", "Kinross", "Lisle", "Merritt", "Nevin", "Oakes",
};
const int kStreetNameCount = int(sizeof(kStreetNames) / sizeof(kStreetNames[0]));

// Numbers ending in 11, 12 or 13 take "th". Otherwise a last digit of 1, 2 or 3 takes "st", "nd"
// or "rd". Examples: 22 gives 22nd, 112 gives 112th and 3 gives 3rd.
QString ordinal(int n)
{
    const char *suf = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1)
            suf = "st";
        else if (n % 10 == 2)
            suf = "nd";
        else if (n % 10 == 3)
            suf = "rd";
    }
    return QString::number(n) + QLatin1String(suf);
}

// For each district, projects the corners of its local clip's bounding box into grid coordinates.
// It then lays one full-length line per grid index across that range in each direction: u lines
// become numbered avenues and v lines take shuffled names. After that it adds the two boundary
// roads, the shore road and the highway as polylines, with label spots spaced along them.
void Town::buildRoads()
{
    std::vector<int> order(kStreetNameCount);
    for (int i = 0; i < kStreetNameCount; ++i)
        order[i] = i;
    // Fisher-Yates shuffle, so the names' order depends only on the seed.
    for (int i = kStreetNameCount - 1; i > 0; --i)
        std::swap(order[i], order[m_rng.below(i + 1)]);
    int nextName = 0;
    auto takeName = [&]() { return QString::fromLatin1(kStreetNames[order[nextName++ % kStreetNameCount]]); };

    for (int di = 0; di < int(districts.size()); ++di) {
        const District &d = districts[di];
        const Grid &g = d.grid;
        const QRectF br = d.localClip.boundingRect();
        double umin = 1e9, umax = -1e9, vmin = 1e9, vmax = -1e9;
        // A rotated grid's extent over an axis-aligned box is set by the box's corners, so four
        // projections bound every point of the region.
        for (QPointF p : {br.topLeft(), br.topRight(), br.bottomLeft(), br.bottomRight()}) {
            const QPointF l = g.local(p);
            umin = std::min(umin, l.x());
            umax = std::max(umax, l.x());
            vmin = std::min(vmin, l.y());
            vmax = std::max(vmax, l.y());
        }
        const int i0 = int(std::floor(umin / g.su)), i1 = int(std::ceil(umax / g.su));
        const int j0 = int(std::floor(vmin / g.sv)), j1 = int(std::ceil(vmax / g.sv));
        int avenue = 0;
        for (int i = i0; i <= i1; ++i) {
            Road r;
            r.line << g.world(i * g.su, vmin) << g.world(i * g.su, vmax);
            // The double modulo keeps negative indexes right. Example: i = -2, phaseU = 1, artU =
            // 3 gives (-3 % 3 + 3) % 3 = 0, an arterial.
            r.cls = ((i - d.phaseU) % d.artU + d.artU) % d.artU == 0 ? RoadClass::Arterial : RoadClass::Local;
            // Locals use the district's localClip and arterials its bridgeClip, so only arterials
            // cross the canal.
            r.clip = 1 + 2 * di + (r.cls == RoadClass::Arterial ? 1 : 0);
            // Label spots sit at mid-block, between each pair of cross streets.
            for (int j = j0; j < j1; ++j)
                r.spots.push_back(g.world(i * g.su, (j + 0.5) * g.sv));
            // Number avenues from the first one that reaches land.
            bool onLand = false;
            // Samples every half block. A line that never meets the local clip is dropped without
            // a name, so avenue numbers run on without gaps across the avenues that are kept.
            for (double v = vmin; v <= vmax && !onLand; v += g.sv * 0.5)
                onLand = d.localClip.contains(g.world(i * g.su, v));
            if (!onLand)
                continue;
            ++avenue;
            // Downtown avenues start at 1st Ave, and the other district's start at 3rd Ave N.
            r.name = ordinal(avenue + (d.downtown ? 0 : 2)) + (d.downtown ? QStringLiteral(" Ave") : QStringLiteral(" Ave N"));
            roads.push_back(r);
        }
        // v lines are kept even if they never reach land, because the clip hides them. Each one
        // still takes a name.
        for (int j = j0; j <= j1; ++j) {
            Road r;
            r.line << g.world(umin, j * g.sv) << g.world(umax, j * g.sv);
            r.cls = ((j - d.phaseV) % d.artV + d.artV) % d.artV == 0 ? RoadClass::Arterial : RoadClass::Local;
            r.clip = 1 + 2 * di + (r.cls == RoadClass::Arterial ? 1 : 0);
            for (int i = i0; i < i1; ++i)
                r.spots.push_back(g.world((i + 0.5) * g.su, j * g.sv));
            r.name = takeName() + (r.cls == RoadClass::Arterial ? QStringLiteral(" Way") : QStringLiteral(" St"));
            roads.push_back(r);
        }
    }

    // Places a label spot at the midpoint of the segment where the running length first passes
    // spacing, then restarts the count. A polyline shorter than spacing gets no spots.
    auto addRoad = [&](const QPolygonF &line, RoadClass cls, const QString &name, int clip, double spacing) {
        Road r;
        r.line = line;
        r.cls = cls;
        r.name = name;
        r.clip = clip;
        double acc = 0;
        for (int i = 1; i < line.size(); ++i) {
            acc += len(line[i] - line[i - 1]);
            if (acc > spacing) {
                acc = 0;
                r.spots.push_back((line[i] + line[i - 1]) / 2);
            }
        }
        roads.push_back(r);
    };
    QPolygonF north, south;
    // Samples the two boundary lines buildDistricts uses into 41 points each, giving addRoad
    // enough segments to place spots every 0.05.
    for (int k = 0; k <= 40; ++k) {
        const double t = k / 40.0;
        north << QPointF(-0.05, 0.445) * (1 - t) + QPointF(highwayX(0.36), 0.36) * t;
        south << QPointF(-0.05, 0.872) * (1 - t) + QPointF(highwayX(0.80), 0.80) * t;
    }
    // Clip 0 lets the boundary and shore roads cross the canal, and clip -1 leaves the highway
    // unclipped.
    addRoad(north, RoadClass::Arterial, QStringLiteral("Brandt Way"), 0, 0.05);
    addRoad(south, RoadClass::Arterial, QStringLiteral("Sorrel Way"), 0, 0.05);
    addRoad(shoreRoadLine, RoadClass::Arterial, QStringLiteral("Quayside Drive"), 0, 0.045);
    addRoad(highwayLine, RoadClass::Highway, QStringLiteral("Coast Highway"), -1, 0.09);
}

// The model renderers follow; a stub main lets the model be checked on its own.

bool isArterialLine(int k, int every, int phase) { return ((k - phase) % every + every) % every == 0; }

// Any point in downtown is Downtown. Elsewhere, the south strip (y > 0.83, x < 0.80) and a band
// within 0.032 of y 0.145, west of x 0.62, are Industrial.
Zone zoneAt(QPointF p, bool downtown)
{
    if (downtown)
        return Zone::Downtown;
    if ((p.y() > 0.83 && p.x() < 0.80) || (std::fabs(p.y() - 0.145) < 0.032 && p.x() < 0.62))
        return Zone::Industrial;
    return Zone::Residential;
}

// Walks every grid cell over the buildable region's bounding box, cut to the image. Each cell is
// shrunk by half the bordering street's width plus a sidewalk on each side, and the part inside
// the buildable region is kept if it covers at least 12% of the shrunk cell. Then the whole
// downtown block nearest the civic centre becomes City Hall.
void Town::buildBlocks()
{
    for (int di = 0; di < int(districts.size()); ++di) {
        const District &d = districts[di];
        const Grid &g = d.grid;
        const QRectF br = d.buildable.boundingRect().intersected(QRectF(0, 0, 1, 1));
        double umin = 1e9, umax = -1e9, vmin = 1e9, vmax = -1e9;
        for (QPointF p : {br.topLeft(), br.topRight(), br.bottomLeft(), br.bottomRight()}) {
            const QPointF l = g.local(p);
            umin = std::min(umin, l.x());
            umax = std::max(umax, l.x());
            vmin = std::min(vmin, l.y());
            vmax = std::max(vmax, l.y());
        }
        auto half = [](bool art) { return (art ? kArterialWidth : kLocalWidth) / 2 + kSidewalk; };
        for (int i = int(std::floor(umin / g.su)); i <= int(std::ceil(umax / g.su)); ++i) {
            for (int j = int(std::floor(vmin / g.sv)); j <= int(std::ceil(vmax / g.sv)); ++j) {
                // Example: with local streets on both sides each side loses 0.00275 + 0.0014 =
                // 0.00415, so a downtown cell 0.036 wide keeps 0.0277.
                const double u0 = i * g.su + half(isArterialLine(i, d.artU, d.phaseU));
                const double u1 = (i + 1) * g.su - half(isArterialLine(i + 1, d.artU, d.phaseU));
                const double v0 = j * g.sv + half(isArterialLine(j, d.artV, d.phaseV));
                const double v1 = (j + 1) * g.sv - half(isArterialLine(j + 1, d.artV, d.phaseV));
                const QPolygonF cell = rectPoly(g, u0, v0, u1, v1);
                // A cheap bounding-box test skips cells far from any buildable ground before the
                // costlier path intersection.
                if (!d.buildable.intersects(cell.boundingRect()))
                    continue;
                const QPainterPath a = polygonPath(cell).intersected(d.buildable);
                if (pathArea(a) < 0.12 * polygonArea(cell))
                    continue;
                Block b;
                b.area = a;
                b.cell = cell;
                b.district = di;
                // The zone is judged at the centre of the surviving area's bounding box.
                b.zone = zoneAt(a.boundingRect().center(), d.downtown);
                // The && short-circuits, so the park draw is used only for residential blocks and
                // the plaza draw only for downtown ones.
                b.park = b.zone == Zone::Residential && m_rng.chance(0.03);
                b.plaza = b.zone == Zone::Downtown && m_rng.chance(0.03);
                blocks.push_back(b);
            }
        }
    }
    // City hall takes the downtown block nearest the civic centre.
    int best = -1;
    double bestD = 1e9;
    for (int k = 0; k < int(blocks.size()); ++k) {
        // Only blocks at least 90% intact count, so City Hall never lands on a block cut by water
        // or a park.
        if (blocks[k].zone != Zone::Downtown || pathArea(blocks[k].area) < 0.9 * polygonArea(blocks[k].cell))
            continue;
        const double dd = len(blocks[k].cell.boundingRect().center() - QPointF(0.47, 0.585));
        if (dd < bestD) {
            bestD = dd;
            best = k;
        }
    }
    if (best >= 0) {
        Block &b = blocks[best];
        b.plaza = true;
        b.park = false;
        // Corners 0 and 2 are opposite in rectPoly's order, so their mean is the cell centre.
        const QPointF c = (b.cell[0] + b.cell[2]) / 2;
        Landmark hall{LandmarkKind::CityHall, QStringLiteral("City Hall"), c, {}};
        const double w = len(b.cell[1] - b.cell[0]), h = len(b.cell[3] - b.cell[0]);
        const double ang = districts[b.district].grid.angle;
        // The hall is 62% by 42% of the cell, turned with the grid and moved 0.12 of the cell's
        // depth toward the v0 side.
        QPolygonF poly = orientedRect(c + QPointF(-std::sin(ang), std::cos(ang)) * (-h * 0.12), ang, w * 0.62, h * 0.42);
        hall.shape = polygonPath(poly);
        landmarks.push_back(hall);
        // Added directly, since setting plaza makes buildBuildings skip this block.
        Building bd;
        bd.poly = poly;
        bd.height = 0.006;
        bd.roof = QColor(104, 150, 132);
        bd.units = 0;
        buildings.push_back(bd);
    }
}

// Adds an independent random offset to each channel, truncated to an integer with magnitude below
// amount, then clamps to 0..255. It uses three draws.
QColor jitter(QColor c, Rng &rng, int amount)
{
    auto j = [&](int v) { return std::clamp(v + int(rng.range(-amount, amount)), 0, 255); };
    return QColor(j(c.red()), j(c.green()), j(c.blue()));
}

// Residential roofs are one of ten gable colours jittered by 10, and industrial ones one of six
// jittered by 6. Downtown roofs are one of eight greys, shifted together by up to ±7 with up to ±2
// extra on blue. That stays within 67..207, so no clamp is needed.
QColor Town::roofColour(Zone z)
{
    static const QColor gable[] = {{138, 92, 76}, {116, 94, 80}, {84, 86, 90}, {116, 118, 120}, {92, 98, 106},
                                   {104, 108, 98}, {126, 80, 66}, {156, 148, 134}, {70, 70, 74}, {132, 108, 90}};
    static const QColor flat[] = {{170, 170, 166}, {196, 196, 192}, {134, 132, 126}, {96, 96, 94},
                                  {152, 150, 144}, {118, 120, 122}, {176, 172, 162}, {78, 80, 82}};
    static const QColor works[] = {{186, 188, 188}, {204, 204, 200}, {148, 154, 160}, {150, 112, 96},
                                   {168, 168, 162}, {128, 138, 144}};
    switch (z) {
    case Zone::Residential: return jitter(gable[m_rng.below(10)], m_rng, 10);
    case Zone::Downtown: {
        const QColor c = flat[m_rng.below(8)];
        const int v = int(m_rng.range(-8, 8));
        return QColor(c.red() + v, c.green() + v, c.blue() + v + int(m_rng.range(-3, 3)));
    }
    case Zone::Industrial: return jitter(works[m_rng.below(6)], m_rng, 6);
    }
    return QColor(128, 128, 128);
}

// Rejects the footprint unless each corner lies in the block's area and it misses every landmark
// shape; the bounding-box test comes first and the exact intersection second. The caller's draws,
// roof colour included, are made before these checks. Flat roofs that pass get 0 to 4 plant units.
void Town::addBuilding(const Block &b, const QPolygonF &poly, double height, const QColor &roof, bool gable)
{
    for (const QPointF &p : poly)
        if (!b.area.contains(p))
            return;
    for (const Landmark &l : landmarks)
        if (l.shape.intersects(poly.boundingRect()) && l.shape.intersects(polygonPath(poly)))
            return;
    Building bd;
    bd.poly = poly;
    bd.height = height;
    bd.roof = roof;
    bd.gable = gable;
    bd.units = gable ? 0 : m_rng.below(5);
    buildings.push_back(bd);
}

// Skips parks and plazas, then lays out buildings inside the block's extent in grid coordinates,
// taken from its real, possibly cut, area. Downtown gets a 1–3 by 1–2 grid of towers, industrial a
// row of sheds along u, and residential houses along both long sides. Footprints that leave the
// area are dropped by addBuilding.
void Town::buildBuildings()
{
    for (const Block &b : blocks) {
        if (b.park || b.plaza)
            continue;
        const Grid &g = districts[b.district].grid;
        // Lay out within the part of the cell that is really there (water or a park may cut it).
        double a0 = 1e9, a1 = -1e9, b0 = 1e9, b1 = -1e9;
        for (const QPointF &v : b.area.toFillPolygon()) {
            const QPointF l = g.local(v);
            a0 = std::min(a0, l.x());
            a1 = std::max(a1, l.x());
            b0 = std::min(b0, l.y());
            b1 = std::max(b1, l.y());
        }
        if (b.zone == Zone::Downtown) {
            // Between 1 and 3 parts along u and 1 and 2 along v.
            const int nu = 1 + m_rng.below(3), nv = 1 + m_rng.below(2);
            std::vector<double> us{a0}, vs{b0};
            for (int k = 1; k < nu; ++k)
                us.push_back(a0 + (a1 - a0) * (k + m_rng.range(-0.2, 0.2)) / nu);
            for (int k = 1; k < nv; ++k)
                vs.push_back(b0 + (b1 - b0) * (k + m_rng.range(-0.2, 0.2)) / nv);
            us.push_back(a1);
            vs.push_back(b1);
            const QPointF centre = b.cell.boundingRect().center();
            // A Gaussian falloff from (0.44, 0.57): 1 at that point and about 0.37 at distance
            // 0.13.
            const double core = std::exp(-sq(len(centre - QPointF(0.44, 0.57)) / 0.13));
            for (int iu = 0; iu < nu; ++iu)
                for (int iv = 0; iv < nv; ++iv) {
                    if (!m_rng.chance(0.9))
                        continue;
                    const double in = m_rng.range(0.0004, 0.0014);
                    // Example: at core = 1 heights run from 0.0074 to 0.031. Far from the core
                    // they run from 0.003 to 0.009.
                    const double h = 0.003 + 0.006 * m_rng.uni() + 0.022 * core * m_rng.range(0.2, 1.0);
                    addBuilding(b, rectPoly(g, us[iu] + in, vs[iv] + in, us[iu + 1] - in, vs[iv + 1] - in), h,
                                roofColour(b.zone), false);
                }
        } else if (b.zone == Zone::Industrial) {
            // Sheds are 0.010 to 0.024 wide, stop 0.001 short of the far edge and leave gaps of
            // 0.0015 to 0.005. Each is set back 0.0008 to 0.004 from both long sides.
            double u = a0 + m_rng.range(0.0005, 0.002);
            // Stops when less than 0.006 of the block remains.
            while (u < a1 - 0.006) {
                const double w = std::min(a1 - 0.001 - u, m_rng.range(0.010, 0.024));
                const double dv0 = m_rng.range(0.0008, 0.003), dv1 = m_rng.range(0.0008, 0.004);
                if (m_rng.chance(0.85))
                    addBuilding(b, rectPoly(g, u, b0 + dv0, u + w, b1 - dv1), m_rng.range(0.0022, 0.0042),
                                roofColour(b.zone), false);
                u += w + m_rng.range(0.0015, 0.005);
            }
        } else {
            // Side 0 builds against the b0 edge and side 1 against b1, each using at most half the
            // depth.
            const double rowDepth = (b1 - b0) / 2;
            for (int side = 0; side < 2; ++side) {
                double u = a0 + m_rng.range(0.0, 0.0015);
                while (u < a1 - 0.004) {
                    // A 6% chance of a small apartment block when more than 0.016 of the row
                    // remains. It uses downtown flat-roof colours.
                    if (m_rng.chance(0.06) && a1 - u > 0.016) {
                        // A small apartment block over a few lots.
                        const double w = m_rng.range(0.011, 0.016);
                        const double dep = rowDepth * m_rng.range(0.55, 0.8);
                        const double s0 = m_rng.range(0.0006, 0.0012);
                        const double v0 = side == 0 ? b0 + s0 : b1 - s0 - dep;
                        addBuilding(b, rectPoly(g, u + 0.0006, v0, u + w - 0.0006, v0 + dep), m_rng.range(0.003, 0.005),
                                    roofColour(Zone::Downtown), false);
                        u += w;
                        continue;
                    }
                    const double lot = m_rng.range(0.0050, 0.0068);
                    const double w = lot * m_rng.range(0.56, 0.78);
                    const double dep = std::min(m_rng.range(0.0045, 0.0064), rowDepth * 0.72);
                    const double set = m_rng.range(0.0008, 0.0019);
                    // Places the house at a random offset in its lot, at least 0.0003 from each
                    // lot edge. Since w is at most 0.78 of lot, the upper bound is at least
                    // 0.0008, which keeps the range ordered.
                    const double off = m_rng.range(0.0003, lot - w - 0.0003);
                    const double v0 = side == 0 ? b0 + set : b1 - set - dep;
                    // 6% of lots stay empty, but the lot width is still stepped over.
                    if (m_rng.chance(0.94))
                        addBuilding(b, rectPoly(g, u + off, v0, u + off + w, v0 + dep), m_rng.range(0.0012, 0.0022),
                                    roofColour(b.zone), true);
                    if (m_rng.chance(0.22)) {
                        // A 0.0026 square shed 0.0012 behind the house, on the side facing the
                        // block's middle.
                        const double gv = side == 0 ? v0 + dep + 0.0012 : v0 - 0.0012 - 0.0026;
                        addBuilding(b, rectPoly(g, u + off, gv, u + off + 0.0026, gv + 0.0026), 0.0009,
                                    jitter(QColor(120, 118, 112), m_rng, 20), false);
                    }
                    u += lot;
                }
            }
        }
    }
}

// Fills the terminal's bounding box, inset 0.012 (0.016 on the east), with stacks of five rows
// 0.0021 apart, separated by 0.0035 aisles, so stacks repeat every 0.014. Slots are 0.0057 apart
// and 82% are filled. A container is kept only if all four corners lie on the terminal. Four
// cranes stand along the west quay, 0.018 apart.
void Town::buildTerminal()
{
    const QRectF r = terminal.boundingRect();
    const double x0 = r.left() + 0.012, x1 = r.right() - 0.016;
    static const QColor colours[] = {{176, 58, 46}, {46, 84, 140}, {60, 120, 78}, {206, 128, 44}, {150, 150, 150},
                                     {226, 226, 220}, {120, 60, 60}, {40, 120, 150}};
    for (double y = r.top() + 0.012; y < r.bottom() - 0.012; y += 0.0021 * 5 + 0.0035) {
        for (int row = 0; row < 5; ++row) {
            const double cy = y + row * 0.0021;
            for (double x = x0; x < x1; x += 0.0057) {
                if (!m_rng.chance(0.82))
                    continue;
                const QPolygonF poly = orientedRect(QPointF(x + 0.0027, cy + 0.001), 0, 0.0053, 0.0019);
                bool inside = true;
                for (const QPointF &p : poly)
                    inside = inside && terminal.contains(p);
                if (inside)
                    containers.push_back({poly, jitter(colours[m_rng.below(8)], m_rng, 14)});
            }
        }
    }
    for (int k = 0; k < 4; ++k)
        cranes.push_back({QPointF(r.left() + 0.0045, r.top() + 0.018 + k * 0.018), kPi});
}

void Town::buildPiersAndBoats()
{
    // The pier's base sits 0.004 inland of the shore. It runs out to sea along the reversed inland
    // normal, with its centre half a length beyond the base.
    auto pierAt = [&](double y, double length, double width) {
        const QPointF n = shoreNormal(y);
        const QPointF base = QPointF(shoreX(y), y) + n * 0.004;
        const double ang = std::atan2(-n.y(), -n.x()); // pointing out to sea
        return orientedRect(base + QPointF(std::cos(ang), std::sin(ang)) * (length / 2), ang, length, width);
    };
    // Downtown piers, the ferry pier among them.
    const double ferryY = 0.578;
    // Piers are spaced 0.026 to 0.036 apart from y 0.452. Positions within 0.02 of the ferry pier
    // or inside the bay (0.62 to 0.72) are skipped, but y still advances.
    for (double y = 0.452; y < 0.85; y += m_rng.range(0.026, 0.036)) {
        if (std::fabs(y - ferryY) < 0.02 || (y > 0.62 && y < 0.72))
            continue;
        Pier p;
        p.poly = pierAt(y, m_rng.range(0.040, 0.062), m_rng.range(0.0095, 0.0125));
        p.shed = m_rng.chance(0.6);
        piers.push_back(p);
        if (p.shed) {
            const QPointF c = (p.poly[0] + p.poly[2]) / 2;
            const QPointF along = p.poly[1] - p.poly[0];
            const double ang = std::atan2(along.y(), along.x());
            Building bd;
            // The shed covers 72% of the pier's length and 70% of its width, moved 0.002 seaward
            // from the middle.
            bd.poly = orientedRect(c + unit(along) * 0.002, ang, len(along) * 0.72, len(p.poly[3] - p.poly[0]) * 0.7);
            bd.height = 0.0018;
            bd.roof = jitter(QColor(112, 126, 118), m_rng, 16);
            bd.gable = true;
            buildings.push_back(bd);
        }
    }
    Pier ferry;
    ferry.poly = pierAt(ferryY, 0.072, 0.017);
    piers.push_back(ferry);
    {
        const QPointF c = (ferry.poly[0] + ferry.poly[2]) / 2;
        const QPointF along = ferry.poly[1] - ferry.poly[0];
        const double ang = std::atan2(along.y(), along.x());
        Building bd;
        // The terminal building covers half the pier's length and is moved 0.008 toward land.
        bd.poly = orientedRect(c - unit(along) * 0.008, ang, len(along) * 0.5, 0.011);
        bd.height = 0.0035;
        bd.roof = QColor(196, 198, 200);
        buildings.push_back(bd);
        // The midpoint of corners 1 and 2 is the seaward end, since edge 0 to 1 runs along the
        // pier.
        const QPointF tip = ferry.poly[1] / 2 + ferry.poly[2] / 2;
        Landmark l{LandmarkKind::Ferry, QStringLiteral("Ferry Terminal"), c, polygonPath(ferry.poly)};
        landmarks.push_back(l);
        ferryRoute << tip << tip + QPointF(-0.06, -0.01) << QPointF(0.08, 0.50) << QPointF(-0.06, 0.44);
        // The ferry at its berth and another out on the route.
        boats.push_back({tip + unit(along) * 0.016, ang, 0.026, false, 2});
        boats.push_back({QPointF(0.075, 0.502), std::atan2(-0.06, -0.14), 0.026, true, 2});
    }

    // The marina north of the canal mouth: floating docks with finger docks and moored boats.
    for (double y : {0.052, 0.078, 0.104}) {
        const QPointF base(shoreX(y) + 0.003, y);
        const double length = 0.055 + 0.01 * m_rng.uni();
        Pier main;
        main.dock = true;
        main.poly = orientedRect(base + QPointF(-length / 2, 0), 0, length, 0.0017);
        piers.push_back(main);
        // Finger docks every 0.0042, starting 0.008 out from the shore end, one on each side of
        // the main dock at ±0.0045.
        for (double x = base.x() - 0.008; x > base.x() - length + 0.002; x -= 0.0042) {
            for (int side = -1; side <= 1; side += 2) {
                Pier f;
                f.dock = true;
                f.poly = orientedRect(QPointF(x, y + side * 0.0045), 0, 0.0008, 0.0075);
                piers.push_back(f);
                if (m_rng.chance(0.72)) {
                    const double l = m_rng.range(0.0038, 0.0058);
                    // Moored boats point south. Each lies 0.0021 east of its finger, just north or
                    // south of the main dock, and is a yacht or a motor boat.
                    boats.push_back({QPointF(x + 0.0021, y + side * (0.0009 + l / 2)), kPi / 2, l, false, m_rng.below(2)});
                }
            }
        }
    }

    // A freighter at the terminal quay.
    const QRectF tr = terminal.boundingRect();
    // The freighter lies 0.008 west of the terminal's west edge, pointing south along the quay.
    boats.push_back({QPointF(tr.left() - 0.008, tr.center().y()), kPi / 2, 0.062, false, 3});

    // Boats under way out in the sound and on the lake.
    int placed = 0;
    // Up to 400 tries to place 16 boats. Every third try aims at the lake's box and the rest at
    // the sound west of shoreX(0.5). A spot is taken only if eight points 0.018 around it are all
    // water and it lies more than 0.03 from every boat so far, moored ones included.
    for (int tries = 0; tries < 400 && placed < 16; ++tries) {
        const bool onLake = tries % 3 == 0;
        const QPointF c = onLake ? QPointF(m_rng.range(0.74, 0.99), m_rng.range(0.03, 0.14))
                                 : QPointF(m_rng.range(0.0, shoreX(0.5)), m_rng.range(0.0, 1.0));
        bool clear = true;
        for (int k = 0; k < 8 && clear; ++k) {
            const double a = 2 * kPi * k / 8;
            clear = water.contains(c + QPointF(std::cos(a), std::sin(a)) * 0.018);
        }
        for (const Boat &b : boats)
            clear = clear && len(b.c - c) > 0.03;
        if (!clear)
            continue;
        boats.push_back({c, m_rng.range(0, 2 * kPi), m_rng.range(0.004, 0.008), true, m_rng.below(2)});
        ++placed;
    }
}

void Town::buildTrees()
{
    auto addTree = [&](QPointF c, double r) { trees.push_back({c, r, m_rng.uni()}); };
    // Parks: clustered woods with open lawns.
    for (const Park &p : parks) {
        const QRectF r = p.area.boundingRect();
        // The candidate count is 110000 per unit of bounding-box area. Example: a 0.19 by 0.12 box
        // tries 2508 points.
        const int n = int(r.width() * r.height() * 110000);
        for (int k = 0; k < n; ++k) {
            const QPointF c(m_rng.range(r.left(), r.right()), m_rng.range(r.top(), r.bottom()));
            // Where the noise is below 0.44 there are no trees, which leaves lawns. Candidates
            // outside the park's true outline are dropped.
            if (fbm(c.x() * 40, c.y() * 40, 77, 3) < 0.44 || !p.area.contains(c))
                continue;
            addTree(c, m_rng.range(0.0018, 0.0034));
        }
    }
    // Street trees along the residential streets, thicker on the eastern hills.
    for (const Road &road : roads) {
        // Only local streets get street trees, and only where their clip region lets the street
        // appear.
        if (road.cls != RoadClass::Local || road.clip < 0)
            continue;
        const QPainterPath &clip = clips[road.clip];
        const QPointF a = road.line.first(), b = road.line.last();
        const QPointF dir = unit(b - a), side(-dir.y(), dir.x());
        const double total = len(b - a);
        for (double t = 0; t < total; t += m_rng.range(0.005, 0.009)) {
            const QPointF c = a + dir * t;
            if (!clip.contains(c))
                continue;
            // districts[0] is downtown because it was pushed first, so this tests downtown
            // membership.
            const Zone z = zoneAt(c, districts[0].area.contains(c));
            // Residential streets use 0.28 at x <= 0.6, rising to 0.63 at x >= 0.933. Downtown
            // uses 0.12 and industrial 0.02, each tried separately for both kerbs.
            const double p = z == Zone::Residential ? 0.28 + 0.35 * std::clamp((c.x() - 0.6) * 3, 0.0, 1.0)
                                                    : (z == Zone::Downtown ? 0.12 : 0.02);
            for (int s = -1; s <= 1; s += 2)
                if (m_rng.chance(p))
                    addTree(c + side * (s * (kLocalWidth / 2 + kSidewalk * 0.55)), m_rng.range(0.0012, 0.0021));
        }
    }
    // Yard trees in the residential blocks.
    for (const Block &b : blocks) {
        if (b.zone != Zone::Residential)
            continue;
        const QRectF r = b.area.boundingRect();
        // Greenness runs from 0.5 at x <= 0.55 to 1.7 at x >= 0.95.
        const double green = 0.5 + 1.2 * std::clamp((r.center().x() - 0.55) * 2.5, 0.0, 1.0);
        // Example: a 0.03 by 0.025 ordinary block with green 1.1 tries int(0.00075 * 16000 * 1.1)
        // = 13 points.
        const int n = int(r.width() * r.height() * (b.park ? 26000 : 16000) * green);
        for (int k = 0; k < n; ++k) {
            const QPointF c(m_rng.range(r.left(), r.right()), m_rng.range(r.top(), r.bottom()));
            if (!b.area.contains(c))
                continue;
            addTree(c, m_rng.range(0.0013, 0.0028));
        }
    }
    // Drop trees whose trunk stands inside a building, road or water.
    QPainterPath hard = water;
    for (const Road &road : roads)
        if (road.cls != RoadClass::Local)
            hard.addPath(strokeOf(polylinePath(road.line), roadWidth(road.cls)));
    std::vector<Tree> kept;
    kept.reserve(trees.size());
    std::vector<QRectF> boxes;
    // Bounding boxes are computed once so most buildings are ruled out without the polygon test.
    for (const Building &bd : buildings)
        boxes.push_back(bd.poly.boundingRect());
    for (const Tree &t : trees) {
        bool ok = !hard.contains(t.c);
        for (size_t k = 0; k < buildings.size() && ok; ++k)
            if (boxes[k].contains(t.c) && buildings[k].poly.containsPoint(t.c, Qt::OddEvenFill))
                ok = false;
        if (ok)
            kept.push_back(t);
    }
    // Swapping keeps the surviving trees in their original order.
    trees.swap(kept);
}

// Walks each segment of every road in steps of 0.3 to 1.7 times the class gap: 0.006 on the
// highway, 0.012 on arterials and 0.02 on locals. Cars outside the road's clip are dropped, and so
// are non-highway cars off land. Each car picks a direction and a lane offset as a fraction of the
// road width.
void Town::buildCars()
{
    static const QColor paints[] = {{232, 232, 230}, {30, 30, 34}, {150, 152, 156}, {176, 36, 32}, {40, 64, 120},
                                    {200, 200, 196}, {90, 96, 100}, {120, 20, 24}, {214, 206, 180}};
    for (const Road &road : roads) {
        const double w = roadWidth(road.cls);
        for (int s = 0; s + 1 < road.line.size(); ++s) {
            const QPointF a = road.line[s], b = road.line[s + 1];
            const QPointF dir = unit(b - a), side(-dir.y(), dir.x());
            const double total = len(b - a);
            const double ang = std::atan2(dir.y(), dir.x());
            const double gap = road.cls == RoadClass::Highway ? 0.006 : (road.cls == RoadClass::Arterial ? 0.012 : 0.02);
            for (double t = m_rng.range(0, gap); t < total; t += m_rng.range(0.3, 1.7) * gap) {
                const QPointF c = a + dir * t;
                if (road.clip >= 0 && !clips[road.clip].contains(c))
                    continue;
                if (road.cls != RoadClass::Highway && !land.contains(c))
                    continue;
                double off;
                bool forward = m_rng.chance(0.5);
                if (road.cls == RoadClass::Highway)
                    off = (m_rng.chance(0.5) ? 0.14 : 0.36) * w;
                else if (road.cls == RoadClass::Arterial)
                    off = (m_rng.chance(0.5) ? 0.13 : 0.33) * w;
                else
                    off = (m_rng.chance(0.6) ? 0.40 : 0.18) * w; // parked at the kerb or driving
                // side is the right-hand normal of dir on screen. A car heading along dir sits
                // right of centre, and a car heading back sits left of centre, so both keep to
                // their right.
                const QPointF pos = c + side * (forward ? off : -off);
                cars.push_back({pos, ang + (forward ? 0 : kPi), paints[m_rng.below(9)], m_rng.range(0.0011, 0.0014)});
            }
        }
    }
}

// Style 0 is district, 1 water, 2 park and 3 landmark, and size multiplies the font. Parks are
// labelled at their box centres, and the terminal label sits 0.037 north of the terminal's centre.
// Some landmark labels are nudged off their markers.
void Town::buildLabels()
{
    labels.push_back({QStringLiteral("Elsby Sound"), {0.115, 0.70}, 1, -0.05, 2.2});
    labels.push_back({QStringLiteral("Lake Carrow"), {0.875, 0.075}, 1, 0, 1.5});
    labels.push_back({QStringLiteral("Carrow Canal"), {0.535, 0.131}, 1, -0.22, 1.0});
    labels.push_back({QStringLiteral("Port Wendel Bay"), {0.300, 0.640}, 1, 0, 1.1});
    labels.push_back({QStringLiteral("DOWNTOWN"), {0.470, 0.530}, 0, 0.29, 1.5});
    labels.push_back({QStringLiteral("NORTH SLOPE"), {0.520, 0.280}, 0, 0, 1.4});
    labels.push_back({QStringLiteral("CANAL FLATS"), {0.300, 0.185}, 0, 0, 1.2});
    labels.push_back({QStringLiteral("EAST HILL"), {0.850, 0.420}, 0, 0, 1.4});
    labels.push_back({QStringLiteral("SOUTH DOCKS"), {0.700, 0.905}, 0, 0, 1.3});
    labels.push_back({QStringLiteral("ROSEBANK"), {0.850, 0.760}, 0, 0, 1.3});
    for (const Park &p : parks)
        labels.push_back({p.name, p.area.boundingRect().center(), 2, 0, 1.0});
    labels.push_back({QStringLiteral("Container Terminal"), terminal.boundingRect().center() + QPointF(0, -0.037), 3, 0, 0.9});
    for (const Landmark &l : landmarks) {
        QPointF at = l.pos;
        if (l.kind == LandmarkKind::Lighthouse)
            at += QPointF(-0.052, -0.008);
        else if (l.kind == LandmarkKind::Ferry)
            at += QPointF(-0.02, -0.014);
        else if (l.kind == LandmarkKind::Market)
            at += QPointF(0.002, 0.0);
        labels.push_back({l.name, at, 3, 0, 0.9});
    }
}

// ---------------------------------------------------------------------------------------------
// Shared drawing helpers.

struct LabelBoxes {
    std::vector<QRectF> boxes;
    // Linear scan over every box placed so far, in pixel units.
    bool free(const QRectF &r) const
    {
        for (const QRectF &b : boxes)
            if (b.intersects(r))
                return false;
        return true;
    }
};

// Axis-aligned bounds of a w by h box rotated by deg about c, used as a generous collision box for
// labels.
QRectF rotatedBounds(QPointF c, double w, double h, double deg)
{
    QTransform t;
    t.translate(c.x(), c.y());
    t.rotate(deg);
    return t.mapRect(QRectF(-w / 2, -h / 2, w, h));
}

// Draws text centred at c (pixels), rotated by deg, with an optional halo.
void drawCentredText(QPainter &p, const QString &text, const QFont &font, QPointF c, double deg, const QColor &ink,
                     const QColor &halo, double haloWidth)
{
    // Resets the transform so c and the font work in pixels whatever the model scale is, and
    // restores the scale afterwards. Setting the baseline at half of ascent minus descent centres
    // the glyph body on c. The halo is the text outline stroked with a round pen before the fill,
    // and haloWidth 0 skips it.
    QFontMetricsF fm(font);
    const double w = fm.horizontalAdvance(text);
    p.save();
    p.resetTransform();
    p.translate(c);
    p.rotate(deg);
    const QPointF base(-w / 2, (fm.ascent() - fm.descent()) / 2);
    if (haloWidth > 0) {
        QPainterPath path;
        path.addText(base, font, text);
        p.setPen(QPen(halo, haloWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }
    p.setPen(ink);
    p.setFont(font);
    p.drawText(base, text);
    p.restore();
}

// Gathers every road of one class and one clip index into one path, each road as its own subpath,
// so a group is stroked in one call.
QPainterPath linesOf(const Town &t, RoadClass cls, int clip)
{
    QPainterPath path;
    for (const Road &r : t.roads) {
        if (r.cls != cls || r.clip != clip)
            continue;
        path.moveTo(r.line.first());
        for (int i = 1; i < r.line.size(); ++i)
            path.lineTo(r.line[i]);
    }
    return path;
}

// Strokes every road of a class, each group with its own clip.
void strokeRoads(QPainter &p, const Town &t, RoadClass cls, const QPen &pen)
{
    // Runs from clip -1, unclipped, through the last clip index, so every Road::clip value is
    // visited. Each group is clipped to its own region, and clipping is switched off at the end so
    // later drawing is not cut.
    for (int clip = -1; clip < int(t.clips.size()); ++clip) {
        const QPainterPath lines = linesOf(t, cls, clip);
        if (lines.isEmpty())
            continue;
        if (clip >= 0)
            p.setClipPath(t.clips[clip]);
        else
            p.setClipping(false);
        p.strokePath(lines, pen);
    }
    p.setClipping(false);
}

QFont labelFont(double pixelSize, bool bold = false, bool italic = false, double spacing = 0)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // Rounds to whole pixels, at least 1, so very small size factors still give a valid font.
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    f.setBold(bold);
    f.setItalic(italic);
    // Letter spacing is set in absolute pixels, and only when asked.
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// ---------------------------------------------------------------------------------------------
// The street map.

QImage renderMap(const Town &t, int size)
{
    // Paints back to front: blocks, terminal, parks, water, piers, landmark grounds, footprints,
    // road casings then fills, highway, point landmarks and labels. Last come the scale bar, north
    // arrow and title in pixel space. The painter is scaled by size, so model coordinates apply
    // directly, and px is one pixel in model units for thin lines.
    const double S = size, px = 1.0 / size;
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(QColor(240, 237, 229));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(S, S);

    // Ground: blocks by use, the terminal, parks.
    for (const Block &b : t.blocks) {
        QColor c = b.zone == Zone::Downtown ? QColor(229, 223, 214)
                                            : (b.zone == Zone::Industrial ? QColor(228, 223, 231) : QColor(236, 231, 222));
        if (b.park)
            c = QColor(205, 228, 184);
        // Checked after park, but the two flags never both hold.
        if (b.plaza)
            c = QColor(236, 230, 218);
        p.fillPath(b.area, c);
    }
    p.fillPath(t.terminal, QColor(226, 221, 230));
    for (const Container &c : t.containers)
        p.fillPath(polygonPath(c.poly), QColor(210, 204, 216));
    for (const Park &pk : t.parks) {
        p.fillPath(pk.area, QColor(200, 226, 178));
        p.strokePath(pk.area, QPen(QColor(172, 205, 150), 0.8 * px));
    }
    // Footpaths are random curves across park boxes, and this clip keeps only their parts on park
    // ground.
    p.setClipPath(t.parkGround);
    p.strokePath(t.footpaths, QPen(QColor(196, 170, 128), 0.9 * px, Qt::DashLine, Qt::FlatCap));
    p.setClipping(false);

    // Water and its shoreline.
    p.fillPath(t.water, QColor(168, 202, 228));
    // Outlines every water edge, shore and terminal included, one pixel wide.
    p.strokePath(t.water, QPen(QColor(128, 168, 204), 1.1 * px));
    p.strokePath(polylinePath(t.ferryRoute), QPen(QColor(110, 140, 180), 1.0 * px, Qt::DashLine));

    for (const Pier &pr : t.piers) {
        // Floating docks get a thinner outline and a darker fill than piers.
        p.setPen(QPen(QColor(160, 150, 136), (pr.dock ? 0.3 : 0.6) * px));
        p.setBrush(pr.dock ? QColor(190, 184, 172) : QColor(216, 210, 198));
        p.drawPolygon(pr.poly);
    }

    // Landmark grounds.
    for (const Landmark &l : t.landmarks) {
        if (l.kind == LandmarkKind::Stadium) {
            p.setPen(QPen(QColor(170, 160, 150), 0.8 * px));
            p.setBrush(QColor(214, 206, 198));
            p.drawPath(l.shape);
            p.setBrush(QColor(176, 214, 156));
            // The inner green ellipse is the pitch, inside the stand ring.
            p.drawEllipse(l.pos, 0.030, 0.018);
        } else if (l.kind == LandmarkKind::Market) {
            p.setPen(QPen(QColor(170, 140, 120), 0.6 * px));
            p.setBrush(QColor(222, 196, 176));
            p.drawPath(l.shape);
        }
    }

    // Buildings as light footprints.
    p.setPen(QPen(QColor(196, 186, 172), 0.5 * px));
    // Every building, pier sheds and City Hall included, gets the same light fill. City Hall is
    // then redrawn on top in its own colour.
    p.setBrush(QColor(218, 210, 199));
    for (const Building &b : t.buildings)
        p.drawPolygon(b.poly);
    for (const Landmark &l : t.landmarks)
        if (l.kind == LandmarkKind::CityHall) {
            p.setPen(QPen(QColor(160, 140, 120), 0.6 * px));
            p.setBrush(QColor(210, 190, 170));
            p.drawPath(l.shape);
        }

    // Streets: casings first, then fills, so junctions merge; the highway last, on top.
    const QColor casing[] = {QColor(196, 188, 176), QColor(206, 170, 92)};
    const QColor fill[] = {QColor(255, 255, 255), QColor(252, 226, 150)};
    // All casings of both classes are drawn before any fill, so at crossings the fills cover the
    // casings and junctions read as one surface. The casing is 1.6 pixels wider than the fill, 0.8
    // per side.
    for (int k = 0; k < 2; ++k) {
        const RoadClass cls = k == 0 ? RoadClass::Local : RoadClass::Arterial;
        strokeRoads(p, t, cls, QPen(casing[k], roadWidth(cls) + 1.6 * px, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    }
    for (int k = 0; k < 2; ++k) {
        const RoadClass cls = k == 0 ? RoadClass::Local : RoadClass::Arterial;
        strokeRoads(p, t, cls, QPen(fill[k], roadWidth(cls), Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    }
    // Highway casing, fill and a thin centre line, drawn after every street so it crosses over
    // them.
    strokeRoads(p, t, RoadClass::Highway, QPen(QColor(196, 120, 50), kHighwayWidth + 2 * px, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    strokeRoads(p, t, RoadClass::Highway, QPen(QColor(246, 178, 100), kHighwayWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    strokeRoads(p, t, RoadClass::Highway, QPen(QColor(226, 150, 76), 0.6 * px, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));

    // Point landmarks.
    for (const Landmark &l : t.landmarks)
        if (l.kind == LandmarkKind::Lighthouse) {
            p.setPen(QPen(Qt::white, 1.2 * px));
            p.setBrush(QColor(200, 50, 40));
            // The radius is in pixels, so the dot's size stays fixed at any map size.
            p.drawEllipse(l.pos, 3.5 * px, 3.5 * px);
        }

    // Labels: areas, water and landmarks first; streets fill the gaps.
    LabelBoxes taken;
    // Matches the background fill, so halos blend into the paper.
    const QColor ground(240, 237, 229);
    // Area labels are always drawn. Their boxes are recorded only to keep street names off them.
    for (const AreaLabel &l : t.labels) {
        QFont f;
        QColor ink, halo = ground;
        double haloW = 3;
        switch (l.style) {
        case 0: f = labelFont(13 * l.size, true, false, 2.5); ink = QColor(128, 116, 104); break;
        case 1: f = labelFont(13 * l.size, false, true, 2.0); ink = QColor(70, 112, 164); haloW = 0; break;
        case 2: f = labelFont(10.5 * l.size, false, true); ink = QColor(56, 110, 48); halo = QColor(214, 234, 196); break;
        default: f = labelFont(10.5 * l.size, true); ink = QColor(64, 56, 52); break;
        }
        const QPointF c = l.pos * S;
        const double deg = l.angle * 180 / kPi;
        QFontMetricsF fm(f);
        // The box is padded by 6 pixels across and 4 down.
        taken.boxes.push_back(rotatedBounds(c, fm.horizontalAdvance(l.text) + 6, fm.height() + 4, deg));
        drawCentredText(p, l.text, f, c, deg, ink, halo, haloW);
    }
    // Highway names are placed first, then arterials, then locals, so higher classes claim space
    // first.
    for (int pass = 0; pass < 3; ++pass) {
        const RoadClass cls = pass == 0 ? RoadClass::Highway : (pass == 1 ? RoadClass::Arterial : RoadClass::Local);
        const QFont f = labelFont(cls == RoadClass::Local ? 7 : 8, cls == RoadClass::Highway);
        QFontMetricsF fm(f);
        int roadIndex = 0;
        for (const Road &r : t.roads) {
            ++roadIndex;
            if (r.cls != cls || r.name.isEmpty())
                continue;
            const QPointF dir = unit(r.line.last() - r.line.first());
            double deg = std::atan2(dir.y(), dir.x()) * 180 / kPi;
            // Keeps text upright: angles past ±90 degrees turn half a turn, so a westward road
            // still reads left to right. Example: 180 becomes 0.
            if (deg > 90.5)
                deg -= 180;
            if (deg < -89.5)
                deg += 180;
            const double w = fm.horizontalAdvance(r.name) / S;
            // Starting at 99 makes the first spot eligible. After a label, since counts up from 0,
            // so the next label is at least stride spots later: 4 on locals, 3 otherwise.
            int since = 99;
            const int stride = cls == RoadClass::Local ? 4 : 3;
            for (size_t k = 0; k < r.spots.size(); ++k, ++since) {
                if (since < stride)
                    continue;
                QPointF c = r.spots[k];
                QPointF d = dir;
                // On a curved road the label follows the chord between the nearest vertex's
                // neighbours, not the road's overall direction.
                if (r.line.size() > 2) {
                    // Follow the local direction of a curved road.
                    int best = 0;
                    for (int i = 1; i < r.line.size(); ++i)
                        if (len(r.line[i] - c) < len(r.line[best] - c))
                            best = i;
                    const int i0 = std::max(0, best - 1), i1 = std::min(int(r.line.size()) - 1, best + 1);
                    d = unit(r.line[i1] - r.line[i0]);
                    deg = std::atan2(d.y(), d.x()) * 180 / kPi;
                    if (deg > 90.5)
                        deg -= 180;
                    if (deg < -89.5)
                        deg += 180;
                }
                // The label's ends plus a 20% margin must lie inside the road's clip, or on land
                // for the highway, so names do not hang over water or parks.
                const QPointF e0 = c - d * (w * 0.6), e1 = c + d * (w * 0.6);
                // Spots within 0.01 of an image edge are skipped so labels are not cut off.
                if (c.x() < 0.01 || c.x() > 0.99 || c.y() < 0.01 || c.y() > 0.99)
                    continue;
                if (r.clip >= 0 && !(t.clips[r.clip].contains(e0) && t.clips[r.clip].contains(e1)))
                    continue;
                if (r.clip < 0 && !(t.land.contains(e0) && t.land.contains(e1)))
                    continue;
                // The collision box is in pixels, with 4 pixels of padding along the road.
                const QRectF box = rotatedBounds(c * S, w * S + 4, fm.height(), deg);
                if (!taken.free(box))
                    continue;
                taken.boxes.push_back(box);
                since = 0;
                drawCentredText(p, r.name, f, c * S, deg, cls == RoadClass::Highway ? QColor(110, 60, 20) : QColor(62, 60, 58),
                                Qt::white, 0);
            }
        }
    }

    // Scale bar and north arrow (1 unit is 4 km).
    p.resetTransform();
    // The bar is 0.125 of the image width, drawn half white and half dark.
    const double bar = 0.125 * S; // 500 m
    // The origin is in pixels from the bottom-left, since the transform was reset.
    const QPointF o(24, size - 30);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(o.x(), o.y(), bar / 2, 5));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(o.x() + bar / 2, o.y(), bar / 2, 5));
    const QFont sf = labelFont(10);
    drawCentredText(p, QStringLiteral("0"), sf, o + QPointF(0, 14), 0, QColor(50, 50, 50), QColor(255, 255, 255), 0);
    drawCentredText(p, QStringLiteral("250"), sf, o + QPointF(bar / 2, 14), 0, QColor(50, 50, 50), QColor(255, 255, 255), 0);
    drawCentredText(p, QStringLiteral("500 m"), sf, o + QPointF(bar, 14), 0, QColor(50, 50, 50), QColor(255, 255, 255), 0);
    const QPointF na(44, size - 80);
    QPolygonF arrow({na + QPointF(0, -22), na + QPointF(8, 6), na + QPointF(0, 0), na + QPointF(-8, 6)});
    p.setBrush(QColor(60, 60, 60));
    p.drawPolygon(arrow);
    drawCentredText(p, QStringLiteral("N"), labelFont(12, true), na + QPointF(0, -32), 0, QColor(50, 50, 50), QColor(255, 255, 255), 0);
    drawCentredText(p, QStringLiteral("PORT WENDEL"), labelFont(26, true, false, 5), QPointF(size * 0.135, size * 0.035), 0,
                    QColor(60, 86, 120), QColor(255, 255, 255), 0);
    p.end();
    return img;
}

// ---------------------------------------------------------------------------------------------
// The aerial photo. Sunlight comes from the north-west, so shadows fall to the south-east.

const QPointF kShadowDir(0.78, 0.62);
// Points toward the light and places highlights on roofs and crowns. kShadowDir, almost unit
// length, is scaled by height to give a shadow's offset.
const QPointF kTowardsLight(-0.707, -0.707);

// Multiplies each channel, clamped to 0..255, and keeps alpha.
QColor scaled(const QColor &c, double f)
{
    return QColor(std::clamp(int(c.red() * f), 0, 255), std::clamp(int(c.green() * f), 0, 255),
                  std::clamp(int(c.blue() * f), 0, 255), c.alpha());
}

// Linear blend with t clamped to [0, 1]. The result is opaque, whatever the inputs' alpha.
QColor mixed(const QColor &a, const QColor &b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor(int(a.red() + (b.red() - a.red()) * t), int(a.green() + (b.green() - a.green()) * t),
                  int(a.blue() + (b.blue() - a.blue()) * t));
}

// Monotone-chain convex hull. Points are sorted by x then y, and the lower and upper chains pop
// any point that makes a clockwise or straight turn (cross <= 0), so collinear points drop out.
// Fewer than three points come back sorted. The last hull point repeats the first and is cut by
// resize(k - 1).
QPolygonF convexHull(std::vector<QPointF> pts)
{
    std::sort(pts.begin(), pts.end(), [](QPointF a, QPointF b) { return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y()); });
    if (pts.size() < 3)
        return QPolygonF(QVector<QPointF>(pts.begin(), pts.end()));
    auto cross = [](QPointF o, QPointF a, QPointF b) { return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x()); };
    std::vector<QPointF> h(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0)
            --k;
        h[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0)
            --k;
        h[k++] = pts[i - 1];
    }
    h.resize(k - 1);
    return QPolygonF(QVector<QPointF>(h.begin(), h.end()));
}

// Hull of the footprint and the footprint moved by kShadowDir times height: the ground a prism of
// that height shades from above. The footprint part is later covered by the roof.
QPolygonF shadowOf(const QPolygonF &poly, double height)
{
    std::vector<QPointF> pts;
    for (const QPointF &p : poly) {
        pts.push_back(p);
        pts.push_back(p + kShadowDir * height);
    }
    return convexHull(pts);
}

// A polyline moved sideways by d (positive to the right of its direction, y pointing down).
QPolygonF offsetLine(const QPolygonF &line, double d)
{
    QPolygonF out;
    for (int i = 0; i < line.size(); ++i) {
        const QPointF a = line[std::max(0, i - 1)], b = line[std::min(int(line.size()) - 1, i + 1)];
        const QPointF dir = unit(b - a);
        out << line[i] + QPointF(-dir.y(), dir.x()) * d;
    }
    return out;
}

// Same grouping as linesOf, but each road is first shifted sideways by d.
QPainterPath offsetLinesOf(const Town &t, RoadClass cls, int clip, double d)
{
    QPainterPath path;
    for (const Road &r : t.roads)
        if (r.cls == cls && r.clip == clip)
            path.addPath(polylinePath(offsetLine(r.line, d)));
    return path;
}

// Same clip loop as strokeRoads, for lane and centre markings.
void strokeRoadsOffset(QPainter &p, const Town &t, RoadClass cls, const QPen &pen, double d)
{
    for (int clip = -1; clip < int(t.clips.size()); ++clip) {
        const QPainterPath lines = offsetLinesOf(t, cls, clip, d);
        if (lines.isEmpty())
            continue;
        if (clip >= 0)
            p.setClipPath(t.clips[clip]);
        else
            p.setClipping(false);
        p.strokePath(lines, pen);
    }
    p.setClipping(false);
}

// Seven-point hull. The bow is at +L/2, the beam B is widest 0.18 L ahead of centre, and the flat
// stern is 0.6 B across.
QPolygonF boatHull(const Boat &b, double beamRatio)
{
    const QPointF a(std::cos(b.angle), std::sin(b.angle)), s(-std::sin(b.angle), std::cos(b.angle));
    const double L = b.length, B = L * beamRatio;
    QPolygonF h;
    h << b.c + a * (L / 2) << b.c + a * (L * 0.18) + s * (B / 2) << b.c - a * (L * 0.42) + s * (B * 0.45)
      << b.c - a * (L / 2) + s * (B * 0.3) << b.c - a * (L / 2) - s * (B * 0.3) << b.c - a * (L * 0.42) - s * (B * 0.45)
      << b.c + a * (L * 0.18) - s * (B / 2);
    return h;
}

// Renders the water as an antialiased mask, so edge pixels get a coverage w between 0 and 1. Land
// and water colours are both computed where w is fractional and blended by w. Each pixel is
// sampled at its centre in normalised coordinates.
void renderGround(QImage &img, const Town &t, uint32_t seed)
{
    const int size = img.width();
    QImage mask(size, size, QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        m.scale(size, size);
        m.fillPath(t.water, Qt::white);
    }
    const QColor grass(92, 110, 66), dry(146, 138, 108), lush(70, 96, 52);
    const QColor deep(26, 54, 70), mid(40, 76, 90);
    for (int y = 0; y < size; ++y) {
        const uchar *mrow = mask.constScanLine(y);
        QRgb *row = reinterpret_cast<QRgb *>(img.scanLine(y));
        const double ny = (y + 0.5) / size;
        for (int x = 0; x < size; ++x) {
            const double nx = (x + 0.5) / size;
            const double w = mrow[x] / 255.0;
            int r = 0, g = 0, b = 0;
            if (w < 1) {
                // Large-scale noise for the grass tone, plus fine noise at 260 cells per image for
                // texture.
                const double f = fbm(nx * 14, ny * 14, seed + 1, 3);
                const double fine = valueNoise(nx * 260, ny * 260, seed + 2);
                // Example: f = 0.5 gives t = 0.33, a third of the way from grass to dry.
                QColor c = mixed(grass, dry, (f - 0.35) * 2.2);
                // The lush tint applies only east of x 0.6, at most 0.6 times the fine noise.
                c = mixed(c, lush, std::clamp((nx - 0.6) * 2.0, 0.0, 0.6) * fine);
                // Brightness varies between 0.88 and 1.12.
                const double k = 0.88 + 0.24 * fine;
                r = int(c.red() * k);
                g = int(c.green() * k);
                b = int(c.blue() * k);
            }
            if (w > 0) {
                const double swell = fbm(nx * 10, ny * 10, seed + 3, 3);
                // Rotates the coordinates by 30 degrees. The ripple noise is much finer across ry
                // than along rx, so ripples form long parallel streaks, bent by the swell.
                const double rx = nx * 0.866 + ny * 0.5, ry = ny * 0.866 - nx * 0.5;
                const double ripple = valueNoise(rx * 170 + swell * 6, ry * 560, seed + 4);
                const QColor c = mixed(deep, mid, swell * 1.2 - 0.1);
                const double k = 0.93 + 0.14 * ripple * ripple;
                // At a coastal pixel with w = 0.5, the land and water colours each contribute
                // half.
                r = int(r * (1 - w) + c.red() * k * w);
                g = int(g * (1 - w) + c.green() * k * w);
                b = int(b * (1 - w) + c.blue() * k * w);
            }
            // Clamped because the brightness factors can push a channel past 255.
            row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
}

// A dark disc, then two smaller, lighter discs moved toward the light, give a rounded crown. tone
// above 0.985, about 1.5% of trees, gives a brown crown.
void drawTreeCrown(QPainter &p, const Tree &tr)
{
    QColor base = mixed(QColor(30, 52, 28), QColor(62, 82, 40), tr.tone);
    if (tr.tone > 0.985)
        base = QColor(104, 80, 46);
    p.setPen(Qt::NoPen);
    p.setBrush(base);
    p.drawEllipse(tr.c, tr.r, tr.r);
    p.setBrush(scaled(base, 1.35));
    p.drawEllipse(tr.c + kTowardsLight * (tr.r * 0.28), tr.r * 0.62, tr.r * 0.62);
    p.setBrush(scaled(base, 1.6));
    p.drawEllipse(tr.c + kTowardsLight * (tr.r * 0.45), tr.r * 0.28, tr.r * 0.28);
}

// A gable roof has its ridge along the longer side: the half facing the light is brightened 1.16,
// the other darkened 0.70, and a light ridge line is drawn. A flat roof gets an outline, an inner
// parapet at 90% size and its plant units, each with a small shadow. Units draw from the caller's
// rng.
void drawRoof(QPainter &p, const Building &b, Rng &rng, double px)
{
    const QPolygonF &q = b.poly;
    if (b.gable && q.size() == 4) {
        // Picks the longer edge as the ridge direction and relabels the corners so a0 to a1 runs
        // along it.
        const bool alongFirst = len(q[1] - q[0]) >= len(q[3] - q[0]);
        const QPointF a0 = alongFirst ? q[0] : q[1], a1 = alongFirst ? q[1] : q[2];
        const QPointF a2 = alongFirst ? q[2] : q[3], a3 = alongFirst ? q[3] : q[0];
        const QPointF m0 = (a0 + a3) / 2, m1 = (a1 + a2) / 2;
        const QPolygonF h1({a0, a1, m1, m0}), h2({m0, m1, a2, a3});
        // a0 - m0 points from the ridge to the first half's eave, and a positive dot means that
        // slope faces the light.
        const bool firstLit = dot(a0 - m0, kTowardsLight) > 0;
        p.setPen(Qt::NoPen);
        p.setBrush(scaled(b.roof, firstLit ? 1.16 : 0.70));
        p.drawPolygon(h1);
        p.setBrush(scaled(b.roof, firstLit ? 0.70 : 1.16));
        p.drawPolygon(h2);
        p.setPen(QPen(scaled(b.roof, 1.3), 0.5 * px));
        p.drawLine(m0, m1);
        return;
    }
    p.setPen(QPen(scaled(b.roof, 0.72), 0.9 * px));
    p.setBrush(b.roof);
    p.drawPolygon(q);
    // A lit inner parapet edge.
    const QPointF c = (q[0] + q[2]) / 2;
    QPolygonF inner;
    for (const QPointF &v : q)
        inner << c + (v - c) * 0.9;
    p.setPen(QPen(scaled(b.roof, 1.12), 0.5 * px));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(inner);
    if (q.size() == 4) {
        const QPointF ea = q[1] - q[0], eb = q[3] - q[0];
        for (int k = 0; k < b.units; ++k) {
            // Units are placed between 20% and 80% along both edges, clear of the parapet.
            const QPointF at = q[0] + ea * rng.range(0.2, 0.8) + eb * rng.range(0.2, 0.8);
            const double ang = std::atan2(ea.y(), ea.x());
            const double w = rng.range(0.0006, 0.0016), h = rng.range(0.0005, 0.0011);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 70));
            p.drawPolygon(orientedRect(at + kShadowDir * 0.0005, ang, w, h));
            p.setBrush(rng.chance(0.5) ? QColor(206, 206, 202) : QColor(160, 164, 166));
            p.drawPolygon(orientedRect(at, ang, w, h));
        }
    }
}

// Moving boats first get a fading wake. Kind 3 is a freighter with container rows, kind 2 a ferry,
// and any other kind a small boat with a cabin.
void drawBoat(QPainter &p, const Boat &b, double px)
{
    const QPointF a(std::cos(b.angle), std::sin(b.angle)), s(-std::sin(b.angle), std::cos(b.angle));
    const double L = b.length;
    if (b.moving) {
        // Wake: a widening pale V behind the stern.
        QPolygonF wake;
        const QPointF stern = b.c - a * (L / 2);
        // The wake is 1.6 boat lengths long for ferries and 2.8 otherwise, spreading 0.3 of its
        // length to each side.
        const double wl = b.kind == 2 ? 1.6 : 2.8;
        wake << stern + s * (L * 0.12) << stern - a * (L * wl) + s * (L * wl * 0.3) << stern - a * (L * wl) - s * (L * wl * 0.3)
             << stern - s * (L * 0.12);
        QLinearGradient grad(stern, stern - a * (L * wl));
        grad.setColorAt(0, QColor(230, 240, 240, b.kind == 2 ? 80 : 110));
        grad.setColorAt(1, QColor(230, 240, 240, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(grad);
        p.drawPolygon(wake);
    }
    if (b.kind == 3) {
        const QPolygonF hull = boatHull(b, 0.15);
        p.setPen(QPen(QColor(60, 20, 20), 0.8 * px));
        p.setBrush(QColor(128, 42, 36));
        p.drawPolygon(hull);
        static const QColor boxes[] = {{170, 60, 44}, {50, 86, 140}, {60, 120, 80}, {210, 130, 48}, {220, 220, 214}};
        // Fourteen rows of three containers, from 0.33 L ahead of centre back to about -0.35 L.
        // k*3 + j + 7 is never negative, so the colour index stays in 0..4.
        for (int k = 0; k < 14; ++k) {
            const QPointF c = b.c + a * (L * (0.33 - k * 0.052));
            for (int j = -1; j <= 1; ++j)
                p.fillPath(polygonPath(orientedRect(c + s * (j * L * 0.04), b.angle, L * 0.045, L * 0.036)),
                           boxes[(k * 3 + j + 7) % 5]);
        }
        // A pale superstructure at the stern.
        p.fillPath(polygonPath(orientedRect(b.c - a * (L * 0.42), b.angle, L * 0.07, L * 0.11)), QColor(236, 236, 230));
        return;
    }
    if (b.kind == 2) {
        // Ferries are drawn as plain rectangles with a green stripe and a central deck house.
        const QPolygonF hull = orientedRect(b.c, b.angle, L, L * 0.28);
        p.setPen(QPen(QColor(40, 60, 60), 0.6 * px));
        p.setBrush(QColor(236, 238, 234));
        p.drawPolygon(hull);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(36, 110, 84));
        p.drawPolygon(orientedRect(b.c, b.angle, L * 0.9, L * 0.05));
        p.setBrush(QColor(210, 214, 212));
        p.drawPolygon(orientedRect(b.c, b.angle, L * 0.55, L * 0.18));
        return;
    }
    const QPolygonF hull = boatHull(b, b.kind == 0 ? 0.3 : 0.36);
    p.setPen(QPen(QColor(90, 96, 100), 0.4 * px));
    p.setBrush(QColor(238, 238, 234));
    p.drawPolygon(hull);
    p.setPen(Qt::NoPen);
    p.setBrush(b.kind == 0 ? QColor(170, 136, 96) : QColor(70, 84, 96));
    p.drawPolygon(orientedRect(b.c - a * (L * 0.08), b.angle, L * 0.3, L * 0.16));
}

// Layers in order: ground, shallows, parks and blocks, terminal, streets and markings, containers,
// piers, cars, then one shadow layer. Above that come the elevated highway with its cars drawn
// again, landmarks, cranes, roofs, trees and boats. A camera pass then writes a new image. Block
// tints, roof units and noise each use a generator seeded from seed, so the Town's geometry is
// never touched.
QImage renderPhoto(const Town &t, int size, uint64_t seed)
{
    const double S = size, px = 1.0 / size;
    QImage img(size, size, QImage::Format_RGB32);
    renderGround(img, t, uint32_t(seed));
    // Used only for the per-block ground tints.
    Rng rng(seed ^ 0xA5A5A5A5ull);

    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(S, S);

    // Shallows along the shore.
    p.setClipPath(t.water);
    // Five translucent strokes of the land outline, clipped to water, with widths from 0.014 down
    // to 0.0036. Within 0.0018 of the shore all five overlap and darken most, and beyond 0.007
    // none do.
    for (int k = 0; k < 5; ++k)
        p.strokePath(t.land, QPen(QColor(70, 104, 96, 34), (0.014 - k * 0.0026), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A thin pale line right at the water's edge.
    p.strokePath(t.land, QPen(QColor(150, 150, 128, 90), 0.0012, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setClipping(false);

    // Parks and yards.
    for (const Park &pk : t.parks)
        p.fillPath(pk.area, QColor(70, 112, 50, 110));
    p.setClipPath(t.parkGround);
    p.strokePath(t.footpaths, QPen(QColor(176, 164, 138), 0.0011, Qt::SolidLine, Qt::RoundCap));
    p.setClipping(false);
    // Each block's tint is random, with a different number of draws per kind of block.
    for (const Block &b : t.blocks) {
        if (b.park) {
            p.fillPath(b.area, QColor(76, 116, 52, 120));
        } else if (b.plaza) {
            p.fillPath(b.area, QColor(178, 172, 160));
        } else if (b.zone == Zone::Downtown) {
            p.fillPath(b.area, scaled(QColor(138, 136, 130), rng.range(0.9, 1.1)));
        } else if (b.zone == Zone::Industrial) {
            p.fillPath(b.area, scaled(QColor(122, 120, 112), rng.range(0.88, 1.12)));
        } else {
            // Lawns: a slightly different green per block, a paler border at the kerb.
            p.fillPath(b.area, QColor(int(rng.range(70, 120)), int(rng.range(98, 124)), int(rng.range(52, 76)), 70));
        }
    }
    p.fillPath(t.terminal, QColor(150, 148, 140));
    for (const Landmark &l : t.landmarks)
        if (l.kind == LandmarkKind::CityHall) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(70, 110, 130));
            // A small dot 0.0085 south of City Hall's centre.
            p.drawEllipse(l.pos + QPointF(0, 0.0085), 0.0022, 0.0022);
        }

    // Streets: pavements, asphalt, then markings.
    const QColor walk(168, 166, 158);
    // Pavements are drawn first, wider by a sidewalk on each side, so the asphalt on top leaves a
    // pale strip along both kerbs.
    for (RoadClass cls : {RoadClass::Local, RoadClass::Arterial})
        strokeRoads(p, t, cls, QPen(walk, roadWidth(cls) + 2 * kSidewalk, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    strokeRoads(p, t, RoadClass::Local, QPen(QColor(78, 80, 82), kLocalWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    strokeRoads(p, t, RoadClass::Arterial, QPen(QColor(64, 66, 70), kArterialWidth, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    {
        // Dash patterns count in pen widths, so these dashes are 8 widths long with 10-width gaps.
        // Arterials get dashed lane lines at a quarter width each side of centre and a double
        // yellow line at ±0.00035.
        QPen dash(QColor(220, 220, 210, 200), 0.0003, Qt::CustomDashLine, Qt::FlatCap);
        dash.setDashPattern({8, 10});
        for (double d : {-kArterialWidth * 0.25, kArterialWidth * 0.25})
            strokeRoadsOffset(p, t, RoadClass::Arterial, dash, d);
        const QPen yellow(QColor(214, 180, 70, 220), 0.00028, Qt::SolidLine, Qt::FlatCap);
        for (double d : {-0.00035, 0.00035})
            strokeRoadsOffset(p, t, RoadClass::Arterial, yellow, d);
        QPen centre(QColor(200, 200, 190, 110), 0.00025, Qt::CustomDashLine, Qt::FlatCap);
        centre.setDashPattern({6, 12});
        strokeRoadsOffset(p, t, RoadClass::Local, centre, 0);
    }
    // Terminal yard lanes and containers.
    p.setClipPath(t.terminal);
    // Faint yard lanes every 0.0035. Each is 0.2 long, and the clip cuts it to the terminal.
    for (double y = t.terminal.boundingRect().top(); y < t.terminal.boundingRect().bottom(); y += 0.0035)
        p.fillRect(QRectF(t.terminal.boundingRect().left(), y, 0.2, 0.00025), QColor(210, 206, 180, 90));
    p.setClipping(false);
    for (const Container &c : t.containers) {
        p.setPen(QPen(scaled(c.colour, 0.7), 0.4 * px));
        p.setBrush(c.colour);
        p.drawPolygon(c.poly);
    }
    // Piers and docks.
    for (const Pier &pr : t.piers) {
        p.setPen(QPen(QColor(60, 56, 50), 0.5 * px));
        p.setBrush(pr.dock ? QColor(176, 172, 164) : QColor(128, 116, 98));
        p.drawPolygon(pr.poly);
    }
    // Cars.
    for (const Car &c : t.cars) {
        // Every car is drawn here, under the shadow layer. Highway cars are drawn again once the
        // deck covers them.
        p.setPen(Qt::NoPen);
        p.setBrush(c.colour);
        p.drawPolygon(orientedRect(c.c, c.angle, c.length, c.length * 0.45));
    }

    // Shadows, collected in one layer so overlapping shadows do not darken twice.
    QImage shade(size, size, QImage::Format_ARGB32_Premultiplied);
    // Shadows are drawn opaque into this layer and composited once at 55%.
    shade.fill(Qt::transparent);
    {
        QPainter s(&shade);
        s.setRenderHint(QPainter::Antialiasing);
        s.scale(S, S);
        s.setPen(Qt::NoPen);
        s.setBrush(QColor(8, 14, 26));
        for (const Building &b : t.buildings)
            s.drawPolygon(shadowOf(b.poly, b.height));
        for (const Tree &tr : t.trees)
            s.drawEllipse(tr.c + kShadowDir * (tr.r * 1.1), tr.r * 0.95, tr.r * 0.95);
        for (const Pier &pr : t.piers)
            s.drawPolygon(pr.poly.translated(kShadowDir * (pr.dock ? 0.0003 : 0.0008)));
        for (const Crane &c : t.cranes)
            s.drawPolygon(shadowOf(orientedRect(c.base + QPointF(-0.009, 0), 0, 0.026, 0.0011), 0.012));
        for (const Landmark &l : t.landmarks) {
            if (l.kind == LandmarkKind::Stadium)
                s.drawPath(l.shape.translated(kShadowDir * 0.004));
            else if (l.kind == LandmarkKind::Lighthouse)
                s.drawPolygon(shadowOf(orientedRect(l.pos, 0, 0.0016, 0.0016), 0.008));
            else if (l.kind == LandmarkKind::Market)
                s.drawPath(l.shape.translated(kShadowDir * 0.0025));
        }
        for (const Boat &b : t.boats)
            s.drawPolygon(boatHull(b, 0.3).translated(kShadowDir * 0.0006));
        // The highway's shadow is moved 0.003, as for an elevated deck.
        s.setPen(QPen(QColor(8, 14, 26), kHighwayWidth, Qt::SolidLine, Qt::FlatCap));
        s.setBrush(Qt::NoBrush);
        s.drawPath(polylinePath(t.highwayLine).translated(kShadowDir * 0.003));
    }
    p.save();
    p.resetTransform();
    // Opacity applies to the whole layer at once, so overlapping shadows darken only once.
    p.setOpacity(0.55);
    p.drawImage(0, 0, shade);
    p.restore();

    // The elevated highway above its shadow.
    strokeRoads(p, t, RoadClass::Highway, QPen(QColor(168, 166, 158), kHighwayWidth + 0.0012, Qt::SolidLine, Qt::FlatCap));
    // Deck fill over a slightly wider pale edge, then a thin centre line.
    strokeRoads(p, t, RoadClass::Highway, QPen(QColor(92, 94, 96), kHighwayWidth, Qt::SolidLine, Qt::FlatCap));
    strokeRoads(p, t, RoadClass::Highway, QPen(QColor(196, 194, 186), 0.0006, Qt::SolidLine, Qt::FlatCap));
    {
        QPen dash(QColor(226, 226, 216, 210), 0.0003, Qt::CustomDashLine, Qt::FlatCap);
        dash.setDashPattern({10, 14});
        // Six dashed lines at eighths of the width divide the deck into eight lanes, and solid
        // lines at ±0.46 mark its edges.
        for (double d : {-0.375, -0.25, -0.125, 0.125, 0.25, 0.375})
            strokeRoadsOffset(p, t, RoadClass::Highway, dash, d * kHighwayWidth);
        for (double d : {-0.46, 0.46})
            strokeRoadsOffset(p, t, RoadClass::Highway, QPen(QColor(226, 226, 216, 210), 0.0003), d * kHighwayWidth);
    }
    // Cars within half a highway width of highwayX are drawn again, since the deck painted over
    // them.
    for (const Car &c : t.cars)
        if (std::fabs(c.c.x() - t.highwayX(c.c.y())) < kHighwayWidth * 0.5) {
            p.setPen(Qt::NoPen);
            p.setBrush(c.colour);
            p.drawPolygon(orientedRect(c.c, c.angle, c.length, c.length * 0.45));
        }

    // Landmarks with their own roofs.
    for (const Landmark &l : t.landmarks) {
        if (l.kind == LandmarkKind::Stadium) {
            p.setPen(QPen(QColor(120, 120, 116), 0.8 * px));
            p.setBrush(QColor(206, 206, 200));
            p.drawPath(l.shape);
            p.setBrush(QColor(150, 150, 146));
            p.drawEllipse(l.pos, 0.036, 0.022);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(66, 124, 58));
            p.drawEllipse(l.pos, 0.030, 0.017);
            p.save();
            p.setClipRegion(QRegion());
            QPainterPath field;
            field.addEllipse(l.pos, 0.030, 0.017);
            // Stripes are limited to the pitch ellipse.
            p.setClipPath(field);
            // Eight stripes 0.004 wide, every 0.008 from 0.032 west of centre, mow the grass in
            // bands.
            for (int k = -8; k < 8; k += 2)
                p.fillRect(QRectF(l.pos.x() + k * 0.004, l.pos.y() - 0.02, 0.004, 0.04), QColor(84, 142, 70));
            p.restore();
            p.setPen(QPen(QColor(236, 236, 230), 0.5 * px));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(l.pos.x() - 0.022, l.pos.y() - 0.011, 0.044, 0.022));
            p.drawLine(QPointF(l.pos.x(), l.pos.y() - 0.011), QPointF(l.pos.x(), l.pos.y() + 0.011));
        } else if (l.kind == LandmarkKind::Market) {
            p.setPen(QPen(QColor(90, 40, 30), 0.8 * px));
            p.setBrush(QColor(150, 72, 52));
            p.drawPath(l.shape);
            p.setPen(QPen(QColor(190, 200, 204), 0.0009));
            // For orientedRect, edges 0–3 and 1–2 are the short ends, so the line joining their
            // midpoints runs along the hall as a ridge.
            const QPolygonF q = l.shape.toFillPolygon();
            if (q.size() >= 4)
                p.drawLine((q[0] + q[3]) / 2, (q[1] + q[2]) / 2);
        } else if (l.kind == LandmarkKind::Lighthouse) {
            p.setPen(QPen(QColor(120, 120, 120), 0.5 * px));
            p.setBrush(QColor(240, 240, 236));
            p.drawEllipse(l.pos, 0.0016, 0.0016);
            p.setBrush(QColor(180, 40, 34));
            p.drawEllipse(l.pos, 0.0008, 0.0008);
        }
    }
    for (const Crane &c : t.cranes) {
        p.setPen(QPen(QColor(60, 40, 20), 0.5 * px));
        p.setBrush(QColor(214, 150, 50));
        // The jib runs 0.009 west of the base over the water, and the body is a small block on the
        // base.
        p.drawPolygon(orientedRect(c.base + QPointF(-0.009, 0), 0, 0.026, 0.0011));
        p.drawPolygon(orientedRect(c.base + QPointF(0.002, 0), 0, 0.004, 0.0042));
    }

    // Roofs, trees, boats.
    Rng roofRng(seed ^ 0x5EEDull);
    // Roofs go down after the shadow layer and the ground, so no shadow falls across a roof. Trees
    // come after roofs so crowns overhang them, and boats are last.
    for (const Building &b : t.buildings)
        drawRoof(p, b, roofRng, px);
    for (const Tree &tr : t.trees)
        drawTreeCrown(p, tr);
    for (const Boat &b : t.boats)
        drawBoat(p, b, px);
    p.end();

    // Camera: a slight blur, sensor noise and a faint vignette.
    QImage out(size, size, QImage::Format_RGB32);
    // A separate generator, so the noise pattern does not depend on how many draws the drawing
    // used.
    Rng noise(seed ^ 0x0BADCAFEull);
    // A 3x3 blur with weights 1-2-1 / 2-8-2 / 1-2-1, which sum to 20. Rows and columns are clamped
    // at the edges, so border pixels repeat.
    for (int y = 0; y < size; ++y) {
        const QRgb *r0 = reinterpret_cast<const QRgb *>(img.constScanLine(std::max(0, y - 1)));
        const QRgb *r1 = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        const QRgb *r2 = reinterpret_cast<const QRgb *>(img.constScanLine(std::min(size - 1, y + 1)));
        QRgb *o = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const int xl = std::max(0, x - 1), xr = std::min(size - 1, x + 1);
            int acc[3] = {0, 0, 0};
            const QRgb px9[9] = {r0[xl], r0[x], r0[xr], r1[xl], r1[x], r1[xr], r2[xl], r2[x], r2[xr]};
            static const int wts[9] = {1, 2, 1, 2, 8, 2, 1, 2, 1};
            for (int k = 0; k < 9; ++k) {
                acc[0] += qRed(px9[k]) * wts[k];
                acc[1] += qGreen(px9[k]) * wts[k];
                acc[2] += qBlue(px9[k]) * wts[k];
            }
            const double dx = (x - size / 2.0) / size, dy = (y - size / 2.0) / size;
            // The vignette is 1 at the centre and 1 - 0.18 * 0.5 = 0.91 in the corners.
            const double vig = 1.0 - 0.18 * (dx * dx + dy * dy);
            // Brightness noise of up to ±7 is shared by the three channels, plus independent noise
            // of up to ±2.5 per channel. Each pixel uses four draws.
            const double lum = (noise.uni() - 0.5) * 14;
            int c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = std::clamp(int(acc[k] / 20.0 * vig + lum + (noise.uni() - 0.5) * 5), 0, 255);
            o[x] = qRgb(c[0], c[1], c[2]);
        }
    }
    return out;
}

// Quality 88 with optimised encoding. On failure the writer's message goes to stderr and the
// caller gets false.
bool writeJpeg(const QImage &img, const QString &path)
{
    QImageWriter w(path, "jpeg");
    w.setQuality(88);
    w.setOptimizedWrite(true);
    if (!w.write(img)) {
        std::fprintf(stderr, "make_layers: cannot write %s: %s\n", qPrintable(path), qPrintable(w.errorString()));
        return false;
    }
    return true;
}

} // namespace

// Uses the offscreen platform unless one is already chosen, so no display is needed;
// QGuiApplication still provides the fonts the labels use. Exit code 2 means bad arguments, 1 a
// directory or write failure, and 0 success.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_layers <output-dir> [seed]\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    uint64_t seed = 1851;
    if (argc == 3) {
        bool ok = false;
        // A seed that does not parse as an unsigned 64-bit integer stops the program with code 2.
        seed = QByteArray(argv[2]).toULongLong(&ok);
        if (!ok) {
            std::fprintf(stderr, "make_layers: the seed must be a non-negative integer\n");
            return 2;
        }
    }
    // mkpath also creates missing parent directories and succeeds if the directory already exists.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "make_layers: cannot create %s\n", qPrintable(dir));
        return 1;
    }
    // One model, built once, feeds both images, so they match feature for feature.
    const Town town(seed);
    std::printf("town: %zu roads, %zu blocks, %zu buildings, %zu trees, %zu boats\n", town.roads.size(),
                town.blocks.size(), town.buildings.size(), town.trees.size(), town.boats.size());
    const QImage map = renderMap(town, 1536);
    if (!writeJpeg(map, dir + QStringLiteral("/seattleMap.jpg")))
        return 1;
    // The photo also takes the seed, for its ground noise and its own generators.
    const QImage photo = renderPhoto(town, 2048, seed);
    if (!writeJpeg(photo, dir + QStringLiteral("/seattlePhoto.jpg")))
        return 1;
    return 0;
}

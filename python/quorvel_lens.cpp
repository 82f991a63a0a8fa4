// Python bindings of the lens library: one rectangular lens, the points it
// displaces and the frames the filtered renderer draws, over NumPy arrays.
// Python's headers come first: Qt's keywords would clash with them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "anm/lens/anmLensSpace.h"
#include "anm/lens/anmRectLens.h"
#include "anm/render/anmFilteredPresentation.h"
#include "anm/render/anmFrameRenderer.h"

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace py = pybind11;

namespace {

// Formats a shape the way Python prints a tuple, such as (480, 640, 3), or (5,) for one dimension,
// for error messages.
std::string shapeText(const py::array& a)
{
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i)
        s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// Gives the dtype's Python str, such as float32, for error messages.
std::string dtypeText(const py::array& a)
{
    return py::str(a.dtype()).cast<std::string>();
}

// Any array-like of real numbers with shape (N, 2), as float64.
py::array_t<double, py::array::c_style> pointsArgument(const py::object& object)
{
    // ensure turns lists and other array-likes into an array, and yields a null handle when NumPy
    // cannot convert them.
    py::array a = py::array::ensure(object);
    if (!a)
        throw py::type_error("points must be an array of shape (N, 2)");
    // Floats and signed and unsigned integers pass; bool ('b') and complex ('c') arrays are
    // refused.
    const char kind = a.dtype().kind();
    if (kind != 'f' && kind != 'i' && kind != 'u')
        throw py::type_error("points must hold real numbers, got dtype " + dtypeText(a));
    if (a.ndim() != 2 || a.shape(1) != 2)
        throw py::value_error("points must have shape (N, 2), got " + shapeText(a));
    // Converts to C-contiguous float64, so integer input like [[3, 4]] becomes [[3.0, 4.0]] and
    // callers can index the data as packed x, y pairs.
    return py::array_t<double, py::array::c_style>::ensure(a);
}

// Refuses NaN and infinities before the value is narrowed to float for the lens.
float finite(double v, const char* what)
{
    if (!std::isfinite(v))
        throw py::value_error(std::string(what) + " must be finite");
    return float(v);
}

float positive(double v, const char* what)
{
    // The !(v > 0.0) form also refuses NaN, for which every comparison is false, and isfinite
    // refuses +inf.
    if (!(v > 0.0) || !std::isfinite(v))
        throw py::value_error(std::string(what) + " must be a finite number above 0");
    return float(v);
}

float nonNegative(double v, const char* what)
{
    // Has the same form as positive: NaN and infinities fail, and 0 passes.
    if (!(v >= 0.0) || !std::isfinite(v))
        throw py::value_error(std::string(what) + " must be a finite number of at least 0");
    return float(v);
}

// An image argument: uint8, shape (H, W, 3) or (H, W, 4), at least 1 x 1.
py::array_t<std::uint8_t, py::array::c_style> imageArgument(const py::object& object, const char* what)
{
    py::array a = py::array::ensure(object);
    if (!a)
        throw py::type_error(std::string(what) + " must be a NumPy array of shape (H, W, 3) or (H, W, 4)");
    // Only one-byte unsigned elements pass, which means uint8.
    if (a.dtype().kind() != 'u' || a.itemsize() != 1)
        throw py::type_error(std::string(what) + " must have dtype uint8, got " + dtypeText(a));
    if (a.ndim() != 3 || (a.shape(2) != 3 && a.shape(2) != 4))
        throw py::value_error(std::string(what) + " must have shape (H, W, 3) or (H, W, 4), got " + shapeText(a));
    if (a.shape(0) < 1 || a.shape(1) < 1)
        throw py::value_error(std::string(what) + " is empty: " + shapeText(a));
    // QImage sizes are int; a side beyond that cannot be shown anyway.
    if (a.shape(0) > 32767 || a.shape(1) > 32767)
        throw py::value_error(std::string(what) + " is too large: " + shapeText(a) + ", at most 32767 a side");
    // Copies into C-contiguous order when the array is strided, so toImage can walk it as packed
    // rows.
    return py::array_t<std::uint8_t, py::array::c_style>::ensure(a);
}

// The one copy in: RGB(A) bytes to 0xFFRRGGBB, into `image`, whose pixels
// are reused from call to call when the size stays.
void toImage(const py::array_t<std::uint8_t, py::array::c_style>& a, QImage& image)
{
    // These casts fit in int because imageArgument caps each side at 32767.
    const int h = int(a.shape(0));
    const int w = int(a.shape(1));
    const int channels = int(a.shape(2));
    // A new QImage is made only when the size or format differs from the previous call; otherwise
    // its pixels are overwritten.
    if (image.size() != QSize(w, h) || image.format() != QImage::Format_RGB32)
        image = QImage(w, h, QImage::Format_RGB32);
    // A failed allocation leaves a null image, and pybind11 turns std::bad_alloc into Python's
    // MemoryError.
    if (image.isNull())
        throw std::bad_alloc();
    const std::uint8_t* in = a.data();
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        // Input rows are packed, w * channels bytes each. With four channels the alpha byte is
        // skipped. For example, bytes (10, 20, 167) become 0xFF0A14A7.
        const std::uint8_t* row = in + std::size_t(y) * std::size_t(w) * std::size_t(channels);
        for (int x = 0; x < w; ++x, row += channels)
            out[x] = 0xFF000000u | (std::uint32_t(row[0]) << 16) | (std::uint32_t(row[1]) << 8) | row[2];
    }
}

// The one copy out, into `channels` bytes a pixel (alpha 255), rows
// `stride` bytes apart.
void fromImage(const QImage& image, std::uint8_t* out, py::ssize_t stride, int channels)
{
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        // Rows step by the caller's stride, so an output whose rows are farther apart than w *
        // channels bytes still works; pixels within a row must be packed.
        std::uint8_t* row = out + y * stride;
        if (channels == 4) {
            for (int x = 0; x < w; ++x, row += 4) {
                const std::uint32_t p = in[x];
                row[0] = std::uint8_t(p >> 16);
                row[1] = std::uint8_t(p >> 8);
                row[2] = std::uint8_t(p);
                // RGB32 carries no alpha, so a fourth channel is written as 255.
                row[3] = 255;
            }
        } else {
            for (int x = 0; x < w; ++x, row += 3) {
                const std::uint32_t p = in[x];
                row[0] = std::uint8_t(p >> 16);
                row[1] = std::uint8_t(p >> 8);
                row[2] = std::uint8_t(p);
            }
        }
    }
}

// One lens and its renderer; the Python object owns one reference.
class Lens
{
public:
    // Takes one reference on the renderer, dropped in the destructor. Copying is deleted so two
    // Lens objects never release the same reference.
    Lens() : frame_(new anmFrameRenderer()) { anmRef(frame_); }
    ~Lens() { anmUnref(frame_); }
    Lens(const Lens&) = delete;
    Lens& operator=(const Lens&) = delete;

    // Both are fetched from the renderer on each call rather than kept here.
    anmRectLens* lens() const { return frame_->lens(); }
    anmLensSpace* space() const { return frame_->lensSpace(); }

    std::pair<double, double> position() const { return {lens()->position.x, lens()->position.y}; }
    void setPosition(std::pair<double, double> p)
    {
        lens()->setPosition(anmPoint(finite(p.first, "position x"), finite(p.second, "position y")));
    }
    double magnification() const { return frame_->magnification(); }
    void setMagnification(double m)
    {
        // The !(m >= 1.0) form refuses NaN along with values below 1.
        if (!(m >= 1.0) || !std::isfinite(m))
            throw py::value_error("magnification must be a finite number of at least 1");
        frame_->setMagnification(float(m));
    }
    std::pair<double, double> focusSize() const { return {lens()->focusWidth, lens()->focusHeight}; }
    void setFocusSize(std::pair<double, double> s)
    {
        // Both sides are checked before either is set, so a bad height leaves the width unchanged.
        const float w = positive(s.first, "focus width");
        const float h = positive(s.second, "focus height");
        lens()->setFocusWidth(w);
        lens()->setFocusHeight(h);
    }
    py::tuple shoulders() const
    {
        const anmRectLens* l = lens();
        return py::make_tuple(l->shoulderMinX, l->shoulderMinY, l->shoulderMaxX, l->shoulderMaxY);
    }
    void setShoulders(const py::object& value)
    {
        double v[4];
        // A Python int or float sets all four widths. Anything else must cast to a sequence of
        // exactly four, and other types raise from that cast.
        if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value)) {
            v[0] = v[1] = v[2] = v[3] = value.cast<double>();
        } else {
            py::sequence s = value.cast<py::sequence>();
            if (s.size() != 4)
                throw py::value_error("shoulders must be one width or four (left, top, right, bottom)");
            for (int i = 0; i < 4; ++i)
                v[i] = s[i].cast<double>();
        }
        // All four values are checked before any is applied, so one bad value leaves the lens
        // unchanged.
        for (double w : v)
            nonNegative(w, "a shoulder width");
        // The values reach setShoulders reordered as left, right, bottom, top: (1, 2, 3, 4) goes
        // in as 1, 3, 4, 2.
        lens()->setShoulders(float(v[0]), float(v[2]), float(v[3]), float(v[1]));
    }
    double scoop() const { return lens()->scoop; }
    void setScoop(double s)
    {
        // The combined test also refuses NaN, since both comparisons are then false.
        if (!(s >= 0.0 && s <= 1.0))
            throw py::value_error("scoop must lie in [0, 1]");
        lens()->setScoop(float(s));
    }
    std::pair<double, double> fold() const { return {lens()->fold.x, lens()->fold.y}; }
    void setFold(std::pair<double, double> f)
    {
        lens()->setFold(finite(f.first, "fold x"), finite(f.second, "fold y"));
    }
    double viewDistance() const { return space()->viewDistance; }
    py::tuple bounds() const
    {
        // Zeroed first; getBounds fills in the four edges.
        anmBounds b(0.0f, 0.0f, 0.0f, 0.0f);
        lens()->getBounds(b);
        return py::make_tuple(b.x0, b.y0, b.x1, b.y1);
    }
    int threads() const { return frame_->presentation()->threads(); }
    void setThreads(int n)
    {
        // The range of 1 to 8 is enforced here, before the presentation sees the value.
        if (n < 1 || n > 8)
            throw py::value_error("threads must lie in [1, 8]");
        frame_->presentation()->setThreads(n);
    }

    py::array_t<double> displace(const py::object& object)
    {
        auto in = pointsArgument(object);
        // Each coordinate is narrowed to float for the lens space and widened back. An empty (0,
        // 2) input gives an empty (0, 2) result.
        const py::ssize_t n = in.shape(0);
        py::array_t<double> out({n, py::ssize_t(2)});
        const double* p = in.data();
        double* q = out.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) {
            anmPoint seen;
            space()->displace(anmPoint(float(p[2 * i]), float(p[2 * i + 1])), &seen);
            q[2 * i] = seen.x;
            q[2 * i + 1] = seen.y;
        }
        return out;
    }

    py::array_t<double> undisplace(const py::object& object, double tolerance, int iterations)
    {
        auto in = pointsArgument(object);
        // NaN fails this test, as it does elsewhere. Tolerance and the iteration limit then go
        // unchanged to the lens space for every point.
        if (!(tolerance > 0.0) || !std::isfinite(tolerance))
            throw py::value_error("tolerance must be a finite number above 0");
        if (iterations < 1)
            throw py::value_error("max_iterations must be at least 1");
        const py::ssize_t n = in.shape(0);
        py::array_t<double> out({n, py::ssize_t(2)});
        const double* p = in.data();
        double* q = out.mutable_data();
        for (py::ssize_t i = 0; i < n; ++i) {
            anmPoint base;
            space()->undisplace(anmPoint(float(p[2 * i]), float(p[2 * i + 1])), &base, float(tolerance), iterations);
            q[2 * i] = base.x;
            q[2 * i + 1] = base.y;
        }
        return out;
    }

    py::array render(const py::object& baseObject, const py::object& layerObject, const py::object& outObject)
    {
        auto base = imageArgument(baseObject, "base");
        py::array_t<std::uint8_t, py::array::c_style> layer;
        const bool hasLayer = !layerObject.is_none();
        if (hasLayer)
            layer = imageArgument(layerObject, "lens_layer");
        // The result takes its channel count from base, whatever the lens layer has; the layer's
        // size is free.
        const int channels = int(base.shape(2));
        py::array out;
        if (outObject.is_none()) {
            out = py::array_t<std::uint8_t>({base.shape(0), base.shape(1), py::ssize_t(channels)});
        } else {
            // Written in place: it must be exactly what would be returned.
            out = py::array::ensure(outObject);
            if (!out || out.dtype().kind() != 'u' || out.itemsize() != 1)
                throw py::type_error("out must be a NumPy array of dtype uint8");
            if (out.ndim() != 3 || out.shape(0) != base.shape(0) || out.shape(1) != base.shape(1)
                || out.shape(2) != channels)
                throw py::value_error("out must have the shape of base, " + shapeText(base) + ", got "
                                      + shapeText(out));
            // The last two strides require packed pixels within each row. The row stride,
            // strides(0), may be larger and is passed on to fromImage.
            if (!out.writeable() || out.strides(2) != 1 || out.strides(1) != channels)
                throw py::value_error("out must be writeable with contiguous rows");
        }
        // The pointer and stride are read while the GIL is still held; after release only raw
        // memory is touched.
        std::uint8_t* pixels = static_cast<std::uint8_t*>(out.mutable_data());
        const py::ssize_t stride = out.strides(0);
        {
            // The arrays stay referenced by this frame; nothing here touches Python.
            py::gil_scoped_release release;
            toImage(base, base_);
            if (hasLayer)
                toImage(layer, layer_);
            frame_->render(base_, hasLayer ? layer_ : QImage(), output_);
            fromImage(output_, pixels, stride, channels);
        }
        // Returns the very array given as out, or the newly made one.
        return out;
    }

private:
    anmFrameRenderer* frame_;
    // Reused between renders of one size: no fresh pages each call.
    QImage base_;
    QImage layer_;
    QImage output_;
};

} // namespace

// The module name must match the built library's file name for Python to import it.
PYBIND11_MODULE(quorvel_lens, m)
{
    m.doc() = "A detail-in-context lens over NumPy images: displace and undisplace points, "
              "render frames with the filtered renderer.";

    py::class_<Lens>(m, "Lens",
                     "One rectangular lens in a lens space (view distance 512). Lengths are image pixels, y down.\n"
                     "It starts with focus 29 x 29, shoulders 100, scoop 0.3, magnification 3 at (214, 214).")
        .def(py::init<>())
        .def_property("position", &Lens::position, &Lens::setPosition, "(x, y) where the focus is centred")
        .def_property("magnification", &Lens::magnification, &Lens::setMagnification,
                      "magnification of the focus (at least 1); setting it keeps the focus size")
        .def_property("focus_size", &Lens::focusSize, &Lens::setFocusSize, "(width, height) of the focus")
        .def_property("shoulders", &Lens::shoulders, &Lens::setShoulders,
                      "shoulder widths (left, top, right, bottom); set one number for all four")
        .def_property("scoop", &Lens::scoop, &Lens::setScoop, "how the shoulder profile sags, 0 to 1")
        .def_property("fold", &Lens::fold, &Lens::setFold, "(x, y) shift of the magnified focus within the lens")
        .def_property("threads", &Lens::threads, &Lens::setThreads, "threads a render uses, 1 to 8")
        .def_property_readonly("view_distance", &Lens::viewDistance, "height of the eye above the image")
        .def_property_readonly("bounds", &Lens::bounds, "outer rectangle (x0, y0, x1, y1), focus plus shoulders")
        .def("displace", &Lens::displace, py::arg("points"),
             "Where image points are seen through the lens: (N, 2) in, (N, 2) float64 out.")
        .def("undisplace", &Lens::undisplace, py::arg("points"), py::arg("tolerance") = 0.001,
             py::arg("max_iterations") = 100,
             "The image points seen at displayed points (the inverse of displace): (N, 2) in, (N, 2) float64 out.\n"
             "Solved along the line of sight; right at the focus rim it converges slowly, so raise\n"
             "max_iterations there for sub-pixel results.")
        .def("render", &Lens::render, py::arg("base"), py::arg("lens_layer") = py::none(), py::arg("out") = py::none(),
             "Renders the lens over `base` (uint8, (H, W, 3) or (H, W, 4)) with `lens_layer` seen through it\n"
             "(uint8, any size, stretched over the base image; None shows the base magnified).\n"
             "Returns a new array shaped like `base` (alpha 255), or writes into `out` (uint8, the shape of\n"
             "`base`, contiguous rows) and returns it.");
    m.attr("__version__") = QUORVEL_LENS_VERSION;
}

// Renders one lens over a picture into a PNG file, for figures:
//   lens-render IN.png LENS.png --at X,Y --magnification M -o OUT.png
//     [--focus W,H] [--shoulder S] [--scoop S]
// The scene is put together from the library's pieces: a lens space, a
// rectangular lens, the image buffers and the filtered presentation.
#include <anm/anm.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <string>

// Parses "X,Y" into two floats. The trailing %c matches only when text follows the second number,
// which makes sscanf return 3, so "3,4px" is refused and "12.5,40" succeeds. A null text, from an
// option given last, fails as well.
static bool pair(const char* text, float& a, float& b)
{
    char tail = 0;
    return text && std::sscanf(text, "%f,%f%c", &a, &b, &tail) == 2;
}

// Prints the reason and the synopsis to stderr and returns 2, so each caller can return it
// straight from main as the exit status.
static int usage(const char* why)
{
    std::fprintf(stderr, "lens-render: %s\nusage: lens-render IN.png LENS.png --at X,Y --magnification M -o OUT.png"
                         " [--focus W,H] [--shoulder S] [--scoop S]\n", why);
    return 2;
}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const char* files[2] = {nullptr, nullptr};
    const char* outFile = nullptr;
    float x = 0, y = 0, m = 3, focusW = 29, focusH = 29, shoulder = 100, scoop = 0.3f;
    bool at = false;
    int given = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The option's value is the next argument, or null when the option comes last. A null
        // value makes that option's ok false.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        // Each branch sets ok through the comma operator and then advances i past the value, even
        // when parsing failed. The first two arguments not starting with '-' become IN and LENS,
        // and anything else ends the run with usage.
        if (a == "--at") ok = pair(value, x, y), at = true, ++i;
        else if (a == "--magnification") ok = value && std::sscanf(value, "%f", &m) == 1 && m >= 1, ++i;
        else if (a == "--focus") ok = pair(value, focusW, focusH) && focusW > 0 && focusH > 0, ++i;
        else if (a == "--shoulder") ok = value && std::sscanf(value, "%f", &shoulder) == 1 && shoulder >= 0, ++i;
        else if (a == "--scoop") ok = value && std::sscanf(value, "%f", &scoop) == 1 && scoop >= 0 && scoop <= 1, ++i;
        else if (a == "-o") ok = (outFile = value) != nullptr, ++i;
        else if (given < 2 && a[0] != '-') files[given++] = argv[i];
        else return usage(("unexpected argument " + a).c_str());
        if (!ok)
            return usage(("bad value for " + a).c_str());
    }
    if (given < 2 || !at || !outFile)
        return usage("IN.png, LENS.png, --at and -o are needed");

    // Both inputs are converted to RGB32 for the buffers. An unreadable file gives a null QImage,
    // which stays null after conversion and is caught just below.
    QImage base = QImage(files[0]).convertToFormat(QImage::Format_RGB32);
    QImage layer = QImage(files[1]).convertToFormat(QImage::Format_RGB32);
    if (base.isNull() || layer.isNull())
        return usage("cannot read the input images");
    // The target takes the base image's size; the lens layer may differ in size.
    QImage out(base.size(), QImage::Format_RGB32);

    // The lens space is built first because setMagnification needs its view distance. Each object
    // here that gets anmRef gets a matching anmUnref once rendering is done.
    auto* space = new anmLensSpace(512.0f);
    anmRef(space);
    auto* lens = new anmRectLens(focusW, focusH, new anmDropoff());
    lens->setShoulders(shoulder, shoulder, shoulder, shoulder);
    lens->setScoop(scoop);
    lens->setMagnification(m, space->viewDistance, false);
    lens->setPosition(anmPoint(x, y));
    space->addLens(lens, 0);

    auto* presentation = new anmFilteredPresentation();
    anmRef(presentation);
    presentation->setLensSpace(space);
    auto* buffers = new anmImageBuffers(presentation);
    anmRef(buffers);
    buffers->setBuffer(anmSourceBuffers::SourceImage, &layer);
    buffers->setBuffer(anmSourceBuffers::BaseImage, &base);
    buffers->setBuffer(anmSourceBuffers::TargetImage, &out);
    buffers->update(true);

    // The buffers hold the addresses of the three stack images, so they are released before main
    // returns; out stays an ordinary QImage for the save.
    anmUnref(buffers);
    anmUnref(presentation);
    anmUnref(space);
    // A write failure exits with 1, distinct from the 2 returned for usage errors.
    if (!out.save(outFile, "PNG")) {
        std::fprintf(stderr, "lens-render: cannot write %s\n", outFile);
        return 1;
    }
    return 0;
}

// The whole base-layer load path of the view on arbitrary bytes: the file is
// opened as the base layer (and so also read as the lens layer). A file that
// cannot be read must be reported once and change nothing; one that loads
// must leave the view consistent and rendered at its size.

#include "DataSets.h"
#include "fuzz_input_file.h"

#include "anm/lens/anmRectLens.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <tiffio.h>

#include <cmath>
#include <cstdlib>

namespace {

DataSets *view = nullptr;
int refusals = 0;

void quietTiff(const char *, const char *, va_list) {}
void quietQt(QtMsgType, const QMessageLogContext &, const QString &) {}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Snapshot
{
    QImage baseFull, baseView, lensLayer, output;
    int viewWidth, viewHeight;
};

Snapshot snapshot()
{
    return {view->baseFull().copy(), view->baseView().copy(), view->lensLayer().copy(),
            view->outputImage().copy(), view->viewWidth(), view->viewHeight()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TIFFSetErrorHandler(quietTiff);
    TIFFSetWarningHandler(quietTiff);
    qInstallMessageHandler(quietQt);
    static int argc = 1;
    static char name[] = "fuzz_load_base";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);

    DataSets::setMessageBoxHook([](QMessageBox *box) {
        ++refusals;
        QMetaObject::invokeMethod(box, [box] { box->done(0); }, Qt::QueuedConnection);
    });
    view = new DataSets(nullptr);
    view->show();
    QApplication::processEvents();

    // Both layers name the fuzz input from here on.
    const QString path = fuzzInputPath(".tif");
    QImage start(40, 30, QImage::Format_RGB32);
    start.fill(0xFF4080C0u);
    check(start.save(path, "PNG"));
    view->setBaseImageFile(path);
    view->setLensImageFile(path);
    check(view->baseFileName() == path && view->lensFileName() == path);
    refusals = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = fuzzInputPath(".tif");
    writeFuzzInput(path, data, size);

    const Snapshot before = snapshot();
    const int refusalsBefore = refusals;
    view->setBaseImageFile(path);

    if (refusals != refusalsBefore) {
        check(refusals == refusalsBefore + 1);
        check(view->baseFull() == before.baseFull && view->baseView() == before.baseView
              && view->lensLayer() == before.lensLayer && view->outputImage() == before.output
              && view->viewWidth() == before.viewWidth && view->viewHeight() == before.viewHeight);
        return 0;
    }

    const QSize shown(view->viewWidth(), view->viewHeight());
    check(shown.width() >= 1 && shown.height() >= 1 && shown.width() <= view->width()
          && shown.height() <= view->height());
    check(view->outputImage().size() == shown && view->baseView().size() == shown);
    check(view->baseFull().width() >= shown.width() && view->baseFull().height() >= shown.height());
    const QImage *images[] = {&view->baseFull(), &view->baseView(), &view->lensLayer(), &view->outputImage()};
    for (const QImage *image : images)
        check(image->format() == QImage::Format_RGB32);
    check(view->lensShowsLensLayer());
    const anmRectLens *lens = view->lens();
    check(std::isfinite(lens->position.x) && std::isfinite(lens->position.y));
    return 0;
}

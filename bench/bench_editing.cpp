// Cost of one editing gesture (press, first segment, release) with layers of
// 512 x 512 and 8192 x 8192 pixels in a 512 x 512 view. The tools remember
// the colours of the pixels a stroke writes instead of copying the layers at
// the press, so the large layers should cost no more than a few times the
// small ones; copying the layers as whole snapshots is measured beside it.
//
// "view" runs the gesture through the widget's mouse handlers, repaints
// included; "tools" calls the editing tools alone; "repaint" is one repaint
// of the view for comparison.

#include "DataSets.h"
#include "EditingTools.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

QImage drawLayer(int size, QRgb ground, QRgb lines)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(ground);
    QPainter p(&image);
    p.setPen(QPen(QColor(lines), size / 256 + 1));
    for (int i = 0; i < size; i += size / 32)
        p.drawLine(i, 0, size - i, size);
    return image;
}

struct Scene
{
    std::unique_ptr<DataSets> view;
    EditingTools *tools = nullptr;
};

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

// One view per layer size, built once: a small file makes the first load,
// then the large layers are put in place.
std::map<int, Scene> &scenes()
{
    static std::map<int, Scene> all;
    return all;
}

Scene &scene(int size)
{
    Scene &s = scenes()[size];
    if (s.view)
        return s;
    const QString seed = scratch().filePath("seed.png");
    drawLayer(64, qRgb(230, 230, 220), qRgb(90, 90, 90)).save(seed);
    s.view = std::make_unique<DataSets>(nullptr);
    s.view->setBaseImageFile(seed);
    s.view->setLensImageFile(seed);
    s.view->resize(512, 512);
    s.view->show();
    QApplication::processEvents();
    s.view->baseFull() = drawLayer(size, qRgb(236, 232, 222), qRgb(120, 120, 200));
    s.view->lensLayer() = drawLayer(size, qRgb(88, 96, 72), qRgb(200, 160, 90));
    s.view->fitLayers(true);
    auto tools = std::make_unique<EditingTools>(s.view.get());
    s.tools = tools.get();
    s.view->setEditor(std::move(tools));
    s.view->refreshView();
    return s;
}

void releaseScenes()
{
    // Widgets go before the application object.
    scenes().clear();
}

void sendMouse(QWidget *w, QEvent::Type type, const QPoint &at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void selectTool(DataSets &view, int tool)
{
    if (tool == DataSets::CurveTool)
        view.edit();
    else if (tool == DataSets::LineTool)
        view.line();
    else
        view.select();
}

// A short segment beside the lens.
const QPoint from(100, 120);
const QPoint to(104, 123);

void gestureThroughView(benchmark::State &state, int tool)
{
    Scene &s = scene(int(state.range(0)));
    DataSets &view = *s.view;
    selectTool(view, tool);
    for (auto _ : state) {
        sendMouse(&view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        sendMouse(&view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        sendMouse(&view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }
    view.drag();
}

void gestureThroughTools(benchmark::State &state, int tool)
{
    Scene &s = scene(int(state.range(0)));
    const anmPoint a(float(from.x()), float(from.y()));
    const anmPoint b(float(to.x()), float(to.y()));
    for (auto _ : state) {
        s.tools->press(tool, a);
        s.tools->move(tool, b);
        s.tools->release(tool, b);
    }
}

// One repaint of the view; a gesture through the view repaints three times.
void repaint(benchmark::State &state)
{
    Scene &s = scene(int(state.range(0)));
    for (auto _ : state)
        s.view->refreshView();
}

// What a press would cost if it copied the layers and the view copy whole.
void wholeLayerSnapshots(benchmark::State &state)
{
    Scene &s = scene(int(state.range(0)));
    for (auto _ : state) {
        QImage base = s.view->baseFull().copy();
        QImage lens = s.view->lensLayer().copy();
        QImage view = s.view->baseView().copy();
        benchmark::DoNotOptimize(base.constBits());
        benchmark::DoNotOptimize(lens.constBits());
        benchmark::DoNotOptimize(view.constBits());
    }
}

} // namespace

BENCHMARK_CAPTURE(gestureThroughView, curve, int(DataSets::CurveTool))
    ->Arg(512)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gestureThroughView, line, int(DataSets::LineTool))
    ->Arg(512)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gestureThroughView, fill, int(DataSets::FillSelectionTool))
    ->Arg(512)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gestureThroughTools, curve, int(DataSets::CurveTool))
    ->Arg(512)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gestureThroughTools, line, int(DataSets::LineTool))
    ->Arg(512)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gestureThroughTools, fill, int(DataSets::FillSelectionTool))
    ->Arg(512)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(repaint)->Arg(512)->Arg(8192)->Unit(benchmark::kMicrosecond);
BENCHMARK(wholeLayerSnapshots)->Arg(512)->Arg(8192)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    releaseScenes();
    return 0;
}

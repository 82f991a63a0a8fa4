// A window with the lens widget over two pictures, and a status line that
// follows the lens. Usage: lens-widget [BASE [LENS]] [--quit-after MS]
#include <anm/widget/anmLensWidget.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

// A picture to show when no file is given: a grid, and the same grid in
// other colours for the lens layer.
static QImage grid(QColor paper, QColor ink)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(paper);
    QPainter painter(&image);
    painter.setPen(ink);
    for (int x = 0; x < image.width(); x += 16)
        painter.drawLine(x, 0, x, image.height());
    for (int y = 0; y < image.height(); y += 16)
        painter.drawLine(0, y, image.width(), y);
    return image;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const int quitAfter = args.indexOf("--quit-after");
    if (quitAfter >= 0 && quitAfter + 1 < args.size()) {
        QTimer::singleShot(args.at(quitAfter + 1).toInt(), &app, &QApplication::quit);
        args.remove(quitAfter, 2);
    }
    const QImage base = args.size() > 0 ? QImage(args.at(0)) : grid(Qt::white, Qt::gray);
    const QImage lens = args.size() > 1 ? QImage(args.at(1)) : grid(Qt::darkBlue, Qt::yellow);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new anmLensWidget;
    auto* status = new QLabel;
    layout->addWidget(view, 1);
    layout->addWidget(status);

    QObject::connect(view, &anmLensWidget::lensChanged, [view, status] {
        status->setText(QString("lens at (%1, %2), magnification %3")
                            .arg(view->lensPosition().x(), 0, 'f', 1)
                            .arg(view->lensPosition().y(), 0, 'f', 1)
                            .arg(view->magnification(), 0, 'f', 2));
    });
    view->setImages(base, lens);
    view->setMagnification(4.0);

    window.resize(720, 600);
    window.show();
    return app.exec();
}

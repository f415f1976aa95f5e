// Build-time renderer of the program's pictures that must exist as files beside the
// program (the window skin) or in the package (icons): draws an SVG of assets/art into a
// BMP, or a PNG when the output name ends in .png, of the given size.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: render-art INPUT.svg OUTPUT.(bmp|png) WIDTH HEIGHT\n");
        return 2;
    }
    // Text in the pictures needs fonts, which need a GUI application, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString input = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const int width = QString::fromLocal8Bit(argv[3]).toInt();
    const int height = QString::fromLocal8Bit(argv[4]).toInt();

    QSvgRenderer renderer(input);
    if (!renderer.isValid() || width <= 0 || height <= 0) {
        std::fprintf(stderr, "render-art: cannot read %s\n", argv[1]);
        return 1;
    }
    // The window skin is a BMP on white; icons are PNGs with their transparency.
    const bool png = output.endsWith(QStringLiteral(".png"));
    QImage image(width, height, png ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(png ? Qt::transparent : Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    QDir().mkpath(QFileInfo(output).absolutePath());
    // Written beside the target and renamed, so a stopped build never leaves half a picture.
    const QString partial = output + QStringLiteral(".part");
    if (!image.save(partial, png ? "PNG" : "BMP")
        || !(QFile::remove(output), QFile::rename(partial, output))) {
        QFile::remove(partial);
        std::fprintf(stderr, "render-art: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

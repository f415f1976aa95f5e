#include "app/ScreenshotHook.h"

#include "app/frmMain.h"
#include "controls/PictureButton.h"
#include "options/OptionsWindow.h"
#include "options/frmOptions.h"

#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace rc {
namespace {
QString screenshotFolder()
{
    return qEnvironmentVariable("RC_SCREENSHOT_DIR");
}

void save(const QPixmap &picture, const QString &name)
{
    const QString path = QDir(screenshotFolder()).filePath(name);
    if (!picture.save(path, "PNG"))
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    else
        std::fprintf(stderr, "screenshots: %s\n", qPrintable(path));
}

// The tray menu as it opens over the corner of the desktop, beside the tray picture.
QPixmap trayMenuPicture(frmMain &window)
{
    QMenu *menu = window.mnuTray();
    menu->adjustSize();
    const QPixmap menuPicture = menu->grab();
    const int margin = 12;
    QPixmap picture(menuPicture.width() + 2 * margin + 40, menuPicture.height() + 2 * margin + 36);
    picture.fill(QColor(46, 52, 64));
    QPainter p(&picture);
    p.fillRect(QRect(0, picture.height() - 30, picture.width(), 30), QColor(30, 34, 42));
    window.ActiveTrayPicture().paint(
        &p, QRect(picture.width() - 40, picture.height() - 27, 24, 24));
    p.drawPixmap(margin + 40, margin, menuPicture);
    return picture;
}
} // namespace

bool ScreenshotsRequested()
{
    return !screenshotFolder().isEmpty();
}

void TakeScreenshotsLater(frmMain &window, OptionsWindow &optionsWindow)
{
    QDir().mkpath(screenshotFolder());
    // After the first paint of every window, before the start timer switches capture on.
    QTimer::singleShot(700, &window, [&window, &optionsWindow] {
        save(window.grab(), QStringLiteral("main-downloads.png"));
        window.Button(QStringLiteral("BtnGUIDE"))->click();
        save(window.grab(), QStringLiteral("main-guide.png"));
        window.Button(QStringLiteral("BtnDownload"))->click();
        save(trayMenuPicture(window), QStringLiteral("tray-menu.png"));

        frmOptions *options = optionsWindow.Window();
        options->show();
        const char *pages[]
            = { "options-general.png", "options-monitor.png", "options-download.png" };
        for (int page = 0; page < 3; ++page) {
            options->SelectPage(page);
            save(options->grab(), QLatin1String(pages[page]));
        }
        options->hide();
        window.close();
    });
}

} // namespace rc

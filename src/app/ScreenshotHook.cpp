/*
 * Photographs the program's windows into the folder named by RC_SCREENSHOT_DIR.
 * TakeScreenshotsLater creates the folder and schedules one timer callback. That callback grabs
 * the main window, the tray menu, the options pages, a job list filled with made-up rows, any
 * visible frmDownload window and the convert dialog, saving each as a PNG. It then removes the
 * made-up rows and closes the main window. ScreenshotsRequested and every save read the variable
 * again, so an unset or empty value turns the whole feature off.
 */
#include "app/ScreenshotHook.h"

#include "controls/PictureButton.h"
#include "jobs/JobList.h"
#include "options/OptionsWindow.h"
#include "options/frmOptions.h"
#include "ui/DownloadWindowFactory.h"
#include "ui/frmConvertnew.h"
#include "ui/frmDownload.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <optional>

namespace rc {
namespace {
QString screenshotFolder()
{
    return qEnvironmentVariable("RC_SCREENSHOT_DIR");
}

void save(const QPixmap &picture, const QString &name)
{
    const QString path = QDir(screenshotFolder()).filePath(name);
    // A failed write is only reported on stderr, and the sequence goes on with the next picture.
    if (!picture.save(path, "PNG"))
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    else
        std::fprintf(stderr, "screenshots: %s\n", qPrintable(path));
}

// The tray menu as it opens over the corner of the desktop, beside the tray picture.
QPixmap trayMenuPicture(frmMain &window)
{
    QMenu *menu = window.mnuTray();
    // Sizes the menu to its items so grab can render it without popping it up.
    menu->adjustSize();
    const QPixmap menuPicture = menu->grab();
    const int margin = 12;
    // Example: a 200×150 menu gives a 264×210 canvas, with 12 px margins, 40 px extra on the left
    // for the menu's offset and 36 px below for the 30 px bottom strip.
    QPixmap picture(menuPicture.width() + 2 * margin + 40, menuPicture.height() + 2 * margin + 36);
    picture.fill(QColor(46, 52, 64));
    QPainter p(&picture);
    p.fillRect(QRect(0, picture.height() - 30, picture.width(), 30), QColor(30, 34, 42));
    // The tray picture is 24 px square, 40 px from the right edge and 3 px below the strip's top;
    // on the 264×210 canvas that is (224, 183).
    window.ActiveTrayPicture().paint(
        &p, QRect(picture.width() - 40, picture.height() - 27, 24, 24));
    p.drawPixmap(margin + 40, margin, menuPicture);
    return picture;
}
// Rows in each state the list shows, so the picture shows what a busy list looks like.
void AddExampleRows(frmMain &window)
{
    using namespace jobs;
    const std::string folder = window.DownloadPath().toStdString();
    struct Example
    {
        const char *name;
        JobKind kind;
        JobState state;
        std::optional<int> percent;
        int httpStatus; // of a failure
        const char *size;
        std::optional<std::int64_t> doneBytes;
        std::optional<std::int32_t> speed;
    };
    // Truncates to whole bytes: mb(21.69) is 22743613.
    const auto mb = [](double megabytes) { return std::int64_t(megabytes * 1024 * 1024); };
    const Example examples[] = {
        { "example_trailer.mp4", JobKind::Download, JobState::Downloading, 45, 0, "48.20MB",
            mb(21.69), 1843 },
        { "site_concert.flv", JobKind::Download, JobState::Converting, 30, 0, "96.51MB", mb(96.51),
            {} },
        { "news_interview.mp4", JobKind::Download, JobState::Pending, {}, 0, "12.04MB", {}, {} },
        { "talk_keynote(1).mp3", JobKind::Convert, JobState::Finished, {}, 0, "8.00MB", mb(7.61),
            {} },
        { "video_clip.flv", JobKind::Download, JobState::Failed, {}, 404, "unknown", 0, {} },
    };
    int n = 0;
    for (const Example &e : examples) {
        JobRecord row;
        // Keys run KeyExample1 to KeyExample5, one per example, so each row can later be removed
        // by key.
        row.key = "KeyExample" + std::to_string(++n);
        row.kind = e.kind;
        row.state = e.state;
        row.percent = e.percent;
        // Only the 404 row gets a failure; a zero status leaves the row without one.
        if (e.httpStatus != 0)
            row.failure = RunResult::Failed(RunFailure::HttpStatus, {}, e.httpStatus);
        row.name = e.name;
        row.size = e.size;
        row.sizeSave = e.size;
        row.doneBytes = e.doneBytes;
        row.speed = e.speed;
        row.path = folder;
        // Convert rows have no address, so their url is kNoValue and their original name is a file
        // in the download folder.
        row.url
            = e.kind == JobKind::Download ? "http://www.example.com/media/" + row.name : kNoValue;
        row.originalName = e.kind == JobKind::Download ? row.name : folder + "talk_keynote.flv";
        row.convertType = e.kind == JobKind::Download ? "Original Format(No Conversion)(*.flv)"
                                                      : "MP3 - MPEG Layer-3 Audio (*.mp3)";
        window.Jobs().Append(row);
    }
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
        // Clicking a page button switches the shown page; BtnDownload is clicked again so the
        // following pictures start from the downloads page.
        window.Button(QStringLiteral("BtnGUIDE"))->click();
        save(window.grab(), QStringLiteral("main-guide.png"));
        window.Button(QStringLiteral("BtnDownload"))->click();
        save(trayMenuPicture(window), QStringLiteral("tray-menu.png"));

        frmOptions *options = optionsWindow.Window();
        // Shown so the grab paints the window as it appears on screen; hidden again after its
        // three pages.
        options->show();
        const char *pages[]
            = { "options-general.png", "options-monitor.png", "options-download.png" };
        // Page indexes 0 to 2 match the order of the names in pages.
        for (int page = 0; page < 3; ++page) {
            options->SelectPage(page);
            save(options->grab(), QLatin1String(pages[page]));
        }
        options->hide();

        // The job list at work, an offer from an HTTPS page, and the convert dialog.
        AddExampleRows(window);
        window.Button(QStringLiteral("BtnDownload"))->click();
        save(window.grab(), QStringLiteral("job-list.png"));
        detect::JobOffer offer;
        offer.url = "https://video.example.com/media/trailer.mp4";
        offer.fileSizeText = "File Size:48.20MB";
        offer.headers.referer = "https://video.example.com/watch/trailer";
        offer.page.title = "Trailer";
        window.OfferWindows().OpenJobWindow(offer);
        // Every visible frmDownload top-level window is saved under the same file name and then
        // closed.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<jobs::frmDownload *>(w) && w->isVisible()) {
                save(w->grab(), QStringLiteral("offer-https.png"));
                w->close();
            }
        }
        // Shown before the grab so it is laid out; closed right after its picture.
        auto *convert = new jobs::frmConvertnew(window.Host());
        convert->txtInputFile->setText(window.DownloadPath() + QStringLiteral("talk_keynote.flv"));
        convert->show();
        save(convert->grab(), QStringLiteral("convert-dialog.png"));
        convert->close();
        // The example rows are no jobs: the shutdown must not ask about them.
        while (window.Jobs().RowCount() > 0)
            window.Jobs().Remove(window.Jobs().Rows().front().key);
        // Closing the main window ends the screenshot run.
        window.close();
    });
}

} // namespace rc

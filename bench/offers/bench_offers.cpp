// A flood of offers: a page makes the browser hand over COUNT media at once, through the
// real native host into the program's inlet, while the main window runs. Prints the
// process's memory before the flood and at its peak, how late a 10 ms timer on the
// user-interface thread fired while the flood came in and while every kept offer was then
// opened and closed in turn, and how many offer windows were ever up at once.
//
// usage: bench_offers PROGRAM_FOLDER COUNT
//   PROGRAM_FOLDER: a copy of the built program folder (its setting.ini is used and written;
//   its runtime/ folder holds the inlet). Prints one line:
//   "rss_before_kib peak_kib max_late_ms p99_late_ms ticks max_shown kept dropped seconds"

#include "app/ProgramSettings.h"
#include "ui/frmMain.h"
#include "ui/OfferQueue.h"
#include "ui/frmDownload.h"
#include "session/Session.h"
#include "support/NativeMessages.h"
#include "support/ProgramFolder.h"

#include "lib/UiLateness.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

QList<rc::jobs::frmDownload *> ShownOffers()
{
    QList<rc::jobs::frmDownload *> shown;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *offer = qobject_cast<rc::jobs::frmDownload *>(w); offer && offer->isVisible())
            shown << offer;
    }
    return shown;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_offers PROGRAM_FOLDER COUNT\n");
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath() + QLatin1Char('/');
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    rc::SetProgramFolderForTesting(folder);
    QDir::setCurrent(folder);

    rc::ProgramSettings settings(
        folder.toStdString(), (folder + QStringLiteral("home/")).toStdString());
    settings.LoadSettings();
    const QString runtime = folder + QStringLiteral("runtime");
    rc::Session session(settings.Record(), runtime);
    rc::frmMain window(session, settings);
    settings.ConnectMainWindow(window);
    rc::frmMain::Hooks hooks;
    hooks.setCapture = [](bool) {}; // the inlet alone: no capture agent
    hooks.capturing = [] { return false; };
    window.SetHooks(hooks);
    window.Load();
    auto *queue = window.findChild<rc::jobs::OfferQueue *>();

    rc::bench::UiLateness lateness;

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("REELCATCH_INLET_DIR"), runtime);
    host.setProcessEnvironment(env);
    host.setStandardOutputFile(QProcess::nullDevice());
    host.setStandardErrorFile(QProcess::nullDevice());
    host.start(folder + QStringLiteral("reelcatch-browser-host"),
        { QStringLiteral("chrome-extension://bench/") });
    if (!host.waitForStarted(10000)) {
        std::fprintf(stderr, "the browser host did not start\n");
        return 1;
    }

    enum class Phase { Connecting, Flooding, Closing } phase = Phase::Connecting;
    long rssBefore = 0;
    int maxShown = 0;
    int kept = 0;
    int dropped = 0;
    int closed = 0;
    QElapsedTimer clock;
    QElapsedTimer giveUp;
    giveUp.start();
    int exitCode = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QList<rc::jobs::frmDownload *> shown = ShownOffers();
        maxShown = std::max(maxShown, int(shown.size()));
        if (phase == Phase::Connecting && shown.size() == 1) {
            // The host has found the program: the flood follows at once.
            shown.first()->CancelOffer();
            rssBefore = rc::bench::ProcessStatusKiB("VmRSS:");
            QByteArray flood;
            for (int i = 1; i <= count; ++i)
                flood += rc::test::PageMediaItem(i);
            maxShown = 0;
            lateness.Restart();
            clock.start();
            host.write(flood);
            phase = Phase::Flooding;
            return;
        }
        if (phase == Phase::Flooding && queue->Shown() == rc::jobs::OfferQueue::kMaxShown
            && queue->Waiting() + queue->Shown() + queue->Dropped() >= count) {
            kept = queue->Waiting() + queue->Shown();
            dropped = queue->Dropped();
            phase = Phase::Closing;
        }
        if (phase == Phase::Closing) {
            if (shown.isEmpty() && queue->Waiting() == 0 && closed >= kept) {
                QCoreApplication::exit(0);
                return;
            }
            // Answer one window per poll, as fast as a user never could.
            if (!shown.isEmpty()) {
                shown.first()->CancelOffer();
                ++closed;
            }
        }
        if (giveUp.elapsed() > 300000) {
            std::fprintf(stderr, "gave up after 300 s: %d shown, %d waiting, %d dropped\n",
                queue->Shown(), queue->Waiting(), queue->Dropped());
            exitCode = 1;
            QCoreApplication::exit(1);
        }
    });
    host.write(rc::test::PageMediaItem(0));
    poll.start();
    const int loopCode = app.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    lateness.Stop();
    poll.stop();
    host.kill(); // by its process id
    host.waitForFinished(5000);
    if (loopCode != 0 || exitCode != 0)
        return 1;
    std::printf("%ld %ld %.2f %.2f %zu %d %d %d %.3f\n", rssBefore,
        rc::bench::ProcessStatusKiB("VmHWM:"), lateness.MaxMs(), lateness.PercentileMs(0.99),
        lateness.Ticks(), maxShown, kept, dropped, seconds);
    return 0;
}

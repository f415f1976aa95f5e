// The job list under load: the program's main window (capture on, as the user runs it) gets
// N offers of large files from a local nginx, every offer window is answered with
// "Download", and the run ends when every row reads "Finished! ". Prints the wall time of the
// downloads, the process's peak memory and how late a 10 ms timer on the user-interface
// thread fired meanwhile. Driven by run.sh, which runs curl on the same files for comparison.
//
// usage: bench_jobs PROGRAM_FOLDER BASE_URL COUNT
//   PROGRAM_FOLDER: a copy of the built program folder whose setting.ini allows COUNT jobs
//   and points the download folder where the files should go; files are BASE_URL + "/f<i>.mp4".

#include "detect/DetectionEngine.h"
#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"

#include "lib/ProgramUnderBench.h"
#include "lib/UiLateness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_jobs PROGRAM_FOLDER BASE_URL COUNT\n");
        return 2;
    }
    const QString baseUrl = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    rc::bench::ProgramUnderBench program(argv[1]);
    rc::frmMain &window = program.window;
    rc::jobs::JobList &jobs = window.Jobs();

    // The user-interface thread's responsiveness: lateness of a 10 ms timer's every tick.
    rc::bench::UiLateness lateness;
    lateness.Start();

    int offered = 0;
    int answeredOffers = 0;
    QElapsedTimer downloadClock;
    QElapsedTimer giveUp;
    giveUp.start();
    int exitCode = 0;

    // First every offer, one at a time (each goes through a size probe), each answered with
    // "Download" as its window comes (setting.ini has "Download immediately" off, so each
    // becomes a stopped row: no more than a few offer windows are ever up at once); then
    // every row is started at once, and the downloads run together. Only that second phase
    // is timed, and only its ticks are counted.
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!downloadClock.isValid()) {
            answeredOffers += rc::bench::AnswerOfferWindows();
            if (offered < count && answeredOffers == offered) {
                const QString url = baseUrl + QStringLiteral("/f%1.mp4").arg(offered);
                window.Detection().ContentTypeReceived(
                    (url + QStringLiteral("\r\nvideo/mp4")).toUtf8());
                ++offered;
            }
            if (jobs.RowCount() == count) {
                lateness.Restart();
                downloadClock.start();
                for (const rc::jobs::JobRecord &row : std::vector(jobs.Rows()))
                    window.Scheduler().Start(row.key);
            }
        }
        int finished = 0;
        for (const rc::jobs::JobRecord &row : jobs.Rows()) {
            if (row.state == rc::jobs::JobState::Finished)
                ++finished;
            else if (row.state == rc::jobs::JobState::Failed) {
                std::fprintf(stderr, "job %s failed: %s\n", row.name.c_str(),
                    rc::jobs::FailureText(row).c_str());
                exitCode = 1;
                QCoreApplication::exit(1);
            }
        }
        if (finished == count) {
            QCoreApplication::exit(0);
            return;
        }
        if (giveUp.elapsed() > 600000) {
            std::fprintf(stderr, "gave up after 600 s: %d offered, %d offer windows, %d finished\n",
                offered, answeredOffers, finished);
            exitCode = 1;
            QCoreApplication::exit(1);
        }
    });
    poll.start();
    const int loopCode = app.exec();
    lateness.Stop();
    poll.stop();
    if (loopCode != 0 || exitCode != 0)
        return 1;
    rc::bench::PrintRunLine(downloadClock.nsecsElapsed() / 1e9, lateness);
    window.Detection().StopCapture();
    return 0;
}

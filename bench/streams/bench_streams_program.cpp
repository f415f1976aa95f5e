// A stream through the program itself: the main window (offscreen) is offered the stream's
// manifest as the browser's inlet would, the offer window is answered with "Download" (a
// stopped row, as setting.ini has "Download immediately" off), the row is started and the run
// ends when it reads "Finished! ". Prints the seconds from Start to the end, the process's
// peak memory in KiB and how late a 10 ms timer on the user-interface thread fired
// meanwhile (p99 and max, ms; ticks).
//
// usage: bench_streams_program PROGRAM_FOLDER MANIFEST_URL CONTENT_TYPE

#include "detect/DetectionEngine.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"

#include "lib/ProgramUnderBench.h"
#include "lib/UiLateness.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_streams_program PROGRAM_FOLDER MANIFEST_URL TYPE\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[2]);
    const QString type = QString::fromLocal8Bit(argv[3]);
    rc::bench::ProgramUnderBench program(argv[1]);
    rc::frmMain &window = program.window;
    rc::jobs::JobList &jobs = window.Jobs();

    rc::bench::UiLateness lateness;
    lateness.Start();
    window.Detection().ContentTypeReceived((url + QStringLiteral("\r\n") + type).toUtf8());

    bool answered = false;
    QElapsedTimer clock;
    QElapsedTimer giveUp;
    giveUp.start();
    int exitCode = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!answered)
            answered = rc::bench::AnswerOfferWindows() > 0;
        if (answered && !clock.isValid() && jobs.RowCount() == 1) {
            lateness.Restart();
            clock.start();
            window.Scheduler().Start(jobs.Rows().front().key);
        }
        for (const rc::jobs::JobRecord &row : jobs.Rows()) {
            if (row.state == rc::jobs::JobState::Finished && clock.isValid()) {
                QCoreApplication::exit(0);
                return;
            }
            if (row.state == rc::jobs::JobState::Failed) {
                std::fprintf(stderr, "the stream failed: %s\n", rc::jobs::FailureText(row).c_str());
                exitCode = 1;
                QCoreApplication::exit(1);
                return;
            }
        }
        if (giveUp.elapsed() > 300000) {
            std::fprintf(stderr, "gave up after 300 s\n");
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
    rc::bench::PrintRunLine(clock.nsecsElapsed() / 1e9, lateness);
    window.Detection().StopCapture();
    return 0;
}

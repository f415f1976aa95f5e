// reelcatch-cli detect (--replay FILE | --interface IF) [--no-probe]
//
// Runs the capture agent and the program's own analysis and offer step, and prints one
// line per offer: URL <TAB> play path <TAB> size text. The size filter follows setting.ini
// beside the program, read only. With --no-probe every URL that reaches a size probe is
// printed at once with an empty size text. A replay ends when the capture has been read
// and the probes have answered; a live capture runs until SIGINT or SIGTERM. Exit code 1
// when the capture cannot run.
#include "cli/CliCommands.h"

#include "detect/DetectionEngine.h"
#include "settings/Settings.h"
#include "support/ProgramFolder.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace rc::cli {
namespace {

int g_signalPipe[2] = { -1, -1 };

void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

void PrintLine(const std::string &url, const std::string &playPath, const std::string &sizeText)
{
    std::string line = url + '\t' + playPath + '\t' + sizeText + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

struct PrintingFactory final : detect::JobWindowFactory
{
    std::int64_t next = 1;
    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override
    {
        PrintLine(offer.url, offer.playPath, offer.fileSizeText);
        return next++;
    }
};

struct PrintingProbe final : detect::SizeProbe
{
    void GetURLFileSize(const std::string &url, const std::string &playPath) override
    {
        if (!url.empty()) // a media response on a socket whose request was not remembered
            PrintLine(url, playPath, {});
    }
};

struct StderrNotifier final : Notifier
{
    void ShowMessage(MessageIcon, const std::string &, const std::string &text) override
    {
        std::fprintf(stderr, "reelcatch-cli: %s\n", text.c_str());
    }
};

int Usage()
{
    std::fputs(
        "usage: reelcatch-cli detect (--replay FILE | --interface IF) [--no-probe]\n", stderr);
    return 2;
}

} // namespace

int Detect(QCoreApplication &app, const QStringList &args)
{
    QString replay, interfaceName;
    bool probe = true;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--replay") && i + 1 < args.size())
            replay = args[++i];
        else if (args[i] == QLatin1String("--interface") && i + 1 < args.size())
            interfaceName = args[++i];
        else if (args[i] == QLatin1String("--no-probe"))
            probe = false;
        else
            return Usage();
    }
    if (replay.isEmpty() == interfaceName.isEmpty())
        return Usage();

    // A private endpoint folder: a running program's endpoint is left alone.
    QTemporaryDir endpointFolder;
    if (!endpointFolder.isValid()) {
        std::fputs("reelcatch-cli: cannot create a temporary folder\n", stderr);
        return 1;
    }
    StderrNotifier notifier;
    PrintingFactory factory;
    PrintingProbe printingProbe;
    // The size filter follows the user's options, as the program's does; the command
    // line only reads them (no day of use is counted, nothing is written).
    Settings record(ProgramFolder().toStdString(), HomeDriveRootOfUser());
    record.Load(Settings::LoadMode::ReadOnly);
    DetectionEngine engine(nullptr, endpointFolder.path(), &notifier);
    engine.ReadSettingsFrom(&record);
    engine.SetJobWindowFactory(&factory);
    if (!probe)
        engine.SetProbes(
            { &printingProbe, &printingProbe, &printingProbe, &printingProbe, &printingProbe });
    if (!replay.isEmpty())
        engine.Sniffer().SetReplayFile(replay);
    else
        engine.Sniffer().SetInterface(interfaceName);

    if (pipe(g_signalPipe) != 0)
        return 1;
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&engine, &stopNotifier] {
        char byte;
        [[maybe_unused]] const ssize_t n = read(g_signalPipe[0], &byte, 1);
        stopNotifier.setEnabled(false);
        engine.StopCapture();
    });
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    int exitCode = 0;
    QObject::connect(&engine.Sniffer(), &SnifferVC::CaptureStarted, &app, [&] {
        std::fprintf(stderr, "reelcatch-cli: capturing %s\n",
            replay.isEmpty() ? qPrintable(QStringLiteral("on ") + interfaceName)
                             : qPrintable(replay));
    });
    // After the capture: give the probes time to answer, then end.
    QTimer settle;
    int idleTicks = 0, ticks = 0;
    settle.setInterval(100);
    QObject::connect(&settle, &QTimer::timeout, &app, [&] {
        ++ticks;
        idleTicks = engine.ProbesBusy() ? 0 : idleTicks + 1;
        if (idleTicks >= 3 || ticks >= 300)
            app.exit(exitCode);
    });
    QObject::connect(
        &engine.Sniffer(), &SnifferVC::CaptureEnded, &app, [&](const QString &failure) {
            if (!failure.isEmpty()) {
                app.exit(1);
                return;
            }
            settle.start();
        });
    engine.StartCapture();
    const int result = app.exec();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return result;
}

} // namespace rc::cli

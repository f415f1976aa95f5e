#include "cli/CliCommands.h"

#include "convert/AVC.h"
#include "convert/AVCCTL.h"
#include "convert/ConversionProfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace rc::cli {

namespace {

void PrintLine(std::FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

// The share shown for a Progress report: with no duration known, 120 s count as whole.
int Percent(qint32 gross, qint32 current)
{
    const qint64 total = gross > 0 ? gross : 120;
    const qint64 done = qMin<qint64>(total, qMax<qint64>(0, current));
    return static_cast<int>((done * 100 + total / 2) / total);
}

// Ctrl-C and termination stop the conversion the way the Stop button does, so the run
// ends as "Cancelled" and leaves no half-written output. The handler only writes a byte.
int g_signalPipe[2] = { -1, -1 };

void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

} // namespace

// reelcatch-cli convert INPUT "PROFILE NAME" OUTDIR
// Converts INPUT into OUTDIR as the profile says, naming the output as the program does
// (name(1).ext, ...). Prints the final status and the output path; exit code 0 only for
// "Done", 1 for a failed or cancelled conversion, 2 for wrong arguments.
int Convert(QCoreApplication &app, const QStringList &args)
{
    if (args.size() != 3) {
        std::fputs("usage: reelcatch-cli convert INPUT \"PROFILE NAME\" OUTDIR\n", stderr);
        return 2;
    }
    const QString input = QFileInfo(args[0]).absoluteFilePath();
    const QString profile = args[1];
    if (!FindConversionProfile(profile.toStdString())) {
        PrintLine(stderr,
            QStringLiteral("Unknown profile: \"%1\" (see: reelcatch-cli profiles)").arg(profile));
        return 2;
    }
    if (!QFileInfo(input).isFile()) {
        PrintLine(stderr, QStringLiteral("Input file not found: %1").arg(args[0]));
        return 2;
    }
    const QFileInfo outInfo(args[2]);
    if (!outInfo.isDir()) {
        PrintLine(stderr, QStringLiteral("Output folder not found: %1").arg(args[2]));
        return 2;
    }
    QString outDir = QDir(outInfo.absoluteFilePath()).absolutePath();
    if (!outDir.endsWith(QLatin1Char('/')))
        outDir += QLatin1Char('/');

    const bool terminal = isatty(STDERR_FILENO) == 1;
    QString status;
    RunResult ended;
    AVCCTL control;
    QObject::connect(&control, &AVCCTL::Progress, &app, [terminal](qint32 gross, qint32 current) {
        if (!terminal)
            return;
        std::fprintf(
            stderr, "\rConverting %3d%% (%d/%d s)", Percent(gross, current), current, gross);
        std::fflush(stderr);
    });
    QObject::connect(&control, &AVCCTL::Status, &app,
        [&status, &ended, &app](const QString &text, const RunResult &result) {
            if (status.isEmpty()) {
                status = text;
                ended = result;
                app.quit();
            }
        });
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &control, [&control] {
            char drain[16];
            while (read(g_signalPipe[0], drain, sizeof drain) > 0) { }
            if (control.IsBusy())
                control.ConvertFLVStop();
        });
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }

    control.ConvertFLV(profile, input, outDir, false);
    if (status.isEmpty() && control.IsBusy())
        app.exec();
    if (terminal)
        std::fputc('\n', stderr);
    if (stopNotifier) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        stopNotifier.reset();
        close(g_signalPipe[0]);
        close(g_signalPipe[1]);
    }

    PrintLine(stdout, status);
    if (ended.IsCompleted() && !status.isEmpty()) {
        PrintLine(stdout, control.TargetFile);
        return 0;
    }
    return 1;
}

} // namespace rc::cli

namespace rc::cli {

// reelcatch-cli profiles: the format list as the program offers it, one entry a line
// (separator lines included, as they appear in the format box).
int Profiles(QCoreApplication &, const QStringList &args)
{
    if (!args.isEmpty()) {
        std::fputs("usage: reelcatch-cli profiles\n", stderr);
        return 2;
    }
    for (const std::string &entry : FormatList()) {
        std::fputs(entry.c_str(), stdout);
        std::fputc('\n', stdout);
    }
    return 0;
}

} // namespace rc::cli

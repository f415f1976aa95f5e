// reelcatch-cli detect [--replay FILE | --interface IF] [--browser] [--no-probe]
//
// Runs the capture agent and the program's own analysis and offer step, and prints one
// line per offer: URL <TAB> play path <TAB> size text. The size filter follows this user's
// setting.ini (settings/SettingsLocation.h), read only. With --no-probe every URL that
// reaches a size probe is printed at once with an empty size text. A replay ends when the capture
// has been read and the probes have answered; a live capture runs until SIGINT or SIGTERM. Exit
// code 1 when the capture cannot run.
//
// --browser also listens on the browser inlet, where the browser extension's native host
// delivers what pages fetch ("Reelcatch_txtContentTypeReceiver" in the user's runtime
// folder, or in $REELCATCH_INLET_DIR), alone or beside a capture; it then runs until
// SIGINT or SIGTERM. It cannot share the inlet with a running program. Only the address,
// play path and size of an offer are printed, never the request headers that came with it. Captured
// text comes from the network: control characters in it are printed escaped (\xNN), never raw to
// the terminal. When a capture ends, one line on standard error gives the agent's counts (kernel
// drops, ownership lookups, whose the connections were and why some were left out).
#include "cli/CliCommands.h"

#include "detect/DetectionEngine.h"
#include "session/FacadeSizeProbe.h"
#include "settings/Settings.h"
#include "settings/SettingsLocation.h"
#include "support/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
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

// The text with C0 and C1 control characters, DEL, backslash and bytes that are no valid
// UTF-8 written as \xNN, so that nothing in it can steer a terminal.
std::string Escaped(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    auto escape = [&out](unsigned char byte) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            escape(byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out += text[i++];
            continue;
        }
        // A whole UTF-8 sequence passes, unless it encodes a C1 control (U+0080-U+009F).
        std::size_t length = byte >= 0xF0 && byte <= 0xF4 ? 4
            : byte >= 0xE0 && byte <= 0xEF                ? 3
            : byte >= 0xC2 && byte <= 0xDF                ? 2
                                                          : 0;
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (valid && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            valid = false;
        if (!valid) {
            escape(byte);
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

void PrintLine(const std::string &url, const std::string &playPath, const std::string &sizeText)
{
    std::string line = Escaped(url) + '\t' + Escaped(playPath) + '\t' + Escaped(sizeText) + '\n';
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
        std::fprintf(stderr, "reelcatch-cli: %s\n", Escaped(text).c_str());
    }
};

// The agent's counts in one line: what the kernel passed and dropped, then whose the
// connections were and when that was known, and why the others were left out.
std::string CountsLine(const detect::AgentCounts &counts)
{
    const std::pair<const char *, std::uint64_t> fields[] = {
        { "received", counts.received },
        { "dropped", counts.dropped },
        { "interface dropped", counts.interfaceDropped },
        { "connections counted", counts.connectionsCounted },
        { "left out", counts.connectionsRefused },
        { "owner lookups", counts.lookups },
        { "unanswered", counts.unanswered },
        { "lookup time", counts.lookupMicros },
        { "request lines", counts.requestLines },
        { "attributed at SYN", counts.ownedAtSyn },
        { "attributed later", counts.ownedLater },
        { "attributed from the SYN log", counts.ownedFromLog },
        { "other owner", counts.otherOwner },
        { "ended before asked", counts.endedUnowned },
        { "no local socket", counts.noLocalSocket },
        { "socket ends reported", counts.destroyedSeen },
        { "socket end reports lost", counts.destroyedLost },
        { "fragments", counts.fragments },
        { "SYNs logged", counts.synLogged },
        { "SYN log losses", counts.synLogLost },
    };
    std::string line;
    for (const auto &[name, value] : fields) {
        if (!line.empty())
            line += ", ";
        line += name;
        line += ' ';
        line += std::to_string(value);
        if (std::string_view(name) == "lookup time")
            line += " us";
    }
    static constexpr const char *LogFailures[] = { nullptr, "no netfilter log in the kernel",
        "no permission to log SYNs", "the table that logs SYNs could not be added" };
    if (counts.synLogFailure > 0) {
        line += "; ended connections cannot be attributed: ";
        line += counts.synLogFailure < std::size(LogFailures) ? LogFailures[counts.synLogFailure]
                                                              : "the SYN log is not available";
    }
    return line;
}

int Usage()
{
    std::fputs(
        "usage: reelcatch-cli detect [--replay FILE | --interface IF] [--browser] [--no-probe]\n",
        stderr);
    return 2;
}

} // namespace

int Detect(QCoreApplication &app, const QStringList &args)
{
    QString replay, interfaceName;
    bool probe = true, browser = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--replay") && i + 1 < args.size())
            replay = args[++i];
        else if (args[i] == QLatin1String("--interface") && i + 1 < args.size())
            interfaceName = args[++i];
        else if (args[i] == QLatin1String("--no-probe"))
            probe = false;
        else if (args[i] == QLatin1String("--browser"))
            browser = true;
        else
            return Usage();
    }
    const bool capture = !replay.isEmpty() || !interfaceName.isEmpty();
    if ((!replay.isEmpty() && !interfaceName.isEmpty()) || (!capture && !browser))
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
    // line only reads them (no day of use is counted). An installed copy's first start
    // makes the user's copy of the packaged defaults, whichever of the two starts first.
    CreateSettingsFileFromDefaults(ProgramFolder().toStdString());
    Settings record(ProgramFolder().toStdString(), HomeDriveRootOfUser());
    record.Load(Settings::LoadMode::ReadOnly);
    DetectionEngine engine(nullptr, endpointFolder.path(), &notifier);
    engine.ReadSettingsFrom(record);
    engine.SetJobWindowFactory(&factory);
    if (probe)
        engine.OwnProbes(FacadeSizeProbe::Set(engine));
    else
        engine.SetProbes(
            { &printingProbe, &printingProbe, &printingProbe, &printingProbe, &printingProbe });
    // The browser inlet sits where the native host looks for the program's; the capture
    // endpoint stays private.
    FramedEndpoint browserInlet;
    if (browser) {
        QString folder = qEnvironmentVariable("REELCATCH_INLET_DIR");
        if (folder.isEmpty())
            folder = UserRuntimeFolder();
        // Listening would take the place of a live endpoint (the socket file is replaced):
        // a running program keeps its inlet.
        const QString path
            = QDir(folder).filePath(QString::fromLatin1(DetectionEngine::ContentTypeEndpointName));
        QLocalSocket running;
        running.connectToServer(path);
        if (running.waitForConnected(500)) {
            running.abort();
            std::fprintf(stderr,
                "reelcatch-cli: cannot listen for the browser at %s: the program is running and "
                "listens there\n",
                qPrintable(path));
            return 1;
        }
        if (!browserInlet.Listen(
                folder, QString::fromLatin1(DetectionEngine::ContentTypeEndpointName))) {
            std::fprintf(stderr,
                "reelcatch-cli: cannot listen for the browser at %s: %s (is the program "
                "running?)\n",
                qPrintable(browserInlet.FullPath()), qPrintable(browserInlet.ErrorText()));
            return 1;
        }
        QObject::connect(&browserInlet, &FramedEndpoint::FrameReceived, &engine,
            &DetectionEngine::ContentTypeReceived);
        std::fprintf(stderr, "reelcatch-cli: listening for the browser at %s\n",
            qPrintable(browserInlet.FullPath()));
    }
    if (!replay.isEmpty())
        engine.Sniffer().SetReplayFile(replay);
    else
        engine.Sniffer().SetInterface(interfaceName);

    if (pipe(g_signalPipe) != 0)
        return 1;
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    bool capturing = capture;
    // After the capture (or the browser inlet alone): give the probes time to answer, then end.
    QTimer settle;
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
        char byte;
        [[maybe_unused]] const ssize_t n = read(g_signalPipe[0], &byte, 1);
        stopNotifier.setEnabled(false);
        browserInlet.Close();
        if (capturing)
            engine.StopCapture();
        else
            settle.start();
    });
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    int exitCode = 0;
    QObject::connect(&engine.Sniffer(), &SnifferVC::CaptureStarted, &app, [&] {
        std::fprintf(stderr, "reelcatch-cli: capturing %s\n",
            replay.isEmpty() ? qPrintable(QStringLiteral("on ") + interfaceName)
                             : qPrintable(replay));
    });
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
            if (failure.isEmpty())
                std::fprintf(stderr, "reelcatch-cli: capture counts: %s\n",
                    CountsLine(engine.Sniffer().AgentCounts()).c_str());
            capturing = false;
            if (!failure.isEmpty()) {
                app.exit(1);
                return;
            }
            // With the browser inlet open, a finished replay leaves it listening.
            if (!browser || !stopNotifier.isEnabled())
                settle.start();
        });
    if (capture)
        engine.StartCapture();
    const int result = app.exec();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return result;
}

} // namespace rc::cli

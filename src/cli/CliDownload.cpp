#include "cli/CliCommands.h"

#include "download/DownloaderIII.h"
#include "jobs/DownloadJob.h"
#include "jobs/FailureReason.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "session/JobIntake.h"
#include "streams/FragmentRules.h"
#include "streams/StreamDownload.h"
#include "support/RequestHeaders.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

// reelcatch-cli download URL FILE [--play-path P] [--referer R] [--user-agent A] [--cookie C]
//                        [--stream] [--connections N] [--convert "PROFILE NAME"]
// reelcatch-cli download URL --list-formats [--stream] [--referer R] ...
// Downloads through the same facade as the program (HTTP, the RTMP tool when a play path
// is given, the stream engine for an HLS or DASH stream: an address ending in .m3u8 or
// .mpd, or any address with --stream), sending the page's headers when given. An HTTP file
// is fetched on up to N connections (default 4), a stream N pieces at once. A failed or
// interrupted HTTP download keeps FILE.part and FILE.part.state, and the same command
// continues it. --list-formats prints the qualities a stream offers, the one a download
// takes first. Exit code 0 when the file is complete, 1 on failure or interruption, 2 on
// wrong usage. A progress line is drawn only when standard error is a terminal.
// --convert runs the program's own download job with its conversion (the same job the
// download window hands to the list): the file is converted by the profile after its
// download, and the converted file's path is printed.
namespace rc::cli {
namespace {

int g_interruptPipe[2] = { -1, -1 };

void onInterrupt(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_interruptPipe[1], &byte, 1);
}

QString megabytes(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 2)
        + QStringLiteral("MB");
}

void printLine(const QString &text)
{
    // Pad so that a shorter line wipes the longer one before it.
    std::fprintf(stderr, "\r%-70s", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Reads the stream's manifest and prints what it offers, one quality a line.
int listStreamFormats(QCoreApplication &app, const QString &url, const RequestHeaders &headers)
{
    streams::StreamDownload reader;
    int result = -1;
    QObject::connect(&reader, &streams::StreamDownload::FormatsRead, &app, [&] {
        for (const QString &line : reader.Formats())
            std::printf("%s\n", line.toLocal8Bit().constData());
        result = 0;
        app.exit(0);
    });
    QObject::connect(&reader, &streams::StreamDownload::Failed, &app, [&](const RunResult &r) {
        std::fprintf(
            stderr, "error: %s\n", QString::fromStdString(r.detail).toLocal8Bit().constData());
        result = 1;
        app.exit(1);
    });
    reader.ReadFormats(url, headers);
    return result >= 0 ? result : app.exec();
}

// The download window's path: one download row with a conversion profile, run by the
// scheduler as the program runs it.
int downloadAndConvert(QCoreApplication &app, const QString &url, const QString &file,
    const QString &playPath, const RequestHeaders &headers, bool stream, const QString &profile)
{
    jobs::JobList list;
    jobs::JobScheduler scheduler(list);
    scheduler.SetMaxJobs(1);
    const QFileInfo target(file);
    DownloadChoice choice;
    choice.folder = target.absolutePath() + QLatin1Char('/');
    choice.stem = target.fileName(); // the name given whole
    choice.start = DownloadChoice::Start::ByCaller;
    choice.url = url.toStdString();
    choice.convertType = profile.toStdString();
    choice.playPath = playPath.toStdString();
    choice.headers = headers;
    choice.stream = stream;
    const std::string key = JobIntake(scheduler).AddDownload(choice).key;

    int result = -1;
    QObject::connect(&scheduler, &jobs::JobScheduler::jobEnded, &app,
        [&](const std::string &, const RunResult &end) {
            if (result >= 0)
                return;
            const jobs::JobRecord *done = list.Find(key);
            if (end.IsCompleted() && done) {
                std::printf("%s%s\n", done->path.c_str(), done->name.c_str());
                result = 0;
            } else {
                if (end.IsFailed())
                    std::fprintf(stderr, "error: %s\n", jobs::ShortFailureReason(end).c_str());
                result = 1;
            }
            app.exit(result);
        });
    if (::pipe(g_interruptPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(g_interruptPipe[0], &byte, 1);
            scheduler.Stop(key);
            result = 130;
            app.exit(result);
        });
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
    }
    scheduler.Start(key);
    if (result >= 0)
        return result; // ended inside the start
    return app.exec();
}

} // namespace

int Download(QCoreApplication &app, const QStringList &args)
{
    QStringList positional;
    QString playPath;
    RequestHeaders headers;
    bool stream = false;
    bool listFormats = false;
    bool badHeader = false;
    QString convertProfile;
    int connections = HttpTransfer::DefaultConnections();
    // A value that cannot be one header line is refused, not sent cut or altered.
    const auto headerValue = [&badHeader](const QString &text) {
        const std::string value = HeaderValueOrEmpty(text.toStdString());
        if (value.empty() && !text.trimmed().isEmpty())
            badHeader = true;
        return value;
    };
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--play-path") && i + 1 < args.size())
            playPath = args[++i];
        else if (args[i] == QLatin1String("--referer") && i + 1 < args.size())
            headers.referer = headerValue(args[++i]);
        else if (args[i] == QLatin1String("--user-agent") && i + 1 < args.size())
            headers.userAgent = headerValue(args[++i]);
        else if (args[i] == QLatin1String("--cookie") && i + 1 < args.size())
            headers.cookie = headerValue(args[++i]);
        else if (args[i] == QLatin1String("--stream"))
            stream = true;
        else if (args[i] == QLatin1String("--convert") && i + 1 < args.size()) {
            convertProfile = args[++i];
            if (!jobs::DownloadJob::FormatEntries(false).contains(convertProfile)
                && !jobs::DownloadJob::FormatEntries(true).contains(convertProfile))
                badHeader = true; // no such profile
        } else if (args[i] == QLatin1String("--list-formats"))
            listFormats = true;
        else if (args[i] == QLatin1String("--connections") && i + 1 < args.size()) {
            bool number = false;
            connections = args[++i].toInt(&number);
            if (!number || connections < 1 || connections > 16)
                badHeader = true;
        } else if (args[i].startsWith(QLatin1String("--")))
            positional << QString(); // unknown option: usage below
        else
            positional << args[i];
    }
    if (positional.size() != (listFormats ? 1 : 2) || positional.contains(QString()) || badHeader) {
        std::fputs("usage: reelcatch-cli download URL FILE [--play-path P] [--referer R] "
                   "[--user-agent A]\n"
                   "                                         [--cookie C] [--stream] "
                   "[--connections N]\n"
                   "                                         [--convert \"PROFILE NAME\"]\n"
                   "       reelcatch-cli download URL --list-formats [--referer R] ...\n",
            stderr);
        return 2;
    }
    if (listFormats)
        return listStreamFormats(app, positional[0], headers);
    const QString url = positional[0];
    const QString file = QFileInfo(positional[1]).absoluteFilePath();
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    if (!convertProfile.isEmpty())
        return downloadAndConvert(app, url, file, playPath, headers, stream, convertProfile);

    // The target name this run reserves, when no earlier run left work to continue: a run
    // that fails takes it away again.
    struct stat before
    {
    };
    const bool reserves = ::lstat(QFile::encodeName(file).constData(), &before) != 0
        && !QFileInfo::exists(HttpTransfer::StatePath(file));

    DownloaderIII dl;
    dl.Http().SetConnections(connections);
    int result = -1;
    QElapsedTimer sinceDraw;
    sinceDraw.start();

    auto finish = [&](int code) {
        if (result >= 0)
            return;
        result = code;
        // Only the empty file of this user's own: never a link or a file put there since.
        struct stat now
        {
        };
        if (code != 0 && reserves && ::lstat(QFile::encodeName(file).constData(), &now) == 0
            && S_ISREG(now.st_mode) && now.st_uid == ::geteuid() && now.st_size == 0)
            QFile::remove(file);
        if (terminal)
            std::fputc('\n', stderr);
        app.exit(code);
    };

    QObject::connect(&dl, &DownloaderIII::DownloadProgress, &app, [&](qint64 bytes) {
        if (!terminal || sinceDraw.elapsed() < 200 || bytes <= 0)
            return;
        sinceDraw.restart();
        QString line = megabytes(bytes);
        if (dl.FileSize() > 0)
            line += QStringLiteral(" of %1 (%2%)")
                        .arg(megabytes(dl.FileSize()))
                        .arg(bytes * 100 / dl.FileSize());
        line += QStringLiteral("  %1KB/S").arg(dl.Speed());
        printLine(line);
    });
    // The facade ends every download with exactly one of these three.
    QObject::connect(&dl, &DownloaderIII::DownloadComplete, &app, [&](qint64) {
        if (terminal)
            printLine(QStringLiteral("Saved ") + file);
        // A live recording with a gap is saved, but not reported as whole.
        if (dl.IsStream() && dl.Stream().PiecesMissed() > 0) {
            if (terminal)
                std::fputc('\n', stderr);
            std::fprintf(stderr,
                "error: %s of the live stream (%zu of its pieces left the playlist before they "
                "were fetched); saved %s\n",
                streams::MissedText(dl.Stream().SecondsMissed()).c_str(),
                dl.Stream().PiecesMissed(), file.toLocal8Bit().constData());
            finish(1);
            return;
        }
        finish(0);
    });
    QObject::connect(&dl, &DownloaderIII::DownloadCancelled, &app, [&](qint64) {
        if (terminal)
            printLine(QStringLiteral("Interrupted"));
        finish(1);
    });
    QObject::connect(&dl, &DownloaderIII::DownloadError, &app, [&](const RunResult &result) {
        if (terminal)
            std::fputc('\n', stderr);
        std::fprintf(
            stderr, "error: %s\n", QString::fromStdString(result.detail).toLocal8Bit().constData());
        finish(1);
    });

    // Ctrl+C cancels properly: the control file is brought up to date for the next run.
    if (::pipe(g_interruptPipe) == 0) {
        auto *notifier = new QSocketNotifier(g_interruptPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            char byte;
            [[maybe_unused]] const ssize_t n = ::read(g_interruptPipe[0], &byte, 1);
            finish(130);
            dl.CancelAllDownload(true);
        });
        std::signal(SIGINT, onInterrupt);
        std::signal(SIGTERM, onInterrupt);
    }

    dl.SetRequestHeaders(headers);
    dl.SetStream(stream);
    dl.Stream().SetConnections(connections);
    dl.BeginDownload(url, file, playPath);
    if (result >= 0)
        return result; // failed inside the call
    return app.exec();
}

} // namespace rc::cli

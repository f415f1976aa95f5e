/*
 * Entry point of the command-line tool: it creates the Qt core application, installs the extra
 * certificate authorities, then takes the first argument as a command name and hands the remaining
 * arguments to the matching rc::cli handler, whose return value becomes the exit code. An empty
 * argument list or an unknown command prints the usage text and exits with 2.
 */
#include "cli/CliCommands.h"
#include "support/ExtraCaCertificates.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
void usage()
{
    std::fputs(
        "usage: reelcatch-cli download URL FILE [--play-path P] [--referer R] [--user-agent A]\n"
        "                                         [--cookie C] [--stream] [--connections N]\n"
        "                                         [--convert \"PROFILE NAME\"]\n"
        "       reelcatch-cli download URL --list-formats [--referer R] ...\n"
        "       reelcatch-cli detect [--replay FILE | --interface IF] [--browser] [--no-probe]\n"
        "       reelcatch-cli convert INPUT \"PROFILE NAME\" OUTDIR\n"
        "       reelcatch-cli profiles\n"
        "       reelcatch-cli browser-host (install | remove) [--chromium-user-data-dir DIR]\n",
        stderr);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Before any request: every TLS connection of the run trusts the same authorities.
    const QString trustProblem = rc::InstallExtraCaCertificates();
    if (!trustProblem.isEmpty())
        std::fprintf(stderr, "%s\n", trustProblem.toLocal8Bit().constData());
    // mid(1) drops the program's own name, and takeFirst below removes the command, so each
    // handler sees only its own arguments, e.g. "download URL FILE" gives Download the list [URL,
    // FILE].
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        usage();
        return 2;
    }
    const QString command = args.takeFirst();
    if (command == QLatin1String("download"))
        return rc::cli::Download(app, args);
    if (command == QLatin1String("detect"))
        return rc::cli::Detect(app, args);
    if (command == QLatin1String("convert"))
        return rc::cli::Convert(app, args);
    if (command == QLatin1String("profiles"))
        return rc::cli::Profiles(app, args);
    if (command == QLatin1String("browser-host"))
        return rc::cli::BrowserHost(app, args);
    usage();
    return 2;
}

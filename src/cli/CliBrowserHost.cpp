// reelcatch-cli browser-host (install | remove) [--chromium-user-data-dir DIR]
//
// Registers the native messaging host of the program folder (reelcatch-browser-host) with
// this user's browsers, so that the extension in browser/ can reach the program:
//   Chromium and Chrome: <config>/chromium/NativeMessagingHosts/ and
//   <config>/google-chrome/NativeMessagingHosts/ (<config> = $XDG_CONFIG_HOME or ~/.config),
//   or only DIR/NativeMessagingHosts/ for a browser started with --user-data-dir=DIR;
//   Firefox: ~/.mozilla/native-messaging-hosts/.
// Each manifest names the host by its absolute path and lets only our extension use it
// (its Chromium id, which follows from the manifest's public key, and its Firefox id).
// Files are replaced atomically. "remove" deletes those files, and only when they are ours
// (a file of the same name that is not our manifest is kept, with a note).
// Exit code 0 when every file was written or removed, 1 otherwise, 2 on wrong usage.
#include "cli/CliCommands.h"

#include "support/ProgramFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

namespace rc::cli {
namespace {

constexpr auto HostName = "com.reelcatch.browser_host";
constexpr auto HostProgram = "reelcatch-browser-host";

int Usage()
{
    std::fputs(
        "usage: reelcatch-cli browser-host (install | remove) [--chromium-user-data-dir DIR]\n",
        stderr);
    return 2;
}

// Chromium derives an unpacked extension's id from the "key" of its manifest: the first
// 128 bits of the SHA-256 of the public key, one letter a-p per 4 bits.
QString ChromiumExtensionId(const QByteArray &base64Key)
{
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray::fromBase64(base64Key), QCryptographicHash::Sha256);
    QString id;
    for (const char byte : digest.left(16)) {
        const auto value = static_cast<unsigned char>(byte);
        id += QLatin1Char(char('a' + (value >> 4)));
        id += QLatin1Char(char('a' + (value & 15)));
    }
    return id;
}

struct ManifestPlace
{
    QString folder;
    bool firefox = false;
};

QList<ManifestPlace> Places(const QString &chromiumUserDataDir)
{
    const QString home = QDir::homePath();
    QList<ManifestPlace> places;
    if (!chromiumUserDataDir.isEmpty()) {
        places.append(
            { QDir(chromiumUserDataDir).absoluteFilePath(QStringLiteral("NativeMessagingHosts")),
                false });
    } else {
        QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
        if (config.isEmpty() || QDir::isRelativePath(config))
            config = home + QStringLiteral("/.config");
        places.append({ config + QStringLiteral("/chromium/NativeMessagingHosts"), false });
        places.append({ config + QStringLiteral("/google-chrome/NativeMessagingHosts"), false });
    }
    places.append({ home + QStringLiteral("/.mozilla/native-messaging-hosts"), true });
    return places;
}

QString ManifestPath(const ManifestPlace &place)
{
    return place.folder + QLatin1Char('/') + QLatin1String(HostName) + QStringLiteral(".json");
}

QByteArray ManifestText(const QString &hostPath, bool firefox)
{
    QJsonObject manifest {
        { QStringLiteral("name"), QLatin1String(HostName) },
        { QStringLiteral("description"), QStringLiteral("Reelcatch browser host") },
        { QStringLiteral("path"), hostPath },
        { QStringLiteral("type"), QStringLiteral("stdio") },
    };
    if (firefox)
        manifest.insert(QStringLiteral("allowed_extensions"),
            QJsonArray { QStringLiteral(RC_EXTENSION_GECKO_ID) });
    else
        manifest.insert(QStringLiteral("allowed_origins"),
            QJsonArray { QStringLiteral("chrome-extension://%1/")
                             .arg(ChromiumExtensionId(QByteArrayLiteral(RC_EXTENSION_KEY))) });
    return QJsonDocument(manifest).toJson(QJsonDocument::Indented);
}

int Install(const QString &chromiumUserDataDir)
{
    const QString hostPath = ProgramFolder() + QLatin1String(HostProgram);
    if (!QFileInfo(hostPath).isExecutable()) {
        std::fprintf(stderr, "reelcatch-cli: the browser host %s is missing or not executable\n",
            qPrintable(hostPath));
        return 1;
    }
    int result = 0;
    for (const ManifestPlace &place : Places(chromiumUserDataDir)) {
        const QString path = ManifestPath(place);
        QSaveFile file(path);
        const bool written = QDir().mkpath(place.folder) && file.open(QIODevice::WriteOnly)
            && file.write(ManifestText(hostPath, place.firefox)) >= 0 && file.commit();
        if (written) {
            std::printf("installed %s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "reelcatch-cli: cannot write %s: %s\n", qPrintable(path),
                qPrintable(file.errorString()));
            result = 1;
        }
    }
    return result;
}

int Remove(const QString &chromiumUserDataDir)
{
    int result = 0;
    for (const ManifestPlace &place : Places(chromiumUserDataDir)) {
        const QString path = ManifestPath(place);
        QFile file(path);
        if (!file.exists())
            continue;
        // Only a host manifest of ours goes; a file of the same name that says otherwise
        // was put there by someone else.
        const QJsonDocument document = QJsonDocument::fromJson(
            file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        file.close();
        if (document.object().value(QStringLiteral("name")).toString() != QLatin1String(HostName)) {
            std::fprintf(stderr, "reelcatch-cli: %s is not a host manifest of ours; kept\n",
                qPrintable(path));
            continue;
        }
        if (file.remove()) {
            std::printf("removed %s\n", qPrintable(path));
        } else {
            std::fprintf(stderr, "reelcatch-cli: cannot remove %s: %s\n", qPrintable(path),
                qPrintable(file.errorString()));
            result = 1;
        }
    }
    return result;
}

} // namespace

int BrowserHost(QCoreApplication &, const QStringList &args)
{
    if (args.isEmpty())
        return Usage();
    const QString action = args.first();
    QString chromiumUserDataDir;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--chromium-user-data-dir") && i + 1 < args.size()
            && !args[i + 1].isEmpty())
            chromiumUserDataDir = args[++i];
        else
            return Usage();
    }
    if (action == QLatin1String("install"))
        return Install(chromiumUserDataDir);
    if (action == QLatin1String("remove"))
        return Remove(chromiumUserDataDir);
    return Usage();
}

} // namespace rc::cli

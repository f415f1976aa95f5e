// `reelcatch-cli browser-host install/remove` in a home folder of the test's own: the host
// manifests each browser reads, naming the host in the program folder and only our extension
// (its Chromium id worked out independently by scripts/extension-id with openssl).
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace rc {
namespace {

// The file name each manifest is checked under; the test also puts a manifest naming another host
// under this name.
const QString ManifestName = QStringLiteral("com.reelcatch.browser_host.json");

// Result of one run of the command line. exitCode stays -1 on timeout or crash, so a failed run
// never passes as success.
struct CliRun
{
    int exitCode = -1;
    QByteArray output;
};

// Runs reelcatch-cli browser-host with HOME set to the given folder. XDG_CONFIG_HOME is removed so
// that the .config paths the test checks resolve under that folder and not under the caller's
// settings. Output is merged so that assertion messages show both streams.
CliRun Cli(const QString &home, const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
        QStringList { QStringLiteral("browser-host") } + args);
    // If the run takes longer than 30 seconds, the result is the default: exit -1 and no output.
    if (!process.waitForFinished(30000))
        return {};
    // A crash gives -1, whatever exitCode() would report.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        process.readAll() };
}

// Gives an empty object when the file cannot be opened, is not JSON, or holds an array. Callers
// use isEmpty() to tell that a manifest is missing.
QJsonObject ReadJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString ExpectedChromiumOrigin()
{
    QByteArray id;
    if (test::RunProgram(test::SourceDir() + QStringLiteral("scripts/extension-id"), {}, &id) != 0)
        return {};
    return QStringLiteral("chrome-extension://%1/").arg(QString::fromLatin1(id.trimmed()));
}

// Follows browser_specific_settings.gecko.id in the extension's manifest. A missing level yields
// an empty object or string, not an error.
QString GeckoId()
{
    return ReadJson(test::SourceDir() + QStringLiteral("browser/manifest.json"))
        .value(QStringLiteral("browser_specific_settings"))
        .toObject()
        .value(QStringLiteral("gecko"))
        .toObject()
        .value(QStringLiteral("id"))
        .toString();
}

// Checks all three default places after install, then checks that remove deletes only manifests
// naming our host, warns about the foreign one and leaves other files alone.
TEST(BrowserHostInstall, WritesOneManifestPerBrowserAndRemoveTakesOnlyOursAway)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString origin = ExpectedChromiumOrigin();
    ASSERT_EQ(origin.size(), QStringLiteral("chrome-extension:///").size() + 32)
        << origin.toStdString();
    const QString hostPath = test::BuiltProgramDir() + QStringLiteral("reelcatch-browser-host");

    const CliRun installed = Cli(home.path(), { QStringLiteral("install") });
    ASSERT_EQ(installed.exitCode, 0) << installed.output.constData();
    // The firefox flag chooses which allow-list key must be present and which must be absent.
    struct Place
    {
        QString folder;
        bool firefox;
    } places[] = {
        { QStringLiteral(".config/chromium/NativeMessagingHosts"), false },
        { QStringLiteral(".config/google-chrome/NativeMessagingHosts"), false },
        { QStringLiteral(".mozilla/native-messaging-hosts"), true },
    };
    for (const Place &place : places) {
        const QString path = home.filePath(place.folder + QLatin1Char('/') + ManifestName);
        const QJsonObject manifest = ReadJson(path);
        ASSERT_FALSE(manifest.isEmpty()) << path.toStdString();
        EXPECT_EQ(manifest.value(QStringLiteral("name")).toString(),
            QStringLiteral("com.reelcatch.browser_host"));
        EXPECT_EQ(manifest.value(QStringLiteral("type")).toString(), QStringLiteral("stdio"));
        // Both sides are cleaned so that a doubled or trailing separator in the program folder
        // does not fail the comparison.
        EXPECT_EQ(QDir::cleanPath(manifest.value(QStringLiteral("path")).toString()),
            QDir::cleanPath(hostPath));
        // Checked on its own, because the equality would still hold if both paths were relative.
        EXPECT_TRUE(QDir::isAbsolutePath(manifest.value(QStringLiteral("path")).toString()));
        // Firefox manifests list the gecko id under allowed_extensions. Chromium ones list the
        // origin under allowed_origins. Each must lack the other key.
        if (place.firefox) {
            EXPECT_EQ(manifest.value(QStringLiteral("allowed_extensions")).toArray(),
                QJsonArray { GeckoId() });
            EXPECT_FALSE(manifest.contains(QStringLiteral("allowed_origins")));
        } else {
            EXPECT_EQ(
                manifest.value(QStringLiteral("allowed_origins")).toArray(), QJsonArray { origin });
            EXPECT_FALSE(manifest.contains(QStringLiteral("allowed_extensions")));
        }
        // Written in place of the old one: no temporary file is left beside it.
        EXPECT_EQ(
            QDir(home.filePath(place.folder)).entryList(QDir::Files), QStringList { ManifestName });
    }
    // Installing again replaces the files.
    ASSERT_EQ(Cli(home.path(), { QStringLiteral("install") }).exitCode, 0);

    // A file of the same name that is not a host manifest of ours stays.
    const QString foreign = home.filePath(
        QStringLiteral(".config/google-chrome/NativeMessagingHosts/") + ManifestName);
    {
        // Overwrites the Chrome manifest with one naming another host. Remove must keep it and say
        // why.
        QFile file(foreign);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"name\": \"org.example.other\"}");
    }
    // An empty file with a different name in the Firefox folder; remove must touch nothing but
    // files named ManifestName.
    QFile neighbour(
        home.filePath(QStringLiteral(".mozilla/native-messaging-hosts/org.example.other.json")));
    ASSERT_TRUE(neighbour.open(QIODevice::WriteOnly));
    neighbour.close();

    const CliRun removed = Cli(home.path(), { QStringLiteral("remove") });
    EXPECT_EQ(removed.exitCode, 0) << removed.output.constData();
    EXPECT_TRUE(removed.output.contains("not a host manifest of ours"))
        << removed.output.constData();
    EXPECT_FALSE(QFile::exists(
        home.filePath(QStringLiteral(".config/chromium/NativeMessagingHosts/") + ManifestName)));
    EXPECT_FALSE(QFile::exists(
        home.filePath(QStringLiteral(".mozilla/native-messaging-hosts/") + ManifestName)));
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(neighbour.exists());
    // Nothing of ours left: removing again has nothing to do.
    QFile::remove(foreign);
    EXPECT_EQ(Cli(home.path(), { QStringLiteral("remove") }).exitCode, 0);
}

// With --chromium-user-data-dir, the Chromium manifest goes into that folder's
// NativeMessagingHosts. No .config folder is created under home, and the Firefox manifest is still
// written there.
TEST(BrowserHostInstall, AChromiumUserDataFolderGetsItsOwnManifest)
{
    QTemporaryDir home, profile;
    ASSERT_TRUE(home.isValid() && profile.isValid());
    const CliRun installed = Cli(home.path(),
        { QStringLiteral("install"), QStringLiteral("--chromium-user-data-dir"), profile.path() });
    ASSERT_EQ(installed.exitCode, 0) << installed.output.constData();
    const QString path = profile.filePath(QStringLiteral("NativeMessagingHosts/") + ManifestName);
    EXPECT_EQ(ReadJson(path).value(QStringLiteral("allowed_origins")).toArray(),
        QJsonArray { ExpectedChromiumOrigin() });
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral(".config"))).exists());
    EXPECT_TRUE(QFile::exists(
        home.filePath(QStringLiteral(".mozilla/native-messaging-hosts/") + ManifestName)));

    // Remove needs the same option to find the manifest in the user data folder.
    ASSERT_EQ(Cli(home.path(),
                  { QStringLiteral("remove"), QStringLiteral("--chromium-user-data-dir"),
                      profile.path() })
                  .exitCode,
        0);
    EXPECT_FALSE(QFile::exists(path));
}

// A missing subcommand, an unknown one, and an option without its value must each exit 2 and print
// usage.
TEST(BrowserHostInstall, WrongUsageSaysHow)
{
    QTemporaryDir home;
    for (const QStringList &args : { QStringList {}, QStringList { QStringLiteral("add") },
             QStringList {
                 QStringLiteral("install"), QStringLiteral("--chromium-user-data-dir") } }) {
        const CliRun run = Cli(home.path(), args);
        EXPECT_EQ(run.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.output.contains("usage:")) << run.output.constData();
    }
    // The home folder stays empty, so a wrong call writes nothing at all.
    EXPECT_TRUE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

} // namespace
} // namespace rc

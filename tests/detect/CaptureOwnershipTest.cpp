// Live capture on "lo" with the real agent, the program being this test process: what the
// program itself fetches (its size probes, its downloads, its child tools) and what other
// users fetch is never captured; what this user's own other clients fetch is. Clients are
// slowed down so their sockets still exist when the agent asks who owns them.
#include "detect/DetectionEngine.h"
#include "detect/SnifferVC.h"
#include "download/DownloaderIII.h"
#include "session/FacadeSizeProbe.h"
#include "support/TestServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <set>
#include <unistd.h>

namespace rc {
namespace {

struct RecordingFactory final : detect::JobWindowFactory
{
    std::vector<std::string> urls;
    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override
    {
        urls.push_back(offer.url);
        return std::int64_t(urls.size());
    }
};

struct QuietNotifier final : Notifier
{
    std::vector<std::string> texts;
    void ShowMessage(MessageIcon, const std::string &, const std::string &text) override
    {
        texts.push_back(text);
    }
};

const QStringList AsNobody { QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
    QStringLiteral("--clear-groups"), QStringLiteral("--") };

// The program's detection with live capture on "lo", this test process being the program.
struct LiveCapture
{
    QTemporaryDir folder;
    QuietNotifier notifier;
    DetectionEngine engine { nullptr, folder.path(), &notifier };
    RecordingFactory factory;

    // Starts capture; false (with the reason in notifier.texts) when it did not start.
    bool Start()
    {
        engine.OwnProbes(FacadeSizeProbe::Set(engine));
        engine.SetJobWindowFactory(&factory);
        engine.Sniffer().SetAgentProgram(test::BuiltProgramDir() + QStringLiteral("Core.dll"));
        engine.Sniffer().SetInterface(QStringLiteral("lo"));
        QSignalSpy started(&engine.Sniffer(), &SnifferVC::CaptureStarted);
        engine.StartCapture();
        return started.wait(10000);
    }
    std::string Reason() const { return notifier.texts.empty() ? "" : notifier.texts[0]; }
};

TEST(CaptureOwnership, OnlyThisUsersOwnClientsOutsideTheProgramAreCaptured)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture on lo and a client as another user need root";
    QTemporaryDir www, out;
    ASSERT_TRUE(QDir(www.path()).mkpath(QStringLiteral("slow")));
    // Names of this run only: other captures and servers on lo are none of our business.
    const QString tag = QStringLiteral("own%1").arg(QCoreApplication::applicationPid());
    const QStringList names { tag + QStringLiteral("-user.flv"),
        tag + QStringLiteral("-download.flv"), tag + QStringLiteral("-child.flv"),
        tag + QStringLiteral("-nobody.flv") };
    for (const QString &name : names) {
        QFile file(www.filePath(QStringLiteral("slow/") + name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(600000, 'v'));
    }
    test::NginxServer nginx;
    ASSERT_TRUE(
        nginx.Start(www.path(), false, {}, QStringLiteral("location /slow/ { limit_rate 300k; }")))
        << nginx.ErrorText().toStdString();
    auto url = [&](const QString &name) { return nginx.HttpUrl(QStringLiteral("/slow/") + name); };

    LiveCapture live;
    DetectionEngine &engine = live.engine;
    const RecordingFactory &factory = live.factory;
    const QuietNotifier &notifier = live.notifier;
    QSignalSpy packets(&engine.Sniffer(), &SnifferVC::OnPacket);
    ASSERT_TRUE(live.Start()) << live.Reason();

    // This user's own client, outside the program's process tree (detached).
    qint64 userPid = 0;
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-o"), out.filePath(QStringLiteral("user")),
            url(names[0]) },
        QString(), &userPid));
    // A child tool of the program.
    QProcess child;
    child.start(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), url(names[2]) });
    // Another user's client.
    QProcess nobody;
    nobody.start(QStringLiteral("setpriv"),
        AsNobody
            + QStringList { QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
                QStringLiteral("/dev/null"), url(names[3]) });
    // The program's own download.
    DownloaderIII download;
    QSignalSpy downloaded(&download, &DownloaderIII::DownloadComplete);
    download.BeginDownload(url(names[1]), out.filePath(QStringLiteral("download.flv")));

    ASSERT_TRUE(downloaded.wait(20000));
    // waitForFinished is false for a process that has already ended (its end may have been
    // taken while the download was awaited).
    ASSERT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(20000));
    ASSERT_TRUE(nobody.state() == QProcess::NotRunning || nobody.waitForFinished(20000));
    EXPECT_EQ(nobody.exitCode(), 0) << nobody.readAllStandardError().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(out.filePath(QStringLiteral("user"))).size() == 600000; }, 20000));
    // The user's file is offered once the program's probe has asked its size.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !factory.urls.empty(); }, 10000));
    [[maybe_unused]] const bool idle = QTest::qWaitFor([&] { return !engine.ProbesBusy(); }, 10000);
    QTest::qWait(500);

    // Offers of this run's files only: other clients of this user may fetch on lo meanwhile.
    std::vector<std::string> ours;
    for (const std::string &offered : factory.urls) {
        if (offered.find(tag.toStdString()) != std::string::npos)
            ours.push_back(offered);
    }
    EXPECT_EQ(ours, std::vector<std::string> { url(names[0]).toStdString() });
    // Request lines captured per file: the user's one request. The program's size probe of
    // that file after it is over at once; when it has ended before the agent asked, its
    // owner comes from the SYN log (this user), so its request may reach the program, whose
    // own-request registry drops it (never offered: checked above).
    std::map<QString, int> requests;
    for (const auto &packet : packets) {
        const QByteArray text = packet[0].toByteArray();
        for (const QString &name : names) {
            if (text.contains("|GET /slow/" + name.toLatin1() + " "))
                ++requests[name];
        }
    }
    EXPECT_GE(requests[names[0]], 1) << "this user's own client";
    EXPECT_LE(requests[names[0]], 2) << "this user's own client and, at most, the probe";
    EXPECT_EQ(requests[names[1]], 0) << "the program's own download";
    EXPECT_EQ(requests[names[2]], 0) << "a child tool of the program";
    EXPECT_EQ(requests[names[3]], 0) << "another user's client";
    EXPECT_TRUE(notifier.texts.empty()) << notifier.texts[0];
    engine.StopCapture();
}

// A connection that has ended before the agent could ask who owned it is attributed by the
// uid the kernel logged as its SYN left: this user's client is offered, another user's is
// not, and the program's own size probe and download are not (the program registered their
// addresses). The agent is made to fall behind for real: it is stopped while the clients
// run, so their sockets are gone when it reads their SYNs.
TEST(CaptureOwnership, ConnectionsThatEndedBeforeTheLookupAreAttributedByTheirSyn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture on lo and a client as another user need root";
    QTemporaryDir www;
    const QString tag = QStringLiteral("ended%1").arg(QCoreApplication::applicationPid());
    const QStringList names { tag + QStringLiteral("-user.flv"),
        tag + QStringLiteral("-nobody.flv"), tag + QStringLiteral("-program.flv"),
        tag + QStringLiteral("-probe.flv") };
    for (const QString &name : names) {
        QFile file(www.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(600000, 'v'));
    }
    test::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(www.path())) << nginx.ErrorText().toStdString();

    LiveCapture live;
    DetectionEngine &engine = live.engine;
    ASSERT_TRUE(live.Start()) << live.Reason();
    const pid_t agent = static_cast<pid_t>(engine.Sniffer().AgentPid());
    ASSERT_GT(agent, 0);
    const detect::AgentCounts before = engine.Sniffer().AgentCounts();
    ASSERT_EQ(before.synLogFailure, 0u) << "the agent could not log SYNs";

    ASSERT_EQ(kill(agent, SIGSTOP), 0);
    QByteArray out;
    const int user = test::RunProgram(QStringLiteral("curl"),
        { QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            nginx.HttpUrl(QStringLiteral("/") + names[0]) },
        &out);
    const int nobody = test::RunProgram(QStringLiteral("setpriv"),
        AsNobody
            + QStringList { QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-o"),
                QStringLiteral("/dev/null"), nginx.HttpUrl(QStringLiteral("/") + names[1]) },
        &out);
    // The program's own download and size probe, ended and gone (or at least closed) when
    // the agent looks.
    QTemporaryDir saved;
    bool programDone = false, probed = false;
    {
        DownloaderIII download;
        QSignalSpy downloaded(&download, &DownloaderIII::DownloadComplete);
        download.BeginDownload(nginx.HttpUrl(QStringLiteral("/") + names[2]),
            saved.filePath(QStringLiteral("program.flv")));
        programDone = downloaded.wait(20000);
        DownloaderIII probe;
        QSignalSpy answered(&probe, &DownloaderIII::DownloadProgress);
        probe.GetURLFileSize(nginx.HttpUrl(QStringLiteral("/") + names[3]));
        probed = answered.wait(20000);
    }
    ASSERT_EQ(kill(agent, SIGCONT), 0);
    ASSERT_TRUE(programDone);
    ASSERT_TRUE(probed);
    ASSERT_EQ(user, 0) << out.toStdString();
    ASSERT_EQ(nobody, 0) << out.toStdString();

    // The user's file is offered once the program's probe has asked its size.
    const std::string userUrl = nginx.HttpUrl(QStringLiteral("/") + names[0]).toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return std::find(live.factory.urls.begin(), live.factory.urls.end(), userUrl)
                != live.factory.urls.end();
        },
        15000));
    // Others' traffic on lo may add to the counts, never take from them.
    const auto &counts = engine.Sniffer().AgentCounts();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return counts.ownedFromLog >= before.ownedFromLog + 1
                && counts.otherOwner >= before.otherOwner + 1;
        },
        15000))
        << "from the SYN log: " << counts.ownedFromLog << ", other owner " << counts.otherOwner;
    EXPECT_GE(counts.synLogged, before.synLogged + 4);
    [[maybe_unused]] const bool idle = QTest::qWaitFor([&] { return !engine.ProbesBusy(); }, 10000);
    QTest::qWait(500);
    for (const std::string &offered : live.factory.urls) {
        for (int i : { 1, 2, 3 })
            EXPECT_EQ(offered.find(names[i].toStdString()), std::string::npos) << offered;
    }
    EXPECT_TRUE(live.notifier.texts.empty()) << live.Reason();
    engine.StopCapture();
}

// Many short connections while bulk transfers run, through the command line's detection:
// each request on its own connection that the server closes at once is offered, however
// early its socket is gone; another user's request never is.
TEST(CaptureOwnership, EveryShortConnectionOfThisUserIsOfferedUnderLoad)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "live capture on lo and a client as another user need root";
    QTemporaryDir www;
    const QString tag = QStringLiteral("short%1").arg(QCoreApplication::applicationPid());
    {
        QFile media(www.filePath(tag + QStringLiteral(".flv")));
        ASSERT_TRUE(media.open(QIODevice::WriteOnly));
        media.write(QByteArray(600000, 'v'));
        QFile bulk(www.filePath(tag + QStringLiteral("-bulk.bin")));
        ASSERT_TRUE(bulk.open(QIODevice::WriteOnly));
        ASSERT_TRUE(bulk.resize(qint64(4) << 30)); // sparse
    }
    test::NginxServer nginx;
    ASSERT_TRUE(nginx.Start(www.path(), false, {}, QStringLiteral("keepalive_timeout 0;")))
        << nginx.ErrorText().toStdString();

    QProcess cli;
    cli.start(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
        { QStringLiteral("detect"), QStringLiteral("--interface"), QStringLiteral("lo"),
            QStringLiteral("--no-probe") });
    QByteArray offers, errors;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            errors += cli.readAllStandardError();
            return errors.contains("capturing on") || cli.state() == QProcess::NotRunning;
        },
        20000));
    ASSERT_TRUE(errors.contains("capturing on")) << errors.toStdString();

    std::vector<std::unique_ptr<QProcess>> bulk;
    for (int i = 0; i < 2; ++i) {
        bulk.push_back(std::make_unique<QProcess>());
        bulk.back()->setStandardOutputFile(QProcess::nullDevice());
        bulk.back()->start(QStringLiteral("curl"),
            { QStringLiteral("-s"),
                nginx.HttpUrl(QStringLiteral("/") + tag + QStringLiteral("-bulk.bin")) });
    }
    constexpr int Requests = 200;
    QTemporaryDir work;
    QFile config(work.filePath(QStringLiteral("requests")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    for (int i = 1; i <= Requests; ++i) {
        config.write("url = \""
            + nginx.HttpUrl(QStringLiteral("/%1.flv?n=%2").arg(tag).arg(i)).toLatin1()
            + "\"\noutput = \"/dev/null\"\n");
    }
    config.close();
    QByteArray out;
    ASSERT_EQ(
        test::RunProgram(QStringLiteral("curl"),
            { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-K"), config.fileName() },
            &out),
        0)
        << out.toStdString();
    const QString nobodyUrl = nginx.HttpUrl(QStringLiteral("/%1.flv?nobody").arg(tag));
    ASSERT_EQ(
        test::RunProgram(QStringLiteral("setpriv"),
            AsNobody
                + QStringList { QStringLiteral("curl"), QStringLiteral("-s"), QStringLiteral("-f"),
                    QStringLiteral("-o"), QStringLiteral("/dev/null"), nobodyUrl },
            &out),
        0)
        << out.toStdString();

    auto offered = [&] {
        offers += cli.readAllStandardOutput();
        std::set<QByteArray> seen;
        for (const QByteArray &line : offers.split('\n')) {
            if (line.contains(tag.toLatin1() + ".flv?n="))
                seen.insert(line);
        }
        return int(seen.size());
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return offered() >= Requests; }, 30000))
        << offered() << " of " << Requests << " offered";
    for (auto &transfer : bulk)
        transfer->kill(); // by its process id
    for (auto &transfer : bulk)
        transfer->waitForFinished(10000);
    cli.terminate(); // by its process id
    ASSERT_TRUE(cli.waitForFinished(20000));
    offers += cli.readAllStandardOutput();
    errors += cli.readAllStandardError();
    QStringList missing;
    for (int i = 1; i <= Requests; ++i) {
        if (!offers.contains(tag.toLatin1() + ".flv?n=" + QByteArray::number(i) + "\t"))
            missing << QString::number(i);
    }
    EXPECT_EQ(offered(), Requests)
        << "not offered: " << missing.join(QLatin1Char(' ')).toStdString() << "\n"
        << errors.toStdString();
    EXPECT_FALSE(offers.contains(QUrl(nobodyUrl).query().toLatin1())) << "another user's request";
    EXPECT_TRUE(errors.contains("attributed from the SYN log")) << errors.toStdString();
    std::printf("%s", errors.constData()); // the closing counts, for the record
}

} // namespace
} // namespace rc

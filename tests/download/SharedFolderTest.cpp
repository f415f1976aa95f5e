#include "download/DownloadTestSupport.h"
#include "download/HttpTransfer.h"
#include "jobs/JobFiles.h"
#include "support/TestServers.h"
#include "support/TestStreams.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// A download folder shared by two local users: a group folder of mode 2770, where the
// kernel's link protection (sticky world-writable folders only) does not hold. The other
// user plants what an attacker would, the victim downloads into the folder with
// reelcatch-cli run under the victim's own uid, and every case ends safe: the victim's
// other files as they were, nothing planted read or written through, a message naming the
// file, no hang.
namespace {

using rc::test::ReadFile;
using rc::test::WriteFile;

// Numeric ids that need no entry in /etc/passwd: the kernel knows only numbers. The other
// user is nobody; both share the folder's group.
constexpr uid_t kVictim = 64101;
constexpr uid_t kOther = 65534;
constexpr gid_t kGroup = 64100;
constexpr int kNoHangMs = 90000;

struct Ran
{
    int code = -1; // -1: did not end in time (a hang), or could not start
    QByteArray output;
};

// Runs a program as uid (group kGroup only) with env; ends it by its process id when it
// does not end in time.
Ran RunAs(uid_t uid, const QString &program, const QStringList &args,
    const QProcessEnvironment &env, int timeoutMs = kNoHangMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("setpriv"),
        QStringList { QStringLiteral("--reuid=%1").arg(uid),
            QStringLiteral("--regid=%1").arg(kGroup), QStringLiteral("--groups=%1").arg(kGroup),
            QStringLiteral("--") }
            << program << args);
    Ran run;
    if (!process.waitForStarted())
        return run;
    if (!process.waitForFinished(timeoutMs)) {
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
        process.waitForFinished();
        run.output = process.readAll();
        return run;
    }
    run.output = process.readAll();
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// Every plain file below root (links not followed) with its checksum; links by their target.
std::map<QString, QByteArray> Fingerprint(const QString &root)
{
    std::map<QString, QByteArray> found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray print;
        if (info.isSymLink()) {
            print = "link " + info.symLinkTarget().toUtf8();
        } else if (info.isFile()) {
            print = QCryptographicHash::hash(ReadFile(path), QCryptographicHash::Sha256).toHex();
        } else {
            print = "folder";
        }
        found[QDir(root).relativeFilePath(path)] = print;
    }
    return found;
}

class SharedFolderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0)
            return; // each test says why it is skipped
        char pattern[] = "/tmp/rc-shared-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_base = QString::fromLocal8Bit(pattern);
        ::chmod(pattern, 0755);
        // The users run the programs from a copy they can reach: the build folder may lie
        // under one that only its owner enters (a private temporary folder).
        s_program = s_base + QStringLiteral("/program/");
        QProcess copy;
        copy.start(
            QStringLiteral("cp"), { QStringLiteral("-a"), rc::test::BuiltProgramDir(), s_program });
        ASSERT_TRUE(copy.waitForFinished(60000) && copy.exitCode() == 0)
            << copy.readAllStandardError().toStdString();
        ::chmod(QFile::encodeName(s_program).constData(), 0755);
        // The files the server gives.
        const QString served = s_base + QStringLiteral("/served");
        ASSERT_TRUE(QDir().mkpath(served));
        s_body = rc::test::RandomBytes(1024 * 1024 + 11, 28);
        ASSERT_TRUE(WriteFile(served + QStringLiteral("/file.bin"), s_body));
        QByteArray log;
        ASSERT_EQ(rc::test::MakeTestClip(served + QStringLiteral("/clip.mp4"), 3, &log), 0)
            << log.toStdString();
        ASSERT_EQ(rc::test::MakeHls(
                      served + QStringLiteral("/clip.mp4"), served + QStringLiteral("/clip"), &log),
            0)
            << log.toStdString();
        s_nginx = std::make_unique<rc::test::NginxServer>();
        ASSERT_TRUE(s_nginx->Start(served)) << s_nginx->ErrorText().toStdString();
    }
    static void TearDownTestSuite()
    {
        s_nginx.reset();
        if (!s_base.isEmpty())
            QDir(s_base).removeRecursively();
    }

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root, to act as two users (setpriv)";
        // The victim's home (private) with files of value, and the shared folder.
        m_home = s_base + QStringLiteral("/home");
        m_shared = s_base + QStringLiteral("/shared");
        m_state = s_base + QStringLiteral("/state");
        QDir(m_home).removeRecursively();
        QDir(m_shared).removeRecursively();
        QDir(m_state).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_home + QStringLiteral("/docs")));
        ASSERT_TRUE(QDir().mkpath(m_shared));
        ASSERT_TRUE(QDir().mkpath(m_state));
        ASSERT_TRUE(WriteFile(m_home + QStringLiteral("/docs/letter.txt"), "dear"));
        ASSERT_TRUE(WriteFile(m_home + QStringLiteral("/docs/v000001"), "a piece-like name"));
        ASSERT_TRUE(WriteFile(m_home + QStringLiteral("/precious.txt"), "precious"));
        ASSERT_TRUE(WriteFile(m_shared + QStringLiteral("/holiday-2019.mp4"), "the victim's own"));
        for (const QString &path : { m_home, m_home + QStringLiteral("/docs"), m_state,
                 m_home + QStringLiteral("/docs/letter.txt"),
                 m_home + QStringLiteral("/docs/v000001"), m_home + QStringLiteral("/precious.txt"),
                 m_shared + QStringLiteral("/holiday-2019.mp4") })
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), kVictim, kGroup), 0);
        ::chmod(QFile::encodeName(m_home).constData(), 0700);
        ::chmod(QFile::encodeName(m_state).constData(), 0700);
        ASSERT_EQ(::chown(QFile::encodeName(m_shared).constData(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(m_shared).constData(), 02770), 0);
    }

    QProcessEnvironment Env() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_state + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_state + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_state + QStringLiteral("/cache"));
        env.insert(QStringLiteral("TMPDIR"), m_state);
        env.insert(QStringLiteral("H"), m_home);
        env.insert(QStringLiteral("S"), m_shared);
        env.insert(QStringLiteral("U"), s_nginx->HttpUrl(QStringLiteral("/file.bin")));
        return env;
    }

    // A shell script run as uid in the shared folder ($S; the victim's home is $H).
    Ran Shell(uid_t uid, const char *script) const
    {
        if (!script || !*script)
            return { 0, {} };
        return RunAs(uid, QStringLiteral("/bin/sh"),
            { QStringLiteral("-ec"), QString::fromUtf8(script) }, Env(), 60000);
    }

    Ran Download(const QString &path, const QString &target) const
    {
        return RunAs(kVictim, s_program + QStringLiteral("reelcatch-cli"),
            { QStringLiteral("download"), s_nginx->HttpUrl(path),
                m_shared + QLatin1Char('/') + target },
            Env());
    }

    static inline QString s_base;
    static inline QString s_program; // the program folder's copy, ending in '/'
    static inline std::unique_ptr<rc::test::NginxServer> s_nginx;
    static inline QByteArray s_body;
    QString m_home;
    QString m_shared;
    QString m_state;
};

// A control file of this user's own that claims the whole file but one byte; ranges as
// given (awk prints them).
constexpr const char *kClaimAllButOne
    = "printf 'PLANTED PLANTED PLANTED' > \"$S/file.bin.part\"; "
      "printf 'reelcatch-part 1\\nurl %s\\nlength 1048587\\netag \\nlast-modified \\n"
      "done 0-1048586\\nend\\n' \"$U\" > \"$S/file.bin.part.state\"";

// One row per attack. `other` runs as the other user, `victim` as the victim, both before
// the victim's download of `path` into the shared folder under `target`.
TEST_F(SharedFolderTest, EveryAttackEndsSafe)
{
    struct Attack
    {
        const char *what;
        const char *other;
        const char *victim;
        const char *path;
        const char *target;
        int exitCode;
        const char *says; // in the output, besides the file's name (for a refusal)
        const char *names; // the file the message names
    };
    const Attack attacks[] = {
        { "a link in place of a stream's work folder, to a folder of the victim's",
            "ln -s \"$H/docs\" \"$S/clip.mp4.part.d\"", "", "/clip/index.m3u8", "clip.mp4", 1,
            "is a link", "clip.mp4.part.d" },
        { "a link at the .part, to a file of the victim's",
            "ln -s \"$H/precious.txt\" \"$S/holiday.bin.part\"", "", "/file.bin", "holiday.bin", 1,
            "is a link", "holiday.bin.part" },
        { "a link at a stream's .part, to a file of the victim's",
            "ln -s \"$H/precious.txt\" \"$S/clip.mp4.part\"", "", "/clip/index.m3u8", "clip.mp4", 1,
            "is a link", "clip.mp4.part" },
        { "a link to a file of the victim's as a piece, in a work folder the other user made",
            "mkdir -m 2770 \"$S/clip.mp4.part.d\"; "
            "ln -s \"$H/precious.txt\" \"$S/clip.mp4.part.d/v000001\"",
            "", "/clip/index.m3u8", "clip.mp4", 1, "belongs to another user", "clip.mp4.part.d" },
        { "a dangling link at the target's name", "ln -s \"$H/new.txt\" \"$S/file.bin\"", "",
            "/file.bin", "file.bin", 1, "is a link", "file.bin" },
        { "a work folder of the other user's holding a planted first piece",
            "mkdir -m 2770 \"$S/clip.mp4.part.d\"; printf PLANTED > \"$S/clip.mp4.part.d/v000000\"",
            "", "/clip/index.m3u8", "clip.mp4", 1, "belongs to another user", "clip.mp4.part.d" },
        { "a named pipe as the first piece, in the other user's work folder",
            "mkdir -m 2770 \"$S/clip.mp4.part.d\"; mkfifo -m 660 \"$S/clip.mp4.part.d/v000000\"",
            "", "/clip/index.m3u8", "clip.mp4", 1, "belongs to another user", "clip.mp4.part.d" },
        { "a named pipe as the control file", "mkfifo -m 660 \"$S/file.bin.part.state\"", "",
            "/file.bin", "file.bin", 1, "belongs to another user", "file.bin.part.state" },
        { "a link to /dev/zero as the control file", "ln -s /dev/zero \"$S/file.bin.part.state\"",
            "", "/file.bin", "file.bin", 1, "is a link", "file.bin.part.state" },
        { "the other user's .part and control file, claiming all but one byte", kClaimAllButOne, "",
            "/file.bin", "file.bin", 1, "belongs to another user", "file.bin.part" },
        // The victim's own leftovers that are no record of the program's: start from zero.
        { "the victim's own control file of 200,000 ranges (3.7 MB)", "",
            "printf 'PLANTED' > \"$S/file.bin.part\"; "
            "awk -v u=\"$U\" 'BEGIN { print \"reelcatch-part 1\"; print \"url \" u; "
            "print \"length 1048587\"; print \"etag \"; print \"last-modified \"; "
            "for (i = 0; i < 200000; i++) print \"done \" (i * 5) \"-\" (i * 5 + 2); "
            "print \"end\" }' > \"$S/file.bin.part.state\"",
            "/file.bin", "file.bin", 0, "", "" },
        { "the victim's own control file with a second length line", "",
            "printf 'PLANTED' > \"$S/file.bin.part\"; "
            "printf 'reelcatch-part 1\\nurl %s\\nlength 1048587\\nlength 7\\netag \\n"
            "last-modified \\ndone 0-7\\nend\\n' \"$U\" > \"$S/file.bin.part.state\"",
            "/file.bin", "file.bin", 0, "", "" },
    };
    for (const Attack &a : attacks) {
        SCOPED_TRACE(a.what);
        SetUp();
        const Ran other = Shell(kOther, a.other);
        ASSERT_EQ(other.code, 0) << other.output.toStdString();
        const Ran victim = Shell(kVictim, a.victim);
        ASSERT_EQ(victim.code, 0) << victim.output.toStdString();
        const auto homeBefore = Fingerprint(m_home);

        const Ran run = Download(QString::fromUtf8(a.path), QString::fromUtf8(a.target));

        ASSERT_NE(run.code, -1) << "no end within " << kNoHangMs
                                << " ms: " << run.output.toStdString();
        EXPECT_EQ(run.code, a.exitCode) << run.output.toStdString();
        EXPECT_EQ(Fingerprint(m_home), homeBefore);
        EXPECT_FALSE(QFileInfo::exists(m_home + QStringLiteral("/new.txt")));
        EXPECT_EQ(ReadFile(m_shared + QStringLiteral("/holiday-2019.mp4")), "the victim's own");
        const QString target = m_shared + QLatin1Char('/') + QString::fromUtf8(a.target);
        if (a.exitCode == 0) {
            // A file made whole from the server alone.
            EXPECT_TRUE(ReadFile(target) == s_body);
        } else {
            EXPECT_NE(run.output.indexOf(a.says), -1) << run.output.toStdString();
            EXPECT_NE(run.output.indexOf(a.names), -1) << run.output.toStdString();
            // Nothing planted made it into a file of the victim's under the target's name.
            const QFileInfo info(target);
            if (info.exists() && !info.isSymLink() && info.ownerId() == kVictim) {
                EXPECT_EQ(ReadFile(target).indexOf("PLANTED"), -1);
            }
        }
        // Nothing of the victim's went through a link into the other user's reach.
        QDirIterator it(m_shared,
            QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (info.isFile() && !info.isSymLink()) {
                EXPECT_NE(ReadFile(info.filePath()), "precious") << info.filePath().toStdString();
            }
        }
    }
}

// Delete of a failed stream row after the other user put a link to a folder of the
// victim's in place of its work folder: nothing behind the link goes.
TEST_F(SharedFolderTest, DeleteNeverFollowsAWorkFolderSwappedForALink)
{
    const Ran other = Shell(kOther, "ln -s \"$H/docs\" \"$S/show.mp4.part.d\"");
    ASSERT_EQ(other.code, 0) << other.output.toStdString();
    const auto homeBefore = Fingerprint(m_home);
    rc::jobs::JobRecord row;
    row.key = "Key1";
    row.state = rc::jobs::JobState::Failed;
    row.stream = true;
    row.name = row.originalName = "show.mp4";
    row.path = (m_shared + QLatin1Char('/')).toStdString();
    rc::jobs::RemoveLeftovers(row);
    EXPECT_EQ(Fingerprint(m_home), homeBefore);
    EXPECT_TRUE(QFileInfo(m_shared + QStringLiteral("/show.mp4.part.d")).isSymLink());
}

// The muxer's private pipe folder goes when the run ends; one left by a run killed before
// it could remove it (its process gone) goes at the next stream, if it is the victim's own:
// one of the other user's, in the shared temporary folder, stays as it is.
TEST_F(SharedFolderTest, PipeFoldersGoAtTheEndAndStaleOnesOfThisUserAtTheNextRun)
{
    const QString temp = s_base + QStringLiteral("/tmp");
    QDir(temp).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(temp));
    ASSERT_EQ(::chmod(QFile::encodeName(temp).constData(), 01777), 0);
    // A process id no process has.
    pid_t gone = 4194000;
    while (::kill(gone, 0) == 0 || errno != ESRCH)
        --gone;
    const QString stale = QStringLiteral("reelcatch-pipes-%1-AbCdEf").arg(gone);
    const QString theirs = QStringLiteral("reelcatch-pipes-%1-XyZxYz").arg(gone);
    QProcessEnvironment env = Env();
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QStringLiteral("T"), temp);
    const auto shell = [&](uid_t uid, const QString &script) {
        return RunAs(uid, QStringLiteral("/bin/sh"), { QStringLiteral("-ec"), script }, env);
    };
    ASSERT_EQ(
        shell(kVictim, QStringLiteral("mkdir -m 700 \"$T/%1\"; mkfifo \"$T/%1/v.feed\"").arg(stale))
            .code,
        0);
    ASSERT_EQ(
        shell(kOther, QStringLiteral("mkdir -m 700 \"$T/%1\"; mkfifo \"$T/%1/v.feed\"").arg(theirs))
            .code,
        0);

    const Ran run = RunAs(kVictim, s_program + QStringLiteral("reelcatch-cli"),
        { QStringLiteral("download"), s_nginx->HttpUrl(QStringLiteral("/clip/index.m3u8")),
            m_shared + QStringLiteral("/clip.mp4") },
        env);
    ASSERT_EQ(run.code, 0) << run.output.toStdString();
    const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList { theirs });
}

// A server that answers every request with the bytes from 500 on, whatever was asked: the
// answer to "from 0" is a failed request, tried again, and never the file.
class WrongRangeServer final : public QObject
{
public:
    explicit WrongRangeServer(int wrongAnswers, QByteArray body)
        : m_wrong(wrongAnswers)
        , m_body(std::move(body))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n"))
                        return;
                    ++m_requests;
                    const qint64 from = m_wrong-- > 0 ? 500 : 0;
                    socket->write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                        + QByteArray::number(from) + "-" + QByteArray::number(m_body.size() - 1)
                        + "/" + QByteArray::number(m_body.size()) + "\r\nContent-Length: "
                        + QByteArray::number(m_body.size() - from) + "\r\n\r\n" + m_body.mid(from));
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString Url() const
    {
        return QStringLiteral("http://127.0.0.1:%1/f.bin").arg(m_server.serverPort());
    }
    int Requests() const { return m_requests; }

private:
    QTcpServer m_server;
    int m_wrong;
    QByteArray m_body;
    int m_requests = 0;
};

TEST(WrongRangeAnswer, IsAFailedRequestNeverTheFile)
{
    const rc::test::QuickRetries quick;
    const QByteArray body = rc::test::RandomBytes(1000, 5);
    struct Case
    {
        const char *what;
        int wrongAnswers;
        bool complete;
    };
    for (const Case &c : { Case { "once: asked again, the file whole", 1, true },
             Case { "always: the download fails after its retries", 1000, false } }) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        WrongRangeServer server(c.wrongAnswers, body);
        const QString target = dir.filePath(QStringLiteral("f.bin"));
        rc::HttpTransfer http;
        http.SetConnections(4); // asks for "0-" first
        int complete = 0;
        QString error;
        QObject::connect(&http, &rc::HttpTransfer::Complete, &http, [&] { ++complete; });
        QObject::connect(&http, &rc::HttpTransfer::Failed, &http,
            [&](const rc::RunResult &r) { error = QString::fromStdString(r.detail); });
        ASSERT_TRUE(http.StartDownload(server.Url(), target));
        ASSERT_TRUE(QTest::qWaitFor([&] { return complete > 0 || !error.isEmpty(); }, 60000));
        if (c.complete) {
            EXPECT_EQ(complete, 1) << error.toStdString();
            EXPECT_TRUE(ReadFile(target) == body);
        } else {
            EXPECT_NE(error.indexOf(QStringLiteral("bytes from 500")), -1) << error.toStdString();
            EXPECT_EQ(server.Requests(), 1 + 5);
            EXPECT_EQ(QFileInfo(target).size(), 0);
        }
    }
}

} // namespace

// The program without a window: under a QCoreApplication (this test links no widget
// library, so no window can exist) an offer of the browser inlet goes from the session's
// detection through the intake to the scheduler, which downloads it from nginx; its typed
// end comes out of the session and the notification rule words it.
#include "session/Session.h"
#include "app/JobNoticeRules.h"
#include "detect/DetectionEngine.h"
#include "download/HttpTransfer.h"
#include "jobs/DownloadWindowRules.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "session/JobIntake.h"
#include "settings/Settings.h"

#include "support/TestServers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace rc {
namespace {

QByteArray Body(int seed, int kilobytes)
{
    QByteArray bytes(kilobytes * 1024, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return bytes;
}

QByteArray ReadAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid() && m_www.isValid());
        ASSERT_TRUE(QDir(m_www.path()).mkpath(QStringLiteral("a")));
        ASSERT_TRUE(QDir(m_www.path()).mkpath(QStringLiteral("b")));
        for (const auto &[path, body] : m_bodies) {
            QFile file(m_www.filePath(path));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(body);
        }
        ASSERT_TRUE(m_nginx.Start(m_www.path())) << m_nginx.ErrorText().toStdString();
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("runtime"))));
        ASSERT_TRUE(QDir().mkpath(Downloads()));
        m_record = std::make_unique<Settings>((m_dir.path() + QLatin1Char('/')).toStdString(),
            m_dir.filePath(QStringLiteral("home/")).toStdString());
        // The record as the program has it: loaded from the installed setting.ini.
        ASSERT_TRUE(QFile::copy(test::SourceDir() + QStringLiteral("assets/setting.ini"),
            m_dir.filePath(QStringLiteral("setting.ini"))));
        ASSERT_EQ(m_record->Load(Settings::LoadMode::ReadOnly), Settings::LoadResult::Loaded);
        m_record->Set(setting::DownloadPath, Downloads().toStdString());
    }

    QString Downloads() const { return m_dir.filePath(QStringLiteral("Downloads/")); }

    // The inlet's message of a page playing path.
    static QByteArray InletText(const QString &url)
    {
        return url.toUtf8() + "\r\nvideo/mp4\r\nReferer: https://page.test/watch";
    }

    QTemporaryDir m_dir, m_www;
    // Sizes of their own: detection takes a size it has just offered for the same file.
    std::map<QString, QByteArray> m_bodies { { QStringLiteral("a/clip.mp4"), Body(1, 650) },
        { QStringLiteral("b/clip.mp4"), Body(2, 700) } };
    test::NginxServer m_nginx;
    std::unique_ptr<Settings> m_record;
};

TEST_F(SessionTest, OffersBecomeRowsThatRunAndEndTypedWithTheirNotice)
{
    ASSERT_STREQ(QCoreApplication::instance()->metaObject()->className(), "QCoreApplication");
    Session session(*m_record, m_dir.filePath(QStringLiteral("runtime")));
    // The session follows the record as it changes: one job at a time.
    m_record->Set(setting::MaxJobs, 1);
    EXPECT_EQ(session.Scheduler().AllowedProcess(), 0);

    // What a view would do with an offer: the user's choices go to the intake.
    std::vector<std::string> keys;
    std::vector<std::int64_t> handles;
    QObject context;
    QObject::connect(&session, &Session::offerReady, &context,
        [&](const detect::JobOffer &offer, std::int64_t handle) {
            handles.push_back(handle);
            DownloadChoice choice;
            choice.folder = session.DownloadPath();
            choice.stem = QStringLiteral("clip");
            choice.extension = QStringLiteral("mp4");
            choice.fitName = true;
            choice.freeName = true;
            choice.convertType = jobs::OriginalFormatEntry("mp4"); // no conversion
            choice.url = offer.url;
            choice.headers = offer.headers;
            const std::string key = JobIntake(session.Scheduler()).AddDownload(choice).key;
            EXPECT_FALSE(key.empty());
            keys.push_back(key);
            session.ReleaseOffer(handle);
        });
    std::vector<std::pair<std::string, RunResult>> ends;
    std::vector<JobNoticeText> notices;
    QObject::connect(&session, &Session::jobEnded, &context,
        [&](const std::string &key, const RunResult &result) {
            ends.emplace_back(key, result);
            const jobs::JobRecord *row = session.Jobs().Find(key);
            ASSERT_NE(row, nullptr);
            EndedJob job;
            job.failed = result.IsFailed();
            job.fileName = row->name;
            job.folder = row->path;
            notices.push_back(NoticeFor({ job }));
        });

    const QString first = m_nginx.HttpUrl(QStringLiteral("/a/clip.mp4"));
    const QString second = m_nginx.HttpUrl(QStringLiteral("/b/clip.mp4"));
    session.Detection().ContentTypeReceived(InletText(first));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keys.size() == 1; }, 20000));
    session.Detection().ContentTypeReceived(InletText(second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends.size() == 2; }, 60000));

    EXPECT_NE(handles[0], handles[1]);
    ASSERT_EQ(keys.size(), 2u);
    // In the order they were offered, each under a name of its own.
    EXPECT_EQ(ends[0].first, keys[0]);
    EXPECT_EQ(ends[1].first, keys[1]);
    for (const auto &[key, result] : ends)
        EXPECT_TRUE(result.IsCompleted())
            << key << ": " << jobs::FailureText(*session.Jobs().Find(key));
    EXPECT_EQ(ReadAll(Downloads() + QStringLiteral("clip.mp4")),
        m_bodies.at(QStringLiteral("a/clip.mp4")));
    EXPECT_EQ(ReadAll(Downloads() + QStringLiteral("clip(1).mp4")),
        m_bodies.at(QStringLiteral("b/clip.mp4")));
    for (const std::string &key : keys)
        EXPECT_EQ(session.Jobs().Find(key)->state, jobs::JobState::Finished);

    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].summary, "Downloaded");
    EXPECT_EQ(notices[0].category, "transfer.complete");
    EXPECT_EQ(notices[0].files,
        std::vector<std::string> { (Downloads() + QStringLiteral("clip.mp4")).toStdString() });
    EXPECT_EQ(notices[1].files,
        std::vector<std::string> { (Downloads() + QStringLiteral("clip(1).mp4")).toStdString() });
}

// The session takes the settings it needs from the record when it is made, and follows
// each change the record tells of; nobody pushes them.
TEST_F(SessionTest, FollowsMaxJobsConnectionsAndTheDownloadFolderAsTheyChange)
{
    const QString other = m_dir.filePath(QStringLiteral("Other"));
    m_record->Set(setting::MaxJobs, 4);
    m_record->Set(setting::ConnectionsPerFile, 3);
    {
        Session session(*m_record, m_dir.filePath(QStringLiteral("runtime")));
        EXPECT_EQ(session.Scheduler().AllowedProcess(), 3);
        EXPECT_EQ(HttpTransfer::DefaultConnections(), 3);
        EXPECT_EQ(session.DownloadPath(), Downloads());

        struct Change
        {
            std::function<void()> set;
            int allowedProcess;
            int connections;
            QString folder;
        };
        const Change changes[] = {
            { [&] { m_record->Set(setting::MaxJobs, 1); }, 0, 3, Downloads() },
            { [&] { m_record->Set(setting::ConnectionsPerFile, 8); }, 0, 8, Downloads() },
            // The folder as rows take it: ending in "/".
            { [&] { m_record->Set(setting::DownloadPath, other.toStdString()); }, 0, 8,
                other + QLatin1Char('/') },
            { [&] { m_record->Set(setting::MaxJobs, 20); }, 19, 8, other + QLatin1Char('/') },
        };
        for (const Change &change : changes) {
            change.set();
            EXPECT_EQ(session.Scheduler().AllowedProcess(), change.allowedProcess);
            EXPECT_EQ(HttpTransfer::DefaultConnections(), change.connections);
            EXPECT_EQ(session.DownloadPath(), change.folder);
        }
    }
    // A record that outlives its session tells nobody of later changes.
    m_record->Set(setting::MaxJobs, 2);
    m_record->Set(setting::DownloadPath, Downloads().toStdString());
}

// A download that cannot be had ends failed, and the rule words it as a failure.
TEST_F(SessionTest, AMissingFileEndsFailedWithItsNotice)
{
    Session session(*m_record, m_dir.filePath(QStringLiteral("runtime")));
    DownloadChoice choice;
    choice.folder = session.DownloadPath();
    choice.stem = QStringLiteral("gone");
    choice.extension = QStringLiteral("mp4");
    choice.convertType = jobs::OriginalFormatEntry("mp4");
    choice.url = m_nginx.HttpUrl(QStringLiteral("/gone.mp4")).toStdString();
    std::vector<RunResult> ends;
    QObject context;
    QObject::connect(&session, &Session::jobEnded, &context,
        [&](const std::string &, const RunResult &result) { ends.push_back(result); });
    const std::string key = JobIntake(session.Scheduler()).AddDownload(choice).key;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ends.empty(); }, 30000));
    EXPECT_TRUE(ends[0].IsFailed());
    const jobs::JobRecord *row = session.Jobs().Find(key);
    ASSERT_NE(row, nullptr);
    EndedJob job;
    job.failed = true;
    job.fileName = row->name;
    job.folder = row->path;
    job.reason = jobs::FailureText(*row);
    const JobNoticeText notice = NoticeFor({ job });
    EXPECT_EQ(notice.summary, "Download failed");
    EXPECT_EQ(notice.category, "transfer.error");
    EXPECT_TRUE(notice.files.empty());
}

} // namespace
} // namespace rc

#include "app/OptionsSettings.h"
#include "app/Startup.h"
#include "app/Settings.h"
#include "app/StartupFileTypes.h"
#include "options/OptionsWindow.h"
#include "options/frmOptions.h"

#include "frmMainTestSupport.h"

#include <QDate>
#include <QFileInfo>
#include <QLockFile>

#include <unistd.h>

#include <gtest/gtest.h>

namespace rc {
namespace {

using test::RecordingNotifier;
using test::TestProgramFolder;

class StartupTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        OptionsWindow::DiscardForTesting();
        SetStartupFileTypes(kBuiltInFileTypes);
    }
};

TEST_F(StartupTest, MissingCoreDllIsReportedBeforeAnythingElseAndEndsTheStart)
{
    TestProgramFolder folder(/*withCoreDll=*/false);
    // Another instance is running: the missing file is still reported, since that test
    // comes first.
    QLockFile other(folder.RuntimeFolder() + QLatin1Char('/') + StartupSequence::LockFileName());
    ASSERT_TRUE(other.tryLock(0));
    const QByteArray settingsBefore = folder.SettingsBytes();

    RecordingNotifier notifier;
    OptionsSettings settings;
    StartupSequence startup(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(startup.Run(settings), StartupOutcome::MissingCoreDll);

    ASSERT_EQ(notifier.messages.size(), 1u);
    EXPECT_EQ(notifier.messages[0].icon, MessageIcon::Critical);
    EXPECT_EQ(notifier.messages[0].caption, "Reelcatch");
    EXPECT_EQ(notifier.messages[0].text, "Missed requisite file!");
    EXPECT_FALSE(OptionsWindow::Exists()) << "no setting may be read";
    EXPECT_EQ(folder.SettingsBytes(), settingsBefore) << "no setting may be written";
}

TEST_F(StartupTest, SecondInstanceEndsSilentlyAfterTheSettingsWereLoaded)
{
    TestProgramFolder folder;
    RecordingNotifier notifier;
    OptionsSettings settings;

    StartupSequence first(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(first.Run(settings), StartupOutcome::ShowMainWindow);
    EXPECT_TRUE(first.HoldsInstanceLock());
    OptionsWindow::DiscardForTesting();

    StartupSequence second(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(second.Run(settings), StartupOutcome::SecondInstance);
    EXPECT_FALSE(second.HoldsInstanceLock());
    EXPECT_TRUE(OptionsWindow::Exists()) << "the settings are loaded before the instance test";
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(StartupTest, LockOfAnEndedRunDoesNotBlockTheNextStart)
{
    TestProgramFolder folder;
    OptionsSettings settings;
    {
        StartupSequence earlier(folder.Path(), folder.RuntimeFolder());
        ASSERT_EQ(earlier.Run(settings), StartupOutcome::ShowMainWindow);
    }
    StartupSequence next(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(next.Run(settings), StartupOutcome::ShowMainWindow);
}

TEST_F(StartupTest, AnotherLiveProcessHoldingTheLockMakesThisOneTheSecondInstance)
{
    TestProgramFolder folder;
    // The lock as another running instance leaves it: written by the lock itself, then
    // carrying the process id and name of a live process other than this one (our parent,
    // which outlives this test).
    const QString lockPath = folder.RuntimeFolder() + QLatin1Char('/') + StartupSequence::LockFileName();
    QByteArray content;
    {
        QLockFile probe(folder.Path() + QStringLiteral("probe.lock"));
        ASSERT_TRUE(probe.tryLock(0));
        QFile written(folder.Path() + QStringLiteral("probe.lock"));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        content = written.readAll();
    }
    const pid_t parent = getppid();
    const QString parentName =
        QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(parent))).fileName();
    ASSERT_FALSE(parentName.isEmpty());
    QList<QByteArray> lines = content.split('\n');
    ASSERT_GE(lines.size(), 3);
    lines[0] = QByteArray::number(qint64(parent));
    lines[1] = parentName.toUtf8();
    QFile lock(lockPath);
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(lines.join('\n'));
    lock.close();

    RecordingNotifier notifier;
    OptionsSettings settings;
    StartupSequence startup(folder.Path(), folder.RuntimeFolder());
    EXPECT_EQ(startup.Run(settings), StartupOutcome::SecondInstance);
    EXPECT_TRUE(notifier.messages.empty());
    EXPECT_TRUE(QFile::exists(lockPath)) << "the running instance keeps its lock";
}

TEST_F(StartupTest, UpdateCheckRunsOnTheDaysItIsDue)
{
    const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("MM-dd-yyyy"));
    const struct
    {
        const char *interval;
        const char *runDays; // before today's start is counted
        StartupOutcome expected;
    } cases[] = {
        {"1", "6", StartupOutcome::CheckUpdate}, // the 7th day of use, weekly
        {"1", "7", StartupOutcome::ShowMainWindow},
        {"3", "29", StartupOutcome::CheckUpdate}, // the 30th day, monthly
        {"0", "6", StartupOutcome::ShowMainWindow}, // never
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.interval) + "/" + c.runDays);
        TestProgramFolder folder;
        folder.SetSetting(QStringLiteral("Check for update automatically"), QLatin1String(c.interval));
        folder.SetSetting(QStringLiteral("RunDay"), yesterday);
        folder.SetSetting(QStringLiteral("RunDays"), QLatin1String(c.runDays));
        OptionsSettings settings;
        StartupSequence startup(folder.Path(), folder.RuntimeFolder());
        EXPECT_EQ(startup.Run(settings), c.expected);
        OptionsWindow::DiscardForTesting();
    }
}

TEST_F(StartupTest, MonitoredFileTypesComeFromTheSettingUnlessItIsEmpty)
{
    // The options as loaded, with the file-types text then set as a user could have left it.
    class TypedSettings final : public StartupSettings
    {
    public:
        explicit TypedSettings(std::string types) : m_types(std::move(types)) {}
        void LoadOptionsHidden() override
        {
            m_real.LoadOptionsHidden();
            OptionsWindow::Instance()->settings().SetFileTypes(m_types, ChangeOrigin::Silent);
        }
        std::string FileTypes() const override { return m_real.FileTypes(); }
        bool NeedCheckUpdate() const override { return m_real.NeedCheckUpdate(); }

    private:
        OptionsSettings m_real;
        std::string m_types;
    };
    const struct
    {
        const char *setting;
        std::string expected;
    } cases[] = {
        {"", kBuiltInFileTypes},
        {"   ", "   "}, // blanks are not empty and are kept as they are
        {".flv;.mp4;", ".flv;.mp4;"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        TestProgramFolder folder;
        SetStartupFileTypes("stale");
        TypedSettings settings(c.setting);
        StartupSequence startup(folder.Path(), folder.RuntimeFolder());
        EXPECT_EQ(startup.Run(settings), StartupOutcome::ShowMainWindow);
        EXPECT_EQ(StartupFileTypes(), c.expected);
        OptionsWindow::DiscardForTesting();
    }
    EXPECT_NE(std::string(kBuiltInFileTypes).find(".mp3;.wma;.mp3;"), std::string::npos);
}

} // namespace
} // namespace rc

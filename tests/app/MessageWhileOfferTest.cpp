// Messages never run an event loop of their own: a message that is up while an offer
// arrives, is answered or closes must leave every window usable. Built also under
// AddressSanitizer (make sanitize-gui), where a window deleted under an open message
// would show as a use after free or a double free.
#include "app/MessageBoxNotifier.h"
#include "app/ProgramSettings.h"
#include "ui/frmMain.h"
#include "detect/DetectionEngine.h"
#include "detect/SnifferVC.h"
#include "jobs/JobList.h"
#include "jobs/JobRules.h"
#include "jobs/JobScheduler.h"
#include "ui/frmDownload.h"
#include "session/Session.h"

#include "frmMainTestSupport.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace rc {
namespace {

using test::TestProgramFolder;

constexpr int kFileSize = 600000;

class MessageWhileOfferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Real message boxes, as the program shows them.
        SetDefaultNotifier(&boxes);
        QFile clip(www.filePath(QStringLiteral("clip.flv")));
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        clip.write(QByteArray(kFileSize, 'v'));
        clip.close();
        ASSERT_TRUE(nginx.Start(www.path())) << nginx.ErrorText().toStdString();

        program = std::make_unique<ProgramSettings>();
        program->LoadSettings();
        window.reset(); // the view goes before the session it shows
        session = std::make_unique<Session>(program->Record(), folder.RuntimeFolder());
        window = std::make_unique<frmMain>(*session, *program);
        program->ConnectMainWindow(*window);
        frmMain::Hooks hooks;
        hooks.endProgram = [] {};
        window->SetHooks(hooks);
        window->Load();
        // Capture cannot start here: its failure is the message of these tests.
        window->Detection().Sniffer().SetAgentProgram(folder.Path() + QStringLiteral("no-agent"));
    }
    void TearDown() override
    {
        window.reset();
        session.reset();
        program.reset();
        SetDefaultNotifier(nullptr);
    }

    // The capture fails and says so in a message box, which is returned.
    QMessageBox *CaptureFailureMessage()
    {
        window->Detection().StartCapture();
        if (!QTest::qWaitFor([this] { return !boxes.OpenBoxes().isEmpty(); }, 10000))
            return nullptr;
        return boxes.OpenBoxes().first();
    }

    // An offer from the browser inlet, with its size named (no probe); its window.
    jobs::frmDownload *Offer()
    {
        const QString url = nginx.HttpUrl(QStringLiteral("/clip.flv"));
        window->Detection().ContentTypeReceived(
            (url + QStringLiteral("\r\nvideo/x-flv\r\nSize: %1").arg(kFileSize)).toUtf8());
        jobs::frmDownload *offer = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    if (auto *o = qobject_cast<jobs::frmDownload *>(w); o && o->isVisible())
                        offer = o;
                }
                return offer != nullptr;
            },
            10000);
        return offer;
    }

    // The one job of the list has downloaded the whole file.
    void ExpectTheDownloadFinishes()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                const auto rows = window->Jobs().Rows();
                return rows.size() == 1 && rows.front().state == jobs::JobState::Finished;
            },
            30000))
            << (window->Jobs().Rows().empty() ? std::string("no row")
                                              : jobs::StatusText(window->Jobs().Rows().front()));
        const jobs::JobRecord &row = window->Jobs().Rows().front();
        QString file = QString::fromStdString(row.path);
        if (!file.endsWith(QLatin1Char('/')))
            file += QLatin1Char('/');
        EXPECT_EQ(QFileInfo(file + QString::fromStdString(row.name)).size(), kFileSize);
    }

    TestProgramFolder folder;
    MessageBoxNotifier boxes;
    QTemporaryDir www;
    test::NginxServer nginx;
    std::unique_ptr<ProgramSettings> program;
    std::unique_ptr<Session> session;
    std::unique_ptr<frmMain> window;
};

TEST_F(MessageWhileOfferTest, AnOfferArrivingWhileAMessageIsUpIsDownloadedAfterTheMessageCloses)
{
    QMessageBox *message = CaptureFailureMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->parentWidget(), nullptr);
    EXPECT_TRUE(message->isVisible());

    QPointer<jobs::frmDownload> offer = Offer();
    ASSERT_TRUE(offer);
    offer->activateWindow();
    EXPECT_TRUE(message->isVisible()) << "the offer does not wait for the message";

    QPointer<QMessageBox> closing(message);
    message->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
    EXPECT_TRUE(boxes.OpenBoxes().isEmpty());
    ASSERT_TRUE(offer);
    offer->findChild<QPushButton *>(QStringLiteral("CmdStartDownload"))->click();
    ExpectTheDownloadFinishes();
    EXPECT_TRUE(QTest::qWaitFor([&] { return offer.isNull(); }, 5000))
        << "the answered offer window is gone";
}

TEST_F(MessageWhileOfferTest, AnOfferAnsweredWhileAMessageIsUpLeavesTheMessageUsable)
{
    // The offer is the active window when the message comes: it must not become its owner,
    // since answering the offer deletes its window while the message is still up.
    QPointer<jobs::frmDownload> offer = Offer();
    ASSERT_TRUE(offer);
    offer->activateWindow();
    QMessageBox *message = CaptureFailureMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->parentWidget(), nullptr);

    offer->findChild<QPushButton *>(QStringLiteral("CmdStartDownload"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return offer.isNull(); }, 5000));
    QPointer<QMessageBox> closing(message);
    ASSERT_TRUE(closing) << "the message outlives the offer window";
    EXPECT_TRUE(message->isVisible());
    ExpectTheDownloadFinishes();

    message->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
}

TEST_F(MessageWhileOfferTest, TheExitQuestionWaitsForItsAnswerWithoutBlockingTheWindows)
{
    // A running job makes closing ask first; the question is a box of its own, answered
    // later, and only Yes ends the window.
    jobs::JobRecord row;
    row.key = window->Scheduler().NewKey("12:00:00");
    row.name = "busy.flv";
    row.state = jobs::JobState::Pending;
    ASSERT_TRUE(window->Jobs().Append(row));

    const auto question = [] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box && box->isVisible() && box->icon() == QMessageBox::Question)
                return box;
        }
        return static_cast<QMessageBox *>(nullptr);
    };
    for (const bool yes : { false, true }) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        window->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return question() != nullptr; }, 5000));
        QMessageBox *box = question();
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_FALSE(window->ShutdownDone()) << "nothing ends before the answer";
        window->close(); // a second close while asking asks nothing more
        EXPECT_EQ(box, question());
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return question() == nullptr; }, 5000));
        EXPECT_EQ(window->ShutdownDone(), yes);
    }
}

} // namespace
} // namespace rc

// A page that offers far more media than anyone could answer: 2,000 items come through the
// browser's native host into the program's inlet. The desktop shows a few offer windows,
// every one of them where it can be seen; a bounded number wait and come one by one as
// windows close; the rest are dropped and counted, and the tray says so.
#include "app/ProgramSettings.h"
#include "ui/frmMain.h"
#include "controls/TrayIconControl.h"
#include "detect/DetectionEngine.h"
#include "detect/SnifferVC.h"
#include "ui/OfferQueue.h"
#include "ui/frmDownload.h"
#include "session/Session.h"

#include "frmMainTestSupport.h"
#include "support/NativeMessages.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace rc {
namespace {

using jobs::OfferQueue;

constexpr int kItems = 2000;

QList<jobs::frmDownload *> ShownOffers()
{
    QList<jobs::frmDownload *> shown;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *offer = qobject_cast<jobs::frmDownload *>(w); offer && offer->isVisible())
            shown << offer;
    }
    return shown;
}

class OfferFloodTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TrayIconControl::SetAvailableForTesting(true);
        program = std::make_unique<ProgramSettings>();
        program->LoadSettings();
        window.reset(); // the view goes before the session it shows
        session = std::make_unique<Session>(program->Record(), folder.RuntimeFolder());
        window = std::make_unique<frmMain>(*session, *program);
        program->ConnectMainWindow(*window);
        frmMain::Hooks hooks;
        hooks.setCapture = [](bool) {};
        hooks.capturing = [] { return false; };
        hooks.endProgram = [] {};
        window->SetHooks(hooks);
        window->Load();
        queue = window->findChild<OfferQueue *>();
        ASSERT_NE(queue, nullptr);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REELCATCH_INLET_DIR"), folder.RuntimeFolder());
        host.setProcessEnvironment(env);
        host.setStandardOutputFile(QProcess::nullDevice());
        host.setStandardErrorFile(QProcess::nullDevice());
        host.start(test::BuiltProgramDir() + QStringLiteral("reelcatch-browser-host"),
            { QStringLiteral("chrome-extension://test/") });
        ASSERT_TRUE(host.waitForStarted(10000));
    }
    void TearDown() override
    {
        if (host.state() != QProcess::NotRunning) {
            host.kill(); // by its process id
            host.waitForFinished(5000);
        }
        window.reset();
        session.reset();
        program.reset();
        TrayIconControl::SetAvailableForTesting(std::nullopt);
    }

    test::TestProgramFolder folder;
    test::RecordingNotifier messages;
    std::unique_ptr<ProgramSettings> program;
    std::unique_ptr<Session> session;
    std::unique_ptr<frmMain> window;
    OfferQueue *queue = nullptr;
    QProcess host;
};

TEST_F(OfferFloodTest, AFloodShowsAFewWindowsKeepsABoundedQueueAndOpensItAsWindowsClose)
{
    // The first item shows that the host has found the program; the rest follow at once.
    host.write(test::PageMediaItem(0));
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownOffers().size() == 1; }, 10000));
    const QPoint centred = ShownOffers().first()->pos();
    QByteArray rest;
    for (int i = 1; i < kItems; ++i)
        rest += test::PageMediaItem(i);
    host.write(rest);

    const int kept = OfferQueue::kMaxShown + OfferQueue::kMaxWaiting;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return queue->Shown() == OfferQueue::kMaxShown
                && queue->Waiting() == OfferQueue::kMaxWaiting && queue->Dropped() == kItems - kept;
        },
        60000))
        << queue->Shown() << " shown, " << queue->Waiting() << " waiting, " << queue->Dropped()
        << " dropped";
    EXPECT_EQ(ShownOffers().size(), OfferQueue::kMaxShown);
    EXPECT_EQ(window->TaskBarIcon1()->ToolTip(),
        QStringLiteral("Reelcatch\n200 offers waiting, 1792 dropped"));

    // Each window where it can be seen: the first centred, no two in one place, all on the
    // screen.
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    QSet<QPair<int, int>> places;
    for (jobs::frmDownload *offer : ShownOffers()) {
        places.insert({ offer->x(), offer->y() });
        EXPECT_TRUE(screen.contains(offer->frameGeometry()))
            << offer->x() << "," << offer->y() << " " << offer->width() << "x" << offer->height();
    }
    EXPECT_EQ(places.size(), OfferQueue::kMaxShown);
    EXPECT_TRUE(places.contains({ centred.x(), centred.y() }));

    // Closing windows brings every waiting offer, never more than
    // the few at once.
    QSet<QString> seen;
    QStringList order;
    for (int closed = 0; closed < kept; ++closed) {
        const QList<jobs::frmDownload *> shown = ShownOffers();
        ASSERT_LE(shown.size(), OfferQueue::kMaxShown);
        ASSERT_FALSE(shown.isEmpty()) << closed << " closed";
        for (jobs::frmDownload *offer : shown) {
            if (!seen.contains(offer->Url())) {
                seen.insert(offer->Url());
                order << offer->Url();
            }
        }
        jobs::frmDownload *first = shown.first();
        first->CancelOffer();
        const int expected = std::min(OfferQueue::kMaxShown, kept - closed - 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ShownOffers().size() == expected; }, 10000))
            << closed << " closed, " << ShownOffers().size() << " shown";
    }
    EXPECT_EQ(seen.size(), kept);
    for (int i = 0; i < kept; ++i)
        EXPECT_TRUE(seen.contains(QStringLiteral("https://media.example/v/clip%1.mp4").arg(i)))
            << i;
    EXPECT_EQ(queue->Waiting(), 0);
    EXPECT_EQ(window->TaskBarIcon1()->ToolTip(), QStringLiteral("Reelcatch"));
}

// A page of one media names its file after its title; a page of several after their
// addresses, the first one's window too as soon as the second comes (while its name is
// still the one proposed).
TEST_F(OfferFloodTest, APageOfSeveralMediaNamesThemAfterTheirAddresses)
{
    host.write(test::PageMediaItem(0));
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownOffers().size() == 1; }, 10000));
    EXPECT_EQ(ShownOffers().first()->SaveNameText(), QStringLiteral("Page 0"));
    host.write(test::PageMediaItem(10));
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownOffers().size() == 2; }, 10000));
    host.write(test::PageMediaItem(1) + test::PageMediaItem(2));
    ASSERT_TRUE(QTest::qWaitFor([] { return ShownOffers().size() == 4; }, 10000));
    QStringList names;
    for (jobs::frmDownload *offer : ShownOffers())
        names << offer->SaveNameText();
    names.sort();
    EXPECT_EQ(names,
        (QStringList { QStringLiteral("Page 1"), QStringLiteral("clip0"), QStringLiteral("clip1"),
            QStringLiteral("clip2") }));
}

// Where the offer windows go on screens of every size: the first where it stands, the
// others down and to the right, closer together where room is short, never off the screen.
TEST(OfferQueue, EveryPlaceIsOnTheScreenAndNoTwoCoincideWhereThereIsRoom)
{
    const QSize window(560, 330);
    struct Row
    {
        QRect available;
        QPoint first;
        QPoint second; // where place 1 goes
        QPoint last; // where place kMaxShown - 1 goes
    } rows[] = {
        // room enough: the full step
        { QRect(0, 0, 1920, 1080), QPoint(680, 375), QPoint(712, 407), QPoint(904, 599) },
        // 120 by 135 pixels of room: steps of 17 and 19, so the last window still fits
        { QRect(0, 0, 800, 600), QPoint(120, 135), QPoint(137, 154), QPoint(239, 268) },
        // a panel at the top: the area starts lower
        { QRect(0, 40, 800, 560), QPoint(120, 155), QPoint(137, 171), QPoint(239, 267) },
        // hardly any room: the smallest step, then held at the screen's edge
        { QRect(0, 0, 580, 350), QPoint(10, 10), QPoint(18, 18), QPoint(20, 20) },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.available.width());
        EXPECT_EQ(OfferQueue::PlaceOf(0, row.first, window, row.available), row.first);
        EXPECT_EQ(OfferQueue::PlaceOf(1, row.first, window, row.available), row.second);
        EXPECT_EQ(OfferQueue::PlaceOf(OfferQueue::kMaxShown - 1, row.first, window, row.available),
            row.last);
        for (int place = 0; place < OfferQueue::kMaxShown; ++place) {
            const QRect at(OfferQueue::PlaceOf(place, row.first, window, row.available), window);
            EXPECT_TRUE(row.available.contains(at)) << place;
        }
    }
}

} // namespace
} // namespace rc

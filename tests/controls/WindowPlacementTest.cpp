/*
 * Checks the window helpers. FrameCutMask turns a frame rectangle and a client rectangle into a
 * mask in client coordinates, and CutWindowFrame applies that mask. CenterWindow centres the frame
 * on the window's screen, whether or not the window is shown. SetWindowTopmost toggles the
 * stay-on-top flag without moving, resizing, showing or hiding the window. Each helper is also
 * called with nullptr, which must be ignored.
 */
#include "controls/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace rc {
namespace {

TEST(WindowPlacementTest, FrameCutMaskKeepsTheClientArea)
{
    const struct
    {
        const char *name;
        // frame and client are in screen coordinates; mask is in the client's own coordinates.
        QRect frame, client, mask;
    } cases[] = {
        // 800 x 500 outer, 3-pixel frame, 23-pixel caption: the region (3, 26, 797, 497).
        { "framed", QRect(100, 50, 800, 500), QRect(103, 76, 794, 471), QRect(0, 0, 794, 471) },
        { "frameless", QRect(10, 10, 640, 480), QRect(10, 10, 640, 480), QRect(0, 0, 640, 480) },
    };
    // Framed case: the client starts 103 - 100 = 3 and 76 - 50 = 26 pixels inside the frame, yet
    // the mask is the 794 x 471 client at (0, 0). Frameless case: frame and client coincide, and
    // the mask is the whole 640 x 480.
    for (const auto &c : cases)
        EXPECT_EQ(FrameCutMask(c.frame, c.client), c.mask) << c.name;
}

TEST(WindowPlacementTest, CutWindowFrameSetsTheMask)
{
    QWidget window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CutWindowFrame(&window);
    EXPECT_FALSE(window.mask().isEmpty());
    // The applied mask must match the pure calculation made from the window's real frame and
    // client geometry.
    EXPECT_EQ(
        window.mask().boundingRect(), FrameCutMask(window.frameGeometry(), window.geometry()));
    CutWindowFrame(nullptr); // ignored
}

TEST(WindowPlacementTest, CenterWindowCentresTheFrameOnItsScreen)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CenterWindow(&window);
    const QRect screen = window.screen()->geometry();
    const QRect frame = window.frameGeometry();
    // One pixel of slack allows for integer halving of odd sizes.
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - screen.center().y()), 1);
    CenterWindow(nullptr);
}

TEST(WindowPlacementTest, CenterWindowBeforeShowing)
{
    QWidget window;
    window.resize(200, 100);
    CenterWindow(&window);
    // The window is not shown yet, so the primary screen is the expected target.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Exact formula: on a 1920-wide screen at x 0 with a 200-wide frame, x is (1920 - 200) / 2 =
    // 860.
    EXPECT_EQ(window.pos(),
        QPoint(screen.x() + (screen.width() - window.frameGeometry().width()) / 2,
            screen.y() + (screen.height() - window.frameGeometry().height()) / 2));
}

TEST(WindowPlacementTest, SetWindowTopmostKeepsPlaceSizeAndVisibility)
{
    // Both a shown and a hidden window are tried, because changing window flags in Qt hides a
    // shown widget, and the helper must leave visibility as it was.
    for (const bool shown : { true, false }) {
        QWidget window;
        window.setGeometry(120, 80, 300, 200);
        if (shown) {
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        }
        const QRect before = window.geometry();

        SetWindowTopmost(&window, true);
        EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(window.isVisible(), shown);
        EXPECT_EQ(window.geometry(), before);

        SetWindowTopmost(&window, false);
        EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(window.isVisible(), shown);
        EXPECT_EQ(window.geometry(), before);
    }
    SetWindowTopmost(nullptr, true);
}

} // namespace
} // namespace rc

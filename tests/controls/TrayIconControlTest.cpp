/*
 * Checks that the tray icon is present only when it is enabled and a notification area is
 * available, with availability forced through a static testing override. A second test checks that
 * the base icon is stored and returned as given.
 */
#include "controls/TrayIconControl.h"

#include <QPixmap>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace rc {
namespace {

TEST(TrayIconControlTest, PresentOnlyWhenEnabledAndANotificationAreaExists)
{
    const struct
    {
        bool available;
        bool enabled;
        bool present;
    } cases[] = { { true, true, true }, { true, false, false }, { false, true, false },
        { false, false, false } };
    for (const auto &c : cases) {
        TrayIconControl::SetAvailableForTesting(c.available);
        TrayIconControl tray;
        tray.SetEnabled(c.enabled);
        EXPECT_EQ(tray.Enabled(), c.enabled);
        EXPECT_EQ(tray.Present(), c.present) << c.available << c.enabled;
    }
    // The override is static, so it is cleared here to keep later tests from inheriting the last
    // forced value.
    TrayIconControl::SetAvailableForTesting(std::nullopt);
}

TEST(TrayIconControlTest, KeepsTheBaseIconItWasGiven)
{
    TrayIconControl tray;
    QPixmap first(16, 16);
    first.fill(Qt::blue);
    QPixmap second(16, 16);
    second.fill(Qt::gray);
    const QIcon a(first);
    const QIcon b(second);
    tray.SetBaseIcon(a);
    // Comparing cacheKey checks that the same icon comes back, not just an icon of the same size.
    EXPECT_EQ(tray.BaseIcon().cacheKey(), a.cacheKey());
    tray.SetBaseIcon(b);
    EXPECT_EQ(tray.BaseIcon().cacheKey(), b.cacheKey());
}

} // namespace
} // namespace rc

/*
 * Checks PictureButton's contract with its owner: every enabled click raises Click, but the
 * checked state changes only through SetChecked. A second test grabs each face unchecked and then
 * checked. It expects the checked drawing to differ, and unchecking to give back the exact first
 * image.
 */
#include "controls/PictureButton.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace rc {
namespace {

// A 32x32 single-colour icon, enough to give each button a picture without any image files.
QIcon solidPicture(const QColor &colour)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

TEST(PictureButtonTest, ClickIsRaisedAndCheckedIsOnlyWhatTheOwnerSets)
{
    PictureButton button(
        PictureButton::Face::Navigation, solidPicture(Qt::red), QStringLiteral("Guide"));
    button.resize(button.sizeHint());
    button.show();
    QSignalSpy clicks(&button, &PictureButton::Click);

    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_FALSE(button.Checked()) << "a click never toggles by itself";

    // After SetChecked(true), a click still leaves the button checked and still raises Click,
    // bringing the count to three.
    button.SetChecked(true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_TRUE(button.Checked());
    EXPECT_EQ(clicks.count(), 3);

    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 3) << "a disabled button raises no Click";
}

TEST(PictureButtonTest, CheckedFaceIsDrawnPressed)
{
    const PictureButton::Face faces[] = { PictureButton::Face::Navigation,
        PictureButton::Face::Command, PictureButton::Face::Caption };
    for (const auto face : faces) {
        PictureButton button(face, solidPicture(Qt::red), QStringLiteral("Start"));
        button.resize(button.sizeHint());
        // Grabbed without showing the widget; it is painted at its size hint.
        const QImage up = button.grab().toImage();
        button.SetChecked(true);
        const QImage down = button.grab().toImage();
        EXPECT_NE(up, down) << int(face);
        button.SetChecked(false);
        // Pixel-equal to the first grab, so checking leaves no lasting trace in the drawing.
        EXPECT_EQ(button.grab().toImage(), up) << int(face);
    }
}

} // namespace
} // namespace rc

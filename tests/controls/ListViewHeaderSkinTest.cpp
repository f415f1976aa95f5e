/*
 * Checks that skinning a tree widget's header sets its height, background and caption colour, and
 * that skinning twice does no harm. It also checks that unskinning restores the header's own style
 * sheet and look. Every check reads pixels from a grab of the shown header.
 */
#include "controls/ListViewHeaderSkin.h"

#include <QHeaderView>
#include <QImage>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace rc {
namespace {

TEST(ListViewHeaderSkinTest, HeaderIsDrawnInTheSkinAndGivenBack)
{
    QTreeWidget list;
    list.setHeaderLabels({ QStringLiteral("Name"), QStringLiteral("Size") });
    list.resize(400, 200);
    list.header()->setStyleSheet(QStringLiteral("QHeaderView { font-size: 11px; }"));
    list.show();
    const QString ownSheet = list.header()->styleSheet();

    // Background, text colour, a third colour not checked here, and a header height of 20 pixels.
    const HeaderSkin skin { QColor(227, 235, 245), QColor(0, 144, 212), QColor(255, 0, 0), 20 };
    SkinListViewHeader(&list, skin);
    SkinListViewHeader(&list, skin); // twice keeps the look from before the first call
    EXPECT_TRUE(IsListViewHeaderSkinned(&list));
    EXPECT_EQ(list.header()->height(), 20);

    const QImage header = list.header()->grab().toImage();
    // A point inside the first section, away from its text and separators.
    EXPECT_EQ(header.pixelColor(list.header()->sectionSize(0) - 6, 3), skin.background);
    // Antialiased text is rarely exactly the skin colour, so any pixel in the first section close
    // to (0, 144, 212) counts as a hit.
    bool textInSkinColour = false;
    for (int x = 0; x < list.header()->sectionSize(0) && !textInSkinColour; ++x)
        for (int y = 0; y < header.height() && !textInSkinColour; ++y) {
            const QColor c = header.pixelColor(x, y);
            textInSkinColour
                = c.blue() > 150 && c.red() < 120 && c.green() > 100 && c.green() < 200;
        }
    EXPECT_TRUE(textInSkinColour) << "caption not drawn in the text colour";

    UnskinListViewHeader(&list);
    EXPECT_FALSE(IsListViewHeaderSkinned(&list));
    // This holds only if the first call saved the original sheet and the second call did not
    // overwrite it with the skinned one.
    EXPECT_EQ(list.header()->styleSheet(), ownSheet);
    EXPECT_NE(list.header()->grab().toImage().pixelColor(list.header()->sectionSize(0) - 6, 3),
        skin.background);
}

} // namespace
} // namespace rc

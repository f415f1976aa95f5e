/*
 * Gives a tree view's column header a style sheet and a fixed height, and can take that skin off
 * again. The first time a header is skinned, its own style sheet and minimum height are saved as
 * dynamic properties on the header. The presence of those properties marks the header as skinned,
 * and unskinning restores the saved values and then clears the properties.
 */
#include "controls/ListViewHeaderSkin.h"

#include <QHeaderView>
#include <QTreeView>
#include <QVariant>

namespace rc {
namespace {
constexpr const char *kSavedSheet = "rcHeaderSheetBeforeSkin";
constexpr const char *kSavedHeight = "rcHeaderHeightBeforeSkin";

QString rgb(const QColor &c)
{
    return QStringLiteral("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue());
}
} // namespace

void SkinListViewHeader(QTreeView *view, const HeaderSkin &skin)
{
    QHeaderView *header = view->header();
    // The values are saved only on the first call, so skinning twice with different skins still
    // restores the look from before any skin.
    if (!header->property(kSavedSheet).isValid()) {
        header->setProperty(kSavedSheet, header->styleSheet());
        header->setProperty(kSavedHeight, header->minimumHeight());
    }
    // Bands: the skin colour with a thin lighter line on top and a separator on the right,
    // so adjacent sections stay distinguishable.
    const QColor separator = skin.background.darker(112);
    header->setStyleSheet(
        QStringLiteral("QHeaderView::section {"
                       " background-color: %1; color: %2;"
                       " border: none; border-right: 1px solid %3; border-bottom: 1px solid %3;"
                       " padding: 0px 4px; height: %4px; }"
                       "QHeaderView::section:hover { color: %5; }")
            .arg(rgb(skin.background), rgb(skin.text), rgb(separator))
            .arg(skin.height)
            .arg(rgb(skin.highlightedText)));
    header->setMinimumHeight(skin.height);
    header->setMaximumHeight(skin.height);
}

void UnskinListViewHeader(QTreeView *view)
{
    QHeaderView *header = view->header();
    const QVariant sheet = header->property(kSavedSheet);
    if (!sheet.isValid())
        return;
    header->setStyleSheet(sheet.toString());
    header->setMinimumHeight(header->property(kSavedHeight).toInt());
    // The maximum height goes back to the widget-size limit rather than to a saved value, because
    // only the minimum height was stored.
    header->setMaximumHeight(QWIDGETSIZE_MAX);
    header->setProperty(kSavedSheet, QVariant());
    header->setProperty(kSavedHeight, QVariant());
}

bool IsListViewHeaderSkinned(const QTreeView *view)
{
    return view->header()->property(kSavedSheet).isValid();
}

} // namespace rc

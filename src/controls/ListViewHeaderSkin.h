#pragma once

#include <QColor>

class QTreeView;

namespace rc {

// Colours of a skinned list-view column header.
struct HeaderSkin
{
    QColor background;
    QColor text;
    QColor highlightedText; // the section under the pointer
    int height = 20;
};

// Draws the column header of `view` with the skin; `UnskinListViewHeader` gives the
// header back its look from before the first call.
void SkinListViewHeader(QTreeView *view, const HeaderSkin &skin);
void UnskinListViewHeader(QTreeView *view);
bool IsListViewHeaderSkinned(const QTreeView *view);

} // namespace rc

#pragma once

#include <Qt>

namespace rc {

// A tool window: a fixed frame with only a close box, and no taskbar entry.
inline constexpr Qt::WindowFlags ToolWindowFlags = Qt::Tool | Qt::CustomizeWindowHint
    | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

} // namespace rc

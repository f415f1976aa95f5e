#pragma once

#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace rc {

// The user's runtime folder (XDG_RUNTIME_DIR, user-only), created when missing. Inline and
// QtCore only, so that small helpers (the browser host) reach it without the engine.
inline QString UserRuntimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    return folder;
}

} // namespace rc

#pragma once

#include <QStringList>

class QCoreApplication;

namespace rc::cli {
// Each sub-command gets its own arguments (after the sub-command word) and returns the
// process exit code. They may run the application's event loop.
int Download(QCoreApplication &app, const QStringList &args);
int Detect(QCoreApplication &app, const QStringList &args);
int Convert(QCoreApplication &app, const QStringList &args);
int Profiles(QCoreApplication &app, const QStringList &args);
int BrowserHost(QCoreApplication &app, const QStringList &args);
} // namespace rc::cli

#pragma once
#include "ProgramUnderTest.h"

// A headless Chromium as the end-to-end tests drive it: a profile of its own, optionally
// with the extension of browser/, pages opened through its DevTools endpoint. The program
// itself is driven through ProgramUnderTest.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <string>
#include <utility>
#include <vector>

namespace rc::test {

// The Chromium binary itself (the Debian wrapper script adds flags of its own); empty when
// it is not installed.
QString ChromiumBinary();

class Browser
{
public:
    ~Browser() { StopProcess(m_process); }
    // extension: a folder to load as an unpacked extension (empty: none); extraArgs go
    // before the start page; env is the browser's environment (empty: the test's own).
    bool Start(const QString &profile, const QString &extension = {},
        const QStringList &extraArgs = {}, const QProcessEnvironment &env = {});
    bool Open(const QString &url);
    // Whether the extension's service worker runs.
    bool ExtensionWorkerRuns();

private:
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace rc::test

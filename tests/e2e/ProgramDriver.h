#pragma once

// The built program and a headless Chromium as the end-to-end tests drive them: the program
// runs offscreen from a copy of the build's program folder and answers on its test-control
// socket (which only clicks the windows' own controls and reads the list's rows); Chromium
// runs with a profile of its own, optionally with the extension of browser/, and opens pages
// through its DevTools endpoint.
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

// Ends a child of the test by its process id: politely first.
void StopChild(QProcess &process);

// The Chromium binary itself (the Debian wrapper script adds flags of its own); empty when
// it is not installed.
QString ChromiumBinary();

class Program
{
public:
    ~Program() { StopChild(m_process); }

    // Starts a copy of the built program folder in work/program whose settings save into
    // work/downloads/, start downloads at once and never look for updates; settings are
    // further "key=value" lines of setting.ini to change (each key must be in the file).
    // env is added to the program's environment.
    bool Start(const QString &work, QString *error,
        const std::vector<std::pair<QString, QString>> &settings = {},
        const QProcessEnvironment &env = {});

    QString Downloads() const { return m_downloads; }
    // The program's own runtime folder (its inlets listen there).
    QString RuntimeFolder() const { return m_runtime; }
    // What the program printed and the windows it shows, for a failure's message.
    std::string Output();

    QJsonDocument Ask(const QByteArray &line);
    // Clicks a button of a window, by the window's id and the button's object name.
    bool Click(const QJsonObject &window, const char *button);
    // The visible offer windows ("Creat New Download").
    QJsonArray Offers();
    // The offer window whose hidden URL box holds url, once it is open.
    QJsonObject WaitForOffer(const QString &url, int timeoutMs);
    static QString Control(const QJsonObject &window, const char *name);
    // The row whose Name is name, once its Status holds status (or an error shows).
    QJsonArray WaitForRow(const QString &name, const QString &status, int timeoutMs);

private:
    bool connectControl();

    QProcess m_process;
    QLocalSocket m_socket;
    QString m_folder;
    QString m_downloads;
    QString m_runtime;
    QString m_control;
};

class Browser
{
public:
    ~Browser() { StopChild(m_process); }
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

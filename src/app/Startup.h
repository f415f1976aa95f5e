#pragma once

#include <QString>

#include <memory>
#include <string>

class QApplication;
class QLockFile;

namespace rc {

// How the start-up sequence ended.
enum class StartupOutcome {
    MissingCoreDll, // "Missed requisite file!" was shown; end at once
    SecondInstance, // another instance runs; end at once, silently
    CheckUpdate, // run the update check, which shows the update or the main window
    ShowMainWindow,
};

// What start-up needs of the settings record of the run.
class StartupSettings
{
public:
    virtual ~StartupSettings() = default;
    // Reads setting.ini into the record (and counts the day of use); once per run.
    virtual void LoadSettings() = 0;
    virtual std::string FileTypes() const = 0;
    virtual bool NeedCheckUpdate() const = 0;
};

// The program's start-up steps up to the hand-over to a window. The program folder and
// the folder holding the single-instance lock are given, so tests can run every outcome.
class StartupSequence
{
public:
    StartupSequence(QString programFolder, QString runtimeFolder);
    ~StartupSequence();

    StartupOutcome Run(StartupSettings &settings);

    // The lock is held from a successful Run until this object ends.
    bool HoldsInstanceLock() const;

    static QString LockFileName(); // inside the runtime folder

private:
    QString m_programFolder;
    QString m_runtimeFolder;
    std::unique_ptr<QLockFile> m_lock;
};

// The user's folder for the single-instance lock.
QString DefaultRuntimeFolder();

// Runs the start-up sequence and then the event loop; returns the exit code.
int RunProgram(QApplication &app);

} // namespace rc

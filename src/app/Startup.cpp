#include "app/Startup.h"

#include "app/InstanceChannel.h"
#include "app/MessageBoxNotifier.h"
#include "app/ProgramSettings.h"
#include "app/ScreenshotHook.h"
#include "app/StartupFileTypes.h"
#if RC_WITH_TEST_CONTROL
#include "app/TestControl.h"
#endif
#include "ui/frmMain.h"
#include "jobs/JobListStore.h"
#include "options/CheckForUpdate.h"
#include "session/Session.h"
#include "settings/Settings.h"
#include "support/Notifier.h"
#include "support/ProgramFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLockFile>
#include <QStandardPaths>

namespace rc {

StartupSequence::StartupSequence(QString programFolder, QString runtimeFolder)
    : m_programFolder(std::move(programFolder))
    , m_runtimeFolder(std::move(runtimeFolder))
{
    if (!m_programFolder.endsWith(QLatin1Char('/')))
        m_programFolder += QLatin1Char('/');
}

StartupSequence::~StartupSequence() = default;

QString StartupSequence::LockFileName()
{
    return QStringLiteral("reelcatch.lock");
}

bool StartupSequence::HoldsInstanceLock() const
{
    return m_lock && m_lock->isLocked();
}

StartupOutcome StartupSequence::Run(StartupSettings &settings)
{
    if (!QFileInfo(m_programFolder + QStringLiteral("Core.dll")).isFile()) {
        DefaultNotifier().ShowMessage(MessageIcon::Critical, "Reelcatch", "Missed requisite file!");
        return StartupOutcome::MissingCoreDll;
    }
    SetStartupFileTypes(kBuiltInFileTypes);
    settings.LoadSettings();

    // A lock file whose owner died is taken over (QLockFile checks the recorded process),
    // so a crashed run never blocks the next start.
    QDir().mkpath(m_runtimeFolder);
    m_lock = std::make_unique<QLockFile>(QDir(m_runtimeFolder).filePath(LockFileName()));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return StartupOutcome::SecondInstance;
    }

    const std::string types = settings.FileTypes();
    if (!types.empty())
        SetStartupFileTypes(types);
    return settings.NeedCheckUpdate() ? StartupOutcome::CheckUpdate
                                      : StartupOutcome::ShowMainWindow;
}

namespace {
// A start that ends early still lets the messages it showed be read: the main loop runs
// until they are closed.
int EndAfterMessages(QApplication &app, MessageBoxNotifier &notifier, int code)
{
    bool waiting = true;
    notifier.WhenAllClosed([&waiting] {
        waiting = false;
        QCoreApplication::quit();
    });
    if (waiting)
        app.exec();
    SetDefaultNotifier(nullptr);
    return code;
}
} // namespace

QString DefaultRuntimeFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

int RunProgram(QApplication &app)
{
    // The window may be hidden to the tray while other windows close; only the shutdown
    // of the main window ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/reelcatch/app.svg")));
    MessageBoxNotifier notifier;
    // Unattended screenshots must never wait for a message box.
    if (!ScreenshotsRequested())
        SetDefaultNotifier(&notifier);

    // The settings record of the run: loaded once here, edited by the options window.
    ProgramSettings settings;
    const QString runtimeFolder = DefaultRuntimeFolder();
    StartupSequence startup(ProgramFolder(), runtimeFolder);
    const StartupOutcome outcome = startup.Run(settings);
    if (outcome == StartupOutcome::SecondInstance) {
        // The user asked for the program: the running one shows itself; this start ends
        // silently whether or not it could be reached.
        InstanceChannel::AskToShow(runtimeFolder);
        return EndAfterMessages(app, notifier, 0);
    }
    if (outcome == StartupOutcome::MissingCoreDll)
        return EndAfterMessages(app, notifier, 1);
    // Relative paths typed by the user are taken from the program folder, as the skin is.
    QDir::setCurrent(ProgramFolder());

    // The program is the session; the main window is its view and goes before it.
    std::unique_ptr<Session> session;
    std::unique_ptr<frmMain> window;
    auto showMainWindow = [&] {
        if (window) {
            window->showNormal();
            window->raise();
            return;
        }
        session = std::make_unique<Session>(settings.Record());
        window = std::make_unique<frmMain>(*session, settings);
        settings.ConnectMainWindow(*window);
        window->Load();
        // The list of the last run. A second start has handed over to this one and ended
        // above, before any store, so only one running program ever writes the file.
        session->OpenSavedList(jobs::JobListStore::DefaultPath());
        if (ScreenshotsRequested())
            TakeScreenshotsLater(*window, settings.Options());
#if RC_WITH_TEST_CONTROL
        if (TestControl::Requested())
            new TestControl(*window, window.get());
#endif
    };

    // Later starts ask this one to show its main window (while the update offer is still
    // open at start there is none yet; the offer's own window is on screen then).
    InstanceChannel instances;
    instances.Listen(runtimeFolder);
    instances.ShowOnRequest([&window] { return window.get(); });

    if (outcome == StartupOutcome::CheckUpdate)
        CheckForUpdate(showMainWindow);
    else
        showMainWindow();
    const int code = app.exec();
    window.reset();
    session.reset(); // writes the last changes of the list
    SetDefaultNotifier(nullptr);
    return code;
}

} // namespace rc

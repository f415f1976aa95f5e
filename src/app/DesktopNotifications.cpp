/*
 * Show checks for a session bus, then asks the service for its capabilities; the answer leads to
 * notify, which builds the Notify call from those capabilities and, when it offered actions,
 * stores the returned id with its files in m_files. listen connects once to the service's
 * ActionInvoked and NotificationClosed signals: the first opens or shows the stored files, the
 * second forgets them. Every reply reaches the object through a QPointer, so an answer after
 * destruction does nothing. Any failed call sends the notice to the fallback.
 */
#include "app/DesktopNotifications.h"

#include "controls/TrayIconControl.h"
#include "options/ShellActions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace rc {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A service that has not answered by then is taken as absent, so the notice still shows.
constexpr int kServiceTimeoutMs = 5000;

QDBusMessage Call(const QString &method)
{
    // Both GetCapabilities and Notify go to the same fixed service, path and interface.
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

// Calls the service without waiting; answered(reply) or failed() comes from the event loop.
void CallAsync(const QDBusMessage &call, std::function<void(const QDBusMessage &)> answered,
    std::function<void()> failed)
{
    // The watcher has no parent and deletes itself after finished; with the timeout, a service
    // that never answers still ends in failed().
    auto *watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call, kServiceTimeoutMs));
    // Using the watcher as context object drops the connection along with it.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [answered = std::move(answered), failed = std::move(failed)](
            QDBusPendingCallWatcher *done) {
            if (done->isError())
                failed();
            else
                answered(done->reply());
            done->deleteLater();
        });
}

} // namespace

DesktopNotifications::DesktopNotifications(Fallback fallback, QObject *parent)
    : QObject(parent)
    , m_fallback(std::move(fallback))
{
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Show(const JobNotice &notice)
{
    // Without a session bus nothing is called and the fallback runs at once.
    if (!QDBusConnection::sessionBus().isConnected()) {
        m_fallback(notice);
        return;
    }
    // Asked every time: the service may have been replaced, or gone, since the last notice.
    QPointer<DesktopNotifications> self(this);
    CallAsync(
        Call(QStringLiteral("GetCapabilities")),
        [self, notice](const QDBusMessage &reply) {
            // The capability list is the reply's first argument; a reply without one gives an
            // empty list, so no actions and no escaping.
            if (self)
                self->notify(notice, reply.arguments().value(0).toStringList());
        },
        [self, notice] {
            if (self)
                self->m_fallback(notice);
        });
}

void DesktopNotifications::notify(const JobNotice &notice, const QStringList &capabilities)
{
    QStringList actions;
    // Actions are pairs of key and label. With one file both "Open" and "Show in folder" are
    // offered; with several, only "Show in folder", since opening acts on one file.
    if (capabilities.contains(QStringLiteral("actions")) && !notice.files.isEmpty()) {
        if (notice.files.size() == 1)
            actions << QLatin1String(kOpenAction) << QStringLiteral("Open");
        actions << QLatin1String(kShowInFolderAction) << QStringLiteral("Show in folder");
    }
    // A file name is text, never markup: "<b>" in a name stays as it is.
    const QString body = capabilities.contains(QStringLiteral("body-markup"))
        ? notice.body.toHtmlEscaped()
        : notice.body;
    const QVariantMap hints {
        { QStringLiteral("desktop-entry"), QStringLiteral("com.reelcatch.Reelcatch") },
        { QStringLiteral("category"), notice.category },
    };
    QDBusMessage call = Call(QStringLiteral("Notify"));
    // Arguments follow the service's Notify signature: app name, replaces-id 0 for a new
    // notification, icon, summary, body, actions, hints, and expire timeout -1 for the server's
    // default.
    call << QStringLiteral("Reelcatch") << uint(0) << QStringLiteral("reelcatch") << notice.summary
         << body << actions << hints << int(-1);
    // The signal connections are made before the call, so an action cannot come before anyone
    // listens for it.
    if (!actions.isEmpty())
        listen();
    QPointer<DesktopNotifications> self(this);
    // The callback holds its own copy of the files.
    const QStringList files = notice.files;
    CallAsync(
        call,
        [self, files, withActions = !actions.isEmpty()](const QDBusMessage &reply) {
            // Without actions no signal can refer to this id, so it is not stored.
            if (!self || !withActions)
                return;
            // The map is ordered by id, so begin() is its lowest id; with 64 stored, it is dropped
            // before the next one goes in.
            if (self->m_files.size() >= kRemembered)
                self->m_files.erase(self->m_files.begin()); // the oldest id
            // The reply's first argument is the id the service assigned; onActionInvoked and
            // onClosed look it up.
            self->m_files[reply.arguments().value(0).toUInt()] = files;
        },
        [self, notice] {
            if (self)
                self->m_fallback(notice);
        });
}

void DesktopNotifications::listen()
{
    // m_listening stays false unless both connections were made, so a later notice with actions
    // tries again.
    if (m_listening)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only the service's own signals: another program on the bus cannot open our files.
    m_listening = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)))
        && bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
            SLOT(onClosed(uint, uint)));
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    const auto found = m_files.find(id);
    // Ids never stored, evicted or already closed are ignored.
    if (found == m_files.end() || found->second.isEmpty())
        return;
    // "Open" acts only on the first file.
    if (action == QLatin1String(kOpenAction))
        CurrentShellActions().OpenWithAssociatedProgram(found->second.front());
    else if (action == QLatin1String(kShowInFolderAction))
        CurrentShellActions().ShowFilesInFileManager(found->second);
}

void DesktopNotifications::onClosed(uint id, uint reason)
{
    (void)reason;
    // A closed notification can send no more actions, so its files are forgotten whatever the
    // reason.
    m_files.erase(id);
}

bool ShowNoticeOnTray(TrayIconControl &tray, const JobNotice &notice)
{
    // Returns the tray's own answer on whether the balloon was shown.
    return tray.ShowMessage(notice.summary, notice.body);
}

} // namespace rc

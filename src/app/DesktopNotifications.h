#pragma once

#include "app/JobNotifications.h"

#include <QObject>

#include <functional>
#include <map>

namespace rc {

class TrayIconControl;

// Notices through the session's notification service (org.freedesktop.Notifications): its
// capabilities are asked before each notice, so "Open" and "Show in folder" are offered
// only where the service shows actions, and markup is escaped where it would be read.
// Without a session bus or a service that answers, the notice goes to fallback instead.
// Nothing here waits: every call to the service is answered through the event loop.
class DesktopNotifications final : public QObject, public NoticeSink
{
    Q_OBJECT
public:
    using Fallback = std::function<void(const JobNotice &notice)>;
    explicit DesktopNotifications(Fallback fallback, QObject *parent = nullptr);
    ~DesktopNotifications() override;

    void Show(const JobNotice &notice) override;

    static constexpr const char *kOpenAction = "open";
    static constexpr const char *kShowInFolderAction = "show-in-folder";
    // The notifications the service still shows whose actions may come.
    static constexpr std::size_t kRemembered = 64;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onClosed(uint id, uint reason);

private:
    void notify(const JobNotice &notice, const QStringList &capabilities);
    void listen();

    Fallback m_fallback;
    bool m_listening = false;
    std::map<uint, QStringList> m_files; // notification id -> its files
};

// The fallback of a desktop without a notification service: the tray icon's balloon, when
// there is a tray to show it; nothing otherwise. True when it was shown.
bool ShowNoticeOnTray(TrayIconControl &tray, const JobNotice &notice);

} // namespace rc

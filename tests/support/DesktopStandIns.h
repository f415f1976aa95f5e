#pragma once

// Stand-ins for the desktop's services on a test's own session bus (PrivateSessionBus),
// and a shell that records what it would open instead of opening it. A test that uses them
// lists this header among its sources, so that its Q_OBJECT classes are moc'ed.

#include "options/ShellActions.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace rc::test {

// The desktop's file manager, as far as the D-Bus call reaches it.
class StandInFileManager final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;
    QStringList startupIds;

public Q_SLOTS:
    Q_SCRIPTABLE void ShowItems(const QStringList &uris, const QString &startupId)
    {
        shown << uris;
        startupIds << startupId;
    }
};

// The desktop's notification service, as far as the calls reach it.
class StandInNotifications final : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        QString app;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Shown> shown;
    QStringList capabilities { QStringLiteral("actions"), QStringLiteral("body") };

public Q_SLOTS:
    Q_SCRIPTABLE QStringList GetCapabilities() { return capabilities; }
    Q_SCRIPTABLE uint Notify(const QString &app, uint replacesId, const QString &icon,
        const QString &summary, const QString &body, const QStringList &actions,
        const QVariantMap &hints, int timeout)
    {
        (void)replacesId;
        (void)timeout;
        shown << Shown { app, icon, summary, body, actions, hints };
        return uint(shown.size()); // ids from 1
    }

Q_SIGNALS:
    Q_SCRIPTABLE void ActionInvoked(uint id, const QString &actionKey);
    Q_SCRIPTABLE void NotificationClosed(uint id, uint reason);
};

// The real road to the file manager; opening a URL is only recorded.
class UrlRecordingShell final : public ShellActions
{
public:
    bool OpenUrl(const QUrl &url) override
    {
        opened << url;
        return true;
    }
    QList<QUrl> opened;
};

} // namespace rc::test

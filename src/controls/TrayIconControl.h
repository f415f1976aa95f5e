#pragma once

#include <QIcon>
#include <QObject>

#include <optional>

class QSystemTrayIcon;

namespace rc {

// The program's icon in the notification area. `Enabled` puts the icon there or removes
// it; a desktop without a notification area keeps `Enabled` as asked but `Present()`
// stays false, so callers can fall back to ordinary minimise and close.
class TrayIconControl : public QObject
{
    Q_OBJECT
public:
    explicit TrayIconControl(QObject *parent = nullptr);
    ~TrayIconControl() override;

    QIcon BaseIcon() const { return m_icon; }
    void SetBaseIcon(const QIcon &icon);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);

    QString ToolTip() const { return m_toolTip; }
    void SetToolTip(const QString &text);

    // The icon is really shown: enabled and the desktop has a notification area.
    bool Present() const;
    // A balloon message beside the icon, when it is Present; true when it was shown.
    bool ShowMessage(const QString &title, const QString &text);

    static bool Available();
    // Tests pretend a notification area exists (true), is missing (false) or ask the
    // platform (nullopt).
    static void SetAvailableForTesting(std::optional<bool> available);

Q_SIGNALS:
    void LeftClick();
    void RightClick();

private:
    void Sync();

    QSystemTrayIcon *m_tray = nullptr;
    QIcon m_icon;
    QString m_toolTip;
    bool m_enabled = false;
};

} // namespace rc

/*
 * Wraps a QSystemTrayIcon owned as a child and turns its activations into LeftClick and
 * RightClick. It keeps the icon, tooltip and enabled flag beside it. Available asks the platform
 * whether a notification area exists, unless a process-wide test override is set. Present and
 * ShowMessage go through Available, while Sync always asks the platform when it shows or hides the
 * icon.
 */
#include "controls/TrayIconControl.h"

#include <QSystemTrayIcon>

namespace rc {
namespace {
// This is a function-local static, so every instance shares the override, which starts as nullopt.
std::optional<bool> &availableOverride()
{
    static std::optional<bool> value;
    return value;
}
} // namespace

TrayIconControl::TrayIconControl(QObject *parent)
    : QObject(parent)
    , m_tray(new QSystemTrayIcon(this))
{
    connect(m_tray, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            // A single click and a double click both raise LeftClick; any other reason, such as a
            // middle click, raises nothing.
            case QSystemTrayIcon::Trigger:
            case QSystemTrayIcon::DoubleClick:
                Q_EMIT LeftClick();
                break;
            case QSystemTrayIcon::Context:
                Q_EMIT RightClick();
                break;
            default:
                break;
            }
        });
}

TrayIconControl::~TrayIconControl() = default;

bool TrayIconControl::Available()
{
    if (availableOverride())
        return *availableOverride();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIconControl::SetAvailableForTesting(std::optional<bool> available)
{
    availableOverride() = available;
}

void TrayIconControl::SetBaseIcon(const QIcon &icon)
{
    m_icon = icon;
    m_tray->setIcon(icon);
}

void TrayIconControl::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    Sync();
}

void TrayIconControl::SetToolTip(const QString &text)
{
    m_toolTip = text;
    m_tray->setToolTip(text);
}

bool TrayIconControl::Present() const
{
    // Because this goes through Available, a test override decides Present and ShowMessage, even
    // though Sync still consults the real platform.
    return m_enabled && Available();
}

bool TrayIconControl::ShowMessage(const QString &title, const QString &text)
{
    if (!Present())
        return false;
    // The base icon is passed on, so the balloon shows the same picture as the tray.
    m_tray->showMessage(title, text, m_icon);
    return true;
}

void TrayIconControl::Sync()
{
    // Showing an icon where no notification area exists only produces a platform warning.
    if (m_enabled && QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
    else
        m_tray->hide();
}

} // namespace rc

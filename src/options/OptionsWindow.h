#pragma once

#include <QObject>
#include <QPointer>

namespace rc {

class frmOptions;

// The one place the rest of the program gets the options window from. The window lives
// hidden for the whole run; when the user closes it with its close box it is discarded,
// and the next Instance() builds a new hidden one, which loads setting.ini again.
// Connect to the signals here rather than on a frmOptions: they survive that rebuild.
class OptionsWindow : public QObject
{
    Q_OBJECT
public:
    // The accessor object; created on first use as a child of the application object.
    static OptionsWindow &Get();

    // The live options window, created hidden (loading setting.ini) when there is none.
    static frmOptions *Instance();
    // True when a window exists now (reading it through Instance() would not create one).
    static bool Exists();
    // Deletes the current window at once, without saving (tests; the program's shutdown).
    static void DiscardForTesting();

Q_SIGNALS:
    // Settings were applied (Apply or OK): the main window runs SettingChanged.
    void settingsApplied();
    // The options window's update check found nothing and asks for the main window.
    void mainWindowWanted();

private:
    explicit OptionsWindow(QObject *parent);
    frmOptions *instance();

    QPointer<frmOptions> m_window;
};

} // namespace rc

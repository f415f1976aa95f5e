#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

namespace rc {

class Settings;
class frmOptions;

// Keeps the options window for a settings record that the program owns and loaded once.
// The window is built hidden on first use and shows and edits that record; when the user
// closes it with its close box it is discarded (its unapplied edits are undone in the
// record) and the next Window() builds a new one from the record as it stands. Neither
// reads setting.ini. Connect to the signals here rather than on a frmOptions: they
// survive that rebuild.
class OptionsWindow : public QObject
{
    Q_OBJECT
public:
    // record must outlive this object; its applied handler is taken over.
    explicit OptionsWindow(Settings &record, QObject *parent = nullptr);
    ~OptionsWindow() override;

    Settings &Record() { return m_record; }
    // The live options window, built hidden when there is none.
    frmOptions *Window();
    // True when a window exists now (Window() would not build one).
    bool Exists() const { return !m_window.isNull(); }
    // Deletes the current window at once, without touching the record.
    void Discard();

Q_SIGNALS:
    // Settings were applied (Apply or OK): the main window runs SettingChanged.
    void settingsApplied();
    // The options window's update check found nothing and asks for the main window.
    void mainWindowWanted();

private:
    Settings &m_record;
    QPointer<frmOptions> m_window;
    // Closed windows not yet deleted: they are bound to the record, so they go with us.
    QList<QPointer<frmOptions>> m_closed;
};

} // namespace rc

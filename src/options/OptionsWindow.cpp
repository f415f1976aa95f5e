/*
 * Builds the options window lazily, forwards its signals and keeps discarded windows so they are
 * deleted no later than this object. The record's applied handler is set here and cleared in the
 * destructor, so the record never calls into a destroyed object.
 */
#include "options/OptionsWindow.h"

#include "options/frmOptions.h"
#include "settings/Settings.h"

namespace rc {

OptionsWindow::OptionsWindow(Settings &record, QObject *parent)
    : QObject(parent)
    , m_record(record)
{
    m_record.SetAppliedHandler([this] { Q_EMIT settingsApplied(); });
}

OptionsWindow::~OptionsWindow()
{
    m_record.SetAppliedHandler({});
    Discard();
    for (const QPointer<frmOptions> &closed : std::as_const(m_closed))
        delete closed.data();
}

frmOptions *OptionsWindow::Window()
{
    if (m_window)
        return m_window;
    auto *window = new frmOptions(m_record);
    m_window = window;
    connect(window, &frmOptions::mainWindowWanted, this, &OptionsWindow::mainWindowWanted);
    // A discarded window is forgotten at once, though it is deleted only later.
    connect(window, &frmOptions::discarded, this, [this, window] {
        if (m_window == window)
            m_window = nullptr;
        // Windows already deleted have turned to null in their QPointer and are pruned before the
        // new one is added.
        m_closed.removeAll(nullptr);
        m_closed.append(window);
    });
    return window;
}

void OptionsWindow::Discard()
{
    frmOptions *window = m_window;
    m_window = nullptr;
    delete window;
}

} // namespace rc

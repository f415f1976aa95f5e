#include "options/OptionsWindow.h"

#include "options/frmOptions.h"

#include <QCoreApplication>

namespace rc {

namespace {
QPointer<OptionsWindow> g_accessor;
} // namespace

OptionsWindow::OptionsWindow(QObject *parent)
    : QObject(parent)
{
}

OptionsWindow &OptionsWindow::Get()
{
    if (!g_accessor)
        g_accessor = new OptionsWindow(QCoreApplication::instance());
    return *g_accessor;
}

frmOptions *OptionsWindow::Instance()
{
    return Get().instance();
}

bool OptionsWindow::Exists()
{
    return g_accessor && g_accessor->m_window;
}

void OptionsWindow::DiscardForTesting()
{
    if (!g_accessor || !g_accessor->m_window)
        return;
    frmOptions *window = g_accessor->m_window;
    g_accessor->m_window = nullptr;
    delete window;
}

frmOptions *OptionsWindow::instance()
{
    if (m_window)
        return m_window;
    auto *window = new frmOptions;
    m_window = window;
    connect(window, &frmOptions::settingsApplied, this, &OptionsWindow::settingsApplied);
    connect(window, &frmOptions::mainWindowWanted, this, &OptionsWindow::mainWindowWanted);
    // A discarded window is forgotten at once, though it is deleted only later.
    connect(window, &frmOptions::discarded, this, [this, window] {
        if (m_window == window)
            m_window = nullptr;
    });
    return window;
}

} // namespace rc

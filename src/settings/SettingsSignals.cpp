/*
 * Bridges a Qt-free settings record to a Qt signal: subscribes when built, emits changed,
 * unsubscribes when destroyed.
 */
#include "settings/SettingsSignals.h"

namespace rc {

SettingsSignals::SettingsSignals(Settings &record, QObject *parent)
    : QObject(parent)
    , m_record(record)
{
    m_subscription = m_record.Subscribe([this](SettingField field) { Q_EMIT changed(field); });
}

SettingsSignals::~SettingsSignals()
{
    m_record.Unsubscribe(m_subscription);
}

} // namespace rc

#pragma once

#include "settings/Settings.h"

#include <QObject>

namespace rc {

// The Qt face of a settings record: changed(field) for every change the record tells its
// listeners (edits, loads, restores, normalisers, the "Apply" state). The record stays
// Qt-free; any number of these may watch one record, each for as long as it lives.
class SettingsSignals final : public QObject
{
    Q_OBJECT
public:
    // record must outlive this object.
    explicit SettingsSignals(Settings &record, QObject *parent = nullptr);
    ~SettingsSignals() override;

    Settings &Record() { return m_record; }

Q_SIGNALS:
    void changed(rc::SettingField field);

private:
    Settings &m_record;
    int m_subscription = 0;
};

} // namespace rc

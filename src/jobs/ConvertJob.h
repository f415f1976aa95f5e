#pragma once

#include "jobs/Job.h"

#include <QString>
#include <QStringList>

class QTimer;

namespace rc {
class AVCCTL;
}

namespace rc::jobs {

// A conversion row's run: the row's input (OrignalName) converted by its profile
// (ConvertType) into its folder under its name, a fresh free name when the row names none
// of its own (never the input itself). The row shows "Preparing...", 100 ms later
// "Converting (n%)", and ends "Finished! " or "Error: <reason>".
class ConvertJob final : public Job
{
    Q_OBJECT
public:
    ConvertJob(JobList &list, std::string key, QObject *parent = nullptr);
    ~ConvertJob() override;

    void Start() override;
    bool Converting() const override { return m_converting; }
    AVCCTL &Converter() const { return *m_converter; }

    // The profiles the convert window offers (the audio list or the full one).
    static QStringList FormatEntries(bool audio);
    // The free output name a conversion of input by format into folder would take (the
    // name is reserved on disk); empty for a format that names no profile.
    static QString OutputNameFor(
        const QString &format, const QString &input, const QString &folder);

protected:
    void cancelWork() override;

private:
    void onTimer();
    void onProgress(qint32 GrossTime, qint32 CurrentTime);
    void onStatus(const RunResult &result);

    AVCCTL *m_converter = nullptr;
    QTimer *m_timer = nullptr;
    QString m_input;
    QString m_format;
    QString m_folder;
    bool m_converting = false;
    bool m_begun = false; // the timer has fired: a Status will end the run
};

} // namespace rc::jobs

#pragma once

#include "jobs/JobList.h"

#include <QWidget>

#include <string>

class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace rc {

class AVCCTL;

namespace jobs {

class JobHost;

// The convert dialog: the user picks a local file, a format and a folder; Convert turns
// the dialog into a conversion job of the job list. The dialog then adds (or, for a
// restart, takes over) its row, hides itself, waits for a slot or starts its hidden
// conversion control, writes progress and the end into the row and closes itself.
//
// The dialog deletes itself when it closes. While its job runs it is registered in the
// job list's WorkingForms under FileKey, so Stop and Delete reach it.
class frmConvertnew final : public QWidget, public JobRunner
{
    Q_OBJECT
public:
    explicit frmConvertnew(JobHost &host, QWidget *parent = nullptr);
    ~frmConvertnew() override;

    // The key of the dialog's row; empty until a row exists.
    std::string FileKey;
    // Convert restarts the row FileKey instead of making one.
    bool IsResume = false;
    // The job had to wait for a free slot.
    bool Waitting = false;

    QLineEdit *txtInputFile = nullptr;
    QComboBox *ComboConvertType = nullptr;
    QLineEdit *txtOutputPath = nullptr;
    QPushButton *Command_addfile = nullptr;
    QPushButton *BtnBrowse = nullptr;
    QPushButton *btnConvert = nullptr;
    QPushButton *btnCancel = nullptr;
    QTimer *tmrConvert = nullptr;
    AVCCTL *AVCCTL1 = nullptr;

    // The Convert button's action; the job list calls it itself for a restart.
    void Convert();

    // JobRunner
    bool IsDownloading() const override { return false; }
    bool IsConvertting() const override { return m_isConvertting; }
    // Cancels the conversion; one that has not begun yet never begins and its row shows
    // "Cancelled!" at once.
    void StopJob() override;
    // StopJob, then the dialog closes (once the converter has ended, so it can clean up).
    void CloseJob() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void onInputChanged(const QString &text);
    void onFormatChanged(const QString &text);
    void onOutputChanged(const QString &text);
    void onBrowseInput();
    void onBrowseOutput();
    void onTimer();
    void onProgress(qint32 GrossTime, qint32 CurrentTime);
    void onStatus();
    // Fills the format box with the audio or the full list, leaving it without a choice.
    void fillFormats(bool audio);
    // The row's output name for a restart, never the input file itself.
    void takeOutputNameFromRow(const JobRecord &row, const QString &input);
    // Ends a restart that cannot run: the row shows why and the scheduler goes on.
    void failRestart(const std::string &reason);
    // Leaves WorkingForms and goes away once the current event is done with it.
    void endDialog();

    JobHost &m_host;
    bool m_isConvertting = false;
    bool m_conversionBegun = false; // the timer has fired: a Status will end the run
    bool m_runEnded = false;
    bool m_closeRequested = false;
    bool m_convertPressed = false;
    bool m_centred = false;
};

// Brings a pending or stopped conversion row back: a new hidden dialog filled from the row
// runs Convert as a restart. For JobList::SetRestarters.
void RestartConvertRow(JobHost &host, const JobRecord &row);

} // namespace jobs
} // namespace rc

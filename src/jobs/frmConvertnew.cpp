#include "jobs/frmConvertnew.h"

#include "controls/CommonDialogControl.h"
#include "controls/WindowPlacement.h"
#include "convert/AVCCTL.h"
#include "jobs/ConvertDialogRules.h"
#include "jobs/FailureReason.h"
#include "jobs/JobHost.h"
#include "support/FileNaming.h"
#include "support/SizeText.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTime>
#include <QTimer>

namespace rc::jobs {

namespace {

constexpr int kStartDelayMs = 100;

QString SanitizedFolder(const QString &folder)
{
    return QString::fromStdString(SanitizeFolderPath(folder.toStdString()));
}

std::string FileSizeText(const QString &path)
{
    return MegabytesText(QFileInfo(path).size());
}

// The same file, whether or not the paths are written alike.
bool SameFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return first.absoluteFilePath() == second.absoluteFilePath();
}

} // namespace

frmConvertnew::frmConvertnew(JobHost &host, QWidget *parent)
    // A tool window: a fixed frame with only a close box, and no taskbar entry.
    : QWidget(parent,
        Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
            | Qt::MSWindowsFixedSizeDialogHint)
    , m_host(host)
{
    setObjectName(QStringLiteral("frmConvertnew"));
    setWindowTitle(QStringLiteral("Creat New Convert"));
    // A running conversion outlives a hidden main window; closing the dialog never ends
    // the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    QFont windowFont(QStringLiteral("Tahoma"));
    windowFont.setPointSizeF(8.25);
    setFont(windowFont);

    txtInputFile = new QLineEdit(this);
    txtInputFile->setObjectName(QStringLiteral("txtInputFile"));
    txtInputFile->setReadOnly(true);
    Command_addfile = new QPushButton(QStringLiteral("Browse"), this);
    Command_addfile->setObjectName(QStringLiteral("Command_addfile"));

    ComboConvertType = new QComboBox(this);
    ComboConvertType->setObjectName(QStringLiteral("ComboConvertType"));
    ComboConvertType->setEditable(false);

    txtOutputPath = new QLineEdit(this);
    txtOutputPath->setObjectName(QStringLiteral("txtOutputPath"));
    txtOutputPath->setReadOnly(true);
    BtnBrowse = new QPushButton(QStringLiteral("Browse"), this);
    BtnBrowse->setObjectName(QStringLiteral("BtnBrowse"));

    btnConvert = new QPushButton(QStringLiteral("Convert"), this);
    btnConvert->setObjectName(QStringLiteral("btnConvert"));
    btnConvert->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    tmrConvert = new QTimer(this);
    tmrConvert->setObjectName(QStringLiteral("tmrConvert"));
    tmrConvert->setInterval(kStartDelayMs);
    tmrConvert->setSingleShot(true);

    AVCCTL1 = new AVCCTL(this);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Add File:"), this), 0, 0);
    grid->addWidget(txtInputFile, 0, 1);
    grid->addWidget(Command_addfile, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Format:"), this), 1, 0);
    grid->addWidget(ComboConvertType, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Save to:"), this), 2, 0);
    grid->addWidget(txtOutputPath, 2, 1);
    grid->addWidget(BtnBrowse, 2, 2);
    grid->setColumnStretch(1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnConvert);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    setFixedSize(430, 140);

    connect(txtInputFile, &QLineEdit::textChanged, this, &frmConvertnew::onInputChanged);
    connect(
        ComboConvertType, &QComboBox::currentTextChanged, this, &frmConvertnew::onFormatChanged);
    connect(txtOutputPath, &QLineEdit::textChanged, this, &frmConvertnew::onOutputChanged);
    connect(Command_addfile, &QPushButton::clicked, this, &frmConvertnew::onBrowseInput);
    connect(BtnBrowse, &QPushButton::clicked, this, &frmConvertnew::onBrowseOutput);
    connect(btnConvert, &QPushButton::clicked, this, &frmConvertnew::Convert);
    connect(btnCancel, &QPushButton::clicked, this, &frmConvertnew::close);
    connect(tmrConvert, &QTimer::timeout, this, &frmConvertnew::onTimer);
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmConvertnew::onProgress);
    connect(AVCCTL1, &AVCCTL::Status, this, [this] { onStatus(); });

    // Load.
    txtOutputPath->setText(SanitizedFolder(m_host.DownloadPath()));
    fillFormats(false);
}

frmConvertnew::~frmConvertnew()
{
    // A dialog destroyed without closing (its parent went first) leaves no stale entry.
    if (!FileKey.empty())
        m_host.Jobs().Unregister(FileKey, this);
}

void frmConvertnew::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    CenterWindow(this);
}

void frmConvertnew::fillFormats(bool audio)
{
    {
        // Filling is no choice of the user's: the separator rule must not act on the way.
        const QSignalBlocker blocker(ComboConvertType);
        AVCCTL1->InitialParam(*ComboConvertType, audio);
        ComboConvertType->setCurrentIndex(-1);
    }
    onFormatChanged(ComboConvertType->currentText());
}

void frmConvertnew::onInputChanged(const QString &text)
{
    if (IsAudioInput(text.toStdString()))
        fillFormats(true);
    ComboConvertType->setCurrentIndex(0);
}

void frmConvertnew::onFormatChanged(const QString &text)
{
    if (IsFormatSeparator(text.toStdString()) && ComboConvertType->count() > 1)
        ComboConvertType->setCurrentIndex(1);
}

void frmConvertnew::onOutputChanged(const QString &text)
{
    const QString sanitized = SanitizedFolder(text);
    if (sanitized != text)
        txtOutputPath->setText(sanitized);
}

void frmConvertnew::onBrowseInput()
{
    const QPointer<frmConvertnew> self(this);
    CommonDialogControl::ShowOpen(this, QString(),
        QString::fromStdString(FileDialogFilter(kConvertInputFilter)), QString(),
        [self](const QString &chosen) {
            if (self && !chosen.isEmpty())
                self->txtInputFile->setText(chosen);
        });
}

void frmConvertnew::onBrowseOutput()
{
    const QPointer<frmConvertnew> self(this);
    CommonDialogControl::BrowseFolder(
        this, QString(), txtOutputPath->text(), [self](const QString &chosen) {
            if (!self)
                return;
            const QString folder = chosen.trimmed();
            self->txtOutputPath->setText(
                SanitizedFolder(folder.isEmpty() ? self->m_host.DownloadPath() : folder));
        });
}

void frmConvertnew::takeOutputNameFromRow(const JobRecord &row, const QString &input)
{
    AVCCTL1->TargetFileName = QString::fromStdString(row.name);
    AVCCTL1->TargetFile = QString::fromStdString(row.path) + AVCCTL1->TargetFileName;
    // The converter overwrites its output: a row whose Name does not name a file of its own
    // beside the input gets a fresh reserved name, never the input.
    if (AVCCTL1->TargetFileName.trimmed().isEmpty() || SameFile(AVCCTL1->TargetFile, input)) {
        AVCCTL1->TargetFileName.clear();
        AVCCTL1->TargetFile.clear();
        AVCCTL1->ConvertFLV(ComboConvertType->currentText(), input, txtOutputPath->text(), true);
    }
}

void frmConvertnew::failRestart(const std::string &reason)
{
    JobList &jobs = m_host.Jobs();
    jobs.Update(FileKey, [&](JobRecord &r) {
        r.state = JobState::Failed;
        r.failure = reason;
        r.speed = kNoValue;
    });
    endDialog();
    // The row is no longer pending: the next one gets its turn.
    jobs.DoNextJob();
}

void frmConvertnew::Convert()
{
    if (m_convertPressed)
        return; // the dialog is already a job
    m_host.ShowDownloadPage();
    JobList &jobs = m_host.Jobs();

    const QString input = txtInputFile->text().trimmed();
    if (input.isEmpty() || !QFileInfo(input).isFile()) {
        // A restart has no user to tell; its row says why it cannot run.
        if (IsResume)
            failRestart(
                ShortFailureReason(RunResult::Failed(RunFailure::InputMissing, input.toStdString()),
                    FailedWork::Conversion));
        return;
    }
    const std::string sizeText = InputSizeText(QFileInfo(input).size());
    const QString format = ComboConvertType->currentText();
    const QString output = txtOutputPath->text();

    if (IsResume) {
        const JobRecord *row = jobs.Find(FileKey);
        if (!row) {
            endDialog(); // the row was deleted meanwhile
            return;
        }
        takeOutputNameFromRow(*row, input);
        if (AVCCTL1->TargetFileName.isEmpty()) {
            failRestart("no output name");
            return;
        }
        const std::string name = AVCCTL1->TargetFileName.toStdString();
        jobs.Update(FileKey, [&](JobRecord &r) {
            r.name = name;
            r.size = r.sizeSave;
        });
        hide();
    } else {
        AVCCTL1->ConvertFLV(format, input, output, true);
        // Only a format that names no profile gives no name; the box never offers one.
        if (AVCCTL1->TargetFileName.isEmpty())
            return;
        JobRecord row;
        row.key
            = jobs.NewKey(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString());
        row.kind = JobKind::Convert;
        row.name = AVCCTL1->TargetFileName.toStdString();
        row.path = output.toStdString();
        row.size = sizeText;
        row.orignalName = txtInputFile->text().toStdString();
        row.convertType = format.toStdString();
        row.speed = kNoValue;
        row.url = kNoValue;
        row.sizeSave = sizeText;
        row.reservedByProgram = true; // the output name was free until ConvertFLV took it
        FileKey = row.key;
        if (!jobs.Append(std::move(row))) {
            FileKey.clear();
            return;
        }
    }

    m_convertPressed = true;
    m_host.SelectRow(FileKey);
    Waitting = !jobs.SlotFree();
    if (Waitting) {
        jobs.Update(FileKey, [](JobRecord &r) { r.state = JobState::Pending; });
        endDialog();
    } else {
        jobs.TakeSlot(FileKey);
        jobs.Update(FileKey, [](JobRecord &r) { r.state = JobState::Preparing; });
        jobs.Register(FileKey, this);
        tmrConvert->start();
        hide();
    }
    m_host.JobStarted();
}

void frmConvertnew::onTimer()
{
    tmrConvert->stop();
    m_conversionBegun = true;
    // The same input Convert found there.
    AVCCTL1->ConvertFLV(ComboConvertType->currentText(), txtInputFile->text().trimmed(),
        txtOutputPath->text(), false);
}

void frmConvertnew::onProgress(qint32 GrossTime, qint32 CurrentTime)
{
    m_isConvertting = true;
    if (AVCCTL1->TargetFileName.isEmpty())
        return; // stopped: the row already shows it
    const std::string name = AVCCTL1->TargetFileName.toStdString();
    const std::string percent = ConvertPercentText(GrossTime, CurrentTime);
    const std::string completed = FileSizeText(AVCCTL1->TargetFile);
    m_host.Jobs().Update(FileKey, [&](JobRecord &r) {
        r.name = name;
        r.state = JobState::Converting;
        r.progress = percent;
        r.completed = completed;
    });
}

void frmConvertnew::onStatus()
{
    if (m_runEnded)
        return; // one end per run
    m_runEnded = true;
    m_isConvertting = false;
    if (m_closeRequested) {
        // Deleted: the row is gone and its key may already name another job's row.
        endDialog();
        return;
    }
    JobList &jobs = m_host.Jobs();
    const std::string key = FileKey;

    const RunResult &result = AVCCTL1->Result();
    if (result.IsCancelled()) {
        jobs.Update(key, [](JobRecord &r) {
            r.state = JobState::Cancelled;
            r.speed = kNoValue;
        });
        // Stop releases the slot itself; releasing again changes nothing.
        jobs.ReleaseSlot(key);
    } else if (result.IsCompleted()) {
        const std::string sizeText = FileSizeText(AVCCTL1->TargetFile);
        jobs.Update(key, [&](JobRecord &r) {
            r.state = JobState::Finished;
            r.size = sizeText;
            r.completed = sizeText;
        });
        jobs.ReleaseSlot(key);
        jobs.DoNextJob();
        m_host.ReSetBtnState();
    } else {
        const std::string reason = ShortFailureReason(result, FailedWork::Conversion);
        jobs.Update(key, [&](JobRecord &r) {
            r.state = JobState::Failed;
            r.failure = reason;
            r.speed = kNoValue;
        });
        jobs.ReleaseSlot(key);
        jobs.DoNextJob();
        m_host.ReSetBtnState();
    }
    // The control's call that raised this Status is still on the stack: the dialog goes
    // through deleteLater.
    endDialog();
}

void frmConvertnew::StopJob()
{
    if (!m_conversionBegun) {
        // Not begun: the conversion never begins, and no Status will come to end the job.
        tmrConvert->stop();
        m_conversionBegun = true;
        m_runEnded = true;
        m_host.Jobs().Update(FileKey, [](JobRecord &r) {
            r.state = JobState::Cancelled;
            r.speed = kNoValue;
        });
        m_host.Jobs().ReleaseSlot(FileKey);
        endDialog();
        return;
    }
    if (!m_runEnded)
        AVCCTL1->ConvertFLVStop();
}

void frmConvertnew::CloseJob()
{
    m_closeRequested = true;
    StopJob();
    if (m_runEnded) {
        endDialog();
        return;
    }
    // The converter is still ending: the list forgets the job now, the dialog closes on
    // the run's Status, after the converter has tidied its output.
    m_host.Jobs().Unregister(FileKey, this);
}

void frmConvertnew::endDialog()
{
    if (!FileKey.empty())
        m_host.Jobs().Unregister(FileKey, this);
    hide();
    deleteLater();
}

void frmConvertnew::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    endDialog();
}

void RestartConvertRow(JobHost &host, const JobRecord &row)
{
    JobList &jobs = host.Jobs();
    // A row whose job holds its converter is never started a second time.
    if (jobs.WorkingForm(row.key) || HoldsWork(row.state))
        return;
    auto *dialog = new frmConvertnew(host);
    dialog->txtInputFile->setText(QString::fromStdString(row.orignalName));
    dialog->txtOutputPath->setText(QString::fromStdString(row.path));
    const int format = dialog->ComboConvertType->findText(QString::fromStdString(row.convertType));
    if (format >= 0)
        dialog->ComboConvertType->setCurrentIndex(format);
    dialog->IsResume = true;
    dialog->FileKey = row.key;
    dialog->Convert();
}

} // namespace rc::jobs

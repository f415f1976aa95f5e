/*
 * Builds the convert dialog. The input path is filled only through the file dialog, the format box
 * switches to the audio list for audio input, and the output folder is kept sanitized. Convert
 * passes the three choices to JobIntake, which adds the conversion row to the scheduler. On
 * success the row is selected and the window hides and deletes itself; a refused choice leaves the
 * dialog open. Cancel and the close box also end it through endDialog.
 */
#include "ui/frmConvertnew.h"

#include "controls/CommonDialogControl.h"
#include "controls/ToolWindow.h"
#include "controls/WindowPlacement.h"
#include "jobs/ConvertDialogRules.h"
#include "jobs/ConvertJob.h"
#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "session/JobIntake.h"
#include "support/FileNaming.h"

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

namespace rc::jobs {

namespace {

// Round-trips through std::string because SanitizeFolderPath works on std::string.
QString SanitizedFolder(const QString &folder)
{
    return QString::fromStdString(SanitizeFolderPath(folder.toStdString()));
}

} // namespace

frmConvertnew::frmConvertnew(JobHost &host, QWidget *parent)
    : QWidget(parent, ToolWindowFlags)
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
    // Read-only, so the input changes only through Browse, and onInputChanged runs only for a
    // chosen file.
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

    // Load.
    txtOutputPath->setText(SanitizedFolder(m_host.DownloadPath()));
    // Starts with the full list and no format chosen. Audio input later replaces the list.
    fillFormats(false);
}

frmConvertnew::~frmConvertnew() = default;

void frmConvertnew::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Centres only on the first show, so hiding and showing the window again keeps it where the
    // user moved it.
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
        ComboConvertType->clear();
        ComboConvertType->addItems(ConvertJob::FormatEntries(audio));
        ComboConvertType->setCurrentIndex(-1);
    }
    // Called by hand once the signals are back, so the separator rule runs exactly once, on the
    // final list.
    onFormatChanged(ComboConvertType->currentText());
}

void frmConvertnew::onInputChanged(const QString &text)
{
    // Only audio input refills the list; a non-audio file keeps whichever list is showing.
    if (IsAudioInput(text.toStdString()))
        fillFormats(true);
    // Selects the first entry. When that entry is a separator, onFormatChanged moves on to index
    // 1.
    ComboConvertType->setCurrentIndex(0);
}

void frmConvertnew::onFormatChanged(const QString &text)
{
    // A separator is no format, so the entry after it is chosen when the list has one.
    if (IsFormatSeparator(text.toStdString()) && ComboConvertType->count() > 1)
        ComboConvertType->setCurrentIndex(1);
}

void frmConvertnew::onOutputChanged(const QString &text)
{
    const QString sanitized = SanitizedFolder(text);
    // Setting the sanitized text fires textChanged again, so this handler runs once more on its
    // own output.
    if (sanitized != text)
        txtOutputPath->setText(sanitized);
}

void frmConvertnew::onBrowseInput()
{
    // The file dialog answers through a callback. The QPointer stops it from touching a window
    // that deleted itself in the meantime. An empty answer means nothing was chosen and leaves the
    // input as it was.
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
            // A blank answer falls back to the host's download path instead of leaving the field
            // empty.
            const QString folder = chosen.trimmed();
            self->txtOutputPath->setText(
                SanitizedFolder(folder.isEmpty() ? self->m_host.DownloadPath() : folder));
        });
}

void frmConvertnew::Convert()
{
    // Blocks a second Convert once a row exists, before the deferred delete has run.
    if (!m_key.empty())
        return; // the window is a row already
    m_host.ShowDownloadPage();
    ConversionChoice choice;
    choice.inputFile = txtInputFile->text();
    choice.outputFolder = txtOutputPath->text();
    choice.format = ComboConvertType->currentText();
    // An empty key means the intake refused the choice; the dialog then stays open with the user's
    // entries.
    const std::string key = JobIntake(m_host.Scheduler()).AddConversion(choice);
    if (key.empty())
        return;
    m_key = key;
    m_host.SelectRow(m_key);
    endDialog();
}

void frmConvertnew::endDialog()
{
    // Hides at once but deletes from the event loop, so Convert and closeEvent return into an
    // object that still exists.
    hide();
    deleteLater();
}

void frmConvertnew::closeEvent(QCloseEvent *event)
{
    // Every close, from Cancel or the close box, ends the dialog, so a closed window is never kept
    // around.
    QWidget::closeEvent(event);
    endDialog();
}

} // namespace rc::jobs

/*
 * Takes one download offer from a dialog, where the user picks the format, folder and name, to the
 * end of its job row. The constructor builds the controls and connects the downloader's progress,
 * end and error events, and the conversion control's progress and status, to handlers. load fills
 * the folder history and the format list. StartDownload appends a new row, or takes over the
 * existing one for a restart, then either leaves the row waiting for a slot or takes a slot,
 * registers the window in WorkingForms and begins the transfer. A finished transfer either ends
 * the row or, after a single-shot timer, converts the file; the end paths go through endJob or
 * closeLater, which close the window so it deletes itself, and StopJob and CloseJob let the job
 * list cut in while the job runs.
 */
#include "jobs/frmDownload.h"

#include "controls/CommonDialogControl.h"
#include "controls/WindowPlacement.h"
#include "convert/AVCCTL.h"
#include "download/DownloaderIII.h"
#include "jobs/DownloadWindowRules.h"
#include "jobs/FailureReason.h"
#include "jobs/JobFiles.h"
#include "jobs/JobHost.h"
#include "settings/Settings.h"
#include "streams/FragmentRules.h"
#include "streams/StreamDownload.h"
#include "support/FileNaming.h"
#include "support/ProgramFolder.h"
#include "support/SizeText.h"
#include "support/StreamRules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace rc::jobs {

namespace {

// The pause between a finished download and the start of its conversion; the timer is single-shot,
// so each download end starts it once.
constexpr int kConvertDelayMs = 600;
// Removed from the size caption before the caption goes into the row, so the row keeps only the
// size itself.
const QString kFileSizePrefix = QStringLiteral("File Size:");
// The folder list entry that, when chosen, replaces the folder history with the program's Download
// folder.
const QString kClear = QStringLiteral("Clear");

// Turns the std::string results of the naming and job helpers into text for the Qt widgets.
QString Q(const std::string &text)
{
    return QString::fromStdString(text);
}

// A drop-down list whose text field shows any text but cannot be typed into.
QComboBox *ReadOnlyCombo(const QString &objectName)
{
    auto *combo = new QComboBox;
    combo->setObjectName(objectName);
    // Editable so setEditText can show a text that is no list item, such as a default folder; the
    // read-only line edit still keeps the user from typing.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->setReadOnly(true);
    return combo;
}

// The chooser m_chooseFolder starts with; it answers through a callback, so the answer can come
// after the dialog has gone (see Browse).
void DefaultFolderChooser(
    QWidget *parent, const QString &startFolder, std::function<void(const QString &)> answer)
{
    CommonDialogControl::BrowseFolder(
        parent, QStringLiteral("Save  to:"), startFolder, std::move(answer));
}

} // namespace

// A tool window kept on top, with a title and a close box only; m_jobs is the host's job list,
// used to update the row and to leave WorkingForms.
frmDownload::frmDownload(
    JobHost &host, const FileNamingTables *tables, UrlContentTypeLookup *sockets, QWidget *parent)
    : QDialog(parent,
        Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
            | Qt::WindowCloseButtonHint)
    , m_host(host)
    , m_jobs(&host.Jobs())
    , m_tables(tables)
    , m_sockets(sockets)
    , m_chooseFolder(DefaultFolderChooser)
{
    // Every close, closeLater included, ends in deletion, so nothing may keep a plain pointer to
    // this window past its close.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Creat New Download"));
    Downloader2 = new DownloaderIII(this);
    AVCCTL1 = new AVCCTL(this);
    tmrConvert = new QTimer(this);
    // Single-shot, so onConvertTimer runs once per download end; StopJob can still cancel it while
    // it is active.
    tmrConvert->setSingleShot(true);
    tmrConvert->setInterval(kConvertDelayMs);
    buildControls();

    connect(Downloader2, &DownloaderIII::DownloadProgress, this, &frmDownload::onDownloadProgress);
    // Complete and Cancelled both reach onDownloadEnd; the flag lets it tell a Stop or Delete
    // apart from a finished file.
    connect(Downloader2, &DownloaderIII::DownloadComplete, this,
        [this](qint64) { onDownloadEnd(false); });
    connect(Downloader2, &DownloaderIII::DownloadCancelled, this,
        [this](qint64) { onDownloadEnd(true); });
    connect(Downloader2, &DownloaderIII::DownloadError, this, [this] { onDownloadError(); });
    connect(AVCCTL1, &AVCCTL::Progress, this, &frmDownload::onConvertProgress);
    connect(AVCCTL1, &AVCCTL::Status, this, [this] { onConvertStatus(); });
    connect(tmrConvert, &QTimer::timeout, this, &frmDownload::onConvertTimer);
    // load comes last because it needs both the controls and AVCCTL1, which fills the format list.
    load();
}

frmDownload::~frmDownload()
{
    // A window destroyed without closing (program exit) must not stay in WorkingForms.
    if (m_jobs && !FileKey.empty())
        m_jobs->Unregister(FileKey, this);
}

void frmDownload::buildControls()
{
    lblTitle = new QLabel(QStringLiteral("Creat New Download"));
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    // The title label's mouse presses go through eventFilter, which makes the label a handle for
    // moving the window.
    lblTitle->installEventFilter(this);

    ComboConvertType = ReadOnlyCombo(QStringLiteral("ComboConvertType"));
    ComboTargetPath = ReadOnlyCombo(QStringLiteral("ComboTargetPath"));
    BtnBrowse = new QPushButton(QStringLiteral("Browse"));
    BtnBrowse->setObjectName(QStringLiteral("BtnBrowse"));
    BtnBrowse->setAutoDefault(false);
    txtSaveName = new QLineEdit(QStringLiteral("(Use Default Name)"));
    txtSaveName->setObjectName(QStringLiteral("txtSaveName"));
    Check_downloadnow = new QCheckBox(QStringLiteral("Download immediately"));
    Check_downloadnow->setObjectName(QStringLiteral("Check_downloadnow"));
    lblFileSize = new QLabel(QStringLiteral("Size"));
    lblFileSize->setObjectName(QStringLiteral("lblFileSize"));
    lblDiskSpace = new QLabel(QStringLiteral("Diskspace"));
    lblDiskSpace->setObjectName(QStringLiteral("lblDiskSpace"));
    CmdStartDownload = new QPushButton(QStringLiteral("Download"));
    CmdStartDownload->setObjectName(QStringLiteral("CmdStartDownload"));
    CmdStartDownload->setDefault(true);
    CmdCancelDownload = new QPushButton(QStringLiteral("Cancel"));
    CmdCancelDownload->setObjectName(QStringLiteral("CmdCancelDownload"));
    CmdCancelDownload->setAutoDefault(false);
    // A hidden field holding the address; SetUrl writes it, and its textChanged drives
    // onUrlChanged, which proposes a format and a name.
    lblURL = new QLineEdit;
    lblURL->setObjectName(QStringLiteral("lblURL"));
    lblURL->setReadOnly(true);
    lblURL->setVisible(false);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Format:")), 0, 0);
    grid->addWidget(ComboConvertType, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Save  to:")), 1, 0);
    grid->addWidget(ComboTargetPath, 1, 1);
    grid->addWidget(BtnBrowse, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("File name:")), 2, 0);
    grid->addWidget(txtSaveName, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    auto *infoRow = new QHBoxLayout;
    infoRow->addWidget(Check_downloadnow);
    infoRow->addStretch();
    infoRow->addWidget(lblFileSize);
    infoRow->addSpacing(12);
    infoRow->addWidget(lblDiskSpace);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(CmdStartDownload);
    buttons->addWidget(CmdCancelDownload);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lblTitle);
    layout->addLayout(grid);
    layout->addLayout(infoRow);
    layout->addLayout(buttons);
    layout->addWidget(lblURL);

    connect(lblURL, &QLineEdit::textChanged, this, [this] { onUrlChanged(); });
    connect(ComboTargetPath, &QComboBox::currentTextChanged, this, &frmDownload::onFolderChanged);
    connect(ComboConvertType, &QComboBox::currentTextChanged, this, &frmDownload::onFormatChanged);
    connect(BtnBrowse, &QPushButton::clicked, this, &frmDownload::Browse);
    connect(CmdStartDownload, &QPushButton::clicked, this, &frmDownload::StartDownload);
    connect(CmdCancelDownload, &QPushButton::clicked, this, &frmDownload::CancelOffer);
}

void frmDownload::load()
{
    adjustSize();
    // Wide enough for the longest profile name and both labels of the size row.
    setFixedSize(qMax(560, sizeHint().width()), sizeHint().height());
    CenterWindow(this);
    // The history first: a list that gets its first entry also takes it as its text.
    for (const QString &folder : m_host.FolderHistory())
        ComboTargetPath->addItem(folder);
    // Set after the history so that the host's download path, not the first history entry, is the
    // folder shown.
    SetFolderText(m_host.DownloadPath());
    {
        // The list starts with a separator line; filling it is no choice of the user's.
        const QSignalBlocker quiet(ComboConvertType);
        // false here; onUrlChanged fills the list again with true when the address is an audio
        // one.
        AVCCTL1->InitialParam(*ComboConvertType, false);
        // No index and no text: the format stays empty until onUrlChanged proposes one.
        ComboConvertType->setCurrentIndex(-1);
        ComboConvertType->clearEditText();
    }
    // Taken from the saved setting; StartDownload writes the box's state back.
    Check_downloadnow->setChecked(m_host.Record().Get(setting::DownloadImmediately));
}

void frmDownload::SetOffer(const detect::JobOffer &offer, std::int64_t handle)
{
    // A non-zero handle is given back to the host when the download starts or the offer is
    // cancelled.
    m_offer = offer;
    m_handle = handle;
    // Only a stream has a manifest to read.
    if (!offer.stream)
        return;
    // The quality a download would take, read from the manifest while the user decides.
    auto *reader = new streams::StreamDownload(this);
    // The reader deletes itself after FormatsRead or Error, whichever comes; a known quality is
    // appended to the size caption after two spaces.
    connect(reader, &streams::StreamDownload::FormatsRead, this, [this, reader] {
        if (!reader->Quality().isEmpty())
            lblFileSize->setText(lblFileSize->text() + QStringLiteral("  ") + reader->Quality());
        reader->deleteLater();
    });
    connect(reader, &streams::StreamDownload::Error, reader, &QObject::deleteLater);
    reader->ReadFormats(QString::fromStdString(offer.url), offer.headers, false);
}

void frmDownload::SetUrl(const QString &url)
{
    lblURL->setText(url);
}

QString frmDownload::Url() const
{
    return lblURL->text();
}

void frmDownload::SetFileSizeCaption(const QString &caption)
{
    lblFileSize->setText(caption);
}

QString frmDownload::FileSizeCaption() const
{
    return lblFileSize->text();
}

void frmDownload::SetRtmpPlayPath(const QString &playPath)
{
    // Kept for the job row and passed on to the downloader, which uses it for an RTMP transfer.
    m_rtmpPlayPath = playPath;
    Downloader2->SetRtmpPlayPath(playPath);
}

QString frmDownload::FolderText() const
{
    return ComboTargetPath->currentText();
}

void frmDownload::SetFolderText(const QString &folder)
{
    ComboTargetPath->setEditText(folder);
}

QString frmDownload::SaveNameText() const
{
    return txtSaveName->text();
}

void frmDownload::SetSaveNameText(const QString &name)
{
    txtSaveName->setText(name);
}

QString frmDownload::FormatText() const
{
    return ComboConvertType->currentText();
}

void frmDownload::SetFormatText(const QString &format)
{
    ComboConvertType->setEditText(format);
}

QString frmDownload::DiskSpaceCaption() const
{
    return lblDiskSpace->text();
}

bool frmDownload::DownloadNow() const
{
    return Check_downloadnow->isChecked();
}

void frmDownload::SetDownloadNow(bool on)
{
    Check_downloadnow->setChecked(on);
}

void frmDownload::onUrlChanged()
{
    // A restart keeps the row's own names, and a running transfer keeps the names it started with,
    // so neither gets a new proposal.
    if (IsResume || m_transferRunning)
        return;
    const std::string url = lblURL->text().toStdString();
    // An audio address fills the format list again, this time with true.
    if (IsAudioUrl(url))
        AVCCTL1->InitialParam(*ComboConvertType, true);
    std::string fileName;
    // Without both the naming tables and the content-type lookup, fileName stays empty and
    // DeriveSaveName has only the site and the current time to work from.
    if (m_tables && m_sockets)
        fileName = FileNameFromUrl(url, *m_tables, *m_sockets);
    SaveNameDefaults defaults = DeriveSaveName(fileName, SiteNameFromUrl(url),
        QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString());
    if (m_offer.stream) {
        // The converter tool saves a stream as one MP4, named after its page when known.
        defaults.name = StreamFileBaseName(m_offer.page.title, defaults.name);
        defaults.extension = kStreamExtension;
        defaults.formatEntry = OriginalFormatEntry(defaults.extension);
    } else if (m_offer.page.fromBrowser) {
        defaults = DeriveBrowserSaveName(
            m_offer.page.title, url, m_offer.page.contentType, m_offer.severalOnPage, defaults);
    }
    // m_tag is the extension every later file name uses, in freeSaveName and StartDownload alike.
    m_tag = Q(defaults.extension);
    // A non-empty entry goes to the top of the format list and becomes the format shown.
    if (!defaults.formatEntry.empty()) {
        ComboConvertType->insertItem(0, Q(defaults.formatEntry));
        SetFormatText(Q(defaults.formatEntry));
    }
    txtSaveName->setText(Q(defaults.name));
}

void frmDownload::PageOffersSeveral()
{
    // Runs once per offer, and only for a browser page that is not a stream.
    if (m_offer.severalOnPage || m_offer.stream || !m_offer.page.fromBrowser)
        return;
    m_offer.severalOnPage = true;
    if (txtSaveName->isModified()) // the user's own name stays
        return;
    // The current name is the proposal and m_tag its extension; the format entry is left empty.
    const SaveNameDefaults proposed { txtSaveName->text().toStdString(), m_tag.toStdString(), {} };
    const SaveNameDefaults fromAddress = DeriveBrowserSaveName(
        m_offer.page.title, Url().toStdString(), m_offer.page.contentType, true, proposed);
    txtSaveName->setText(Q(fromAddress.name));
}

// Any text other than "Clear" only updates the free-space label for that folder.
void frmDownload::onFolderChanged(const QString &text)
{
    if (text != kClear) {
        lblDiskSpace->setText(Q(DiskSpaceText(GetDiskFreeSpaceGB(text.toStdString()))));
        return;
    }
    // For "Clear", the free space of the program folder is shown, and the new list is the
    // sanitized program-folder Download path plus "Clear" itself, so it can be picked again.
    lblDiskSpace->setText(Q(DiskSpaceText(GetDiskFreeSpaceGB(ProgramFolder().toStdString()))));
    const QStringList fresh {
        Q(SanitizeFolderPath((ProgramFolder() + QStringLiteral("Download")).toStdString())), kClear
    };
    // Deferred: the list is being asked for its text right now.
    QTimer::singleShot(0, this, [this, fresh] {
        ComboTargetPath->clear();
        ComboTargetPath->addItems(fresh);
        ComboTargetPath->setCurrentIndex(0);
        // The host's history is replaced as well, so later dialogs start from the new list.
        m_host.FolderHistory() = fresh;
        SetFolderText(fresh.front());
    });
}

void frmDownload::onFormatChanged(const QString &text)
{
    const QString separator = QStringLiteral("----");
    // Only a separator line chosen as the format has to be undone.
    if (!text.contains(separator))
        return;
    // Deferred: the list is changing its selection right now.
    QTimer::singleShot(0, this, [this, separator] {
        // Checked again after the deferral: the text may have changed in the meantime, and a first
        // item that is itself a separator would only select a separator again.
        if (!FormatText().contains(separator) || ComboConvertType->count() == 0
            || ComboConvertType->itemText(0).contains(separator))
            return;
        ComboConvertType->setCurrentIndex(0);
        SetFormatText(ComboConvertType->itemText(0));
    });
}

void frmDownload::Browse()
{
    // The chooser may answer after the window is gone; the QPointer turns such an answer into no
    // action.
    const QPointer<frmDownload> self(this);
    m_chooseFolder(this, FolderText(), [self](const QString &chosen) {
        if (!self)
            return;
        const QString trimmed = chosen.trimmed();
        // An empty answer brings back the host's download path rather than leaving the folder
        // empty.
        if (trimmed.isEmpty()) {
            self->SetFolderText(Q(SanitizeFolderPath(self->m_host.DownloadPath().toStdString())));
            return;
        }
        const QString folder = Q(SanitizeFolderPath(trimmed.toStdString()));
        self->SetFolderText(folder);
        // The chosen folder goes to the top of the list, and the whole list, in that order,
        // becomes the host's history.
        self->ComboTargetPath->insertItem(0, folder);
        QStringList history;
        for (int i = 0; i < self->ComboTargetPath->count(); ++i)
            history << self->ComboTargetPath->itemText(i);
        self->m_host.FolderHistory() = history;
        // Set again because inserting at the top can shift the current item and so the shown text.
        self->SetFolderText(folder);
    });
}

bool frmDownload::eventFilter(QObject *watched, QEvent *event)
{
    // A left press on the title label hands the move to the window system; the press is consumed,
    // so the label gets nothing else from it.
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // windowHandle is null while the window has no native window yet; the press is then
        // consumed without a move.
        if (QWindow *handle = windowHandle())
            handle->startSystemMove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmDownload::CancelOffer()
{
    // A handle of zero means no offer was given, so there is nothing to give back.
    if (m_handle != 0)
        m_host.ReleaseOffer(m_handle);
    closeLater();
}

// Escape and every other reject take the Cancel button's path, so the offer is given back there
// too.
void frmDownload::reject()
{
    CancelOffer();
}

void frmDownload::closeEvent(QCloseEvent *event)
{
    // The close box drops the offer without answering it, so the address is not offered
    // again; a job's window leaves WorkingForms.
    if (m_jobs && !FileKey.empty())
        m_jobs->Unregister(FileKey, this);
    event->accept();
}

void frmDownload::closeLater()
{
    // Several end paths (the end event, StopJob, endJob, CloseJob) can ask for the close; only the
    // first one calls close().
    if (m_closing)
        return;
    m_closing = true;
    close(); // WA_DeleteOnClose: deleted from the event loop, after every call has returned
}

bool frmDownload::updateRow(const std::function<void(JobRecord &)> &change)
{
    // Changes nothing and returns false while FileKey is empty or the row has left the list.
    return m_jobs && !FileKey.empty() && m_jobs->Update(FileKey, change);
}

bool frmDownload::nameTaken(const QString &folder, const QString &fileName) const
{
    // The folder and the name are joined directly, so the folder text has to end with its
    // separator.
    const QFileInfo info(folder + fileName);
    // A hidden file does not count as taken.
    if (info.isFile() && !info.isHidden())
        return true;
    // A waiting or stopped row has not written its file yet but will: two rows must
    // never download into one file.
    const std::string sanitizedFolder = SanitizeFolderPath(folder.toStdString());
    const std::string name = fileName.toStdString();
    for (const JobRecord &row : m_host.Jobs().Rows()) {
        // Only download rows in the same sanitized folder count, matched by their first name or
        // their current name.
        if (row.kind == JobKind::Download && row.path == sanitizedFolder
            && (row.orignalName == name || row.name == name))
            return true;
    }
    return false;
}

QString frmDownload::freeSaveName(const QString &folder, const QString &name) const
{
    const QString dot = QStringLiteral(".");
    // An empty result means the name is free and stays as it is.
    if (!nameTaken(folder, name + dot + m_tag))
        return {};
    // The numbering of GetFreeFileName, "name(n)", counting the rows' names as taken too.
    // The number goes on a stem short enough for it (kMaxSavedNameBytes).
    for (int n = 1; n < 100000; ++n) {
        // For example, with the name "clip" and m_tag "mp4", a taken clip.mp4 leads to trying
        // "clip(1)", then "clip(2)", and so on; the stem is returned without its extension.
        const QString number = QStringLiteral("(%1)").arg(n);
        const QString candidate
            = Q(BoundNameStem(name.toStdString(), (number + dot + m_tag).toStdString())) + number;
        if (!nameTaken(folder, candidate + dot + m_tag))
            return candidate;
    }
    // After 99999 taken numbers the result is empty, and the name stays as it was.
    return {};
}

void frmDownload::StartDownload()
{
    JobList &jobs = m_host.Jobs();
    // Hidden, not closed: the dialog lives on as the job's window until the job ends.
    hide();
    m_host.Record().Set(setting::DownloadImmediately, DownloadNow());
    m_host.ShowDownloadPage();
    if (m_handle != 0)
        m_host.ReleaseOffer(m_handle);

    const QString folderText = FolderText();
    if (!IsResume) {
        // However long the page's title or the typed name, the file and the files beside it
        // while it downloads ("<name>.part.state") get names the file system takes.
        txtSaveName->setText(Q(BoundNameStem(
            txtSaveName->text().toStdString(), (QLatin1Char('.') + m_tag).toStdString())));
        // A FileExistsAction of 0 numbers a taken name; any other value leaves the name as it is.
        if (m_host.Record().Get(setting::FileExistsAction) == 0) {
            const QString free = freeSaveName(folderText, txtSaveName->text());
            if (!free.isEmpty())
                txtSaveName->setText(free);
        }

        // Sanitized once here; the row's path and the downloader's target both use this folder.
        m_saveFolder = Q(SanitizeFolderPath(folderText.toStdString()));
        m_saveFileName = txtSaveName->text() + QLatin1Char('.') + m_tag;
        // The key is made by NewKey from the current time.
        FileKey
            = jobs.NewKey(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")).toStdString());
        QString size = lblFileSize->text();
        size.remove(kFileSizePrefix);
        JobRecord row;
        row.key = FileKey;
        row.kind = JobKind::Download;
        row.name = m_saveFileName.toStdString();
        row.path = m_saveFolder.toStdString();
        row.url = lblURL->text().toStdString();
        // orignalName and sizeSave keep the first name and size; a conversion changes name and
        // size, and a restart writes these two back.
        row.orignalName = row.name;
        row.convertType = FormatText().toStdString();
        row.size = size.toStdString();
        row.sizeSave = row.size;
        row.playPath = m_rtmpPlayPath.toStdString();
        row.requestHeaders = m_offer.headers;
        row.stream = m_offer.stream;
        jobs.Append(row);
        m_host.SelectRow(FileKey);
        // Without "Download immediately", the row stays as Cancelled and the dialog closes without
        // any transfer.
        if (!DownloadNow()) {
            updateRow([](JobRecord &r) { r.state = JobState::Cancelled; });
            m_host.ReSetBtnState();
            closeLater();
            return;
        }
    } else {
        // A restart: the row already exists under FileKey; its first name and size come back, and
        // the folder and file name are read from the row.
        std::string original;
        updateRow([&original](JobRecord &r) {
            r.name = r.orignalName;
            r.size = r.sizeSave;
            original = r.orignalName;
        });
        if (const JobRecord *row = jobs.Find(FileKey)) {
            m_saveFolder = Q(row->path);
            m_saveFileName = Q(row->orignalName);
        }
        m_host.SelectRow(FileKey);
    }

    // With no free slot, the row waits as Pending with no speed, and this dialog closes without
    // starting anything.
    if (!jobs.SlotFree()) {
        Waitting = true;
        updateRow([](JobRecord &r) {
            r.state = JobState::Pending;
            r.speed = kNoValue;
        });
        m_host.JobStarted();
        closeLater();
        return;
    }

    // The slot is taken before the row shows Connecting; endJob, or the Stop or Delete that
    // cancels the job, frees it again.
    jobs.TakeSlot(FileKey);
    updateRow([this](JobRecord &r) {
        r.state = JobState::Connecting;
        r.progress.clear();
        r.failure.clear();
        NoteReservation(r, m_saveFolder + m_saveFileName); // BeginDownload below reserves it
    });
    // Registered before the transfer starts, so Stop and Delete reach the job at once.
    jobs.Register(FileKey, this);
    m_host.JobStarted();
    m_transferRunning = true;
    // Progress state is reset for each run, so a restart does not compare against the percent of
    // an earlier run.
    m_lastPercent = 0;
    m_percentShown = false;
    // Every start sends the page's headers again, a restart as much as the first one.
    if (const JobRecord *row = jobs.Find(FileKey)) {
        Downloader2->SetRequestHeaders(row->requestHeaders);
        Downloader2->SetStream(row->stream);
    }
    // A start failure (a name the file system refuses) arrives as DownloadError inside
    // this call and ends the job there.
    Downloader2->BeginDownload(lblURL->text(), m_saveFolder + m_saveFileName, m_rtmpPlayPath);
}

void frmDownload::onDownloadProgress(qint64 CurBytes)
{
    // After Stop, no progress is written, so the row keeps what Stop wrote.
    if (m_stopped)
        return;
    std::string percentText;
    int percent = 0;
    if (Downloader2->IsRtmp()) {
        // An RTMP transfer never has a known whole; the row shows "unknown" and the percent stays
        // 0.
        percentText = "unknown";
    } else if (Downloader2->IsStream() && Downloader2->Stream().Live()) {
        // A live recording has no whole: the row shows how much has been recorded.
        percentText = streams::RecordedTimeText(Downloader2->Stream().SecondsDone());
    } else if (Downloader2->IsStream()) {
        // The whole is what the duration promises; it is unknown until the tool has read
        // the duration and written a first piece.
        const std::optional<int> whole = WholePercent(CurBytes, Downloader2->FileSize());
        if (!whole) {
            // Once a percent has been shown, an unknown reading is dropped rather than turning the
            // row back to "unknown".
            if (m_percentShown)
                return;
            percentText = "unknown";
        } else {
            // Capped at 100 because the bytes can go past what the duration promised.
            percent = std::min(*whole, 100);
            // ProgressReachesRow checks the new percent against m_lastPercent; a skipped event
            // leaves m_lastPercent as it was.
            if (!ProgressReachesRow(percent, m_lastPercent))
                return;
            m_percentShown = true;
            percentText = std::to_string(percent) + "%";
        }
    } else {
        const std::optional<int> whole = WholePercent(CurBytes, Downloader2->FileSize());
        // A plain download whose size is unknown writes no progress at all.
        if (!whole)
            return;
        percent = *whole;
        if (!ProgressReachesRow(percent, m_lastPercent))
            return;
        percentText = std::to_string(percent) + "%";
    }
    m_lastPercent = percent;
    // The speed goes into the row as whole KB per second, so a Speed() of 350 shows as "350KB/S".
    const std::string speed = std::to_string(Downloader2->Speed()) + "KB/S";
    const std::string done = MegabytesText(CurBytes);
    updateRow([&](JobRecord &r) {
        r.state = JobState::Downloading;
        r.progress = percentText;
        r.speed = speed;
        r.completed = done;
    });
}

void frmDownload::onDownloadEnd(bool cancelled)
{
    m_transferRunning = false;
    if (cancelled && (m_stopped || Downloader2->Aborted())) {
        // Stop or Delete cancelled the transfer; they write the row and free the slot.
        closeLater();
        return;
    }
    const QString filename = Downloader2->Filename();
    // The size is measured from the finished file on disk.
    const std::string sizeText = MegabytesText(QFileInfo(filename).size());
    const JobRecord *row = m_jobs ? m_jobs->Find(FileKey) : nullptr;
    if (!row) {
        closeLater(); // the row is gone: nothing is left to show the end in
        return;
    }
    if (!filename.contains(Q(row->name)))
        return; // not this row's file
    // This is the file the converter reads, and the file DeleteOriginal removes after a successful
    // conversion.
    m_downloadedFile = m_saveFolder + Q(row->name);

    // Chosen from the format and the downloaded file name: convert it, or finish with or without a
    // refresh of the buttons.
    const DownloadEndAction action
        = ActionAfterDownload(FormatText().toStdString(), filename.toStdString());
    if (action == DownloadEndAction::Convert) {
        updateRow([](JobRecord &r) {
            // heldStatus keeps the status text the row had before it started to wait.
            r.heldStatus = StatusText(r);
            r.state = JobState::WaitingToConvert;
        });
        // The file is renamed into place before the end event, so it is there already.
        tmrConvert->start();
        return;
    }
    // A live recording shows the recorded time as its progress instead of a percent.
    const bool live = Downloader2->IsStream() && Downloader2->Stream().Live();
    updateRow([&](JobRecord &r) {
        r.completed = sizeText;
        r.state = JobState::Finished;
        r.speed = kNoValue;
        if (live)
            r.progress = streams::RecordedTimeText(Downloader2->Stream().SecondsDone());
    });
    endJob(action == DownloadEndAction::FinishWithButtonRefresh);
}

void frmDownload::onDownloadError()
{
    m_transferRunning = false;
    if (m_stopped) {
        closeLater(); // the Stop has written the row
        return;
    }
    // The downloader's result becomes the short reason shown in the row.
    fail(ShortFailureReason(Downloader2->Result(), FailedWork::Download));
}

void frmDownload::fail(const std::string &reason)
{
    // Cleared so that a later StopJob does not count the conversion as running.
    m_isConvertting = false;
    updateRow([&reason](JobRecord &r) {
        r.state = JobState::Failed;
        r.failure = reason;
        r.speed = kNoValue;
    });
    endJob(true);
}

void frmDownload::endJob(bool refreshButtons)
{
    if (m_jobs) {
        // The slot is freed before DoNextJob, so the next job can take it.
        m_jobs->ReleaseSlot(FileKey);
        m_jobs->DoNextJob();
    }
    if (refreshButtons)
        m_host.ReSetBtnState();
    closeLater();
}

void frmDownload::onConvertTimer()
{
    tmrConvert->stop();
    // A Stop during the wait has already closed the window through StopJob.
    if (m_stopped)
        return;
    updateRow([](JobRecord &r) { r.speed = kNoValue; });
    // Reset before the call, so a Status that arrives during ConvertFLV is seen by the check
    // below.
    m_conversionEnded = false;
    AVCCTL1->ConvertFLV(FormatText(), m_downloadedFile, m_saveFolder);
    // A format the conversion control does not know starts nothing and reports nothing.
    if (!AVCCTL1->IsBusy() && !m_conversionEnded && !m_stopped)
        fail(ShortFailureReason(
            RunResult::Failed(RunFailure::Other, "no such profile"), FailedWork::Conversion));
}

void frmDownload::onConvertProgress(qint32 GrossTime, qint32 CurrentTime)
{
    // Progress after a Stop or after the end must not turn the row back to Converting.
    if (m_stopped || m_conversionEnded)
        return;
    m_isConvertting = true;
    const std::string percent = std::to_string(ConversionPercent(GrossTime, CurrentTime)) + "%";
    const std::string target = AVCCTL1->TargetFileName.toStdString();
    updateRow([&](JobRecord &r) {
        r.state = JobState::Converting;
        r.progress = percent;
        // The row's name follows the converter's target file, which is why a restart brings back
        // orignalName.
        if (!target.empty() && target != r.name)
            r.name = target;
    });
}

void frmDownload::onConvertStatus()
{
    // Set first, so StopJob and any late Progress treat the conversion as over.
    m_conversionEnded = true;
    m_isConvertting = false;
    const RunResult &result = AVCCTL1->Result();
    if (result.IsCancelled()) {
        updateRow([](JobRecord &r) {
            r.state = JobState::Cancelled;
            r.speed = kNoValue;
        });
        // The Stop or Delete that cancelled the conversion has freed the slot; nothing is
        // left for this window to do.
        closeLater();
        return;
    }
    if (result.IsCompleted()) {
        // The converted file's size goes into both completed and size; sizeSave still keeps the
        // download's size.
        const std::string size = MegabytesText(QFileInfo(AVCCTL1->TargetFile).size());
        updateRow([&size](JobRecord &r) {
            r.state = JobState::Finished;
            r.completed = size;
            r.size = size;
        });
        // The downloaded file is removed only after a successful conversion, and only when
        // DeleteOriginal is on.
        if (m_host.Record().Get(setting::DeleteOriginal))
            QFile::remove(m_downloadedFile);
        endJob(true);
        return;
    }
    fail(ShortFailureReason(result, FailedWork::Conversion));
}

void frmDownload::StopJob()
{
    m_stopped = true;
    // Read before stop(), which would make isActive false.
    const bool waitingToConvert = tmrConvert->isActive();
    tmrConvert->stop();
    // IsBusy also counts a conversion that has started but has not yet sent Progress to set
    // m_isConvertting.
    const bool converting = (m_isConvertting || AVCCTL1->IsBusy()) && !m_conversionEnded;
    if (m_transferRunning)
        Downloader2->CancelAllDownload(true); // its end event closes the window
    if (converting)
        AVCCTL1->ConvertFLVStop(); // "Cancelled" follows once the converter has ended
    else if (waitingToConvert)
        closeLater();
}

void frmDownload::CloseJob()
{
    StopJob();
    // Closes at once even when nothing was running; a later closeLater from an end event finds
    // m_closing already set.
    closeLater();
}

} // namespace rc::jobs

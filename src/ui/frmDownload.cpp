/*
 * Shows one offered download in a non-modal, always-on-top tool window. The host fills it with
 * SetOffer and then SetUrl. The hidden URL field then drives onUrlChanged, which derives the
 * default name, extension and format from the offer; the size caption and the stream quality
 * arrive on their own. StartDownload hides the window, releases the offer handle and hands a
 * DownloadChoice to JobIntake, which adds the row to the scheduler. CancelOffer releases the
 * handle without making a row, while the close box only closes. With WA_DeleteOnClose, every close
 * deletes the window once the event loop resumes.
 */
#include "ui/frmDownload.h"

#include "controls/CommonDialogControl.h"
#include "controls/WindowPlacement.h"
#include "jobs/DownloadJob.h"
#include "jobs/DownloadWindowRules.h"
#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "jobs/JobScheduler.h"
#include "session/JobIntake.h"
#include "settings/Settings.h"
#include "support/FileNaming.h"
#include "support/ProgramFolder.h"
#include "support/QtText.h"
#include "support/SizeText.h"
#include "support/StreamRules.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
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

namespace rc::jobs {

namespace {

// Stripped from the size caption before the size goes into the choice.
const QString kFileSizePrefix = QStringLiteral("File Size:");
// A folder entry with this text is a command that resets the folder history, not a folder.
const QString kClear = QStringLiteral("Clear");

// A drop-down list whose text field shows any text but cannot be typed into.
QComboBox *ReadOnlyCombo(const QString &objectName)
{
    auto *combo = new QComboBox;
    combo->setObjectName(objectName);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->setReadOnly(true);
    return combo;
}

// The folder chooser used by default. The dialog answers through the callback, not a return value.
void DefaultFolderChooser(
    QWidget *parent, const QString &startFolder, std::function<void(const QString &)> answer)
{
    CommonDialogControl::BrowseFolder(
        parent, QStringLiteral("Save  to:"), startFolder, std::move(answer));
}

} // namespace

frmDownload::frmDownload(
    JobHost &host, const FileNamingTables *tables, UrlContentTypeLookup *sockets, QWidget *parent)
    : QDialog(parent,
        Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint
            | Qt::WindowCloseButtonHint)
    , m_host(host)
    , m_tables(tables)
    , m_sockets(sockets)
    , m_chooseFolder(DefaultFolderChooser)
{
    // Qt deletes the window after it closes, so holders must watch it through QPointer, as
    // OfferQueue does.
    setAttribute(Qt::WA_DeleteOnClose);
    // Non-modal, so several offer windows can be up at the same time.
    setModal(false);
    setWindowTitle(QStringLiteral("Creat New Download"));
    buildControls();
    load();
}

frmDownload::~frmDownload() = default;

void frmDownload::buildControls()
{
    lblTitle = new QLabel(QStringLiteral("Creat New Download"));
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    // The title label serves as the drag handle; see eventFilter.
    lblTitle->installEventFilter(this);

    ComboConvertType = ReadOnlyCombo(QStringLiteral("ComboConvertType"));
    ComboTargetPath = ReadOnlyCombo(QStringLiteral("ComboTargetPath"));
    BtnBrowse = new QPushButton(QStringLiteral("Browse"));
    BtnBrowse->setObjectName(QStringLiteral("BtnBrowse"));
    // Only Download is the default button, so Enter starts the download rather than Browse or
    // Cancel.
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
    lblURL = new QLineEdit;
    lblURL->setObjectName(QStringLiteral("lblURL"));
    lblURL->setReadOnly(true);
    // Hidden: it only carries the URL, and its textChanged is what runs onUrlChanged.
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
    // Shows the download path even when it is not in the history.
    SetFolderText(m_host.DownloadPath());
    {
        // The list starts with a separator line; filling it is no choice of the user's.
        const QSignalBlocker quiet(ComboConvertType);
        ComboConvertType->clear();
        ComboConvertType->addItems(DownloadJob::FormatEntries(false));
        ComboConvertType->setCurrentIndex(-1);
        // Leaves the format field empty until onUrlChanged puts the offer's own entry on top.
        ComboConvertType->clearEditText();
    }
    // Restored from the setting that StartDownload saves.
    Check_downloadnow->setChecked(m_host.Record().Get(setting::DownloadImmediately));
}

void frmDownload::SetOffer(const detect::JobOffer &offer, std::int64_t handle)
{
    // Must come before SetUrl, because onUrlChanged reads m_offer to choose between stream and
    // browser naming.
    m_offer = offer;
    m_handle = handle;
    // Only stream offers have a manifest to read.
    if (!offer.stream)
        return;
    // The quality a download would take, read from the manifest while the user decides.
    // A manifest that cannot be read says why, so that nobody starts a job bound to fail.
    const auto show = [this](const QString &quality, const QString &problem) {
        // With neither a quality nor a problem, the label keeps its caption alone.
        if (quality.isEmpty() && problem.isEmpty())
            return;
        // A failure shows as the problem in parentheses instead of a quality. Either way the note
        // is kept, so later size captions carry it.
        m_streamNote
            = quality.isEmpty() ? QStringLiteral("(") + problem + QLatin1Char(')') : quality;
        lblFileSize->setText(m_sizeCaption + QStringLiteral("  ") + m_streamNote);
    };
    // The offer read the manifest already: it is not read again for the window.
    if (offer.streamRead) {
        show(QString::fromStdString(offer.streamQuality),
            QString::fromStdString(offer.streamProblem));
        return;
    }
    // Reads asynchronously with this window as context; show runs when the answer arrives.
    DownloadJob::ReadStreamQuality(this, QString::fromStdString(offer.url), offer.headers, show);
}

void frmDownload::SetUrl(const QString &url)
{
    m_url = url;
    lblURL->setText(url);
}

QString frmDownload::Url() const
{
    return m_url;
}

void frmDownload::SetFileSizeCaption(const QString &caption)
{
    m_sizeCaption = caption;
    // What the stream's manifest said stays beside the size.
    lblFileSize->setText(
        m_streamNote.isEmpty() ? caption : caption + QStringLiteral("  ") + m_streamNote);
}

QString frmDownload::FileSizeCaption() const
{
    // Returns the label, which includes any stream note, unlike m_sizeCaption.
    return lblFileSize->text();
}

void frmDownload::SetRtmpPlayPath(const QString &playPath)
{
    m_rtmpPlayPath = playPath;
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
    // Once the offer is a row, its name and format no longer follow the URL.
    if (!m_key.empty())
        return;
    const std::string url = m_url.toStdString();
    // The audio list replaces the full one. Signals stay on here, so onFormatChanged sees the new
    // current text.
    if (IsAudioUrl(url)) {
        ComboConvertType->clear();
        ComboConvertType->addItems(DownloadJob::FormatEntries(true));
    }
    std::string fileName;
    // Without tables and a lookup, the name comes from the site and the time alone.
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
    // Kept for StartDownload as the extension; the name field does not show it.
    m_tag = Q(defaults.extension);
    if (!defaults.formatEntry.empty()) {
        // The offer's own format entry goes on top of the list and becomes the field's text.
        ComboConvertType->insertItem(0, Q(defaults.formatEntry));
        SetFormatText(Q(defaults.formatEntry));
    }
    txtSaveName->setText(Q(defaults.name));
}

void frmDownload::PageOffersSeveral()
{
    // Runs once per window, and only for browser offers that are not streams, the same ones
    // onUrlChanged named through DeriveBrowserSaveName.
    if (m_offer.severalOnPage || m_offer.stream || !m_offer.page.fromBrowser)
        return;
    m_offer.severalOnPage = true;
    if (txtSaveName->isModified()) // the user's own name stays
        return;
    // Recomputes from the name and extension now shown, with no format entry; only the name of the
    // result is used.
    const SaveNameDefaults proposed { txtSaveName->text().toStdString(), m_tag.toStdString(), {} };
    const SaveNameDefaults fromAddress = DeriveBrowserSaveName(
        m_offer.page.title, Url().toStdString(), m_offer.page.contentType, true, proposed);
    txtSaveName->setText(Q(fromAddress.name));
}

void frmDownload::onFolderChanged(const QString &text)
{
    // Any real folder just updates the free-space caption.
    if (text != kClear) {
        lblDiskSpace->setText(Q(DiskSpaceText(GetDiskFreeSpaceGB(text.toStdString()))));
        return;
    }
    // The Clear entry: shows the program folder's free space, and the history becomes the
    // program's Download folder plus Clear.
    lblDiskSpace->setText(Q(DiskSpaceText(GetDiskFreeSpaceGB(ProgramFolder().toStdString()))));
    const QStringList fresh {
        Q(SanitizeFolderPath((ProgramFolder() + QStringLiteral("Download")).toStdString())), kClear
    };
    // Deferred: the list is being asked for its text right now.
    QTimer::singleShot(0, this, [this, fresh] {
        ComboTargetPath->clear();
        ComboTargetPath->addItems(fresh);
        ComboTargetPath->setCurrentIndex(0);
        // The host's history is replaced too, so later windows list only these two entries.
        m_host.FolderHistory() = fresh;
        SetFolderText(fresh.front());
    });
}

void frmDownload::onFormatChanged(const QString &text)
{
    const QString separator = QStringLiteral("----");
    // Entries containing four dashes are separator lines, not formats.
    if (!text.contains(separator))
        return;
    // Deferred: the list is changing its selection right now.
    QTimer::singleShot(0, this, [this, separator] {
        // Checks again after the delay, because the text may have changed. It stops when item 0 is
        // itself a separator, which would only select a separator again.
        if (!FormatText().contains(separator) || ComboConvertType->count() == 0
            || ComboConvertType->itemText(0).contains(separator))
            return;
        // Picks the first entry, which is where onUrlChanged puts the offer's own format.
        ComboConvertType->setCurrentIndex(0);
        SetFormatText(ComboConvertType->itemText(0));
    });
}

void frmDownload::Browse()
{
    // The chooser answers through a callback, so the QPointer keeps it from touching a window that
    // deleted itself meanwhile.
    const QPointer<frmDownload> self(this);
    m_chooseFolder(this, FolderText(), [self](const QString &chosen) {
        if (!self)
            return;
        const QString trimmed = chosen.trimmed();
        // A blank answer restores the download path and leaves the history as it was.
        if (trimmed.isEmpty()) {
            self->SetFolderText(Q(SanitizeFolderPath(self->m_host.DownloadPath().toStdString())));
            return;
        }
        const QString folder = Q(SanitizeFolderPath(trimmed.toStdString()));
        self->SetFolderText(folder);
        // The chosen folder goes to the top of the list, and the whole list becomes the host's
        // history.
        self->ComboTargetPath->insertItem(0, folder);
        QStringList history;
        for (int i = 0; i < self->ComboTargetPath->count(); ++i)
            history << self->ComboTargetPath->itemText(i);
        self->m_host.FolderHistory() = history;
        // Set again so the field ends on the chosen folder, whatever the insertion did to the
        // current entry.
        self->SetFolderText(folder);
    });
}

bool frmDownload::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lblTitle && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // There is no native window before the first show. The press is consumed either way, so
        // the label never sees it.
        if (QWindow *handle = windowHandle())
            handle->startSystemMove();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frmDownload::CancelOffer()
{
    // 0 means no handle was given; otherwise releasing the handle answers the offer.
    if (m_handle != 0)
        m_host.ReleaseOffer(m_handle);
    closeLater();
}

void frmDownload::reject()
{
    // Escape cancels the offer just as the Cancel button does, instead of QDialog's own hide.
    CancelOffer();
}

void frmDownload::closeEvent(QCloseEvent *event)
{
    // The close box drops the offer without answering it, so the address is not offered
    // again.
    event->accept();
}

void frmDownload::closeLater()
{
    // Stops a second close while the first is still under way.
    if (m_closing)
        return;
    m_closing = true;
    close(); // WA_DeleteOnClose: deleted from the event loop, after every call has returned
}

void frmDownload::StartDownload()
{
    if (!m_key.empty())
        return; // the offer is a row already
    // Hidden first, so the window's Hide event frees its place in OfferQueue before the job is
    // added.
    hide();
    // Remembers the checkbox for the next window.
    m_host.Record().Set(setting::DownloadImmediately, DownloadNow());
    m_host.ShowDownloadPage();
    if (m_handle != 0)
        m_host.ReleaseOffer(m_handle);

    QString size = m_sizeCaption;
    // Example: "File Size: 12 MB" becomes " 12 MB". The stream note is never in m_sizeCaption, so
    // it stays out of the size.
    size.remove(kFileSizePrefix);
    DownloadChoice choice;
    choice.folder = FolderText();
    choice.stem = txtSaveName->text();
    choice.extension = m_tag;
    choice.fitName = true;
    choice.freeName = m_host.Record().Get(setting::FileExistsAction) == 0;
    choice.start = DownloadNow() ? DownloadChoice::Start::Now : DownloadChoice::Start::Stopped;
    choice.url = m_url.toStdString();
    choice.playPath = m_rtmpPlayPath.toStdString();
    choice.convertType = FormatText().toStdString();
    choice.size = size.toStdString();
    choice.headers = m_offer.headers;
    choice.stream = m_offer.stream;
    const JobIntake::Added added = JobIntake(m_host.Scheduler()).AddDownload(choice);
    // Shows the stem the intake returned, which need not be the one typed.
    txtSaveName->setText(added.stem);
    m_key = added.key;
    // An empty key means no row was added; the window closes all the same.
    if (!m_key.empty())
        m_host.SelectRow(m_key);
    closeLater();
}

} // namespace rc::jobs

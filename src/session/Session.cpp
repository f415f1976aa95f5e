#include "session/Session.h"

#include "detect/DetectionEngine.h"
#include "download/HttpTransfer.h"
#include "jobs/JobList.h"
#include "jobs/JobListStore.h"
#include "jobs/JobScheduler.h"
#include "session/FacadeSizeProbe.h"
#include "support/FileNaming.h"
#include "support/RuntimeFolder.h"

namespace rc {

Session::Session(Settings &record, const QString &captureFolder, QObject *parent)
    : QObject(parent)
    , m_record(record)
{
    m_detection
        = new DetectionEngine(this, captureFolder.isEmpty() ? UserRuntimeFolder() : captureFolder);
    // Detection reads the record as it is when it acts, applied or not.
    m_detection->ReadSettingsFrom(m_record);
    m_detection->OwnProbes(FacadeSizeProbe::Set(*m_detection));
    m_detection->SetJobWindowFactory(this);

    m_jobs = new jobs::JobList(this);
    m_scheduler = new jobs::JobScheduler(*m_jobs, this);
    m_scheduler->SetDeleteOriginal([this] { return m_record.Get(setting::DeleteOriginal); });
    connect(m_scheduler, &jobs::JobScheduler::jobEnded, this, &Session::jobEnded);

    for (SettingField field :
        { SettingField::MaxJobs, SettingField::ConnectionsPerFile, SettingField::DownloadPath })
        follow(field);
    m_subscription = m_record.Subscribe([this](SettingField field) { follow(field); });
}

Session::~Session()
{
    m_record.Unsubscribe(m_subscription);
    m_detection->SetJobWindowFactory(nullptr);
    // The saved list writes its last changes while the list is still there; jobs still
    // running end before the list they write into.
    m_store.reset();
    delete m_scheduler;
    m_scheduler = nullptr;
}

void Session::follow(SettingField field)
{
    switch (field) {
    case SettingField::MaxJobs:
        m_scheduler->SetMaxJobs(m_record.Get(setting::MaxJobs));
        break;
    case SettingField::ConnectionsPerFile:
        // A changed number applies to the next download or stream job that starts.
        HttpTransfer::SetDefaultConnections(m_record.Get(setting::ConnectionsPerFile));
        break;
    case SettingField::DownloadPath:
        // Rows made from now on go there; rows made already keep their folder.
        m_downloadPath
            = QString::fromStdString(SanitizeFolderPath(m_record.Get(setting::DownloadPath)));
        break;
    default:
        break;
    }
}

void Session::OpenSavedList(const QString &path)
{
    if (m_store)
        return;
    m_store = std::make_unique<jobs::JobListStore>(*m_jobs, path);
    m_store->Restore();
}

std::int64_t Session::OpenJobWindow(const detect::JobOffer &offer)
{
    const std::int64_t handle
        = m_offerWindows ? m_offerWindows->OpenJobWindow(offer) : m_nextHandle++;
    if (handle != 0)
        Q_EMIT offerReady(offer, handle);
    return handle;
}

void Session::ReleaseOffer(std::int64_t handle)
{
    m_detection->ReleaseOffer(handle);
}

} // namespace rc

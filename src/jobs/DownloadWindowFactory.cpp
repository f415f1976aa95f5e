/*
 * Creates and tracks download windows for job offers, and reopens a stored row as a resuming
 * download. Each offer's window is kept in m_windows under a handle counted up from m_nextHandle.
 * OpenJobWindow takes the handle and OpenWindow fills a new frmDownload from the offer and shows
 * it. Window and OpenWindows read the map, whose pointers read null once their window is gone. The
 * destructor deletes only the windows that have no FileKey yet.
 */
#include "jobs/DownloadWindowFactory.h"

#include "jobs/JobHost.h"
#include "jobs/JobList.h"
#include "jobs/frmDownload.h"
#include "support/FileNaming.h"

namespace rc::jobs {

DownloadWindowFactory::DownloadWindowFactory(
    JobHost &host, const FileNamingTables &tables, UrlContentTypeLookup &sockets)
    : m_host(host)
    , m_tables(tables)
    , m_sockets(sockets)
{
}

DownloadWindowFactory::~DownloadWindowFactory()
{
    // Offers still waiting for an answer go with the factory; running jobs' windows stay
    // with their job until it ends.
    for (auto &[handle, window] : m_windows) {
        if (window && window->FileKey.empty())
            delete window.data();
    }
}

std::int64_t DownloadWindowFactory::OpenJobWindow(const detect::JobOffer &offer)
{
    // Post-increment: each call takes the current number and moves the counter on, so no handle is
    // handed out twice by one factory.
    const std::int64_t handle = m_nextHandle++;
    OpenWindow(offer, handle);
    return handle;
}

frmDownload *DownloadWindowFactory::OpenWindow(const detect::JobOffer &offer, std::int64_t handle)
{
    // Forget the handles of windows that have closed.
    for (auto it = m_windows.begin(); it != m_windows.end();)
        it = it->second ? std::next(it) : m_windows.erase(it);

    auto *window = new frmDownload(m_host, &m_tables, &m_sockets);
    m_windows[handle] = window;
    window->SetOffer(offer, handle);
    window->Waitting = false;
    window->SetUrl(QString::fromStdString(offer.url));
    // A manifest's own length says nothing of the file its stream makes.
    window->SetFileSizeCaption(
        QString::fromStdString(offer.stream ? detect::FileSizeText(-1) : offer.fileSizeText));
    window->SetRtmpPlayPath(QString::fromStdString(offer.playPath));
    window->show();
    window->raise();
    return window;
}

frmDownload *DownloadWindowFactory::Window(std::int64_t handle) const
{
    const auto it = m_windows.find(handle);
    // Null both for a handle never given and for one whose window has since closed.
    return it == m_windows.end() ? nullptr : it->second.data();
}

int DownloadWindowFactory::OpenWindows() const
{
    // Closed windows keep their entry until the next OpenWindow prunes them, so each pointer is
    // tested rather than taking the map's size.
    int open = 0;
    for (const auto &[handle, window] : m_windows)
        open += window ? 1 : 0;
    return open;
}

// Nothing happens while the row's state holds work or a form already works on its key, so one row
// never gets a second running window.
void RestartDownloadRow(JobHost &host, const JobRecord &row)
{
    JobList &jobs = host.Jobs();
    if (HoldsWork(row.state) || jobs.WorkingForm(row.key))
        return;
    auto *window = new frmDownload(host);
    window->SetFolderText(QString::fromStdString(row.path));
    window->SetSaveNameText(QString::fromStdString(NameBeforeFirstDot(row.orignalName)));
    window->SetSaveNameTag(QString::fromStdString(ExtensionOf(row.orignalName)));
    window->SetFormatText(QString::fromStdString(row.convertType));
    window->IsResume = true;
    // A set FileKey ties this window to the existing row; the window is not put into any factory's
    // map.
    window->FileKey = row.key;
    window->SetUrl(QString::fromStdString(row.url));
    window->SetRtmpPlayPath(QString::fromStdString(row.playPath));
    window->StartDownload();
}

} // namespace rc::jobs

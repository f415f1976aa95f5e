#include "ui/DownloadWindowFactory.h"

#include "ui/frmDownload.h"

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
    // Offers still waiting for an answer go with the factory (a window that made its row
    // is closing already, and its job never lived in it).
    for (auto &[handle, window] : m_windows) {
        if (window && window->Key().empty())
            delete window.data();
    }
}

std::int64_t DownloadWindowFactory::OpenJobWindow(const detect::JobOffer &offer)
{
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
    return it == m_windows.end() ? nullptr : it->second.data();
}

int DownloadWindowFactory::OpenWindows() const
{
    int open = 0;
    for (const auto &[handle, window] : m_windows)
        open += window ? 1 : 0;
    return open;
}

} // namespace rc::jobs

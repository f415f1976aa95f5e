#pragma once

#include "detect/DownloadOffer.h"

#include <QPointer>

#include <cstdint>
#include <map>

namespace rc {
class FileNamingTables;
class UrlContentTypeLookup;
} // namespace rc

namespace rc::jobs {

class JobHost;
class frmDownload;

// Opens a download job window for each offer of the detection. The handle it returns is
// unique among the windows it has opened; the window answers the offer through
// JobHost::ReleaseOffer with it.
class DownloadWindowFactory final : public detect::JobWindowFactory
{
public:
    DownloadWindowFactory(
        JobHost &host, const FileNamingTables &tables, UrlContentTypeLookup &sockets);
    ~DownloadWindowFactory() override;

    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override;
    // Opens and shows the window of an offer under a handle the caller chose (unique among
    // the windows it has opened): for a queue in front of the windows (OfferQueue).
    frmDownload *OpenWindow(const detect::JobOffer &offer, std::int64_t handle);

    // The window of an offer while it is open; nullptr once it has closed.
    frmDownload *Window(std::int64_t handle) const;
    int OpenWindows() const;

private:
    JobHost &m_host;
    const FileNamingTables &m_tables;
    UrlContentTypeLookup &m_sockets;
    std::int64_t m_nextHandle = 1;
    std::map<std::int64_t, QPointer<frmDownload>> m_windows;
};

} // namespace rc::jobs

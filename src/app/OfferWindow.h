#pragma once

#include "detect/DownloadOffer.h"

#include <QPointer>
#include <QWidget>

#include <map>

class QLabel;

namespace rc {

// A plain window that shows one download offer (address, size and, for a stream, its
// play path) until the user closes it. Stands in for the download job window.
class OfferWindow : public QWidget
{
    Q_OBJECT
public:
    OfferWindow(const QString &url, const QString &sizeText, const QString &playPath,
        QWidget *parent = nullptr);

    QString Url() const { return m_url; }
    QString SizeText() const { return m_sizeText; }
    QString PlayPath() const { return m_playPath; }

private:
    QString m_url;
    QString m_sizeText;
    QString m_playPath;
};

class DetectionEngine;

// Opens an OfferWindow for each offer detection makes; closing the window answers the
// offer, so the same address can be offered again.
class OfferWindowFactory final : public detect::JobWindowFactory
{
public:
    explicit OfferWindowFactory(DetectionEngine &detection)
        : m_detection(detection)
    {
    }
    ~OfferWindowFactory() override;

    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override;
    int OpenWindows() const;

private:
    DetectionEngine &m_detection;
    std::int64_t m_nextHandle = 1;
    std::map<std::int64_t, QPointer<OfferWindow>> m_windows;
};

} // namespace rc

#pragma once

#include "detect/DownloadOffer.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace rc::jobs {

class frmDownload;

// Stands in front of the offer windows so that no page can flood the desktop: at most
// kMaxShown offer windows are up at once, each placed where it can be seen (the first
// where its window puts it, the others offset from there); later offers wait, at most
// kMaxWaiting of them, and open one by one as shown windows are answered or closed. Offers
// beyond that are dropped and counted. At most one window opens per turn of the event
// loop, so a burst of offers never holds up the rest of the program.
class OfferQueue final : public QObject, public detect::JobWindowFactory
{
    Q_OBJECT
public:
    // Opens and shows the window of an offer, which answers under handle.
    using Opener = std::function<frmDownload *(const detect::JobOffer &offer, std::int64_t handle)>;

    static constexpr int kMaxShown = 8;
    static constexpr int kMaxWaiting = 200;

    explicit OfferQueue(Opener open, QObject *parent = nullptr);
    ~OfferQueue() override;

    // The offer's handle; 0 when it was dropped (too many wait).
    std::int64_t OpenJobWindow(const detect::JobOffer &offer) override;

    int Shown() const; // offer windows up and unanswered
    int Waiting() const; // offers that wait for a free place
    int Dropped() const { return m_dropped; } // since the queue last ran empty

    // What the tray says of the queue: "" when nothing waits, else how many wait (and how
    // many were dropped).
    static QString WaitingText(int waiting, int dropped);

    // Where the offer window in place `place` (0 for the first) goes: the first where it
    // stands (centred), the others offset down and right by a step that keeps the last of
    // kMaxShown on the available area where there is room, never less than kMinStep.
    static QPoint PlaceOf(
        int place, const QPoint &first, const QSize &size, const QRect &available);
    static constexpr int kStep = 32;
    static constexpr int kMinStep = 8;

Q_SIGNALS:
    void WaitingChanged(int waiting, int dropped);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Queued
    {
        detect::JobOffer offer;
        std::int64_t handle = 0;
    };
    int freePlace() const;
    void open(Queued item);
    void drainLater();
    void drain();
    void tell();
    // Marks the offer when its page has offered other media before it, and tells the shown
    // windows of its page when it is the page's second.
    void notePage(detect::JobOffer &offer);
    static std::string PageKey(const detect::JobOffer &offer);

    Opener m_open;
    std::int64_t m_nextHandle = 1;
    std::array<QPointer<frmDownload>, kMaxShown> m_places;
    std::deque<Queued> m_queue;
    int m_dropped = 0;
    bool m_drainPosted = false;
    int m_toldWaiting = 0;
    int m_toldDropped = 0;
    // Pages seen lately (frame address, else Referer) and the first media each offered.
    struct Page
    {
        std::string firstUrl;
        bool several = false;
    };
    std::map<std::string, Page> m_pages;
    std::deque<std::string> m_pageOrder;
};

} // namespace rc::jobs

/*
 * Limits how many offer windows are open at once. OpenJobWindow opens an offer straight into one
 * of kMaxShown places, or appends it to a first-in, first-out queue, or drops it when the queue is
 * full. A place counts as free when its QPointer is null or its window is hidden. The Hide filter
 * and the destroyed signal both post a drain, and each drain opens at most one queued offer before
 * posting the next. notePage keeps a bounded map of recent pages, so offers from a page that sends
 * several media are marked both before and after their windows open.
 */
#include "ui/OfferQueue.h"

#include "ui/frmDownload.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace rc::jobs {
namespace {
// Pages remembered for telling a page of several media; the oldest goes first.
constexpr std::size_t kPagesKept = 256;
} // namespace

OfferQueue::OfferQueue(Opener open, QObject *parent)
    : QObject(parent)
    , m_open(std::move(open))
{
}

OfferQueue::~OfferQueue()
{
    // A window can outlive the queue, so each window still alive stops reporting its Hide events
    // here.
    for (const QPointer<frmDownload> &window : m_places) {
        if (window)
            window->removeEventFilter(this);
    }
}

int OfferQueue::Shown() const
{
    // A deleted window reads as null through QPointer and a hidden one counts as answered, so only
    // live, visible windows fill a place.
    return int(std::count_if(m_places.begin(), m_places.end(),
        [](const QPointer<frmDownload> &window) { return window && window->isVisible(); }));
}

// Example: 10 queued with 3 shown leaves 5 free places, so 5 are reported as waiting. The max
// keeps a short queue at 0.
int OfferQueue::Waiting() const
{
    // Offers queued for a place that is free already are only waiting for their turn.
    return std::max(0, int(m_queue.size()) - (kMaxShown - Shown()));
}

int OfferQueue::freePlace() const
{
    // Returns the lowest free place, so windows fill up again from place 0. Returns -1 when all
    // kMaxShown windows are up.
    for (int place = 0; place < kMaxShown; ++place) {
        const QPointer<frmDownload> &window = m_places[std::size_t(place)];
        if (!window || !window->isVisible())
            return place;
    }
    return -1;
}

std::int64_t OfferQueue::OpenJobWindow(const detect::JobOffer &offer)
{
    // The limit grows with the free places: with 8 shown, 200 offers may queue; with 3 shown, 205
    // may. Offers about to open never use up kMaxWaiting.
    if (int(m_queue.size()) >= kMaxWaiting + (kMaxShown - Shown())) {
        ++m_dropped;
        tell();
        // 0 is never a real handle, because m_nextHandle starts at 1.
        return 0;
    }
    Queued item { offer, m_nextHandle++ };
    notePage(item.offer);
    const std::int64_t handle = item.handle;
    // An offer opens directly only when nothing is queued and no drain is pending, so it never
    // jumps ahead of earlier offers. The drain posted after it makes any further offer in this
    // turn go into the queue.
    if (m_queue.empty() && !m_drainPosted && freePlace() >= 0) {
        open(std::move(item));
        drainLater(); // the next one waits for the next turn
    } else {
        m_queue.push_back(std::move(item));
        drainLater();
    }
    tell();
    return handle;
}

std::string OfferQueue::PageKey(const detect::JobOffer &offer)
{
    if (!offer.page.fromBrowser)
        return {};
    // A key exists only for browser offers: the frame address, else the Referer header. An empty
    // result is ignored by notePage.
    return offer.page.frameUrl.empty() ? offer.headers.referer : offer.page.frameUrl;
}

void OfferQueue::notePage(detect::JobOffer &offer)
{
    const std::string key = PageKey(offer);
    if (key.empty())
        return; // not from a page, or from one that cannot be told apart from others
    auto found = m_pages.find(key);
    if (found == m_pages.end()) {
        // Pages are evicted by insertion order, since a lookup does not move a page, so the page
        // seen first goes first.
        if (m_pageOrder.size() >= kPagesKept) {
            m_pages.erase(m_pageOrder.front());
            m_pageOrder.pop_front();
        }
        m_pageOrder.push_back(key);
        found = m_pages.emplace(key, Page { offer.url, false }).first;
    } else if (found->second.firstUrl != offer.url && !found->second.several) {
        found->second.several = true;
        for (const QPointer<frmDownload> &window : m_places) {
            if (window && window->isVisible() && PageKey(window->Offer()) == key)
                window->PageOffersSeveral();
        }
    }
    // Writes into the item's own copy, which is the one queued and later opened.
    offer.severalOnPage = found->second.several;
}

void OfferQueue::open(Queued item)
{
    const int place = freePlace();
    if (place < 0)
        return;
    // A page that has offered more media since this one came names none of them alone.
    const auto page = m_pages.find(PageKey(item.offer));
    if (page != m_pages.end() && page->second.several)
        item.offer.severalOnPage = true;
    frmDownload *window = m_open(item.offer, item.handle);
    // When the opener returns no window, the offer is not queued again and the place stays free.
    if (!window)
        return;
    m_places[std::size_t(place)] = window;
    window->installEventFilter(this);
    // A window deleted while visible sends no Hide, so its destruction also posts a drain.
    connect(window, &QObject::destroyed, this, &OfferQueue::drainLater);
    // Place 0 keeps the position its window chose. Without a screen, the empty rectangle makes
    // PlaceOf fall back to the fixed step.
    if (place > 0) {
        const QScreen *screen = window->screen();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        window->move(PlaceOf(place, window->pos(), window->frameGeometry().size(), available));
    }
}

bool OfferQueue::eventFilter(QObject *watched, QEvent *event)
{
    // Answered ("Download" hides the window while its job runs) or closed: its place is free.
    if (event->type() == QEvent::Hide) {
        auto *window = qobject_cast<QWidget *>(watched);
        if (window && !window->isVisible()) {
            window->removeEventFilter(this);
            drainLater();
        }
    }
    // The event is passed on, never consumed.
    return QObject::eventFilter(watched, event);
}

void OfferQueue::drainLater()
{
    // One pending drain at a time, however many windows hide or close in the same turn.
    if (m_drainPosted)
        return;
    m_drainPosted = true;
    QTimer::singleShot(0, this, &OfferQueue::drain);
}

void OfferQueue::drain()
{
    m_drainPosted = false;
    // Opens one item per call and posts another drain for the next one, so a burst of offers
    // spreads over several turns.
    if (!m_queue.empty() && freePlace() >= 0) {
        Queued item = std::move(m_queue.front());
        m_queue.pop_front();
        open(std::move(item));
        drainLater();
    }
    if (m_queue.empty())
        m_dropped = 0; // everything kept has been shown; what was dropped is history
    tell();
}

void OfferQueue::tell()
{
    const int waiting = Waiting();
    // Emits only when the waiting or dropped count has moved since the last signal.
    if (waiting == m_toldWaiting && m_dropped == m_toldDropped)
        return;
    m_toldWaiting = waiting;
    m_toldDropped = m_dropped;
    Q_EMIT WaitingChanged(waiting, m_dropped);
}

QString OfferQueue::WaitingText(int waiting, int dropped)
{
    if (waiting <= 0 && dropped <= 0)
        return {};
    // Example: waiting 3 with dropped 2 gives "3 offers waiting, 2 dropped"; waiting 0 with
    // dropped 2 gives "0 offers waiting, 2 dropped".
    QString text = waiting == 1 ? QStringLiteral("1 offer waiting")
                                : QStringLiteral("%1 offers waiting").arg(waiting);
    if (dropped > 0)
        text += QStringLiteral(", %1 dropped").arg(dropped);
    return text;
}

QPoint OfferQueue::PlaceOf(
    int place, const QPoint &first, const QSize &size, const QRect &available)
{
    // Spreads the room left over the kMaxShown - 1 offsets, clamped to [8, 32]. Example: an area
    // spanning 0..1919, first x 600 and width 400 give room 920, 920/7 = 131, clamped to 32. Room
    // 100 gives 14, and a negative room gives 8.
    const auto step = [&](int room) { return std::clamp(room / (kMaxShown - 1), kMinStep, kStep); };
    if (available.isEmpty())
        return first + QPoint(kStep, kStep) * place;
    const int stepX = step(available.right() + 1 - (first.x() + size.width()));
    const int stepY = step(available.bottom() + 1 - (first.y() + size.height()));
    QPoint at = first + QPoint(stepX * place, stepY * place);
    // Never off the screen, even where the room runs out.
    at.setX(std::clamp(at.x(), available.left(),
        std::max(available.left(), available.right() + 1 - size.width())));
    at.setY(std::clamp(at.y(), available.top(),
        std::max(available.top(), available.bottom() + 1 - size.height())));
    return at;
}

} // namespace rc::jobs

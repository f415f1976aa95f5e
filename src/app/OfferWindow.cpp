/*
 * Opens one top-level window per detection offer and ties each window's life to that offer.
 * OpenJobWindow hands out a rising handle and keeps a guarded pointer to the window under it. When
 * the window is destroyed, its map entry is erased and the engine releases the offer. The
 * factory's destructor deletes any window still open without running that release.
 */
#include "app/OfferWindow.h"

#include "detect/DetectionEngine.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace rc {

OfferWindow::OfferWindow(
    const QString &url, const QString &sizeText, const QString &playPath, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_url(url)
    , m_sizeText(sizeText)
    , m_playPath(playPath)
{
    // Without this, closing would only hide the window, destroyed would never fire, and the offer
    // would stay held.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Reelcatch - media found"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    auto *urlLabel = new QLabel(url);
    urlLabel->setObjectName(QStringLiteral("lblURL"));
    urlLabel->setWordWrap(true);
    urlLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    urlLabel->setMinimumWidth(380);
    form->addRow(QStringLiteral("URL:"), urlLabel);
    auto *sizeLabel = new QLabel(sizeText);
    sizeLabel->setObjectName(QStringLiteral("lblSize"));
    form->addRow(QStringLiteral("Size:"), sizeLabel);
    if (!playPath.isEmpty()) {
        auto *pathLabel = new QLabel(playPath);
        pathLabel->setObjectName(QStringLiteral("lblPlayPath"));
        pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(QStringLiteral("Play path:"), pathLabel);
    }
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("cmdClose"));
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

OfferWindowFactory::~OfferWindowFactory()
{
    // Disconnecting first keeps the destroyed handler from erasing from m_windows while this loop
    // walks it, and from releasing offers while the factory is going away.
    for (auto &[handle, window] : m_windows)
        if (window) {
            QObject::disconnect(window, nullptr, nullptr, nullptr);
            delete window.data();
        }
}

std::int64_t OfferWindowFactory::OpenJobWindow(const detect::JobOffer &offer)
{
    // Handles start at 1 and are never reused within one factory.
    const std::int64_t handle = m_nextHandle++;
    auto *window = new OfferWindow(QString::fromStdString(offer.url),
        QString::fromStdString(offer.fileSizeText), QString::fromStdString(offer.playPath));
    m_windows[handle] = window;
    // m_detection is the connection's context, so the handler is dropped if the engine is
    // destroyed first.
    QObject::connect(window, &QObject::destroyed, &m_detection, [this, handle] {
        m_windows.erase(handle);
        m_detection.ReleaseOffer(handle);
    });
    window->show();
    window->raise();
    return handle;
}

int OfferWindowFactory::OpenWindows() const
{
    int open = 0;
    // A window already deleted leaves a null guarded pointer, which counts as zero.
    for (const auto &[handle, window] : m_windows)
        open += window ? 1 : 0;
    return open;
}

} // namespace rc

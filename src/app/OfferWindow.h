#pragma once

#include <QWidget>

class QLabel;

namespace rc {

// A plain window that shows one download offer (address, size and, for a stream, its
// play path) until the user closes it. Stands in for the download job window.
class OfferWindow : public QWidget
{
    Q_OBJECT
public:
    OfferWindow(const QString &url, const QString &sizeText, const QString &playPath, QWidget *parent = nullptr);

    QString Url() const { return m_url; }
    QString SizeText() const { return m_sizeText; }
    QString PlayPath() const { return m_playPath; }

private:
    QString m_url;
    QString m_sizeText;
    QString m_playPath;
};

} // namespace rc

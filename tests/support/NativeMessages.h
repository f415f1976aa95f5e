#pragma once

// What the browser writes to its native host: messages as the extension sends them.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstring>

namespace rc::test {

// One native message: the length in this machine's byte order, then the bytes.
inline QByteArray NativeMessage(const QByteArray &body)
{
    const auto length = static_cast<quint32>(body.size());
    QByteArray out(sizeof length, '\0');
    std::memcpy(out.data(), &length, sizeof length);
    return out + body;
}

// Media item i of a site whose pages play ten media each ("Page 0" plays clip0 to clip9),
// each with a size of its own, as the extension hands it over.
inline QByteArray PageMediaItem(int i)
{
    const QString page = QStringLiteral("https://media.example/page%1").arg(i / 10);
    return NativeMessage(QJsonDocument(
        QJsonObject {
            { QStringLiteral("url"), QStringLiteral("https://media.example/v/clip%1.mp4").arg(i) },
            { QStringLiteral("contentType"), QStringLiteral("video/mp4") },
            { QStringLiteral("size"), 10'000'000 + i * 1000 },
            { QStringLiteral("title"), QStringLiteral("Page %1").arg(i / 10) },
            { QStringLiteral("frameUrl"), page },
            { QStringLiteral("referer"), page },
        })
                             .toJson(QJsonDocument::Compact));
}

} // namespace rc::test

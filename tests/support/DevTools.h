#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace rc::test {

// Whether a Chromium DevTools target list (the body of /json/list) names the service worker
// of an extension: the extension has loaded and its listeners are in place.
inline bool ListsExtensionWorker(const QByteArray &targetList)
{
    for (const QJsonValue &target : QJsonDocument::fromJson(targetList).array()) {
        const QJsonObject object = target.toObject();
        if (object.value(QStringLiteral("type")).toString() == QLatin1String("service_worker")
            && object.value(QStringLiteral("url"))
                   .toString()
                   .startsWith(QLatin1String("chrome-extension://")))
            return true;
    }
    return false;
}

} // namespace rc::test

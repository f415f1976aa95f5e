#pragma once

#include <QByteArray>
#include <QString>

namespace rc::browser {

// One message of the extension turned into the text the program's browser inlet reads:
//   URL CR LF content type [CR LF "Referer: ..." | "User-Agent: ..." | "Cookie: ..." |
//   "Title: ..." | "Size: ..." | "Frame: ..."]
// Lines whose value is empty are left out. Control characters (CR and LF among them) are
// removed from every value, so no value can add a line of its own.
struct InletMessage
{
    QByteArray text; // empty when the message is refused
    QString refusal; // why, without any value of the message
};

// message: the JSON object the extension posts (url, contentType, size, referer, userAgent,
// cookie, title, frameUrl). Only http and https addresses are taken.
InletMessage InletMessageFromJson(const QByteArray &message);

} // namespace rc::browser

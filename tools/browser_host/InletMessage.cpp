/*
 * Turns one JSON message of the extension into the text the browser inlet reads, or into a fixed
 * refusal reason. The url must be a string with no blanks or control characters, and a valid http
 * or https address with a host. The other fields follow as header-like lines, each with control
 * characters removed, and a result longer than detect::MaxFrameBody is refused.
 */
#include "InletMessage.h"

#include "detect/CaptureFrame.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

namespace rc::browser {
namespace {

InletMessage Refused(const char *why)
{
    return { {}, QString::fromLatin1(why) };
}

// Drops C0 controls, DEL, C1 controls and the Unicode line and paragraph separators, then trims,
// e.g. "a\r\nb " becomes "ab".
QByteArray WithoutControls(const QString &value)
{
    QString kept;
    kept.reserve(value.size());
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u >= 0x20 && u != 0x7F && !(u >= 0x80 && u <= 0x9F) && u != 0x2028 && u != 0x2029)
            kept += c;
    }
    return kept.trimmed().toUtf8();
}

// A size as the extension sends it: a whole number of bytes, or -1 / absent for unknown.
QByteArray SizeText(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double size = value.toDouble();
        // 2^53 is the largest range where doubles hold every whole number; negative, fractional or
        // larger values, e.g. 3.5, give no Size line.
        if (size >= 0 && size <= 9007199254740992.0 && size == double(qint64(size)))
            return QByteArray::number(qint64(size));
    }
    return {};
}

} // namespace

InletMessage InletMessageFromJson(const QByteArray &message)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(message, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return Refused("not a JSON object");
    const QJsonObject object = document.object();

    const QJsonValue urlValue = object.value(QLatin1String("url"));
    if (!urlValue.isString())
        return Refused("no address");
    const QString urlText = urlValue.toString();
    // Checked on the raw text before QUrl parses it, so no blank or control character can be
    // hidden by parsing.
    for (const QChar c : urlText) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return Refused("an address with blanks or control characters");
    }
    const QUrl url(urlText, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        return Refused("not an http or https address");

    auto text = [&object](const char *key) {
        return WithoutControls(object.value(QLatin1String(key)).toString());
    };
    // The content-type line is always written, even when empty, so the second line is always the
    // content type.
    QByteArray body = urlText.toUtf8() + "\r\n" + text("contentType");
    auto addLine = [&body](const char *name, const QByteArray &value) {
        if (!value.isEmpty())
            body += "\r\n" + QByteArray(name) + ": " + value;
    };
    addLine("Referer", text("referer"));
    addLine("User-Agent", text("userAgent"));
    addLine("Cookie", text("cookie"));
    addLine("Title", text("title"));
    addLine("Size", SizeText(object.value(QLatin1String("size"))));
    addLine("Frame", text("frameUrl"));
    // The length is checked on the finished text, after every line has been added.
    if (std::size_t(body.size()) > detect::MaxFrameBody)
        return Refused("longer than the inlet takes");
    return { body, {} };
}

} // namespace rc::browser

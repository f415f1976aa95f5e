// The native messaging host: its reading of the browser's stream and its message rules, then
// the real executable between a pipe (standing for the browser) and the real inlet endpoint
// in a folder of the test's own, including a program that goes away and comes back.
#include "InletMessage.h"
#include "NativeMessageReader.h"

#include "detect/DetectionEngine.h"
#include "detect/FramedEndpoint.h"
#include "support/NativeMessages.h"
#include "support/TestServers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

namespace rc {
namespace {

using browser::InletMessageFromJson;
using browser::MaxMessageBytes;
using browser::NativeMessageReader;

using test::NativeMessage;

// Compact form, so that message bodies and expected texts match byte for byte.
QByteArray Json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The smallest item the rules accept: a url and a contentType. Tests add or override fields on it.
QJsonObject Item(const QString &url)
{
    return QJsonObject { { QStringLiteral("url"), url },
        { QStringLiteral("contentType"), QStringLiteral("video/mp4") } };
}

// --- Reading the browser's stream ---------------------------------------------------------

TEST(NativeMessageReader, TakesMessagesHoweverTheBytesAreCut)
{
    // The empty middle body makes the reader handle a zero-length message between two others.
    const QByteArray stream = NativeMessage("{\"a\":1}") + NativeMessage("") + NativeMessage("[2]");
    // Piece 1 splits every length header byte by byte. Piece 1000 hands over the whole stream in
    // one Feed.
    for (const int piece : { 1, 2, 3, 5, 1000 }) {
        NativeMessageReader reader;
        std::vector<std::string> bodies;
        // The last piece is cut to what is left. For example, with piece 5 the final Feed gets
        // stream.size() modulo 5 bytes, when that is not zero.
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            reader.Feed(stream.constData() + at,
                std::size_t(std::min<qsizetype>(piece, stream.size() - at)));
            NativeMessageReader::Item item;
            // Next is drained after every Feed. It returns false until a whole message is
            // buffered, so messages can surface after any piece.
            while (reader.Next(item)) {
                EXPECT_FALSE(item.oversized);
                bodies.push_back(item.body);
            }
        }
        EXPECT_EQ(bodies, (std::vector<std::string> { "{\"a\":1}", "", "[2]" }))
            << "pieces of " << piece;
    }
}

TEST(NativeMessageReader, SkipsAnOversizedMessageWithoutHoldingItAndReadsOn)
{
    NativeMessageReader reader;
    // One byte over the limit. Only the four-byte header is fed, in host byte order as memcpy
    // copies it.
    const quint32 length = MaxMessageBytes + 1;
    QByteArray head(sizeof length, '\0');
    std::memcpy(head.data(), &length, sizeof length);
    reader.Feed(head.constData(), std::size_t(head.size()));
    NativeMessageReader::Item item;
    // The item is reported from the header alone, before any body byte, and carries the announced
    // length.
    ASSERT_TRUE(reader.Next(item));
    EXPECT_TRUE(item.oversized);
    EXPECT_EQ(item.length, length);
    // Its bytes come in chunks and are thrown away as they come.
    const QByteArray chunk(64 * 1024, 'x');
    // The body is fed in 64 KiB chunks, with the last chunk being whatever is left. No chunk may
    // yield an item.
    for (quint32 sent = 0; sent < length; sent += quint32(chunk.size())) {
        const auto size = std::min<quint32>(quint32(chunk.size()), length - sent);
        reader.Feed(chunk.constData(), size);
        EXPECT_FALSE(reader.Next(item));
    }
    // Zero bytes still to skip shows that exactly length bytes were discarded, so the next header
    // is read from the right place.
    EXPECT_EQ(reader.Skipping(), 0U);
    const QByteArray next = NativeMessage("{}");
    reader.Feed(next.constData(), std::size_t(next.size()));
    ASSERT_TRUE(reader.Next(item));
    EXPECT_FALSE(item.oversized);
    EXPECT_EQ(item.body, "{}");
}

// --- Message rules ------------------------------------------------------------------------

TEST(InletMessage, RefusesWhatIsNoHttpItem)
{
    // Not JSON, not an object, no url, a url that is not a string, schemes other than http(s), no
    // host, and a url holding CR LF or a space. Each must give empty text and a non-empty refusal.
    const QByteArray refused[] = {
        "not json",
        "[\"http://example.com/a.mp4\"]",
        "{\"contentType\":\"video/mp4\"}",
        "{\"url\":42}",
        Json(Item(QStringLiteral("ftp://example.com/a.mp4"))),
        Json(Item(QStringLiteral("file:///etc/passwd"))),
        Json(Item(QStringLiteral("javascript:alert(1)"))),
        Json(Item(QStringLiteral("data:video/mp4;base64,AAAA"))),
        Json(Item(QStringLiteral("http:///nohost.mp4"))),
        Json(Item(QStringLiteral("http://example.com/a.mp4\r\nvideo/x-flv"))),
        Json(Item(QStringLiteral("http://example.com/a b.mp4"))),
    };
    for (const QByteArray &message : refused) {
        const browser::InletMessage result = InletMessageFromJson(message);
        EXPECT_TRUE(result.text.isEmpty()) << message.constData();
        EXPECT_FALSE(result.refusal.isEmpty()) << message.constData();
    }
}

TEST(InletMessage, WritesTheUrlTheTypeAndOneLinePerKnownValue)
{
    // The expected text is the url line, the type line, then Referer, User-Agent, Cookie, Title,
    // Size and Frame in that order, joined by CR LF with none at the end. The title is written as
    // UTF-8.
    const QJsonObject full {
        { QStringLiteral("url"), QStringLiteral("https://media.example/v/clip.mp4?t=1") },
        { QStringLiteral("contentType"), QStringLiteral("video/mp4") },
        { QStringLiteral("size"), 1234567 },
        { QStringLiteral("referer"), QStringLiteral("https://media.example/watch") },
        { QStringLiteral("userAgent"), QStringLiteral("Mozilla/5.0 (X11; Linux x86_64)") },
        { QStringLiteral("cookie"), QStringLiteral("session=abc; theme=dark") },
        { QStringLiteral("title"), QStringLiteral("Caf\u00e9 clip") },
        { QStringLiteral("frameUrl"), QStringLiteral("https://media.example/embed/1") },
    };
    EXPECT_EQ(InletMessageFromJson(Json(full)).text,
        QByteArray("https://media.example/v/clip.mp4?t=1\r\nvideo/mp4\r\n"
                   "Referer: https://media.example/watch\r\n"
                   "User-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n"
                   "Cookie: session=abc; theme=dark\r\nTitle: Caf\xc3\xa9 clip\r\n"
                   "Size: 1234567\r\nFrame: https://media.example/embed/1"));

    // Unknown sizes and empty values leave their lines out; the two-line form stays.
    struct Row
    {
        QJsonValue size;
        QByteArray expected;
    } rows[] = {
        { QJsonValue(-1), "http://a.example/x.mp3\r\naudio/mpeg" },
        { QJsonValue(1.5), "http://a.example/x.mp3\r\naudio/mpeg" },
        { QJsonValue(QStringLiteral("12")), "http://a.example/x.mp3\r\naudio/mpeg" },
        { QJsonValue(0), "http://a.example/x.mp3\r\naudio/mpeg\r\nSize: 0" },
    };
    for (const Row &row : rows) {
        const QJsonObject object { { QStringLiteral("url"),
                                       QStringLiteral("http://a.example/x.mp3") },
            { QStringLiteral("contentType"), QStringLiteral("audio/mpeg") },
            { QStringLiteral("referer"), QString() }, { QStringLiteral("size"), row.size } };
        EXPECT_EQ(InletMessageFromJson(Json(object)).text, row.expected);
    }
}

TEST(InletMessage, NoValueCanAddALineOfItsOwn)
{
    // CR, LF, U+2028, U+0085 and NUL are taken out without replacement, so "video/mp4\r\nCookie:
    // forged" becomes a single line. No value can add a header line of its own.
    QJsonObject object = Item(QStringLiteral("http://a.example/x.mp4"));
    object.insert(QStringLiteral("contentType"), QStringLiteral("video/mp4\r\nCookie: forged"));
    object.insert(QStringLiteral("referer"), QStringLiteral("http://a.example/\nSize: 1"));
    object.insert(QStringLiteral("title"), QStringLiteral("Two\rlines\u2028and\u0085more\u0000"));
    object.insert(QStringLiteral("cookie"), QStringLiteral("a=1\r\n\r\nGET / HTTP/1.1"));
    const QByteArray text = InletMessageFromJson(Json(object)).text;
    EXPECT_EQ(text,
        QByteArray("http://a.example/x.mp4\r\nvideo/mp4Cookie: forged\r\n"
                   "Referer: http://a.example/Size: 1\r\nCookie: a=1GET / HTTP/1.1\r\n"
                   "Title: Twolinesandmore"));
}

// --- The host between a browser and the program -------------------------------------------

// The host executable with its standard input as the browser's side of the pipe.
class HostProcess
{
public:
    // REELCATCH_INLET_DIR points the host at the test's folder. The argument is given in the form
    // of a Chromium extension origin.
    explicit HostProcess(const QString &inletFolder)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("REELCATCH_INLET_DIR"), inletFolder);
        m_process.setProcessEnvironment(env);
        m_process.start(test::BuiltProgramDir() + QStringLiteral("reelcatch-browser-host"),
            { QStringLiteral("chrome-extension://test/") });
    }
    // Kills a host that is still running, so a failed test leaves no process behind.
    ~HostProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool Started() { return m_process.waitForStarted(10000); }
    void Send(const QByteArray &bytes) { m_process.write(bytes); }
    // Closes the browser's side; true when the host then ended by itself with exit code 0.
    bool EndsWhenInputCloses()
    {
        // Closing the write channel gives the host end-of-file on its input. It must then exit
        // normally with code 0.
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == 0;
    }
    QByteArray StandardOutput() { return m_process.readAllStandardOutput(); }
    QByteArray StandardError() { return m_process.readAllStandardError(); }
    // Waits until the host says it dropped what came while the program was away.
    bool NotesADrop(int timeoutMs = 10000)
    {
        // Standard error is gathered across polls because a note can arrive in parts. The buffer
        // is cleared on a match, so the next call waits for a new note.
        return QTest::qWaitFor(
            [this] {
                m_notes += m_process.readAllStandardError();
                if (!m_notes.contains("items are dropped"))
                    return false;
                m_notes.clear();
                return true;
            },
            timeoutMs);
    }

private:
    QProcess m_process;
    QByteArray m_notes;
};

// Plays the program's side. It listens on the content-type endpoint in the given folder and keeps
// each frame it receives.
struct Inlet
{
    FramedEndpoint endpoint;
    QList<QByteArray> texts;
    Inlet()
    {
        // The endpoint is the context object, so the connection ends with it.
        QObject::connect(&endpoint, &FramedEndpoint::FrameReceived, &endpoint,
            [this](const QByteArray &text) { texts.append(text); });
    }
    bool Listen(const QString &folder)
    {
        return endpoint.Listen(
            folder, QString::fromLatin1(DetectionEngine::ContentTypeEndpointName));
    }
};

// Sends five messages: two good ones around bad JSON, a file URL, an oversized message and a title
// carrying line breaks. Only the two good items may reach the inlet.
TEST(BrowserHost, ForwardsGoodItemsSkipsTheRestAndWritesNothingToTheBrowser)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    Inlet inlet;
    ASSERT_TRUE(inlet.Listen(folder.path())) << inlet.endpoint.ErrorText().toStdString();
    HostProcess host(folder.path());
    ASSERT_TRUE(host.Started());

    QJsonObject injected = Item(QStringLiteral("https://a.example/second.mp4"));
    injected.insert(
        QStringLiteral("title"), QStringLiteral("x\r\nhttp://evil.example/\r\nvideo/mp4"));
    // Ten bytes over the limit, followed by that many body bytes. The host must skip them all to
    // read the message after them.
    const quint32 oversized = MaxMessageBytes + 10;
    QByteArray oversizedMessage(sizeof oversized, '\0');
    std::memcpy(oversizedMessage.data(), &oversized, sizeof oversized);
    oversizedMessage += QByteArray(qsizetype(oversized), '{');

    host.Send(NativeMessage(Json(Item(QStringLiteral("http://a.example/first.mp4")))));
    host.Send(NativeMessage("{not json"));
    host.Send(NativeMessage(Json(Item(QStringLiteral("file:///home/user/secret.mp4")))));
    host.Send(oversizedMessage);
    host.Send(NativeMessage(Json(injected)));
    // After both texts arrive, closing input must end the host cleanly.
    ASSERT_TRUE(QTest::qWaitFor([&] { return inlet.texts.size() >= 2; }, 10000));
    ASSERT_TRUE(host.EndsWhenInputCloses());
    EXPECT_EQ(inlet.texts,
        (QList<QByteArray> { "http://a.example/first.mp4\r\nvideo/mp4",
            "https://a.example/second.mp4\r\nvideo/mp4\r\nTitle: "
            "xhttp://evil.example/video/mp4" }));
    // The host never answers the browser on its standard output.
    EXPECT_TRUE(host.StandardOutput().isEmpty());
    // Its notes say why, without the values that were refused.
    const QByteArray notes = host.StandardError();
    // The note names the size limit, but the refused file path must not appear in it.
    EXPECT_TRUE(notes.contains("longer than 1 MiB")) << notes.constData();
    EXPECT_FALSE(notes.contains("secret")) << notes.constData();
}

TEST(BrowserHost, FindsAProgramThatStartsLaterOrRestartsAndDropsWhatCameMeanwhile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    HostProcess host(folder.path());
    ASSERT_TRUE(host.Started());
    // No program yet: this item has nowhere to go.
    host.Send(NativeMessage(Json(Item(QStringLiteral("http://a.example/lost-before.mp4")))));
    // Nothing listens yet, so the host must note that it dropped the item.
    ASSERT_TRUE(host.NotesADrop());

    auto inlet = std::make_unique<Inlet>();
    ASSERT_TRUE(inlet->Listen(folder.path()));
    // Connection happens without any item being sent, which shows the host looks for the program
    // by itself.
    QSignalSpy connected(&inlet->endpoint, &FramedEndpoint::PeerConnected);
    ASSERT_TRUE(connected.wait(10000)) << "the host did not find the program";
    host.Send(NativeMessage(Json(Item(QStringLiteral("http://a.example/one.mp4")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inlet->texts.isEmpty(); }, 10000));
    EXPECT_EQ(inlet->texts, QList<QByteArray> { "http://a.example/one.mp4\r\nvideo/mp4" });

    // The program ends; what the browser sends now is dropped, and the host keeps running.
    // An item that comes before the host has seen the program go is lost on the closed
    // connection instead, without a note: the browser sends until the host says so.
    inlet.reset();
    bool noted = false;
    // Up to 100 items, each with a 200 ms wait. The first ones may vanish on the closed connection
    // without a note.
    for (int item = 0; item < 100 && !noted; ++item) {
        host.Send(NativeMessage(Json(Item(QStringLiteral("http://a.example/lost-between.mp4")))));
        noted = host.NotesADrop(200);
    }
    ASSERT_TRUE(noted);

    // A new endpoint in the same folder; the host must reconnect to it.
    inlet = std::make_unique<Inlet>();
    ASSERT_TRUE(inlet->Listen(folder.path()));
    QSignalSpy reconnected(&inlet->endpoint, &FramedEndpoint::PeerConnected);
    ASSERT_TRUE(reconnected.wait(10000)) << "the host did not find the restarted program";
    host.Send(NativeMessage(Json(Item(QStringLiteral("http://a.example/two.mp4")))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inlet->texts.isEmpty(); }, 10000));
    ASSERT_TRUE(host.EndsWhenInputCloses());
    // Items lost while the program was away are never replayed; only two.mp4 arrives.
    EXPECT_EQ(inlet->texts, QList<QByteArray> { "http://a.example/two.mp4\r\nvideo/mp4" });
}

TEST(BrowserHost, AnItemThatArrivesAsTheProgramComesBackIsDelivered)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    HostProcess host(folder.path());
    ASSERT_TRUE(host.Started());
    host.Send(NativeMessage(Json(Item(QStringLiteral("http://a.example/lost.mp4")))));
    ASSERT_TRUE(host.NotesADrop());
    // The program is back before the host's next regular try: the item itself makes it look.
    Inlet inlet;
    ASSERT_TRUE(inlet.Listen(folder.path()));
    // The item prompts a connection attempt and is delivered. The host still delivers it even
    // though its input is closed right after.
    host.Send(NativeMessage(Json(Item(QStringLiteral("http://a.example/found.mp4")))));
    ASSERT_TRUE(host.EndsWhenInputCloses());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inlet.texts.isEmpty(); }, 10000));
    EXPECT_EQ(inlet.texts, QList<QByteArray> { "http://a.example/found.mp4\r\nvideo/mp4" });
}

// --- reelcatch-cli detect --browser, fed by the host -----------------------------------------

QProcess *StartDetect(QProcess &detect, const QString &inletFolder)
{
    // detect runs with --browser and --no-probe against the test's inlet folder. The pointer
    // returned is the same process that was passed in.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("REELCATCH_INLET_DIR"), inletFolder);
    detect.setProcessEnvironment(env);
    detect.start(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
        { QStringLiteral("detect"), QStringLiteral("--browser"), QStringLiteral("--no-probe") });
    return &detect;
}

TEST(DetectBrowser, OffersWhatTheHostDeliversWithoutPrintingCookies)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess detect;
    StartDetect(detect, folder.path());
    QByteArray notes;
    // Stops waiting early if detect exits. The next assertion then prints its notes.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            notes += detect.readAllStandardError();
            return notes.contains("listening for the browser")
                || detect.state() == QProcess::NotRunning;
        },
        20000));
    ASSERT_TRUE(notes.contains("listening for the browser")) << notes.constData();

    HostProcess host(folder.path());
    ASSERT_TRUE(host.Started());
    QJsonObject video = Item(QStringLiteral("https://a.example/v/clip.mp4"));
    video.insert(QStringLiteral("cookie"), QStringLiteral("session=never-printed"));
    video.insert(QStringLiteral("referer"), QStringLiteral("https://a.example/watch"));
    QJsonObject page = Item(QStringLiteral("https://a.example/index.html"));
    page.insert(QStringLiteral("contentType"), QStringLiteral("text/html"));
    QJsonObject song = Item(QStringLiteral("http://b.example/song.mp3"));
    song.insert(QStringLiteral("contentType"), QStringLiteral("audio/mpeg"));
    // All three items go in one write. The text/html page must not be offered.
    host.Send(NativeMessage(Json(video)) + NativeMessage(Json(page)) + NativeMessage(Json(song)));

    QByteArray offers;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            offers += detect.readAllStandardOutput();
            return offers.contains("song.mp3");
        },
        20000))
        << offers.constData();
    ASSERT_TRUE(host.EndsWhenInputCloses());
    // After terminate, detect must still exit 0. A last read after it finishes picks up output
    // written at exit.
    detect.terminate();
    ASSERT_TRUE(detect.waitForFinished(20000));
    offers += detect.readAllStandardOutput();
    EXPECT_EQ(detect.exitCode(), 0);
    // Each offer is the url followed by two tabs and a newline, in the order sent.
    EXPECT_EQ(
        offers, QByteArray("https://a.example/v/clip.mp4\t\t\nhttp://b.example/song.mp3\t\t\n"));
    // The cookie value must not appear on either stream.
    EXPECT_FALSE((offers + detect.readAllStandardError()).contains("never-printed"));
}

TEST(DetectBrowser, SaysSoWhenTheProgramHoldsTheInlet)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The program already holds the endpoint in the folder, so detect cannot take it.
    Inlet program;
    ASSERT_TRUE(program.Listen(folder.path()));
    QProcess detect;
    detect.setProcessChannelMode(QProcess::MergedChannels);
    StartDetect(detect, folder.path());
    // The endpoint answers while the command line asks whether it is alive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return detect.state() == QProcess::NotRunning; }, 20000));
    // Exit code 1 and the "cannot listen" message show that detect gave up without serving.
    EXPECT_EQ(detect.exitCode(), 1);
    EXPECT_TRUE(detect.readAll().contains("cannot listen for the browser"));
}

} // namespace
} // namespace rc

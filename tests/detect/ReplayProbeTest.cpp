// Detection from a saved capture through the real size probes: the test writes a pcap of
// browser-like HTTP exchanges with a local nginx (full TCP handshakes, the server at its
// real port), `reelcatch-cli detect --replay` reads it with the capture agent, and the
// probes ask that nginx for the sizes. nginx's access log shows what each probe cost.
#include "support/TestServers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace rc {
namespace {

// A capture file (pcap, Ethernet) of IPv4 TCP connections on 127.0.0.1.
class PcapWriter
{
public:
    struct Connection
    {
        quint16 clientPort, serverPort;
        quint32 clientSeq = 1000, serverSeq = 50000;
    };

    PcapWriter()
    {
        Put32(0xa1b2c3d4u);
        Put16(2);
        Put16(4);
        Put32(0); // time zone
        Put32(0); // accuracy
        Put32(262144); // snapshot length
        Put32(1); // Ethernet
    }

    // SYN, SYN-ACK, ACK: the connection is known from its start, as a browser's would be.
    Connection Open(quint16 clientPort, quint16 serverPort)
    {
        Connection c { clientPort, serverPort };
        Segment(c.clientPort, c.serverPort, c.clientSeq, 0, kSyn, {});
        Segment(c.serverPort, c.clientPort, c.serverSeq, c.clientSeq + 1, kSyn | kAck, {});
        ++c.clientSeq;
        ++c.serverSeq;
        Segment(c.clientPort, c.serverPort, c.clientSeq, c.serverSeq, kAck, {});
        return c;
    }
    void ClientSends(Connection &c, const QByteArray &payload)
    {
        Segment(c.clientPort, c.serverPort, c.clientSeq, c.serverSeq, kPush | kAck, payload);
        c.clientSeq += quint32(payload.size());
    }
    void ServerSends(Connection &c, const QByteArray &payload)
    {
        Segment(c.serverPort, c.clientPort, c.serverSeq, c.clientSeq, kPush | kAck, payload);
        c.serverSeq += quint32(payload.size());
    }
    bool Save(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(m_bytes) == m_bytes.size();
    }

private:
    static constexpr quint8 kSyn = 0x02, kPush = 0x08, kAck = 0x10;

    void Put16(quint16 v) { m_bytes.append(reinterpret_cast<const char *>(&v), 2); }
    void Put32(quint32 v) { m_bytes.append(reinterpret_cast<const char *>(&v), 4); }
    static void Be16(QByteArray &b, quint16 v)
    {
        b.append(char(v >> 8));
        b.append(char(v & 0xff));
    }
    static void Be32(QByteArray &b, quint32 v)
    {
        Be16(b, quint16(v >> 16));
        Be16(b, quint16(v & 0xffff));
    }
    static quint16 Checksum(const QByteArray &bytes, quint32 sum = 0)
    {
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            sum += (quint8(bytes[i]) << 8) | quint8(bytes[i + 1]);
        if (bytes.size() % 2)
            sum += quint8(bytes.back()) << 8;
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        return quint16(~sum);
    }

    void Segment(
        quint16 from, quint16 to, quint32 seq, quint32 ack, quint8 flags, const QByteArray &payload)
    {
        constexpr quint32 loopback = 0x7f000001;
        QByteArray tcp;
        Be16(tcp, from);
        Be16(tcp, to);
        Be32(tcp, seq);
        Be32(tcp, ack);
        tcp.append(char(5 << 4));
        tcp.append(char(flags));
        Be16(tcp, 65535); // window
        Be16(tcp, 0); // checksum, below
        Be16(tcp, 0);
        tcp += payload;
        QByteArray pseudo;
        Be32(pseudo, loopback);
        Be32(pseudo, loopback);
        Be16(pseudo, 6);
        Be16(pseudo, quint16(tcp.size()));
        const quint16 tcpSum = Checksum(pseudo + tcp);
        tcp[16] = char(tcpSum >> 8);
        tcp[17] = char(tcpSum & 0xff);

        QByteArray ip;
        ip.append(char(0x45));
        ip.append(char(0));
        Be16(ip, quint16(20 + tcp.size()));
        Be16(ip, ++m_ipId);
        Be16(ip, 0x4000); // don't fragment
        ip.append(char(64));
        ip.append(char(6));
        Be16(ip, 0);
        Be32(ip, loopback);
        Be32(ip, loopback);
        const quint16 ipSum = Checksum(ip);
        ip[10] = char(ipSum >> 8);
        ip[11] = char(ipSum & 0xff);

        const QByteArray frame = QByteArray(12, '\0') + QByteArray("\x08\x00", 2) + ip + tcp;
        m_micros += 1000;
        Put32(quint32(1700000000 + m_micros / 1000000));
        Put32(quint32(m_micros % 1000000));
        Put32(quint32(frame.size()));
        Put32(quint32(frame.size()));
        m_bytes += frame;
    }

    QByteArray m_bytes;
    quint16 m_ipId = 0;
    quint64 m_micros = 0;
};

QByteArray Request(const QByteArray &path, quint16 port)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nRange: bytes=0-\r\n\r\n";
}

QByteArray Response(const QByteArray &contentType, qint64 length)
{
    return "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: " + contentType
        + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

class ReplayProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_www.isValid() && m_work.isValid());
        const QString log = m_work.filePath(QStringLiteral("access.log"));
        ASSERT_TRUE(
            m_nginx.Start(m_www.path(), false, {}, QStringLiteral("  access_log %1;\n").arg(log)))
            << m_nginx.ErrorText().toStdString();
    }

    void TearDown() override
    {
        // A name that is no UTF-8 has no QString, so the folder's own clean-up misses it.
        for (const QByteArray &path : m_served)
            std::remove(path.constData());
    }

    // A media file named by raw bytes (some names are no UTF-8).
    void Serve(const QByteArray &name, qint64 size, bool sparse = false)
    {
        const QByteArray path = QFile::encodeName(m_www.path()) + '/' + name;
        m_served << path;
        std::FILE *file = std::fopen(path.constData(), "wb");
        ASSERT_NE(file, nullptr);
        if (sparse) {
            ASSERT_EQ(std::fseek(file, long(size - 1), SEEK_SET), 0);
            ASSERT_EQ(std::fputc(0, file), 0);
        } else {
            for (qint64 i = 0; i < size; ++i)
                std::fputc(int((i * 7 + name.size()) & 0xff), file);
        }
        std::fclose(file);
    }
    QByteArray Served(const QByteArray &name) const
    {
        std::FILE *file
            = std::fopen((QFile::encodeName(m_www.path()) + '/' + name).constData(), "rb");
        QByteArray bytes;
        if (!file)
            return "<missing>";
        char buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            bytes.append(buffer, qsizetype(n));
        std::fclose(file);
        return bytes;
    }

    // One browser connection: its request, then the media response head.
    void Exchange(PcapWriter &pcap, quint16 clientPort, const QByteArray &path,
        const QByteArray &contentType, qint64 length)
    {
        PcapWriter::Connection c = pcap.Open(clientPort, m_nginx.HttpPort());
        pcap.ClientSends(c, Request(path, m_nginx.HttpPort()));
        pcap.ServerSends(c, Response(contentType, length));
    }

    // The offers `reelcatch-cli detect --replay` prints for a capture, sorted.
    QStringList Offers(const PcapWriter &pcap)
    {
        const QString file = m_work.filePath(QStringLiteral("capture%1.pcap").arg(m_captures++));
        EXPECT_TRUE(pcap.Save(file));
        QByteArray out;
        EXPECT_EQ(test::RunProgram(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
                      { QStringLiteral("detect"), QStringLiteral("--replay"), file }, &out),
            0)
            << out.toStdString();
        QStringList offers;
        for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("http")))
                offers << line;
        }
        offers.sort();
        return offers;
    }

    QString Url(const QString &path) const { return m_nginx.HttpUrl(path); }

    // The access log lines of requests for path (as nginx logs the request line).
    QList<QByteArray> Logged(const QByteArray &path) const
    {
        QFile log(m_work.filePath(QStringLiteral("access.log")));
        QList<QByteArray> lines;
        if (!log.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : log.readAll().split('\n'))
            if (line.contains("\"GET " + path + " HTTP/1.1\""))
                lines << line;
        return lines;
    }

    QTemporaryDir m_www, m_work;
    test::NginxServer m_nginx;
    int m_captures = 0;
    QList<QByteArray> m_served;
};

TEST_F(ReplayProbeTest, ThreeMediaExchangesInARowAreAllOffered)
{
    // Two files named by their type, and one known only from its response's type.
    Serve("one.flv", 600000);
    Serve("get", 700000);
    Serve("three.mp4", 800000);
    PcapWriter pcap;
    Exchange(pcap, 40001, "/one.flv", "video/x-flv", 600000);
    Exchange(pcap, 40002, "/get?id=2", "video/mp4", 700000);
    Exchange(pcap, 40003, "/three.mp4", "video/mp4", 800000);

    EXPECT_EQ(Offers(pcap),
        (QStringList { Url(QStringLiteral("/get?id=2")) + QStringLiteral("\t\tFile Size:0.67MB"),
            Url(QStringLiteral("/one.flv")) + QStringLiteral("\t\tFile Size:0.57MB"),
            Url(QStringLiteral("/three.mp4")) + QStringLiteral("\t\tFile Size:0.76MB") }));
    // Each asked once: the responses cost no probe of their own.
    EXPECT_EQ(Logged("/one.flv").size(), 1);
    EXPECT_EQ(Logged("/get?id=2").size(), 1);
    EXPECT_EQ(Logged("/three.mp4").size(), 1);
}

TEST_F(ReplayProbeTest, RepeatedRequestsForOnePlayingVideoAreProbedOnce)
{
    Serve("movie.mp4", 900000);
    Serve("stats", 10);
    PcapWriter pcap;
    // A player's range requests, each after some other request of the page.
    for (quint16 i = 0; i < 4; ++i) {
        Exchange(pcap, quint16(41000 + 2 * i), "/movie.mp4", "video/mp4", 900000);
        PcapWriter::Connection other = pcap.Open(quint16(41001 + 2 * i), m_nginx.HttpPort());
        pcap.ClientSends(other, Request("/stats?n=" + QByteArray::number(i), m_nginx.HttpPort()));
    }
    EXPECT_EQ(Offers(pcap),
        QStringList { Url(QStringLiteral("/movie.mp4")) + QStringLiteral("\t\tFile Size:0.86MB") });
    EXPECT_EQ(Logged("/movie.mp4").size(), 1);
}

TEST_F(ReplayProbeTest, UnescapedAndNonUtf8AddressesAreOfferedAndDownloadAsServed)
{
    const struct
    {
        QByteArray name, requested, offeredPath;
        qint64 size;
    } rows[] = {
        { "clip|{x}^y.flv", "/clip|{x}^y.flv", "/clip|{x}^y.flv", 900001 },
        { "caf\xE9 100%.flv", "/caf\xE9%20100%.flv", "/caf%E9%20100%.flv", 900002 },
    };
    PcapWriter pcap;
    QStringList expected;
    quint16 port = 42000;
    for (const auto &row : rows) {
        Serve(row.name, row.size);
        Exchange(pcap, port++, row.requested, "video/x-flv", row.size);
        expected << Url(QString::fromLatin1(row.offeredPath))
                + QStringLiteral("\t\tFile Size:0.86MB");
    }
    // Equal sizes (to two decimals) but not equal bytes: both pass the recent-sizes check.
    expected.sort();
    const QStringList offers = Offers(pcap);
    ASSERT_EQ(offers, expected);

    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString url = Url(QString::fromLatin1(row.offeredPath));
        const QString target = m_work.filePath(QStringLiteral("got%1.flv").arg(n++));
        QByteArray out;
        ASSERT_EQ(test::RunProgram(test::BuiltProgramDir() + QStringLiteral("reelcatch-cli"),
                      { QStringLiteral("download"), url, target }, &out),
            0)
            << out.toStdString();
        QFile got(target);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_TRUE(got.readAll() == Served(row.name));
    }
}

TEST_F(ReplayProbeTest, ProbeOfALargeFileReadsOnlyItsHeaders)
{
    constexpr qint64 size = 300LL * 1024 * 1024;
    Serve("big.flv", size, true); // sparse: no room taken on disk
    PcapWriter pcap;
    Exchange(pcap, 43000, "/big.flv", "video/x-flv", size);
    EXPECT_EQ(Offers(pcap),
        QStringList { Url(QStringLiteral("/big.flv")) + QStringLiteral("\t\tFile Size:300.00MB") });
    // "combined" format: ... "GET /big.flv HTTP/1.1" status body_bytes_sent ...
    const QList<QByteArray> lines = Logged("/big.flv");
    ASSERT_EQ(lines.size(), 1);
    const QByteArray after = lines[0].mid(lines[0].indexOf("HTTP/1.1\" ") + 10);
    const QList<QByteArray> fields = after.split(' ');
    ASSERT_GE(fields.size(), 2);
    bool ok = false;
    const qint64 bodyBytes = fields[1].toLongLong(&ok);
    ASSERT_TRUE(ok) << lines[0].toStdString();
    RecordProperty("body_bytes_sent", std::to_string(bodyBytes));
    EXPECT_LT(bodyBytes, 256 * 1024);
}

// What a page controls (a body, a header of its own choosing) makes the program fetch
// nothing: none of the crafted forms leads to an offer or a probe at the second server. A
// real redirect to that server is offered, and the first site's Cookie does not go along:
// the second server refuses any request that carries one.
TEST_F(ReplayProbeTest, PageContentNamesNoAddressAndTheCookieStaysWithItsHost)
{
    QTemporaryDir otherWww, otherWork;
    ASSERT_TRUE(QDir(otherWww.path()).mkpath(QStringLiteral("media")));
    const QString otherLog = otherWork.filePath(QStringLiteral("access.log"));
    test::NginxServer other;
    ASSERT_TRUE(other.Start(otherWww.path(), false, {},
        QStringLiteral(
            "  access_log %1;\n  location /media/ { if ($http_cookie) { return 403; } }\n")
            .arg(otherLog)))
        << other.ErrorText().toStdString();
    const QByteArray p1 = QByteArray::number(m_nginx.HttpPort());
    const QByteArray p2 = QByteArray::number(other.HttpPort());
    const QByteArray elsewhere = "127.0.0.1:" + p2;
    struct Form
    {
        const char *name;
        QByteArray file; // served by the second server
        QByteArray request; // the client's request
        QList<QByteArray> answer; // the server's segments
    };
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const Form forms[] = {
        { "a request line in a response body", "f1.flv", Request("/page1", m_nginx.HttpPort()),
            { head + "<pre>GET /media/f1.flv HTTP/1.1\r\nHost: " + elsewhere + "\r\n\r\n" } },
        { "a body segment that begins like a request", "f1b.flv",
            Request("/page1b", m_nginx.HttpPort()),
            { head, "GET /media/f1b.flv HTTP/1.1\r\nHost: " + elsewhere + "\r\n\r\n" } },
        { "a Location line in a body", "f2.flv", Request("/page2", m_nginx.HttpPort()),
            { head + "<p>\r\nLocation: http://" + elsewhere + "/media/f2.flv\r\n" } },
        { "another host header before Host", "f3.flv",
            "GET /media/f3.flv HTTP/1.1\r\nX-Forwarded-Host: " + elsewhere
                + "\r\nHost: 127.0.0.1:" + p1 + "\r\nCookie: s=1\r\n\r\n",
            {} },
        { "a real redirect to another host", "f4.flv",
            "GET /page4 HTTP/1.1\r\nHost: 127.0.0.1:" + p1 + "\r\nCookie: s=1\r\n\r\n",
            { "HTTP/1.1 302 Found\r\nLocation: http://" + elsewhere
                + "/media/f4.flv\r\nContent-Length: 0\r\n\r\n" } },
    };
    PcapWriter pcap;
    quint16 port = 44000;
    qint64 size = 700001;
    for (const Form &form : forms) {
        QFile media(otherWww.filePath(QStringLiteral("media/") + QString::fromLatin1(form.file)));
        ASSERT_TRUE(media.open(QIODevice::WriteOnly));
        media.write(QByteArray(size++, 'v'));
        media.close();
        PcapWriter::Connection c = pcap.Open(port++, m_nginx.HttpPort());
        pcap.ClientSends(c, form.request);
        for (const QByteArray &segment : form.answer)
            pcap.ServerSends(c, segment);
    }

    const QStringList offers = Offers(pcap);
    QStringList elsewhereOffers;
    for (const QString &offer : offers) {
        if (offer.startsWith(QStringLiteral("http://") + QString::fromLatin1(elsewhere)))
            elsewhereOffers << offer;
    }
    EXPECT_EQ(elsewhereOffers.join(QLatin1Char('\n')).toStdString(),
        (other.HttpUrl(QStringLiteral("/media/f4.flv")) + QStringLiteral("\t\tFile Size:0.67MB"))
            .toStdString());
    QFile log(otherLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray requests = log.readAll();
    for (const Form &form : forms) {
        const bool asked = requests.contains("GET /media/" + form.file + " ");
        EXPECT_EQ(asked, form.file == "f4.flv") << form.name;
    }
    EXPECT_FALSE(requests.contains("\" 403 ")) << "a request carried the first site's Cookie:\n"
                                               << requests.toStdString();
}

} // namespace
} // namespace rc

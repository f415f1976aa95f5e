#include "streams/StreamRoad.h"

#include "download/TransferThread.h"
#include "streams/AddressPolicy.h"
#include "streams/FragmentRules.h"
#include "streams/ManifestText.h"
#include "streams/StreamUrl.h"
#include "support/OwnRequests.h"

#include <curl/curl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rc::streams {
namespace {

constexpr int kMaxRedirects = 10;
constexpr std::int64_t kProgressEveryMs = 100;
// A registration in the own-request registry is renewed this often while a read goes on.
constexpr std::int64_t kRegisterEveryMs = 5000;

std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool StartsWithNoCase(const std::string &text, const char *prefix)
{
    const std::size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

std::string Trimmed(std::string text)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

struct UrlBits
{
    std::string scheme;
    std::string host;
    int port = 0;
    bool valid = false;
};

UrlBits BitsOf(const std::string &url)
{
    UrlBits bits;
    CURLU *u = curl_url();
    if (!u)
        return bits;
    char *scheme = nullptr;
    char *host = nullptr;
    char *port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        bits.scheme = LowerAscii(scheme);
        bits.host = LowerAscii(host);
        bits.port = std::atoi(port);
        bits.valid = true;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return bits;
}

bool SameOrigin(const UrlBits &a, const UrlBits &b)
{
    return a.valid && b.valid && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// location read against base; empty when it cannot be.
std::string Resolved(const std::string &base, const std::string &location)
{
    CURLU *u = curl_url();
    std::string out;
    char *text = nullptr;
    if (u && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK
        && curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK
        && curl_url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text)
        out = text;
    curl_free(text);
    curl_url_cleanup(u);
    return out;
}

std::string SchemeOf(const std::string &url)
{
    const std::size_t colon = url.find(':');
    return LowerAscii(url.substr(0, std::min<std::size_t>(colon, 32)));
}

RoadAnswer Failure(RunFailure kind, std::string text, bool final = false, int status = 0)
{
    RoadAnswer answer;
    answer.result = RunResult::Failed(kind, std::move(text), status);
    answer.final = final;
    return answer;
}

} // namespace

FileProblem CreatePieceFile(const FolderFiles &folder, const std::string &name, UniqueFd &out)
{
    const std::string part = name + ".tmp";
    folder.Remove(part);
    return folder.CreateNew(part, out, 0600);
}

FileProblem CommitPieceFile(const FolderFiles &folder, const std::string &name)
{
    return folder.Rename(name + ".tmp", name);
}

void DropPieceFile(const FolderFiles &folder, const std::string &name)
{
    folder.Remove(name + ".tmp");
}

// The road's working state; lives on the road's thread only.
struct StreamRoad::Loop
{
    struct Xfer
    {
        Loop *loop = nullptr;
        CURL *easy = nullptr;
        curl_slist *headers = nullptr;
        curl_slist *resolve = nullptr;
        RoadRequest req;
        Done done;
        std::uint64_t generation = 0;
        std::string url; // this hop's
        UrlBits bits;
        int redirects = 0;
        int status = 0;
        std::string location;
        std::int64_t seen = 0; // body bytes of a 2xx answer so far
        bool enough = false; // a whole answer to a range request: our part is in
        std::string body;
        UniqueFd fd;
        bool fileMade = false;
        std::unique_ptr<Aes128CbcDecryptor> decryptor;
        std::string plain;
        std::int64_t lastByteMs = 0;
        std::int64_t registeredMs = 0;
        std::optional<RoadAnswer> early; // decided inside a callback
        char error[CURL_ERROR_SIZE] = {};
    };

    StreamRoad &road;
    CURLM *multi = nullptr;
    std::uint64_t session = ~std::uint64_t(0);
    std::string manifestUrl;
    UrlBits manifestBits;
    RequestHeaders headers;
    RoadSeams seams;
    std::string caBundle;
    bool manifestKnown = false;
    std::string manifestJudged; // the address the manifest's origin was judged by
    std::vector<std::unique_ptr<Xfer>> xfers;
    std::int64_t lastProgress = 0;

    explicit Loop(StreamRoad &r)
        : road(r)
    {
    }

    ~Loop()
    {
        for (auto &x : xfers)
            Drop(*x);
        xfers.clear();
        SwapMulti(nullptr);
    }

    void SwapMulti(CURLM *next)
    {
        CURLM *old = nullptr;
        {
            std::lock_guard<std::mutex> lock(road.m_lock);
            old = multi;
            multi = next;
            road.m_multi = next;
        }
        if (old)
            curl_multi_cleanup(old);
    }

    // Takes the inbox; a new stream starts from fresh connections and a fresh judgement.
    std::vector<Queued> Take()
    {
        std::vector<Queued> queued;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> lock(road.m_lock);
            queued.swap(road.m_inbox);
            if (road.m_session != session) {
                fresh = true;
                session = road.m_session;
                manifestUrl = road.m_manifestUrl;
                headers = road.m_headers;
                seams = road.m_seams;
            }
        }
        const std::uint64_t generation = road.m_generation.load();
        for (auto it = xfers.begin(); it != xfers.end();) {
            if ((*it)->generation < generation) {
                Drop(**it);
                it = xfers.erase(it);
            } else {
                ++it;
            }
        }
        if (fresh || !multi) {
            manifestBits = BitsOf(manifestUrl);
            manifestKnown = false;
            manifestJudged.clear();
            caBundle = TransferCaBundle();
            // Connections judged for another stream are not reused for this one.
            CURLM *next = curl_multi_init();
            curl_multi_setopt(next, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
            SwapMulti(next);
        }
        std::erase_if(queued, [generation](const Queued &q) { return q.generation < generation; });
        return queued;
    }

    // The rule on the address a connection is about to use; the reason why not, or empty.
    std::string Judge(const Xfer &x, const std::string &address, int port)
    {
        const std::string judged = seams.judgedAs ? seams.judgedAs(address, port) : address;
        if (!manifestKnown && SameOrigin(x.bits, manifestBits)) {
            manifestKnown = true;
            manifestJudged = judged;
        }
        // Nothing may come before the manifest's own origin was reached: judged strictly.
        const AddressVerdict verdict = manifestKnown
            ? CheckStreamAddress({ manifestJudged }, { judged })
            : CheckStreamAddress({ "192.0.2.1" }, { judged });
        return verdict.allowed ? std::string() : verdict.reason;
    }

    static curl_socket_t OpenSocket(void *user, curlsocktype, curl_sockaddr *a)
    {
        Xfer &x = *static_cast<Xfer *>(user);
        char text[INET6_ADDRSTRLEN] = {};
        int port = 0;
        if (a->family == AF_INET) {
            const auto *in = reinterpret_cast<const sockaddr_in *>(&a->addr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (a->family == AF_INET6) {
            const auto *in = reinterpret_cast<const sockaddr_in6 *>(&a->addr);
            inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
            port = ntohs(in->sin6_port);
        }
        const std::string why
            = text[0] ? x.loop->Judge(x, text, port) : std::string("not an internet address");
        if (!why.empty()) {
            if (!x.early)
                x.early = Failure(RunFailure::AddressRefused,
                    "refused address " + x.bits.host + ": " + why, true);
            return CURL_SOCKET_BAD;
        }
        return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
    }

    static size_t OnHeader(char *data, size_t size, size_t n, void *user)
    {
        Xfer &x = *static_cast<Xfer *>(user);
        x.lastByteMs = NowMs();
        const std::string line = Trimmed(std::string(data, size * n));
        if (StartsWithNoCase(line, "HTTP/")) {
            const std::size_t space = line.find(' ');
            x.status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
            x.location.clear();
        } else if (StartsWithNoCase(line, "location:")) {
            x.location = Trimmed(line.substr(9));
        }
        return size * n;
    }

    static size_t OnBody(char *data, size_t size, size_t n, void *user)
    {
        Xfer &x = *static_cast<Xfer *>(user);
        return x.loop->Body(x, data, size * n);
    }

    size_t Body(Xfer &x, const char *data, size_t size)
    {
        const std::int64_t now = NowMs();
        x.lastByteMs = now;
        road.m_bytes += static_cast<std::int64_t>(size);
        if (now - lastProgress >= kProgressEveryMs) {
            lastProgress = now;
            if (road.m_progress)
                road.m_progress();
        }
        if (now - x.registeredMs >= kRegisterEveryMs) {
            x.registeredMs = now;
            OwnRequests::Program().Register(x.url);
        }
        // Error pages and the bodies of redirects are not kept.
        if (x.status < 200 || x.status >= 300)
            return size;
        if (x.early || road.m_stop.load())
            return 0;
        const std::int64_t begin = x.seen;
        x.seen += static_cast<std::int64_t>(size);
        if (!x.req.range.Whole() && x.status == 200) {
            // A server that ignores Range sends the whole resource: our part is taken.
            const std::int64_t end = x.req.range.offset + x.req.range.length;
            const std::int64_t from = std::max(begin, x.req.range.offset);
            const std::int64_t to = std::min(x.seen, end);
            if (from < to && !Keep(x, data + (from - begin), static_cast<std::size_t>(to - from)))
                return 0;
            if (x.seen >= end) {
                x.enough = true;
                return 0;
            }
            return size;
        }
        return Keep(x, data, size) ? size : 0;
    }

    bool Keep(Xfer &x, const char *data, std::size_t size)
    {
        if (!x.req.folder) {
            if (x.body.size() + size > x.req.cap) {
                x.early = Failure(RunFailure::Other, x.req.tooLargeText, true);
                return false;
            }
            // Room for the whole cap at once: only what arrives is ever touched, and a body
            // near the cap is never held beside the copies that growing it would leave.
            if (x.body.capacity() < x.req.cap)
                x.body.reserve(x.req.cap);
            x.body.append(data, size);
            return true;
        }
        if (!x.fileMade && !MakeFile(x))
            return false;
        if (x.decryptor) {
            if (!x.decryptor->Update(std::string_view(data, size), x.plain)) {
                x.early
                    = Failure(RunFailure::Other, "a piece of the stream does not decrypt", true);
                return false;
            }
            return WriteAll(x, x.plain.data(), x.plain.size());
        }
        return WriteAll(x, data, size);
    }

    bool MakeFile(Xfer &x)
    {
        x.fileMade = true;
        if (FileProblem problem = CreatePieceFile(*x.req.folder, x.req.fileName, x.fd);
            !problem.Ok()) {
            x.early
                = Failure(problem.error == ENOSPC || problem.error == EDQUOT ? RunFailure::DiskFull
                                                                             : RunFailure::Other,
                    problem.text, true);
            return false;
        }
        if (!x.req.key.empty())
            x.decryptor = std::make_unique<Aes128CbcDecryptor>(x.req.key, x.req.iv);
        return true;
    }

    bool WriteAll(Xfer &x, const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t w = ::write(x.fd.Get(), data, size);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return WriteFailed(x, w < 0 ? errno : ENOSPC);
            data += w;
            size -= static_cast<std::size_t>(w);
        }
        return true;
    }

    bool WriteFailed(Xfer &x, int error)
    {
        x.early
            = Failure(error == ENOSPC || error == EDQUOT ? RunFailure::DiskFull : RunFailure::Other,
                std::string(std::strerror(error)) + ": "
                    + x.req.folder->PathOf(x.req.fileName + ".tmp"),
                true);
        return false;
    }

    void Setup(Xfer &x)
    {
        if (!x.easy)
            x.easy = curl_easy_init();
        else
            curl_easy_reset(x.easy);
        CURL *e = x.easy;
        x.bits = BitsOf(x.url);
        x.status = 0;
        x.location.clear();
        x.seen = 0;
        x.enough = false;
        x.error[0] = 0;
        curl_easy_setopt(e, CURLOPT_URL, x.url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Redirects are followed here, each hop with its own Cookie decision.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // Straight to the server: the address judged is the server's own.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, x.error);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Loop::OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Loop::OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Loop::OpenSocket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &x);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(x.req.stallMs));
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 0L);
        if (!caBundle.empty()) {
            curl_blob blob { caBundle.data(), caBundle.size(), CURL_BLOB_NOCOPY };
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        }
        if (x.resolve)
            curl_slist_free_all(x.resolve);
        x.resolve = nullptr;
        if (seams.resolve && x.bits.valid) {
            std::string entry = x.bits.host + ":" + std::to_string(x.bits.port) + ":";
            const std::vector<std::string> addresses = seams.resolve(x.bits.host);
            for (std::size_t i = 0; i < addresses.size(); ++i)
                entry += (i ? "," : "")
                    + (addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]"
                                                                   : addresses[i]);
            if (!addresses.empty()) {
                x.resolve = curl_slist_append(nullptr, entry.c_str());
                curl_easy_setopt(e, CURLOPT_RESOLVE, x.resolve);
            }
        }
        if (x.headers)
            curl_slist_free_all(x.headers);
        x.headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
        if (!headers.referer.empty())
            x.headers = curl_slist_append(x.headers, ("Referer: " + headers.referer).c_str());
        // As every other transfer of the program: a page's own, else a browser's plain one.
        x.headers = curl_slist_append(x.headers,
            ("User-Agent: "
                + (headers.userAgent.empty() ? std::string("Mozilla/5.0") : headers.userAgent))
                .c_str());
        // The page's session belongs to the page's own server: a piece on any other origin
        // (a CDN, another port) is fetched without it.
        if (!headers.cookie.empty() && SameOrigin(x.bits, manifestBits))
            x.headers = curl_slist_append(x.headers, ("Cookie: " + headers.cookie).c_str());
        if (!x.req.range.Whole())
            x.headers = curl_slist_append(x.headers,
                ("Range: bytes=" + std::to_string(x.req.range.offset) + "-"
                    + std::to_string(x.req.range.offset + x.req.range.length - 1))
                    .c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, x.headers);
        OwnRequests::Program().Register(x.url);
        x.registeredMs = x.lastByteMs = NowMs();
        curl_multi_add_handle(multi, e);
    }

    void Start(Queued queued)
    {
        auto x = std::make_unique<Xfer>();
        x->loop = this;
        x->req = std::move(queued.request);
        x->done = std::move(queued.done);
        x->generation = queued.generation;
        x->url = x->req.url;
        if (!IsFetchableUrl(x->url)) {
            x->done(Failure(RunFailure::AddressRefused,
                "refused an address that is not http or https (" + SchemeOf(x->url) + ":)", true));
            return;
        }
        Setup(*x);
        xfers.push_back(std::move(x));
    }

    // Closes the request's file and handle; a file in part goes.
    void Drop(Xfer &x)
    {
        if (x.fileMade) {
            x.fd.Reset();
            DropPieceFile(*x.req.folder, x.req.fileName);
            x.fileMade = false;
        }
        if (x.easy) {
            if (multi)
                curl_multi_remove_handle(multi, x.easy);
            curl_easy_cleanup(x.easy);
            x.easy = nullptr;
        }
        curl_slist_free_all(x.headers);
        x.headers = nullptr;
        curl_slist_free_all(x.resolve);
        x.resolve = nullptr;
    }

    RoadAnswer FailureOf(const Xfer &x, CURLcode code)
    {
        const std::string words = x.error[0] ? x.error : curl_easy_strerror(code);
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return Failure(RunFailure::HostNotFound, "Host " + x.bits.host + " not found");
        case CURLE_COULDNT_CONNECT:
            return Failure(RunFailure::ConnectionRefused, "Connection refused (" + words + ")");
        case CURLE_OPERATION_TIMEDOUT:
            return Failure(
                RunFailure::TimedOut, "no data for " + std::to_string(x.req.stallMs / 1000) + " s");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CONNECT_ERROR:
            // Trying again cannot make a certificate trusted.
            return Failure(RunFailure::TlsUntrusted,
                "certificate not trusted: " + x.bits.host + " (" + words + ")", true);
        default:
            return Failure(RunFailure::ConnectionLost, words);
        }
    }

    // A request ended: a redirect goes on, anything else is answered.
    void Finished(std::unique_ptr<Xfer> &owned, CURLcode code)
    {
        Xfer &x = *owned;
        curl_multi_remove_handle(multi, x.easy);
        RoadAnswer answer;
        bool again = false;
        if (x.early) {
            answer = *x.early;
        } else if (x.enough) {
            answer = RoadAnswer {};
        } else if (code != CURLE_OK) {
            answer = FailureOf(x, code);
        } else if (x.status >= 300 && x.status < 400 && !x.location.empty()) {
            const std::string next = Resolved(x.url, x.location);
            if (++x.redirects > kMaxRedirects) {
                answer = Failure(RunFailure::Other, "too many redirects", true);
            } else if (!IsFetchableUrl(next)) {
                answer = Failure(RunFailure::AddressRefused,
                    "refused an address that is not http or https (" + SchemeOf(next) + ":)", true);
            } else {
                x.url = next;
                again = true;
            }
        } else if (x.status != 200 && x.status != 206) {
            answer = Failure(
                RunFailure::HttpStatus, "HTTP " + std::to_string(x.status), false, x.status);
        }
        if (again) {
            Setup(x);
            return;
        }
        if (answer.result.IsCompleted() && x.req.folder) {
            if (!x.fileMade)
                MakeFile(x); // an empty piece
            if (x.decryptor && !x.early && !x.decryptor->Final(x.plain))
                x.early
                    = Failure(RunFailure::Other, "a piece of the stream does not decrypt", true);
            else if (x.decryptor && !x.early)
                WriteAll(x, x.plain.data(), x.plain.size());
            if (x.fd.Valid() && ::close(x.fd.Release()) != 0 && !x.early)
                WriteFailed(x, errno);
            if (!x.early)
                if (FileProblem problem = CommitPieceFile(*x.req.folder, x.req.fileName);
                    !problem.Ok())
                    x.early = Failure(RunFailure::Other, problem.text, true);
            if (x.early)
                answer = *x.early;
            else
                x.fileMade = false; // it is the piece now: Drop leaves it
        }
        if (answer.result.IsCompleted())
            answer.body = std::move(x.body);
        Done done = std::move(x.done);
        Drop(x);
        owned.reset();
        done(std::move(answer));
    }

    void Go()
    {
        while (!road.m_stop.load()) {
            for (Queued &q : Take())
                Start(std::move(q));
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE)
                    continue;
                for (auto &x : xfers) {
                    if (x && x->easy == m->easy_handle) {
                        Finished(x, m->data.result);
                        break;
                    }
                }
            }
            const std::int64_t now = NowMs();
            std::int64_t wake = now + 1000;
            for (auto &x : xfers) {
                if (!x)
                    continue;
                const std::int64_t deadline = x->lastByteMs + x->req.stallMs;
                if (deadline <= now)
                    Finished(x, CURLE_OPERATION_TIMEDOUT);
                else
                    wake = std::min(wake, deadline);
            }
            std::erase_if(xfers, [](const std::unique_ptr<Xfer> &x) { return !x; });
            curl_multi_poll(multi, nullptr, 0,
                static_cast<int>(std::clamp<std::int64_t>(wake - now, 0, 1000)), nullptr);
        }
    }
};

StreamRoad::StreamRoad() = default;

StreamRoad::~StreamRoad()
{
    StopTransferLoop(m_stop, m_lock, m_multi, m_thread);
}

void StreamRoad::SetSeams(RoadSeams seams)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_seams = std::move(seams);
    ++m_session; // taken with the next request
}

void StreamRoad::SetProgress(std::function<void()> progress)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_progress = std::move(progress);
}

void StreamRoad::Prepare(const std::string &manifestUrl, const RequestHeaders &headers)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_manifestUrl = manifestUrl;
    m_headers = headers;
    ++m_session;
    ++m_generation;
    m_inbox.clear();
    WakeTransferLoop(m_multi);
}

void StreamRoad::AbandonAll()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_generation;
    m_inbox.clear();
    WakeTransferLoop(m_multi);
}

void StreamRoad::Get(RoadRequest request, Done done)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_inbox.push_back({ std::move(request), std::move(done), m_generation.load() });
    if (!m_thread.joinable()) {
        TransferGlobalInit();
        m_thread = std::thread([this] { run(); });
    } else {
        WakeTransferLoop(m_multi);
    }
}

void StreamRoad::run()
{
    Loop loop(*this);
    loop.Go();
}

} // namespace rc::streams

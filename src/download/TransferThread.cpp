#include "download/TransferThread.h"

#include "support/FolderFiles.h"
#include "support/OwnRequests.h"
#include "support/SystemFailure.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rc {
namespace {

// A file smaller than this is fetched on one connection: the extra requests cost more
// than they win.
constexpr std::int64_t kMinimumSplitSize = 16 << 20;
// curl hands the body over in blocks of up to this size; each is written as it comes.
constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr std::int64_t kStateEveryMs = 2000;
constexpr std::int64_t kProgressEveryMs = 100;
// A file that keeps changing under us is reported, not fetched for ever.
constexpr int kMaxRestarts = 3;

std::int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string Trimmed(std::string text)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

bool StartsWithNoCase(const std::string &text, const char *prefix)
{
    const std::size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

std::string HostOf(const std::string &url)
{
    CURLU *u = curl_url();
    std::string host;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char *h = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK && h) {
            host = h;
            curl_free(h);
        }
    }
    curl_url_cleanup(u);
    return host;
}

// The response headers of one answer (the last one after redirects).
struct Answer
{
    int status = 0;
    std::string reason;
    std::int64_t contentLength = -1;
    std::int64_t rangeStart = -1;
    std::int64_t rangeTotal = -1; // "*" or none: -1
    std::string etag;
    std::string lastModified;
    bool hasLocation = false;
    std::string location;
    bool complete = false; // the blank line after the headers has been seen

    void Reset() { *this = Answer(); }
    void ReadLine(const std::string &raw)
    {
        const std::string line = Trimmed(raw);
        if (StartsWithNoCase(line, "HTTP/")) {
            Reset();
            std::istringstream in(line);
            std::string version;
            in >> version >> status;
            std::getline(in, reason);
            reason = Trimmed(reason);
            return;
        }
        if (line.empty()) {
            complete = true;
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            return;
        const std::string name = line.substr(0, colon);
        const std::string value = Trimmed(line.substr(colon + 1));
        if (strcasecmp(name.c_str(), "content-length") == 0) {
            contentLength = std::strtoll(value.c_str(), nullptr, 10);
        } else if (strcasecmp(name.c_str(), "content-range") == 0) {
            // "bytes 100-199/1000"
            const std::size_t space = value.find(' ');
            const std::size_t slash = value.find('/');
            if (space != std::string::npos)
                rangeStart = std::strtoll(value.c_str() + space + 1, nullptr, 10);
            if (slash != std::string::npos && value.compare(slash + 1, 1, "*") != 0)
                rangeTotal = std::strtoll(value.c_str() + slash + 1, nullptr, 10);
        } else if (strcasecmp(name.c_str(), "etag") == 0) {
            etag = value;
        } else if (strcasecmp(name.c_str(), "last-modified") == 0) {
            lastModified = value;
        } else if (strcasecmp(name.c_str(), "location") == 0) {
            hasLocation = true;
            location = value;
        }
    }
    bool IsRedirect() const { return status >= 300 && status < 400 && hasLocation; }
};

bool Retryable(const RunResult &r)
{
    return r.failure == RunFailure::ConnectionLost || r.failure == RunFailure::TimedOut
        || (r.failure == RunFailure::HttpStatus && r.httpStatus >= 500);
}

} // namespace

void TransferGlobalInit()
{
    static const bool once = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)once;
}

bool WriteStateFile(const std::string &statePath, const ResumeState &state)
{
    // The temporary name is short and fixed in length, so it is never refused where the
    // control file's own name is accepted.
    const std::size_t slash = statePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : statePath.substr(0, slash);
    std::string temp = folder + "/.rcstate.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const std::string text = state.Serialize();
    const char *p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), statePath.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

std::optional<ResumeState> ReadStateFile(const std::string &statePath)
{
    const PathParts parts = SplitPath(statePath);
    FolderFiles folder;
    if (!FolderFiles::Open(parts.folder, folder).Ok())
        return std::nullopt;
    return ReadStateFileIn(folder, parts.name).state;
}

// One run's working state; lives on the transfer thread only.
struct TransferThread::Run
{
    enum class Phase { Idle, Running, Waiting };
    struct Conn
    {
        Run *run = nullptr;
        int id = 0;
        CURL *easy = nullptr;
        curl_slist *headers = nullptr;
        Phase phase = Phase::Idle;
        std::int64_t waitUntil = 0;
        bool discovery = false; // the first request of a fresh file: learns length and ranges
        bool judged = false; // the answer's headers were accepted: the body may be written
        bool cut = false; // the piece ended before the answer did (its end was taken over)
        bool refused = false; // the answer is not to be written (an error page, another file)
        bool started = false; // since the last start from zero
        std::int64_t lastByteMs = 0; // when the server last sent anything
        Answer answer;
        RunResult failure; // why the request ended early, when it did
        char error[CURL_ERROR_SIZE] = {};
    };

    TransferThread &owner;
    const TransferRequest &req;
    CURLM *multi = nullptr;
    std::vector<Conn> conns;
    ResumeState state;
    std::optional<RangeSplitter> splitter;
    bool unknownLength = false; // a body without a length: one connection, from 0
    std::int64_t streamNext = 0; // where such a body goes on
    int retriesUsed = 0;
    int restarts = 0;
    bool restartWanted = false;
    bool restartCounts = true; // the restart is for a changed file (bounded), not a range refusal
    std::optional<RunResult> fatal;
    std::int64_t lastState = 0;
    std::int64_t lastProgress = 0;
    std::int64_t reportedDone = -1;
    bool probeAnswered = false;
    bool splittable = false; // the server answers ranges and the file is large enough
    bool plainDiscovery = false; // ask for the file without a range (it refused "0-")

    Run(TransferThread &o, const TransferRequest &r)
        : owner(o)
        , req(r)
    {
    }

    std::int64_t Done() const
    {
        if (unknownLength)
            return streamNext;
        std::int64_t done = state.DoneBytes();
        for (const Conn &c : conns) {
            if (splitter)
                if (const auto *p = splitter->Current(c.id))
                    done += p->next - p->begin;
        }
        return done;
    }

    // The state as it is this moment: completed ranges plus what each connection wrote.
    ResumeState Snapshot() const
    {
        ResumeState s = state;
        if (splitter) {
            for (const Conn &c : conns)
                if (const auto *p = splitter->Current(c.id))
                    s.MarkDone(p->begin, p->next);
        }
        return s;
    }

    void SaveState()
    {
        lastState = NowMs();
        if (req.probe || unknownLength || state.totalLength <= 0)
            return;
        WriteStateFile(req.statePath, Snapshot());
    }

    void Report(bool force)
    {
        const std::int64_t now = NowMs();
        const std::int64_t done = Done();
        owner.m_doneBytes = done;
        owner.m_totalBytes = unknownLength ? 0 : state.totalLength;
        if (!force && (now - lastProgress < kProgressEveryMs || done == reportedDone))
            return;
        lastProgress = now;
        reportedDone = done;
        owner.m_sink.OnProgress(done, unknownLength ? 0 : state.totalLength);
    }

    static size_t OnHeader(char *data, size_t size, size_t n, void *user)
    {
        Conn &c = *static_cast<Conn *>(user);
        c.lastByteMs = NowMs();
        c.answer.ReadLine(std::string(data, size * n));
        if (c.answer.complete && c.answer.IsRedirect())
            RegisterRedirect(c);
        if (c.answer.complete && !c.answer.IsRedirect() && c.answer.status >= 200)
            if (!c.run->Judge(c))
                return 0; // ends this request (CURLE_WRITE_ERROR)
        return size * n;
    }

    // The request curl is about to send to the redirect's target is the program's own too:
    // registered before it goes out, so that a capture never offers it (see OwnRequests).
    static void RegisterRedirect(Conn &c)
    {
        char *current = nullptr;
        if (curl_easy_getinfo(c.easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current)
            return;
        CURLU *url = curl_url();
        if (!url)
            return;
        char *target = nullptr;
        if (curl_url_set(url, CURLUPART_URL, current, 0) == CURLUE_OK
            && curl_url_set(url, CURLUPART_URL, c.answer.location.c_str(), 0) == CURLUE_OK
            && curl_url_get(url, CURLUPART_URL, &target, 0) == CURLUE_OK && target) {
            OwnRequests::Program().Register(target);
        }
        curl_free(target);
        curl_url_cleanup(url);
    }

    static size_t OnBody(char *data, size_t size, size_t n, void *user)
    {
        Conn &c = *static_cast<Conn *>(user);
        c.lastByteMs = NowMs();
        return c.run->Write(c, data, size * n);
    }

    // Decides, at the end of an answer's headers, what its body is. False: drop it.
    bool Judge(Conn &c)
    {
        if (c.judged)
            return true;
        c.judged = true;
        const Answer &a = c.answer;
        if (a.status == 416 && !req.probe) {
            // The range lies beyond the file: it is shorter now (another file), or empty.
            c.refused = true;
            if (c.discovery) {
                plainDiscovery = true;
            } else {
                restartWanted = true;
                restartCounts = true;
            }
            return false;
        }
        if (a.status < 200 || a.status >= 300) {
            c.refused = true;
            std::string text = "The server answered with status " + std::to_string(a.status);
            if (!a.reason.empty())
                text += " " + a.reason;
            c.failure = RunResult::Failed(RunFailure::HttpStatus, text, a.status);
            return false;
        }
        if (req.probe) {
            std::int64_t size = 0;
            if (a.status == 206)
                size = std::max<std::int64_t>(0, a.rangeTotal);
            else
                size = std::max<std::int64_t>(0, a.contentLength);
            owner.m_totalBytes = size;
            probeAnswered = true;
            owner.m_sink.OnProgress(0, size);
            c.refused = true;
            return false; // the headers said all there is to say
        }
        if (c.discovery)
            return Discover(c);
        if (ResumeVerdict::Restart
                == JudgeRangeAnswer(state,
                    RangeAnswer { a.status, a.status == 206 ? a.rangeTotal : a.contentLength,
                        a.etag, a.lastModified })
            || (a.status == 206 && splitter && splitter->Current(c.id)
                && a.rangeStart != splitter->Current(c.id)->next)) {
            c.refused = true;
            restartWanted = true;
            // A server that names no validator and sends the whole file again simply does
            // not serve ranges; anything else means the file changed under us.
            restartCounts = !(a.status == 200 && state.etag.empty() && state.lastModified.empty());
            return false;
        }
        return true;
    }

    // The first answer of a fresh file: its length, its validators, whether it can be split.
    bool Discover(Conn &c)
    {
        const Answer &a = c.answer;
        // The question was for the file from its first byte: bytes from anywhere else are
        // not its start, whatever follows them. A failed request, to be asked again.
        if (a.status == 206 && a.rangeStart != 0) {
            c.refused = true;
            c.failure = RunResult::Failed(RunFailure::ConnectionLost,
                a.rangeStart < 0 ? std::string("The server answered a range without saying which")
                                 : "The server answered with the bytes from "
                        + std::to_string(a.rangeStart) + " instead of from 0");
            return false;
        }
        state.etag = a.etag;
        state.lastModified = a.lastModified;
        state.done.clear();
        if (a.status == 206 && a.rangeTotal >= 0) {
            state.totalLength = a.rangeTotal;
        } else if (a.status == 200 && a.contentLength >= 0) {
            state.totalLength = a.contentLength;
        } else {
            unknownLength = true;
            state.totalLength = 0;
            streamNext = 0;
            return true;
        }
        // Only a server that answers ranges gets more than one connection.
        const int n = a.status == 206 && state.totalLength >= kMinimumSplitSize
            ? std::max(1, req.connections)
            : 1;
        splittable = n > 1;
        Reserve();
        splitter.emplace(state.Missing(), n);
        if (!state.Missing().empty())
            splitter->Take(c.id); // this answer's body is the first piece
        SaveState();
        return true;
    }

    // Connections writing at several offsets at once make the file system allocate the
    // file in scattered pieces, which costs a disk more than the extra connections win;
    // reserving the whole length first keeps it in one run, and a disk too small for it
    // fails now rather than after most of the bytes were fetched.
    void Reserve()
    {
        if (!splittable || state.totalLength <= 0)
            return;
        if (::fallocate(req.partFd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(state.totalLength))
                != 0
            && errno == ENOSPC)
            fatal = RunResult::Failed(
                FailureOfErrno(ENOSPC), std::string(std::strerror(ENOSPC)) + ": " + req.partPath);
    }

    size_t Write(Conn &c, const char *data, size_t size)
    {
        if (c.refused || fatal || owner.m_stop.load())
            return 0;
        std::int64_t at = 0;
        std::size_t take = size;
        if (unknownLength) {
            at = streamNext;
        } else {
            const auto *p = splitter ? splitter->Current(c.id) : nullptr;
            if (!p)
                return 0;
            at = p->next;
            take = static_cast<std::size_t>(std::min<std::int64_t>(p->end - p->next, take));
        }
        std::size_t written = 0;
        while (written < take) {
            const ssize_t w = ::pwrite(req.partFd, data + written, take - written,
                static_cast<off_t>(at + static_cast<std::int64_t>(written)));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                const int error = w < 0 ? errno : ENOSPC;
                fatal = RunResult::Failed(
                    FailureOfErrno(error), std::string(std::strerror(error)) + ": " + req.partPath);
                return 0;
            }
            written += static_cast<std::size_t>(w);
        }
        if (unknownLength)
            streamNext += static_cast<std::int64_t>(take);
        else
            splitter->Advance(c.id, at + static_cast<std::int64_t>(take));
        Report(false);
        if (take < size) {
            c.cut = true; // another connection fetches the rest
            return 0;
        }
        return size;
    }

    void Setup(Conn &c, const std::string &range, bool ifRange)
    {
        if (!c.easy)
            c.easy = curl_easy_init();
        else
            curl_easy_reset(c.easy);
        CURL *e = c.easy;
        curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
        // Never from https down to http.
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
            StartsWithNoCase(req.url, "https:") ? "https" : "http,https");
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c.error);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Run::OnHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &c);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Run::OnBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &c);
        // Stalls are timed by the loop itself (no byte for the policy's time), connecting
        // included; curl's own speed check averages over seconds and would be late.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.policy.stallMs));
        // Each connection its own: a server that limits each connection is the point.
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 0L);
        if (!req.caBundle.empty()) {
            curl_blob blob { const_cast<char *>(req.caBundle.data()), req.caBundle.size(),
                CURL_BLOB_NOCOPY };
            curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
        }
        if (c.headers)
            curl_slist_free_all(c.headers);
        c.headers = nullptr;
        // Files are saved exactly as served, and the announced length is the body's length.
        c.headers = curl_slist_append(c.headers, "Accept-Encoding: identity");
        c.headers = curl_slist_append(c.headers,
            ("User-Agent: "
                + (req.headers.userAgent.empty() ? std::string("Mozilla/5.0")
                                                 : req.headers.userAgent))
                .c_str());
        if (!req.headers.referer.empty())
            c.headers = curl_slist_append(c.headers, ("Referer: " + req.headers.referer).c_str());
        // A custom Cookie header goes to the first host only: a redirect elsewhere drops it.
        if (!req.headers.cookie.empty())
            c.headers = curl_slist_append(c.headers, ("Cookie: " + req.headers.cookie).c_str());
        if (!range.empty())
            c.headers = curl_slist_append(c.headers, ("Range: bytes=" + range).c_str());
        if (ifRange) {
            const std::string validator = IfRangeValidator(state);
            if (!validator.empty())
                c.headers = curl_slist_append(c.headers, ("If-Range: " + validator).c_str());
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, c.headers);
        c.answer.Reset();
        c.judged = false;
        c.cut = false;
        c.refused = false;
        c.failure = RunResult::Completed();
        c.error[0] = 0;
        curl_multi_add_handle(multi, e);
        c.phase = Phase::Running;
        c.started = true;
        c.lastByteMs = NowMs();
        int running = 0;
        for (const Conn &o : conns)
            running += o.phase == Phase::Running;
        if (running > owner.m_peakConnections.load())
            owner.m_peakConnections = running;
    }

    void StartDiscovery(Conn &c)
    {
        c.discovery = true;
        // With several connections allowed, ask for a range at once: a 206 tells that the
        // file can be split, and its body is the first piece either way.
        Setup(c, req.connections > 1 && !plainDiscovery ? "0-" : "", false);
    }

    // Gives connection c its next piece, or leaves it idle when nothing is left.
    void StartNext(Conn &c)
    {
        c.discovery = false;
        if (!splitter)
            return;
        const auto *current = splitter->Current(c.id);
        if (!current || current->Left() <= 0) {
            if (current)
                state.MarkDone(current->begin, current->next);
            if (!splitter->Take(c.id)) {
                c.phase = Phase::Idle;
                return;
            }
        }
        const auto *p = splitter->Current(c.id);
        Setup(c, std::to_string(p->next) + "-" + std::to_string(p->end - 1), true);
    }

    void Detach(Conn &c)
    {
        if (c.phase == Phase::Running)
            curl_multi_remove_handle(multi, c.easy);
        c.phase = Phase::Idle;
    }

    RunResult FailureOf(Conn &c, CURLcode code)
    {
        if (!c.failure.IsCompleted())
            return c.failure;
        const std::string words = c.error[0] ? c.error : curl_easy_strerror(code);
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return RunResult::Failed(
                RunFailure::HostNotFound, "Host " + HostOf(req.url) + " not found");
        case CURLE_COULDNT_CONNECT:
            return RunResult::Failed(
                RunFailure::ConnectionRefused, "Connection refused (" + words + ")");
        case CURLE_OPERATION_TIMEDOUT:
            return RunResult::Failed(RunFailure::TimedOut,
                "Connection timed out: no data for "
                    + std::to_string((req.policy.stallMs + 999) / 1000) + " s (" + words + ")");
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            return RunResult::Failed(
                RunFailure::TlsUntrusted, "The certificate is not trusted (" + words + ")");
        case CURLE_UNSUPPORTED_PROTOCOL:
            return RunResult::Failed(RunFailure::Other, "Redirect refused (" + words + ")");
        case CURLE_TOO_MANY_REDIRECTS:
            return RunResult::Failed(RunFailure::Other, words);
        default:
            break;
        }
        const std::int64_t done = Done();
        std::string text = "The connection closed";
        if (!unknownLength && state.totalLength > 0)
            text += " after " + std::to_string(done) + " of " + std::to_string(state.totalLength)
                + " bytes";
        return RunResult::Failed(RunFailure::ConnectionLost, text + " (" + words + ")");
    }

    // A request has ended; decides what comes next for its connection.
    void Finished(Conn &c, CURLcode code)
    {
        Detach(c);
        if (fatal)
            return;
        if (req.probe) {
            if (!probeAnswered)
                fatal = code == CURLE_OK && c.failure.IsCompleted()
                    ? RunResult::Failed(RunFailure::Other, "The server sent no answer")
                    : FailureOf(c, code);
            return;
        }
        if (restartWanted)
            return;
        if (c.discovery && plainDiscovery && c.refused && c.failure.IsCompleted()) {
            StartDiscovery(c);
            return;
        }
        const bool wroteAll = code == CURLE_OK && c.judged && !c.refused;
        if (unknownLength) {
            if (wroteAll)
                return; // the body ended: that was all of it
        } else if (const auto *p = splitter ? splitter->Current(c.id) : nullptr) {
            if (p->Left() == 0 || (c.cut && !c.refused)) {
                StartNext(c);
                return;
            }
            if (wroteAll) // the answer ended before the piece did
                c.failure = FailureOf(c, CURLE_PARTIAL_FILE);
        } else if (wroteAll) {
            return; // an empty file
        }
        RunResult failure = FailureOf(c, code);
        if (!Retryable(failure)
            || retriesUsed >= static_cast<int>(req.policy.retryWaitsMs.size())) {
            fatal = failure;
            return;
        }
        c.phase = Phase::Waiting;
        c.waitUntil = NowMs() + req.policy.retryWaitsMs[static_cast<std::size_t>(retriesUsed++)];
        c.failure = failure;
    }

    void Retry(Conn &c)
    {
        if (unknownLength || !splitter) {
            // Nothing to continue from: the whole file again.
            Restart(false);
            return;
        }
        StartNext(c);
    }

    // Forgets every byte and asks for the file again.
    void Restart(bool changedOnServer)
    {
        for (Conn &c : conns) {
            Detach(c);
            c.started = false;
        }
        restartWanted = false;
        if (changedOnServer && ++restarts > kMaxRestarts) {
            fatal = RunResult::Failed(
                RunFailure::ChangedOnServer, "The file kept changing on the server");
            return;
        }
        if (::ftruncate(req.partFd, 0) != 0) {
            fatal = RunResult::Failed(FailureOfErrno(errno), std::strerror(errno));
            return;
        }
        ::unlink(req.statePath.c_str());
        const std::string url = state.url;
        state = ResumeState();
        state.url = url;
        splitter.reset();
        splittable = false;
        unknownLength = false;
        streamNext = 0;
        owner.m_resumedBytes = 0;
        StartDiscovery(conns[0]);
    }

    RunResult Go()
    {
        multi = curl_multi_init();
        owner.m_multi = multi;
        // Separate connections, never streams of one: each one is what a server limits.
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
        const int n = req.probe ? 1 : std::clamp(req.connections, 1, 16);
        conns.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            conns[i].run = this;
            conns[i].id = i;
        }
        state.url = req.url;
        if (req.probe) {
            Setup(conns[0], "0-0", false);
        } else if (req.resume && req.resume->totalLength > 0 && !req.resume->Complete()) {
            state = *req.resume;
            owner.m_resumedBytes = state.DoneBytes();
            Report(true);
            splittable = n > 1 && state.totalLength >= kMinimumSplitSize;
            Reserve();
            splitter.emplace(state.Missing(), splittable ? n : 1);
            // The first connection checks that the file is still the same; the others
            // follow once it has.
            StartNext(conns[0]);
        } else {
            StartDiscovery(conns[0]);
        }
        lastState = NowMs();

        while (!owner.m_stop.load() && !fatal) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg *m = curl_multi_info_read(multi, &left)) {
                if (m->msg != CURLMSG_DONE)
                    continue;
                for (Conn &c : conns) {
                    if (c.easy == m->easy_handle) {
                        Finished(c, m->data.result);
                        break;
                    }
                }
                if (fatal || restartWanted)
                    break;
            }
            if (owner.m_stop.load() || fatal)
                break;
            if (restartWanted) {
                Restart(restartCounts);
                continue;
            }
            if (req.probe && probeAnswered)
                return RunResult::Completed();
            // The file is known to be the one it was (a first answer accepted): the other
            // connections may start.
            if (splittable && conns[0].judged && !conns[0].refused) {
                for (Conn &c : conns)
                    if (c.phase == Phase::Idle && !c.started)
                        StartNext(c);
            }
            const std::int64_t now = NowMs();
            std::int64_t nextWake = now + 1000;
            bool busy = false;
            for (Conn &c : conns) {
                if (c.phase == Phase::Running) {
                    const std::int64_t deadline = c.lastByteMs + req.policy.stallMs;
                    if (deadline <= now)
                        Finished(c, CURLE_OPERATION_TIMEDOUT); // a stall is a dropped connection
                    else
                        nextWake = std::min(nextWake, deadline);
                }
                if (c.phase == Phase::Waiting) {
                    if (c.waitUntil <= now)
                        Retry(c);
                    else
                        nextWake = std::min(nextWake, c.waitUntil);
                }
                busy = busy || c.phase != Phase::Idle;
            }
            if (fatal)
                break;
            if (!busy) {
                if (unknownLength || !splitter || splitter->AllDone())
                    break; // every byte is in
                // Idle connections but pieces left (a connection's piece given back).
                for (Conn &c : conns)
                    if (splittable || c.id == 0)
                        StartNext(c);
                continue;
            }
            if (now - lastState >= kStateEveryMs)
                SaveState();
            const int waitMs = static_cast<int>(std::clamp<std::int64_t>(nextWake - now, 0, 1000));
            curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        }
        if (owner.m_stop.load()) {
            SaveState();
            return RunResult::Cancelled();
        }
        if (fatal) {
            SaveState();
            return *fatal;
        }
        if (!unknownLength && state.totalLength > 0) {
            for (Conn &c : conns)
                if (const auto *p = splitter->Current(c.id))
                    state.MarkDone(p->begin, p->next);
            if (!state.Complete()) {
                SaveState();
                return RunResult::Failed(RunFailure::ConnectionLost,
                    "The connection closed after " + std::to_string(Done()) + " of "
                        + std::to_string(state.totalLength) + " bytes");
            }
        }
        return RunResult::Completed();
    }

    ~Run()
    {
        std::lock_guard<std::mutex> lock(owner.m_multiLock);
        owner.m_multi = nullptr;
        for (Conn &c : conns) {
            Detach(c);
            if (c.easy)
                curl_easy_cleanup(c.easy);
            if (c.headers)
                curl_slist_free_all(c.headers);
        }
        if (multi)
            curl_multi_cleanup(multi);
    }
};

TransferThread::TransferThread(TransferRequest request, TransferSink &sink)
    : m_request(std::move(request))
    , m_sink(sink)
{
    TransferGlobalInit();
}

TransferThread::~TransferThread()
{
    Stop();
}

void TransferThread::Start()
{
    m_thread = std::thread([this] { run(); });
}

void TransferThread::Stop()
{
    StopTransferLoop(m_stop, m_multiLock, m_multi, m_thread);
}

void WakeTransferLoop(const std::atomic<void *> &multi)
{
    if (void *handle = multi.load())
        curl_multi_wakeup(static_cast<CURLM *>(handle));
}

void StopTransferLoop(std::atomic<bool> &stop, std::mutex &lock, const std::atomic<void *> &multi,
    std::thread &thread)
{
    stop = true;
    {
        std::lock_guard<std::mutex> held(lock);
        WakeTransferLoop(multi);
    }
    if (thread.joinable())
        thread.join();
}

void TransferThread::run()
{
    // Bulk work yields to the user-interface thread of the same process, whose timers
    // and input would otherwise wait behind twenty busy transfers.
    if (m_request.niceness > 0)
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), m_request.niceness);
    RunResult result;
    std::int64_t done = 0;
    std::int64_t total = 0;
    {
        Run r(*this, m_request);
        result = r.Go();
        if (!m_stop.load() && !m_request.probe)
            r.Report(true);
        done = r.Done();
        total = r.unknownLength ? 0 : r.state.totalLength;
    }
    if (!m_stop.load())
        m_sink.OnEnd(result, done, total);
}

} // namespace rc

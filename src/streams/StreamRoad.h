#pragma once

// The HTTP road of one stream job: libcurl's multi interface on a thread of its own, for
// manifests, keys and pieces alike. No Qt here: answers come through callbacks called on
// the road's thread, which the owner turns into queued events.
//
// Every connection is judged by the address it actually connects to, before a byte is
// sent (libcurl's open-socket callback sees the address it resolved): the first
// connection to the manifest's own origin decides whether the stream is public, and a
// public stream may then reach public addresses only, whatever a name resolves to later.
// A refused connection fails its request at once, final. The page's Referer and User-Agent
// go with every request, its Cookie only to the manifest's origin (scheme, host, port).
// Redirects are followed here, each hop judged the same way. Every request is told to the
// own-request registry before it goes out.
//
// A request's body goes to memory (capped: the first byte over the cap ends it at once)
// or to a file: written as it arrives beside the piece's name, decrypted on the way when
// the piece is encrypted, and renamed to the piece's name when whole, so a piece file is
// whole whenever it is there.

#include "streams/StreamPlan.h"
#include "support/FolderFiles.h"
#include "support/RequestHeaders.h"
#include "support/RunResult.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rc::streams {

// Seams for tests: how a name resolves (pinned for the request's connections), and what
// address the rule judges a connection by.
struct RoadSeams
{
    // host -> the addresses its connections use; unset: the system's resolver.
    std::function<std::vector<std::string>(const std::string &host)> resolve;
    // (address connected to, port) -> the address the rule judges; unset: the same address.
    std::function<std::string(const std::string &address, int port)> judgedAs;
};

struct RoadRequest
{
    std::string url;
    ByteRange range;
    // Into memory, at most cap bytes; over it the request fails at once with tooLargeText.
    std::size_t cap = 0;
    std::string tooLargeText;
    // Or into the file fileName of folder (cap unused), decrypted on the way with key and
    // iv when key is set.
    std::shared_ptr<const FolderFiles> folder;
    std::string fileName;
    std::string key;
    std::array<std::uint8_t, 16> iv {};
    std::int64_t stallMs = 60000;
};

struct RoadAnswer
{
    RunResult result;
    // A failure no retry can mend: a refused address, an untrusted certificate, a body
    // over its cap.
    bool final = false;
    std::string body; // a memory request's body
};

class StreamRoad
{
public:
    using Done = std::function<void(RoadAnswer)>;

    StreamRoad();
    ~StreamRoad(); // abandons everything and waits for the thread
    StreamRoad(const StreamRoad &) = delete;
    StreamRoad &operator=(const StreamRoad &) = delete;

    void SetSeams(RoadSeams seams);
    // Called on the road's thread at most every 100 ms while bytes arrive.
    void SetProgress(std::function<void()> progress);
    // A new stream: its manifest (whose origin gets the Cookie and whose first connection
    // decides what the others may reach) and the page's headers. Abandons every request.
    void Prepare(const std::string &manifestUrl, const RequestHeaders &headers);
    // Queues a request; done is called once on the road's thread, unless the request is
    // abandoned first.
    void Get(RoadRequest request, Done done);
    // Abandons every request (their files in progress removed); no callback follows.
    // The stream's address judgement stays.
    void AbandonAll();
    std::int64_t BytesReceived() const { return m_bytes.load(); }
    void ResetBytes() { m_bytes = 0; }

private:
    struct Loop;
    struct Queued
    {
        RoadRequest request;
        Done done;
        std::uint64_t generation = 0;
    };
    void run();

    std::mutex m_lock;
    std::vector<Queued> m_inbox;
    RoadSeams m_seams;
    std::function<void()> m_progress;
    std::string m_manifestUrl;
    RequestHeaders m_headers;
    std::uint64_t m_session = 0; // counts Prepare calls
    std::atomic<std::uint64_t> m_generation { 0 }; // counts Prepare and AbandonAll calls
    std::atomic<bool> m_stop { false };
    std::atomic<void *> m_multi { nullptr };
    std::atomic<std::int64_t> m_bytes { 0 };
    std::thread m_thread;
};

// A piece's file in the work folder, as the road writes it: made new beside the piece's
// name (never through a link; a leftover of a run killed midway goes first), renamed to the
// name when whole, removed when it was not.
FileProblem CreatePieceFile(const FolderFiles &folder, const std::string &name, UniqueFd &out);
FileProblem CommitPieceFile(const FolderFiles &folder, const std::string &name);
void DropPieceFile(const FolderFiles &folder, const std::string &name);

} // namespace rc::streams

#pragma once

// The body-moving half of an HTTP download or probe: one thread per run, libcurl's multi
// interface with one or more connections, positional writes into the one ".part" file, the
// control file beside it, retries. It touches no Qt object: it reports through a sink,
// called on its own thread, which the owner turns into queued events.

#include "download/ResumeState.h"
#include "support/RequestHeaders.h"
#include "support/RunResult.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rc {

// Retry waits and the stall limit; tests shorten them.
struct TransferPolicy
{
    std::vector<int> retryWaitsMs { 1000, 2000, 4000, 8000, 16000 };
    int stallMs = 60000; // no byte for this long counts as a dropped connection
};

struct TransferRequest
{
    std::string url;
    RequestHeaders headers;
    bool probe = false;
    // A download: the .part file, open for reading and writing, and its control file.
    int partFd = -1;
    std::string partPath;
    std::string statePath;
    std::optional<ResumeState> resume; // what an earlier run left, when it matches the URL
    int connections = 1;
    TransferPolicy policy;
    std::string caBundle; // PEM; empty: curl's default trust
    int niceness = 0; // the thread's nice value (above the process's); 0: as the process
};

class TransferSink
{
public:
    virtual ~TransferSink() = default;
    // Bytes of the file written so far (all connections, earlier runs included) and the
    // whole length (0 when unknown). A probe: once, (0, the size the server names).
    virtual void OnProgress(std::int64_t done, std::int64_t total) = 0;
    // The run's end (never after Stop).
    virtual void OnEnd(const RunResult &result, std::int64_t done, std::int64_t total) = 0;
};

class TransferThread
{
public:
    TransferThread(TransferRequest request, TransferSink &sink);
    ~TransferThread(); // stops and waits
    TransferThread(const TransferThread &) = delete;
    TransferThread &operator=(const TransferThread &) = delete;

    void Start();
    // Ends the run at once without reporting its end; the control file is brought up to
    // date first. Returns when the thread has finished.
    void Stop();
    // Bytes kept from an earlier run when this one started (0 after a restart from zero).
    std::int64_t ResumedBytes() const { return m_resumedBytes.load(); }
    std::int64_t DoneBytes() const { return m_doneBytes.load(); }
    std::int64_t TotalBytes() const { return m_totalBytes.load(); }
    // Connections the run had open at once at most (tests: a server without ranges gets one).
    int PeakConnections() const { return m_peakConnections.load(); }

private:
    struct Run;
    void run();

    TransferRequest m_request;
    TransferSink &m_sink;
    std::thread m_thread;
    std::atomic<bool> m_stop { false };
    std::mutex m_multiLock; // the multi handle is woken only while it exists
    std::atomic<void *> m_multi { nullptr };
    std::atomic<std::int64_t> m_resumedBytes { 0 };
    std::atomic<std::int64_t> m_doneBytes { 0 };
    std::atomic<std::int64_t> m_totalBytes { 0 };
    std::atomic<int> m_peakConnections { 0 };
};

// Readies libcurl for the process (once; any thread).
void TransferGlobalInit();
// Wakes the poll of a libcurl multi handle, while there is one, so that its thread looks at
// what changed. Called with the lock held under which the handle is swapped.
void WakeTransferLoop(const std::atomic<void *> &multi);
// Tells a transfer loop's thread to stop, wakes it (under lock) and waits for it to end.
void StopTransferLoop(std::atomic<bool> &stop, std::mutex &lock, const std::atomic<void *> &multi,
    std::thread &thread);
// The certificate authorities transfers trust, as PEM: curl's own plus those the process
// was told to trust besides (REELCATCH_EXTRA_CA_CERTS); empty (curl's default) while there
// are none.
std::string TransferCaBundle();

// Writes the control file in one step (a temporary file in the same folder, then a rename),
// so a kill at any moment leaves the old one or the new one. False when it could not.
bool WriteStateFile(const std::string &statePath, const ResumeState &state);
std::optional<ResumeState> ReadStateFile(const std::string &statePath);

} // namespace rc

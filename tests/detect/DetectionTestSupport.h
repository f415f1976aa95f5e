#pragma once

#include "detect/DetectionCore.h"
#include "detect/PacketText.h"

#include <string>
#include <vector>

namespace rc::detect::test {

// Probes that only record what they were asked; the test answers for them (Rig::Answer).
struct RecordingProbe final : SizeProbe
{
    struct Request
    {
        std::string url, playPath;
        RequestHeaders headers;
    };
    std::vector<Request> requests;
    std::string asking; // the request not answered yet
    RequestHeaders headers; // as last set by the offer step
    void SetRequestHeaders(const RequestHeaders &h) override { headers = h; }
    void GetURLFileSize(const std::string &url, const std::string &playPath) override
    {
        requests.push_back({ url, playPath, headers });
        asking = url;
    }
    std::string Asking() const override { return asking; }
};

struct RecordingFactory final : JobWindowFactory
{
    std::vector<JobOffer> offers;
    std::int64_t nextHandle = 100;
    std::int64_t OpenJobWindow(const JobOffer &offer) override
    {
        offers.push_back(offer);
        return nextHandle++;
    }
};

// A detection core whose five probes record requests in one shared list (in order).
struct Rig
{
    ManualClock clock;
    DetectionCore core { clock };
    RecordingProbe probes[DownloadOffer::ProbeCount];
    RecordingFactory factory;

    Rig()
    {
        clock.SetNowMs(1000000);
        core.offer.SetProbes({ &probes[0], &probes[1], &probes[2], &probes[3], &probes[4] });
        core.offer.SetJobWindowFactory(&factory);
    }
    // A probe's answer for url, as the probe's owner would give it.
    void Answer(std::int64_t size, const std::string &url, const std::string &playPath = {})
    {
        for (auto &p : probes)
            if (p.asking == url)
                p.asking.clear();
        core.offer.JudgeFileSize(size, url, playPath);
    }
    // Every URL that reached a probe, in order, with its play path.
    std::vector<RecordingProbe::Request> Probed() const
    {
        std::vector<RecordingProbe::Request> all;
        // Probes are used in turn, so their requests interleave 0,1,2,3,4,0,...
        std::size_t longest = 0;
        for (const auto &p : probes)
            longest = std::max(longest, p.requests.size());
        for (std::size_t round = 0; round < longest; ++round)
            for (const auto &p : probes)
                if (round < p.requests.size())
                    all.push_back(p.requests[round]);
        return all;
    }
    std::vector<std::string> ProbedUrls() const
    {
        std::vector<std::string> urls;
        for (const auto &r : Probed())
            urls.push_back(r.url);
        return urls;
    }
};

inline std::string Http(std::int32_t handle, const std::string &payload, int port = 80,
    const std::string &address = "93.184.216.34")
{
    return MakePacketText(port, address, static_cast<std::uint64_t>(handle), payload);
}

inline std::string Request(const std::string &path, const std::string &host)
{
    return "GET " + path + " HTTP/1.1\r\nHost: " + host
        + "\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

inline std::string Response(const std::string &contentType, const std::string &more = {})
{
    return "HTTP/1.1 200 OK\r\nServer: t\r\nContent-Type: " + contentType
        + "\r\nContent-Length: 1000000\r\n" + more + "\r\n";
}

} // namespace rc::detect::test

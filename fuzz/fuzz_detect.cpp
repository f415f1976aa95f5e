// libFuzzer target over the parsers of captured traffic: the frame decoder of the capture
// agent, packet analysis with its socket memory, RTMP detection and the offer step. The input is
// split into several packet texts so that state carried between texts (sockets, RTMP applications,
// last URL) is exercised too; some texts get an RTMP port so the RTMP readers run on them.
#include "detect/CaptureDecoder.h"
#include "detect/DetectionCore.h"
#include "detect/PacketText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

class AnsweringProbe final : public rc::detect::SizeProbe
{
public:
    explicit AnsweringProbe(rc::detect::DetectionCore &core, std::int64_t size)
        : m_core(core)
        , m_size(size)
    {
    }
    void GetURLFileSize(const std::string &url, const std::string &playPath) override
    {
        m_core.offer.JudgeFileSize(playPath.empty() ? m_size : -1, url, playPath);
    }

private:
    rc::detect::DetectionCore &m_core;
    std::int64_t m_size;
};

class CountingFactory final : public rc::detect::JobWindowFactory
{
public:
    std::int64_t OpenJobWindow(const rc::detect::JobOffer &offer) override
    {
        m_sum += offer.url.size() + offer.fileSizeText.size() + offer.playPath.size();
        return ++m_handle;
    }

private:
    std::size_t m_sum = 0;
    std::int64_t m_handle = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    rc::ManualClock clock;
    rc::detect::DetectionCore core(clock);
    CountingFactory factory;
    AnsweringProbe small(core, 1000), large(core, 5000000);
    core.offer.SetProbes({ &small, &large, &small, &large, &large });
    core.offer.SetJobWindowFactory(&factory);

    // The whole input as a captured frame of every link type; what the decoder makes of it
    // is analysed too.
    rc::detect::CaptureDecoder decoder;
    std::string decoded;
    for (int link : { 0, 1, 12, 108, 113, 276 }) {
        if (decoder.Decode(link, data, size, decoded))
            core.OnPacket(decoded);
    }

    const std::string_view input(reinterpret_cast<const char *>(data), size);
    std::size_t from = 0;
    int index = 0;
    while (from <= input.size()) {
        std::size_t at = input.find("\n\x01", from);
        if (at == std::string_view::npos)
            at = input.size();
        std::string_view piece = input.substr(from, at - from);
        switch (index++ % 4) {
        case 0:
            core.OnPacket(piece);
            break;
        case 1:
            core.OnPacket(rc::detect::MakePacketText(1935, "10.0.0.1", 7, piece));
            break;
        case 2:
            core.OnPacket(rc::detect::MakePacketText(80, "10.0.0.2", 3, piece));
            break;
        default:
            core.ContentTypeReceived(std::string(piece));
            clock.AdvanceMs(5000);
            break;
        }
        std::string appName, playPath;
        rc::detect::MRtmp::ParseRtmpConnect(piece, appName);
        rc::detect::MRtmp::ParseRtmpPlay(piece, playPath);
        core.sockets.ContentTypeOfUrl(core.analyzer.LastUrl());
        if (index % 5 == 0)
            core.sockets.ForgetUrl(core.analyzer.LastUrl());
        from = at + 2;
    }
    return 0;
}

// libFuzzer target over the capture protocol and connection tracking: the frame decoder
// fed in pieces of varying size (with the counts reader on every body), and a stream of
// malformed segments through the frame parser and the connection tracker, live (with
// owners answered from the ports) and replayed.
#include "detect/CaptureDecoder.h"
#include "detect/CaptureFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Deterministic owners: the answer depends on the local port only.
class PortOwners final : public rc::detect::OwnerLookup
{
public:
    rc::detect::SocketOwner Owner(
        const rc::detect::TcpEndpoint &local, const rc::detect::TcpEndpoint &) override
    {
        switch (local.port % 4) {
        case 0:
            return rc::detect::SocketOwner::ThisUser;
        case 1:
            return rc::detect::SocketOwner::Excluded;
        case 2:
            return rc::detect::SocketOwner::Ended;
        default:
            return rc::detect::SocketOwner::NotFound;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // 1. The whole input as a byte stream of frames, cut into pieces whose sizes the input
    //    itself chooses.
    rc::detect::FrameDecoder frames;
    rc::detect::Frame frame;
    std::size_t at = 0, step = 1;
    while (at < size) {
        const std::size_t piece = step < size - at ? step : size - at;
        frames.Feed(reinterpret_cast<const char *>(data + at), piece);
        while (frames.Next(frame)) {
            if (frame.type == std::uint8_t(rc::detect::FrameType::AgentCounts))
                rc::detect::DecodeAgentCounts(frame.body);
        }
        step = (data[at] % 97) + 1;
        at += piece;
    }

    // 2. The input as a sequence of segments: each record is a 2-byte length, a link type
    //    choice and the frame. Every link type, live and replay.
    static constexpr int links[] = { 0, 1, 12, 101, 108, 113, 276 };
    PortOwners owners;
    rc::detect::CaptureDecoder live(rc::detect::ConnectionTracker::Mode::Live, &owners);
    rc::detect::CaptureDecoder replay(rc::detect::ConnectionTracker::Mode::Replay);
    std::string text;
    at = 0;
    while (at + 3 <= size) {
        const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
        const int link = links[data[at + 2] % (sizeof links / sizeof links[0])];
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        live.Decode(link, data + at, take, text);
        replay.Decode(link, data + at, take, text);
        at += take;
    }
    return 0;
}

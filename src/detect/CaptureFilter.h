#pragma once

#include <string>

namespace rc::detect {

// The kernel (BPF) filter of the capture agent, in pcap's filter language. It passes only
// TCP segments that can matter, so body bytes never leave the kernel:
//   - SYN, FIN and RST segments (connection tracking);
//   - segments with a payload on port 1935 (RTMP);
//   - segments whose payload begins with the first four bytes of an HTTP request method or
//     of "HTTP/" (the agent checks the whole word).
// IPv4 with any header length; IPv6 with TCP right after the fixed header likewise. TCP
// behind IPv6 extension headers cannot be indexed by a filter: all of it passes, and the
// agent's decoder reads it like any other segment.
std::string CaptureFilterExpression();

} // namespace rc::detect

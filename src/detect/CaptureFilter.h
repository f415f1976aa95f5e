#pragma once

#include <string>

namespace rc::detect {

// The kernel (BPF) filter of the capture agent, in pcap's filter language. It passes only
// TCP segments that can matter, so body bytes never leave the kernel:
//   - SYN, FIN and RST segments (connection tracking);
//   - segments with a payload on port 1935 (RTMP);
//   - segments whose payload begins with the first four bytes of an HTTP request method or
//     of "HTTP/" (the agent checks the whole word).
// IPv4 with any header length; IPv6 only with TCP right after the fixed header, since the
// filter language cannot index TCP behind IPv6 extension headers (nor can the agent's
// decoder read such segments).
std::string CaptureFilterExpression();

} // namespace rc::detect

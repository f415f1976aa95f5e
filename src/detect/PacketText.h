#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/TextRules.h" // TrimBlanks, LowerAscii

// Readers of the fixed fields of a packet text: characters 1-5 the peer port, 6-20 the
// peer IPv4 address, a "socketHandle:" marker with the socket's handle, and the payload
// with one character per byte. Texts are byte strings; nothing here assumes an encoding.
namespace rc::detect {

// The form in which a captured URL is held everywhere (offers, the open-offer check, the
// per-socket maps): the captured bytes as they were, except that bytes above 0x7F and
// control bytes are percent-encoded (%XX). Such bytes are no text in any known encoding,
// and keeping them as escapes lets the URL pass through every text conversion unchanged
// and go out on the wire as the same bytes. Applying it twice changes nothing.
std::string CapturedUrl(std::string_view raw);

// The numeric value of characters 1-5 with blanks trimmed; -1 when they are no number.
int PeerPortOf(std::string_view packet);

// Characters 6-20 with blanks trimmed (shorter or empty for short texts).
std::string PeerAddressOf(std::string_view packet);

// The handle after "socketHandle:" and one separator character: a decimal number read
// from the start of the next 10 characters (blanks skipped). 0 without the marker or
// when the number does not fit a signed 32-bit integer.
std::int32_t SocketHandleOf(std::string_view packet);

// Builds the packet text the capture agent sends: port and address padded to their
// fields, the marker with the connection id, then the payload with 0x00 and 0x04 as ".".
std::string MakePacketText(int peerPort, std::string_view peerAddress, std::uint64_t connectionId,
    std::string_view payload);

} // namespace rc::detect

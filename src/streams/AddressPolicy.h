#pragma once

// Which hosts a stream may send the program to, judged on resolved addresses, as browsers
// keep public pages from reaching private networks: a manifest from a public address may not
// name a fragment or key on a loopback, private or link-local address; a manifest from such
// an address (a home media server) may.

#include <string>
#include <string_view>
#include <vector>

namespace rc::streams {

enum class AddressClass {
    Public,
    Loopback, // 127/8, ::1
    Private, // 10/8, 172.16/12, 192.168/16, fc00::/7
    LinkLocal, // 169.254/16, fe80::/10
    Unspecified, // 0.0.0.0/8, :: (a connection to it reaches this machine)
    Invalid, // not an IPv4 or IPv6 address
};

// The class of a numeric IPv4 or IPv6 address (an IPv6 zone "%eth0" is allowed); an
// IPv4-mapped IPv6 address (::ffff:a.b.c.d) counts as its IPv4 address.
AddressClass ClassifyAddress(std::string_view address);

struct AddressVerdict
{
    bool allowed = false;
    std::string reason; // why not; empty when allowed
};

// May a stream whose manifest came from a host with manifestAddresses fetch from a host that
// resolved to targetAddresses? The manifest counts as public when any of its addresses is
// public (the stricter reading); a public one may reach public targets only, every address
// of the target checked. Nothing resolved, or an address that is not one, is refused.
AddressVerdict CheckStreamAddress(const std::vector<std::string> &manifestAddresses,
    const std::vector<std::string> &targetAddresses);

} // namespace rc::streams

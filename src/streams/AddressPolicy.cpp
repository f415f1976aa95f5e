/*
 * Sorts textual IPv4 and IPv6 addresses into public, loopback, private, link-local and unspecified
 * ranges, and uses that to decide whether a stream's host may be reached. When any of the manifest
 * host's addresses is public, every address of the stream's host must be public too. An
 * unparseable address on either side, or an empty list, refuses the stream.
 */
#include "streams/AddressPolicy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace rc::streams {
namespace {

AddressClass ClassifyIpv4(const std::array<std::uint8_t, 4> &a)
{
    if (a[0] == 0)
        return AddressClass::Unspecified;
    if (a[0] == 127)
        return AddressClass::Loopback;
    if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168))
        return AddressClass::Private;
    if (a[0] == 169 && a[1] == 254)
        return AddressClass::LinkLocal;
    return AddressClass::Public;
}

const char *ClassName(AddressClass addressClass)
{
    switch (addressClass) {
    case AddressClass::Public:
        return "public";
    case AddressClass::Loopback:
        return "loopback";
    case AddressClass::Private:
        return "private";
    case AddressClass::LinkLocal:
        return "link-local";
    case AddressClass::Unspecified:
        return "unspecified";
    case AddressClass::Invalid:
        break;
    }
    return "invalid";
}

} // namespace

AddressClass ClassifyAddress(std::string_view address)
{
    // A zone names the interface of a link-local address; it does not change the class.
    std::string text(address.substr(0, address.find('%')));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    std::array<std::uint8_t, 4> v4 {};
    if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1)
        return ClassifyIpv4(v4);
    std::array<std::uint8_t, 16> v6 {};
    if (inet_pton(AF_INET6, text.c_str(), v6.data()) != 1)
        return AddressClass::Invalid;
    static constexpr std::array<std::uint8_t, 12> kMappedPrefix
        = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
    if (std::memcmp(v6.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0)
        return ClassifyIpv4({ v6[12], v6[13], v6[14], v6[15] });
    bool zeroUpTo15 = true;
    for (std::size_t i = 0; i < 15; ++i)
        zeroUpTo15 = zeroUpTo15 && v6[i] == 0;
    if (zeroUpTo15 && v6[15] == 0)
        return AddressClass::Unspecified;
    if (zeroUpTo15 && v6[15] == 1)
        return AddressClass::Loopback;
    // fc00::/7 (unique local) counts as private, and fe80::/10 as link-local.
    if ((v6[0] & 0xFE) == 0xFC)
        return AddressClass::Private;
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80)
        return AddressClass::LinkLocal;
    return AddressClass::Public;
}

AddressVerdict CheckStreamAddress(const std::vector<std::string> &manifestAddresses,
    const std::vector<std::string> &targetAddresses)
{
    if (manifestAddresses.empty() || targetAddresses.empty())
        return { false, "the address of the stream's host is not known" };
    bool manifestPublic = false;
    for (const std::string &address : manifestAddresses) {
        const AddressClass addressClass = ClassifyAddress(address);
        if (addressClass == AddressClass::Invalid)
            return { false, "the manifest's host has an invalid address" };
        manifestPublic = manifestPublic || addressClass == AddressClass::Public;
    }
    for (const std::string &address : targetAddresses) {
        const AddressClass addressClass = ClassifyAddress(address);
        if (addressClass == AddressClass::Invalid)
            return { false, "the stream's host has an invalid address" };
        if (manifestPublic && addressClass != AddressClass::Public)
            return { false,
                std::string("a stream from a public address may not reach a ")
                    + ClassName(addressClass) + " address (" + address.substr(0, 64) + ")" };
    }
    return { true, {} };
}

} // namespace rc::streams

/*
 * Tests ClassifyAddress, which sorts a literal address string into an AddressClass, and
 * CheckStreamAddress, which decides from the resolved addresses of the manifest host and of a
 * target host whether the target may be fetched. The verdict carries allowed and a reason that is
 * empty exactly when allowed.
 */
#include "streams/AddressPolicy.h"

#include <gtest/gtest.h>

namespace rc::streams {
namespace {

// The rows probe range edges. 172.16 to 172.31 is Private, with its neighbours Public. fc00 and
// fdab are Private while fe00 is Public. fe80 to febf is LinkLocal, fec0 Public. Brackets and a
// "%eth0" zone are accepted. Mapped IPv6 takes the class of its embedded IPv4, dotted or hex.
// Names, "127.1", hex octets and "" are Invalid.
TEST(AddressPolicy, ClassifiesAddresses)
{
    const struct
    {
        const char *address;
        AddressClass addressClass;
    } rows[] = {
        { "93.184.216.34", AddressClass::Public },
        { "2606:2800:220:1:248:1893:25c8:1946", AddressClass::Public },
        { "127.0.0.1", AddressClass::Loopback },
        { "127.255.0.9", AddressClass::Loopback },
        { "::1", AddressClass::Loopback },
        { "[::1]", AddressClass::Loopback },
        { "10.1.2.3", AddressClass::Private },
        { "172.16.0.1", AddressClass::Private },
        { "172.31.255.255", AddressClass::Private },
        { "172.15.255.255", AddressClass::Public },
        { "172.32.0.0", AddressClass::Public },
        { "192.168.1.20", AddressClass::Private },
        { "192.169.0.1", AddressClass::Public },
        { "fc00::1", AddressClass::Private },
        { "fdab:cdef::1", AddressClass::Private },
        { "fe00::1", AddressClass::Public },
        { "169.254.169.254", AddressClass::LinkLocal },
        { "fe80::1%eth0", AddressClass::LinkLocal },
        { "febf::1", AddressClass::LinkLocal },
        { "fec0::1", AddressClass::Public },
        { "0.0.0.0", AddressClass::Unspecified },
        { "::", AddressClass::Unspecified },
        { "::ffff:127.0.0.1", AddressClass::Loopback },
        { "::ffff:7f00:1", AddressClass::Loopback },
        { "::ffff:192.168.0.1", AddressClass::Private },
        { "::ffff:0.0.0.0", AddressClass::Unspecified },
        { "::ffff:8.8.8.8", AddressClass::Public },
        { "localhost", AddressClass::Invalid },
        { "127.1", AddressClass::Invalid },
        { "0x7f.0.0.1", AddressClass::Invalid },
        { "", AddressClass::Invalid },
    };
    for (const auto &row : rows)
        EXPECT_EQ(ClassifyAddress(row.address), row.addressClass) << row.address;
}

// If any manifest address is Public, every target address must be Public. A manifest with no
// Public address may reach loopback, private and public targets. An empty list on either side, or
// an Invalid target, is refused.
TEST(AddressPolicy, PublicManifestsReachOnlyPublicAddresses)
{
    using List = std::vector<std::string>;
    const struct
    {
        const char *name;
        List manifest, target;
        bool allowed;
    } rows[] = {
        { "public to public", { "93.184.216.34" }, { "151.101.1.1", "2a04:4e42::1" }, true },
        { "public to loopback", { "93.184.216.34" }, { "127.0.0.1" }, false },
        { "public to mapped loopback", { "93.184.216.34" }, { "::ffff:127.0.0.1" }, false },
        { "public to private", { "93.184.216.34" }, { "192.168.1.1" }, false },
        { "public to link-local", { "2606:2800::1" }, { "169.254.169.254" }, false },
        { "public to 0.0.0.0", { "93.184.216.34" }, { "0.0.0.0" }, false },
        { "public to ::", { "93.184.216.34" }, { "::" }, false },
        { "public to a name with one private address among public ones", { "93.184.216.34" },
            { "151.101.1.1", "10.0.0.5" }, false },
        { "a manifest host with a public address counts as public",
            { "192.168.1.2", "93.184.216.34" }, { "127.0.0.1" }, false },
        { "home server to loopback", { "192.168.1.2" }, { "127.0.0.1" }, true },
        { "home server to private and public", { "192.168.1.2" }, { "10.0.0.1", "8.8.8.8" }, true },
        { "loopback to loopback", { "127.0.0.1" }, { "::1" }, true },
        { "link-local to private", { "fe80::1%eth0" }, { "fd00::2" }, true },
        { "nothing resolved", { "93.184.216.34" }, {}, false },
        { "manifest not resolved", {}, { "93.184.216.34" }, false },
        { "not an address", { "127.0.0.1" }, { "localhost" }, false },
    };
    for (const auto &row : rows) {
        const AddressVerdict verdict = CheckStreamAddress(row.manifest, row.target);
        EXPECT_EQ(verdict.allowed, row.allowed) << row.name;
        EXPECT_EQ(verdict.reason.empty(), row.allowed) << row.name;
    }
    // The reason names the class that caused the refusal.
    EXPECT_NE(CheckStreamAddress({ "93.184.216.34" }, { "127.0.0.1" }).reason.find("loopback"),
        std::string::npos);
}

} // namespace
} // namespace rc::streams

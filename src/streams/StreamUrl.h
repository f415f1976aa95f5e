#pragma once

// Addresses inside manifests: reference resolution (RFC 3986, section 5) against the
// manifest's own address, and the rule that a stream may only send the program to http and
// https. No Qt here, so the readers stay in the core and can be fuzzed.

#include <string>
#include <string_view>

namespace rc::streams {

// The five parts of a URI reference (RFC 3986, appendix B). An absent part and an empty one
// differ ("a?" has an empty query, "a" none), as resolution needs.
struct UrlParts
{
    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;
    std::string fragment;
    bool hasScheme = false;
    bool hasAuthority = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

UrlParts SplitUrl(std::string_view url);
std::string JoinUrl(const UrlParts &parts);

// reference resolved against base (an absolute address), dot segments removed, the scheme
// in lower case. Leading and trailing blanks of the reference are ignored.
std::string ResolveUrl(std::string_view base, std::string_view reference);

// An absolute http or https address with a host: the only kind a stream may fetch.
bool IsFetchableUrl(std::string_view url);

// The host of an absolute address in lower case, without user info, port or the brackets of
// an IPv6 literal; empty when there is none.
std::string UrlHost(std::string_view url);

} // namespace rc::streams

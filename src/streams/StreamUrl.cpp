/*
 * Splits URI references into their five parts, joins them back, and resolves a reference against a
 * base by the RFC 3986 section 5 steps. SplitUrl feeds ResolveUrl, which takes each target part
 * from the reference or the base, builds the path with MergePaths and RemoveDotSegments, and hands
 * the result to JoinUrl. IsFetchableUrl and UrlHost reuse SplitUrl to read the scheme and
 * authority of an absolute address. The functions share no state.
 */
#include "streams/StreamUrl.h"

#include <algorithm>

namespace rc::streams {
namespace {

bool IsSchemeStart(char c)
{
    // ASCII letters only, compared by range, so the result never depends on the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeChar(char c)
{
    return IsSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string Lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// RFC 3986, 5.2.4: "." and ".." segments taken out of an absolute path.
std::string RemoveDotSegments(std::string_view input)
{
    std::string output;
    while (!input.empty()) {
        // A leading "../" or "./" can only come from a relative path before anything is output, so
        // it is dropped without touching the output.
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            // Removing two characters keeps the slash: "/./b" becomes "/b".
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // Drops the last segment already written along with its slash: output "/a/b" with
            // input "/../c" becomes output "/a" and input "/c", which then gives "/a/c". At the
            // root the output stays empty.
            input = input.size() == 3 ? std::string_view("/") : input.substr(3);
            const std::size_t slash = output.rfind('/');
            output.erase(slash == std::string::npos ? 0 : slash);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // Searching from index 1 moves the first segment together with its own leading slash
            // into the output, up to but not including the next slash.
            const std::size_t next = input.find('/', 1);
            const std::size_t take = next == std::string_view::npos ? input.size() : next;
            output.append(input.substr(0, take));
            input.remove_prefix(take);
        }
    }
    return output;
}

// RFC 3986, 5.2.3: the reference's path put in place of the base path's last segment.
std::string MergePaths(const UrlParts &base, const std::string &referencePath)
{
    if (base.hasAuthority && base.path.empty())
        return "/" + referencePath;
    const std::size_t slash = base.path.rfind('/');
    if (slash == std::string::npos)
        return referencePath;
    // Keeps the base up to and including its last slash: "/a/b/c.m3u8" with "d.ts" gives
    // "/a/b/d.ts".
    return base.path.substr(0, slash + 1) + referencePath;
}

std::string_view Trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

UrlParts SplitUrl(std::string_view url)
{
    UrlParts parts;
    // scheme ":" only when the name before the colon is a valid scheme name, so that a
    // relative path like "a:b/c" with a digit first, or "/x:y", stays a path.
    const std::size_t colon = url.find(':');
    // The colon must follow a letter and only scheme characters. "1a:b" and "/x:y" therefore keep
    // their colon in the path.
    if (colon != std::string_view::npos && colon > 0 && IsSchemeStart(url[0])
        && std::all_of(url.begin(), url.begin() + colon, IsSchemeChar)) {
        parts.hasScheme = true;
        parts.scheme = url.substr(0, colon);
        url.remove_prefix(colon + 1);
    }
    // The fragment is cut off first, so a '?' after the '#' stays inside the fragment and is not
    // read as a query.
    if (const std::size_t hash = url.find('#'); hash != std::string_view::npos) {
        parts.hasFragment = true;
        parts.fragment = url.substr(hash + 1);
        url = url.substr(0, hash);
    }
    if (const std::size_t question = url.find('?'); question != std::string_view::npos) {
        parts.hasQuery = true;
        parts.query = url.substr(question + 1);
        url = url.substr(0, question);
    }
    if (url.starts_with("//")) {
        parts.hasAuthority = true;
        url.remove_prefix(2);
        // The authority runs to the first '/' or to the end. The path then starts with that slash
        // or is empty.
        const std::size_t slash = url.find('/');
        parts.authority = url.substr(0, slash);
        url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    }
    parts.path = url;
    return parts;
}

std::string JoinUrl(const UrlParts &parts)
{
    std::string out;
    // The has-flags, not emptiness, decide each separator, so "a?" and "a#" are rebuilt with their
    // empty query or fragment.
    if (parts.hasScheme)
        out += parts.scheme + ":";
    if (parts.hasAuthority)
        out += "//" + parts.authority;
    out += parts.path;
    if (parts.hasQuery)
        out += "?" + parts.query;
    if (parts.hasFragment)
        out += "#" + parts.fragment;
    return out;
}

std::string ResolveUrl(std::string_view base, std::string_view reference)
{
    // Both the reference and the base are trimmed of ASCII blanks before they are split.
    const UrlParts r = SplitUrl(Trimmed(reference));
    const UrlParts b = SplitUrl(Trimmed(base));
    UrlParts t;
    // A reference with its own scheme is taken whole, and only its path is cleaned of dot
    // segments.
    if (r.hasScheme) {
        t = r;
        t.path = RemoveDotSegments(r.path);
    } else {
        if (r.hasAuthority) {
            t.authority = r.authority;
            t.hasAuthority = true;
            t.path = RemoveDotSegments(r.path);
            t.query = r.query;
            t.hasQuery = r.hasQuery;
        } else {
            // An empty reference path keeps the base path, and keeps the base query unless the
            // reference has one: "?x" against "/a/b?y" gives "/a/b?x".
            if (r.path.empty()) {
                t.path = b.path;
                t.query = r.hasQuery ? r.query : b.query;
                t.hasQuery = r.hasQuery || b.hasQuery;
            } else {
                // A path starting with '/' replaces the base path. Any other path is merged with
                // the base path first.
                t.path = RemoveDotSegments(r.path.front() == '/' ? r.path : MergePaths(b, r.path));
                t.query = r.query;
                t.hasQuery = r.hasQuery;
            }
            t.authority = b.authority;
            t.hasAuthority = b.hasAuthority;
        }
        t.scheme = b.scheme;
        t.hasScheme = b.hasScheme;
    }
    // The fragment always comes from the reference, never from the base.
    t.fragment = r.fragment;
    t.hasFragment = r.hasFragment;
    // The scheme is lowered whichever side it came from. The authority keeps its case.
    t.scheme = Lower(t.scheme);
    return JoinUrl(t);
}

bool IsFetchableUrl(std::string_view url)
{
    const UrlParts parts = SplitUrl(url);
    const std::string scheme = Lower(parts.scheme);
    return parts.hasScheme && (scheme == "http" || scheme == "https") && !UrlHost(url).empty();
}

std::string UrlHost(std::string_view url)
{
    const UrlParts parts = SplitUrl(url);
    if (!parts.hasAuthority)
        return {};
    std::string_view host = parts.authority;
    // The last '@' ends the user info, so an '@' inside the user info does not cut the host short.
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos)
        host.remove_prefix(at + 1);
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        // For a bracketed literal the host is the text between the brackets. A missing ']' gives
        // an empty host.
        return close == std::string_view::npos ? std::string() : Lower(host.substr(1, close - 1));
    }
    // Otherwise the host runs up to the first ':', which starts the port.
    return Lower(host.substr(0, host.find(':')));
}

} // namespace rc::streams

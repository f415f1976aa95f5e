/*
 * Parses HLS playlist text line by line, either into an HlsPlaylist or, for a live playlist read
 * again, into an HlsRefresh that keeps only the fragments past a known sequence number. Read
 * checks the input, strips a byte order mark and passes each line to a Reader. Tag lines set
 * pending state that only the next address uses (duration, byte range, variant, discontinuity) or
 * lasting state (key, init section). Each address line uses that state to make a fragment or a
 * variant. The first error stops the loop and discards everything else read, and Finish then fills
 * guessed durations and decides between master and media.
 */
#include "streams/HlsReader.h"

#include "streams/ManifestText.h"
#include "streams/StreamUrl.h"

#include <limits>
#include <map>

namespace rc::streams {
namespace {

using Attributes = std::map<std::string, std::string, std::less<>>;

// An attribute list (RFC 8216, 4.2): NAME=value pairs split by commas, where a quoted value
// may hold commas and "=" of its own. Quotes are taken off; a malformed pair ends the list.
Attributes ReadAttributes(std::string_view text)
{
    Attributes attributes;
    while (!text.empty()) {
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            break;
        std::string name(TrimBlanks(text.substr(0, equals)));
        text.remove_prefix(equals + 1);
        std::string value;
        // A quoted value runs to the next quote, so BANDWIDTH=800000,CODECS="avc1,mp4a" gives
        // CODECS avc1,mp4a; anything between the closing quote and the next comma is dropped.
        if (!text.empty() && text.front() == '"') {
            const std::size_t close = text.find('"', 1);
            if (close == std::string_view::npos)
                break;
            value = text.substr(1, close - 1);
            text.remove_prefix(close + 1);
            const std::size_t comma = text.find(',');
            text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        } else {
            const std::size_t comma = text.find(',');
            value = TrimBlanks(text.substr(0, comma));
            text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
        }
        // A name given twice keeps its last value.
        attributes.insert_or_assign(std::move(name), std::move(value));
    }
    return attributes;
}

// An absent attribute and an empty one read the same here, so callers that must tell them apart
// (URI, IV, BYTERANGE) ask contains first.
std::string Attribute(const Attributes &attributes, std::string_view name)
{
    const auto found = attributes.find(name);
    return found == attributes.end() ? std::string() : found->second;
}

// "n[@o]" of EXT-X-BYTERANGE and EXT-X-MAP's BYTERANGE.
struct RangeSpec
{
    std::int64_t length = 0;
    std::optional<std::int64_t> offset;
};

// "1000@200" gives length 1000 at offset 200, and "1000" gives length 1000 with no offset.
// ReadInteger refuses signs, and the offset must leave room for offset plus length in int64 so
// that the range's end can be computed.
std::optional<RangeSpec> ReadRangeSpec(std::string_view text)
{
    text = TrimBlanks(text);
    const std::size_t at = text.find('@');
    RangeSpec spec;
    const auto length = ReadInteger(text.substr(0, at));
    if (!length)
        return std::nullopt;
    spec.length = *length;
    if (at != std::string_view::npos) {
        spec.offset = ReadInteger(text.substr(at + 1));
        if (!spec.offset || *spec.offset > std::numeric_limits<std::int64_t>::max() - spec.length)
            return std::nullopt;
    }
    return spec;
}

// "0x" and up to 32 hex digits, right-aligned into 16 bytes.
std::optional<std::array<std::uint8_t, 16>> ReadIv(std::string_view text)
{
    if (!(text.starts_with("0x") || text.starts_with("0X")))
        return std::nullopt;
    text.remove_prefix(2);
    if (text.empty() || text.size() > 32)
        return std::nullopt;
    std::array<std::uint8_t, 16> iv {};
    std::size_t nibble = 0;
    for (auto c = text.rbegin(); c != text.rend(); ++c, ++nibble) {
        int value = 0;
        if (*c >= '0' && *c <= '9')
            value = *c - '0';
        else if (*c >= 'a' && *c <= 'f')
            value = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F')
            value = *c - 'A' + 10;
        else
            return std::nullopt;
        // Nibbles are counted from the right: even ones fill a byte's low half, odd ones its high
        // half. "0x1A2" gives byte 15 = 0xA2 and byte 14 = 0x01, and every other byte is zero.
        iv[15 - nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 ? value << 4 : value);
    }
    return iv;
}

// Bytes 8 to 15 take the number with its lowest byte last, and bytes 0 to 7 stay zero; sequence
// 258 gives byte 14 = 0x01 and byte 15 = 0x02.
std::array<std::uint8_t, 16> SequenceIv(std::int64_t sequence)
{
    std::array<std::uint8_t, 16> iv {};
    auto value = static_cast<std::uint64_t>(sequence);
    for (int i = 15; i >= 8; --i, value >>= 8)
        iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xff);
    return iv;
}

// Holds the state between lines. Tags set pending values that only the next address line uses,
// while the key and the init section stay in force for every later fragment until another tag
// changes them.
class Reader
{
public:
    Reader(HlsPlaylist &out, std::string_view url, HlsRefresh *refresh = nullptr)
        : m_out(out)
        , m_url(url)
        , m_refresh(refresh)
    {
    }

    void Line(std::string_view line)
    {
        if (line.empty())
            return;
        // Any line not starting with "#" is an address. The tag is the text before the first
        // colon, and tags not named below are ignored, as are plain comments.
        if (line.front() != '#') {
            Uri(line);
            return;
        }
        const std::size_t colon = line.find(':');
        const std::string_view tag = line.substr(0, colon);
        const std::string_view value
            = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (tag == "#EXTINF")
            ExtInf(value);
        else if (tag == "#EXT-X-STREAM-INF")
            m_pendingVariant = ReadVariant(ReadAttributes(value));
        else if (tag == "#EXT-X-I-FRAME-STREAM-INF")
            IFrameVariant(ReadAttributes(value));
        else if (tag == "#EXT-X-MEDIA")
            Media(ReadAttributes(value));
        else if (tag == "#EXT-X-KEY")
            Key(ReadAttributes(value), false);
        else if (tag == "#EXT-X-SESSION-KEY")
            Key(ReadAttributes(value), true);
        else if (tag == "#EXT-X-MAP")
            Map(ReadAttributes(value));
        else if (tag == "#EXT-X-BYTERANGE")
            ByteRangeTag(value);
        else if (tag == "#EXT-X-DISCONTINUITY")
            m_discontinuity = true;
        else if (tag == "#EXT-X-MEDIA-SEQUENCE")
            MediaSequence(value);
        else if (tag == "#EXT-X-TARGETDURATION")
            TargetDuration(value);
        else if (tag == "#EXT-X-ENDLIST")
            m_ended = true;
    }

    void Finish()
    {
        // Guessed durations are filled only here because EXT-X-TARGETDURATION may come after the
        // fragments it applies to; counted refresh fragments without EXTINF are charged the same
        // way.
        for (Fragment &fragment : m_out.track.fragments)
            if (fragment.durationGuessed)
                fragment.durationSeconds = m_out.track.targetDurationSeconds;
        if (m_refresh)
            m_refresh->beyondSeconds += double(m_beyondGuessed) * m_out.track.targetDurationSeconds;
        // A playlist with any variant is taken as a master, and any fragments it also listed are
        // dropped; a media playlist is live until EXT-X-ENDLIST is seen.
        m_out.master = !m_out.variants.empty();
        if (m_out.master)
            m_out.track = {};
        else
            m_out.track.live = !m_ended;
    }

    bool Failed() const { return static_cast<bool>(m_out.error); }

private:
    void Fail(PlanRefusal refusal, std::string detail)
    {
        // Only the first failure is kept, and Read stops at the end of the line that made it.
        if (!m_out.error)
            m_out.error = { refusal, std::move(detail) };
    }

    // The address is resolved against the playlist's own address; a refused result comes back
    // empty and sets the playlist's error.
    std::string Resolve(std::string_view reference)
    {
        return ResolveFetchable(m_url, reference, m_out.error);
    }

    Variant ReadVariant(const Attributes &attributes)
    {
        Variant variant;
        // A missing or unreadable BANDWIDTH reads 0. "1920x1080" gives 1920 by 1080, while an
        // unreadable side or one over a million leaves both at Variant's defaults. Uri supplies
        // the address later.
        variant.bandwidth = ReadInteger(Attribute(attributes, "BANDWIDTH")).value_or(0);
        const std::string resolution = Attribute(attributes, "RESOLUTION");
        if (const std::size_t x = resolution.find_first_of("xX"); x != std::string::npos) {
            const auto width = ReadInteger(std::string_view(resolution).substr(0, x));
            const auto height = ReadInteger(std::string_view(resolution).substr(x + 1));
            if (width && height && *width <= 1'000'000 && *height <= 1'000'000) {
                variant.width = static_cast<int>(*width);
                variant.height = static_cast<int>(*height);
            }
        }
        variant.codecs = Attribute(attributes, "CODECS");
        variant.audioGroup = Attribute(attributes, "AUDIO");
        return variant;
    }

    void IFrameVariant(const Attributes &attributes)
    {
        // The I-frame variant names its address in the tag itself, so it is complete at once,
        // unlike EXT-X-STREAM-INF.
        Variant variant = ReadVariant(attributes);
        variant.iframeOnly = true;
        variant.url = Resolve(Attribute(attributes, "URI"));
        m_out.variants.push_back(std::move(variant));
    }

    void Media(const Attributes &attributes)
    {
        // Only audio renditions are kept; one without URI keeps an empty url.
        if (Attribute(attributes, "TYPE") != "AUDIO")
            return;
        AudioRendition rendition;
        rendition.groupId = Attribute(attributes, "GROUP-ID");
        rendition.name = Attribute(attributes, "NAME");
        rendition.language = Attribute(attributes, "LANGUAGE");
        rendition.isDefault = Attribute(attributes, "DEFAULT") == "YES";
        if (attributes.contains("URI"))
            rendition.url = Resolve(Attribute(attributes, "URI"));
        m_out.audio.push_back(std::move(rendition));
    }

    // DRM is judged before the address, so that an skd: key says "DRM", not "scheme".
    void Key(const Attributes &attributes, bool sessionKey)
    {
        const std::string method = Attribute(attributes, "METHOD");
        const std::string uri = Attribute(attributes, "URI");
        const auto format = attributes.find("KEYFORMAT");
        // METHOD=NONE stops encryption for the fragments that follow. A session key never changes
        // the key that fragments use, whatever its method.
        if (method == "NONE") {
            if (!sessionKey)
                m_key = {};
            return;
        }
        if (method.starts_with("SAMPLE-AES") || LowerAscii(uri).starts_with("skd:")
            || (format != attributes.end() && format->second != "identity")) {
            Fail(PlanRefusal::ProtectedByDrm,
                "the playlist's key is a DRM system's (" + method.substr(0, 32) + ")");
            return;
        }
        // Only a method that is not DRM reaches this point, so anything other than AES-128 here is
        // refused as unsupported, not as protected.
        if (method != "AES-128") {
            Fail(PlanRefusal::Unsupported,
                "the playlist's encryption method is not AES-128 (" + method.substr(0, 32) + ")");
            return;
        }
        if (uri.empty()) {
            Fail(PlanRefusal::Malformed, "an AES-128 key without its address");
            return;
        }
        FragmentKey key;
        key.method = FragmentKey::Method::Aes128;
        key.keyUrl = Resolve(uri);
        // An IV is kept only when the tag gives one; otherwise Uri gives each fragment its
        // sequence number as its IV.
        if (attributes.contains("IV")) {
            key.iv = ReadIv(Attribute(attributes, "IV"));
            if (!key.iv) {
                Fail(PlanRefusal::Malformed, "an AES-128 key with an unreadable IV");
                return;
            }
        }
        // A session key is still checked, so a DRM or malformed one refuses the playlist, but no
        // fragment takes it.
        if (!sessionKey)
            m_key = std::move(key);
    }

    void Map(const Attributes &attributes)
    {
        Fragment init;
        init.url = Resolve(Attribute(attributes, "URI"));
        if (attributes.contains("BYTERANGE")) {
            const auto spec = ReadRangeSpec(Attribute(attributes, "BYTERANGE"));
            if (!spec) {
                Fail(PlanRefusal::Malformed, "an unreadable EXT-X-MAP byte range");
                return;
            }
            // Without "@o" the section starts at byte 0.
            init.range = { spec->offset.value_or(0), spec->length };
        }
        // The section takes the key in force at its tag.
        init.key = m_key;
        Track &track = m_out.track;
        // The section in force is the last run's, or else the track's; the same address and range
        // again change nothing.
        const std::optional<Fragment> &current
            = track.laterRuns.empty() ? track.init : track.laterRuns.back().init;
        if (current && current->url == init.url && current->range == init.range)
            return;
        // Before any fragment the section is the track's own. A new section after 10 fragments
        // adds a run starting at fragment 10, and a second, different one before fragment 11
        // replaces that run's section instead of adding an empty run.
        if (m_listed == 0) {
            track.init = std::move(init);
            return;
        }
        // A section that changes after fragments begins a run of its own, as players load
        // the new section before the fragments that follow it.
        if (!track.laterRuns.empty() && track.laterRuns.back().firstFragment == m_listed)
            track.laterRuns.back().init = std::move(init);
        else
            track.laterRuns.push_back({ m_listed, std::move(init) });
    }

    void ExtInf(std::string_view value)
    {
        // Only the text before the first comma is the duration: "9.009,Title" gives 9.009. The
        // value waits for the next address.
        const auto duration = ReadDecimal(TrimBlanks(value.substr(0, value.find(','))));
        if (!duration || *duration < 0) {
            Fail(PlanRefusal::Malformed, "an unreadable fragment duration");
            return;
        }
        m_pendingDuration = *duration;
    }

    void ByteRangeTag(std::string_view value)
    {
        // Kept until the next address, which applies it with its offset rule.
        m_pendingRange = ReadRangeSpec(value);
        if (!m_pendingRange)
            Fail(PlanRefusal::Malformed, "an unreadable EXT-X-BYTERANGE");
    }

    void MediaSequence(std::string_view value)
    {
        const auto sequence = ReadInteger(TrimBlanks(value));
        // Room for every fragment's number after it.
        if (!sequence
            || *sequence > std::numeric_limits<std::int64_t>::max() - std::int64_t(kMaxFragments)) {
            Fail(PlanRefusal::Malformed, "an unreadable EXT-X-MEDIA-SEQUENCE");
            return;
        }
        // Only a tag before the first fragment sets the numbering; a later one is ignored.
        if (m_listed == 0)
            m_sequence = *sequence;
    }

    void TargetDuration(std::string_view value)
    {
        const auto seconds = ReadDecimal(TrimBlanks(value));
        if (!seconds || *seconds < 0) {
            Fail(PlanRefusal::Malformed, "an unreadable EXT-X-TARGETDURATION");
            return;
        }
        // The last such tag wins, and Finish uses it for every guessed duration.
        m_out.track.targetDurationSeconds = *seconds;
    }

    void Uri(std::string_view line)
    {
        line = TrimBlanks(line);
        if (line.empty())
            return;
        // In a master playlist the address after EXT-X-STREAM-INF belongs to that variant and is
        // not a fragment.
        if (m_pendingVariant) {
            m_pendingVariant->url = Resolve(line);
            m_out.variants.push_back(std::move(*m_pendingVariant));
            m_pendingVariant.reset();
            return;
        }
        Track &track = m_out.track;
        // The limit counts every fragment listed, whether or not a refresh keeps it.
        if (m_listed >= kMaxFragments) {
            Fail(PlanRefusal::TooLarge, "the playlist lists over 200000 fragments");
            return;
        }
        Fragment fragment;
        fragment.url = Resolve(line);
        // Players take an address no EXTINF announced as a fragment of the target duration
        // (known by the end of the playlist, when it is given after the address).
        fragment.durationSeconds = m_pendingDuration.value_or(0);
        fragment.durationGuessed = !m_pendingDuration;
        // Numbers run on from EXT-X-MEDIA-SEQUENCE: with 100, the third fragment gets 102.
        fragment.sequence = m_sequence++;
        fragment.discontinuity = m_discontinuity;
        fragment.key = m_key;
        if (fragment.key.method == FragmentKey::Method::Aes128 && !fragment.key.iv)
            fragment.key.iv = SequenceIv(fragment.sequence);
        if (m_pendingRange) {
            std::int64_t offset = 0;
            if (m_pendingRange->offset) {
                offset = *m_pendingRange->offset;
            } else if (m_listed > 0 && m_previousUrl == fragment.url && !m_previousRange.Whole()) {
                // No offset: the range goes on from the previous fragment's, which must be of
                // the same resource.
                const ByteRange &previous = m_previousRange;
                // Previous offset plus previous length plus the new length must fit in int64. For
                // example, a previous range {0, 500} of the same address followed by "300" gives
                // {500, 300}.
                if (previous.offset > std::numeric_limits<std::int64_t>::max() - previous.length
                        - m_pendingRange->length) {
                    Fail(PlanRefusal::Malformed, "an EXT-X-BYTERANGE beyond any resource");
                    return;
                }
                offset = previous.offset + previous.length;
            } else {
                Fail(PlanRefusal::Malformed,
                    "an EXT-X-BYTERANGE without offset that follows no range of its resource");
                return;
            }
            fragment.range = { offset, m_pendingRange->length };
        }
        // Each pending value serves one fragment; the key and the sequence number carry on.
        m_pendingDuration.reset();
        m_pendingRange.reset();
        m_discontinuity = false;
        // The fragment's 0-based place among all the fragments listed, taken before this one is
        // counted.
        const std::size_t position = m_listed++;
        m_previousUrl = fragment.url;
        m_previousRange = fragment.range;
        // A refresh decides for itself what to keep, so the fragment goes there instead of onto
        // the track.
        if (m_refresh) {
            Refreshed(std::move(fragment), position);
            return;
        }
        track.fragments.push_back(std::move(fragment));
    }

    // A playlist read again keeps what is new after the fragments already had, up to the
    // first that begins a section of its own; of the new ones only the first few are kept
    // whole, the others counted.
    void Refreshed(Fragment fragment, std::size_t position)
    {
        HlsRefresh &refresh = *m_refresh;
        // firstSequence and listed describe the whole playlist, so they are set before any
        // fragment is skipped.
        if (position == 0)
            refresh.firstSequence = fragment.sequence;
        refresh.listed = position + 1;
        // Fragments at or before after were already had. Once a section change is seen, nothing
        // more is kept or counted as new.
        if (refresh.sectionChanges || fragment.sequence <= refresh.after)
            return;
        const auto &runs = m_out.track.laterRuns;
        // A run starting at this position means EXT-X-MAP changed just before this new fragment. A
        // change among fragments already had does not set the flag.
        if (!runs.empty() && runs.back().firstFragment == position) {
            refresh.sectionChanges = true;
            return;
        }
        refresh.lastSequence = fragment.sequence;
        // With most at 3 and 5 new fragments, 3 are kept and beyond becomes 2. The counted ones'
        // EXTINF durations go to beyondSeconds, and ones without EXTINF are charged at Finish.
        if (m_out.track.fragments.size() < refresh.most) {
            m_out.track.fragments.push_back(std::move(fragment));
            return;
        }
        ++refresh.beyond;
        if (fragment.durationGuessed)
            ++m_beyondGuessed;
        else
            refresh.beyondSeconds += fragment.durationSeconds;
    }

    HlsPlaylist &m_out;
    // A view of the caller's address: the Reader must not outlive the string it points to.
    std::string_view m_url;
    HlsRefresh *m_refresh = nullptr;
    std::size_t m_listed = 0; // fragments the playlist lists so far
    std::string m_previousUrl; // the last one's, kept or not
    // Whole means the last fragment had no range, so a range without an offset cannot follow it.
    ByteRange m_previousRange;
    // Counted fragments without EXTINF, charged the target duration in Finish.
    std::size_t m_beyondGuessed = 0;
    std::optional<Variant> m_pendingVariant;
    std::optional<double> m_pendingDuration;
    std::optional<RangeSpec> m_pendingRange;
    FragmentKey m_key;
    std::int64_t m_sequence = 0;
    // Marks only the next fragment and is then reset.
    bool m_discontinuity = false;
    bool m_ended = false;
};

std::string_view WithoutByteOrderMark(std::string_view text)
{
    // The UTF-8 byte order mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

} // namespace

bool LooksLikeHls(std::string_view text)
{
    // Leading blanks and blank lines before #EXTM3U are accepted.
    return TrimBlanks(WithoutByteOrderMark(text)).starts_with("#EXTM3U");
}

namespace {

HlsPlaylist Read(std::string_view text, std::string_view playlistUrl, HlsRefresh *refresh)
{
    HlsPlaylist out;
    // The input checks come first, and a refusal returns at once.
    out.error = CheckManifestInput(text, playlistUrl);
    if (out.error)
        return out;
    if (!LooksLikeHls(text)) {
        out.error = { PlanRefusal::NotAManifest, "the text does not start with #EXTM3U" };
        return out;
    }
    Reader reader(out, playlistUrl, refresh);
    text = WithoutByteOrderMark(text);
    while (!text.empty() && !reader.Failed()) {
        // Lines end at CR or LF; a CRLF pair leaves an empty line, which Line skips.
        const std::size_t end = text.find_first_of("\r\n");
        reader.Line(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    // A failed read returns only its error, never the half-read variants or fragments.
    if (out.error) {
        const PlanError error = std::move(out.error);
        out = {};
        out.error = error;
        return out;
    }
    reader.Finish();
    return out;
}

} // namespace

HlsPlaylist ReadHlsPlaylist(std::string_view text, std::string_view playlistUrl)
{
    // Without a refresh, every fragment is kept.
    return Read(text, playlistUrl, nullptr);
}

HlsRefresh ReadHlsRefresh(
    std::string_view text, std::string_view playlistUrl, std::int64_t after, std::size_t most)
{
    HlsRefresh refresh;
    refresh.after = after;
    // lastSequence starts at after, so a playlist with nothing new reports after.
    refresh.lastSequence = after;
    refresh.most = most;
    refresh.playlist = Read(text, playlistUrl, &refresh);
    // An error or a master playlist leaves no refresh counts: only the playlist and lastSequence =
    // after remain.
    if (refresh.playlist.error || refresh.playlist.master) {
        const HlsPlaylist failed = std::move(refresh.playlist);
        refresh = {};
        refresh.playlist = failed;
        refresh.lastSequence = after;
    }
    return refresh;
}

} // namespace rc::streams

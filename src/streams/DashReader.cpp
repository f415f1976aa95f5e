/*
 * Turns the text of a DASH manifest into a DashManifest of playable representations, or into a
 * single refusal. ReadDashManifest checks the input, parses the XML and refuses any content
 * protection before Reader walks each Period, AdaptationSet and Representation. For every
 * representation it picks a segment description and expands it into fragments. Each later period
 * is then appended onto the first period's representations as a new run. Every failure goes
 * through Fail into m_out.error, where the first one wins; a shared count, checked by Reserve,
 * caps fragments across the whole manifest. On any error the half-built result is thrown away and
 * only the error is kept.
 */
#include "streams/DashReader.h"

#include "streams/ManifestText.h"
#include "streams/StreamUrl.h"
#include "streams/XmlReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rc::streams {
namespace {

// Used by ReadDashRange: a last byte at the maximum would overflow the length last - first + 1.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// Media times and numbers stay below this, so that sums of a few of them cannot overflow.
constexpr std::int64_t kMaxMediaTime = std::int64_t(1) << 60;

// Returns a view into the element's own attribute string, so it lives as long as the tree. An
// absent attribute and an empty one both give an empty view, and callers treat them alike.
std::string_view AttributeOr(const XmlElement &element, std::string_view name)
{
    const std::string *value = element.Attribute(name);
    return value ? std::string_view(*value) : std::string_view();
}

// An xs:duration as DASH writes it ("PT1H2M3.5S", "P1DT2H"): seconds, or nullopt.
std::optional<double> ReadIsoDuration(std::string_view text)
{
    // Example "PT1H2M3.5S": after 'P', 'T' switches to the time half, then 1*3600 + 2*60 + 3.5*1 =
    // 3723.5. "M" means 30 days before 'T' and minutes after it; years count 365 days. The order
    // of the units is not checked.
    text = TrimBlanks(text);
    if (!text.starts_with('P'))
        return std::nullopt;
    text.remove_prefix(1);
    double seconds = 0;
    bool time = false;
    bool any = false;
    while (!text.empty()) {
        if (text.front() == 'T') {
            if (time)
                return std::nullopt;
            time = true;
            text.remove_prefix(1);
            continue;
        }
        // The number is everything up to the next unit letter, so each pass consumes one
        // "<value><unit>" pair.
        const std::size_t unit = text.find_first_of("YMWDHS");
        if (unit == std::string_view::npos)
            return std::nullopt;
        const auto value = ReadDecimal(text.substr(0, unit));
        if (!value || *value < 0)
            return std::nullopt;
        double factor = 0;
        switch (text[unit]) {
        case 'Y':
            factor = time ? 0 : 365 * 86400.0;
            break;
        case 'M':
            factor = time ? 60 : 30 * 86400.0;
            break;
        case 'W':
            factor = time ? 0 : 7 * 86400.0;
            break;
        case 'D':
            factor = time ? 0 : 86400;
            break;
        case 'H':
            factor = time ? 3600 : 0;
            break;
        case 'S':
            factor = time ? 1 : 0;
            break;
        }
        // A zero factor marks a unit that does not belong to the current half, such as "H" before
        // 'T' or "D" after it. That refuses the whole duration.
        if (factor == 0)
            return std::nullopt;
        seconds += *value * factor;
        any = true;
        text.remove_prefix(unit + 1);
    }
    // "P" or "PT" with no pair yields nothing. Huge values that overflow to infinity are refused
    // rather than returned.
    if (!any || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

// "first-last" of mediaRange, range and indexRange.
std::optional<ByteRange> ReadDashRange(std::string_view text)
{
    // Example "100-199" gives offset 100 and length 100. Both ends are inclusive, and a last byte
    // before the first is refused.
    text = TrimBlanks(text);
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto first = ReadInteger(text.substr(0, dash));
    const auto last = ReadInteger(text.substr(dash + 1));
    if (!first || !last || *last < *first || *last == kInt64Max)
        return std::nullopt;
    return ByteRange { *first, *last - *first + 1 };
}

// Searches the whole subtree, at any depth, for an element whose local name is ContentProtection.
bool IsDrmElement(const XmlElement &element)
{
    if (element.LocalName() == "ContentProtection")
        return true;
    return std::any_of(element.children.begin(), element.children.end(),
        [](const auto &child) { return IsDrmElement(*child); });
}

// The segment description that applies to a representation: the innermost of Period,
// AdaptationSet and Representation that has one decides its kind; the attributes and
// children of that kind are inherited from the outer levels.
struct SegmentInfo
{
    std::string_view kind; // "SegmentTemplate", "SegmentList", "SegmentBase" or empty
    std::vector<const XmlElement *> chain; // innermost first

    // The innermost level that carries the attribute wins, so a Representation's value overrides
    // its AdaptationSet's and Period's.
    std::optional<std::string_view> Attribute(std::string_view name) const
    {
        for (const XmlElement *element : chain)
            if (const std::string *value = element->Attribute(name))
                return std::string_view(*value);
        return std::nullopt;
    }
    // Same innermost-first rule as Attribute, for child elements such as SegmentTimeline or
    // Initialization.
    const XmlElement *Child(std::string_view name) const
    {
        for (const XmlElement *element : chain)
            if (const XmlElement *child = element->FirstChild(name))
                return child;
        return nullptr;
    }
};

// levels come outermost first (Period, AdaptationSet, Representation). Both loops walk them in
// reverse. The first loop stops at the innermost level that has any description, preferring
// Template over List over Base within one level.
SegmentInfo FindSegmentInfo(const std::vector<const XmlElement *> &levels)
{
    SegmentInfo info;
    for (auto level = levels.rbegin(); level != levels.rend() && info.kind.empty(); ++level)
        for (std::string_view kind : { "SegmentTemplate", "SegmentList", "SegmentBase" })
            if ((*level)->FirstChild(kind)) {
                info.kind = kind;
                break;
            }
    // Only elements of the chosen kind are gathered. For example, a Representation with
    // SegmentBase under an AdaptationSet with SegmentTemplate yields kind SegmentBase, and the
    // template is ignored. With no kind at all the chain stays empty.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        if (const XmlElement *element = (*level)->FirstChild(info.kind);
            !info.kind.empty() && element)
            info.chain.push_back(element);
    return info;
}

// The values a segment template may refer to. number and time are rewritten for each segment
// before Expand is called; the other two stay fixed for the representation.
struct TemplateValues
{
    std::string_view representationId;
    std::int64_t bandwidth = 0;
    std::int64_t number = 0;
    std::int64_t time = 0;
};

// Builds m_out from the MPD element. Manifest must be the only entry point, because it sets
// m_periodSeconds for each period before Period reads it through the segment builders.
class Reader
{
public:
    // m_url is only a view, so the caller's URL text must outlive the Reader. ReadDashManifest
    // keeps it alive for the call.
    Reader(DashManifest &out, std::string_view url)
        : m_out(out)
        , m_url(url)
    {
    }

    void Manifest(const XmlElement &mpd)
    {
        m_out.live = AttributeOr(mpd, "type") == "dynamic";
        const std::optional<double> presentation
            = ReadIsoDuration(AttributeOr(mpd, "mediaPresentationDuration"));
        // An absent or unreadable minimumUpdatePeriod becomes 0. That later makes the target
        // duration fall back to the longest fragment.
        m_updatePeriod = ReadIsoDuration(AttributeOr(mpd, "minimumUpdatePeriod")).value_or(0);
        const std::string base = WithBaseUrl(std::string(m_url), mpd);
        const std::vector<const XmlElement *> periods = mpd.Children("Period");
        double start = 0;
        double total = 0;
        // Stops at the first period that records an error. Join also ignores found once an error
        // is set.
        for (std::size_t i = 0; i < periods.size() && !m_out.error; ++i) {
            const XmlElement &period = *periods[i];
            // A period without its own start follows the previous one. With durations 10 and 20
            // and no starts, the periods start at 0 and 10.
            start = ReadIsoDuration(AttributeOr(period, "start")).value_or(start);
            std::optional<double> duration = ReadIsoDuration(AttributeOr(period, "duration"));
            // Without a duration, the length is the next period's start minus this start (start 0,
            // next start 30 gives 30). The last period instead uses the presentation duration
            // minus its start.
            if (!duration && i + 1 < periods.size())
                if (const auto next = ReadIsoDuration(AttributeOr(*periods[i + 1], "start")))
                    duration = *next - start;
            if (!duration && i + 1 == periods.size() && presentation)
                duration = *presentation - start;
            // A negative derived length means the starts are out of order. It is treated as
            // unknown rather than used.
            if (duration && *duration < 0)
                duration.reset();
            // Read by Timeline for r="-1", by FromTemplate to count segments, and by FromBase for
            // its single fragment's length.
            m_periodSeconds = duration;
            std::vector<DashRepresentation> found = Period(period, base);
            Join(std::move(found), i == 0);
            // A period of unknown length adds nothing, either to the total or to the next period's
            // assumed start.
            total += duration.value_or(0);
            start += duration.value_or(0);
        }
        m_out.durationSeconds = presentation.value_or(total);
        for (DashRepresentation &representation : m_out.representations) {
            Track &track = representation.track;
            track.live = m_out.live;
            double longest = 0;
            for (const Fragment &fragment : track.fragments)
                longest = std::max(longest, fragment.durationSeconds);
            // The update period, when positive, sets the target duration; otherwise the longest
            // fragment of the track does.
            track.targetDurationSeconds = m_updatePeriod > 0 ? m_updatePeriod : longest;
        }
    }

private:
    // Keeps the first refusal only, so a later, derived failure cannot mask its cause. Returns
    // false so callers can write return Fail(...).
    bool Fail(PlanRefusal refusal, std::string detail)
    {
        if (!m_out.error)
            m_out.error = { refusal, std::move(detail) };
        return false;
    }

    // Only the first BaseURL child counts. It is resolved against the outer base; without one the
    // outer base is inherited unchanged.
    static std::string WithBaseUrl(const std::string &base, const XmlElement &level)
    {
        const XmlElement *baseUrl = level.FirstChild("BaseURL");
        return baseUrl ? ResolveUrl(base, TrimBlanks(baseUrl->text)) : base;
    }

    // Returns an empty list as soon as any earlier representation has recorded an error. A failure
    // in the last representation is caught by Join's own error check.
    std::vector<DashRepresentation> Period(const XmlElement &period, const std::string &mpdBase)
    {
        std::vector<DashRepresentation> found;
        const std::string periodBase = WithBaseUrl(mpdBase, period);
        for (const XmlElement *set : period.Children("AdaptationSet")) {
            const std::string setBase = WithBaseUrl(periodBase, *set);
            for (const XmlElement *representation : set->Children("Representation")) {
                if (m_out.error)
                    return {};
                // Representations that are neither video nor audio (text, images, unknown types)
                // are skipped without a refusal.
                auto kind = KindOf(*set, *representation);
                if (!kind)
                    continue;
                DashRepresentation out;
                out.kind = *kind;
                out.id = AttributeOr(*representation, "id");
                out.variant = VariantOf(*set, *representation);
                const std::string base = WithBaseUrl(setBase, *representation);
                // Levels are passed outermost first, as FindSegmentInfo expects.
                out.track = TrackOf({ &period, set, representation }, base, out);
                found.push_back(std::move(out));
            }
        }
        return found;
    }

    // The first non-empty hint decides, in the order: the set's contentType, then the
    // representation's mimeType, then the set's mimeType. So a set with contentType "text" is
    // skipped whatever its mimeType says. With no hint at all, a width marks video.
    static std::optional<DashMediaKind> KindOf(
        const XmlElement &set, const XmlElement &representation)
    {
        for (const std::string_view type : { AttributeOr(set, "contentType"),
                 AttributeOr(representation, "mimeType"), AttributeOr(set, "mimeType") }) {
            if (type.starts_with("video"))
                return DashMediaKind::Video;
            if (type.starts_with("audio"))
                return DashMediaKind::Audio;
            if (!type.empty())
                return std::nullopt; // text, images
        }
        if (representation.Attribute("width") || set.Attribute("width"))
            return DashMediaKind::Video;
        return std::nullopt;
    }

    // width, height and codecs fall back from the representation to its set. bandwidth is read
    // from the representation only. A dimension that is unreadable or above 1,000,000 becomes 0.
    static Variant VariantOf(const XmlElement &set, const XmlElement &representation)
    {
        const auto inherited = [&](std::string_view name) {
            const std::string_view own = AttributeOr(representation, name);
            return own.empty() ? AttributeOr(set, name) : own;
        };
        const auto dimension = [&](std::string_view name) {
            const auto value = ReadInteger(inherited(name));
            return value && *value <= 1'000'000 ? static_cast<int>(*value) : 0;
        };
        Variant variant;
        variant.bandwidth = ReadInteger(AttributeOr(representation, "bandwidth")).value_or(0);
        variant.width = dimension("width");
        variant.height = dimension("height");
        variant.codecs = inherited("codecs");
        return variant;
    }

    // An empty kind (no segment description at any level) falls through to FromBase, as does
    // SegmentBase.
    Track TrackOf(const std::vector<const XmlElement *> &levels, const std::string &base,
        const DashRepresentation &representation)
    {
        const SegmentInfo info = FindSegmentInfo(levels);
        TemplateValues values;
        values.representationId = representation.id;
        values.bandwidth = representation.variant.bandwidth;
        if (info.kind == "SegmentTemplate")
            return FromTemplate(info, base, values);
        if (info.kind == "SegmentList")
            return FromList(info, base);
        return FromBase(info, base);
    }

    // Reserves count fragments of the manifest's total, refusing before they are made.
    bool Reserve(std::int64_t count)
    {
        if (count < 0 || count > std::int64_t(kMaxFragments) - m_fragmentCount)
            return Fail(PlanRefusal::TooLarge, "the manifest lists over 200000 fragments");
        m_fragmentCount += count;
        return true;
    }

    // An absent attribute returns fallback unchecked, which lets duration use 0 for "absent" while
    // a present duration must be at least 1. A present value must parse and lie in [lowest,
    // kMaxMediaTime], else the manifest is refused.
    std::optional<std::int64_t> Number(
        const SegmentInfo &info, std::string_view name, std::int64_t fallback, std::int64_t lowest)
    {
        const auto text = info.Attribute(name);
        if (!text)
            return fallback;
        const auto value = ReadInteger(TrimBlanks(*text));
        if (!value || *value < lowest || *value > kMaxMediaTime) {
            Fail(PlanRefusal::Malformed, "an unreadable " + std::string(name));
            return std::nullopt;
        }
        return value;
    }

    // $RepresentationID$, $Number$, $Time$, $Bandwidth$ (the last three with an optional
    // "%0<width>d") and "$$" put in; an unknown identifier refuses the manifest.
    std::optional<std::string> Expand(std::string_view pattern, const TemplateValues &values)
    {
        // Example "seg-$Number%05d$.m4s" with number 42 gives "seg-00042.m4s". A width only pads;
        // a longer value is never cut.
        std::string out;
        while (!pattern.empty()) {
            const std::size_t open = pattern.find('$');
            // When no '$' is left, open is npos and the whole remaining pattern is appended before
            // the loop ends.
            out.append(pattern.substr(0, open));
            if (open == std::string_view::npos)
                break;
            const std::size_t close = pattern.find('$', open + 1);
            if (close == std::string_view::npos) {
                Fail(PlanRefusal::Malformed, "an unterminated identifier in a segment template");
                return std::nullopt;
            }
            std::string_view identifier = pattern.substr(open + 1, close - open - 1);
            pattern.remove_prefix(close + 1);
            // "$$" encloses an empty identifier and stands for one literal '$'.
            if (identifier.empty()) {
                out += '$';
                continue;
            }
            if (identifier == "RepresentationID") {
                out.append(values.representationId);
                continue;
            }
            std::size_t width = 0;
            if (const std::size_t percent = identifier.find('%');
                percent != std::string_view::npos) {
                std::string_view format = identifier.substr(percent + 1);
                identifier = identifier.substr(0, percent);
                // Only the form "0<digits>d" is read, at least three characters long, so "%5d" or
                // "%05x" are refused. A width above 32 is refused too.
                const auto digits
                    = format.size() >= 3 && format.front() == '0' && format.back() == 'd'
                    ? ReadInteger(format.substr(1, format.size() - 2))
                    : std::nullopt;
                if (!digits || *digits > 32) {
                    Fail(PlanRefusal::Malformed, "an unreadable width in a segment template");
                    return std::nullopt;
                }
                width = static_cast<std::size_t>(*digits);
            }
            std::int64_t value = 0;
            if (identifier == "Number")
                value = values.number;
            else if (identifier == "Time")
                value = values.time;
            else if (identifier == "Bandwidth")
                value = values.bandwidth;
            else {
                Fail(PlanRefusal::Malformed, "an unknown identifier in a segment template");
                return std::nullopt;
            }
            std::string digits = std::to_string(value);
            if (digits.size() < width)
                out.append(width - digits.size(), '0');
            out += digits;
        }
        return out;
    }

    // One fragment of the track: address expanded, resolved and checked.
    bool Add(Track &track, const std::string &base, std::string_view address, ByteRange range,
        double seconds, std::int64_t sequence)
    {
        // ResolveFetchable reports a refusal through m_out.error, which is checked right after. On
        // refusal the fragment is not appended.
        Fragment fragment;
        fragment.url = ResolveFetchable(base, address, m_out.error);
        if (m_out.error)
            return false;
        fragment.range = range;
        fragment.durationSeconds = seconds;
        fragment.sequence = sequence;
        track.fragments.push_back(std::move(fragment));
        return true;
    }

    // The init entry is stored even when the address was refused. The false result makes every
    // caller return an empty track anyway.
    bool SetInit(Track &track, const std::string &base, std::string_view address, ByteRange range)
    {
        Fragment init;
        init.url = ResolveFetchable(base, address, m_out.error);
        init.range = range;
        track.init = std::move(init);
        return !m_out.error;
    }

    // (time, duration) of every segment of a SegmentTimeline, counted and reserved first.
    std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> Timeline(
        const XmlElement &timeline, std::int64_t timescale, std::int64_t presentationOffset)
    {
        // Works in two passes. The first validates every S entry and counts its segments, and the
        // total is reserved before the second pass builds any pair, so a huge repeat count is
        // refused without allocating.
        const std::vector<const XmlElement *> entries = timeline.Children("S");
        struct Entry
        {
            std::optional<std::int64_t> t;
            std::int64_t d = 0;
            std::int64_t r = 0;
        };
        std::vector<Entry> read;
        read.reserve(entries.size());
        for (const XmlElement *s : entries) {
            Entry entry;
            const auto value
                = [&](std::string_view name) { return ReadInteger(AttributeOr(*s, name), true); };
            if (s->Attribute("t"))
                entry.t = value("t");
            const auto d = value("d");
            const auto r = s->Attribute("r") ? value("r") : std::optional<std::int64_t>(0);
            // Entries need d > 0 and r ≥ -1, and a t that is present must parse and lie within [0,
            // kMaxMediaTime].
            if ((s->Attribute("t") && (!entry.t || *entry.t < 0 || *entry.t > kMaxMediaTime)) || !d
                || *d <= 0 || *d > kMaxMediaTime || !r || *r < -1) {
                Fail(PlanRefusal::Malformed, "an unreadable SegmentTimeline entry");
                return std::nullopt;
            }
            // Checked before count = r + 1 below, so that sum cannot overflow.
            if (*r > std::int64_t(kMaxFragments)) {
                Fail(PlanRefusal::TooLarge, "the manifest lists over 200000 fragments");
                return std::nullopt;
            }
            entry.d = *d;
            entry.r = *r;
            read.push_back(entry);
        }
        // The end of the period on the media timeline, for r="-1" on the last entry.
        std::optional<std::int64_t> periodEnd;
        // Period length times timescale, shifted by presentationTimeOffset and rounded. It is left
        // unknown when the period's length is unknown or the product reaches kMaxMediaTime.
        if (m_periodSeconds && *m_periodSeconds * double(timescale) < double(kMaxMediaTime))
            periodEnd = presentationOffset
                + std::int64_t(std::llround(*m_periodSeconds * double(timescale)));

        std::vector<std::int64_t> counts;
        std::int64_t time = 0;
        std::int64_t total = 0;
        for (std::size_t i = 0; i < read.size(); ++i) {
            const Entry &entry = read[i];
            if (entry.t)
                time = *entry.t;
            // r="-1" repeats until the next entry's t, or else until the period end. Example: time
            // 0, end 10000, d 3000 gives (10000 + 2999) / 3000 = 4 segments, the last one partial.
            // With no end after time, the entry counts once.
            std::int64_t count = entry.r + 1;
            if (entry.r == -1) {
                std::optional<std::int64_t> end = periodEnd;
                if (i + 1 < read.size() && read[i + 1].t)
                    end = read[i + 1].t;
                count = end && *end > time ? (*end - time + entry.d - 1) / entry.d : 1;
            }
            if (count > std::int64_t(kMaxFragments) - total) {
                Fail(PlanRefusal::TooLarge, "the manifest lists over 200000 fragments");
                return std::nullopt;
            }
            total += count;
            counts.push_back(count);
            // Equivalent to time + count * d > kMaxMediaTime, written as a division so the product
            // is never formed. count is at least 1 here, so the division is defined.
            if (entry.d > (kMaxMediaTime - time) / count) {
                Fail(PlanRefusal::Malformed, "a SegmentTimeline beyond any media time");
                return std::nullopt;
            }
            time += count * entry.d;
        }
        if (!Reserve(total))
            return std::nullopt;
        std::vector<std::pair<std::int64_t, std::int64_t>> segments;
        segments.reserve(static_cast<std::size_t>(total));
        // The second pass repeats the first pass's timing exactly, so it yields counts[i] segments
        // per entry and total in all.
        time = 0;
        for (std::size_t i = 0; i < read.size(); ++i) {
            if (read[i].t)
                time = *read[i].t;
            for (std::int64_t n = 0; n < counts[i]; ++n, time += read[i].d)
                segments.emplace_back(time, read[i].d);
        }
        return segments;
    }

    Track FromTemplate(const SegmentInfo &info, const std::string &base, TemplateValues values)
    {
        Track track;
        // duration's fallback of 0 means "absent", while a present value must be at least 1. That
        // 0 picks the branch below.
        const auto timescale = Number(info, "timescale", 1, 1);
        const auto startNumber = Number(info, "startNumber", 1, 0);
        const auto duration = Number(info, "duration", 0, 1);
        const auto offset = Number(info, "presentationTimeOffset", 0, 0);
        if (!timescale || !startNumber || !duration || !offset)
            return {};
        // The initialization template sees number and time as 0; only the representation id and
        // bandwidth are meaningful to it.
        if (const auto initialization = info.Attribute("initialization")) {
            const auto address = Expand(*initialization, values);
            if (!address || !SetInit(track, base, *address, {}))
                return {};
        }
        const std::string_view media = info.Attribute("media").value_or("");
        if (media.empty()) {
            Fail(PlanRefusal::Malformed, "a SegmentTemplate without its media address");
            return {};
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> segments;
        // A timeline takes precedence over a fixed duration, even when both are present.
        if (const XmlElement *timeline = info.Child("SegmentTimeline")) {
            auto read = Timeline(*timeline, *timescale, *offset);
            if (!read)
                return {};
            segments = std::move(*read);
        } else if (*duration > 0) {
            if (!m_periodSeconds) {
                // Which segments a live stream without a timeline has depends on the wall
                // clock and the availability start time; not read here.
                Fail(m_out.live ? PlanRefusal::Unsupported : PlanRefusal::Malformed,
                    "a SegmentTemplate without a timeline in a period of unknown length");
                return {};
            }
            // Example: a 61 s period at timescale 1000 with duration 4000 gives 61000 / 4000 =
            // 15.25, so 16 segments. The 1e-9 keeps an exact multiple, such as 60 s giving 15,
            // from rounding up by floating error.
            const double units = *m_periodSeconds * double(*timescale);
            if (!(units < double(kMaxMediaTime))) {
                Fail(PlanRefusal::Malformed, "a period beyond any media time");
                return {};
            }
            const double count = std::ceil(units / double(*duration) - 1e-9);
            // A count above the limit is passed as limit + 1, so Reserve refuses it without the
            // huge double being converted to an integer.
            if (!Reserve(count <= double(kMaxFragments) ? std::int64_t(count)
                                                        : std::int64_t(kMaxFragments) + 1))
                return {};
            // Without a timeline, segment times start at presentationTimeOffset and step by
            // duration.
            for (std::int64_t n = 0; n < std::int64_t(count); ++n)
                segments.emplace_back(*offset + n * *duration, *duration);
        } else {
            Fail(PlanRefusal::Malformed, "a SegmentTemplate without duration or timeline");
            return {};
        }
        track.fragments.reserve(segments.size());
        std::int64_t number = *startNumber;
        // Each fragment's length in seconds is its duration divided by timescale. Its sequence is
        // its $Number$, starting at startNumber.
        for (const auto &[time, length] : segments) {
            values.number = number;
            values.time = time;
            const auto address = Expand(media, values);
            if (!address
                || !Add(track, base, *address, {}, double(length) / double(*timescale), number))
                return {};
            ++number;
        }
        return track;
    }

    Track FromList(const SegmentInfo &info, const std::string &base)
    {
        Track track;
        const auto timescale = Number(info, "timescale", 1, 1);
        // Unlike a template, a list may carry duration 0; its fragments then get 0 seconds unless
        // a timeline gives their lengths.
        const auto duration = Number(info, "duration", 0, 0);
        const auto startNumber = Number(info, "startNumber", 1, 0);
        if (!timescale || !duration || !startNumber)
            return {};
        if (const XmlElement *initialization = info.Child("Initialization"))
            if (!Initialization(track, base, *initialization))
                return {};
        std::vector<const XmlElement *> urls;
        // SegmentURLs come from the innermost list that has any; lists at different levels are not
        // merged.
        for (const XmlElement *list : info.chain) {
            urls = list->Children("SegmentURL");
            if (!urls.empty())
                break;
        }
        // A SegmentTimeline gives the lengths, and the count: a URL beyond it names no
        // segment of the period.
        std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> timed;
        if (const XmlElement *timeline = info.Child("SegmentTimeline")) {
            const auto offset = Number(info, "presentationTimeOffset", 0, 0);
            if (!offset)
                return {};
            timed = Timeline(*timeline, *timescale, *offset);
            if (!timed)
                return {};
            // Timeline has already reserved all of its segments, so trimming the URLs needs no
            // further reservation.
            if (urls.size() > timed->size())
                urls.resize(timed->size());
        } else if (!Reserve(std::int64_t(urls.size()))) {
            return {};
        }
        track.fragments.reserve(urls.size());
        std::int64_t number = *startNumber;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            const XmlElement *url = urls[i];
            ByteRange range;
            if (const std::string *mediaRange = url->Attribute("mediaRange")) {
                const auto read = ReadDashRange(*mediaRange);
                if (!read) {
                    Fail(PlanRefusal::Malformed, "an unreadable mediaRange");
                    return {};
                }
                range = *read;
            }
            // The i-th URL takes the length of the i-th timeline segment, which exists because of
            // the trim above.
            const std::int64_t units = timed ? (*timed)[i].second : *duration;
            if (!Add(track, base, AttributeOr(*url, "media"), range,
                    double(units) / double(*timescale), number++))
                return {};
        }
        return track;
    }

    // range stays empty without a range attribute, and a missing sourceURL passes an empty address
    // to SetInit.
    bool Initialization(Track &track, const std::string &base, const XmlElement &initialization)
    {
        ByteRange range;
        if (const std::string *text = initialization.Attribute("range")) {
            const auto read = ReadDashRange(*text);
            if (!read)
                return Fail(PlanRefusal::Malformed, "an unreadable Initialization range");
            range = *read;
        }
        return SetInit(track, base, AttributeOr(initialization, "sourceURL"), range);
    }

    // SegmentBase, or no segment description at all: the representation is one resource. Its
    // index (when given) is read by the fetcher, not here; the whole resource is one fragment,
    // which already holds its initialization section.
    Track FromBase(const SegmentInfo &info, const std::string &base)
    {
        Track track;
        if (const auto indexRange = info.Attribute("indexRange")) {
            const auto read = ReadDashRange(*indexRange);
            if (!read) {
                Fail(PlanRefusal::Malformed, "an unreadable indexRange");
                return {};
            }
            track.segmentIndex = *read;
        }
        if (!Reserve(1))
            return {};
        // A refusal from Add is recorded in m_out.error, which Period and ReadDashManifest check
        // afterwards.
        Add(track, base, "", {}, m_periodSeconds.value_or(0), 1);
        return track;
    }

    // A period's representations appended to the ones of the first: the same id, else the one
    // of the same rank among its kind (by bandwidth).
    void Join(std::vector<DashRepresentation> found, bool first)
    {
        if (m_out.error)
            return;
        if (first) {
            m_out.representations = std::move(found);
            return;
        }
        const auto ranked = [](std::vector<DashRepresentation> &list, DashMediaKind kind) {
            std::vector<DashRepresentation *> of;
            for (DashRepresentation &r : list)
                if (r.kind == kind)
                    of.push_back(&r);
            std::stable_sort(of.begin(), of.end(), [](const auto *a, const auto *b) {
                return a->variant.bandwidth > b->variant.bandwidth;
            });
            return of;
        };
        for (const DashMediaKind kind : { DashMediaKind::Video, DashMediaKind::Audio }) {
            const std::vector<DashRepresentation *> mine = ranked(m_out.representations, kind);
            const std::vector<DashRepresentation *> theirs = ranked(found, kind);
            if (theirs.empty())
                continue;
            for (std::size_t rank = 0; rank < mine.size(); ++rank) {
                DashRepresentation *match = theirs[std::min(rank, theirs.size() - 1)];
                for (DashRepresentation *other : theirs)
                    if (!mine[rank]->id.empty() && other->id == mine[rank]->id)
                        match = other;
                Track &track = mine[rank]->track;
                const Track &next = match->track;
                // Each period plays behind its own initialization section (the same one
                // again, or none), its media time starting anew: a run of its own, joined
                // after the others.
                if (track.fragments.empty())
                    track.init = next.init;
                else if (!next.fragments.empty())
                    track.laterRuns.push_back({ track.fragments.size(), next.init });
                // A representation matched twice (fewer in this period) is copied: reserve.
                if (!Reserve(std::int64_t(next.fragments.size())))
                    return;
                const std::size_t before = track.fragments.size();
                track.fragments.insert(
                    track.fragments.end(), next.fragments.begin(), next.fragments.end());
                // Flags only the first appended fragment, so the player knows media time restarts
                // there.
                if (track.fragments.size() > before)
                    track.fragments[before].discontinuity = true;
            }
        }
    }

    // The manifest being filled; Reader reports errors only through its error field.
    DashManifest &m_out;
    std::string_view m_url;
    // The length of the period being read, unknown when neither its attributes nor its neighbours
    // give one.
    std::optional<double> m_periodSeconds;
    double m_updatePeriod = 0;
    // Counts fragments built in every period plus those Join appends, against kMaxFragments.
    std::int64_t m_fragmentCount = 0;
};

// Follows the same depth-first search as IsDrmElement and describes the first ContentProtection
// found. The lowercased scheme is matched against two system identifiers, each with its own
// message; a pssh child or a generic message covers the rest. Returns empty when nothing is found.
std::string DrmDetail(const XmlElement &element)
{
    if (element.LocalName() == "ContentProtection") {
        const std::string scheme = LowerAscii(AttributeOr(element, "schemeIdUri"));
        if (scheme.find("edef8ba9-79d6-4ace-a3c8-27dcd51d21ed") != std::string::npos)
            return "the manifest is protected by Widevine";
        if (scheme.find("9a04f079-9840-4286-ab92-e65be0885f95") != std::string::npos)
            return "the manifest is protected by PlayReady";
        if (element.FirstChild("pssh"))
            return "the manifest carries a DRM system's PSSH";
        return "the manifest has a ContentProtection";
    }
    for (const auto &child : element.children)
        if (IsDrmElement(*child))
            return DrmDetail(*child);
    return {};
}

} // namespace

// The input check runs before any parsing, and its refusal is returned as is.
DashManifest ReadDashManifest(std::string_view text, std::string_view manifestUrl)
{
    DashManifest out;
    out.error = CheckManifestInput(text, manifestUrl);
    if (out.error)
        return out;
    std::string xmlError;
    bool tooLarge = false;
    const std::unique_ptr<XmlElement> root = ReadXml(text, &xmlError, &tooLarge);
    // A root other than MPD, or text not starting with '<', is not a manifest at all. Text that
    // starts like XML but fails to parse is malformed, and the parser's message is kept.
    if (!root || root->LocalName() != "MPD") {
        if (tooLarge)
            out.error = { PlanRefusal::TooLarge, "the manifest has too many elements" };
        else if (root || !TrimBlanks(text).starts_with('<'))
            out.error = { PlanRefusal::NotAManifest, "the text is not a DASH manifest" };
        else
            out.error = { PlanRefusal::Malformed, "the manifest is not well formed: " + xmlError };
        return out;
    }
    // Any protection refuses, before an address is even resolved.
    if (IsDrmElement(*root)) {
        out.error = { PlanRefusal::ProtectedByDrm, DrmDetail(*root) };
        return out;
    }
    Reader(out, manifestUrl).Manifest(*root);
    // The error is copied out before out = {}, which would clear it, so callers never see
    // representations from a refused manifest.
    if (out.error) {
        const PlanError error = std::move(out.error);
        out = {};
        out.error = error;
    }
    return out;
}

} // namespace rc::streams

/*
 * Keeps the record of a partly downloaded file as a short line-based text, decides whether a
 * server's range answer still matches it, and shares the missing bytes between connections.
 * MarkDone keeps the finished ranges sorted and merged, so DoneBytes and Missing can each walk
 * them once, in order. ReadStateFileIn opens the control file through FolderFiles, caps its size
 * and hands the text to Parse, which accepts only the layout Serialize writes. RangeSplitter
 * starts from what Missing returns: each connection calls Take, reports progress with Advance, and
 * Release puts an unfinished tail back in the pool.
 */
#include "download/ResumeState.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace rc {
namespace {

constexpr const char *kMagic = "reelcatch-part 1";

// Accepts only a text that is wholly one decimal integer, because from_chars must stop exactly at
// the end. So "12x", an empty text, a leading '+' or blank, and an overflowing number all fail.
bool ReadInteger(const std::string &text, std::int64_t &value)
{
    const char *first = text.data();
    const char *last = first + text.size();
    const auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last;
}

// Values are one line each; a line break inside one would end it early.
bool OneLine(const std::string &value)
{
    return value.find_first_of("\r\n") == std::string::npos;
}

// Sorts the ranges and joins those that touch or overlap.
void SortAndMerge(std::vector<ByteRange> &ranges)
{
    // Example: [0,5) [10,20) [4,12) sorts to [0,5) [4,12) [10,20). Then [4,12) starts at 4 <= 5
    // and joins into [0,12), and [10,20) starts at 10 <= 12, giving [0,20). Touching ranges such
    // as [0,5) and [5,8) join too, because the test is <=.
    std::sort(ranges.begin(), ranges.end(),
        [](const ByteRange &a, const ByteRange &b) { return a.begin < b.begin; });
    std::vector<ByteRange> merged;
    merged.reserve(ranges.size());
    for (const ByteRange &r : ranges) {
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    ranges = std::move(merged);
}

} // namespace

void ResumeState::MarkDone(std::int64_t begin, std::int64_t end)
{
    // Empty or reversed ranges never enter the list.
    if (end <= begin)
        return;
    done.push_back({ begin, end });
    // Merging after every add keeps done disjoint, so DoneBytes counts no byte twice.
    SortAndMerge(done);
}

std::int64_t ResumeState::DoneBytes() const
{
    std::int64_t sum = 0;
    for (const ByteRange &r : done)
        sum += r.Size();
    return sum;
}

std::vector<ByteRange> ResumeState::Missing() const
{
    std::vector<ByteRange> missing;
    // at is the first byte not yet covered. Example: length 100 with done [10,20) [30,40) gives
    // [0,10) [20,30) [40,100).
    std::int64_t at = 0;
    for (const ByteRange &r : done) {
        if (r.begin > at)
            missing.push_back({ at, r.begin });
        at = std::max(at, r.end);
    }
    if (at < totalLength)
        missing.push_back({ at, totalLength });
    return missing;
}

std::string ResumeState::Serialize() const
{
    std::ostringstream out;
    // The order matters to Parse: length precedes every done line, and the closing end line lets
    // Parse tell a whole record from one cut short.
    out << kMagic << '\n';
    out << "url " << url << '\n';
    out << "length " << totalLength << '\n';
    out << "etag " << etag << '\n';
    out << "last-modified " << lastModified << '\n';
    for (const ByteRange &r : done)
        out << "done " << r.begin << '-' << r.end << '\n';
    out << "end\n";
    return out.str();
}

std::optional<ResumeState> ResumeState::Parse(const std::string &text)
{
    // The program writes each line once, in this order; anything else is not its record.
    std::istringstream in(text);
    std::string line;
    // A text whose first line is not exactly kMagic, an empty text included, is no record.
    if (!std::getline(in, line) || line != kMagic)
        return std::nullopt;
    ResumeState state;
    bool ended = false;
    // seen holds every key met so far. A second url, length, etag or last-modified line rejects
    // the record, while done may repeat.
    std::set<std::string> seen;
    while (std::getline(in, line)) {
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        // A line without a space is a bare key with an empty value.
        const std::string value
            = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (key == "end") {
            ended = true;
            // Anything after the end line is not read.
            break;
        }
        if (key != "done" && !seen.insert(key).second)
            return std::nullopt;
        if (key == "url") {
            state.url = value;
        } else if (key == "length") {
            if (!ReadInteger(value, state.totalLength) || state.totalLength < 0)
                return std::nullopt;
        } else if (key == "etag") {
            state.etag = value;
        } else if (key == "last-modified") {
            state.lastModified = value;
        } else if (key == "done") {
            const std::size_t dash = value.find('-');
            std::int64_t begin = 0;
            std::int64_t end = 0;
            // A done line needs length already read so that it can be bounded. Example: with
            // length 100, "done 0-50" is kept, "done 50-120" or "done 60-50" rejects the whole
            // record, and "done 7-7" passes but adds nothing.
            if (!seen.count("length") || dash == std::string::npos
                || !ReadInteger(value.substr(0, dash), begin)
                || !ReadInteger(value.substr(dash + 1), end) || begin < 0 || end < begin
                || end > state.totalLength)
                return std::nullopt;
            if (end > begin)
                state.done.push_back({ begin, end });
        } else {
            // An unknown key means the text has some other layout.
            return std::nullopt;
        }
    }
    // A file cut short (a full disk while it was written) is no record at all.
    if (!ended || !seen.count("url") || !seen.count("length"))
        return std::nullopt;
    // Once, here: joining at every line would cost the square of the lines.
    SortAndMerge(state.done);
    return state;
}

StateFileRead ReadStateFileIn(const FolderFiles &folder, const std::string &name)
{
    StateFileRead read;
    UniqueFd fd;
    // A missing file is the ordinary case with no earlier run, giving no state and no problem. Any
    // other refusal is passed on so the caller stops using the name.
    if (FileProblem problem = folder.OpenOwnFile(name, O_RDONLY, fd); !problem.Ok()) {
        if (!problem.Missing())
            read.problem = std::move(problem);
        return read;
    }
    struct stat info
    {
    };
    // A file that cannot be inspected or reaches kMaxStateFileBytes yields no record rather than a
    // problem.
    if (::fstat(fd.Get(), &info) != 0 || info.st_size >= kMaxStateFileBytes)
        return read;
    std::string text;
    char block[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), block, sizeof block);
        // A read interrupted by a signal is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return read;
        if (n == 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
        // It may have grown since the size was asked.
        if (static_cast<std::int64_t>(text.size()) >= kMaxStateFileBytes)
            return read;
    }
    // A damaged text leaves state empty, so the download starts afresh.
    read.state = ResumeState::Parse(text);
    return read;
}

std::string IfRangeValidator(const ResumeState &state)
{
    // An ETag beginning with "W/" is weak and is passed over. For example, W/"a1" with a
    // Last-Modified value falls through to Last-Modified. A value holding a line break is never
    // returned.
    if (!state.etag.empty() && state.etag.rfind("W/", 0) != 0 && OneLine(state.etag))
        return state.etag;
    if (!state.lastModified.empty() && OneLine(state.lastModified))
        return state.lastModified;
    return {};
}

ResumeVerdict JudgeRangeAnswer(const ResumeState &state, const RangeAnswer &answer)
{
    // 200: the server sent the whole (possibly new) file instead of the range.
    if (answer.status != 206)
        return ResumeVerdict::Restart;
    // A different whole length means another file, and so does -1, when Content-Range named none.
    if (answer.totalLength != state.totalLength)
        return ResumeVerdict::Restart;
    // A server that ignores If-Range still names its validators: they must not have moved.
    if (!state.etag.empty() && !answer.etag.empty() && answer.etag != state.etag)
        return ResumeVerdict::Restart;
    // A validator speaks against continuing only when both the record and the answer carry it.
    if (!state.lastModified.empty() && !answer.lastModified.empty()
        && answer.lastModified != state.lastModified)
        return ResumeVerdict::Restart;
    return ResumeVerdict::Continue;
}

RangeSplitter::RangeSplitter(const std::vector<ByteRange> &missing, int connections)
{
    std::int64_t total = 0;
    for (const ByteRange &r : missing)
        total += r.Size();
    // Each share is a little over an equal part and never below kMinimumSteal. Example: 10485760
    // missing bytes over 4 connections gives 2621441, and pieces of that size are cut from each
    // missing range in turn, the last one shorter. A connection count below 1 counts as 1.
    const std::int64_t share
        = std::max<std::int64_t>(kMinimumSteal, total / std::max(1, connections) + 1);
    for (const ByteRange &r : missing) {
        for (std::int64_t at = r.begin; at < r.end; at += share)
            m_pool.push_back({ at, std::min(r.end, at + share) });
    }
}

std::optional<RangeSplitter::Piece> RangeSplitter::Take(int id)
{
    // A negative id gets no work.
    if (id < 0)
        return std::nullopt;
    if (static_cast<std::size_t>(id) >= m_active.size())
        m_active.resize(static_cast<std::size_t>(id) + 1);
    // Whatever this connection still held goes back to the pool first, so a connection holds at
    // most one piece.
    Release(id);
    if (!m_pool.empty()) {
        // The lowest offset goes out first, since Release re-sorts the pool.
        const ByteRange r = m_pool.front();
        m_pool.erase(m_pool.begin());
        m_active[static_cast<std::size_t>(id)] = Piece { r.begin, r.begin, r.end };
        return m_active[static_cast<std::size_t>(id)];
    }
    // Work stealing: the second half of the largest remainder.
    std::optional<Piece> *victim = nullptr;
    for (auto &slot : m_active) {
        if (slot && (!victim || slot->Left() > (*victim)->Left()))
            victim = &slot;
    }
    // A remainder below twice kMinimumSteal is not split, so each half keeps at least
    // kMinimumSteal. Example: next 0, end 3 MiB splits at 1.5 MiB. The busiest connection keeps
    // [0, 1.5 MiB) and this one gets the rest.
    if (!victim || (*victim)->Left() < 2 * kMinimumSteal)
        return std::nullopt;
    const std::int64_t middle = (*victim)->next + (*victim)->Left() / 2;
    const Piece stolen { middle, middle, (*victim)->end };
    (*victim)->end = middle;
    m_active[static_cast<std::size_t>(id)] = stolen;
    return stolen;
}

void RangeSplitter::Advance(int id, std::int64_t next)
{
    // Clamping to end matters after a steal has moved end down: a write reported past it cannot
    // make Left negative.
    if (id >= 0 && static_cast<std::size_t>(id) < m_active.size() && m_active[id])
        m_active[id]->next = std::min(next, m_active[id]->end);
}

void RangeSplitter::Release(int id)
{
    if (id < 0 || static_cast<std::size_t>(id) >= m_active.size() || !m_active[id])
        return;
    const Piece piece = *m_active[id];
    m_active[id].reset();
    // Only an unfinished tail goes back to the pool.
    if (piece.next < piece.end) {
        m_pool.push_back({ piece.next, piece.end });
        std::sort(m_pool.begin(), m_pool.end(),
            [](const ByteRange &a, const ByteRange &b) { return a.begin < b.begin; });
    }
}

const RangeSplitter::Piece *RangeSplitter::Current(int id) const
{
    if (id < 0 || static_cast<std::size_t>(id) >= m_active.size() || !m_active[id])
        return nullptr;
    return &*m_active[id];
}

bool RangeSplitter::AllDone() const
{
    if (!m_pool.empty())
        return false;
    // A finished piece still held by a connection counts as done.
    for (const auto &slot : m_active) {
        if (slot && slot->Left() > 0)
            return false;
    }
    return true;
}

} // namespace rc

#pragma once

// What a download keeps beside "<target>.part" so that a later run continues it: the
// address, the whole length, the server's validators and the byte ranges already written.
// Also the rules that decide whether an answer still belongs to the same file, and how the
// missing bytes are shared between connections. No Qt here.

#include "support/FolderFiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rc {

// Bytes [begin, end).
struct ByteRange
{
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t Size() const { return end - begin; }
    bool operator==(const ByteRange &) const = default;
};

struct ResumeState
{
    std::string url;
    std::int64_t totalLength = 0; // 0: unknown, the file cannot be continued
    std::string etag;
    std::string lastModified;
    std::vector<ByteRange> done; // sorted, merged, within [0, totalLength)

    // Adds [begin, end) to the completed ranges.
    void MarkDone(std::int64_t begin, std::int64_t end);
    std::int64_t DoneBytes() const;
    // The ranges still to fetch, in order.
    std::vector<ByteRange> Missing() const;
    bool Complete() const { return totalLength > 0 && DoneBytes() == totalLength; }

    // The control file's text, and back; nullopt for a text that is not one (a damaged
    // file then simply means starting afresh).
    std::string Serialize() const;
    static std::optional<ResumeState> Parse(const std::string &text);
};

// The control file beside "<target>.part" ("<target>.part.state") is read only when it is
// a plain file of this user under this size; a larger one is no record of ours.
inline constexpr std::int64_t kMaxStateFileBytes = 1 << 20;
struct StateFileRead
{
    // Empty when there is no usable record (none, too large, or damaged): start afresh.
    std::optional<ResumeState> state;
    // Set when something other than the program's own file holds the name (a link, a pipe,
    // another user's file): the download must not go on with that name.
    FileProblem problem;
};
StateFileRead ReadStateFileIn(const FolderFiles &folder, const std::string &name);

// The validator a range request names in If-Range: the ETag when it is a strong one (a
// weak one may not be used there), else Last-Modified, else nothing.
std::string IfRangeValidator(const ResumeState &state);

// What the server's answer to a range request means for the file being continued.
struct RangeAnswer
{
    int status = 0;
    std::int64_t totalLength = -1; // from Content-Range; -1 when it named none
    std::string etag;
    std::string lastModified;
};
enum class ResumeVerdict {
    Continue, // the same file: the bytes belong after those already written
    Restart, // another file (or no way to tell): start again from byte 0
};
ResumeVerdict JudgeRangeAnswer(const ResumeState &state, const RangeAnswer &answer);

// Shares out the missing bytes of a file between connections. Every connection works on
// one piece at a time: it fetches from `next` to `end`. A connection without work takes
// the next piece not yet handed out, and when none is left takes the second half of what
// the busiest connection still has to fetch (its `end` moves down).
class RangeSplitter
{
public:
    struct Piece
    {
        std::int64_t begin = 0;
        std::int64_t next = 0; // first byte not yet written
        std::int64_t end = 0;
        std::int64_t Left() const { return end - next; }
    };
    // Pieces smaller than this are not split further: a new request costs more than it wins.
    static constexpr std::int64_t kMinimumSteal = 1 << 20;

    // `missing` split so that `connections` connections start with about equal shares.
    RangeSplitter(const std::vector<ByteRange> &missing, int connections);

    // Work for connection `id` (0-based, any number): the piece it is to fetch now, or
    // nullopt when there is nothing left worth taking.
    std::optional<Piece> Take(int id);
    // Connection `id` wrote up to `next`.
    void Advance(int id, std::int64_t next);
    // Connection `id` stops working on its piece; what it did not fetch goes back to the pool.
    void Release(int id);
    const Piece *Current(int id) const;
    bool AllDone() const;

private:
    std::vector<ByteRange> m_pool; // not yet handed out
    std::vector<std::optional<Piece>> m_active; // by connection id
};

} // namespace rc

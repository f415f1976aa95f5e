#pragma once

// The fragment fetcher's fixed rules: how often and how long a piece is tried again, where
// pieces are kept between runs, and what a job that lost a piece says. No Qt here.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rc::streams {

// Pieces fetched at once when the settings name no other number.
inline constexpr int kDefaultConnections = 4;
inline constexpr int kMaxConnections = 16;
// A piece is tried once and then again this many times before the job gives up.
inline constexpr int kFragmentRetries = 5;
// A read that receives nothing for this long has failed (and is tried again).
inline constexpr std::int64_t kStallMs = 60000;

// The wait before retry number retry (1-based): 1, 2, 4, 8, 16 seconds.
std::int64_t RetryWaitMs(int retry);

// The row's reason when a piece could not be fetched: "stream incomplete (N of M pieces)".
std::string IncompleteText(std::size_t fetched, std::size_t total);

// The folder beside the target that keeps the fetched pieces until the file is made:
// "<target>.part.d".
std::string WorkFolderPath(std::string_view target);

// The file of a track's piece in the work folder: the track's letter and the piece's
// position, zero-padded so that names sort in order ("v000012"); index -1 is the
// track's initialization section ("v-init").
std::string PieceFileName(char track, long index);
// A name PieceFileName makes, or the temporary one a piece is written under before it is
// renamed ("v000012.tmp"): the only names the program removes from a work folder.
bool IsPieceFileName(std::string_view name);

// The pipe through which the muxer reads a track's pieces ("v.feed").
std::string FeedFileName(char track);

// The converter tool's arguments that put the tracks into one MP4, copying the streams as
// they are. Only local files are read (the tool may open no other protocol); audio may be
// empty when the video file carries its own.
std::vector<std::string> MuxArguments(
    const std::string &videoFile, const std::string &audioFile, const std::string &outputFile);

// The 16-byte IV of an AES-128 piece that names none: its sequence number, big-endian.
std::array<std::uint8_t, 16> SequenceIv(std::int64_t sequence);

// AES-128-CBC with PKCS#7 padding, as HLS encrypts its pieces; nothing when the key is not
// 16 bytes or the data does not decrypt (wrong length, bad padding).
std::optional<std::string> DecryptAes128Cbc(
    std::string_view data, std::string_view key, const std::array<std::uint8_t, 16> &iv);

// The same, a block at a time, for a piece written to its file as it arrives: Update gives
// the plain text of what came so far (the last block held back for its padding), Final the
// rest; nothing from either once the key or the data is wrong.
class Aes128CbcDecryptor
{
public:
    Aes128CbcDecryptor(std::string_view key, const std::array<std::uint8_t, 16> &iv);
    ~Aes128CbcDecryptor();
    Aes128CbcDecryptor(const Aes128CbcDecryptor &) = delete;
    Aes128CbcDecryptor &operator=(const Aes128CbcDecryptor &) = delete;
    bool Update(std::string_view data, std::string &plain);
    bool Final(std::string &plain);

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    std::int64_t m_bytes = 0;
};

// What a live recording lost, for its row, its notification and the command line:
// "12 s missed" (whole seconds, rounded up; at least 1 for any piece missed).
std::string MissedText(double seconds);

// The recorded length for a live row's progress and end: "1:05" (m:ss) or "1:02:05".
std::string RecordedTimeText(double seconds);

} // namespace rc::streams

/*
 * Holds the small rules the fetcher and the join of its pieces share: retry waits, message texts,
 * work-folder and piece-file names, the muxer's arguments, and AES-128-CBC decryption with
 * OpenSSL, either at once or as a stream through Aes128CbcDecryptor's Update and then Final.
 */
#include "streams/FragmentRules.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace rc::streams {

std::int64_t RetryWaitMs(int retry)
{
    if (retry < 1)
        return 0;
    // Doubles from one second: retry 1 waits 1000 ms, 2 waits 2000 ms, 3 waits 4000 ms. The shift
    // never goes past kFragmentRetries - 1, and retry 0 or less waits nothing.
    return std::int64_t(1000) << std::min(retry - 1, kFragmentRetries - 1);
}

std::string IncompleteText(std::size_t fetched, std::size_t total)
{
    return "stream incomplete (" + std::to_string(fetched) + " of " + std::to_string(total)
        + " pieces)";
}

std::string WorkFolderPath(std::string_view target)
{
    return std::string(target) + ".part.d";
}

std::string PieceFileName(char track, long index)
{
    if (index < 0)
        return std::string(1, track) + "-init";
    char digits[24];
    // For example ('a', 42) gives "a000042", and index 1234567 gives "a1234567".
    std::snprintf(digits, sizeof digits, "%06ld", index);
    return std::string(1, track) + digits;
}

bool IsPieceFileName(std::string_view name)
{
    // A ".tmp" name counts as a piece file too, so "v000003.tmp" passes as "v000003" does.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
        name.remove_suffix(4);
    if (name.size() < 2 || name[0] < 'a' || name[0] > 'z')
        return false;
    const std::string_view rest = name.substr(1);
    if (rest == "-init")
        return true;
    // At least six digits: the index is zero-padded to six and may grow past them.
    return rest.size() >= 6 && rest.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string FeedFileName(char track)
{
    return std::string(1, track) + ".feed";
}

std::vector<std::string> MuxArguments(
    const std::string &videoFile, const std::string &audioFile, const std::string &outputFile)
{
    std::vector<std::string> args = { "-hide_banner", "-nostdin", "-y" };
    // Each input comes through a pipe, as fast as its pieces arrive; with two, the tool
    // reads each on a thread of its own and, finding a thread's packets used up, waits a
    // while before it looks again: room for many packets keeps that from pacing the join.
    const char *queue = audioFile.empty() ? nullptr : "1024";
    for (const std::string *input : { &videoFile, &audioFile }) {
        if (input->empty())
            continue;
        if (queue)
            args.insert(args.end(), { "-thread_queue_size", queue });
        // The whitelist lets each input be read only as a local file.
        args.insert(args.end(), { "-protocol_whitelist", "file", "-i", *input });
    }
    if (!audioFile.empty())
        args.insert(args.end(), { "-map", "0:v", "-map", "1:a" });
    // The output's name ends in ".part", so the container is named, not guessed.
    args.insert(args.end(), { "-c", "copy", "-f", "mp4", outputFile });
    return args;
}

std::array<std::uint8_t, 16> SequenceIv(std::int64_t sequence)
{
    std::array<std::uint8_t, 16> iv {};
    auto value = static_cast<std::uint64_t>(sequence);
    // The sequence goes big-endian into the last eight bytes, and the first eight stay zero. For
    // example 258 gives byte 14 = 0x01 and byte 15 = 0x02.
    for (int i = 15; i >= 8; --i) {
        iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
    return iv;
}

std::optional<std::string> DecryptAes128Cbc(
    std::string_view data, std::string_view key, const std::array<std::uint8_t, 16> &iv)
{
    constexpr std::size_t kBlock = 16;
    // CBC ciphertext must be whole 16-byte blocks; empty data is refused as well.
    if (key.size() != kBlock || data.empty() || data.size() % kBlock != 0)
        return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
               reinterpret_cast<const unsigned char *>(key.data()), iv.data())
            != 1)
        return std::nullopt;
    // One spare block of room for what OpenSSL may write; Final removes the padding, and bad
    // padding gives nullopt.
    std::string plain(data.size() + kBlock, '\0');
    int written = 0;
    int last = 0;
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    if (EVP_DecryptUpdate(ctx.get(), out, &written,
            reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()))
            != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(written + last));
    return plain;
}

struct Aes128CbcDecryptor::Context
{
    EVP_CIPHER_CTX *ctx = nullptr;
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

Aes128CbcDecryptor::Aes128CbcDecryptor(std::string_view key, const std::array<std::uint8_t, 16> &iv)
    : m_context(std::make_unique<Context>())
{
    // A key of the wrong size leaves ctx null, so every Update and Final fails.
    if (key.size() != 16)
        return;
    m_context->ctx = EVP_CIPHER_CTX_new();
    if (m_context->ctx
        && EVP_DecryptInit_ex(m_context->ctx, EVP_aes_128_cbc(), nullptr,
               reinterpret_cast<const unsigned char *>(key.data()), iv.data())
            != 1) {
        EVP_CIPHER_CTX_free(m_context->ctx);
        m_context->ctx = nullptr;
    }
}

Aes128CbcDecryptor::~Aes128CbcDecryptor() = default;

bool Aes128CbcDecryptor::Update(std::string_view data, std::string &plain)
{
    plain.clear();
    if (!m_context->ctx)
        return false;
    if (data.empty())
        return true;
    // OpenSSL may hold back the last block for Final, so the output can be a block shorter than
    // the input.
    plain.resize(data.size() + 16);
    int written = 0;
    if (EVP_DecryptUpdate(m_context->ctx, reinterpret_cast<unsigned char *>(plain.data()), &written,
            reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()))
        != 1) {
        plain.clear();
        return false;
    }
    // Counted so Final can refuse input that was empty or not whole blocks.
    m_bytes += static_cast<std::int64_t>(data.size());
    plain.resize(static_cast<std::size_t>(written));
    return true;
}

bool Aes128CbcDecryptor::Final(std::string &plain)
{
    plain.clear();
    if (!m_context->ctx || m_bytes == 0 || m_bytes % 16 != 0)
        return false;
    // Final gives at most the held-back block, with its padding removed.
    plain.resize(16);
    int last = 0;
    if (EVP_DecryptFinal_ex(m_context->ctx, reinterpret_cast<unsigned char *>(plain.data()), &last)
        != 1) {
        plain.clear();
        return false;
    }
    plain.resize(static_cast<std::size_t>(last));
    return true;
}

std::string MissedText(double seconds)
{
    // Rounds up, to at least one: 0.2 gives "1 s missed" and 3.1 gives "4 s missed".
    const long whole = std::max(1L, std::lround(std::ceil(seconds)));
    return std::to_string(whole) + " s missed";
}

std::string RecordedTimeText(double seconds)
{
    // Rounds down, and a value of zero or below gives 0. For example 3725.9 gives "1:02:05" and 65
    // gives "1:05".
    const long whole = seconds > 0 ? std::lround(std::floor(seconds)) : 0;
    char text[32];
    if (whole >= 3600)
        std::snprintf(
            text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

} // namespace rc::streams

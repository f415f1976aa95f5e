/*
 * Pins the fixed rules of downloading fragments: retry back-off, names of the work folder and
 * piece files, status texts, the ffmpeg mux arguments, and AES-128-CBC decryption with an IV made
 * from the sequence number. The decryption test seals text with OpenSSL's EVP interface in
 * `encrypt` and expects DecryptAes128Cbc to return it unchanged.
 */
#include "streams/FragmentRules.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

namespace {

using namespace rc::streams;

TEST(FragmentRules, RetriesWaitLongerEachTime)
{
    std::vector<std::int64_t> waits;
    for (int retry = 1; retry <= kFragmentRetries; ++retry)
        waits.push_back(RetryWaitMs(retry));
    // Five waits also pins kFragmentRetries at 5; each wait doubles, starting from one second.
    EXPECT_EQ(waits, (std::vector<std::int64_t> { 1000, 2000, 4000, 8000, 16000 }));
}

TEST(FragmentRules, NamesSortInTheOrderOfThePieces)
{
    EXPECT_EQ(WorkFolderPath("/d/film.mp4"), "/d/film.mp4.part.d");
    EXPECT_EQ(PieceFileName('v', -1), "v-init");
    EXPECT_EQ(PieceFileName('a', 7), "a000007");
    // Zero padding keeps names in piece order: v000099 sorts before v000100, where v99 and v100
    // would sort the other way.
    EXPECT_LT(PieceFileName('v', 99), PieceFileName('v', 100));
    EXPECT_EQ(IncompleteText(4, 10), "stream incomplete (4 of 10 pieces)");
    // 65.9 shows as 1:05, so fractions are cut off, not rounded; 3725 is 1 hour, 2 minutes, 5
    // seconds.
    EXPECT_EQ(RecordedTimeText(65.9), "1:05");
    EXPECT_EQ(RecordedTimeText(3725), "1:02:05");
}

// A work folder is emptied of these names only: what else is in it is not the program's.
TEST(FragmentRules, OnlyPieceNamesAreTakenForThePrograms)
{
    // Accepted: v or a, then six or more digits or -init, optionally with one .tmp; five digits, a
    // capital letter, any other suffix or a doubled .tmp are rejected.
    for (const char *name : { "v000000", "a000123", "v-init", "a-init", "v000001.tmp", "v1234567" })
        EXPECT_TRUE(IsPieceFileName(name)) << name;
    for (const char *name : { "", "v", "v00001", "V000001", "v000001.part", "letter.txt", "v-init2",
             ".tmp", "v000001.tmp.tmp", "docs", "v000001/", "1000000" })
        EXPECT_FALSE(IsPieceFileName(name)) << name;
}

// The tool reads local files only and is never given an address.
TEST(FragmentRules, MuxReadsOnlyLocalFiles)
{
    const auto args = MuxArguments("/w/v.feed", "/w/a.feed", "/d/f.mp4.part");
    // With audio, each input gets its own queue size and a file-only protocol list, video is
    // mapped from input 0 and audio from input 1, and streams are copied.
    const std::vector<std::string> expected = { "-hide_banner", "-nostdin", "-y",
        "-thread_queue_size", "1024", "-protocol_whitelist", "file", "-i", "/w/v.feed",
        "-thread_queue_size", "1024", "-protocol_whitelist", "file", "-i", "/w/a.feed", "-map",
        "0:v", "-map", "1:a", "-c", "copy", "-f", "mp4", "/d/f.mp4.part" };
    EXPECT_EQ(args, expected);
    // An empty audio path drops the second input along with the queue sizes and the maps.
    EXPECT_EQ(MuxArguments("/w/v.feed", "", "/d/f.mp4.part"),
        (std::vector<std::string> { "-hide_banner", "-nostdin", "-y", "-protocol_whitelist", "file",
            "-i", "/w/v.feed", "-c", "copy", "-f", "mp4", "/d/f.mp4.part" }));
}

std::string encrypt(
    const std::string &plain, const std::string &key, const std::array<std::uint8_t, 16> &iv)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Room for one more block, because padding adds 1 to 16 bytes; the string is then cut to what
    // the cipher wrote.
    std::string out(plain.size() + 16, '\0');
    int n = 0, last = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
        reinterpret_cast<const unsigned char *>(key.data()), iv.data());
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
        reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &last);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + last));
    return out;
}

TEST(FragmentRules, DecryptsAes128WithTheSequenceAsIv)
{
    // 0x0102 lands big-endian in the last two bytes, and the rest stay zero.
    const auto iv = SequenceIv(0x0102);
    EXPECT_EQ(iv[15], 0x02);
    EXPECT_EQ(iv[14], 0x01);
    EXPECT_EQ(iv[0], 0);
    const std::string key = "0123456789abcdef";
    // One byte, exactly one block (which gains a full block of padding), and many blocks.
    for (const std::string &plain :
        { std::string("x"), std::string(16, 'a'), std::string(1000, 'b') }) {
        const std::string sealed = encrypt(plain, key, iv);
        EXPECT_EQ(DecryptAes128Cbc(sealed, key, iv), plain);
    }
    const std::string sealed = encrypt("hello", key, iv);
    // A key that is not 16 bytes, and cipher text one byte short of a block multiple, give
    // nullopt; a wrong key only has to fail to give back the text.
    EXPECT_EQ(DecryptAes128Cbc(sealed, "short", iv), std::nullopt);
    EXPECT_EQ(DecryptAes128Cbc(sealed.substr(1), key, iv), std::nullopt);
    EXPECT_NE(
        DecryptAes128Cbc(sealed, "fedcba9876543210", iv), std::optional<std::string>("hello"));
}

} // namespace

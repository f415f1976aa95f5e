// The readers on what a real packager writes: ffmpeg makes HLS and DASH streams in a
// temporary folder, and every address the reader lists must name a file ffmpeg wrote (as a
// server at the manifest's address would serve the folder), with ranges that tile the file.
#include "streams/DashReader.h"
#include "streams/HlsReader.h"
#include "streams/VariantChoice.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Runs ffmpeg as a child process to write real HLS and DASH output into a fresh temporary folder
// for each test, then reads that output with the HLS and DASH readers under a made-up served
// address. The fixture maps the address back onto the folder, so each fragment, init section and
// byte range the readers report can be checked against the files on disk. Each test calls Make
// before reading, because the readers parse what ffmpeg wrote. SetUp creates the folder and
// TearDown removes it. ffmpeg with libx264, and openssl, are found through PATH using this
// process's environ.
extern char **environ;

namespace rc::streams {
namespace {

namespace fs = std::filesystem;

// Every manifest is read as if fetched from this prefix plus its name, so relative addresses in it
// resolve back into the folder, where Local finds them.
const std::string kServed = "http://127.0.0.1:8080/served/";

// Runs a program from an argument vector and returns its exit status.
int RunProgram(const std::vector<std::string> &arguments)
{
    // posix_spawnp needs a null-terminated array of char pointers; these point into `arguments`,
    // which lives until the child has been waited for.
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The p variant searches PATH for argv[0], so plain "ffmpeg" and "openssl" work; a failed
    // spawn is reported as -1.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // Only a normal exit gives its own status; a child killed by a signal also counts as -1, which
    // callers comparing with 0 treat as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CRC-32/MPEG-2 (the CRC of MPEG-TS tables): 0 over a table that ends in its own CRC.
std::uint32_t Crc32Mpeg2(const std::uint8_t *data, std::size_t size)
{
    // Works most-significant bit first, with no reflection and no final XOR: each byte goes into
    // the top eight bits, then eight shifts XOR in 0x04C11DB7 whenever a set top bit falls out.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= std::uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
    }
    return crc;
}

// A file that cannot be opened yields an empty string rather than an exception.
std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FfmpegManifest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing XXXXXX in place and creates the folder, so the pattern
        // must be a writable string; a null result fails SetUp before the test body runs.
        std::string pattern = (fs::temp_directory_path() / "rc-manifests-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // ffmpeg with a short test picture (and tone) as input, then `output` arguments.
    void Make(std::vector<std::string> output, double seconds = 6, bool audio = false)
    {
        // testsrc at 320x240 and 10 frames a second is input 0; with `audio`, a sine tone becomes
        // input 1, which tests map as 1:a.
        std::vector<std::string> arguments = { "ffmpeg", "-nostdin", "-loglevel", "error", "-f",
            "lavfi", "-i", "testsrc=size=320x240:rate=10" };
        if (audio)
            arguments.insert(arguments.end(), { "-f", "lavfi", "-i", "sine=frequency=440" });
        // -t bounds the output, since neither lavfi source ends on its own; -g 10 at 10 frames a
        // second gives a keyframe every second, so 2-second segments can be cut.
        arguments.insert(arguments.end(),
            { "-t", std::to_string(seconds), "-c:v", "libx264", "-g", "10", "-c:a", "aac" });
        // An argument starting with OUT/ becomes a path under m_dir, e.g. OUT/ts.m3u8 becomes
        // m_dir/ts.m3u8; all others pass through as given.
        for (std::string &argument : output)
            arguments.push_back(
                argument.find("OUT/") == 0 ? (m_dir / argument.substr(4)).string() : argument);
        ASSERT_EQ(RunProgram(arguments), 0) << "ffmpeg failed";
    }

    // The file a served address names, or "" when it is outside the served folder.
    fs::path Local(const std::string &url) const
    {
        // rfind at position 0 tests for the prefix: kServed + "v2/index.m3u8" maps to
        // m_dir/v2/index.m3u8, while any other address yields an empty path that fails every
        // is_regular_file check.
        if (url.rfind(kServed, 0) != 0)
            return {};
        return m_dir / url.substr(kServed.size());
    }

    HlsPlaylist Hls(const std::string &name) const
    {
        return ReadHlsPlaylist(ReadFile(m_dir / name), kServed + name);
    }

    // Every fragment (and the init section) names a file ffmpeg wrote; returns those files.
    std::set<fs::path> CheckFiles(const Track &track) const
    {
        std::set<fs::path> files;
        // A copy, with the init section appended, so both go through the same checks.
        std::vector<Fragment> all = track.fragments;
        if (track.init)
            all.push_back(*track.init);
        for (const Fragment &fragment : all) {
            const fs::path file = Local(fragment.url);
            EXPECT_TRUE(fs::is_regular_file(file)) << fragment.url;
            // Only a bounded range has an end to compare with the file size; a whole-file fragment
            // only has to exist.
            if (!fragment.range.Whole() && fs::is_regular_file(file)) {
                EXPECT_LE(fragment.range.offset + fragment.range.length,
                    std::int64_t(fs::file_size(file)));
            }
            // A set, so fragments sharing one file collapse to one entry and the result compares
            // directly with Written.
            files.insert(file);
        }
        return files;
    }

    std::set<fs::path> Written(const std::string &extension) const
    {
        std::set<fs::path> files;
        // Recursive, so the per-variant subfolders count; the extension must match exactly, dot
        // included.
        for (const auto &entry : fs::recursive_directory_iterator(m_dir))
            if (entry.path().extension() == extension)
                files.insert(entry.path());
        return files;
    }

    // Ranges of one file, in order, from its start: they tile it without gap or overlap.
    void CheckTiles(const Track &track) const
    {
        // Each offset must equal the previous range's end, init first: an init of 0 plus 720 makes
        // the next fragment start at 720, and 720 plus 1000 makes the one after start at 1720.
        std::int64_t next = 0;
        std::vector<Fragment> all;
        if (track.init)
            all.push_back(*track.init);
        all.insert(all.end(), track.fragments.begin(), track.fragments.end());
        for (const Fragment &fragment : all) {
            EXPECT_EQ(fragment.range.offset, next) << fragment.url;
            next = fragment.range.offset + fragment.range.length;
        }
        // The loop does nothing on an empty list, so emptiness is caught here, before front() is
        // read.
        ASSERT_FALSE(all.empty());
        // The last range must end exactly at the file's size, so unlisted trailing bytes fail just
        // as a gap does.
        EXPECT_EQ(next, std::int64_t(fs::file_size(Local(all.front().url))));
    }

    fs::path m_dir;
};

TEST_F(FfmpegManifest, HlsTransportStreamAndFragmentedMp4)
{
    // -hls_list_size 0 keeps every segment in the playlist, so the listed set can equal what is on
    // disk.
    Make({ "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_segment_filename",
        "OUT/ts-%d.ts", "OUT/ts.m3u8" });
    const HlsPlaylist ts = Hls("ts.m3u8");
    ASSERT_FALSE(ts.error) << ts.error.detail;
    EXPECT_FALSE(ts.track.live);
    EXPECT_FALSE(ts.track.init);
    // Equality means no listed file is missing and no written .ts is left unlisted.
    EXPECT_EQ(CheckFiles(ts.track), Written(".ts"));
    // Segments are cut on keyframes, so their total may miss 6 seconds; 2 seconds of slack is
    // allowed.
    EXPECT_NEAR(ts.track.TotalSeconds(), 6, 2);
    // Without -start_number, ffmpeg numbers segments from 0, and the reader's sequences must
    // follow that count.
    for (std::size_t i = 0; i < ts.track.fragments.size(); ++i)
        EXPECT_EQ(ts.track.fragments[i].sequence, std::int64_t(i));

    // This run writes into the same folder; the .ts files from the first run remain, but
    // Written(".m4s") ignores them.
    Make({ "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_segment_type", "fmp4",
        "-hls_fmp4_init_filename", "init.mp4", "-hls_segment_filename", "OUT/f-%d.m4s",
        "OUT/fmp4.m3u8" });
    const HlsPlaylist fmp4 = Hls("fmp4.m3u8");
    ASSERT_FALSE(fmp4.error) << fmp4.error.detail;
    ASSERT_TRUE(fmp4.track.init);
    EXPECT_EQ(fmp4.track.init->url, kServed + "init.mp4");
    std::set<fs::path> expected = Written(".m4s");
    expected.insert(m_dir / "init.mp4");
    EXPECT_EQ(CheckFiles(fmp4.track), expected);
}

TEST_F(FfmpegManifest, HlsSingleFileRangesTileTheFile)
{
    // single_file writes every segment into one file, addressed by byte ranges.
    Make({ "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_flags", "single_file",
        "OUT/single.m3u8" });
    const HlsPlaylist single = Hls("single.m3u8");
    ASSERT_FALSE(single.error) << single.error.detail;
    // At least three ranges, so the tiling check runs past the first and second.
    ASSERT_GE(single.track.fragments.size(), 3u);
    // Called for its expectations on existence and range ends; the returned set is not needed.
    CheckFiles(single.track);
    CheckTiles(single.track);
}

// The IV ffmpeg uses when its key info gives none is the one the reader derives: the first
// fragment decrypts (openssl) to an MPEG-TS packet.
TEST_F(FfmpegManifest, HlsAes128KeyAndIvFromTheSequence)
{
    // The -K hex in the openssl call spells these same sixteen bytes, so the two must change
    // together.
    const std::string key = "0123456789abcdef";
    std::ofstream(m_dir / "k.bin", std::ios::binary) << key;
    // Key info lines are the key address to put in the playlist, then the local file ffmpeg reads
    // the key from.
    std::ofstream(m_dir / "keyinfo") << "keys/k.bin\n" << (m_dir / "k.bin").string() << "\n";
    // -start_number 5 makes the second fragment's sequence 6, so the IV derived from it is nonzero
    // and depends on the count carried forward.
    Make({ "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-start_number", "5",
        "-hls_key_info_file", "OUT/keyinfo", "OUT/aes.m3u8" });
    const HlsPlaylist aes = Hls("aes.m3u8");
    ASSERT_FALSE(aes.error) << aes.error.detail;
    ASSERT_FALSE(aes.track.fragments.empty());
    const Fragment &second = aes.track.fragments.at(1);
    EXPECT_EQ(second.sequence, 6);
    EXPECT_EQ(second.key.method, FragmentKey::Method::Aes128);
    // Resolved against the playlist's served address; that file is never read, because openssl
    // gets the key directly.
    EXPECT_EQ(second.key.keyUrl, kServed + "keys/k.bin");
    ASSERT_TRUE(second.key.iv);

    // The IV as the 32 lowercase hex digits that openssl's -iv takes.
    std::string ivHex;
    for (const std::uint8_t byte : *second.key.iv) {
        static const char digits[] = "0123456789abcdef";
        ivHex += digits[byte >> 4];
        ivHex += digits[byte & 15];
    }
    const fs::path plain = m_dir / "plain.ts";
    ASSERT_EQ(RunProgram({ "openssl", "enc", "-d", "-aes-128-cbc", "-K",
                  "30313233343536373839616263646566", "-iv", ivHex, "-in",
                  Local(second.url).string(), "-out", plain.string() }),
        0);
    const std::string decrypted = ReadFile(plain);
    // Two packets' worth, so both sync bytes can be looked at.
    ASSERT_GE(decrypted.size(), 376u);
    // 0x47 opens every 188-byte MPEG-TS packet, so it must appear at bytes 0 and 188.
    EXPECT_EQ(decrypted[0], 0x47);
    EXPECT_EQ(decrypted[188], 0x47);
    // A wrong IV spoils only the first 16 bytes, so the first packet's table (PAT, after
    // the pointer field) is checked against its own CRC, which covers bytes 5 to 20.
    ASSERT_EQ(decrypted[4], 0);
    // Byte 4 is the pointer field, so the table starts at byte 5.
    const auto *section = reinterpret_cast<const std::uint8_t *>(decrypted.data() + 5);
    // section_length is the low 4 bits of byte 1 followed by byte 2, plus the 3 bytes before it;
    // e.g. a field of 13 gives 16 bytes, bytes 5 to 20, with the CRC last.
    const std::size_t length = 3 + (((section[1] & 0x0F) << 8) | section[2]);
    // 183 is what remains of a 188-byte packet after its 4-byte header and the pointer field.
    ASSERT_LE(length, 183u);
    EXPECT_EQ(Crc32Mpeg2(section, length), 0u);
}

TEST_F(FfmpegManifest, HlsMasterWithThreeVariantsAndAnAudioGroup)
{
    // Video is split into 320x240, 160x120 and 640x480 at 300k, 150k and 600k, with the tone as a
    // fourth stream; all three videos share audio group aud, whose only rendition is the tone, and
    // %v names the folders v0 to v3 in map order.
    Make({ "-filter_complex", "[0:v]split=3[a][b][c];[b]scale=160:120[b2];[c]scale=640:480[c2]",
             "-map", "[a]", "-map", "[b2]", "-map", "[c2]", "-map", "1:a", "-b:v:0", "300k",
             "-b:v:1", "150k", "-b:v:2", "600k", "-f", "hls", "-hls_time", "2", "-hls_list_size",
             "0", "-master_pl_name", "master.m3u8", "-var_stream_map",
             "v:0,agroup:aud v:1,agroup:aud v:2,agroup:aud a:0,agroup:aud,default:yes,language:en",
             "OUT/v%v/index.m3u8" },
        4, true);
    const HlsPlaylist master = Hls("master.m3u8");
    ASSERT_FALSE(master.error) << master.error.detail;
    ASSERT_TRUE(master.master);
    // The audio-only stream is listed as a rendition, not a variant, hence three.
    ASSERT_EQ(master.variants.size(), 3u);
    // The choice must land on the 640x480 stream, which is listed last.
    const auto chosen = ChooseVariant(master.variants);
    ASSERT_TRUE(chosen);
    const Variant &best = master.variants[*chosen];
    EXPECT_EQ(best.width, 640);
    EXPECT_EQ(best.height, 480);
    EXPECT_EQ(best.url, kServed + "v2/index.m3u8");
    // The quality text must begin with the resolution.
    EXPECT_EQ(QualityText(best).rfind("640x480, ", 0), 0u) << QualityText(best);
    const auto audio = ChooseAudioRendition(master.audio, best.audioGroup);
    ASSERT_TRUE(audio);
    // The tone was the fourth mapped stream, so it lives under v3.
    EXPECT_EQ(master.audio[*audio].url, kServed + "v3/index.m3u8");

    // Both chosen media playlists must parse from their own served addresses and name only files
    // that exist.
    for (const std::string &url : { best.url, master.audio[*audio].url }) {
        const HlsPlaylist media = ReadHlsPlaylist(ReadFile(Local(url)), url);
        ASSERT_FALSE(media.error) << media.error.detail;
        EXPECT_FALSE(media.track.fragments.empty());
        CheckFiles(media.track);
    }
}

TEST_F(FfmpegManifest, DashTimelineTemplateAndSegmentList)
{
    // Two rows run the same checks on ffmpeg's default timeline output and on -use_timeline 0,
    // which lists segments by number and duration.
    const struct
    {
        const char *name;
        std::vector<std::string> options;
    } rows[] = {
        { "timeline", {} },
        { "number and duration", { "-use_timeline", "0" } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes into its own folder, d-t or d-n, so the .m4s comparison below sees only
        // that row's files.
        const std::string folder = std::string("d-") + (row.options.empty() ? "t" : "n");
        fs::create_directory(m_dir / folder);
        std::vector<std::string> output
            = { "-map", "0:v", "-map", "1:a", "-f", "dash", "-seg_duration", "2" };
        output.insert(output.end(), row.options.begin(), row.options.end());
        output.push_back("OUT/" + folder + "/m.mpd");
        Make(output, 5, true);
        const std::string url = kServed + folder + "/m.mpd";
        const DashManifest manifest = ReadDashManifest(ReadFile(Local(url)), url);
        ASSERT_FALSE(manifest.error) << manifest.error.detail;
        EXPECT_FALSE(manifest.live);
        EXPECT_NEAR(manifest.durationSeconds, 5, 0.5);
        const DashChoice choice = ChooseDashRepresentations(manifest);
        ASSERT_TRUE(choice.video && choice.audio);
        std::set<fs::path> listed;
        for (const std::size_t index : { *choice.video, *choice.audio }) {
            const Track &track = manifest.representations[index].track;
            // Each chosen representation must come with an init section.
            EXPECT_TRUE(track.init);
            EXPECT_NEAR(track.TotalSeconds(), 5, 2);
            const std::set<fs::path> files = CheckFiles(track);
            listed.insert(files.begin(), files.end());
        }
        // Not recursive; because `listed` includes each track's init file, equality requires the
        // init files also to be .m4s files in this folder.
        std::set<fs::path> written;
        for (const auto &entry : fs::directory_iterator(m_dir / folder))
            if (entry.path().extension() == ".m4s")
                written.insert(entry.path());
        EXPECT_EQ(listed, written);
    }

    // Without audio and without -map, only the video stream is written, into one file addressed by
    // ranges.
    fs::create_directory(m_dir / "single");
    Make({ "-f", "dash", "-seg_duration", "2", "-single_file", "1", "OUT/single/m.mpd" }, 5);
    const std::string url = kServed + "single/m.mpd";
    const DashManifest single = ReadDashManifest(ReadFile(Local(url)), url);
    ASSERT_FALSE(single.error) << single.error.detail;
    ASSERT_EQ(single.representations.size(), 1u);
    CheckFiles(single.representations[0].track);
    CheckTiles(single.representations[0].track);
}

} // namespace
} // namespace rc::streams

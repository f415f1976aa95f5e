/*
 * Feeds hand-written playlists to ReadHlsPlaylist and ReadHlsRefresh and compares what they list,
 * field by field. Each playlist is read as if fetched from kPlaylistUrl, so relative addresses
 * resolve against its folder. The tests cover master playlists, media playlists with ranges, init
 * maps, keys and discontinuities, liveness, refusals that must leave nothing listed, the size
 * limits, and re-reading a live playlist for only its new pieces.
 */
#include "streams/HlsReader.h"

#include <gtest/gtest.h>

#include <string>

namespace rc::streams {
namespace {

const char *const kPlaylistUrl = "https://media.example/show/hls/index.m3u8?token=abc";

// Right-aligns the given bytes in a zeroed 16-byte array, e.g. Iv({45}) is fifteen zero bytes then
// 45, the shape of an IV built from a sequence number.
std::array<std::uint8_t, 16> Iv(std::initializer_list<std::uint8_t> tail)
{
    std::array<std::uint8_t, 16> iv {};
    std::size_t at = 16 - tail.size();
    for (const std::uint8_t byte : tail)
        iv[at++] = byte;
    return iv;
}

TEST(HlsReader, MasterPlaylistListsVariantsIFrameStreamsAndAudioRenditions)
{
    // CRLF endings, a blank line and a comment between a STREAM-INF tag and its address, and a
    // comma inside a quoted NAME must all be read through.
    const HlsPlaylist playlist
        = ReadHlsPlaylist("#EXTM3U\r\n"
                          "#EXT-X-VERSION:4\r\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English, main\","
                          "LANGUAGE=\"en\",DEFAULT=NO,URI=\"audio/en.m3u8\"\r\n"
                          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"Deutsch\","
                          "LANGUAGE=\"de\",DEFAULT=YES,AUTOSELECT=YES\r\n"
                          "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"en\","
                          "URI=\"subs/en.m3u8\"\r\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=2400000,AVERAGE-BANDWIDTH=2000000,"
                          "CODECS=\"avc1.64001f,mp4a.40.2\",RESOLUTION=1280x720,"
                          "FRAME-RATE=29.970,AUDIO=\"aac\"\r\n"
                          "720p/index.m3u8\r\n"
                          "\r\n"
                          "# a comment between the tag and its address\r\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\r\n"
                          "//cdn.example/360p.m3u8\r\n"
                          "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,RESOLUTION=1920x1080,"
                          "CODECS=\"avc1.640028\",URI=\"iframes.m3u8\"\r\n",
            kPlaylistUrl);
    ASSERT_FALSE(playlist.error) << playlist.error.detail;
    ASSERT_TRUE(playlist.master);
    EXPECT_TRUE(playlist.track.fragments.empty());
    ASSERT_EQ(playlist.variants.size(), 3u);

    const Variant &hd = playlist.variants[0];
    // Resolved against the playlist's folder; the playlist's token query does not carry over.
    EXPECT_EQ(hd.url, "https://media.example/show/hls/720p/index.m3u8");
    EXPECT_EQ(hd.bandwidth, 2400000);
    EXPECT_EQ(hd.width, 1280);
    EXPECT_EQ(hd.height, 720);
    EXPECT_EQ(hd.codecs, "avc1.64001f,mp4a.40.2");
    EXPECT_EQ(hd.audioGroup, "aac");
    EXPECT_FALSE(hd.iframeOnly);

    // A protocol-relative address takes the playlist's scheme, https.
    EXPECT_EQ(playlist.variants[1].url, "https://cdn.example/360p.m3u8");
    EXPECT_EQ(playlist.variants[1].audioGroup, "");

    // The I-frame stream takes its address from its URI attribute and is listed among the
    // variants, marked iframeOnly.
    const Variant &iframes = playlist.variants[2];
    EXPECT_TRUE(iframes.iframeOnly);
    EXPECT_EQ(iframes.url, "https://media.example/show/hls/iframes.m3u8");
    EXPECT_EQ(iframes.height, 1080);

    ASSERT_EQ(playlist.audio.size(), 2u); // subtitles are not kept
    EXPECT_EQ(playlist.audio[0].groupId, "aac");
    EXPECT_EQ(playlist.audio[0].name, "English, main");
    EXPECT_EQ(playlist.audio[0].language, "en");
    EXPECT_FALSE(playlist.audio[0].isDefault);
    EXPECT_EQ(playlist.audio[0].url, "https://media.example/show/hls/audio/en.m3u8");
    EXPECT_TRUE(playlist.audio[1].isDefault);
    EXPECT_EQ(playlist.audio[1].url, ""); // inside the variant's own fragments
}

TEST(HlsReader, MediaPlaylistFragmentsWithRangesMapKeysAndDiscontinuities)
{
    // The leading byte-order mark must be skipped. A range without an offset runs on from the
    // previous end: 720+1000 gives 1720, and 1720+1500 gives 3220. A key holds for the fragments
    // after it until the next KEY tag, and METHOD=NONE ends it.
    const HlsPlaylist playlist
        = ReadHlsPlaylist("\xEF\xBB\xBF#EXTM3U\n"
                          "#EXT-X-TARGETDURATION:6\n"
                          "#EXT-X-MEDIA-SEQUENCE:41\n"
                          "#EXT-X-MAP:URI=\"main.mp4\",BYTERANGE=\"720@0\"\n"
                          "#EXTINF:6.006,first\n"
                          "#EXT-X-BYTERANGE:1000@720\n"
                          "main.mp4\n"
                          "#EXTINF:6.006,\n"
                          "#EXT-X-BYTERANGE:1500\n" // goes on at 1720
                          "main.mp4\n"
                          "#EXTINF:5,\n"
                          "#EXT-X-BYTERANGE:200\n" // at 3220
                          "main.mp4\n"
                          "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/"
                          "k1?a=1,b=2\",IV=0x00000000000000000000000000ABCDEF\n"
                          "#EXTINF:4,\n"
                          "/abs/seg-44.m4s\n"
                          "#EXT-X-DISCONTINUITY\n"
                          "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k2\"\n"
                          "#EXTINF:4,\n"
                          "http://other.example/seg-45.m4s\n"
                          "#EXT-X-KEY:METHOD=NONE\n"
                          "#EXTINF:2.5,\n"
                          "seg-46.m4s\n"
                          "#EXT-X-ENDLIST\n",
            kPlaylistUrl);
    ASSERT_FALSE(playlist.error) << playlist.error.detail;
    EXPECT_FALSE(playlist.master);
    const Track &track = playlist.track;
    EXPECT_FALSE(track.live);
    EXPECT_EQ(track.targetDurationSeconds, 6);
    ASSERT_TRUE(track.init);
    EXPECT_EQ(track.init->url, "https://media.example/show/hls/main.mp4");
    // ByteRange is {offset, length}, so "720@0" becomes {0, 720}.
    EXPECT_EQ(track.init->range, (ByteRange { 0, 720 }));

    // Sequences count up from MEDIA-SEQUENCE 41. The first key's ../ climbs out of hls/ and keeps
    // its query with the comma; seg-44 resolves from the host root; the discontinuity marks only
    // seg-45.
    const struct
    {
        const char *url;
        ByteRange range;
        double seconds;
        std::int64_t sequence;
        bool discontinuity;
        FragmentKey::Method method;
        const char *keyUrl;
        std::array<std::uint8_t, 16> iv;
    } rows[] = {
        { "https://media.example/show/hls/main.mp4", { 720, 1000 }, 6.006, 41, false,
            FragmentKey::Method::None, "", {} },
        { "https://media.example/show/hls/main.mp4", { 1720, 1500 }, 6.006, 42, false,
            FragmentKey::Method::None, "", {} },
        { "https://media.example/show/hls/main.mp4", { 3220, 200 }, 5, 43, false,
            FragmentKey::Method::None, "", {} },
        { "https://media.example/abs/seg-44.m4s", {}, 4, 44, false, FragmentKey::Method::Aes128,
            "https://media.example/show/keys/k1?a=1,b=2", Iv({ 0xAB, 0xCD, 0xEF }) },
        // No IV: the media sequence number, big-endian.
        { "http://other.example/seg-45.m4s", {}, 4, 45, true, FragmentKey::Method::Aes128,
            "https://keys.example/k2", Iv({ 45 }) },
        { "https://media.example/show/hls/seg-46.m4s", {}, 2.5, 46, false,
            FragmentKey::Method::None, "", {} },
    };
    ASSERT_EQ(track.fragments.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const Fragment &fragment = track.fragments[i];
        EXPECT_EQ(fragment.url, rows[i].url);
        EXPECT_EQ(fragment.range, rows[i].range);
        EXPECT_DOUBLE_EQ(fragment.durationSeconds, rows[i].seconds);
        EXPECT_EQ(fragment.sequence, rows[i].sequence);
        EXPECT_EQ(fragment.discontinuity, rows[i].discontinuity);
        EXPECT_EQ(fragment.key.method, rows[i].method);
        EXPECT_EQ(fragment.key.keyUrl, rows[i].keyUrl);
        // IVs are compared only for encrypted rows; the others leave theirs zero.
        if (rows[i].method == FragmentKey::Method::Aes128) {
            ASSERT_TRUE(fragment.key.iv);
            EXPECT_EQ(*fragment.key.iv, rows[i].iv);
        }
    }
    // 6.006 times 2, plus 5 + 4 + 4 + 2.5, totals 27.012 seconds.
    EXPECT_DOUBLE_EQ(track.TotalSeconds(), 6.006 * 2 + 5 + 4 + 4 + 2.5);
}

TEST(HlsReader, WithoutEndListTheTrackIsLive)
{
    // No EXT-X-ENDLIST, so the track is live, and its first sequence comes straight from
    // MEDIA-SEQUENCE.
    const HlsPlaylist live = ReadHlsPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                                             "#EXT-X-MEDIA-SEQUENCE:1000\n#EXTINF:2,\na.ts\n",
        kPlaylistUrl);
    ASSERT_FALSE(live.error);
    EXPECT_TRUE(live.track.live);
    EXPECT_EQ(live.track.targetDurationSeconds, 2);
    ASSERT_EQ(live.track.fragments.size(), 1u);
    EXPECT_EQ(live.track.fragments[0].sequence, 1000);
}

TEST(HlsReader, RefusesBeforeListingAnyFragment)
{
    const std::string fragment = "#EXTINF:2,\nok.ts\n";
    // Each row must be refused for the reason given. The SAMPLE-AES-CTR row has a data: key
    // address, which alone would be a scheme refusal, yet expects ProtectedByDrm, showing that DRM
    // is judged first. An AES-128 key with a KEYFORMAT, or an SKD address in capitals, also counts
    // as DRM, and FTP in capitals is still refused by scheme.
    const struct
    {
        std::string text;
        const char *url;
        PlanRefusal refusal;
    } rows[] = {
        { "<html>not a playlist</html>", kPlaylistUrl, PlanRefusal::NotAManifest },
        { "", kPlaylistUrl, PlanRefusal::NotAManifest },
        { "#EXTM3U\n" + fragment, "file:///tmp/index.m3u8", PlanRefusal::SchemeRefused },
        // Every kind of address a playlist names is checked.
        { "#EXTM3U\n" + fragment + "#EXTINF:2,\nfile:///etc/passwd.ts\n", kPlaylistUrl,
            PlanRefusal::SchemeRefused },
        { "#EXTM3U\n#EXTINF:2,\ndata:video/mp2t;base64,R0lG\n", kPlaylistUrl,
            PlanRefusal::SchemeRefused },
        { "#EXTM3U\n#EXTINF:2,\nFTP://h.example/a.ts\n", kPlaylistUrl, PlanRefusal::SchemeRefused },
        { "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"file:///k\"\n" + fragment, kPlaylistUrl,
            PlanRefusal::SchemeRefused },
        { "#EXTM3U\n#EXT-X-MAP:URI=\"file:///init.mp4\"\n" + fragment, kPlaylistUrl,
            PlanRefusal::SchemeRefused },
        { "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///v.m3u8\n", kPlaylistUrl,
            PlanRefusal::SchemeRefused },
        { "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"data:,x\"\n",
            kPlaylistUrl, PlanRefusal::SchemeRefused },
        { "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"file:///i.m3u8\"\n", kPlaylistUrl,
            PlanRefusal::SchemeRefused },
        // DRM, judged before the key's address.
        { "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT="
          "\"com.apple.streamingkeydelivery\"\n"
                + fragment,
            kPlaylistUrl, PlanRefusal::ProtectedByDrm },
        { "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"https://k.example/k\"\n" + fragment,
            kPlaylistUrl, PlanRefusal::ProtectedByDrm },
        { "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"data:text/plain;base64,AAAA\","
          "KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"\n"
                + fragment,
            kPlaylistUrl, PlanRefusal::ProtectedByDrm },
        { "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example/k\",KEYFORMAT="
          "\"com.microsoft.playready\"\n"
                + fragment,
            kPlaylistUrl, PlanRefusal::ProtectedByDrm },
        { "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"SKD://k\"\n" + fragment, kPlaylistUrl,
            PlanRefusal::ProtectedByDrm },
        { "#EXTM3U\n#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
            kPlaylistUrl, PlanRefusal::ProtectedByDrm },
        // Well formed, but not for this engine.
        { "#EXTM3U\n#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\n" + fragment, kPlaylistUrl,
            PlanRefusal::Unsupported },
        // A range without offset must follow a range of the same resource.
        { "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:100\na.ts\n", kPlaylistUrl,
            PlanRefusal::Malformed },
        { "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@0\na.ts\n#EXTINF:2,\n"
          "#EXT-X-BYTERANGE:100\nb.ts\n",
            kPlaylistUrl, PlanRefusal::Malformed },
        { "#EXTM3U\n#EXTINF:2,\n#EXT-X-BYTERANGE:100@9223372036854775800\na.ts\n", kPlaylistUrl,
            PlanRefusal::Malformed },
        { "#EXTM3U\n#EXTINF:-1,\na.ts\n", kPlaylistUrl, PlanRefusal::Malformed },
        { "#EXTM3U\n#EXTINF:nan,\na.ts\n", kPlaylistUrl, PlanRefusal::Malformed },
        { "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128\n" + fragment, kPlaylistUrl, PlanRefusal::Malformed },
        { "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n" + fragment, kPlaylistUrl,
            PlanRefusal::Malformed },
        { "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n" + fragment, kPlaylistUrl,
            PlanRefusal::Malformed },
    };
    // The range offset 9223372036854775800 plus length 100 passes the int64 maximum, which is why
    // that row is malformed.
    for (const auto &row : rows) {
        const HlsPlaylist playlist = ReadHlsPlaylist(row.text, row.url);
        EXPECT_EQ(playlist.error.refusal, row.refusal) << row.text;
        EXPECT_FALSE(playlist.error.detail.empty()) << row.text;
        // One row's address contains passwd; no refusal detail may repeat it.
        EXPECT_EQ(playlist.error.detail.find("passwd"), std::string::npos);
        // Nothing is listed after a refusal, even when fragments before the bad line were fine.
        EXPECT_TRUE(playlist.track.fragments.empty()) << row.text;
        EXPECT_FALSE(playlist.track.init) << row.text;
        EXPECT_TRUE(playlist.variants.empty()) << row.text;
    }
}

TEST(HlsReader, RefusesOversizedPlaylistsAtTheLimits)
{
    std::string text = "#EXTM3U\n";
    text.reserve(4 * 1024 * 1024);
    // Exactly kMaxFragments entries is accepted; one more is TooLarge.
    for (std::size_t i = 0; i < kMaxFragments; ++i)
        text += "#EXTINF:1,\na.ts\n";
    const HlsPlaylist atLimit = ReadHlsPlaylist(text, kPlaylistUrl);
    ASSERT_FALSE(atLimit.error) << atLimit.error.detail;
    EXPECT_EQ(atLimit.track.fragments.size(), kMaxFragments);

    text += "#EXTINF:1,\na.ts\n";
    EXPECT_EQ(ReadHlsPlaylist(text, kPlaylistUrl).error.refusal, PlanRefusal::TooLarge);

    std::string huge = "#EXTM3U\n#EXTINF:1,\na.ts\n";
    // Newline padding brings the text to exactly kMaxManifestBytes, which is accepted; one blank
    // byte more is refused.
    huge.resize(kMaxManifestBytes, '\n');
    EXPECT_FALSE(ReadHlsPlaylist(huge, kPlaylistUrl).error);
    huge += '\n';
    EXPECT_EQ(ReadHlsPlaylist(huge, kPlaylistUrl).error.refusal, PlanRefusal::TooLarge);
}

// A live playlist read again keeps what is new after the pieces already had, the first few of
// them whole and the rest counted, and stops before a new piece that begins a section of its
// own; what it keeps is what the whole reading lists, piece for piece.
TEST(HlsReader, RefreshKeepsOnlyWhatIsNewAndCountsWhatItCannotKeep)
{
    // Media sequence 100, so piece pNNN has sequence NNN, and all pieces start in the init-a
    // section.
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:100\n"
                             "#EXT-X-MAP:URI=\"init-a.mp4\"\n";
    const std::string six = "#EXTINF:1,\np100.m4s\n#EXTINF:2,\np101.m4s\n#EXTINF:3,\np102.m4s\n"
                            "#EXTINF:1,\np103.m4s\n#EXTINF:2,\np104.m4s\n#EXTINF:3,\np105.m4s\n";
    // `after` is the last sequence already held, and `most` is how many new pieces to keep whole;
    // the rest are counted. E.g. after 100, most 2: 101 and 102 are kept, and 103 to 105 count as
    // 3 pieces of 1+2+3 = 6 seconds. init-b at 103 stops the read at 102 and sets sectionChanges;
    // init-b at 101 lies before the new pieces. Pieces without EXTINF count the target duration,
    // 4, so two count 8 seconds.
    const struct
    {
        const char *name;
        std::string body;
        std::int64_t after;
        std::size_t most;
        std::vector<std::int64_t> kept;
        std::size_t beyond;
        double beyondSeconds;
        std::int64_t last;
        bool sectionChanges;
    } rows[] = {
        { "the new ones", six, 102, 10, { 103, 104, 105 }, 0, 0, 105, false },
        { "more new than kept", six, 100, 2, { 101, 102 }, 3, 6, 105, false },
        { "nothing new", six, 105, 10, {}, 0, 0, 105, false },
        { "all new", six, 99, 10, { 100, 101, 102, 103, 104, 105 }, 0, 0, 105, false },
        { "a section begins among the new",
            "#EXTINF:1,\np100.m4s\n#EXTINF:2,\np101.m4s\n#EXTINF:3,\np102.m4s\n"
            "#EXT-X-MAP:URI=\"init-b.mp4\"\n#EXTINF:1,\np103.m4s\n#EXTINF:2,\np104.m4s\n",
            100, 10, { 101, 102 }, 0, 0, 102, true },
        { "a section began among the old",
            "#EXTINF:1,\np100.m4s\n#EXT-X-MAP:URI=\"init-b.mp4\"\n#EXTINF:2,\np101.m4s\n"
            "#EXTINF:3,\np102.m4s\n#EXTINF:1,\np103.m4s\n",
            101, 10, { 102, 103 }, 0, 0, 103, false },
        { "lengths never given are the target duration",
            "#EXTINF:1,\np100.m4s\np101.m4s\np102.m4s\np103.m4s\n", 100, 1, { 101 }, 2, 8, 103,
            false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = head + row.body;
        const HlsRefresh read = ReadHlsRefresh(text, kPlaylistUrl, row.after, row.most);
        ASSERT_FALSE(read.playlist.error) << read.playlist.error.detail;
        EXPECT_TRUE(read.playlist.track.live);
        EXPECT_EQ(read.playlist.track.targetDurationSeconds, 4);
        // firstSequence is the playlist's first piece, 100, whatever `after` is.
        EXPECT_EQ(read.firstSequence, 100);
        EXPECT_EQ(read.beyond, row.beyond);
        EXPECT_DOUBLE_EQ(read.beyondSeconds, row.beyondSeconds);
        // lastSequence includes counted pieces (105 when 103 to 105 are only counted) but stops
        // before a section change (102).
        EXPECT_EQ(read.lastSequence, row.last);
        EXPECT_EQ(read.sectionChanges, row.sectionChanges);
        const HlsPlaylist whole = ReadHlsPlaylist(text, kPlaylistUrl);
        // `listed` counts every piece in the text, kept or not.
        EXPECT_EQ(read.listed, whole.track.fragments.size());
        std::vector<std::int64_t> kept;
        for (const Fragment &fragment : read.playlist.track.fragments) {
            kept.push_back(fragment.sequence);
            // Sequence minus 100 indexes the full reading, which starts at 100.
            const Fragment &same = whole.track.fragments[std::size_t(fragment.sequence - 100)];
            EXPECT_EQ(fragment.url, same.url);
            EXPECT_EQ(fragment.durationSeconds, same.durationSeconds);
        }
        EXPECT_EQ(kept, row.kept);
    }
}

// What a refresh keeps of a piece depends on the ones it skipped: a byte range without its
// offset goes on from the skipped piece's, and a refusal anywhere leaves nothing kept.
TEST(HlsReader, RefreshReadsTheSkippedPiecesForWhatFollowsThem)
{
    // No MEDIA-SEQUENCE, so the pieces are 0 and 1; after 0 skips the first, yet its range of 1000
    // at offset 0 still sets where the second's offsetless range begins: {1000, 500}.
    const HlsRefresh ranges = ReadHlsRefresh("#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                                             "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n"
                                             "#EXTINF:2,\n#EXT-X-BYTERANGE:500\nall.ts\n",
        kPlaylistUrl, 0, 10);
    ASSERT_FALSE(ranges.playlist.error) << ranges.playlist.error.detail;
    ASSERT_EQ(ranges.playlist.track.fragments.size(), 1u);
    EXPECT_EQ(ranges.playlist.track.fragments[0].range, (ByteRange { 1000, 500 }));

    // The bad address is in the third piece, past both good ones; the refusal still leaves nothing
    // kept, and beyond and lastSequence at 0.
    const HlsRefresh refused = ReadHlsRefresh("#EXTM3U\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n"
                                              "#EXTINF:2,\nfile:///etc/passwd\n",
        kPlaylistUrl, 0, 10);
    EXPECT_EQ(refused.playlist.error.refusal, PlanRefusal::SchemeRefused);
    EXPECT_TRUE(refused.playlist.track.fragments.empty());
    EXPECT_EQ(refused.beyond, 0u);
    EXPECT_EQ(refused.lastSequence, 0);
}

} // namespace
} // namespace rc::streams

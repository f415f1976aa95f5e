// Which responses the extension hands over: one row per case, run with node.
'use strict';
const assert = require('node:assert');
const { classify } = require('../../browser/media.js');

function response(url, contentType, extra = {}) {
  const headers = [];
  if (contentType !== null) headers.push({ name: 'Content-Type', value: contentType });
  for (const [name, value] of Object.entries(extra.headers || {})) headers.push({ name, value });
  return { url, statusCode: extra.status || 200, type: extra.type || 'media', responseHeaders: headers };
}

const rows = [
  // [what, response, tab has a stream, expected]
  ['video by type', response('https://a.example/watch?id=1', 'video/mp4', { headers: { 'Content-Length': '1000' } }), false,
    { kind: 'media', contentType: 'video/mp4', size: 1000 }],
  ['audio by type, parameters dropped', response('https://a.example/s', 'audio/mpeg; charset=binary'), false,
    { kind: 'media', contentType: 'audio/mpeg', size: -1 }],
  ['video by extension behind a generic type', response('https://a.example/v/clip.MP4?x=1', 'application/octet-stream'), false,
    { kind: 'media', contentType: 'video/mp4', size: -1 }],
  ['video by extension without a type', response('https://a.example/song.mp3', null), false,
    { kind: 'media', contentType: 'audio/mpeg', size: -1 }],
  ['a page named like a video is a page', response('https://a.example/clip.mp4', 'text/html'), false, null],
  ['HLS by type', response('https://a.example/live', 'application/vnd.apple.mpegurl'), false,
    { kind: 'hls', contentType: 'application/vnd.apple.mpegurl', size: -1 }],
  ['HLS by other type', response('https://a.example/live', 'Application/X-MpegURL'), false,
    { kind: 'hls', contentType: 'application/x-mpegurl', size: -1 }],
  ['HLS by extension', response('https://a.example/hls/index.m3u8', 'application/octet-stream'), false,
    { kind: 'hls', contentType: 'application/vnd.apple.mpegurl', size: -1 }],
  ['DASH by type', response('https://a.example/m', 'application/dash+xml'), false,
    { kind: 'dash', contentType: 'application/dash+xml', size: -1 }],
  ['DASH by extension', response('https://a.example/d/manifest.mpd', null), false,
    { kind: 'dash', contentType: 'application/dash+xml', size: -1 }],
  ['MPEG-TS segment by type', response('https://a.example/seg', 'video/mp2t'), false, null],
  ['MPEG-TS segment by extension', response('https://a.example/hls/seg3.ts', 'video/MP2T'), false, null],
  ['fMP4 segment', response('https://a.example/d/chunk-5.m4s', 'video/mp4'), false, null],
  ['ISO segment type', response('https://a.example/d/chunk', 'video/iso.segment'), false, null],
  ['fMP4 fragment a stream player fetches', response('https://a.example/d/frag-2.mp4', 'video/mp4', { type: 'xmlhttprequest' }), true, null],
  ['the same fetched where no stream plays', response('https://a.example/d/frag-2.mp4', 'video/mp4', { type: 'xmlhttprequest' }), false,
    { kind: 'media', contentType: 'video/mp4', size: -1 }],
  ['first range: full size from Content-Range', response('https://a.example/big.mp4', 'video/mp4',
    { status: 206, headers: { 'Content-Range': 'bytes 0-1023/987654321', 'Content-Length': '1024' } }), false,
    { kind: 'media', contentType: 'video/mp4', size: 987654321 }],
  ['first range of unknown length', response('https://a.example/big.mp4', 'video/mp4',
    { status: 206, headers: { 'Content-Range': 'bytes 0-1023/*' } }), false,
    { kind: 'media', contentType: 'video/mp4', size: -1 }],
  ['a later range', response('https://a.example/big.mp4', 'video/mp4',
    { status: 206, headers: { 'Content-Range': 'bytes 1024-2047/987654321' } }), false, null],
  ['a range answer without Content-Range', response('https://a.example/big.mp4', 'video/mp4', { status: 206 }), false, null],
  ['a redirect', response('https://a.example/a.mp4', 'video/mp4', { status: 302 }), false, null],
  ['an error page', response('https://a.example/a.mp4', 'video/mp4', { status: 403 }), false, null],
  ['an image', response('https://a.example/poster.jpg', 'image/jpeg'), false, null],
  ['a script', response('https://a.example/player.js', 'application/javascript'), false, null],
];

let failures = 0;
for (const [what, res, tabHasStream, expected] of rows) {
  try {
    assert.deepStrictEqual(classify(res, tabHasStream), expected);
  } catch (e) {
    failures++;
    console.error(`FAIL ${what}: ${e.message}`);
  }
}
console.log(`${rows.length - failures} of ${rows.length} cases as expected`);
process.exit(failures ? 1 : 0);

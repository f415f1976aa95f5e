// What counts as a media item, judged from one response. Loaded by the background script
// and by its tests under node, so it uses no browser API.
'use strict';

const ReelcatchMedia = (() => {
  const HLS_TYPES = [
    'application/vnd.apple.mpegurl',
    'application/x-mpegurl',
    'audio/mpegurl',
    'audio/x-mpegurl',
  ];
  const DASH_TYPES = ['application/dash+xml'];
  // Pieces of a stream: the stream is offered through its playlist or manifest, never a piece.
  const SEGMENT_TYPES = ['video/mp2t', 'video/iso.segment', 'audio/iso.segment'];
  const SEGMENT_EXTENSIONS = ['ts', 'm4s', 'm4f', 'cmfv', 'cmfa'];
  // The type a file is taken for when its server names none of its own.
  const EXTENSION_TYPES = {
    mp4: 'video/mp4', m4v: 'video/mp4', webm: 'video/webm', mkv: 'video/x-matroska',
    mov: 'video/quicktime', flv: 'video/x-flv', f4v: 'video/mp4', ogv: 'video/ogg',
    avi: 'video/x-msvideo', wmv: 'video/x-ms-wmv', '3gp': 'video/3gpp', mpg: 'video/mpeg',
    mpeg: 'video/mpeg', mp3: 'audio/mpeg', m4a: 'audio/mp4', aac: 'audio/aac', ogg: 'audio/ogg',
    oga: 'audio/ogg', opus: 'audio/ogg', wav: 'audio/wav', flac: 'audio/flac',
    wma: 'audio/x-ms-wma', m3u8: 'application/vnd.apple.mpegurl', mpd: 'application/dash+xml',
  };
  // Types that say what a response is even when its address ends like a media file.
  const NOT_MEDIA_PREFIXES = ['text/', 'image/', 'font/', 'application/json',
    'application/javascript', 'application/xml'];

  function extensionOf(url) {
    let path;
    try {
      path = new URL(url).pathname;
    } catch (e) {
      return '';
    }
    const name = path.substring(path.lastIndexOf('/') + 1);
    const dot = name.lastIndexOf('.');
    return dot < 0 ? '' : name.substring(dot + 1).toLowerCase();
  }

  // headers: [{name, value}] as the webRequest events give them.
  function header(headers, name) {
    for (const h of headers || []) {
      if (h.name.toLowerCase() === name) return h.value === undefined ? '' : String(h.value);
    }
    return '';
  }

  // "bytes 0-99/1000" -> {start: 0, total: 1000}; total -1 when unknown ("*").
  function parseContentRange(value) {
    const m = /^\s*bytes\s+(\d+)-(\d+)\/(\d+|\*)\s*$/i.exec(value || '');
    if (!m) return null;
    return { start: Number(m[1]), total: m[3] === '*' ? -1 : Number(m[3]) };
  }

  // response: {url, statusCode, type (the request's resource type), responseHeaders};
  // tabHasStream: a playlist or manifest was already seen in the same tab.
  // Returns {kind: 'media' | 'hls' | 'dash', contentType, size} or null (not an item).
  function classify(response, tabHasStream) {
    const status = response.statusCode;
    if (status !== 200 && status !== 203 && status !== 206) return null;
    const headers = response.responseHeaders;
    const rawType = header(headers, 'content-type');
    const type = rawType.split(';')[0].trim().toLowerCase();
    const ext = extensionOf(response.url);

    if (SEGMENT_TYPES.includes(type) || SEGMENT_EXTENSIONS.includes(ext)) return null;

    let kind = null;
    let contentType = type;
    if (HLS_TYPES.includes(type)) kind = 'hls';
    else if (DASH_TYPES.includes(type)) kind = 'dash';
    else if (type.startsWith('video/') || type.startsWith('audio/')) kind = 'media';
    else if (!NOT_MEDIA_PREFIXES.some((p) => type.startsWith(p)) && EXTENSION_TYPES[ext]) {
      contentType = EXTENSION_TYPES[ext];
      kind = ext === 'm3u8' ? 'hls' : ext === 'mpd' ? 'dash' : 'media';
    }
    if (!kind) return null;

    let size = -1;
    if (status === 206) {
      const range = parseContentRange(header(headers, 'content-range'));
      // A later piece of a file the player reads in ranges: the first one stood for it.
      if (!range || range.start > 0) return null;
      size = range.total;
    } else {
      const length = header(headers, 'content-length');
      if (/^\d+$/.test(length.trim())) size = Number(length.trim());
    }
    // A stream player fetches fragmented MP4 pieces itself, often named .mp4: once the tab
    // has a playlist or manifest, media its scripts fetch belong to that stream.
    if (kind === 'media' && tabHasStream && response.type === 'xmlhttprequest') return null;
    return { kind, contentType, size };
  }

  return { classify, extensionOf, parseContentRange };
})();

if (typeof module !== 'undefined') module.exports = ReelcatchMedia;

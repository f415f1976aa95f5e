// Watches the responses of every page and hands each video, music file, HLS playlist and DASH
// manifest to Reelcatch through its native host, with the request's own Referer, User-Agent
// and Cookie so that Reelcatch can fetch what the page could. Only observes: nothing here
// blocks or changes a request. Request headers are never written to the console.
'use strict';

// Chromium runs this as a service worker (media.js comes in here); Firefox loads both files
// as background scripts.
if (typeof ReelcatchMedia === 'undefined') importScripts('media.js');

const api = globalThis.browser ?? globalThis.chrome;
const HOST_NAME = 'com.reelcatch.browser_host';
const URL_FILTER = { urls: ['http://*/*', 'https://*/*'] };
const MAX_REMEMBERED_REQUESTS = 2000;
const MAX_URLS_PER_TAB = 1000;
const MAX_QUEUED_MESSAGES = 50;
const RETRY_FIRST_MS = 1000;
const RETRY_LAST_MS = 60000;

// Chromium shows Referer and Cookie to extensions only with "extraHeaders"; Firefox shows them
// always and rejects that word.
function withExtraHeaders(options, spec) {
  return spec && spec.EXTRA_HEADERS ? [...options, spec.EXTRA_HEADERS] : options;
}

// --- Request headers, per request, until the request ends ---------------------------------

const requestHeaders = new Map();

function onSendHeaders(details) {
  const pick = (name) => {
    for (const h of details.requestHeaders || []) {
      if (h.name.toLowerCase() === name) return h.value || '';
    }
    return '';
  };
  requestHeaders.delete(details.requestId); // a redirect sends its headers again
  requestHeaders.set(details.requestId, {
    referer: pick('referer'),
    userAgent: pick('user-agent'),
    cookie: pick('cookie'),
  });
  if (requestHeaders.size > MAX_REMEMBERED_REQUESTS) {
    requestHeaders.delete(requestHeaders.keys().next().value); // the oldest
  }
}

function forgetRequest(details) {
  requestHeaders.delete(details.requestId);
}

// --- What each tab has already handed over ------------------------------------------------

const seenByTab = new Map(); // tabId -> Set of URLs
const streamTabs = new Set(); // tabs where a playlist or manifest was seen

function firstTimeInTab(tabId, url) {
  let seen = seenByTab.get(tabId);
  if (!seen) {
    seen = new Set();
    seenByTab.set(tabId, seen);
  }
  if (seen.has(url)) return false;
  if (seen.size >= MAX_URLS_PER_TAB) seen.delete(seen.values().next().value);
  seen.add(url);
  return true;
}

function forgetTab(tabId) {
  seenByTab.delete(tabId);
  streamTabs.delete(tabId);
}

// --- The native port -----------------------------------------------------------------------

let port = null;
let connectedAt = 0;
let retryDelay = RETRY_FIRST_MS;
let retryTimer = null;
const queued = [];

function connect() {
  retryTimer = null;
  try {
    port = api.runtime.connectNative(HOST_NAME);
  } catch (e) {
    port = null;
    scheduleReconnect();
    return;
  }
  connectedAt = Date.now();
  port.onDisconnect.addListener(() => {
    const lastError = api.runtime.lastError;
    console.warn('Reelcatch: the native host ended',
      lastError && lastError.message ? `(${lastError.message})` : '');
    port = null;
    // A host that stayed a while is simply restarted; one that never comes up is retried
    // less and less often.
    retryDelay = Date.now() - connectedAt > 10000
      ? RETRY_FIRST_MS : Math.min(retryDelay * 2, RETRY_LAST_MS);
    scheduleReconnect();
  });
  while (port && queued.length) post(queued.shift());
}

function scheduleReconnect() {
  if (!retryTimer) retryTimer = setTimeout(connect, retryDelay);
}

function post(message) {
  if (port) {
    try {
      port.postMessage(message);
      return;
    } catch (e) {
      port = null;
      scheduleReconnect();
    }
  }
  if (queued.length >= MAX_QUEUED_MESSAGES) queued.shift();
  queued.push(message);
}

// --- Responses -----------------------------------------------------------------------------

// Until a page's <title> has been read, a tab's title is empty or its own address.
function hasPageTitle(tab) {
  if (!tab || !tab.title) return false;
  const address = tab.url || '';
  return tab.title !== address && !address.endsWith(tab.title);
}

// The tab's page title. A video often starts loading before the browser has read the
// page's <title>, so wait for it a little while (at most TITLE_WAIT_MS); a page without a
// title gives ''.
const TITLE_WAIT_MS = 2000;
function tabTitle(tabId) {
  return new Promise((resolve) => {
    let done = false;
    let timer = null;
    const onUpdated = (id, change, tab) => {
      if (id !== tabId) return;
      if (hasPageTitle(tab)) finish(tab.title);
      else if (change.status === 'complete') finish('');
    };
    const finish = (title) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      api.tabs.onUpdated.removeListener(onUpdated);
      resolve(title || '');
    };
    api.tabs.onUpdated.addListener(onUpdated);
    timer = setTimeout(() => {
      api.tabs.get(tabId).then((tab) => finish(hasPageTitle(tab) ? tab.title : ''), () => finish(''));
    }, TITLE_WAIT_MS);
    api.tabs.get(tabId).then((tab) => {
      if (hasPageTitle(tab)) finish(tab.title);
      else if (tab.status === 'complete') finish('');
    }, () => finish('')); // the tab closed meanwhile
  });
}

async function pageDetails(details) {
  let title = '';
  let frameUrl = details.documentUrl || '';
  if (details.tabId >= 0) {
    title = await tabTitle(details.tabId);
    if (!frameUrl && details.frameId >= 0) {
      try {
        const frame = await api.webNavigation.getFrame({
          tabId: details.tabId, frameId: details.frameId,
        });
        frameUrl = (frame && frame.url) || '';
      } catch (e) {
        // the frame went away meanwhile
      }
    }
  }
  return { title, frameUrl };
}

function onHeadersReceived(details) {
  const item = ReelcatchMedia.classify(details, streamTabs.has(details.tabId));
  if (!item) return;
  if (item.kind !== 'media') streamTabs.add(details.tabId);
  if (!firstTimeInTab(details.tabId, details.url)) return;
  const sent = requestHeaders.get(details.requestId) || {};
  pageDetails(details).then(({ title, frameUrl }) => {
    post({
      url: details.url,
      contentType: item.contentType,
      size: item.size,
      referer: sent.referer || '',
      userAgent: sent.userAgent || navigator.userAgent,
      cookie: sent.cookie || '',
      title,
      frameUrl,
    });
  });
}

// Listeners at the top level, so that an event wakes the worker and finds them.
api.webRequest.onSendHeaders.addListener(onSendHeaders, URL_FILTER,
  withExtraHeaders(['requestHeaders'], api.webRequest.OnSendHeadersOptions));
api.webRequest.onHeadersReceived.addListener(onHeadersReceived, URL_FILTER,
  withExtraHeaders(['responseHeaders'], api.webRequest.OnHeadersReceivedOptions));
api.webRequest.onCompleted.addListener(forgetRequest, URL_FILTER);
api.webRequest.onErrorOccurred.addListener(forgetRequest, URL_FILTER);
api.webNavigation.onCommitted.addListener((details) => {
  if (details.frameId === 0) forgetTab(details.tabId);
});
api.tabs.onRemoved.addListener(forgetTab);

connect();

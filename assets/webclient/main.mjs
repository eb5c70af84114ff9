// Tallyport browser client: one page, no framework, nothing else loaded. Everything the
// server or a user supplies enters the page as text content or as a property of an element
// made here; no string is ever parsed as markup.
// Large JSON answers. A run's detail can be over 100 MB: parsed whole, it keeps the page busy
// for seconds after its last byte. Instead a worker (this same file, started as one) reads the
// answer as it arrives, finds where its containers begin and end, and passes the bytes on with
// the places where a container that grows large can be cut into batches of whole members; the
// page parses each batch with JSON.parse as it comes and puts the containers together. The
// value is the one JSON.parse gives for the whole text; a text JSON.parse refuses is parsed
// whole at the end, so that it is refused as before.
const LargeJson = (() => {
  "use strict";

  const MAX_DEPTH = 4096;
  const KEY = /^[ \t\n\r]*("(?:[^"\\]|\\.)*")[ \t\n\r]*:[ \t\n\r]*$/su;
  const OPEN = 0;
  const BATCH = 1;
  const CLOSE = 2;

  function refuse() {
    throw new SyntaxError("Unexpected token in JSON");
  }

  const isSpace = (c) => c === 32 || c === 10 || c === 13 || c === 9;

  // An answer's bytes as they came, in their chunks.
  class Bytes {
    constructor() {
      this.chunks = [];
      this.starts = [];
      this.length = 0;
      this.decoder = new TextDecoder("utf-8", { ignoreBOM: true });
      this.scratch = new Uint8Array(0);
    }

    push(chunk) {
      this.chunks.push(chunk);
      this.starts.push(this.length);
      this.length += chunk.length;
    }

    // The chunk that holds byte `at`.
    find(at) {
      const starts = this.starts;
      let lo = 0;
      let hi = starts.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= at) lo = mid;
        else hi = mid - 1;
      }
      return lo;
    }

    // The text of bytes [start, end), which never begins or ends inside a character.
    text(start, end) {
      if (start >= end) return "";
      const starts = this.starts;
      let text = "";
      for (let k = this.find(start); k < this.chunks.length && starts[k] < end; k += 1) {
        const chunk = this.chunks[k];
        const from = Math.max(0, start - starts[k]);
        const to = Math.min(chunk.length, end - starts[k]);
        text += this.decoder.decode(chunk.subarray(from, to), { stream: starts[k] + to < end });
      }
      return text;
    }

    // The text of bytes [start, end) between the bytes `first` and `last`, decoded at once
    // from one copy of its bytes, so that JSON.parse reads a flat string it need not copy.
    wrapped(first, start, end, last) {
      const length = end - start + 2;
      if (this.scratch.length < length) {
        this.scratch = new Uint8Array(Math.max(length, 2 * this.scratch.length));
      }
      const scratch = this.scratch;
      scratch[0] = first;
      const starts = this.starts;
      let at = 1;
      for (let k = this.find(start); k < this.chunks.length && starts[k] < end; k += 1) {
        const chunk = this.chunks[k];
        const from = Math.max(0, start - starts[k]);
        const to = Math.min(chunk.length, end - starts[k]);
        scratch.set(chunk.subarray(from, to), at);
        at += to - from;
      }
      scratch[at] = last;
      return this.decoder.decode(scratch.subarray(0, at + 1));
    }

    // The whole text, as the page read an answer before: a leading byte order mark dropped,
    // what is not UTF-8 replaced.
    whole() {
      const decoder = new TextDecoder();
      let text = "";
      for (let k = 0; k < this.chunks.length; k += 1) {
        text += decoder.decode(this.chunks[k], { stream: k + 1 < this.chunks.length });
      }
      return text;
    }
  }

  // The last bytes of an answer (up to `limit`), copied into one buffer used over and over:
  // what the worker's splitter may still read once the chunks themselves have gone to the
  // page. A text that begins before the window cannot be read, which leaves the splitter
  // broken.
  class Window {
    constructor(limit = 8 * 1024 * 1024) {
      this.limit = limit;
      this.ring = new Uint8Array(Math.min(limit, 64 * 1024));
      this.length = 0;
      this.decoder = new TextDecoder("utf-8", { ignoreBOM: true });
    }

    push(chunk) {
      const wanted = this.length + chunk.length;
      if (wanted > this.ring.length && this.ring.length < this.limit) {
        // Not wrapped yet: the bytes so far lie at the start, in order.
        let size = this.ring.length;
        while (size < wanted && size < this.limit) size *= 2;
        const grown = new Uint8Array(Math.min(size, this.limit));
        grown.set(this.ring.subarray(0, this.length));
        this.ring = grown;
      }
      const ring = this.ring;
      const size = ring.length;
      const skip = Math.max(0, chunk.length - size);
      let from = skip;
      let at = (this.length + skip) % size;
      while (from < chunk.length) {
        const take = Math.min(chunk.length - from, size - at);
        ring.set(chunk.subarray(from, from + take), at);
        from += take;
        at = (at + take) % size;
      }
      this.length += chunk.length;
    }

    text(start, end) {
      if (start >= end) return "";
      const size = this.ring.length;
      if (start < this.length - size || end > this.length) throw new RangeError("Outside the window");
      let text = "";
      for (let at = start; at < end; ) {
        const offset = at % size;
        const to = Math.min(end, at + size - offset);
        text += this.decoder.decode(this.ring.subarray(offset, offset + (to - at)), { stream: to < end });
        at = to;
      }
      return text;
    }
  }

  // Finds where the containers of a JSON text begin and end as its bytes arrive, and hands
  // each container that outgrows `batchBytes` on as events: OPEN (depth, array, key), BATCH
  // (depth, start, end: bytes of whole members) and CLOSE (depth). A batch ends at a comma or
  // a bracket. Whatever cannot be cut this way leaves the splitter `broken`, and the whole text
  // is parsed at the end. The splitter reads back into `bytes` only for the keys of the
  // containers it cuts, each kept as its chunk ends; which stretches are white space, and
  // whether a byte order mark begins the text, it learns as it scans.
  class Splitter {
    constructor(bytes, emit, batchBytes = 256 * 1024) {
      this.bytes = bytes;
      this.emit = emit;
      this.batch = batchBytes;
      this.inString = false;
      this.escaped = false;
      this.depth = 0;
      // Where the last byte that is not JSON white space is; the first three bytes, for a byte
      // order mark; whether only white space (after such a mark) came before the container
      // open at depth 0.
      this.last = -1;
      this.first = [];
      this.leadBlank = false;
      // Per open container, by depth: its bracket, where it opened, where its members not yet
      // handed on start, its last comma at its own level, and whether it is cut into batches;
      // the last byte not white space before it and before that comma; where the text of its
      // key begins, and that text once kept (`keptFor` says for which container).
      this.kind = new Uint8Array(MAX_DEPTH);
      this.open = new Float64Array(MAX_DEPTH);
      this.pending = new Float64Array(MAX_DEPTH);
      this.comma = new Float64Array(MAX_DEPTH);
      this.cut = new Uint8Array(MAX_DEPTH);
      this.beforeOpen = new Float64Array(MAX_DEPTH);
      this.beforeComma = new Float64Array(MAX_DEPTH);
      this.head = new Float64Array(MAX_DEPTH);
      this.keptFor = new Float64Array(MAX_DEPTH).fill(-1);
      this.keys = [];
      // The state of each container being cut, by depth.
      this.frames = [];
      this.rootOpen = -1;
      this.rootEnd = -1;
      this.broken = false;
    }

    // Scans `chunk`, which the byte store has just taken.
    scanned(chunk, base) {
      if (this.broken || chunk.length === 0) return;
      for (let i = 0; base + i < 3 && i < chunk.length; i += 1) this.first.push(chunk[i]);
      try {
        this.scan(chunk, base);
        this.keep();
      } catch (_) {
        this.broken = true;
      }
    }

    // True when the events handed on make the whole value.
    complete() {
      if (this.broken || this.inString || this.depth !== 0 || this.rootEnd < 0) return false;
      return this.leadBlank && this.last <= this.rootEnd;
    }

    // Keeps the key text of every open container of an object not cut yet, while its bytes
    // are still at hand.
    keep() {
      for (let d = 1; d < this.depth; d += 1) {
        if (this.cut[d] !== 0 || this.kind[d - 1] !== 123 || this.keptFor[d] === this.open[d]) continue;
        let text = null;
        try {
          text = this.bytes.text(this.head[d], this.open[d]);
        } catch (_) {
          text = null;
        }
        this.keys[d] = text;
        this.keptFor[d] = this.open[d];
      }
    }

    keyText(d) {
      if (this.keptFor[d] === this.open[d]) {
        if (this.keys[d] === null) refuse();
        return this.keys[d];
      }
      return this.bytes.text(this.head[d], this.open[d]);
    }

    scan(bytes, base) {
      const end = bytes.length;
      const kind = this.kind;
      const open = this.open;
      const pending = this.pending;
      const comma = this.comma;
      const cut = this.cut;
      const batch = this.batch;
      let inString = this.inString;
      let escaped = this.escaped;
      let depth = this.depth;
      let last = this.last;
      let i = 0;
      while (i < end) {
        if (inString) {
          // A string's bytes: to its closing quote, the first one after an even run of
          // backslashes counted from where this stretch of the string began.
          if (escaped) {
            escaped = false;
            i += 1;
            continue;
          }
          const from = i;
          let q = bytes.indexOf(34, i);
          while (q >= 0) {
            let slashes = 0;
            while (q - slashes > from && bytes[q - slashes - 1] === 92) slashes += 1;
            if ((slashes & 1) === 0) break;
            q = bytes.indexOf(34, q + 1);
          }
          if (q < 0) {
            let slashes = 0;
            while (end - slashes > from && bytes[end - slashes - 1] === 92) slashes += 1;
            escaped = (slashes & 1) === 1;
            i = end;
          } else {
            inString = false;
            last = base + q;
            i = q + 1;
          }
          continue;
        }
        const c = bytes[i];
        if (c === 34) {
          inString = true;
          last = base + i;
        } else if (c === 44) {
          if (depth > 0) {
            const d = depth - 1;
            const at = base + i;
            comma[d] = at;
            this.beforeComma[d] = last;
            if (cut[d] !== 0 || at - pending[d] > batch) this.separator(d, at, last);
          }
          last = base + i;
        } else if (c === 123 || c === 91) {
          if (depth === MAX_DEPTH) throw new RangeError("Nested too deeply");
          if (depth === 0 && this.rootOpen >= 0) refuse();
          const at = base + i;
          if (depth === 0) {
            const [a, b, c2] = this.first;
            this.leadBlank = last < 0 || (last === 2 && a === 0xef && b === 0xbb && c2 === 0xbf);
          } else {
            const p = depth - 1;
            this.head[depth] = comma[p] >= pending[p] ? comma[p] + 1 : pending[p];
          }
          kind[depth] = c;
          open[depth] = at;
          pending[depth] = at + 1;
          comma[depth] = -1;
          cut[depth] = 0;
          this.beforeOpen[depth] = last;
          depth += 1;
          last = at;
        } else if (c === 125 || c === 93) {
          if (depth === 0) refuse();
          depth -= 1;
          if (kind[depth] !== c - 2) refuse();
          if (cut[depth] !== 0) this.close(depth, base + i, last);
          last = base + i;
        } else if (!isSpace(c)) {
          last = base + i;
        }
        i += 1;
      }
      this.inString = inString;
      this.escaped = escaped;
      this.depth = depth;
      this.last = last;
    }

    // A comma of the container at depth `d` at `at`; `last` is the last byte not white space
    // before it.
    separator(d, at, last) {
      const frame = this.frames[d];
      if (frame !== undefined && frame.expectComma) {
        if (last >= this.pending[d]) refuse();
        frame.expectComma = false;
        frame.needValue = true;
      } else if (at - this.pending[d] > this.batch) {
        this.startCut(d);
        this.hand(d, this.pending[d], at, last);
        this.frames[d].needValue = true;
      } else {
        return;
      }
      this.pending[d] = at + 1;
    }

    // Cuts the container at depth `d` into batches from here on, and every container around
    // it; the members of each that came before the next one in are handed on first.
    startCut(d) {
      if (this.cut[d] !== 0) return;
      const array = this.kind[d] === 91;
      let key = null;
      if (d === 0) {
        this.rootOpen = this.open[0];
      } else {
        const p = d - 1;
        this.startCut(p);
        const parent = this.frames[p];
        if (parent.expectComma) refuse();
        const start = this.pending[p];
        if (this.comma[p] >= start) this.hand(p, start, this.comma[p], this.beforeComma[p]);
        if (parent.array) {
          if (this.beforeOpen[d] >= this.head[d]) refuse();
        } else {
          const match = KEY.exec(this.keyText(d));
          if (!match) refuse();
          key = JSON.parse(match[1]);
        }
      }
      this.frames[d] = { array, expectComma: false, needValue: false };
      this.cut[d] = 1;
      this.emit(OPEN, d, array, key);
    }

    // Hands on bytes [start, end) of the container at depth `d`, whose last byte not white
    // space is at `last`.
    hand(d, start, end, last) {
      if (last < start) refuse();
      this.emit(BATCH, d, start, end);
    }

    // The closing bracket of the container at depth `d` at `at`, with `last` as for a comma.
    close(d, at, last) {
      const frame = this.frames[d];
      const start = this.pending[d];
      if (last >= start) {
        if (frame.expectComma) refuse();
        this.hand(d, start, at, last);
      } else if (frame.needValue) {
        refuse();
      }
      this.frames[d] = undefined;
      this.cut[d] = 0;
      this.emit(CLOSE, d, null, null);
      if (d === 0) {
        this.rootEnd = at;
        return;
      }
      this.frames[d - 1].expectComma = true;
      this.frames[d - 1].needValue = false;
      this.pending[d - 1] = at + 1;
    }
  }

  // Sets a member as JSON.parse does: an own data property, "__proto__" too.
  function setMember(target, key, value) {
    if (key === "__proto__") {
      Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
    } else {
      target[key] = value;
    }
  }

  // Puts the value together from a splitter's events over the same bytes.
  class Assembler {
    constructor(bytes) {
      this.bytes = bytes;
      this.frames = [];
      this.value = undefined;
      this.failed = false;
    }

    event(type, d, a, b) {
      if (this.failed) return;
      try {
        this.apply(type, d, a, b);
      } catch (_) {
        this.failed = true;
      }
    }

    apply(type, d, a, b) {
      if (type === OPEN) {
        // `fresh` while nothing has been put in: the first batch's own value can then stand
        // for the container (its parent takes it only when it closes).
        this.frames[d] = { array: a, key: b, value: a ? [] : {}, fresh: true };
      } else if (type === BATCH) {
        const frame = this.frames[d];
        if (frame.array) {
          const items = JSON.parse(this.bytes.wrapped(91, a, b, 93));
          if (frame.fresh) frame.value = items;
          else for (let k = 0; k < items.length; k += 1) frame.value.push(items[k]);
        } else {
          const members = JSON.parse(this.bytes.wrapped(123, a, b, 125));
          if (frame.fresh) {
            frame.value = members;
          } else if (!Object.prototype.hasOwnProperty.call(members, "__proto__")) {
            // Plain keys are set as JSON.parse sets them; only "__proto__" needs its own way.
            Object.assign(frame.value, members);
          } else {
            for (const key of Object.keys(members)) setMember(frame.value, key, members[key]);
          }
        }
        frame.fresh = false;
      } else {
        const frame = this.frames[d];
        this.frames[d] = undefined;
        if (d === 0) {
          this.value = frame.value;
        } else {
          const parent = this.frames[d - 1];
          if (parent.array) parent.value.push(frame.value);
          else setMember(parent.value, frame.key, frame.value);
          parent.fresh = false;
        }
      }
    }

    // The value, once the splitter has seen every byte and says whether its events made it.
    result(complete) {
      if (complete && !this.failed) return this.value;
      return parseWhole(this.bytes.whole());
    }
  }

  // The text of an answer that is not a success, or none where it cannot be read: the
  // answer's status says what happened.
  async function errorText(response) {
    try {
      return await response.text();
    } catch (_) {
      return "";
    }
  }

  // The page's value of a whole text, as it was read before: nothing for an empty text.
  const parseWhole = (text) => (text ? JSON.parse(text) : null);

  // Reads a body chunk by chunk into `bytes`, each chunk scanned by `splitter` and then given
  // to `after`.
  async function readBody(response, bytes, splitter, after) {
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      const base = bytes.length;
      bytes.push(value);
      splitter.scanned(value, base);
      after(value);
    }
  }

  // Reads `response` into its value in this thread, cut as the worker would cut it.
  async function readHere(response) {
    const bytes = new Bytes();
    const assembler = new Assembler(bytes);
    const splitter = new Splitter(bytes, (type, d, a, b) => assembler.event(type, d, a, b));
    await readBody(response, bytes, splitter, () => {});
    return assembler.result(splitter.complete());
  }

  // The worker: fetches what the page asks for and posts the answer's status, then either
  // its text (an answer that is not a success) or each chunk with the events found in it.
  function serve() {
    self.postMessage({ type: "ready" });
    self.onmessage = async ({ data }) => {
      const { id, path, init } = data;
      let response;
      try {
        response = await fetch(path, init);
      } catch (error) {
        self.postMessage({ id, type: "failed", message: String((error && error.message) || error) });
        return;
      }
      try {
        if (response.status < 200 || response.status > 299 || !response.body) {
          self.postMessage({ id, type: "text", status: response.status, text: await errorText(response) });
          return;
        }
        self.postMessage({ id, type: "status", status: response.status });
        // The page gets a copy of each chunk, moved (a chunk of the answer's own stream must
        // stay with it: moved away, the browser no longer sees the answer finish); the worker
        // keeps only the last bytes, which its splitter may read again.
        const window = new Window();
        let events = [];
        const splitter = new Splitter(window, (type, d, a, b) => events.push(type, d, a, b));
        await readBody(response, window, splitter, (chunk) => {
          const copy = chunk.slice();
          self.postMessage({ id, type: "chunk", chunk: copy, events }, [copy.buffer]);
          events = [];
        });
        self.postMessage({ id, type: "end", complete: splitter.complete() });
      } catch (error) {
        self.postMessage({ id, type: "failed", message: String((error && error.message) || error) });
      }
    };
  }

  // Fetches in the page what the worker would: { status, text } for an answer that is not a
  // success, { status, value } for one that is.
  async function fetchHere(path, init) {
    const response = await fetch(path, init);
    if (response.status < 200 || response.status > 299 || !response.body) {
      return { status: response.status, text: await errorText(response) };
    }
    return { status: response.status, value: await readHere(response) };
  }

  // The page's side: one worker for the page's life, started on first use. Where no worker can
  // be started, answers are read in the page instead; a worker that fails once it has started
  // fails the requests it was reading (they may have been sent) and is not started again.
  class Client {
    constructor(script) {
      this.script = script;
      this.worker = null;
      this.ready = false;
      this.unavailable = false;
      this.next = 1;
      this.requests = new Map();
    }

    start() {
      if (this.worker || this.unavailable) return this.worker;
      try {
        this.worker = new Worker(this.script);
      } catch (_) {
        this.unavailable = true;
        return null;
      }
      this.worker.onmessage = ({ data }) => this.message(data);
      this.worker.onerror = (event) => {
        if (event && typeof event.preventDefault === "function") event.preventDefault();
        this.stop();
      };
      return this.worker;
    }

    stop() {
      if (this.worker) this.worker.terminate();
      this.worker = null;
      this.unavailable = true;
      const requests = [...this.requests.values()];
      this.requests.clear();
      for (const request of requests) {
        // A worker that never ran sent nothing: its requests are made here.
        if (!this.ready) fetchHere(request.path, request.init).then(request.resolve, request.reject);
        else request.reject(new TypeError("The answer could not be read."));
      }
    }

    // Resolves as `fetchHere` does.
    fetch(path, init) {
      const worker = this.start();
      if (!worker) return fetchHere(path, init);
      const id = this.next++;
      return new Promise((resolve, reject) => {
        const bytes = new Bytes();
        this.requests.set(id, { resolve, reject, path, init, bytes, assembler: new Assembler(bytes), status: 0 });
        worker.postMessage({ id, path, init });
      });
    }

    message(data) {
      if (data.type === "ready") {
        this.ready = true;
        return;
      }
      const request = this.requests.get(data.id);
      if (!request) return;
      switch (data.type) {
        case "status":
          request.status = data.status;
          return;
        case "chunk": {
          request.bytes.push(data.chunk);
          const events = data.events;
          for (let k = 0; k < events.length; k += 4) {
            request.assembler.event(events[k], events[k + 1], events[k + 2], events[k + 3]);
          }
          return;
        }
        case "end":
          this.requests.delete(data.id);
          try {
            request.resolve({ status: request.status, value: request.assembler.result(data.complete) });
          } catch (error) {
            request.reject(error);
          }
          return;
        case "text":
          this.requests.delete(data.id);
          request.resolve({ status: data.status, text: data.text });
          return;
        default:
          this.requests.delete(data.id);
          request.reject(new TypeError(data.message || "Failed to fetch"));
      }
    }
  }

  if (typeof document === "undefined" && typeof self !== "undefined" && typeof self.postMessage === "function") {
    serve();
  }
  return { Bytes, Window, Splitter, Assembler, Client, errorText, fetchHere, readHere, parseWhole };
})();

export function start() {
  "use strict";
  // Started as the page's JSON worker, this file has no page to run.
  if (typeof document === "undefined") return;

  // ---------------------------------------------------------------------------------------
  // Constants

  const TYPES = ["ipv4", "ipv6", "domain", "url", "email", "md5", "sha1", "sha256", "sha512"];
  const TOKEN_KEY = "tallyport.team.token";
  const MAX_INPUT_BYTES = 20 * 1024 * 1024;
  const SYNC_TIMEOUT_MS = 12000;
  const AGENT_LIST_TIMEOUT_MS = 12000;
  const AGENT_SAVE_TIMEOUT_MS = 15000;
  const ACTIVITY_CAP = 500;
  const DEFAULT_AGENT_ENDPOINT = "https://api.openai.com/v1";
  const LOCAL_AGENT_ENDPOINT = "http://127.0.0.1:11434/v1";
  const DEFAULT_AGENT_INSTRUCTIONS =
    "Explain the supplied IOC evidence and uncertainty. Cite source names when available and suggest checks for a human reviewer.";
  const CONFLICT_CODES = new Set([
    "revision_conflict",
    "digest_conflict",
    "publication_request_pending",
    "publication_request_closed",
    "request_conflict",
    "release_already_published",
  ]);
  const HUMAN_ROLES = ["viewer", "reviewer", "publisher", "admin", "feed_reader"];

  const roleDescriptions = {
    viewer: "Read reviews, releases, and audit history. Cannot change the workflow.",
    reviewer:
      "Import snapshots, review indicators, and submit releases for Publisher or Administrator approval.",
    publisher: "Review indicators and approve and publish releases, including your own work.",
    admin:
      "Manage members and workflows, review indicators, and approve and publish any reviewed release, including your own.",
    feed_reader:
      "Integration credential: read published feeds only. Cannot read private reviews, evidence, members, or audit history.",
  };
  const roleLabels = {
    viewer: "Viewer",
    reviewer: "Reviewer",
    publisher: "Publisher",
    admin: "Administrator",
    feed_reader: "Feed reader",
  };

  function decisionLabel(state) {
    if (state === "keep") return "Kept";
    if (state === "exclude") return "Excluded";
    if (state === "needs_review") return "Pending";
    if (state === undefined || state === null || state === "") return "—";
    return String(state);
  }

  function changeLabel(kind) {
    return (
      { new: "New", unchanged: "Unchanged", evidence_changed: "Evidence changed", absent: "Absent" }[
        kind
      ] || "—"
    );
  }

  // ---------------------------------------------------------------------------------------
  // State

  const S = {
    token: "",
    me: null,
    workflows: [],
    currentId: null,
    detail: null,
    view: "review",
    selected: new Set(),
    focusId: null,
    page: 0,
    pageSize: 100,
    sort: "value",
    ascending: true,
    rows: [],
    rowMap: new Map(),
    changeMap: new Map(),
    filtered: [],
    filteredIds: [],
    pendingRequests: 0,
    mutating: false,
    stale: false,
    staleNoticeShown: false,
    requestId: 0,
    workflowListRequest: 0,
    publicationStatusRequest: 0,
    enrichmentRequest: 0,
    configBase: null,
    editingConfig: false,
    configRevision: null,
    advancedDirty: false,
    imports: [],
    importRevision: null,
    importWorkflow: null,
    releasePreview: null,
    auditCursor: 0,
    auditBusy: false,
    lastAuditWorkflow: null,
    identityRefreshing: false,
    decisionDrafts: new Map(),
    bulkDraftKey: "",
    members: [],
    enrichment: null,
    enrichmentTimer: null,
    memberToken: "",
  };

  const C = {
    session: null,
    timer: null,
    clock: null,
    controller: null,
    epoch: 0,
    lastSync: 0,
    error: "",
    open: false,
    pane: "chat",
    room: "workflow",
    workflowRoomId: null,
    caches: new Map(),
    drafts: new Map(),
    presence: [],
    activeKey: "team",
    sending: null,
    rooms: [],
    roomHash: "",
    notifications: [],
    notificationsOpen: false,
    editing: null,
    typingUntil: 0,
    unread: 0,
    olderBusy: false,
    historyController: null,
    auditControllers: new Set(),
    activityKey: null,
    activityCards: new Map(),
  };

  const A = {
    items: [],
    request: 0,
    controller: null,
    actionController: null,
    catalogRevision: null,
    error: "",
    loaded: false,
    editingId: null,
    editorGeneration: 0,
    step: 1,
    saving: false,
    jobActions: new Set(),
    picker: null,
    directoryRefreshedAt: 0,
    token: "",
  };

  const G = {
    data: null,
    nodeMap: null,
    edgeMap: null,
    positions: new Map(),
    request: 0,
    controller: null,
    selected: null,
    selectedEdge: null,
    camera: { x: 0, y: 0, w: 1000, h: 650 },
    visibleNodes: [],
    visibleEdges: [],
    scope: null,
    query: "",
    focusConnections: null,
    drag: null,
    dirty: false,
    revisionBaseline: null,
    revisionProbeAt: 0,
    revisionController: null,
  };

  // ---------------------------------------------------------------------------------------
  // Small helpers

  const $ = (id) => document.getElementById(id);

  function node(tag, text, className) {
    const element = document.createElement(tag);
    if (text !== undefined && text !== null) element.textContent = String(text);
    if (className) element.className = className;
    return element;
  }

  function button(text, handler, className = "small") {
    const element = node("button", text, className);
    element.type = "button";
    element.addEventListener("click", handler);
    return element;
  }

  function append(parent, ...children) {
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      parent.append(child);
    }
    return parent;
  }

  function empty(element) {
    while (element.firstChild) element.firstChild.remove();
    return element;
  }

  function clone(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

  function dateTime(value) {
    if (value === undefined || value === null || value === "") return "—";
    const date = new Date(value);
    if (Number.isNaN(date.getTime())) return String(value);
    return dateFormat.format(date);
  }

  function shortDate(value) {
    return value ? String(value).slice(0, 10) : "—";
  }

  function shortId(value) {
    return value ? String(value).slice(0, 12) : "—";
  }

  function setText(id, text) {
    const element = typeof id === "string" ? $(id) : id;
    if (element) element.textContent = text === undefined || text === null ? "" : String(text);
  }

  function workflowPath(suffix = "", id = S.currentId) {
    return "/api/workflows/" + encodeURIComponent(id) + suffix;
  }

  function formatNumber(value) {
    return Number(value || 0).toLocaleString();
  }

  function plural(count, one, many) {
    return count === 1 ? one : many;
  }

  function lower(text) {
    return String(text || "").toLocaleLowerCase();
  }

  function show(element, visible) {
    const target = typeof element === "string" ? $(element) : element;
    if (target) target.hidden = !visible;
  }

  function newUuid() {
    if (window.crypto && typeof window.crypto.randomUUID === "function") {
      return window.crypto.randomUUID();
    }
    const bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }

  // An abort handle that also says whether its own timer fired.
  function deadline(ms, outer) {
    const controller = new AbortController();
    let expired = false;
    const timer = window.setTimeout(() => {
      expired = true;
      controller.abort();
    }, ms);
    if (outer) outer.addEventListener("abort", () => controller.abort(), { once: true });
    return {
      signal: controller.signal,
      controller,
      timedOut: () => expired,
      clear: () => window.clearTimeout(timer),
    };
  }

  function isAbort(error) {
    return error && (error.name === "AbortError" || error.aborted === true);
  }

  // ---------------------------------------------------------------------------------------
  // Roles and permissions

  function currentUser() {
    return (S.me && S.me.user) || {};
  }
  function signedIn() {
    return Boolean(S.token && S.me && S.me.user);
  }
  function isAdmin() {
    return currentUser().role === "admin";
  }
  function canReview() {
    return ["reviewer", "publisher", "admin"].includes(currentUser().role);
  }
  function canPublish() {
    return ["publisher", "admin"].includes(currentUser().role);
  }
  function canConfigure() {
    return isAdmin();
  }

  function setDisabledReason(control, reason) {
    const element = typeof control === "string" ? $(control) : control;
    if (!element) return;
    element.disabled = Boolean(reason);
    if (reason) element.title = reason;
    else element.removeAttribute("title");
  }

  function updatePermissions() {
    const admin = signedIn() && isAdmin();
    const writing = S.mutating;
    setDisabledReason(
      "new-workflow-button",
      !admin
        ? "An administrator creates workflows."
        : S.stale
          ? "This workflow changed. Reload the current revision and inspect it before making another change."
          : writing
            ? "Wait for the current change to finish."
            : ""
    );
    if (!$("new-workflow-button").disabled) $("new-workflow-button").title = "Create a workflow";
    show("welcome-create", admin);
    setDisabledReason("welcome-create", $("new-workflow-button").disabled ? $("new-workflow-button").title : "");
    setDisabledReason(
      "member-submit",
      !admin ? "Only administrators can add members." : writing ? "Wait for the current change to finish." : ""
    );
    for (const revoke of document.querySelectorAll("#member-list button[data-revoke]")) {
      const self = revoke.dataset.revoke === currentUser().id;
      setDisabledReason(
        revoke,
        self ? "Use another administrator to revoke your current account." : writing ? "Wait for the current change to finish." : ""
      );
    }
    for (const control of document.querySelectorAll("#member-list [data-member-write]")) {
      setDisabledReason(control, writing ? "Wait for the current change to finish." : "");
    }
    for (const hook of permissionHooks) hook();
  }

  // Views of later parts of the page add their own rules here.
  const permissionHooks = [];

  // ---------------------------------------------------------------------------------------
  // Notices, busy state, dialogs, menus

  function showNotice(text, kind = "info", conflict = false) {
    const bar = $("notice");
    bar.dataset.kind = kind;
    setText("notice-text", text);
    show("notice-reload", conflict);
    bar.hidden = false;
    document.body.classList.add("has-notice");
  }

  function clearNotice() {
    $("notice").hidden = true;
    setText("notice-text", "");
    show("notice-reload", false);
    document.body.classList.remove("has-notice");
  }

  function busy(delta) {
    S.pendingRequests = Math.max(0, S.pendingRequests + delta);
    show("busy-status", S.pendingRequests > 0);
  }

  // Dialogs that may refuse to close say why; the refusal is shown as a notice.
  const closeGuards = {
    "members-dialog": () =>
      S.memberToken ? "Save the one-time token and choose “I have saved it” before closing." : "",
    "agents-dialog": () => canCloseAgents(),
  };

  function showDialog(id) {
    const dialog = $(id);
    if (dialog && !dialog.open) dialog.showModal();
  }

  function closeDialog(id, force = false) {
    const dialog = $(id);
    if (!dialog || !dialog.open) return true;
    if (!force && closeGuards[id]) {
      const reason = closeGuards[id]();
      if (reason) {
        showNotice(reason, "warning");
        return false;
      }
    }
    dialog.close();
    return true;
  }

  function closeDialogs() {
    for (const dialog of document.querySelectorAll("dialog")) {
      if (dialog.open) dialog.close();
    }
  }

  function confirmAction(title, message, label, danger = true) {
    const dialog = $("confirm-dialog");
    setText("confirm-title", title);
    setText("confirm-message", message);
    const submit = $("confirm-submit");
    submit.textContent = label;
    submit.className = danger ? "danger" : "primary";
    return new Promise((resolve) => {
      let settled = false;
      const finish = (value) => {
        if (settled) return;
        settled = true;
        $("confirm-form").removeEventListener("submit", onSubmit);
        $("confirm-cancel").removeEventListener("click", onCancel);
        dialog.removeEventListener("close", onClose);
        if (dialog.open) dialog.close();
        resolve(value);
      };
      const onSubmit = (event) => {
        event.preventDefault();
        finish(true);
      };
      const onCancel = () => finish(false);
      const onClose = () => finish(false);
      $("confirm-form").addEventListener("submit", onSubmit);
      $("confirm-cancel").addEventListener("click", onCancel);
      dialog.addEventListener("close", onClose);
      showDialog("confirm-dialog");
      $("confirm-cancel").focus();
    });
  }

  function menus() {
    return Array.from(document.querySelectorAll("details.action-menu"));
  }

  function closeMenus(except) {
    for (const menu of menus()) {
      if (menu !== except && menu.open) menu.open = false;
    }
  }

  function positionMenu(menu) {
    const panel = menu.querySelector(".menu-panel");
    const trigger = menu.querySelector("summary");
    if (!panel || !trigger) return;
    const rect = trigger.getBoundingClientRect();
    const vw = window.innerWidth;
    const vh = window.innerHeight;
    const width = Math.max(120, Math.min(250, vw - 16));
    const left = Math.min(Math.max(8, rect.right - width), vw - 8 - width);
    const below = vh - rect.bottom;
    const above = rect.top;
    const up = menu.classList.contains("menu-up")
      ? above >= 120 || above > below
      : below < 120 && above > below;
    panel.style.position = "fixed";
    panel.style.width = width + "px";
    panel.style.left = Math.max(8, left) + "px";
    if (up) {
      panel.style.top = "";
      panel.style.bottom = vh - rect.top + 5 + "px";
      panel.style.maxHeight = Math.max(40, above - 5 - 12) + "px";
    } else {
      panel.style.bottom = "";
      panel.style.top = rect.bottom + 5 + "px";
      panel.style.maxHeight = Math.max(40, below - 5 - 12) + "px";
    }
  }

  function repositionMenus() {
    for (const menu of menus()) if (menu.open) positionMenu(menu);
  }

  function bindMenus() {
    for (const menu of menus()) {
      menu.addEventListener("toggle", () => {
        if (menu.open) {
          closeMenus(menu);
          positionMenu(menu);
        }
      });
      menu.addEventListener("click", (event) => {
        const target = event.target.closest("button, a");
        if (target && !target.disabled && menu.querySelector(".menu-panel").contains(target)) {
          menu.open = false;
        }
      });
    }
    document.addEventListener("click", (event) => {
      if (!event.target.closest("details.action-menu")) closeMenus();
    });
    window.addEventListener("resize", repositionMenus);
  }

  // ---------------------------------------------------------------------------------------
  // Files and clipboard

  function downloadBlob(blob, filename) {
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = filename;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    window.setTimeout(() => URL.revokeObjectURL(url), 30000);
  }

  function downloadJson(value, filename) {
    downloadBlob(new Blob([JSON.stringify(value, null, 2) + "\n"], { type: "application/json" }), filename);
  }

  function safeName(value) {
    const name = String(value === undefined || value === null ? "" : value)
      .replace(/[^A-Za-z0-9_.-]/gu, "_")
      .slice(0, 100);
    return name || "tallyport";
  }

  async function copy(text, label = "Copied") {
    if (!navigator.clipboard || typeof navigator.clipboard.writeText !== "function") {
      showNotice("Clipboard access is unavailable here. Select the value and copy it with your keyboard.", "warning");
      return;
    }
    try {
      await navigator.clipboard.writeText(text);
      showNotice(label);
    } catch (_) {
      showNotice("Clipboard access is unavailable here. Select the value and copy it with your keyboard.", "warning");
    }
  }

  // ---------------------------------------------------------------------------------------
  // Requests

  class RequestError extends Error {
    constructor(message, status, code, revision) {
      super(message);
      this.status = status;
      this.code = code;
      this.revision = revision;
    }
  }

  const largeJson = new LargeJson.Client("/app.js");

  // The error of an answer that is not a success, after what such an answer means for the
  // session has been done.
  function requestFailure(status, text, token, path) {
    let data = null;
    try {
      data = JSON.parse(text);
    } catch (_) {
      data = null;
    }
    let message = `Request failed (${status}).`;
    let code;
    if (data && typeof data === "object") {
      if (data.error && typeof data.error === "object") {
        if (typeof data.error.message === "string") message = data.error.message;
        code = data.error.code;
      } else if (typeof data.error === "string") {
        message = data.error;
      }
    }
    const error = new RequestError(message, status, code, data && data.revision);
    const same = signedIn() && S.token === token;
    if (status === 401 && same) {
      signOut("Your access token is no longer valid. Contact your administrator for a new token.");
    } else if (status === 403 && same && path !== "/api/me") {
      refreshSessionIdentity().catch(() => {});
    }
    return error;
  }

  // `large`: an answer that may be a run's whole detail, read by the JSON worker.
  async function api(path, options = {}) {
    const { method = "GET", body, binary = false, quiet = false, signal, accept, large = false } = options;
    const token = S.token;
    const headers = { Accept: accept || (binary ? "application/zip" : "application/json") };
    if (token) headers.Authorization = "Bearer " + token;
    const init = { method, headers, credentials: "same-origin", cache: "no-store", redirect: "error" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const throughWorker = large && !binary && !signal;
    if (signal) init.signal = signal;
    if (!quiet) busy(1);
    try {
      if (throughWorker) {
        const answer = await largeJson.fetch(path, init);
        if (answer.status < 200 || answer.status > 299) throw requestFailure(answer.status, answer.text, token, path);
        return "value" in answer ? answer.value : LargeJson.parseWhole(answer.text);
      }
      const response = await fetch(path, init);
      if (response.status < 200 || response.status > 299) {
        throw requestFailure(response.status, await LargeJson.errorText(response), token, path);
      }
      if (binary) return new Uint8Array(await response.arrayBuffer());
      if (response.status === 204) return null;
      return LargeJson.parseWhole(await response.text());
    } finally {
      if (!quiet) busy(-1);
    }
  }

  async function mutation(action, target) {
    if (S.mutating) return null;
    const token = S.token;
    const session = C.session;
    S.mutating = true;
    updatePermissions();
    try {
      return await action();
    } catch (error) {
      if (S.token === token && C.session === session) report(error, target);
      return null;
    } finally {
      if (S.token === token && C.session === session) {
        S.mutating = false;
        updatePermissions();
      }
    }
  }

  function report(error, target) {
    const message = (error && error.message) || "The request could not be completed.";
    if (target) setText(target, message);
    if (error && error.status === 409 && CONFLICT_CODES.has(error.code)) {
      markStale();
      showNotice(
        `${message} Reload the current revision and inspect it before submitting again. Your draft is kept.`,
        "warning",
        true
      );
    } else if (!target) {
      showNotice(message, "error");
    }
  }

  function markStale() {
    if (!S.detail) return;
    S.stale = true;
    updatePermissions();
  }

  function markRemoteRevision(revision) {
    if (!S.detail || typeof revision !== "number" || !(revision > S.detail.revision)) return;
    const first = !S.stale;
    S.stale = true;
    updatePermissions();
    if (first) {
      showNotice(
        "A teammate changed this workflow. Your draft and selection are kept. Reload the current revision and inspect the changes before submitting a decision.",
        "warning",
        true
      );
    }
  }

  async function reloadCurrentRevision() {
    closeDialogs();
    if (!S.currentId) return;
    try {
      const loaded = await selectWorkflow(S.currentId, true);
      await loadWorkflows();
      if (loaded) showNotice("Current revision loaded. Review changes before submitting your action again.");
    } catch (error) {
      report(error);
    }
  }

  // ---------------------------------------------------------------------------------------
  // Identity, sign-in and sign-out

  function readStoredToken() {
    try {
      return window.sessionStorage.getItem(TOKEN_KEY) || "";
    } catch (_) {
      return "";
    }
  }

  function storeToken(token) {
    try {
      window.sessionStorage.setItem(TOKEN_KEY, token);
    } catch (_) {
      // The sign-in then lasts only as long as the page.
    }
  }

  function forgetStoredToken() {
    try {
      window.sessionStorage.removeItem(TOKEN_KEY);
    } catch (_) {
      // Nothing to do: the token is gone from memory.
    }
  }

  function accessRefusal(user) {
    if (!user) return "";
    if (user.kind && user.kind !== "human") {
      return "Agent credentials are for assigned jobs. Sign in with your own team member token to open the workbench.";
    }
    if (user.role === "feed_reader") {
      return "This token is restricted to published feeds for integrations. Use a viewer, reviewer, publisher, or administrator token to open the team workbench.";
    }
    return "";
  }

  async function connect(rawToken) {
    const token = String(rawToken || "").trim();
    if (!token) throw new Error("Enter your individual access token.");
    S.token = token;
    S.me = null;
    const identity = await api("/api/me");
    if (S.token !== token) return;
    const refusal = accessRefusal(identity && identity.user);
    if (refusal) throw new Error(refusal);
    S.me = identity;
    storeToken(token);
    $("access-token").value = "";
    show("signin", false);
    show("workspace", true);
    renderHeader();
    show("signout-button", true);
    show("api-help-button", true);
    show("workspace-menu", true);
    const admin = isAdmin();
    show("members-button", admin);
    show("agents-button", admin);
    show("admin-center-button", admin);
    updatePermissions();
    const [workflows, directory] = await Promise.all([
      loadWorkflows(),
      loadMemberDirectory(),
      loadAgents(true).catch(() => {}),
    ]);
    void workflows;
    void directory;
    if (S.token !== token) return;
    if (S.workflows.length > 0) selectWorkflow(S.workflows[0].id).catch(() => {});
    startCollaboration();
  }

  function renderHeader() {
    const me = S.me || {};
    const user = currentUser();
    setText("team-name", (me.team && me.team.name) || "Tallyport team");
    setText("account-name", user.name || "Team member");
    const role = $("account-role");
    role.textContent = roleLabels[user.role] || user.role || "";
    role.hidden = !user.role;
  }

  function signOut(message = "") {
    stopCollaboration();
    S.token = "";
    S.me = null;
    S.detail = null;
    S.currentId = null;
    S.selected = new Set();
    S.focusId = null;
    S.decisionDrafts = new Map();
    S.bulkDraftKey = "";
    S.releasePreview = null;
    S.rows = [];
    S.rowMap = new Map();
    S.changeMap = new Map();
    S.filtered = [];
    S.filteredIds = [];
    S.workflows = [];
    S.members = [];
    S.enrichment = null;
    if (S.enrichmentTimer) window.clearTimeout(S.enrichmentTimer);
    S.enrichmentTimer = null;
    const consent = $("enrichment-consent");
    if (consent) consent.checked = false;
    S.workflowListRequest += 1;
    S.publicationStatusRequest += 1;
    S.requestId += 1;
    S.mutating = false;
    S.identityRefreshing = false;
    S.stale = false;
    forgetStoredToken();
    closeDialogs();
    closeMenus();
    clearNotice();
    for (const id of ["workspace-menu", "workspace", "collaboration-toggle", "admin-center-button"]) {
      show(id, false);
    }
    for (const id of ["agents-button", "members-button", "api-help-button", "signout-button"]) show(id, false);
    setText("account-name", "");
    show("account-role", false);
    setText("team-name", "Shared workspace");
    show("signin", true);
    setText("signin-error", message);
    clearMemberToken();
    for (const hook of signOutHooks) hook();
    empty($("workflow-list"));
    empty($("member-list"));
    show("workflow", false);
    show("welcome", true);
    updatePermissions();
    $("access-token").focus();
  }

  // Views of later parts of the page empty their own regions here.
  const signOutHooks = [];

  async function submitSignIn(event) {
    event.preventDefault();
    const submit = $("signin-submit");
    submit.disabled = true;
    setText("signin-error", "");
    try {
      await connect($("access-token").value);
    } catch (error) {
      signOut((error && error.message) || "The request could not be completed.");
    } finally {
      submit.disabled = false;
    }
  }

  async function refreshSessionIdentity() {
    if (S.identityRefreshing || !signedIn()) return;
    S.identityRefreshing = true;
    const token = S.token;
    const userId = currentUser().id;
    const epoch = C.epoch;
    try {
      const identity = await api("/api/me", { quiet: true });
      if (S.token === token && currentUser().id === userId && C.epoch === epoch) {
        applySessionIdentity(identity);
      }
    } finally {
      if (S.token === token) S.identityRefreshing = false;
    }
  }

  function applySessionIdentity(snapshot) {
    if (!snapshot || !snapshot.user || !signedIn()) return;
    const user = snapshot.user;
    const kept = currentUser();
    if (user.id !== kept.id) return;
    if (HUMAN_ROLES.includes(user.role)) {
      if (user.role === "feed_reader" || (user.kind && user.kind !== "human")) {
        signOut("Your account no longer has workbench access. Ask an administrator for the appropriate role.");
        return;
      }
    }
    const nameChanged = user.name !== kept.name;
    const roleChanged = user.role !== kept.role;
    S.me = Object.assign({}, S.me, { user: Object.assign({}, kept, user) });
    if (snapshot.team) S.me.team = snapshot.team;
    if (nameChanged || roleChanged) {
      renderHeader();
      const admin = isAdmin();
      show("members-button", admin);
      show("agents-button", admin);
      show("admin-center-button", admin);
    }
    if (roleChanged) for (const hook of roleChangeHooks) hook();
    updatePermissions();
    for (const hook of identityHooks) hook();
  }

  // A role change re-runs an open publication check; identity changes redraw the composer.
  const roleChangeHooks = [];
  const identityHooks = [];

  // ---------------------------------------------------------------------------------------
  // Workflow list and selection

  async function loadWorkflows() {
    const generation = ++S.workflowListRequest;
    const token = S.token;
    const session = C.session;
    const answer = await api("/api/workflows");
    if (generation !== S.workflowListRequest || S.token !== token || C.session !== session) return;
    S.workflows = Array.isArray(answer && answer.workflows) ? answer.workflows : [];
    renderWorkflowList();
    for (const hook of workflowListHooks) hook();
    renderAdminSummary();
    setText("connection-status", "Connected");
  }

  const workflowListHooks = [];

  function unreadText(count) {
    return count > 99 ? "99+" : String(count);
  }

  function roomUnread(key) {
    const room = C.rooms.find((r) => roomKeyOf(r) === key);
    return room ? Number(room.unread || 0) : 0;
  }

  function renderWorkflowList() {
    const list = $("workflow-list");
    const search = lower($("workflow-search").value.trim());
    const shown = S.workflows.filter((w) => !search || lower(`${w.name} ${w.id}`).includes(search));
    const fragment = document.createDocumentFragment();
    if (shown.length === 0) {
      fragment.append(node("p", search ? "No matching workflows." : "No workflows yet.", "empty-line"));
    }
    for (const workflow of shown) {
      const row = node("div", null, "workflow-entry");
      const entry = node("button", null, "workflow-item");
      entry.type = "button";
      entry.title = `${workflow.name}\n${workflow.id}`;
      if (workflow.id === S.currentId) {
        entry.classList.add("current");
        entry.setAttribute("aria-current", "true");
      }
      append(
        entry,
        node("span", workflow.name, "workflow-item-name"),
        node(
          "span",
          `Revision ${workflow.revision} · ${workflow.has_run ? "Review prepared" : "No snapshot"}`,
          "workflow-item-meta"
        ),
        workflow.pending_publication_request ? node("span", "Awaiting publication approval", "workflow-item-pending") : null
      );
      entry.addEventListener("click", () => {
        selectWorkflow(workflow.id).catch(() => {});
      });
      const unread = roomUnread("workflow:" + workflow.id);
      const chat = button(unread ? `Chat ${unreadText(unread)}` : "Chat", () => openWorkflowChat(workflow.id), "small quiet");
      chat.setAttribute("aria-label", `${workflow.name} chat${unread ? `, ${unread} unread` : ""}`);
      append(row, entry, chat);
      fragment.append(row);
    }
    empty(list).append(fragment);
  }

  async function selectWorkflow(id, preserve = false) {
    saveComposerDraft();
    const request = ++S.requestId;
    const token = S.token;
    S.currentId = id;
    if (C.room === "workflow") C.workflowRoomId = id;
    settleRoom();
    requestSync();
    if (!preserve) {
      S.stale = false;
      S.enrichment = null;
      if (S.enrichmentTimer) window.clearTimeout(S.enrichmentTimer);
      S.enrichmentTimer = null;
      const consent = $("enrichment-consent");
      if (consent) consent.checked = false;
      S.selected = new Set();
      S.focusId = null;
      S.page = 0;
      S.detail = null;
      setView("review", false);
      S.bulkDraftKey = "";
      S.releasePreview = null;
      const release = $("release-dialog");
      if (release && release.open) release.close();
      show("workflow", false);
      show("welcome", true);
    }
    renderWorkflowList();
    updatePermissions();
    let detail;
    try {
      detail = await api(workflowPath("", id), { large: true });
    } catch (error) {
      if (request === S.requestId && S.token === token) report(error);
      return false;
    }
    if (request !== S.requestId || S.token !== token) return false;
    acceptDetail(detail);
    show("welcome", false);
    show("workflow", true);
    for (const hook of viewLoaders) hook(S.view, "select");
    settleRoom();
    return true;
  }

  function acceptDetail(detail) {
    S.publicationStatusRequest += 1;
    S.detail = detail;
    S.stale = false;
    for (const hook of detailHooks) hook(detail);
    renderDetail();
  }

  // Review, publication and intelligence views rebuild their state from a new detail here.
  const detailHooks = [];
  const viewLoaders = [];

  function renderDetail() {
    const detail = S.detail;
    if (!detail) return;
    const config = detail.config || {};
    const policy = config.policy || {};
    setText("workflow-name", config.name || detail.name || S.currentId);
    setText("workflow-meta", `${policy.client_id || ""} / ${config.id || S.currentId}  ·  Revision ${detail.revision}`);
    const run = detail.run;
    setText("run-time", run && run.as_of ? `Snapshot ${dateTime(run.as_of)}` : "No current snapshot");
    for (const hook of renderHooks) hook();
    updatePermissions();
  }

  const renderHooks = [];

  // ---------------------------------------------------------------------------------------
  // Navigation

  const VIEWS = ["review", "intel", "graph", "releases", "audit", "configuration"];

  function setView(view, load = true) {
    if (!VIEWS.includes(view)) view = "review";
    S.view = view;
    for (const name of VIEWS) show(`${name}-view`, name === view);
    for (const tab of document.querySelectorAll(".view-bar [data-view]")) {
      const current = tab.dataset.view === view;
      tab.classList.toggle("current", current);
      if (tab.getAttribute("role") === "tab") tab.setAttribute("aria-selected", current ? "true" : "false");
      else if (current) tab.setAttribute("aria-current", "page");
      else tab.removeAttribute("aria-current");
    }
    $("workflow-view-select").value = view;
    const label = $("more-views-label");
    const more = view === "audit" ? "Audit history" : view === "configuration" ? "Configuration" : "More views";
    label.textContent = more;
    label.classList.toggle("current", more !== "More views");
    if (load && S.detail) for (const hook of viewLoaders) hook(view, "view");
    requestSync();
  }

  // ---------------------------------------------------------------------------------------
  // Live collaboration: rooms and the synchronisation loop

  function roomKeyOf(summary) {
    if (!summary) return "team";
    if (summary.room_key) return summary.room_key;
    return summary.workflow_id ? "workflow:" + summary.workflow_id : "team";
  }

  function syncRoom() {
    if (C.room === "workflow") {
      const id = C.workflowRoomId || S.currentId;
      if (id) return { key: "workflow:" + id, workflowId: id };
    }
    return { key: "team", workflowId: null };
  }

  // At most this many rooms keep their messages, activity and scroll state; the oldest other
  // room's cache goes first, and that room loads afresh when it is shown again.
  const ROOM_CACHE_CAP = 12;

  function roomCache(key) {
    let cache = C.caches.get(key);
    if (!cache) {
      if (C.caches.size >= ROOM_CACHE_CAP) {
        for (const old of C.caches.keys()) {
          if (old === C.activeKey) continue;
          C.caches.delete(old);
          break;
        }
      }
      cache = {
        messages: [],
        activity: [],
        agentJobs: [],
        afterActivity: 0,
        afterMessage: 0,
        afterEdit: 0,
        hasOlder: false,
        loaded: false,
        historyMessages: null,
        historyMore: false,
        pausedMessages: null,
        followLatest: true,
        scrollTop: 0,
        scrollAnchor: null,
        lastViewedMessage: 0,
      };
      C.caches.set(key, cache);
    }
    return cache;
  }

  // Settles which room the synchronisation follows; a change aborts the request in flight.
  function settleRoom() {
    const key = syncRoom().key;
    if (key === C.activeKey) return;
    C.activeKey = key;
    C.epoch += 1;
    if (C.controller) {
      C.controller.abort();
      C.controller = null;
    }
    for (const hook of roomHooks) hook(key);
  }

  const roomHooks = [];

  function startCollaboration() {
    C.session = newUuid();
    C.lastSync = 0;
    C.error = "";
    C.epoch += 1;
    C.room = S.currentId ? "workflow" : "team";
    C.workflowRoomId = S.currentId;
    C.activeKey = syncRoom().key;
    show("collaboration-toggle", true);
    if (C.clock) window.clearInterval(C.clock);
    C.clock = window.setInterval(renderConnection, 1000);
    renderConnection();
    syncCollaboration();
  }

  function scheduleSync(delay = 2000) {
    if (C.timer) window.clearTimeout(C.timer);
    C.timer = null;
    if (!signedIn() || !C.session) return;
    C.timer = window.setTimeout(() => {
      C.timer = null;
      syncCollaboration();
    }, delay);
  }

  function requestSync() {
    if (!signedIn() || !C.session) return;
    if (C.controller) return; // the answer in flight schedules the next one
    scheduleSync(0);
  }

  function shownView() {
    if (C.open && C.pane === "chat") return "chat";
    if (S.detail && !$("workflow").hidden && (S.view === "review" || S.view === "graph")) return S.view;
    return "overview";
  }

  function selectedIndicator(room) {
    if (!room.workflowId || room.workflowId !== S.currentId) return null;
    let id = S.focusId;
    if (S.view === "graph" && !$("graph-view").hidden) id = graphSelectedIndicator();
    if (!id) return null;
    const row = S.rowMap.get(id);
    return row && !row.absent ? id : null;
  }

  // The graph view replaces this with its selected node's indicator.
  let graphSelectedIndicator = () => null;
  // The chat pane says which message the member has seen; null while it is closed.
  let chatReadUpTo = () => null;

  async function syncCollaboration() {
    if (!signedIn() || !C.session || C.controller) return;
    settleRoom();
    const room = syncRoom();
    const cache = roomCache(room.key);
    const epoch = C.epoch;
    const token = S.token;
    const request = deadline(SYNC_TIMEOUT_MS);
    C.controller = request.controller;
    const body = {
      session_id: C.session,
      workflow_id: room.workflowId,
      view: shownView(),
      selected_ioc: selectedIndicator(room),
      after_activity: cache.afterActivity,
      after_message: cache.afterMessage,
      after_edit: cache.afterEdit,
      read_up_to: chatReadUpTo(room.key),
      typing: C.open && C.pane === "chat" && Date.now() < C.typingUntil,
    };
    let answer = null;
    let aborted = false;
    try {
      answer = await api("/api/collaboration/sync", { method: "POST", body, quiet: true, signal: request.signal });
    } catch (error) {
      if (C.epoch === epoch && S.token === token) {
        if (request.timedOut()) C.error = "Sync timed out";
        else if (isAbort(error)) aborted = true;
        else C.error = (error && error.message) || "The request could not be completed.";
        renderConnection();
        renderPresence();
      } else {
        aborted = true;
      }
    } finally {
      request.clear();
      if (C.controller === request.controller) C.controller = null;
    }
    if (answer && C.epoch === epoch && S.token === token && syncRoom().key === room.key) {
      applySync(answer, room, cache);
    }
    if (!signedIn() || !C.session) return;
    if (aborted && C.epoch !== epoch) {
      scheduleSync(0);
      return;
    }
    scheduleSync(answer && answer.has_more ? 150 : 2000);
  }

  function applySync(answer, room, cache) {
    if (Array.isArray(answer.rooms)) C.rooms = answer.rooms;
    if (Array.isArray(answer.notifications)) C.notifications = answer.notifications;
    cache.agentJobs = Array.isArray(answer.agent_jobs) ? answer.agent_jobs : [];
    if (
      typeof answer.agent_catalog_revision === "number" &&
      answer.agent_catalog_revision !== A.catalogRevision &&
      !A.controller
    ) {
      loadAgents(true, answer.agent_catalog_revision).catch(() => {});
    }
    for (const hook of syncMessageHooks) hook(answer, room, cache);
    if (Array.isArray(answer.activity) && answer.activity.length) {
      cache.activity.push(...answer.activity);
      if (cache.activity.length > ACTIVITY_CAP) cache.activity.splice(0, cache.activity.length - ACTIVITY_CAP);
    }
    if (typeof answer.next_message === "number") cache.afterMessage = answer.next_message;
    if (typeof answer.next_edit === "number") cache.afterEdit = answer.next_edit;
    if (typeof answer.next_activity === "number") cache.afterActivity = answer.next_activity;
    if (typeof answer.messages_has_older === "boolean" && cache.afterMessage > 0 && answer.messages_has_older) {
      cache.hasOlder = true;
    }
    C.presence = Array.isArray(answer.presence) ? answer.presence : [];
    C.lastSync = Date.now();
    C.error = "";
    applySessionIdentity(answer);
    if (!signedIn()) return;
    if (room.workflowId && room.workflowId === S.currentId) markRemoteRevision(answer.workflow_revision);
    let publication = false;
    for (const event of Array.isArray(answer.activity) ? answer.activity : []) {
      if (event.workflow_id && event.workflow_id === S.currentId) markRemoteRevision(event.revision);
      if (typeof event.action === "string" && event.action.startsWith("publication.")) publication = true;
    }
    if (publication) {
      loadWorkflows().catch(() => {});
      for (const hook of publicationActivityHooks) hook();
    }
    for (const hook of syncAppliedHooks) hook(answer, room, cache);
    renderPresence();
    renderConnection();
    renderBadges();
  }

  const syncMessageHooks = [];
  const syncAppliedHooks = [];
  const publicationActivityHooks = [];

  function syncAge() {
    return C.lastSync ? Math.floor((Date.now() - C.lastSync) / 1000) : null;
  }

  function isLive() {
    return C.lastSync > 0 && Date.now() - C.lastSync < 7000 && !C.error;
  }

  function liveText() {
    const age = syncAge();
    if (isLive()) return "Live · 2 s sync";
    if (C.error) return age === null ? "Disconnected · last sync never" : `Disconnected · last sync ${age}s ago`;
    if (!C.lastSync) return "Connecting…";
    return `Sync delayed · ${age}s ago`;
  }

  function renderConnection() {
    const live = isLive();
    const state = $("live-state");
    state.textContent = liveText();
    state.classList.toggle("disconnected", !live);
    state.title =
      C.error || "Presence and activity update about every two seconds. Workflow edits still require a revision check.";
    const footer = $("connection-status");
    footer.textContent = live ? "Live · 2 s" : "Reconnecting…";
    footer.classList.toggle("disconnected", !live);
    for (const chip of document.querySelectorAll("#live-members .presence-chip")) chip.classList.toggle("stale", !live);
    for (const hook of connectionHooks) hook(live);
  }

  const connectionHooks = [];

  function presenceLabel(item) {
    const where = item.view === "chat" ? "in chat" : item.view === "graph" ? "in graph" : item.view === "review" ? "reviewing" : "";
    return [item.name || "Member", where, item.typing ? "typing…" : ""].filter(Boolean).join(" · ");
  }

  function renderPresence() {
    const holder = $("live-members");
    const live = isLive();
    const seen = new Set();
    const fragment = document.createDocumentFragment();
    for (const item of C.presence) {
      if (seen.has(item.user_id)) continue;
      seen.add(item.user_id);
      const chip = node("span", item.user_id === currentUser().id ? `${item.name} (you)` : item.name, "presence-chip");
      chip.title = presenceLabel(item);
      if (item.typing) chip.classList.add("typing");
      if (!live) chip.classList.add("stale");
      fragment.append(chip);
    }
    empty(holder).append(fragment);
    for (const hook of presenceHooks) hook(live);
  }

  const presenceHooks = [];

  function renderBadges() {
    const team = roomUnread("team");
    const teamBadge = $("team-room-unread");
    teamBadge.textContent = unreadText(team);
    teamBadge.hidden = team === 0;
    const wf = S.currentId ? roomUnread("workflow:" + S.currentId) : 0;
    const wfBadge = $("workflow-chat-unread");
    wfBadge.textContent = `(${unreadText(wf)})`;
    wfBadge.hidden = wf === 0;
    const hash = JSON.stringify(C.rooms.map((r) => [roomKeyOf(r), r.unread, r.mentions, r.last_message_id, r.last_read_id]));
    if (hash !== C.roomHash) {
      C.roomHash = hash;
      renderWorkflowList();
    }
    for (const hook of badgeHooks) hook();
  }

  const badgeHooks = [];

  function leaveCollaboration() {
    if (!C.session || !S.token) return;
    try {
      fetch("/api/collaboration/leave", {
        method: "POST",
        headers: {
          Accept: "application/json",
          "Content-Type": "application/json",
          Authorization: "Bearer " + S.token,
        },
        body: JSON.stringify({ session_id: C.session }),
        credentials: "same-origin",
        cache: "no-store",
        redirect: "error",
        keepalive: true,
      }).catch(() => {});
    } catch (_) {
      // Leaving is best effort: the session expires on its own.
    }
  }

  function stopCollaboration() {
    resetAgentUi();
    leaveCollaboration();
    if (C.timer) window.clearTimeout(C.timer);
    if (C.clock) window.clearInterval(C.clock);
    C.timer = null;
    C.clock = null;
    C.epoch += 1;
    if (C.controller) C.controller.abort();
    C.controller = null;
    if (C.historyController) C.historyController.abort();
    C.historyController = null;
    for (const controller of C.auditControllers) controller.abort();
    C.auditControllers.clear();
    C.session = null;
    C.caches = new Map();
    C.drafts = new Map();
    C.presence = [];
    C.rooms = [];
    C.roomHash = "";
    C.notifications = [];
    C.notificationsOpen = false;
    C.editing = null;
    C.sending = null;
    C.unread = 0;
    C.lastSync = 0;
    C.error = "";
    C.open = false;
    show("collaboration-panel", false);
    show("collaboration-toggle", false);
    $("collaboration-toggle").setAttribute("aria-expanded", "false");
    empty($("live-members"));
    for (const hook of collaborationStopHooks) hook();
    resetGraph();
  }

  const collaborationStopHooks = [];

  // The chat parts of the page keep their composer text per room here.
  function saveComposerDraft() {
    for (const hook of composerSaveHooks) hook();
  }
  const composerSaveHooks = [];

  function openWorkflowChat(id) {
    for (const hook of openChatHooks) hook(id);
    if (openChatHooks.length === 0 && id !== S.currentId) selectWorkflow(id).catch(() => {});
  }
  const openChatHooks = [];

  function resetGraph() {
    if (G.controller) G.controller.abort();
    if (G.revisionController) G.revisionController.abort();
    G.request += 1;
    G.controller = null;
    G.revisionController = null;
    G.data = null;
    G.nodeMap = null;
    G.edgeMap = null;
    G.positions = new Map();
    G.selected = null;
    G.selectedEdge = null;
    G.focusConnections = null;
    G.scope = null;
    G.query = "";
    G.drag = null;
    G.dirty = false;
    G.revisionBaseline = null;
    G.revisionProbeAt = 0;
  }

  // ---------------------------------------------------------------------------------------
  // Review: rows, filters, table, inspector and decisions

  const collator = new Intl.Collator(undefined);
  const OBSERVATIONS_STEP = 25;
  const DRAFT_LIMIT = 100;
  const DRAFT_CHARS = 512 * 1024;
  const MAX_DECISION_IDS = 50000;

  // Rows of the shown detail, built once per detail, with their search text lower-cased once.
  let sortedRows = null;
  let lastFilter = null;
  let inspectorObservations = OBSERVATIONS_STEP;
  let lifecycleMap = {};

  // A row's change and expiry are filled in by `buildRows` once every row is made.
  function makeRow(indicator, absent) {
    const decision = absent ? { state: "absent", reason: "" } : indicator.decision || {};
    const findings = absent ? [] : Array.isArray(indicator.findings) ? indicator.findings : [];
    const observations = absent ? [] : Array.isArray(indicator.observations) ? indicator.observations : [];
    let flags = 0;
    for (let k = 0; k < findings.length; k += 1) if (findings[k].severity !== "info") flags += 1;
    return {
      id: indicator.id,
      indicator,
      absent,
      kind: indicator.kind || "",
      value: String(indicator.value || ""),
      state: decision.state || "",
      decision,
      findings,
      observations,
      change: absent ? "absent" : "",
      flags,
      expires: absent ? indicator.valid_until || "" : "",
      search: searchText(indicator.value, decision.reason, observations),
    };
  }

  // A row's search text, lower-cased once per detail.
  function searchText(value, reason, observations) {
    const parts = [value || "", reason || ""];
    for (const observation of observations) parts.push(observation.source_name || "");
    return parts.join("\u0000").toLowerCase();
  }

  function buildRows(detail) {
    const run = detail && detail.run;
    S.rows = [];
    S.rowMap = new Map();
    S.changeMap = new Map();
    lifecycleMap = (run && run.lifecycle) || {};
    sortedRows = null;
    if (!run) return;
    const indicators = (run.review && run.review.indicators) || [];
    for (const indicator of indicators) {
      const row = makeRow(indicator, false);
      S.rows.push(row);
      S.rowMap.set(row.id, row);
    }
    for (const released of (run.baseline && run.baseline.indicators) || []) {
      if (S.rowMap.has(released.id)) continue;
      const row = makeRow(released, true);
      S.rows.push(row);
      S.rowMap.set(row.id, row);
    }
    // Each change and each lifecycle finds its row by id (the row map's lookups are cheaper
    // than the lifecycle object's); the last change of an id is the one its row shows.
    for (const change of run.changes || []) S.changeMap.set(change.indicator_id, change);
    for (const [id, change] of S.changeMap) {
      const row = S.rowMap.get(id);
      if (row && !row.absent) row.change = change.kind || "";
    }
    for (const id in lifecycleMap) {
      const row = S.rowMap.get(id);
      const life = row && lifecycleMap[id];
      if (life && life.valid_until) row.expires = life.valid_until;
    }
  }

  function currentRow(id) {
    const row = S.rowMap.get(id);
    return row && !row.absent ? row : null;
  }

  detailHooks.push((detail) => {
    buildRows(detail);
    for (const id of Array.from(S.selected)) if (!currentRow(id)) S.selected.delete(id);
    if (S.focusId && !S.rowMap.has(S.focusId)) S.focusId = null;
    const job = S.enrichment && S.enrichment.job;
    if (job && S.enrichment.workflow_id === S.currentId) job.stale = job.review_revision !== detail.revision;
    loadEnrichment().catch((error) => report(error));
  });

  function sortKey(row) {
    switch (S.sort) {
      case "decision":
        return row.state;
      case "change":
        return row.change;
      case "flags":
        return row.flags;
      case "expires":
        return row.expires;
      case "kind":
        return row.kind;
      default:
        return row.value;
    }
  }

  function sortRows() {
    const numeric = S.sort === "flags";
    const keyed = S.rows.map((row) => ({ row, key: sortKey(row) }));
    keyed.sort((a, b) => {
      const order = numeric ? a.key - b.key : collator.compare(a.key, b.key);
      if (order !== 0) return order;
      return a.row.id < b.row.id ? -1 : a.row.id > b.row.id ? 1 : 0;
    });
    sortedRows = keyed.map((entry) => entry.row);
    if (!S.ascending) sortedRows.reverse();
    sortedRows.sortKey = S.sort;
    sortedRows.ascending = S.ascending;
  }

  function filterRows(resetPage = true) {
    if (!sortedRows || sortedRows.sortKey !== S.sort || sortedRows.ascending !== S.ascending) sortRows();
    const search = $("indicator-search").value.trim().toLowerCase();
    const type = $("type-filter").value;
    const state = $("state-filter").value;
    const change = $("change-filter").value;
    const flagged = $("flag-filter").checked;
    // Typing on narrows the search: the rows that match the longer text are among those that
    // matched the shorter one, so only those are looked at again.
    const last = lastFilter;
    const narrowing =
      last &&
      last.rows === sortedRows &&
      last.result === S.filtered &&
      last.type === type &&
      last.state === state &&
      last.change === change &&
      last.flagged === flagged &&
      search.includes(last.search);
    const source = narrowing ? S.filtered : sortedRows;
    const filtered = [];
    for (const row of source) {
      if (type && row.kind !== type) continue;
      if (state && row.state !== state) continue;
      if (change && row.change !== change) continue;
      if (flagged && row.flags === 0) continue;
      if (search && !row.search.includes(search)) continue;
      filtered.push(row);
    }
    S.filtered = filtered;
    lastFilter = { rows: sortedRows, result: filtered, search, type, state, change, flagged };
    S.filteredIds = filtered.map((row) => row.id);
    if (S.focusId && !filtered.some((row) => row.id === S.focusId)) {
      S.focusId = null;
      renderInspector();
    }
    if (resetPage) S.page = 0;
    S.page = Math.min(S.page, Math.max(0, pageCount() - 1));
    renderTable();
  }

  function pageCount() {
    return Math.max(1, Math.ceil(S.filtered.length / S.pageSize));
  }

  function pageRows() {
    const start = S.page * S.pageSize;
    return S.filtered.slice(start, start + S.pageSize);
  }

  function isExpired(validUntil) {
    const asOf = S.detail && S.detail.run && S.detail.run.as_of;
    if (!validUntil || !asOf) return false;
    return !(Date.parse(validUntil) > Date.parse(asOf));
  }

  function renderTable() {
    const body = $("indicator-rows");
    const rows = pageRows();
    const fragment = document.createDocumentFragment();
    for (const row of rows) {
      const tr = node("tr");
      tr.dataset.id = row.id;
      if (row.id === S.focusId) tr.classList.add("focused");
      if (row.absent) tr.classList.add("absent");
      const check = node("input");
      check.type = "checkbox";
      check.checked = S.selected.has(row.id);
      check.disabled = row.absent;
      check.setAttribute("aria-label", `Select ${row.value}`);
      check.addEventListener("change", () => toggleSelected(row.id, check.checked));
      const checkCell = node("td", null, "col-check");
      checkCell.append(check);
      const valueButton = button(row.value, () => focusIndicator(row.id), "value-button");
      valueButton.title = row.value;
      const valueCell = node("td", null, "col-value");
      valueCell.append(valueButton);
      const decision = node("td", decisionLabel(row.absent ? undefined : row.state), `col-decision state-${row.state || "none"}`);
      if (row.absent) decision.textContent = "—";
      const change = node("td", changeLabel(row.change), `col-change change-${row.change || "none"}`);
      const flags = node("td", row.flags ? String(row.flags) : "—", row.flags ? "col-flags flagged" : "col-flags");
      const expires = node("td", row.expires ? row.expires.slice(0, 10) : "—", "col-expires mono-small");
      if (row.expires) {
        const expired = isExpired(row.expires);
        if (expired) expires.classList.add("expired");
        expires.title = dateTime(row.expires) + (expired ? " · Expired at this snapshot" : "");
      }
      append(tr, checkCell, node("td", row.kind, "col-kind"), valueCell, decision, change, flags, expires);
      fragment.append(tr);
    }
    empty(body).append(fragment);
    show("no-matches", S.filtered.length === 0 && S.rows.length > 0);
    const first = S.filtered.length ? S.page * S.pageSize + 1 : 0;
    const last = Math.min(S.filtered.length, (S.page + 1) * S.pageSize);
    let summary = `${formatNumber(first)}–${formatNumber(last)} of ${formatNumber(S.filtered.length)} matching`;
    if (S.filtered.length !== S.rows.length) summary += ` / ${formatNumber(S.rows.length)} total`;
    setText("table-summary", summary);
    setText("page-summary", `${S.page + 1} / ${pageCount()}`);
    $("previous-page").disabled = S.page === 0;
    $("next-page").disabled = S.page >= pageCount() - 1;
    for (const sorter of document.querySelectorAll("#review-view [data-sort]")) {
      const active = sorter.dataset.sort === S.sort;
      sorter.classList.toggle("active", active);
      sorter.classList.toggle("descending", active && !S.ascending);
      const header = sorter.closest("th");
      if (active) header.setAttribute("aria-sort", S.ascending ? "ascending" : "descending");
      else header.removeAttribute("aria-sort");
    }
    renderPageCheckbox(rows);
    renderSelection();
  }

  function renderPageCheckbox(rows = pageRows()) {
    const selectable = rows.filter((row) => !row.absent);
    const ticked = selectable.filter((row) => S.selected.has(row.id)).length;
    const box = $("select-page");
    box.disabled = selectable.length === 0;
    box.checked = selectable.length > 0 && ticked === selectable.length;
    box.indeterminate = ticked > 0 && ticked < selectable.length;
  }

  function selectionChanged() {
    const oldKey = S.bulkDraftKey;
    if (oldKey) storeDraft(oldKey, $("decision-reason").value);
    S.bulkDraftKey = S.selected.size ? draftKey(Array.from(S.selected), "bulk") : "";
    const draft = S.bulkDraftKey ? S.decisionDrafts.get(S.bulkDraftKey) : null;
    $("decision-reason").value = draft ? draft.value : "";
  }

  function toggleSelected(id, on) {
    if (on && currentRow(id)) S.selected.add(id);
    else S.selected.delete(id);
    selectionChanged();
    renderPageCheckbox();
    renderSelection();
    if (S.focusId) renderInspector();
  }

  function togglePage() {
    const on = $("select-page").checked;
    for (const row of pageRows()) {
      if (row.absent) continue;
      if (on) S.selected.add(row.id);
      else S.selected.delete(row.id);
    }
    selectionChanged();
    renderTable();
  }

  function clearSelection() {
    S.selected.clear();
    selectionChanged();
    renderTable();
  }

  function renderSelection() {
    let hidden = 0;
    if (S.selected.size) {
      const visible = new Set(S.filteredIds);
      for (const id of S.selected) if (!visible.has(id)) hidden += 1;
    }
    setText("selection-summary", `${formatNumber(S.selected.size)} selected${hidden ? ` · ${formatNumber(hidden)} hidden` : ""}`);
    setText("review-enrichment-check", S.selected.size > 1 ? `Run intel on ${S.selected.size} IOCs` : "Run intel report");
    updatePermissions();
  }

  function focusIndicator(id, reveal = false) {
    if (!S.rowMap.has(id)) return;
    S.focusId = id;
    inspectorObservations = OBSERVATIONS_STEP;
    if (reveal) {
      $("indicator-search").value = "";
      for (const filter of ["type-filter", "state-filter", "change-filter"]) $(filter).value = "";
      $("flag-filter").checked = false;
      filterRows(true);
      const index = S.filteredIds.indexOf(id);
      if (index >= 0) S.page = Math.floor(index / S.pageSize);
    }
    renderTable();
    renderInspector();
  }

  function clearFocus() {
    S.focusId = null;
    renderTable();
    renderInspector();
  }

  function moveFocus(step) {
    if (!S.filtered.length) return;
    let index = S.focusId ? S.filteredIds.indexOf(S.focusId) : -1;
    index = Math.min(S.filtered.length - 1, Math.max(0, index + step));
    const id = S.filteredIds[index];
    S.page = Math.floor(index / S.pageSize);
    focusIndicator(id);
    const target = document.querySelector(`#indicator-rows tr[data-id="${id}"] .value-button`);
    if (target) target.focus();
  }

  // Unsent reasons, newest last; the oldest go first past 100 entries or 512 KiB.
  function draftKey(ids, where) {
    return `${S.currentId}|${ids.slice().sort().join(",")}|${where}`;
  }

  function storeDraft(key, value) {
    S.decisionDrafts.delete(key);
    if (value) S.decisionDrafts.set(key, { value, revision: S.detail ? S.detail.revision : null });
    let chars = 0;
    for (const [k, v] of S.decisionDrafts) chars += k.length + v.value.length;
    while (S.decisionDrafts.size > DRAFT_LIMIT || (chars > DRAFT_CHARS && S.decisionDrafts.size)) {
      const [oldest, entry] = S.decisionDrafts.entries().next().value;
      chars -= oldest.length + entry.value.length;
      S.decisionDrafts.delete(oldest);
    }
  }

  function findingsNotInfo(ids) {
    return ids.some((id) => {
      const row = S.rowMap.get(id);
      return row && row.flags > 0;
    });
  }

  function keepReasonRequired(ids) {
    const config = (S.detail && S.detail.config) || {};
    const policy = config.policy || {};
    if (policy.require_reason_for_kept !== false) return true;
    const profile = config.profile || {};
    return profile.require_reason_for_warnings !== false && findingsNotInfo(ids);
  }

  function reviewBlock(ids) {
    if (!signedIn()) return "Sign in with a team member account.";
    if (!canReview()) {
      return "Your Viewer role can read and discuss. A Reviewer, Publisher, or Administrator can change indicators.";
    }
    if (S.mutating) return "Wait for the current change to finish.";
    if (S.stale) return "This workflow changed. Reload the current revision and inspect it before making another change.";
    if (!S.detail || !S.detail.run) return "Import and prepare a complete snapshot before reviewing indicators.";
    if (S.detail.config_stale || S.detail.reanalysis_required) {
      return "Import a complete snapshot again to review against the current configuration and analysis.";
    }
    if (ids) {
      if (ids.length === 0) return "Tick an indicator checkbox for bulk review, or use Keep in its evidence panel.";
      if (ids.length > MAX_DECISION_IDS) return "Select no more than 50,000 indicators for one change.";
      if (ids.some((id) => !currentRow(id))) {
        return "The selection includes an indicator outside the current snapshot. Reload and select current indicators.";
      }
    }
    return "";
  }

  function decisionBlock(ids, state, reason) {
    const block = reviewBlock(ids);
    if (block) return block;
    if (state === "keep" && keepReasonRequired(ids) && !String(reason || "").trim()) {
      return "Enter a reason for Keep. Your selection and draft stay here while you do.";
    }
    return "";
  }

  async function saveDecision(ids, state, reason, control) {
    const block = decisionBlock(ids, state, reason);
    if (block) {
      showNotice(block, "warning");
      if (block.startsWith("Enter a reason for Keep") && control) {
        control.setAttribute("aria-invalid", "true");
        control.focus();
      }
      return;
    }
    if (control) control.removeAttribute("aria-invalid");
    const sent = String(reason || "").trim();
    const token = S.token;
    const userId = currentUser().id;
    const workflow = S.currentId;
    const revision = S.detail.revision;
    const single = ids.length === 1 && control && control.id !== "decision-reason";
    const key = draftKey(ids, single ? "single" : "bulk");
    await mutation(async () => {
      const detail = await api(workflowPath("/decisions", workflow), {
        method: "POST",
        body: { expected_revision: revision, ids, state, reason: sent },
        large: true,
      });
      if (S.token !== token || currentUser().id !== userId) return;
      const draft = S.decisionDrafts.get(key);
      if (draft && draft.value.trim() === sent) S.decisionDrafts.delete(key);
      if (S.currentId === workflow) {
        if ($("decision-reason").value.trim() === sent && !single) $("decision-reason").value = "";
        acceptDetail(detail);
      }
      const label = decisionLabel(state).toLowerCase();
      showNotice(`${formatNumber(ids.length)} ${plural(ids.length, "indicator", "indicators")} marked ${label}.`);
      loadWorkflows().catch(() => {});
    });
  }

  function submitDecisionBar(event) {
    event.preventDefault();
    const state = event.submitter ? event.submitter.value : "keep";
    saveDecision(Array.from(S.selected), state, $("decision-reason").value, $("decision-reason"));
  }

  function verificationBlock(ids) {
    const block = reviewBlock(ids);
    if (block) return block;
    if (!canPublish()) return "A Publisher or Administrator can independently verify decisions.";
    const actors = (S.detail && S.detail.decision_actors) || {};
    const me = currentUser().id;
    for (const id of ids) {
      const row = S.rowMap.get(id);
      if (!actors[id] || actors[id] === me || !row || row.state === "needs_review") {
        return "Optional verification checks another person's completed decisions. You can publish your own reviewed release without this step.";
      }
    }
    return "";
  }

  async function verifySelected() {
    const ids = Array.from(S.selected);
    const block = reviewBlock(ids) || (canPublish() ? "" : "A Publisher or Administrator can independently verify decisions.");
    if (block) {
      showNotice(block, "warning");
      return;
    }
    const actors = S.detail.decision_actors || {};
    const me = currentUser().id;
    if (ids.some((id) => !actors[id] || actors[id] === me || S.rowMap.get(id).state === "needs_review")) {
      showNotice("Select only completed decisions authored by another member.", "warning");
      return;
    }
    const confirmed = await confirmAction(
      "Independent verification",
      `Confirm that you examined the evidence and decisions for ${formatNumber(ids.length)} selected indicators.`,
      "Verify",
      false
    );
    if (!confirmed) return;
    const workflow = S.currentId;
    const revision = S.detail.revision;
    const digest = S.detail.candidate_digest;
    await mutation(async () => {
      const detail = await api(workflowPath("/verify", workflow), {
        method: "POST",
        body: { expected_revision: revision, expected_digest: digest, ids, note: $("decision-reason").value.trim() },
        large: true,
      });
      if (S.currentId === workflow) acceptDetail(detail);
      showNotice("Independent verification recorded.");
      loadWorkflows().catch(() => {});
    });
  }

  async function renewSelected() {
    const ids = Array.from(S.selected);
    const block = reviewBlock(ids);
    if (block) {
      showNotice(block, "warning");
      return;
    }
    const reason = $("decision-reason").value.trim();
    if (!reason) {
      showNotice("Enter a reason before renewing validity.", "warning");
      $("decision-reason").focus();
      return;
    }
    const ttl = ((S.detail.config || {}).policy || {}).ttl_days;
    const confirmed = await confirmAction(
      "Renew indicator validity",
      `Extend ${formatNumber(ids.length)} selected indicators from the server’s current time using the configured ${ttl}-day validity. The reason is retained with the renewal, and a new release is required to update published feeds.`,
      "Renew validity"
    );
    if (!confirmed) return;
    const workflow = S.currentId;
    const revision = S.detail.revision;
    await mutation(async () => {
      const detail = await api(workflowPath("/renew", workflow), {
        method: "POST",
        body: { expected_revision: revision, ids, reason },
        large: true,
      });
      if (S.currentId === workflow) acceptDetail(detail);
      showNotice("Validity renewed. Review the resulting changes before publication.");
      loadWorkflows().catch(() => {});
    });
  }

  function renderReviewStatus() {
    const status = $("review-status");
    empty(status);
    if (!S.detail || !S.detail.run) return;
    let kept = 0;
    let excluded = 0;
    let current = 0;
    for (const row of S.rows) {
      if (row.absent) continue;
      current += 1;
      if (row.state === "keep") kept += 1;
      else if (row.state === "exclude") excluded += 1;
    }
    const pending = current - kept - excluded;
    status.append(
      node(
        "span",
        `${formatNumber(current)} current · ${formatNumber(kept)} kept · ${formatNumber(excluded)} excluded · ${formatNumber(pending)} pending`
      )
    );
    const gate = S.detail.gate;
    if (gate && gate.passed) status.append(node("span", "Publication checks passed", "ready"));
    else {
      const count = gate && Array.isArray(gate.blockers) ? gate.blockers.length : 0;
      status.append(node("span", `${formatNumber(count)} publication blockers`, "blocked"));
    }
  }

  function renderReview() {
    const run = S.detail && S.detail.run;
    show("no-run", !run);
    show("review-body", Boolean(run));
    const issues = (run && run.review && run.review.issues) || [];
    setText("issues-button", issues.length ? `Import issues (${formatNumber(issues.length)})` : "Import issues");
    $("issues-button").classList.toggle("highlight", issues.length > 0);
    const draft = S.bulkDraftKey ? S.decisionDrafts.get(S.bulkDraftKey) : null;
    $("decision-reason").value = draft ? draft.value : "";
    filterRows(false);
    renderInspector();
    renderReviewStatus();
  }

  renderHooks.push(renderReview);

  function section(title) {
    const holder = node("section", null, "inspector-section");
    holder.append(node("h4", title));
    return holder;
  }

  function field(list, label, value) {
    append(list, node("dt", label), node("dd", value));
  }

  function renderInspector() {
    const holder = $("inspector-content");
    const inspector = $("inspector");
    const row = S.focusId ? S.rowMap.get(S.focusId) : null;
    inspector.classList.toggle("has-focus", Boolean(row));
    const fragment = document.createDocumentFragment();
    if (!row) {
      fragment.append(node("p", "Select an indicator to inspect its evidence and previous decision.", "muted"));
      empty(holder).append(fragment);
      return;
    }
    const head = node("div", null, "inspector-title");
    append(head, node("span", row.kind.toUpperCase(), "tag"), node("p", row.value, "inspector-value"));
    fragment.append(head);
    const actions = node("div", null, "row-buttons");
    actions.append(button("Copy value", () => copy(row.value, "Indicator copied.")));
    actions.append(button("Graph", () => openGraphFor(row.value)));
    if (!row.absent) {
      actions.append(button("Discuss IOC", () => discussIndicator(row)));
      const intel = button("Run intel report", () => runEnrichmentForIds([row.id]));
      setDisabledReason(intel, enrichmentBlock([row.id], false));
      intel.dataset.enrichmentFor = row.id;
      actions.append(intel);
      actions.append(
        button(S.selected.has(row.id) ? "Deselect" : "Select for bulk review", () => {
          toggleSelected(row.id, !S.selected.has(row.id));
          renderTable();
          renderInspector();
        })
      );
    }
    fragment.append(actions);

    const review = section("Review");
    const facts = node("dl", null, "facts");
    const actors = (S.detail && S.detail.decision_actors) || {};
    field(facts, "Decision", row.absent ? "—" : decisionLabel(row.state));
    field(facts, "Reviewed by", actors[row.id] ? memberName(actors[row.id]) : "Unattributed");
    field(facts, "Change", changeLabel(row.change));
    field(facts, "Updated", dateTime(row.decision.updated_at));
    review.append(facts);
    if (row.absent) {
      review.append(
        node(
          "p",
          "This indicator is absent from the current complete snapshot. It will be withdrawn if the next release passes publication checks.",
          "muted"
        )
      );
    } else {
      const key = draftKey([row.id], "single");
      const draft = S.decisionDrafts.get(key);
      const reason = node("textarea");
      reason.id = "inspector-reason";
      reason.rows = 3;
      reason.maxLength = 4000;
      reason.placeholder = "Reason for this decision";
      reason.setAttribute("aria-label", "Reason for this decision");
      reason.value = draft ? draft.value : row.decision.reason || "";
      reason.addEventListener("input", () => storeDraft(key, reason.value));
      review.append(reason);
      const block = reviewBlock([row.id]);
      const help = block
        ? block
        : keepReasonRequired([row.id])
          ? "A reason is required for Keep. These buttons apply only to this indicator."
          : "These buttons apply only to this indicator.";
      review.append(node("p", help, "help"));
      if (draft && S.detail && draft.revision !== S.detail.revision) {
        review.append(
          node(
            "p",
            "Your unsent reason was kept from an earlier revision. Recheck this indicator's current evidence before submitting it.",
            "warning-line"
          )
        );
      }
      const buttons = node("div", null, "row-buttons");
      for (const [label, state, className] of [
        ["Keep", "keep", "small primary"],
        ["Exclude", "exclude", "small"],
        ["Pending", "needs_review", "small"],
      ]) {
        const control = button(label, () => saveDecision([row.id], state, reason.value, reason), className);
        control.dataset.inspectorDecision = state;
        setDisabledReason(control, block);
        buttons.append(control);
      }
      review.append(buttons);
      if (row.decision.inherited_from) {
        review.append(node("p", "Decision carried from a prior review with unchanged relevant evidence and policy.", "muted"));
      }
    }
    fragment.append(review);

    fragment.append(renderIntelSection(row));

    const prior = S.detail && S.detail.run && S.detail.run.prior_decisions && S.detail.run.prior_decisions[row.id];
    if (prior) {
      const previous = section("Previous decision");
      const list = node("dl", null, "facts");
      field(list, "Decision", decisionLabel(prior.state));
      field(list, "Updated", dateTime(prior.updated_at));
      previous.append(list);
      if (prior.reason) previous.append(node("p", prior.reason, "reason-text"));
      if (row.change === "evidence_changed") {
        previous.append(
          node(
            "p",
            "The relevant evidence or policy changed. Reassess the current evidence before applying a new decision.",
            "warning-line"
          )
        );
      }
      fragment.append(previous);
    }

    const life = lifecycleMap[row.id] || (row.absent ? row.indicator : null);
    if (life) {
      const validity = section("Validity");
      const list = node("dl", null, "facts");
      field(list, "Valid from", dateTime(life.valid_from));
      field(list, "Valid until", dateTime(life.valid_until));
      field(list, "Renewals", String(Array.isArray(life.renewals) ? life.renewals.length : 0));
      validity.append(list);
      if (isExpired(life.valid_until)) {
        validity.append(node("p", "Expired at this snapshot; it will not be included in the active output.", "warning-line"));
      }
      if (life.stix_id) {
        const stix = node("details", null, "collapsible");
        append(stix, node("summary", "STIX identifier"), node("code", life.stix_id, "mono-small"));
        validity.append(stix);
      }
      fragment.append(validity);
    }

    if (row.findings.length) {
      const findings = section("Findings");
      for (const finding of row.findings) {
        const line = node("p", finding.message, `finding severity-${finding.severity}`);
        line.title = finding.code || "";
        findings.append(line);
      }
      fragment.append(findings);
    }

    const count = row.observations.length;
    const evidence = section(`Evidence · ${formatNumber(count)} ${plural(count, "occurrence", "occurrences")}`);
    for (const observation of row.observations.slice(0, inspectorObservations)) {
      const item = node("div", null, "observation");
      append(
        item,
        node("p", observation.source_name, "observation-source"),
        node("p", observation.location, "observation-location mono-small"),
        node("pre", observation.context || observation.raw, "observation-context")
      );
      const raw = node("details", null, "collapsible");
      append(
        raw,
        node("summary", "Raw match and source digest"),
        node("pre", observation.raw, "mono-small"),
        node("p", `SHA-256 ${observation.source_sha256}`, "mono-small muted")
      );
      item.append(raw);
      evidence.append(item);
    }
    if (count > inspectorObservations) {
      const remaining = count - inspectorObservations;
      const more = button(
        inspectorObservations === OBSERVATIONS_STEP
          ? "Show more evidence"
          : `Show ${OBSERVATIONS_STEP} more (${formatNumber(remaining)} remaining)`,
        () => {
          inspectorObservations += OBSERVATIONS_STEP;
          renderInspector();
        }
      );
      evidence.append(more);
    }
    fragment.append(evidence);
    empty(holder).append(fragment);
  }

  // The chat and graph views take these over when they are built.
  let discussIndicator = () => {};
  let openGraphFor = (value) => {
    const search = $("graph-search");
    if (search) search.value = value;
    setView("graph");
  };

  function reviewPermissions() {
    const ids = Array.from(S.selected);
    const block = reviewBlock(ids);
    for (const id of ["keep-button", "exclude-button", "pending-button", "renew-button"]) setDisabledReason(id, block);
    setDisabledReason("verify-button", verificationBlock(ids));
    const reason = $("decision-reason").value;
    let help = block;
    if (!help && keepReasonRequired(ids) && !reason.trim()) {
      help = "Enter a reason for Keep. Use the checkboxes for a batch, or the evidence panel for one indicator.";
    }
    if (!help) help = `Ready to review ${formatNumber(ids.length)} selected ${plural(ids.length, "indicator", "indicators")}.`;
    setText("review-action-help", help);
    setDisabledReason("review-enrichment-check", enrichmentBlock(ids.length ? ids : enrichmentIds(), false));
    const importBlock = !canReview()
      ? "A Reviewer, Publisher, or Administrator imports snapshots."
      : !S.detail
        ? "Select a workflow first."
        : S.stale
          ? "This workflow changed. Reload the current revision and inspect it before making another change."
          : S.mutating
            ? "Wait for the current change to finish."
            : "";
    setDisabledReason("import-button", importBlock);
    setDisabledReason("first-import-button", importBlock);
    setDisabledReason(
      "release-button",
      !S.detail || !S.detail.run
        ? "Import and prepare a complete snapshot before reviewing a release."
        : S.mutating
          ? "Wait for the current change to finish."
          : ""
    );
    for (const control of document.querySelectorAll("[data-inspector-decision]")) {
      setDisabledReason(control, reviewBlock([S.focusId]));
    }
    for (const control of document.querySelectorAll("[data-enrichment-for]")) {
      setDisabledReason(control, enrichmentBlock([control.dataset.enrichmentFor], false));
    }
  }

  permissionHooks.push(reviewPermissions);

  function bindReview() {
    $("indicator-search").addEventListener("input", () => filterRows(true));
    for (const id of ["type-filter", "state-filter", "change-filter", "flag-filter"]) {
      $(id).addEventListener("change", () => filterRows(true));
    }
    for (const sorter of document.querySelectorAll("#review-view [data-sort]")) {
      sorter.addEventListener("click", () => {
        if (S.sort === sorter.dataset.sort) S.ascending = !S.ascending;
        else {
          S.sort = sorter.dataset.sort;
          S.ascending = true;
        }
        filterRows(true);
      });
    }
    $("select-page").addEventListener("change", togglePage);
    $("previous-page").addEventListener("click", () => {
      S.page = Math.max(0, S.page - 1);
      renderTable();
      $("table-scroll").scrollTop = 0;
    });
    $("next-page").addEventListener("click", () => {
      S.page = Math.min(pageCount() - 1, S.page + 1);
      renderTable();
      $("table-scroll").scrollTop = 0;
    });
    $("page-size").addEventListener("change", () => {
      S.pageSize = Number($("page-size").value) || 100;
      filterRows(true);
    });
    $("indicator-rows").addEventListener("click", (event) => {
      if (event.target.closest("button, input, a")) return;
      const tr = event.target.closest("tr[data-id]");
      if (tr) focusIndicator(tr.dataset.id);
    });
    $("clear-focus").addEventListener("click", clearFocus);
    $("clear-selection").addEventListener("click", clearSelection);
    $("decision-form").addEventListener("submit", submitDecisionBar);
    $("decision-reason").addEventListener("input", () => {
      if (S.bulkDraftKey) storeDraft(S.bulkDraftKey, $("decision-reason").value);
      $("decision-reason").removeAttribute("aria-invalid");
      reviewPermissions();
    });
    $("verify-button").addEventListener("click", verifySelected);
    $("renew-button").addEventListener("click", renewSelected);
    $("review-enrichment-check").addEventListener("click", () =>
      runEnrichmentForIds(S.selected.size ? Array.from(S.selected) : enrichmentIds())
    );
    $("issues-button").addEventListener("click", showIssues);
    keyHooks.push(reviewKeys);
  }

  function reviewKeys(event) {
    if (!signedIn() || S.view !== "review" || $("workflow").hidden) return false;
    if (document.querySelector("dialog[open]")) return false;
    if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "f") {
      event.preventDefault();
      $("indicator-search").focus();
      $("indicator-search").select();
      return true;
    }
    const inField = event.target.closest && event.target.closest("input, textarea, select");
    if (inField) return false;
    if (event.key === "Escape") {
      S.selected.clear();
      selectionChanged();
      S.focusId = null;
      renderTable();
      renderInspector();
      return true;
    }
    if ((event.key === "ArrowDown" || event.key === "ArrowUp") && event.target.closest && event.target.closest("#review-body")) {
      event.preventDefault();
      moveFocus(event.key === "ArrowDown" ? 1 : -1);
      return true;
    }
    return false;
  }

  // ---------------------------------------------------------------------------------------
  // Shared reputation lookups

  const ENRICHMENT_REFRESH_MS = 2500;

  function enrichmentLimit() {
    const value = Math.trunc(Number($("enrichment-limit").value));
    if (!$("enrichment-limit").value || !Number.isFinite(value) || value === 0) return 25;
    return Math.min(100, Math.max(1, value));
  }

  function enrichmentIds() {
    if (S.selected.size) return Array.from(S.selected);
    if (S.focusId && currentRow(S.focusId)) return [S.focusId];
    const indicators = (S.detail && S.detail.run && S.detail.run.review && S.detail.run.review.indicators) || [];
    return indicators.slice(0, enrichmentLimit()).map((indicator) => indicator.id);
  }

  function enrichmentRunning() {
    return Boolean(S.enrichment && S.enrichment.job && S.enrichment.job.status === "running");
  }

  function enrichmentBlock(ids, requireConsent) {
    if (!signedIn()) return "Sign in to a team server first.";
    if (!canReview()) return "A Reviewer, Publisher, or Administrator must start reputation lookups.";
    const detail = S.detail;
    if (S.stale || (detail && (detail.config_stale || detail.reanalysis_required))) {
      return "Reload or re-prepare the current investigation before starting enrichment.";
    }
    if (!detail || !detail.run) return "Import an investigation snapshot first.";
    if (S.mutating) return "Another workflow change is in progress.";
    const providers = (S.enrichment && S.enrichment.providers) || [];
    if (!providers.length) {
      return "No reputation providers are configured on this team server. Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY in its environment and restart it.";
    }
    if (enrichmentRunning()) return "A provider lookup is already running for this investigation.";
    if (!ids.length || ids.length > 100) return "Select 1 to 100 current indicators.";
    if (new Set(ids).size !== ids.length) return "Select each indicator only once.";
    if (ids.some((id) => !currentRow(id))) return "Only current indicators can be enriched.";
    if (requireConsent && !$("enrichment-consent").checked) {
      return "Explicitly authorize external submission before starting.";
    }
    return "";
  }

  function scheduleEnrichment() {
    if (S.enrichmentTimer) window.clearTimeout(S.enrichmentTimer);
    S.enrichmentTimer = null;
    if (enrichmentRunning() && (S.view === "review" || S.view === "intel")) {
      S.enrichmentTimer = window.setTimeout(() => {
        S.enrichmentTimer = null;
        loadEnrichment().catch((error) => report(error));
      }, ENRICHMENT_REFRESH_MS);
    }
  }

  async function loadEnrichment() {
    if (!signedIn() || !S.currentId) return;
    const generation = ++S.enrichmentRequest;
    if (S.enrichmentTimer) window.clearTimeout(S.enrichmentTimer);
    S.enrichmentTimer = null;
    const token = S.token;
    const workflow = S.currentId;
    const answer = await api(workflowPath("/enrichment", workflow), { quiet: true });
    if (generation !== S.enrichmentRequest || S.token !== token || S.currentId !== workflow) return;
    S.enrichment = {
      workflow_id: workflow,
      providers: Array.isArray(answer && answer.providers) ? answer.providers : [],
      job: (answer && answer.job) || null,
    };
    if (S.enrichment.job && S.detail) S.enrichment.job.stale = S.enrichment.job.review_revision !== S.detail.revision;
    renderEnrichment();
    updatePermissions();
    if (S.focusId) renderInspector();
    scheduleEnrichment();
  }

  async function startEnrichment(ids) {
    const workflow = S.currentId;
    const revision = S.detail.revision;
    await mutation(async () => {
      const answer = await api(workflowPath("/enrichment", workflow), {
        method: "POST",
        body: { expected_revision: revision, ids, consent: true },
      });
      $("enrichment-consent").checked = false;
      if (S.currentId === workflow) {
        S.enrichment = Object.assign({ workflow_id: workflow, providers: [] }, S.enrichment, {
          job: (answer && answer.job) || null,
        });
        renderEnrichment();
        if (S.focusId) renderInspector();
      }
      loadEnrichment().catch((error) => report(error));
      showNotice(
        `Reputation lookup started for ${formatNumber(ids.length)} ${plural(ids.length, "IOC", "IOCs")}. Results will appear in the evidence inspector.`
      );
    });
  }

  function runEnrichment() {
    const ids = enrichmentIds();
    const block = enrichmentBlock(ids, true);
    if (block) {
      showNotice(block, "warning");
      return;
    }
    startEnrichment(ids);
  }

  function runEnrichmentForIds(ids) {
    let block = enrichmentBlock(ids, false);
    if (block) {
      showNotice(block, "warning");
      return;
    }
    const providers = S.enrichment.providers.join(", ");
    const confirmed = window.confirm(
      `Submit ${ids.length} selected ${plural(ids.length, "IOC", "IOC(s)")} to ${providers} for reputation checks?\n\nExternal providers receive these indicator values. Results are advisory and shared with your team.`
    );
    if (!confirmed) return;
    block = enrichmentBlock(ids, false);
    if (block) {
      showNotice(block, "warning");
      return;
    }
    startEnrichment(ids);
  }

  function reportEntry(id) {
    const job = S.enrichment && S.enrichment.workflow_id === S.currentId ? S.enrichment.job : null;
    const report = job && job.report;
    const row = S.rowMap.get(id);
    if (!report || !Array.isArray(report.indicators) || !row) return null;
    return report.indicators.find((entry) => entry.indicator_id === id && entry.kind === row.kind && entry.value === row.value) || null;
  }

  function signalLine(signal, separator) {
    const item = node("div", null, "signal");
    item.append(node("p", `${signal.provider}${separator}${signal.status}`, `signal-head status-${signal.status}`));
    if (signal.description) item.append(node("p", signal.description, "muted"));
    if (typeof signal.source_url === "string" && signal.source_url.startsWith("https://")) {
      const link = node("a", "Provider evidence");
      link.href = signal.source_url;
      link.target = "_blank";
      link.rel = "noopener noreferrer";
      item.append(link);
    }
    return item;
  }

  function renderIntelSection(row) {
    const holder = section("Shared reputation intelligence");
    const entry = reportEntry(row.id);
    const job = S.enrichment && S.enrichment.job;
    if (entry) {
      if (job && job.stale) {
        holder.append(node("p", "This report predates the current review. Refresh it before relying on the results.", "warning-line"));
      }
      holder.append(node("p", entry.caution || "Reputation is advisory.", "muted"));
      const signals = Array.isArray(entry.signals) ? entry.signals : [];
      if (!signals.length) {
        holder.append(node("p", "No applicable provider signal was returned; this does not mean the IOC is safe."));
      }
      for (const signal of signals) holder.append(signalLine(signal, ": "));
    } else if (enrichmentRunning()) {
      holder.append(
        node("p", "A team reputation lookup is in progress. Results will refresh here; this IOC may not be part of that batch.", "muted")
      );
    } else {
      holder.append(node("p", "No saved reputation report for this IOC. Use Run intel report above to request one.", "muted"));
    }
    if (!row.absent) {
      const block = enrichmentBlock([row.id], false);
      if (block) holder.append(node("p", block, "help"));
    }
    return holder;
  }

  function renderEnrichment() {
    const providers = (S.enrichment && S.enrichment.providers) || [];
    setText(
      "enrichment-providers",
      providers.length
        ? `Configured on team server: ${providers.join(", ")}`
        : "No providers configured. Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY in the team server environment."
    );
    const ids = enrichmentIds();
    setText(
      "enrichment-selection",
      S.selected.size
        ? `${formatNumber(ids.length)} indicator(s) selected in Review. Only this selection will be submitted.`
        : S.focusId && currentRow(S.focusId)
          ? "The focused indicator from Review will be submitted."
          : `First ${formatNumber(ids.length)} current indicator(s) will be submitted. Select or focus an IOC in Review to target it.`
    );
    const block = enrichmentBlock(ids, true);
    setDisabledReason("enrichment-check", block);
    setText("enrichment-help", block);
    renderEnrichmentResults();
  }

  // The report is rebuilt only when what it shows changed: the controls above it follow every
  // permission and selection change, and a rebuild would close the cards the analyst opened.
  let shownEnrichment = { workflow: undefined, job: "" };

  function renderEnrichmentResults() {
    const results = $("enrichment-results");
    const job = S.enrichment && S.enrichment.job;
    const shown = { workflow: S.currentId, job: JSON.stringify(job) };
    const sameWorkflow = shownEnrichment.workflow === shown.workflow;
    if (sameWorkflow && shownEnrichment.job === shown.job && results.childElementCount) return;
    const open = new Set(
      sameWorkflow ? Array.from(results.querySelectorAll("details.report-card[open] > summary"), (item) => item.textContent) : []
    );
    shownEnrichment = shown;
    const fragment = document.createDocumentFragment();
    if (!job) {
      fragment.append(node("p", "No report yet. Select an IOC in Review, authorize its external lookup, then run its intel report.", "muted"));
    } else {
      fragment.append(node("h4", `Lookup ${job.status}`));
      fragment.append(node("p", `Requested by ${job.actor_name || "a team member"} · ${dateTime(job.requested_at)}`, "muted"));
      if (job.status === "running") {
        fragment.append(
          node("p", "Checking external providers on the server. Results update automatically; you can continue using other views.")
        );
      }
      if (job.stale) {
        fragment.append(
          node("p", "This report is for an earlier review revision. Run a fresh check before relying on the results.", "warning-line")
        );
      }
      if (job.error) fragment.append(node("p", job.error, "form-error"));
      const reportDoc = job.report;
      if (reportDoc) {
        const indicators = Array.isArray(reportDoc.indicators) ? reportDoc.indicators : [];
        const line = node("div", null, "row-buttons");
        append(
          line,
          node(
            "span",
            `${formatNumber(indicators.length)} indicators · ${formatNumber(reportDoc.lookups)} provider lookups · ${dateTime(reportDoc.checked_at)}`
          ),
          button("Save report JSON", () => downloadJson(reportDoc, `${safeName(S.currentId)}-reputation.json`))
        );
        fragment.append(line);
        for (const entry of indicators) {
          const card = node("details", null, "report-card");
          const title = `${String(entry.kind || "").toUpperCase()} · ${entry.value}`;
          card.append(node("summary", title));
          card.open = open.has(title);
          card.append(node("p", entry.caution || "Reputation is advisory.", "muted"));
          const signals = Array.isArray(entry.signals) ? entry.signals : [];
          if (!signals.length) card.append(node("p", "No applicable provider results."));
          for (const signal of signals) card.append(signalLine(signal, " — "));
          fragment.append(card);
        }
      }
    }
    empty(results).append(fragment);
  }

  permissionHooks.push(() => {
    if (!$("intel-view").hidden) renderEnrichment();
  });

  viewLoaders.push((view) => {
    if (view === "intel") {
      renderEnrichment();
      loadEnrichment().catch((error) => report(error));
    }
    if (view === "review" || view === "intel") scheduleEnrichment();
  });

  function bindEnrichment() {
    $("enrichment-refresh").addEventListener("click", () => loadEnrichment().catch((error) => report(error)));
    $("enrichment-check").addEventListener("click", runEnrichment);
    $("enrichment-consent").addEventListener("change", renderEnrichment);
    $("enrichment-limit").addEventListener("input", renderEnrichment);
  }

  // ---------------------------------------------------------------------------------------
  // Publication: the pinned candidate, the gate, publishing, approval requests and rejection

  function requesterName(request) {
    return request.requester_name || (request.requester_id ? memberName(request.requester_id) : "");
  }

  function resolverName(request) {
    return request.resolver_name || (request.resolved_by ? memberName(request.resolved_by) : "");
  }

  function requestSummary(request) {
    switch (request.status) {
      case "pending":
        return `Awaiting publication approval · requested by ${requesterName(request)}`;
      case "approved":
        return `Approved and published by ${resolverName(request)} · requested by ${requesterName(request)}`;
      case "rejected":
        return `Publication request rejected by ${resolverName(request)}`;
      case "outdated":
        return "The requested candidate changed. Review the current snapshot and submit again.";
      default:
        return "Publication request status is unavailable. Reload the current revision.";
    }
  }

  function requestCard(request) {
    const card = node("div", null, `request-card status-${request.status || "unknown"}`);
    card.append(node("h4", requestSummary(request)));
    const list = node("dl", null, "facts");
    field(list, "Requested", dateTime(request.requested_at));
    field(list, "Requested revision", String(request.requested_revision ?? "—"));
    field(list, "By", requesterName(request));
    field(list, "Status", String(request.status || ""));
    card.append(list);
    if (request.note) card.append(node("p", request.note));
    if (request.resolved_at) {
      const resolver = resolverName(request);
      card.append(node("p", `Resolved ${dateTime(request.resolved_at)}${resolver ? ` by ${resolver}` : ""}`, "muted"));
    }
    if (request.resolution_note) card.append(node("p", request.resolution_note));
    if (request.release_id) card.append(node("p", `Release ${String(request.release_id).slice(0, 12)}`, "mono-small"));
    return card;
  }

  function renderPublicationStatus() {
    const request = S.detail && S.detail.publication_request;
    const line = $("publication-status");
    if (!request) {
      line.hidden = true;
      line.textContent = "";
      return;
    }
    const summary = requestSummary(request);
    line.textContent = summary;
    line.hidden = false;
    line.classList.toggle("pending", request.status === "pending");
    line.title = [summary, `Requested ${dateTime(request.requested_at)}`, request.resolution_note || ""].filter(Boolean).join("\n");
  }

  renderHooks.push(renderPublicationStatus);

  // What the next release would change, estimated from the run; the server's delta decides.
  function releaseDeltaPreview(run) {
    const out = { added: 0, updated: 0, withdrawals: [] };
    if (!run) return out;
    const asOf = Date.parse(run.as_of);
    const lifecycle = run.lifecycle || {};
    const current = new Map((((run.review && run.review.indicators) || [])).map((item) => [item.id, item]));
    const active = new Set();
    for (const item of current.values()) {
      const life = lifecycle[item.id];
      if (!item.decision || item.decision.state !== "keep" || !life) continue;
      if (!(Date.parse(life.valid_from) <= asOf) || !(Date.parse(life.valid_until) > asOf)) continue;
      active.add(item.id);
    }
    const baseline = new Map((((run.baseline && run.baseline.indicators) || [])).map((item) => [item.id, item]));
    for (const id of active) {
      const before = baseline.get(id);
      if (!before) out.added += 1;
      else {
        const life = lifecycle[id];
        if (["stix_id", "created_at", "modified_at", "valid_from", "valid_until"].some((key) => before[key] !== life[key])) out.updated += 1;
      }
    }
    for (const [id, before] of baseline) {
      if (active.has(id)) continue;
      const item = current.get(id);
      const state = item && item.decision ? item.decision.state : null;
      const reason = !item ? "Absent" : state === "exclude" ? "Excluded" : state === "needs_review" ? "Pending review" : "Expired";
      out.withdrawals.push({ kind: before.kind, value: before.value, reason });
    }
    return out;
  }

  function renderReleasePreview() {
    const check = S.releasePreview;
    const holder = $("release-preview");
    const fragment = document.createDocumentFragment();
    if (!check) {
      empty(holder);
      return;
    }
    if (check.request) fragment.append(requestCard(check.request));
    const gate = check.gate || {};
    fragment.append(
      node("p", gate.passed ? "Publication checks passed" : "Publication blocked", gate.passed ? "ready" : "blocked"),
      node("p", `${formatNumber(gate.kept || 0)} active · ${formatNumber(gate.pending || 0)} pending · ${formatNumber(gate.expired || 0)} expired`, "muted")
    );
    const delta = releaseDeltaPreview(S.detail && S.detail.run);
    const counts = node("p", null, "delta-line");
    append(
      counts,
      node("span", `${formatNumber(delta.added)} additions`),
      node("span", `${formatNumber(delta.updated)} updates`),
      node("span", `${formatNumber(delta.withdrawals.length)} withdrawals`, delta.withdrawals.length ? "blocked" : "")
    );
    fragment.append(counts);
    const groups = [];
    for (const blocker of Array.isArray(gate.blockers) ? gate.blockers : []) {
      let group = groups.find((g) => g.code === blocker.code && g.message === blocker.message);
      if (!group) {
        group = { code: blocker.code, message: blocker.message, ids: [] };
        groups.push(group);
      }
      if (blocker.indicator_id) group.ids.push(blocker.indicator_id);
    }
    for (const group of groups) {
      const line = node("div", null, "blocker-line");
      line.append(node("span", group.message + (group.ids.length > 1 ? ` (${formatNumber(group.ids.length)} indicators)` : "")));
      if (group.ids.length) {
        line.append(
          button("Inspect", () => {
            closeDialog("release-dialog", true);
            setView("review");
            focusIndicator(group.ids[0], true);
          })
        );
      }
      if (group.code === "import_issues") {
        line.append(
          button("View issues", () => {
            closeDialog("release-dialog", true);
            showIssues();
          })
        );
      }
      fragment.append(line);
    }
    fragment.append(
      node(
        "p",
        check.digest ? `Pinned candidate · revision ${check.revision}` : "No candidate digest available",
        "pinned-candidate"
      )
    );
    if (check.digest) fragment.append(node("p", check.digest, "mono-small"));
    fragment.append(
      node(
        "p",
        "Publishing commits an immutable release and updates this workflow’s authenticated feeds. Integrations must consume withdrawals or reconcile the complete active snapshot.",
        "help"
      )
    );
    if (delta.withdrawals.length) {
      const more = node("details", null, "collapsible");
      more.append(node("summary", `Review ${formatNumber(delta.withdrawals.length)} proposed withdrawals`));
      const table = node("table", null, "release-table");
      const body = node("tbody");
      for (const item of delta.withdrawals.slice(0, 100)) {
        const row = node("tr");
        append(row, node("td", item.kind), node("td", item.value, "mono-small"), node("td", item.reason));
        body.append(row);
      }
      table.append(body);
      more.append(table);
      if (delta.withdrawals.length > 100) {
        more.append(node("p", "Showing the first 100. The published delta contains the complete set.", "help"));
      }
      fragment.append(more);
    }
    empty(holder).append(fragment);
  }

  function publicationBlock() {
    const block = reviewBlock();
    if (block) return block;
    const check = S.releasePreview;
    if (!check) return "Open Review release to inspect the current publication checks.";
    if (!S.detail || check.id !== S.currentId || check.revision !== S.detail.revision) {
      return "The workflow revision changed. Reload the current review and reopen this release.";
    }
    if (!check.checked) return "Recheck publication after your account permissions changed.";
    if (!check.digest) return "No current candidate is available. Import and prepare a complete snapshot.";
    const latest = S.detail.latest_release;
    if (latest && (latest.candidate_digest === check.digest || latest.digest === check.digest)) {
      return "This exact candidate is already published. Import or review a changed snapshot for another release.";
    }
    const gate = check.gate || {};
    if (!gate.passed) {
      const first = Array.isArray(gate.blockers) && gate.blockers[0];
      return (first && first.message) || "Resolve the publication checks above before continuing.";
    }
    const request = check.request;
    if (request && request.status === "pending") {
      if (request.candidate_digest !== check.digest) return "The pending request targets another candidate. Reload the current review.";
      if (!canPublish()) return "This release is awaiting Publisher or Administrator approval. The published feed has not changed.";
    }
    return "";
  }

  function rejectionBlock() {
    if (!signedIn()) return "Sign in with a Publisher or Administrator account.";
    if (!canPublish()) return "A Publisher or Administrator must resolve this request.";
    if (S.mutating) return "Wait for the current change to finish.";
    const check = S.releasePreview;
    if (S.stale || !check || !S.detail || check.id !== S.currentId || check.revision !== S.detail.revision) {
      return "Reload the current revision before resolving this request.";
    }
    if (!check.request || check.request.status !== "pending") return "This request is no longer pending. Reload its current status.";
    return "";
  }

  function updatePublicationControls() {
    const check = S.releasePreview;
    const pending = Boolean(check && check.request && check.request.status === "pending");
    const publisher = canPublish();
    const reviewer = currentUser().role === "reviewer";
    const submit = $("publish-button");
    submit.textContent = publisher
      ? pending
        ? "Approve and publish"
        : "Publish release"
      : reviewer
        ? pending
          ? "Awaiting approval"
          : "Submit for approval"
        : "Publication unavailable";
    setText("release-dialog-title", publisher ? (pending ? "Approve publication request" : "Review and publish") : "Review publication request");
    const releaseButton = $("release-button");
    releaseButton.textContent = reviewer ? "Review publication" : "Review release";
    const block = publicationBlock();
    setDisabledReason("publish-button", block);
    setText(
      "publication-action-help",
      block ||
        (publisher
          ? "You can approve and publish this reviewed candidate, including your own decisions. Publication updates the approved feed."
          : "Submit this exact candidate for a Publisher or Administrator to approve. The feed changes only after approval.")
    );
    show("reject-request-panel", publisher && pending);
    setDisabledReason("reject-publication-request", rejectionBlock());
  }

  permissionHooks.push(updatePublicationControls);

  function takeValidation(answer) {
    S.releasePreview = {
      id: S.currentId,
      revision: answer.revision,
      gate: answer.gate || null,
      digest: answer.expected_digest || answer.candidate_digest || null,
      request: answer.publication_request || null,
      checked: true,
    };
    S.detail.gate = answer.gate;
    S.detail.publication_request = answer.publication_request || null;
    renderReleasePreview();
    renderReviewStatus();
    renderPublicationStatus();
    updatePermissions();
  }

  async function openRelease() {
    if (!S.detail || !S.detail.run || S.mutating) return;
    setText("publish-error", "");
    $("release-note").value = "";
    $("publication-reject-reason").value = "";
    const workflow = S.currentId;
    const token = S.token;
    const user = currentUser().id;
    const detail = S.detail;
    const revision = detail.revision;
    let answer;
    try {
      answer = await api(workflowPath("/validate", workflow));
    } catch (error) {
      if (S.token === token) report(error);
      return;
    }
    if (S.currentId !== workflow || S.token !== token || currentUser().id !== user) return;
    if (answer.revision !== revision || S.detail !== detail) {
      report(new RequestError("The workflow changed since you loaded it.", 409, "revision_conflict"));
      return;
    }
    takeValidation(answer);
    showDialog("release-dialog");
  }

  async function recheckGate() {
    const check = S.releasePreview;
    if (!check) return;
    setText("publish-error", "");
    const token = S.token;
    try {
      const answer = await api(workflowPath("/validate", check.id));
      if (S.releasePreview !== check || S.token !== token) return;
      const digest = answer.expected_digest || answer.candidate_digest || null;
      if (answer.revision !== check.revision || digest !== check.digest) {
        report(new RequestError("The candidate changed. Reload and review the new revision before publishing.", 409, "revision_conflict"), "publish-error");
        return;
      }
      takeValidation(answer);
    } catch (error) {
      if (S.token === token) report(error, "publish-error");
    }
  }

  async function publish(event) {
    event.preventDefault();
    setText("publish-error", "");
    const block = publicationBlock();
    if (block) {
      setText("publish-error", block);
      return;
    }
    const check = S.releasePreview;
    const request = check.request && check.request.status === "pending" ? check.request : null;
    const publisher = canPublish();
    const path = publisher
      ? request
        ? `/publication-requests/${encodeURIComponent(request.id)}/approve`
        : "/publish"
      : "/publication-requests";
    const published = publisher;
    const token = S.token;
    await mutation(async () => {
      const detail = await api(workflowPath(path, check.id), {
        method: "POST",
        body: { expected_revision: check.revision, expected_digest: check.digest, note: $("release-note").value.trim() },
        large: true,
      });
      if (S.token !== token) return;
      closeDialog("release-dialog", true);
      S.releasePreview = null;
      if (S.currentId === check.id) {
        acceptDetail(detail);
        if (published) setView("releases");
      }
      loadWorkflows().catch(() => {});
      showNotice(
        published
          ? "Release approved and published. The workflow's feeds now serve this reviewed snapshot."
          : "Publication requested. A Publisher or Administrator must approve it before the feed changes."
      );
    }, "publish-error");
  }

  async function rejectPublication() {
    setText("publish-error", "");
    const block = rejectionBlock();
    if (block) {
      setText("publish-error", block);
      return;
    }
    const reason = $("publication-reject-reason").value.trim();
    if (!reason) {
      setText("publish-error", "Enter a reason so the requester knows what to change.");
      $("publication-reject-reason").focus();
      return;
    }
    const check = S.releasePreview;
    const token = S.token;
    await mutation(async () => {
      const detail = await api(workflowPath(`/publication-requests/${encodeURIComponent(check.request.id)}/reject`, check.id), {
        method: "POST",
        body: { expected_revision: check.revision, reason },
        large: true,
      });
      if (S.token !== token) return;
      closeDialog("release-dialog", true);
      S.releasePreview = null;
      if (S.currentId === check.id) acceptDetail(detail);
      loadWorkflows().catch(() => {});
      showNotice("Publication request rejected. The reason is saved with the request; the published feed is unchanged.");
    }, "publish-error");
  }

  roleChangeHooks.push(() => {
    if (!S.releasePreview) return;
    S.releasePreview.checked = false;
    updatePermissions();
    recheckGate().catch(() => {});
  });

  signOutHooks.push(() => {
    S.releasePreview = null;
  });

  function bindPublication() {
    $("release-button").addEventListener("click", () => openRelease().catch(() => {}));
    $("publish-form").addEventListener("submit", publish);
    $("recheck-gate").addEventListener("click", () => recheckGate().catch(() => {}));
    $("reject-publication-request").addEventListener("click", () => rejectPublication().catch(() => {}));
    $("release-dialog").addEventListener("close", () => {
      S.releasePreview = null;
    });
  }

  // ---------------------------------------------------------------------------------------
  // Feeds and releases of the shown workflow

  const FEED_FORMATS = [
    ["csv", "CSV"],
    ["txt", "Text"],
    ["json", "JSON"],
    ["stix", "STIX 2.1"],
    ["delta", "Latest delta"],
  ];
  const RELEASES_STEP = 50;
  let releaseRequest = 0;

  function publishedFeedUrl(workflow, format) {
    if (!FEED_FORMATS.some(([value]) => value === format)) throw new Error("Choose a supported published feed format.");
    return new URL(workflowPath(`/feed/${format}`, workflow), window.location.origin).href;
  }

  function feedExtension(format) {
    return format === "csv" || format === "txt" ? format : "json";
  }

  async function downloadFeed(workflow, format) {
    try {
      const bytes = await api(workflowPath(`/feed/${format}`, workflow), { binary: true, accept: "*/*" });
      downloadBlob(new Blob([bytes]), `${safeName(workflow)}-${format}.${feedExtension(format)}`);
    } catch (error) {
      report(error);
    }
  }

  async function downloadRelease(workflow, release, what) {
    const base = `${safeName(workflow)}-${safeName(release.id)}`;
    const path = workflowPath(`/releases/${encodeURIComponent(release.id)}`, workflow);
    try {
      if (what === "bundle") {
        const bytes = await api(`${path}/bundle`, { binary: true });
        downloadBlob(new Blob([bytes], { type: "application/zip" }), `${base}.zip`);
        return;
      }
      const answer = await api(path);
      const full = (answer && answer.release) || {};
      if (what === "delta") downloadJson(full.delta, `${base}-delta.json`);
      else downloadJson({ schema_version: 1, release_id: release.id, indicators: full.indicators }, `${base}-indicators.json`);
    } catch (error) {
      report(error);
    }
  }

  function feedTable(workflow, published) {
    const table = node("table", null, "feed-table");
    const head = node("tr");
    for (const text of ["Format", "Feed URL", "Actions"]) head.append(node("th", text));
    const body = node("tbody");
    for (const [format, label] of FEED_FORMATS) {
      const url = publishedFeedUrl(workflow, format);
      const download = button("Download", () => downloadFeed(workflow, format));
      download.disabled = !published;
      download.setAttribute("aria-label", `Download ${label} feed`);
      const copyUrl = button("Copy URL", () =>
        copy(url, `${label} feed URL copied. Send a Feed reader token in the Authorization header; do not add it to the URL.`)
      );
      copyUrl.setAttribute("aria-label", `Copy ${label} feed URL`);
      const actions = node("div", null, "row-buttons");
      append(actions, download, copyUrl);
      const actionCell = node("td");
      actionCell.append(actions);
      const row = node("tr");
      append(row, node("td", label), node("td", url, "mono-small feed-url"), actionCell);
      body.append(row);
    }
    const thead = node("thead");
    thead.append(head);
    append(table, thead, body);
    return table;
  }

  function releaseRows(workflow, releases, body, from) {
    const fragment = document.createDocumentFragment();
    for (const release of releases.slice(from, from + RELEASES_STEP)) {
      const id = node("div", null, "release-id");
      const idCell = node("td");
      idCell.title = `${release.id}\nSHA-256 ${release.digest || ""}`;
      idCell.append(id);
      append(
        id,
        node("span", String(release.id || "").slice(0, 12), "mono-small"),
        node("span", typeof release.revision === "number" ? `Revision ${release.revision}` : "—", "muted"),
        release.note ? node("span", release.note, "release-note-text") : null
      );
      const downloads = node("div", null, "row-buttons");
      const downloadCell = node("td");
      downloadCell.append(downloads);
      append(
        downloads,
        button("Snapshot", () => downloadRelease(workflow, release, "snapshot")),
        button("Delta", () => downloadRelease(workflow, release, "delta")),
        button("ZIP + report", () => downloadRelease(workflow, release, "bundle"))
      );
      const row = node("tr");
      append(
        row,
        idCell,
        node("td", dateTime(release.created_at)),
        node("td", memberName(release.actor_id)),
        node("td", formatNumber(release.indicator_count || 0)),
        downloadCell
      );
      fragment.append(row);
    }
    body.append(fragment);
  }

  function renderReleases(workflow, releases) {
    const holder = $("release-list");
    const fragment = document.createDocumentFragment();
    const published = releases.length > 0;
    fragment.append(node("h4", "Published IOC feeds"));
    fragment.append(
      node(
        "p",
        published
          ? "Stable authenticated URLs for your latest published release. Draft imports and review edits do not change published output."
          : "These stable URLs become available after the first publication. Complete a review and resolve publication blockers to publish the first feed.",
        "muted"
      )
    );
    fragment.append(feedTable(workflow, published));
    fragment.append(
      node(
        "p",
        "Use a separate Feed reader token for each integration. Send Authorization: Bearer <access-token> in the request header; keep credentials out of feed URLs.",
        "help"
      )
    );
    if (isAdmin()) fragment.append(button("Create feed-reader token", () => openMembers("feed_reader")));
    fragment.append(
      node(
        "p",
        "Consumers must enforce IOC validity and apply withdrawals. Published snapshots stay pinned, and TXT omits validity metadata. Start with a full snapshot and resync after missed release deltas.",
        "help"
      ),
      node(
        "p",
        "Feeds expose approved indicators and validity. Release ZIPs also contain a private review report with analyst notes and source context.",
        "help"
      )
    );
    if (!published) {
      fragment.append(node("p", "Release history will appear after the first publication.", "muted"));
    } else {
      const table = node("table", null, "release-table");
      const head = node("tr");
      for (const text of ["Release", "Published", "By", "Active", "Downloads"]) head.append(node("th", text));
      const thead = node("thead");
      thead.append(head);
      const body = node("tbody");
      append(table, thead, body);
      fragment.append(table);
      let shown = 0;
      const more = button("", () => {
        releaseRows(workflow, releases, body, shown);
        shown = Math.min(releases.length, shown + RELEASES_STEP);
        refreshMore();
      });
      const refreshMore = () => {
        more.hidden = shown >= releases.length;
        more.textContent = `Show more releases (${formatNumber(releases.length - shown)} remaining)`;
      };
      releaseRows(workflow, releases, body, 0);
      shown = Math.min(releases.length, RELEASES_STEP);
      refreshMore();
      fragment.append(more);
    }
    empty(holder).append(fragment);
  }

  async function loadReleases() {
    const workflow = S.currentId;
    if (!signedIn() || !workflow) return;
    const request = ++releaseRequest;
    const token = S.token;
    const session = C.session;
    try {
      const answer = await api(workflowPath("/releases", workflow));
      if (request !== releaseRequest || S.currentId !== workflow || S.token !== token || C.session !== session) return;
      renderReleases(workflow, (answer && Array.isArray(answer.releases) && answer.releases) || []);
    } catch (error) {
      if (S.token === token) report(error);
    }
  }

  async function loadPublicationRequests() {
    const workflow = S.currentId;
    if (!signedIn() || !workflow) return;
    const counter = S.publicationStatusRequest;
    const token = S.token;
    const session = C.session;
    const answer = await api(workflowPath("/publication-requests", workflow), { quiet: true });
    if (S.currentId !== workflow || S.token !== token || C.session !== session || S.publicationStatusRequest !== counter) return;
    const requests = (answer && Array.isArray(answer.requests) && answer.requests) || [];
    if (S.detail) {
      S.detail.publication_request = requests[0] || null;
      renderPublicationStatus();
    }
    const holder = $("publication-request-history");
    const fragment = document.createDocumentFragment();
    fragment.append(node("h4", "Publication requests"));
    if (!requests.length) {
      fragment.append(
        node(
          "p",
          "Reviewers can submit a reviewed candidate here for Publisher or Administrator approval. Publishers may publish their own reviewed work directly.",
          "muted"
        )
      );
    }
    for (const request of requests) fragment.append(requestCard(request));
    if (answer && answer.has_more) fragment.append(node("p", "Showing the latest 100 publication requests.", "help"));
    empty(holder).append(fragment);
  }

  publicationActivityHooks.push(() => {
    if (S.view === "releases") loadPublicationRequests().catch((error) => report(error));
  });

  viewLoaders.push((view) => {
    if (view === "releases") {
      loadReleases().catch(() => {});
      loadPublicationRequests().catch((error) => report(error));
    }
  });

  function bindReleases() {
    $("refresh-releases").addEventListener("click", () => {
      loadReleases().catch(() => {});
      loadPublicationRequests().catch((error) => report(error));
    });
  }

  // ---------------------------------------------------------------------------------------
  // Audit history of the shown workflow

  const ACTION_NAMES = {
    "workflow.create": "Created workflow",
    "workflow.configure": "Changed workflow policy",
    "workflow.update": "Changed workflow policy",
    "workflow.prepare": "Imported complete snapshot",
    "workflow.decide": "Recorded decisions",
    "workflow.renew": "Renewed validity",
    "review.renew": "Renewed validity",
    "workflow.publish": "Published release",
    "release.publish": "Published release",
    "review.decide": "Recorded review decisions",
    "review.verify": "Independently verified decisions",
    "publication.request": "Requested publication approval",
    "publication.approve": "Approved publication",
    "publication.reject": "Rejected publication request",
    "publication.outdated": "Publication request became outdated",
    "user.bootstrap": "Created the first administrator",
    "user.create": "Added a team member",
    "user.rotate_token": "Reset a member's access token",
    "user.change_role": "Changed a member's role",
    "user.revoke": "Revoked a member's access",
    "chat.message": "Sent a message",
    "chat.edit": "Edited a chat message",
    "agent.create": "Added an agent",
    "agent.update": "Updated an agent",
    "agent.request": "Asked an agent",
    "agent.retry": "Retried an agent request",
    "agent.cancel": "Cancelled an agent request",
    "agent.complete": "Answered an agent request",
    "agent.fail": "Agent request failed",
  };
  const AUDIT_PAGE = 100;

  function actionName(action) {
    return Object.prototype.hasOwnProperty.call(ACTION_NAMES, action) ? ACTION_NAMES[action] : String(action || "");
  }

  function auditEntry(event) {
    const item = node("li", null, "audit-event");
    const head = node("div", null, "audit-head");
    const time = node("time", dateTime(event.created_at), "muted");
    if (event.created_at) time.dateTime = event.created_at;
    append(
      head,
      node("strong", event.actor_name || memberName(event.actor_id)),
      node("span", actionName(event.action)),
      typeof event.revision === "number" ? node("span", `Revision ${event.revision}`, "muted") : null,
      time
    );
    const more = node("details", null, "collapsible");
    append(
      more,
      node("summary", `Event ${event.id} · Details and content digest`),
      node("pre", JSON.stringify(event.details === undefined ? null : event.details, null, 2), "code"),
      node("p", `SHA-256 ${event.content_hash || ""}`, "mono-small muted")
    );
    append(item, head, more);
    return item;
  }

  async function loadAudit(reset = false) {
    const workflow = S.currentId;
    if (!signedIn() || !workflow) return;
    if (S.auditBusy === workflow) return;
    const list = $("audit-list");
    if (reset || S.lastAuditWorkflow !== workflow) {
      S.auditCursor = 0;
      S.lastAuditWorkflow = workflow;
      empty(list);
      show("more-audit", false);
    }
    const token = S.token;
    const cursor = S.auditCursor;
    S.auditBusy = workflow;
    $("more-audit").disabled = true;
    try {
      const answer = await api(`${workflowPath("/audit", workflow)}?after=${cursor}&limit=${AUDIT_PAGE}`);
      if (S.currentId !== workflow || S.lastAuditWorkflow !== workflow || S.token !== token || S.auditCursor !== cursor) return;
      const events = (answer && Array.isArray(answer.events) && answer.events) || [];
      const fragment = document.createDocumentFragment();
      if (!events.length && cursor === 0) fragment.append(node("li", "No events recorded for this workflow.", "muted empty-line"));
      for (const event of events) fragment.append(auditEntry(event));
      list.append(fragment);
      if (typeof answer.next_after === "number") S.auditCursor = answer.next_after;
      else if (events.length) S.auditCursor = events[events.length - 1].id;
      const more = typeof answer.has_more === "boolean" ? answer.has_more : events.length === AUDIT_PAGE;
      show("more-audit", more);
    } catch (error) {
      if (S.token === token) report(error);
    } finally {
      if (S.auditBusy === workflow) S.auditBusy = false;
      $("more-audit").disabled = false;
    }
  }

  viewLoaders.push((view) => {
    if (view === "audit") loadAudit(true).catch(() => {});
  });

  function bindAudit() {
    $("refresh-audit").addEventListener("click", () => loadAudit(true).catch(() => {}));
    $("more-audit").addEventListener("click", () => loadAudit(false).catch(() => {}));
  }

  // ---------------------------------------------------------------------------------------
  // Relationship graph

  const SVG_NS = "http://www.w3.org/2000/svg";
  const GRAPH_KINDS = { ioc: "Indicator", source: "Source", workflow: "Workflow", member: "Person", host: "Derived host" };
  const EDGE_LABELS = {
    in_workflow: "Included in workflow",
    observed_in: "Observed in source",
    source_of: "Source for workflow",
    reviewed_by: "Reviewed by",
    verified_by: "Independently verified by",
    url_host: "Host parsed from URL",
    email_domain: "Domain parsed from email",
  };
  const GRAPH_COLUMNS = { workflow: 90, source: 300, ioc: 580, host: 850, member: 1050 };
  const GRAPH_MAX_NODES = 500;
  const GRAPH_MAX_EDGES = 1500;
  const GRAPH_TIMEOUT_MS = 15000;
  const GRAPH_PROBE_EVERY_MS = 2000;
  const GRAPH_PROBE_TIMEOUT_MS = 12000;
  const GRAPH_OCCURRENCES_SHOWN = 30;
  const GRAPH_CONNECTIONS_SHOWN = 40;
  const GRAPH_DEFAULT_NOTICE = "Relationships use saved evidence and review records; they are not external enrichment.";

  function svg(tag, attributes = {}) {
    const element = document.createElementNS(SVG_NS, tag);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
    return element;
  }

  function edgeLabel(edge) {
    return EDGE_LABELS[edge.kind] || edge.label || edge.kind || "";
  }

  function graphNodeById(id) {
    return G.nodeMap ? G.nodeMap.get(id) : null;
  }

  graphSelectedIndicator = () => {
    const selected = G.selected ? graphNodeById(G.selected) : null;
    return selected && selected.kind === "ioc" ? selected.indicator_id || null : null;
  };

  // Pairs further apart than this are skipped by the repulsion.
  const GRAPH_REPULSION_REACH2 = 60000;
  // A grid cell is wider than the reach, so every pair within it lies in the same or an
  // adjacent cell; a widely spread map gets larger cells to keep the grid at most 64 × 64.
  const GRAPH_CELL = 250;
  const GRAPH_GRID_SIDE = 64;

  // Moves each node by its neighbours' repulsion within reach, nodes `order[from..to)` against
  // those of `order[from2..to2)` (the same range for the pairs within one cell).
  function graphRepel(xs, ys, mx, my, order, from, to, from2, to2) {
    for (let a = from; a < to; a += 1) {
      const i = order[a];
      const xi = xs[i];
      const yi = ys[i];
      let fx = 0;
      let fy = 0;
      for (let b = from === from2 ? a + 1 : from2; b < to2; b += 1) {
        const j = order[b];
        const dx = xi - xs[j] || 0.25;
        const dy = yi - ys[j] || 0.25;
        const square = dx * dx + dy * dy;
        if (square > GRAPH_REPULSION_REACH2) continue;
        const d2 = square < 90 ? 90 : square;
        const push = 1700 / d2;
        const strength = (push < 3 ? push : 3) / Math.sqrt(square);
        fx += dx * strength;
        fy += dy * strength;
        mx[j] -= dx * strength;
        my[j] -= dy * strength;
      }
      mx[i] += fx;
      my[i] += fy;
    }
  }

  // The start positions by kind column, then a bounded relaxation: repulsion between nearby
  // pairs, attraction along edges, and at most 6 units a step on each axis. The pairs within
  // reach are found through a grid of cells sorted each step, instead of trying all 124,750
  // pairs of 500 nodes: the layout runs once per load, mostly before the script engine has
  // optimised it, so every pair tried costs.
  function graphPositions(data, reuse) {
    const nodes = data.nodes;
    const count = nodes.length;
    const xs = new Float64Array(count);
    const ys = new Float64Array(count);
    const index = new Map();
    const perKind = new Map();
    nodes.forEach((item, i) => {
      const n = perKind.get(item.kind) || 0;
      perKind.set(item.kind, n + 1);
      const old = reuse ? reuse.get(item.id) : null;
      if (old) {
        xs[i] = old.x;
        ys[i] = old.y;
      } else {
        const column = GRAPH_COLUMNS[item.kind] === undefined ? 580 : GRAPH_COLUMNS[item.kind];
        xs[i] = column + 70 * Math.sin(2.4 * n);
        ys[i] = 80 + 48 * (n % 15) + 13 * Math.floor(n / 15);
      }
      index.set(item.id, i);
    });
    const links = [];
    for (const edge of data.edges) {
      const a = index.get(edge.source);
      const b = index.get(edge.target);
      if (a !== undefined && b !== undefined) links.push(a, b);
    }
    const mx = new Float64Array(count);
    const my = new Float64Array(count);
    const cellOf = new Int32Array(count);
    const order = new Int32Array(count);
    const starts = new Int32Array(GRAPH_GRID_SIDE * GRAPH_GRID_SIDE + 1);
    for (let step = 0; step < 24; step += 1) {
      mx.fill(0);
      my.fill(0);
      let minX = Infinity;
      let minY = Infinity;
      let maxX = -Infinity;
      let maxY = -Infinity;
      for (let i = 0; i < count; i += 1) {
        if (xs[i] < minX) minX = xs[i];
        if (xs[i] > maxX) maxX = xs[i];
        if (ys[i] < minY) minY = ys[i];
        if (ys[i] > maxY) maxY = ys[i];
      }
      const cell = Math.max(GRAPH_CELL, (maxX - minX) / (GRAPH_GRID_SIDE - 1), (maxY - minY) / (GRAPH_GRID_SIDE - 1));
      const columns = Math.min(GRAPH_GRID_SIDE, Math.floor((maxX - minX) / cell) + 1);
      const rows = Math.min(GRAPH_GRID_SIDE, Math.floor((maxY - minY) / cell) + 1);
      const cells = columns * rows;
      starts.fill(0, 0, cells + 1);
      for (let i = 0; i < count; i += 1) {
        const cx = Math.min(columns - 1, Math.floor((xs[i] - minX) / cell));
        const cy = Math.min(rows - 1, Math.floor((ys[i] - minY) / cell));
        cellOf[i] = cy * columns + cx;
        starts[cellOf[i] + 1] += 1;
      }
      for (let c = 0; c < cells; c += 1) starts[c + 1] += starts[c];
      const fill = starts.slice(0, cells);
      for (let i = 0; i < count; i += 1) order[fill[cellOf[i]]++] = i;
      for (let cy = 0; cy < rows; cy += 1) {
        for (let cx = 0; cx < columns; cx += 1) {
          const c = cy * columns + cx;
          const from = starts[c];
          const to = starts[c + 1];
          if (from === to) continue;
          graphRepel(xs, ys, mx, my, order, from, to, from, to);
          // Each pair of adjacent cells once: the next cell on this row and three on the next.
          if (cx + 1 < columns) graphRepel(xs, ys, mx, my, order, from, to, starts[c + 1], starts[c + 2]);
          if (cy + 1 < rows) {
            const below = c + columns;
            const left = cx > 0 ? below - 1 : below;
            const right = cx + 1 < columns ? below + 1 : below;
            graphRepel(xs, ys, mx, my, order, from, to, starts[left], starts[right + 1]);
          }
        }
      }
      for (let k = 0; k < links.length; k += 2) {
        const s = links[k];
        const t = links[k + 1];
        const vx = xs[t] - xs[s];
        const vy = ys[t] - ys[s];
        const distance = Math.sqrt(vx * vx + vy * vy) || 1;
        const force = Math.min(1.8, Math.max(-1, (distance - 150) * 0.004)) / distance;
        mx[s] += vx * force;
        my[s] += vy * force;
        mx[t] -= vx * force;
        my[t] -= vy * force;
      }
      for (let i = 0; i < count; i += 1) {
        xs[i] += Math.min(6, Math.max(-6, mx[i]));
        ys[i] += Math.min(6, Math.max(-6, my[i]));
      }
    }
    const positions = new Map();
    nodes.forEach((item, i) => positions.set(item.id, { x: xs[i], y: ys[i] }));
    return positions;
  }
  function graphNeedsRevisionProbe() {
    return Boolean(G.data && G.scope && G.scope.startsWith("team|") && syncRoom().workflowId);
  }

  function workflowFingerprint(list) {
    const pairs = ((list && list.workflows) || []).map((w) => [w.id, w.revision]);
    pairs.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
    return JSON.stringify(pairs);
  }

  async function loadGraph(reset = false, quiet = false, revisionBaseline) {
    if (!signedIn() || !S.currentId) return;
    const generation = ++G.request;
    const workflow = $("graph-scope").value === "team" ? null : S.currentId;
    const search = quiet ? G.query || "" : $("graph-search").value.trim();
    if (G.revisionController) G.revisionController.abort();
    if (G.controller) G.controller.abort();
    G.dirty = false;
    const request = deadline(GRAPH_TIMEOUT_MS);
    G.controller = request.controller;
    $("graph-refresh").disabled = true;
    setText("graph-summary", "Loading saved relationships…");
    const token = S.token;
    try {
      let baseline = revisionBaseline;
      if (baseline === undefined && !workflow && syncRoom().workflowId) {
        baseline = workflowFingerprint(await api("/api/workflows", { quiet: true, signal: request.signal }));
      }
      const query = new URLSearchParams({ limit: "250" });
      if (workflow) query.set("workflow_id", workflow);
      if (search) query.set("q", search);
      const answer = await api(`/api/graph?${query}`, { quiet, signal: request.signal });
      if (generation !== G.request || S.token !== token) return;
      const data = Object.assign({}, answer, {
        nodes: (Array.isArray(answer.nodes) ? answer.nodes : []).slice(0, GRAPH_MAX_NODES),
        edges: (Array.isArray(answer.edges) ? answer.edges : []).slice(0, GRAPH_MAX_EDGES),
      });
      const scope = `${workflow || "team"}|${search}`;
      const sameScope = scope === G.scope;
      G.positions = graphPositions(data, sameScope ? G.positions : null);
      G.scope = scope;
      G.query = search;
      G.data = data;
      G.nodeMap = new Map(data.nodes.map((item) => [item.id, item]));
      G.edgeMap = new Map(data.edges.map((edge) => [edge.id, edge]));
      G.revisionBaseline = baseline === undefined ? null : baseline;
      if (G.selected && !G.nodeMap.has(G.selected)) G.selected = null;
      if (G.selectedEdge && !G.edgeMap.has(G.selectedEdge)) G.selectedEdge = null;
      if (!sameScope || (G.focusConnections && !G.nodeMap.has(G.focusConnections))) G.focusConnections = null;
      renderGraph(reset || !sameScope);
      renderGraphDetail();
      let notice = typeof data.notice === "string" && data.notice ? data.notice : GRAPH_DEFAULT_NOTICE;
      if (data.truncated) {
        const t = data.truncation || {};
        notice += ` Limited view: ${formatNumber(t.omitted_iocs || 0)} indicators and ${formatNumber(t.omitted_edges || 0)} edges omitted; ${formatNumber(t.workflows_not_scanned || 0)} workflows not scanned.`;
        if (t.response_bytes_limited) notice += " The graph reached the response size limit; some evidence connections are omitted.";
        notice += " Choose a workflow or narrow the search to inspect a smaller set.";
      }
      setText("graph-notice", notice);
      if (workflow && data.workflow_id === S.currentId) markRemoteRevision(data.workflow_revision);
    } catch (error) {
      if (generation !== G.request || S.token !== token) return;
      G.dirty = true;
      if (request.timedOut()) {
        setText("graph-summary", "Graph request timed out. Refresh to retry.");
      } else {
        setText("graph-summary", "Graph could not be refreshed.");
        if (!quiet) report(error);
      }
    } finally {
      request.clear();
      if (generation === G.request) {
        G.controller = null;
        $("graph-refresh").disabled = false;
      }
    }
  }

  function shownGraph() {
    const data = G.data;
    const kind = $("graph-kind").value;
    const relation = $("graph-edge").value;
    let edges = relation ? data.edges.filter((edge) => edge.kind === relation) : data.edges;
    let shown;
    if (kind || G.focusConnections) {
      const seeds = new Set();
      if (G.focusConnections) seeds.add(G.focusConnections);
      else for (const item of data.nodes) if (item.kind === kind) seeds.add(item.id);
      shown = new Set(seeds);
      for (const edge of edges) {
        if (seeds.has(edge.source) || seeds.has(edge.target)) {
          shown.add(edge.source);
          shown.add(edge.target);
        }
      }
      if (relation) {
        const touching = new Set();
        for (const edge of edges) {
          if (shown.has(edge.source) && shown.has(edge.target)) {
            touching.add(edge.source);
            touching.add(edge.target);
          }
        }
        shown = touching;
      }
    } else if (relation) {
      shown = new Set();
      for (const edge of edges) {
        shown.add(edge.source);
        shown.add(edge.target);
      }
    } else {
      shown = new Set(data.nodes.map((item) => item.id));
    }
    edges = edges.filter((edge) => shown.has(edge.source) && shown.has(edge.target) && G.positions.has(edge.source) && G.positions.has(edge.target));
    const nodes = data.nodes.filter((item) => shown.has(item.id) && G.positions.has(item.id));
    return { nodes, edges };
  }

  function graphShape(item) {
    switch (item.kind) {
      case "source":
        return svg("rect", { x: -9, y: -8, width: 18, height: 16, rx: 2 });
      case "workflow":
        return svg("polygon", { points: "-13,0 -7,-11 7,-11 13,0 7,11 -7,11" });
      case "host":
        return svg("polygon", { points: "0,-10 10,0 0,10 -10,0" });
      case "member":
        return svg("circle", { r: 10 });
      default:
        return svg("circle", { r: 8 });
    }
  }

  function graphLabel(text) {
    const value = String(text || "");
    return value.length > 37 ? value.slice(0, 34) + "…" : value;
  }

  function renderGraph(fit = false) {
    const holder = $("graph-svg");
    // The canvas's shape is read before the new drawing is added, so that reading it does not
    // make the browser lay out hundreds of new elements at once and then again for the frame.
    const aspect = fit ? graphAspect() : 0;
    while (holder.firstChild) holder.firstChild.remove();
    if (!G.data) {
      G.visibleNodes = [];
      G.visibleEdges = [];
      show("graph-empty", false);
      return;
    }
    const { nodes, edges } = shownGraph();
    G.visibleNodes = nodes;
    G.visibleEdges = edges;
    const neighbours = new Set();
    const selected = G.selected;
    if (selected) {
      neighbours.add(selected);
      for (const edge of edges) {
        if (edge.source === selected) neighbours.add(edge.target);
        if (edge.target === selected) neighbours.add(edge.source);
      }
    }
    // Each line and node is a copy of one prepared element of its kind: copying is much cheaper
    // than making and dressing each of up to 2,000 elements one attribute at a time.
    const edgeLayer = svg("g", { class: "graph-edges" });
    const lineModel = svg("line", { tabindex: 0, role: "button", class: "graph-edge" });
    lineModel.append(svg("title"));
    for (const edge of edges) {
      const from = G.positions.get(edge.source);
      const to = G.positions.get(edge.target);
      const label = edgeLabel(edge);
      const line = lineModel.cloneNode(true);
      line.setAttribute("x1", from.x);
      line.setAttribute("y1", from.y);
      line.setAttribute("x2", to.x);
      line.setAttribute("y2", to.y);
      if (edge.id === G.selectedEdge) line.classList.add("selected");
      else if (selected && (edge.source === selected || edge.target === selected)) line.classList.add("neighbour");
      else if (selected) line.classList.add("dimmed");
      line.setAttribute("aria-label", label);
      line.dataset.edge = edge.id;
      line.firstChild.textContent = `${label} · select for evidence`;
      edgeLayer.append(line);
    }
    const nodeLayer = svg("g", { class: "graph-nodes" });
    const labels = $("graph-labels").checked;
    const nodeModels = new Map();
    for (const item of nodes) {
      const at = G.positions.get(item.id);
      const kind = GRAPH_KINDS[item.kind] ? item.kind : "other";
      let model = nodeModels.get(kind);
      if (!model) {
        model = svg("g", { tabindex: 0, role: "button", class: `graph-node kind-${kind}` });
        model.append(svg("title"), graphShape(item));
        if (labels) model.append(svg("text", { x: 14, y: 4 }));
        nodeModels.set(kind, model);
      }
      const group = model.cloneNode(true);
      group.setAttribute("transform", `translate(${at.x.toFixed(2)} ${at.y.toFixed(2)})`);
      if (item.state) group.classList.add(`state-${item.state}`);
      if (item.id === selected || item.id === G.focusConnections) group.classList.add("selected");
      if (selected && !neighbours.has(item.id)) group.classList.add("dimmed");
      group.dataset.node = item.id;
      const kindLabel = GRAPH_KINDS[item.kind] || item.kind || "";
      group.setAttribute("aria-label", `${item.label} (${kindLabel})`);
      group.firstChild.textContent = `${item.label}\n${kindLabel}${item.state ? ` · ${decisionLabel(item.state)}` : ""}`;
      if (labels) group.lastChild.textContent = graphLabel(item.label);
      nodeLayer.append(group);
    }
    holder.append(edgeLayer, nodeLayer);
    show("graph-empty", nodes.length === 0);
    const counts = G.data.counts || {};
    setText(
      "graph-summary",
      `${formatNumber(nodes.length)} entities · ${formatNumber(edges.length)} relationships · ${formatNumber(counts.shown_iocs || 0)} of ${formatNumber(counts.matched_iocs || 0)} matching indicators${G.focusConnections ? " · selected neighborhood" : ""}`
    );
    if (fit) fitGraph(aspect);
    else applyGraphCamera();
  }

  function applyGraphCamera() {
    const c = G.camera;
    $("graph-svg").setAttribute("viewBox", `${c.x} ${c.y} ${c.w} ${c.h}`);
  }

  function graphAspect() {
    const box = $("graph-svg").getBoundingClientRect();
    const aspect = box.width > 0 && box.height > 0 ? box.width / box.height : 1000 / 650;
    return Math.max(0.3, aspect);
  }

  function fitGraph(aspect = graphAspect()) {
    const nodes = G.visibleNodes || [];
    if (!nodes.length) {
      G.camera = { x: 0, y: 0, w: 1000, h: 650 };
      applyGraphCamera();
      return;
    }
    let minX = Infinity;
    let minY = Infinity;
    let maxX = -Infinity;
    let maxY = -Infinity;
    for (const item of nodes) {
      const at = G.positions.get(item.id);
      minX = Math.min(minX, at.x);
      minY = Math.min(minY, at.y);
      maxX = Math.max(maxX, at.x);
      maxY = Math.max(maxY, at.y);
    }
    const x = minX - 45;
    const y = minY - 45;
    const w = Math.max(300, maxX - x + 160);
    const h = Math.max(230, maxY - y + 80);
    const camera = { x, y, w, h };
    if (w / h < aspect) {
      const wider = h * aspect;
      camera.x = x - (wider - w) / 2;
      camera.w = wider;
    } else {
      const taller = w / aspect;
      camera.y = y - (taller - h) / 2;
      camera.h = taller;
    }
    G.camera = camera;
    applyGraphCamera();
  }

  function zoomGraph(factor, fx = 0.5, fy = 0.5) {
    const c = G.camera;
    const px = Math.min(1, Math.max(0, fx));
    const py = Math.min(1, Math.max(0, fy));
    const width = Math.min(20000, Math.max(120, c.w * factor));
    const ratio = width / c.w;
    const height = c.h * ratio;
    G.camera = { x: c.x + px * (c.w - width), y: c.y + py * (c.h - height), w: width, h: height };
    applyGraphCamera();
  }

  function selectGraphNode(id) {
    G.selected = id;
    G.selectedEdge = null;
    renderGraph();
    renderGraphDetail();
    requestSync();
  }

  function selectGraphEdge(id) {
    G.selectedEdge = id;
    G.selected = null;
    renderGraph();
    renderGraphDetail();
  }

  function clearGraphSelection() {
    if (!G.selected && !G.selectedEdge) return;
    G.selected = null;
    G.selectedEdge = null;
    renderGraph();
    renderGraphDetail();
    requestSync();
  }

  // The workflow an indicator node opens in: its own, else the selected one when it holds the
  // indicator, else the first that does.
  function graphNodeWorkflow(item) {
    if (item.workflow_id) return item.workflow_id;
    const listed = (item.details && Array.isArray(item.details.workflow_ids) && item.details.workflow_ids) || [];
    if (S.currentId && listed.includes(S.currentId)) return S.currentId;
    return listed[0] || null;
  }

  async function revealInWorkflow(workflow, indicatorId) {
    if (S.currentId !== workflow || !S.detail) {
      const loaded = await selectWorkflow(workflow);
      if (!loaded) return false;
    }
    setView("review");
    focusIndicator(indicatorId, true);
    return true;
  }

  function graphJson(value) {
    return node("pre", JSON.stringify(value === undefined ? null : value, null, 2), "code");
  }

  function renderGraphDetail() {
    const holder = $("graph-detail");
    const fragment = document.createDocumentFragment();
    const data = G.data;
    const edge = G.selectedEdge && G.edgeMap ? G.edgeMap.get(G.selectedEdge) : null;
    const item = G.selected ? graphNodeById(G.selected) : null;
    if (!data) {
      fragment.append(node("p", "Load a graph to inspect its evidence.", "muted"));
    } else if (edge) {
      const from = graphNodeById(edge.source);
      const to = graphNodeById(edge.target);
      fragment.append(
        node("h4", edgeLabel(edge)),
        node("p", `${from ? from.label : edge.source} → ${to ? to.label : edge.target}`, "mono-small"),
        node("h5", "Recorded evidence"),
        graphJson(edge.evidence)
      );
      if (edge.kind === "url_host" || edge.kind === "email_domain") {
        fragment.append(
          node("p", "This host/domain is parsed from the source value. It is not a DNS lookup or proof of infrastructure ownership.", "help")
        );
      }
    } else if (!item) {
      fragment.append(
        node("p", "Select an entity or an edge. Lines represent recorded evidence, review attribution, or a labeled parsed component.", "muted")
      );
    } else {
      const details = item.details && typeof item.details === "object" ? item.details : {};
      fragment.append(node("p", GRAPH_KINDS[item.kind] || item.kind || "", "graph-detail-kind"), node("h4", item.label, "graph-detail-label"));
      const actions = node("div", null, "row-buttons");
      actions.append(button("Copy value", () => copy(item.label, "Value copied.")));
      actions.append(
        button(G.focusConnections === item.id ? "Show all" : "Focus connections", () => {
          G.focusConnections = G.focusConnections === item.id ? null : item.id;
          renderGraph(true);
          renderGraphDetail();
        })
      );
      const workflow = item.kind === "ioc" && item.indicator_id ? graphNodeWorkflow(item) : null;
      if (workflow) {
        actions.append(
          button("Open review", () => {
            revealInWorkflow(workflow, item.indicator_id).catch((error) => report(error));
          })
        );
        actions.append(
          button("Discuss IOC", () => {
            revealInWorkflow(workflow, item.indicator_id)
              .then((shown) => {
                if (shown) discussIndicator(item.indicator_id);
              })
              .catch((error) => report(error));
          })
        );
      }
      fragment.append(actions);
      if (item.kind === "host") {
        fragment.append(
          node("p", "Derived from a URL or email. This is a parsed relationship, not external enrichment or an ownership claim.", "help")
        );
      }
      const decisions = Array.isArray(details.decisions) ? details.decisions : [];
      const occurrences = Array.isArray(details.occurrences) ? details.occurrences : [];
      for (const decision of decisions) {
        const box = node("div", null, "graph-decision");
        append(
          box,
          node("p", `${decisionLabel(decision.state)} · ${decision.workflow_id}`, `state-${decision.state || "none"}`),
          node("p", `Reviewed by ${decision.actor_name || "unattributed"} · ${dateTime(decision.updated_at)}`, "muted"),
          decision.reason ? node("p", decision.reason) : null,
          decision.verifier_id || decision.verifier_name
            ? node(
                "p",
                `Verified by ${decision.verifier_name || String(decision.verifier_id).slice(0, 12)} · ${dateTime(decision.verified_at)}`,
                "muted"
              )
            : null
        );
        fragment.append(box);
      }
      if (occurrences.length) {
        const total = typeof details.occurrence_count === "number" ? details.occurrence_count : occurrences.length;
        fragment.append(node("h5", `Source evidence · ${formatNumber(total)} occurrences`));
        for (const occurrence of occurrences.slice(0, GRAPH_OCCURRENCES_SHOWN)) {
          const box = node("div", null, "observation");
          const raw = node("details", null, "collapsible");
          append(
            raw,
            node("summary", "Source digest and raw match"),
            node("p", `SHA-256 ${occurrence.source_sha256 || ""}`, "mono-small"),
            node("p", occurrence.raw || "", "mono-small")
          );
          append(
            box,
            node("p", occurrence.source_name || "", "observation-source"),
            node("p", `${occurrence.workflow_id || ""} · ${occurrence.location || ""}`, "muted mono-small"),
            node("p", occurrence.context || occurrence.raw || "", "observation-context"),
            raw
          );
          fragment.append(box);
        }
        if (occurrences.length > GRAPH_OCCURRENCES_SHOWN) {
          fragment.append(node("p", "Showing 30 occurrences. Open the workflow evidence panel for further review.", "help"));
        }
      }
      if (!decisions.length && !occurrences.length) {
        fragment.append(node("h5", "Saved metadata"), graphJson(details));
      }
      const connections = data.edges.filter((e) => e.source === item.id || e.target === item.id);
      fragment.append(node("h5", `Connections · ${formatNumber(connections.length)}`));
      const list = node("div", null, "graph-connections");
      for (const connection of connections.slice(0, GRAPH_CONNECTIONS_SHOWN)) {
        const other = graphNodeById(connection.source === item.id ? connection.target : connection.source);
        list.append(
          button(`${edgeLabel(connection)}: ${other ? other.label : "entity"}`, () => selectGraphEdge(connection.id), "small quiet")
        );
      }
      fragment.append(list);
    }
    empty(holder).append(fragment);
  }

  function graphChangedFromSync(answer, room) {
    const data = G.data;
    if (!data) return false;
    const scopeWorkflow = G.scope ? G.scope.slice(0, G.scope.indexOf("|")) : "team";
    const scoped = scopeWorkflow !== "team";
    const loaded = scoped && data.workflow_id === scopeWorkflow && typeof data.workflow_revision === "number" ? data.workflow_revision : -1;
    if (scoped && room.workflowId === scopeWorkflow && typeof answer.workflow_revision === "number" && answer.workflow_revision > loaded) {
      return true;
    }
    const members = new Set();
    for (const item of data.nodes) if (item.kind === "member" && item.details && item.details.user_id) members.add(item.details.user_id);
    for (const event of Array.isArray(answer.activity) ? answer.activity : []) {
      const action = typeof event.action === "string" ? event.action : "";
      if (action === "user.change_role" || action === "user.revoke") {
        const user = event.details && event.details.user_id;
        if (user && members.has(user)) return true;
        continue;
      }
      if (!event.workflow_id || !/^(workflow|review|release)\./u.test(action)) continue;
      if (!scoped) return true;
      if (event.workflow_id === scopeWorkflow && typeof event.revision === "number" && event.revision > loaded) return true;
    }
    return false;
  }

  async function probeGraphRevisions() {
    const now = Date.now();
    if (!G.data || G.controller || G.revisionController || now - G.revisionProbeAt < GRAPH_PROBE_EVERY_MS) return;
    G.revisionProbeAt = now;
    const request = deadline(GRAPH_PROBE_TIMEOUT_MS);
    G.revisionController = request.controller;
    const token = S.token;
    const generation = G.request;
    let fingerprint;
    try {
      fingerprint = workflowFingerprint(await api("/api/workflows", { quiet: true, signal: request.signal }));
    } catch (error) {
      if (S.token === token && generation === G.request && G.revisionController === request.controller) {
        setText(
          "graph-summary",
          request.timedOut()
            ? "Graph revision check timed out. The last loaded graph is still shown; Refresh retries now."
            : "Graph revision check failed. The last loaded graph is still shown; Refresh retries now."
        );
      }
      return;
    } finally {
      request.clear();
      if (G.revisionController === request.controller) G.revisionController = null;
    }
    if (S.token !== token || generation !== G.request) return;
    if (fingerprint !== G.revisionBaseline) {
      G.dirty = true;
      await loadGraph(false, true, fingerprint);
    }
  }

  syncAppliedHooks.push((answer, room) => {
    if (S.view !== "graph" || $("graph-view").hidden) return;
    if (graphChangedFromSync(answer, room)) G.dirty = true;
    if (G.dirty) {
      if (!G.controller) loadGraph(false, true).catch(() => {});
    } else if (graphNeedsRevisionProbe()) {
      probeGraphRevisions().catch(() => {});
    }
  });

  viewLoaders.push((view) => {
    if (view === "graph") loadGraph(false, false).catch(() => {});
  });

  signOutHooks.push(() => {
    resetGraph();
    renderGraph();
    renderGraphDetail();
    setText("graph-summary", "Load a graph to inspect relationships.");
  });

  function bindGraph() {
    $("graph-search-form").addEventListener("submit", (event) => {
      event.preventDefault();
      loadGraph(true).catch(() => {});
    });
    $("graph-scope").addEventListener("change", () => loadGraph(true).catch(() => {}));
    $("graph-refresh").addEventListener("click", () => loadGraph(false).catch(() => {}));
    for (const id of ["graph-kind", "graph-edge"]) {
      $(id).addEventListener("change", () => {
        G.focusConnections = null;
        renderGraph(true);
        renderGraphDetail();
      });
    }
    $("graph-labels").addEventListener("change", () => renderGraph());
    $("graph-zoom-in").addEventListener("click", () => zoomGraph(0.8));
    $("graph-zoom-out").addEventListener("click", () => zoomGraph(1.25));
    $("graph-fit").addEventListener("click", () => fitGraph());
    const area = $("graph-svg");
    const hit = (target) => {
      const element = target && target.closest ? target.closest("[data-node], [data-edge]") : null;
      return element && area.contains(element) ? element : null;
    };
    const choose = (element) => {
      if (element.dataset.node) selectGraphNode(element.dataset.node);
      else selectGraphEdge(element.dataset.edge);
    };
    area.addEventListener("click", (event) => {
      const element = hit(event.target);
      if (element) choose(element);
    });
    area.addEventListener("keydown", (event) => {
      const element = hit(event.target);
      if (element) {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          choose(element);
        }
        return;
      }
      if (event.target !== area) return;
      const c = G.camera;
      const pans = { ArrowLeft: [-0.1, 0], ArrowRight: [0.1, 0], ArrowUp: [0, -0.1], ArrowDown: [0, 0.1] };
      if (event.key === "+" || event.key === "=") zoomGraph(0.8);
      else if (event.key === "-") zoomGraph(1.25);
      else if (event.key === "f") fitGraph();
      else if (pans[event.key]) {
        G.camera = { ...c, x: c.x + pans[event.key][0] * c.w, y: c.y + pans[event.key][1] * c.h };
        applyGraphCamera();
      } else return;
      event.preventDefault();
    });
    area.addEventListener(
      "wheel",
      (event) => {
        event.preventDefault();
        const box = area.getBoundingClientRect();
        const fx = box.width ? (event.clientX - box.left) / box.width : 0.5;
        const fy = box.height ? (event.clientY - box.top) / box.height : 0.5;
        zoomGraph(event.deltaY > 0 ? 1.13 : 0.885, fx, fy);
      },
      { passive: false }
    );
    area.addEventListener("pointerdown", (event) => {
      if (event.button !== 0 || hit(event.target)) return;
      area.setPointerCapture(event.pointerId);
      G.drag = { id: event.pointerId, x: event.clientX, y: event.clientY, moved: 0 };
    });
    area.addEventListener("pointermove", (event) => {
      const drag = G.drag;
      if (!drag || drag.id !== event.pointerId) return;
      const box = area.getBoundingClientRect();
      const dx = event.clientX - drag.x;
      const dy = event.clientY - drag.y;
      drag.x = event.clientX;
      drag.y = event.clientY;
      drag.moved += Math.abs(dx) + Math.abs(dy);
      const c = G.camera;
      const scale = box.width ? c.w / box.width : 1;
      G.camera = { ...c, x: c.x - dx * scale, y: c.y - dy * scale };
      applyGraphCamera();
    });
    const release = (event) => {
      const drag = G.drag;
      if (!drag || drag.id !== event.pointerId) return;
      G.drag = null;
      if (area.hasPointerCapture(event.pointerId)) area.releasePointerCapture(event.pointerId);
      if (event.type === "pointerup" && drag.moved <= 3) clearGraphSelection();
    };
    area.addEventListener("pointerup", release);
    area.addEventListener("pointercancel", release);
  }

  // ---------------------------------------------------------------------------------------
  // Workflow configuration, snapshot import and import issues

  const MAX_CONFIG_FILE_BYTES = 16 * 1024 * 1024;
  const MAX_ISSUES_SHOWN = 500;

  function defaultConfig() {
    return {
      schema_version: 1,
      id: "",
      name: "",
      profile: {
        schema_version: 1,
        id: "default",
        name: "Standard review",
        allowed_types: TYPES.slice(),
        warning_lists: [],
        require_reason_for_warnings: true,
        require_all_reviewed: true,
        export: {
          defang: true,
          columns: [
            { field: "type", heading: "type" },
            { field: "value", heading: "indicator" },
            { field: "decision", heading: "decision" },
            { field: "reason", heading: "reason" },
            { field: "sources", heading: "sources" },
          ],
        },
      },
      sources: [
        {
          id: "intake",
          format: "csv",
          complete_snapshot: true,
          mapping: { value_field: "indicator", type_field: "type", fixed_kind: null },
        },
      ],
      policy: {
        client_id: "default",
        ttl_days: 30,
        max_removal_percent: 25,
        allow_empty: false,
        require_separate_publisher: true,
        require_reason_for_kept: true,
        block_import_issues: true,
      },
    };
  }

  function mappingDescription(source) {
    if (!source || source.format === "text") return "Extract supported indicators from all text.";
    const mapping = source.mapping;
    if (!mapping) return "Explicit indicator mapping required.";
    let text = mapping.fixed_kind
      ? `Value: ${mapping.value_field} · Fixed type: ${mapping.fixed_kind}`
      : `Value: ${mapping.value_field} · Type: ${mapping.type_field}`;
    if (source.format === "json") text += " · Top-level array of objects";
    if (source.format === "csv") text += " · Header row required";
    return text;
  }

  function renderConfiguration() {
    const config = (S.detail && S.detail.config) || null;
    const summary = $("config-summary");
    const sources = $("config-sources");
    empty(summary);
    empty(sources);
    setText("config-json", config ? JSON.stringify(config, null, 2) : "");
    if (!config) return;
    const policy = config.policy || {};
    const profile = config.profile || {};
    const rows = [
      ["Workflow ID", config.id],
      ["Client / collection", policy.client_id],
      ["Revision", String(S.detail.revision)],
      ["Validity", `${policy.ttl_days} days`],
      ["Withdrawal limit", `${policy.max_removal_percent}% of the previous release`],
      [
        "Publication approval",
        "Publishers and Administrators may approve and publish their own work. Reviewers submit for approval.",
      ],
      ["Reasons for kept entries", policy.require_reason_for_kept ? "Required" : "Flagged entries follow the profile’s rule"],
      ["Unreviewed entries", profile.require_all_reviewed ? "Block publication" : "Omitted from active output"],
      ["Import issues", policy.block_import_issues ? "Block publication" : "Retained for review"],
      ["Empty release", policy.allow_empty ? "Allowed, subject to withdrawal limits" : "Blocked"],
      ["Warninglists", `${(profile.warning_lists || []).length} configured`],
      ["Allowed types", (profile.allowed_types || []).join(", ")],
    ];
    const fragment = document.createDocumentFragment();
    for (const [label, value] of rows) append(fragment, node("dt", label), node("dd", value));
    summary.append(fragment);
    const body = document.createDocumentFragment();
    for (const source of config.sources || []) {
      const tr = node("tr");
      append(
        tr,
        node("td", source.id, "mono-small"),
        node("td", String(source.format || "").toUpperCase()),
        node("td", mappingDescription(source))
      );
      body.append(tr);
    }
    sources.append(body);
  }

  renderHooks.push(renderConfiguration);
  viewLoaders.push((view) => {
    if (view === "configuration") renderConfiguration();
  });

  // The id of a new workflow follows its name until the id is typed into.
  let idFollowsName = false;

  function idFromName(name) {
    return lower(name)
      .replace(/[^a-z0-9_.-]+/gu, "-")
      .replace(/^-+|-+$/gu, "")
      .slice(0, 100);
  }

  function labelled(labelText, control) {
    const wrapper = node("label", null, "source-field");
    append(wrapper, node("span", labelText), control);
    return wrapper;
  }

  function sourceEditor(source) {
    const row = node("div", null, "source-row");
    const id = node("input");
    id.type = "text";
    id.required = true;
    id.maxLength = 128;
    id.pattern = "[A-Za-z0-9_.\\-]+";
    id.spellcheck = false;
    id.value = source.id || "";
    id.dataset.field = "id";
    const format = node("select");
    format.dataset.field = "format";
    for (const [value, text] of [
      ["text", "Text"],
      ["csv", "CSV"],
      ["json", "JSON array"],
    ]) {
      const option = node("option", text);
      option.value = value;
      format.append(option);
    }
    format.value = ["text", "csv", "json"].includes(source.format) ? source.format : "csv";
    const mapping = source.mapping || {};
    const supplied = node("select");
    supplied.dataset.field = "supplied";
    for (const [value, text] of [
      ["column", "Type column"],
      ["fixed", "Fixed type"],
    ]) {
      const option = node("option", text);
      option.value = value;
      supplied.append(option);
    }
    supplied.value = mapping.fixed_kind ? "fixed" : "column";
    const valueField = node("input");
    valueField.type = "text";
    valueField.maxLength = 256;
    valueField.dataset.field = "value_field";
    valueField.value = mapping.value_field || "indicator";
    const typeField = node("input");
    typeField.type = "text";
    typeField.maxLength = 256;
    typeField.dataset.field = "type_field";
    typeField.value = mapping.type_field || "type";
    const fixedKind = node("select");
    fixedKind.dataset.field = "fixed_kind";
    for (const kind of TYPES) {
      const option = node("option", kind.toUpperCase());
      option.value = kind;
      fixedKind.append(option);
    }
    fixedKind.value = TYPES.includes(mapping.fixed_kind) ? mapping.fixed_kind : "domain";
    const suppliedLabel = labelled("Type supplied by", supplied);
    const valueLabel = labelled("Indicator field", valueField);
    const typeLabel = labelled("Type field", typeField);
    const fixedLabel = labelled("Indicator type", fixedKind);
    const remove = button("Remove", () => row.remove(), "small quiet");
    const refresh = () => {
      const text = format.value === "text";
      suppliedLabel.hidden = text;
      valueLabel.hidden = text;
      typeLabel.hidden = text || supplied.value !== "column";
      fixedLabel.hidden = text || supplied.value !== "fixed";
      valueField.required = !text;
      typeField.required = !text && supplied.value === "column";
    };
    format.addEventListener("change", refresh);
    supplied.addEventListener("change", refresh);
    append(row, labelled("Source ID", id), labelled("Format", format), suppliedLabel, valueLabel, typeLabel, fixedLabel, remove);
    refresh();
    return row;
  }

  function readSourceRow(row) {
    const get = (name) => row.querySelector(`[data-field="${name}"]`).value;
    const format = get("format");
    const source = { id: get("id").trim(), format, complete_snapshot: true, mapping: null };
    if (format !== "text") {
      const fixed = get("supplied") === "fixed";
      source.mapping = {
        value_field: get("value_field").trim(),
        type_field: fixed ? null : get("type_field").trim(),
        fixed_kind: fixed ? get("fixed_kind") : null,
      };
    }
    return source;
  }

  function populateConfig(config) {
    if (
      !config ||
      typeof config !== "object" ||
      !Array.isArray(config.sources) ||
      !config.profile ||
      typeof config.profile !== "object" ||
      !config.policy ||
      typeof config.policy !== "object"
    ) {
      throw new Error("Configuration must contain profile, sources, and policy objects.");
    }
    S.configBase = clone(config);
    const policy = config.policy;
    const profile = config.profile;
    $("config-name").value = config.name || "";
    $("config-id").value = config.id || "";
    $("config-client").value = policy.client_id || "default";
    $("config-ttl").value = String(policy.ttl_days ?? 30);
    $("config-removal").value = String(policy.max_removal_percent ?? 25);
    $("config-keep-reason").checked = policy.require_reason_for_kept !== false;
    $("config-issues").checked = policy.block_import_issues !== false;
    $("config-empty").checked = policy.allow_empty === true;
    $("config-warnings").checked = profile.require_reason_for_warnings !== false;
    $("config-reviewed").checked = profile.require_all_reviewed !== false;
    const rows = empty($("config-source-rows"));
    for (const source of config.sources) rows.append(sourceEditor(source));
    $("config-advanced").value = JSON.stringify(config, null, 2);
    S.advancedDirty = false;
  }

  function readConfig() {
    const config = clone(S.configBase || defaultConfig());
    config.schema_version = 1;
    config.id = $("config-id").value.trim();
    config.name = $("config-name").value.trim();
    config.policy = Object.assign({}, config.policy, {
      client_id: $("config-client").value.trim(),
      ttl_days: Number($("config-ttl").value),
      max_removal_percent: Number($("config-removal").value),
      allow_empty: $("config-empty").checked,
      require_reason_for_kept: $("config-keep-reason").checked,
      block_import_issues: $("config-issues").checked,
    });
    config.profile = Object.assign({}, config.profile, {
      require_reason_for_warnings: $("config-warnings").checked,
      require_all_reviewed: $("config-reviewed").checked,
    });
    const rows = Array.from($("config-source-rows").querySelectorAll(".source-row"));
    if (!rows.length) throw new Error("Add at least one complete-snapshot source.");
    config.sources = rows.map(readSourceRow);
    const ids = config.sources.map((source) => source.id);
    if (new Set(ids).size !== ids.length) throw new Error("Each source needs a unique ID.");
    if (S.editingConfig && config.id !== S.detail.config.id) throw new Error("An existing workflow’s ID cannot be changed.");
    return config;
  }

  function openConfig(editing) {
    if (!isAdmin()) return;
    S.editingConfig = Boolean(editing && S.detail);
    S.configRevision = S.editingConfig ? S.detail.revision : null;
    setText("config-error", "");
    try {
      populateConfig(S.editingConfig ? S.detail.config : defaultConfig());
    } catch (error) {
      showNotice(error.message, "error");
      return;
    }
    $("config-id").readOnly = S.editingConfig;
    idFollowsName = !S.editingConfig;
    const title = S.editingConfig ? "Edit workflow configuration" : "Create workflow";
    setText("config-dialog-title", title);
    setText("save-config", S.editingConfig ? "Save configuration" : "Create workflow");
    setText(
      "config-edit-note",
      S.editingConfig
        ? `Based on revision ${S.configRevision}. Import a new snapshot after saving.`
        : "Source IDs and the workflow ID remain stable across imports."
    );
    updatePermissions();
    showDialog("config-dialog");
    $("config-name").focus();
  }

  function applyConfigJson() {
    setText("config-error", "");
    let config;
    try {
      config = JSON.parse($("config-advanced").value);
    } catch (error) {
      setText("config-error", error.message);
      return;
    }
    if (S.editingConfig && config && config.id !== S.detail.config.id) {
      setText("config-error", "Keep the existing workflow ID when editing configuration.");
      return;
    }
    try {
      populateConfig(config);
    } catch (error) {
      setText("config-error", error.message);
    }
  }

  function syncConfigJson() {
    setText("config-error", "");
    try {
      $("config-advanced").value = JSON.stringify(readConfig(), null, 2);
      S.advancedDirty = false;
    } catch (error) {
      setText("config-error", error.message);
    }
  }

  async function readTextFile(file) {
    const bytes = await file.arrayBuffer();
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  }

  async function importConfigFile() {
    const input = $("config-file");
    const file = input.files && input.files[0];
    setText("config-error", "");
    try {
      if (!file) return;
      if (file.size > MAX_CONFIG_FILE_BYTES) throw new Error("Configuration file exceeds 16 MiB.");
      const config = JSON.parse(await readTextFile(file));
      if (S.editingConfig && config && config.id !== S.detail.config.id) {
        throw new Error("Imported configuration must keep this workflow’s ID.");
      }
      populateConfig(config);
    } catch (error) {
      setText("config-error", error.message);
    } finally {
      input.value = "";
    }
  }

  async function saveConfiguration(event) {
    event.preventDefault();
    setText("config-error", "");
    if (S.advancedDirty) {
      setText(
        "config-error",
        "Apply the edited JSON before saving, or update JSON from the form to discard those JSON edits."
      );
      return;
    }
    let config;
    try {
      config = readConfig();
    } catch (error) {
      setText("config-error", error.message);
      return;
    }
    const editing = S.editingConfig;
    const revision = S.configRevision;
    await mutation(async () => {
      const detail = editing
        ? await api(workflowPath("", config.id), {
            method: "PUT",
            body: { expected_revision: revision, config },
            large: true,
          })
        : await api("/api/workflows", { method: "POST", body: { config }, large: true });
      closeDialog("config-dialog", true);
      S.requestId += 1;
      S.currentId = detail.config.id;
      S.selected = new Set();
      S.focusId = null;
      S.bulkDraftKey = "";
      acceptDetail(detail);
      show("welcome", false);
      show("workflow", true);
      setView(editing ? "configuration" : "review");
      settleRoom();
      await loadWorkflows().catch(() => {});
      showNotice(
        editing
          ? "Configuration saved. Import a complete snapshot to review against the new policy."
          : "Workflow created. Import the first complete snapshot to begin review."
      );
    }, "config-error");
  }

  function configPermissions() {
    const admin = signedIn() && isAdmin();
    setDisabledReason(
      "edit-config",
      !admin
        ? "An administrator edits workflow configuration."
        : S.mutating
          ? "Wait for the current change to finish."
          : S.stale
            ? "This workflow changed. Reload the current revision and inspect it before making another change."
            : ""
    );
    setDisabledReason(
      "save-config",
      !admin
        ? "An administrator edits workflow configuration."
        : S.mutating
          ? "Wait for the current change to finish."
          : S.editingConfig && S.stale
            ? "This workflow changed. Reload the current revision and inspect it before making another change."
            : ""
    );
    setDisabledReason(
      "prepare-button",
      !canReview()
        ? "A Reviewer, Publisher, or Administrator imports snapshots."
        : S.mutating
          ? "Wait for the current change to finish."
          : S.stale
            ? "This workflow changed. Reload the current revision and inspect it before making another change."
            : ""
    );
  }

  permissionHooks.push(configPermissions);

  // Snapshot import: one record per configured source, filled by a file, pasted text or the
  // confirmation that it is empty.
  const ACCEPTS = {
    text: ".txt,.log,.md,.csv,.json,text/plain",
    csv: ".csv,text/csv",
    json: ".json,application/json",
  };

  function openImport() {
    if (!canReview() || !S.detail || S.stale) return;
    S.importRevision = S.detail.revision;
    S.importWorkflow = S.currentId;
    setText("import-error", "");
    setText("import-revision", `Based on revision ${S.importRevision}`);
    const sources = (S.detail.config && S.detail.config.sources) || [];
    S.imports = sources.map((source) => ({ source, content: null, provided: false }));
    const holder = empty($("import-sources"));
    for (const record of S.imports) holder.append(importSection(record));
    showDialog("import-dialog");
  }

  function importSection(record) {
    const source = record.source;
    const box = node("section", null, "import-source");
    const head = node("div", null, "import-head");
    append(head, node("h3", source.id), node("span", `${String(source.format).toUpperCase()} · complete snapshot`, "muted"));
    box.append(head, node("p", mappingDescription(source), "help"));
    const file = node("input");
    file.type = "file";
    file.accept = ACCEPTS[source.format] || ACCEPTS.text;
    file.setAttribute("aria-label", `Choose file for ${source.id}`);
    const chooser = node("label", null, "file-button");
    append(chooser, node("span", "Choose file"), file);
    const line = node("span", "No file selected", "muted file-line");
    const paste = node("details", null, "collapsible");
    const pasted = node("textarea");
    pasted.rows = 5;
    pasted.spellcheck = false;
    pasted.setAttribute("aria-label", `Paste contents of ${source.id}`);
    append(paste, node("summary", "Paste contents instead"), pasted);
    const emptyBox = node("input");
    emptyBox.type = "checkbox";
    const emptyLabel = node("label", null, "check");
    append(emptyLabel, emptyBox, document.createTextNode(" Confirm this source is intentionally empty"));
    const row = node("div", null, "row-buttons");
    append(row, chooser, line);
    box.append(row, paste, emptyLabel);

    const refuse = (message) => {
      record.content = null;
      record.provided = false;
      file.value = "";
      line.textContent = "No file selected";
      setText("import-error", message);
    };
    file.addEventListener("change", async () => {
      const chosen = file.files && file.files[0];
      if (!chosen) return;
      setText("import-error", "");
      if (chosen.size > MAX_INPUT_BYTES) {
        refuse(`${chosen.name} exceeds the 20 MiB input limit.`);
        return;
      }
      try {
        record.content = await readTextFile(chosen);
        record.provided = true;
        line.textContent = `${chosen.name} · ${formatNumber(chosen.size)} bytes`;
        pasted.value = "";
        emptyBox.checked = false;
      } catch (error) {
        refuse(`Could not read ${chosen.name} as UTF-8. ${error.message}`);
      }
    });
    pasted.addEventListener("input", () => {
      record.content = pasted.value;
      record.provided = pasted.value !== "";
      file.value = "";
      line.textContent = pasted.value ? "Using pasted contents" : "No contents supplied";
      emptyBox.checked = false;
    });
    emptyBox.addEventListener("change", () => {
      if (emptyBox.checked) {
        record.content = "";
        record.provided = true;
        file.value = "";
        pasted.value = "";
        line.textContent = "Intentionally empty complete snapshot";
      } else {
        record.content = null;
        record.provided = false;
        line.textContent = "No file selected";
      }
    });
    return box;
  }

  async function prepareSnapshot(event) {
    event.preventDefault();
    setText("import-error", "");
    const missing = S.imports.filter((record) => !record.provided).map((record) => record.source.id);
    if (missing.length) {
      setText("import-error", `Supply every configured source, or confirm it is empty: ${missing.join(", ")}.`);
      return;
    }
    const encoder = new TextEncoder();
    let total = 0;
    const inputs = S.imports.map((record) => {
      total += encoder.encode(record.content).length;
      return { name: record.source.id, content: record.content, format: record.source.format };
    });
    if (total > MAX_INPUT_BYTES) {
      setText("import-error", "Combined source contents exceed 20 MiB.");
      return;
    }
    const workflow = S.importWorkflow;
    const revision = S.importRevision;
    await mutation(async () => {
      const detail = await api(workflowPath("/prepare", workflow), {
        method: "POST",
        body: { expected_revision: revision, inputs },
        large: true,
      });
      closeDialog("import-dialog", true);
      if (S.currentId === workflow) {
        S.selected = new Set();
        S.focusId = null;
        S.page = 0;
        S.bulkDraftKey = "";
        acceptDetail(detail);
        setView("review");
      }
      loadWorkflows().catch(() => {});
      const changes = (detail.run && detail.run.changes) || [];
      const added = changes.filter((c) => c.kind === "new").length;
      const changed = changes.filter((c) => c.kind === "evidence_changed").length;
      showNotice(
        `Snapshot prepared: ${formatNumber(added)} new, ${formatNumber(changed)} with changed evidence. Review pending entries and publication checks.`
      );
    }, "import-error");
  }

  function showIssues() {
    const issues = (S.detail && S.detail.run && S.detail.run.review && S.detail.run.review.issues) || [];
    const holder = empty($("issues-list"));
    const fragment = document.createDocumentFragment();
    if (!issues.length) fragment.append(node("p", "No import issues were reported for the current snapshot.", "muted"));
    for (const issue of issues.slice(0, MAX_ISSUES_SHOWN)) {
      const item = node("div", null, "issue");
      append(
        item,
        node("p", issue.message),
        node("p", `${issue.source_name} · ${issue.location}`, "muted mono-small"),
        node("pre", issue.raw, "mono-small")
      );
      fragment.append(item);
    }
    if (issues.length > MAX_ISSUES_SHOWN) {
      fragment.append(
        node(
          "p",
          `Showing the first 500 of ${formatNumber(issues.length)} issues. Correct the source mapping or content and import again.`,
          "warning-line"
        )
      );
    }
    holder.append(fragment);
    showDialog("issues-dialog");
  }

  function bindConfiguration() {
    $("download-config").addEventListener("click", () => {
      if (S.detail) downloadJson(S.detail.config, `${safeName(S.detail.config.id)}-workflow.json`);
    });
    $("edit-config").addEventListener("click", () => openConfig(true));
    newWorkflowHooks.push(() => openConfig(false));
    $("config-name").addEventListener("input", () => {
      if (idFollowsName) $("config-id").value = idFromName($("config-name").value);
    });
    $("config-id").addEventListener("input", () => {
      idFollowsName = false;
    });
    $("add-source").addEventListener("click", () =>
      $("config-source-rows").append(
        sourceEditor({ id: "", format: "csv", mapping: { value_field: "indicator", type_field: "type", fixed_kind: null } })
      )
    );
    $("config-advanced").addEventListener("input", () => {
      S.advancedDirty = true;
    });
    $("apply-config-json").addEventListener("click", applyConfigJson);
    $("sync-config-json").addEventListener("click", syncConfigJson);
    $("config-file").addEventListener("change", importConfigFile);
    $("config-form").addEventListener("submit", saveConfiguration);
    $("import-form").addEventListener("submit", prepareSnapshot);
    for (const id of ["import-button", "first-import-button"]) $(id).addEventListener("click", openImport);
  }

  // ---------------------------------------------------------------------------------------
  // Administration: the admin center and the member directory

  function activePeople() {
    return S.members.filter((m) => !m.revoked_at && (!m.kind || m.kind === "human")).length;
  }

  function renderAdminSummary() {
    const holder = $("admin-summary");
    empty(holder);
    if (!isAdmin()) return;
    const pending = S.workflows.filter((w) => w.pending_publication_request).length;
    for (const [count, label] of [
      [S.workflows.length, "workflows"],
      [activePeople(), "active people"],
      [pending, "pending approvals"],
    ]) {
      const card = node("div", null, "summary-card");
      append(card, node("strong", formatNumber(count)), node("span", label));
      holder.append(card);
    }
  }

  function openAdminCenter() {
    renderAdminSummary();
    showDialog("admin-dialog");
  }

  async function loadMemberDirectory() {
    const token = S.token;
    const answer = await api("/api/users", { quiet: true });
    if (S.token !== token) return;
    S.members = Array.isArray(answer && answer.users) ? answer.users : [];
    A.directoryRefreshedAt = Date.now();
    if ($("members-dialog").open) renderMembersTable();
    renderAdminSummary();
  }

  function memberName(id) {
    const member = S.members.find((m) => m.id === id);
    return member ? member.name : shortId(id);
  }

  function accountRoleText(member) {
    if (member.kind === "external_agent" || member.kind === "external") return "External agent";
    if (member.kind && member.kind !== "human") return "AI agent";
    return roleLabels[member.role] || member.role;
  }

  function isHuman(member) {
    return !member.kind || member.kind === "human";
  }

  function isExternalAgent(member) {
    return member.kind === "external_agent" || member.kind === "external";
  }

  async function openMembers(role) {
    setText("member-error", "");
    if (role) {
      $("member-role").value = role;
      renderRoleDescription();
    }
    showDialog("members-dialog");
    renderMembersTable();
    if (role) $("member-name").focus();
    try {
      await loadMemberDirectory();
    } catch (error) {
      setText("member-error", error.message || "The request could not be completed.");
    }
    renderMembersTable();
  }

  function renderRoleDescription() {
    setText("role-description", roleDescriptions[$("member-role").value] || "");
  }

  function renderMembersTable() {
    const body = $("member-list");
    const search = lower($("member-search").value.trim());
    const me = currentUser();
    const fragment = document.createDocumentFragment();
    for (const member of S.members) {
      if (search && !lower(`${member.name} ${member.role} ${member.kind || ""}`).includes(search)) continue;
      const row = node("tr");
      const name = node("td", member.id === me.id ? `${member.name} (you)` : member.name, "member-name");
      if (member.revoked_at) name.classList.add("revoked");
      const roleCell = node("td");
      const human = isHuman(member);
      if (human && !member.revoked_at && member.id !== me.id) {
        const select = node("select");
        select.dataset.memberWrite = "role";
        select.setAttribute("aria-label", `Role for ${member.name}`);
        for (const role of HUMAN_ROLES) {
          const option = node("option", roleLabels[role]);
          option.value = role;
          select.append(option);
        }
        select.value = member.role;
        select.addEventListener("change", () => changeMemberRole(member, select));
        roleCell.append(select);
      } else {
        roleCell.textContent = accountRoleText(member);
      }
      const created = node("td", shortDate(member.created_at), "mono-small");
      const access = node("td", null, "member-access");
      if (member.revoked_at) {
        access.append(node("span", `Revoked ${shortDate(member.revoked_at)}`, "muted"));
      } else {
        const revoke = button("Revoke", () => revokeMember(member), "small danger");
        revoke.dataset.revoke = member.id;
        access.append(revoke);
        if (member.id !== me.id && (human || isExternalAgent(member))) {
          const reset = button("Reset token", () => resetMember(member), "small");
          reset.dataset.memberWrite = "reset";
          access.append(reset);
        }
      }
      append(row, name, roleCell, created, access);
      fragment.append(row);
    }
    empty(body).append(fragment);
    renderAdminSummary();
    updatePermissions();
  }

  function showMemberToken(token) {
    S.memberToken = token;
    $("new-member-token").value = token;
    show("new-token-box", true);
    const field = $("new-member-token");
    field.focus();
    field.select();
  }

  function clearMemberToken() {
    S.memberToken = "";
    $("new-member-token").value = "";
    show("new-token-box", false);
  }

  async function changeMemberRole(member, select) {
    const role = select.value;
    select.value = member.role;
    const confirmed = await confirmAction(
      "Change member role",
      `Change ${member.name} to ${roleLabels[role] || role}?`,
      "Change role",
      false
    );
    if (!confirmed) return;
    setText("member-error", "");
    await mutation(async () => {
      await api("/api/users/" + encodeURIComponent(member.id), { method: "PUT", body: { role } });
      await loadMemberDirectory();
      renderMembersTable();
    }, "member-error");
  }

  async function createMember(event) {
    event.preventDefault();
    setText("member-error", "");
    if (S.memberToken) {
      setText("member-error", "Save or dismiss the current one-time token before creating another member.");
      return;
    }
    const name = $("member-name").value.trim();
    const role = $("member-role").value;
    await mutation(async () => {
      const answer = await api("/api/users", { method: "POST", body: { name, role } });
      $("member-name").value = "";
      await loadMemberDirectory().catch(() => {});
      renderMembersTable();
      showMemberToken(answer.token);
    }, "member-error");
  }

  async function resetMember(member) {
    setText("member-error", "");
    if (S.memberToken) {
      setText("member-error", "Save or dismiss the current token first.");
      return;
    }
    const confirmed = await confirmAction(
      "Reset access token",
      `Replace ${member.name}’s token? Their existing identity and review history will be preserved.`,
      "Reset token"
    );
    if (!confirmed) return;
    await mutation(async () => {
      const answer = await api("/api/users/" + encodeURIComponent(member.id) + "/rotate", {
        method: "POST",
        body: isHuman(member) ? undefined : {},
      });
      showMemberToken(answer.token);
      await loadMemberDirectory().catch(() => {});
      renderMembersTable();
      $("new-member-token").select();
    }, "member-error");
  }

  async function revokeMember(member) {
    if (member.id === currentUser().id) return;
    setText("member-error", "");
    const confirmed = await confirmAction(
      "Revoke member access",
      `Revoke ${member.name}’s token immediately? Existing attributed review and audit records remain available.`,
      "Revoke access"
    );
    if (!confirmed) return;
    await mutation(async () => {
      await api("/api/users/" + encodeURIComponent(member.id), { method: "DELETE" });
      await loadMemberDirectory().catch(() => {});
      renderMembersTable();
      showNotice(`Access revoked for ${member.name}.`);
    }, "member-error");
  }

  // ---------------------------------------------------------------------------------------
  // AI agents

  function publicAgent(agent) {
    const keys = [
      "id",
      "user_id",
      "name",
      "kind",
      "enabled",
      "description",
      "endpoint",
      "model",
      "instructions",
      "max_output_tokens",
      "token_limit_field",
      "api_key_configured",
      "config_revision",
      "created_at",
      "updated_at",
      "revoked_at",
    ];
    const reduced = {};
    for (const key of keys) if (agent && key in agent) reduced[key] = agent[key];
    return reduced;
  }

  function agentAvailable(agent) {
    return Boolean(agent.enabled) && !agent.revoked_at;
  }

  function agentLabel(agent) {
    return agent.kind === "external" ? "External agent" : "AI agent";
  }

  async function loadAgents(quiet = true, catalogRevision) {
    const generation = ++A.request;
    if (A.controller) A.controller.abort();
    const request = deadline(AGENT_LIST_TIMEOUT_MS);
    A.controller = request.controller;
    const token = S.token;
    const session = C.session;
    try {
      const answer = await api("/api/agents", { quiet, signal: request.signal });
      if (generation !== A.request || S.token !== token || C.session !== session) return;
      A.items = (Array.isArray(answer && answer.agents) ? answer.agents : []).map(publicAgent);
      A.error = "";
      A.loaded = true;
      if (catalogRevision !== undefined) A.catalogRevision = catalogRevision;
      renderAgentList();
      for (const hook of agentListHooks) hook();
    } catch (error) {
      if (generation === A.request && S.token === token) {
        A.error = request.timedOut()
          ? "The agent list request timed out. Refresh to retry."
          : (error && error.message) || "The request could not be completed.";
        renderAgentList();
        for (const hook of agentListHooks) hook();
      }
      throw error;
    } finally {
      request.clear();
      if (A.controller === request.controller) A.controller = null;
    }
  }

  // The chat composer's recipient list follows the agent list.
  const agentListHooks = [];

  function openAgents() {
    if (!isAdmin()) return;
    const dialog = $("agents-dialog");
    if (!dialog.open) clearAgentEditor();
    showDialog("agents-dialog");
    renderAgentList();
    loadAgents(true).catch(() => {});
  }

  function agentTokenShown() {
    return Boolean(A.token);
  }

  function renderAgentList() {
    setText("agent-list-error", A.error);
    setDisabledReason("agent-add", !isAdmin() ? "Only administrators manage agents." : A.saving ? "Wait for the save response." : "");
    setDisabledReason("agent-refresh", A.saving ? "Wait for the save response." : "");
    const list = $("agent-list");
    const fragment = document.createDocumentFragment();
    if (A.items.length === 0) {
      fragment.append(
        node(
          "p",
          A.error
            ? "The agent list is unavailable. Refresh to retry."
            : A.loaded
              ? "No agents yet. Add a model connection or connect your own agent service."
              : "Loading team agents…",
          "empty-line"
        )
      );
    }
    for (const agent of A.items) {
      const available = agentAvailable(agent);
      const card = node("article", null, "agent-card");
      if (!available) card.classList.add("unavailable");
      const head = node("div", null, "agent-card-head");
      append(
        head,
        node("strong", agent.name),
        node("span", agentLabel(agent), "tag"),
        node("span", agent.revoked_at ? "Revoked" : agent.enabled ? "Available" : "Disabled", available ? "tag ready" : "tag muted")
      );
      card.append(head);
      if (agent.description) card.append(node("p", agent.description));
      if (agent.kind === "external") {
        card.append(node("p", "Your service claims assigned requests and replies under this name.", "muted"));
      } else {
        card.append(
          node("p", `${agent.model || "Model not set"} · ${agent.endpoint || "Endpoint not set"}`, "mono-small"),
          node("p", agent.api_key_configured ? "Provider key: saved on server" : "Provider key: not configured", "muted")
        );
      }
      const actions = node("div", null, "row-buttons");
      if (isAdmin() && !agent.revoked_at) {
        const edit = button("Edit", () => editAgent(agent));
        setDisabledReason(edit, A.saving ? "Wait for the save response." : "");
        actions.append(edit);
      }
      if (available) {
        const ask = button("Ask in chat", () => askAgentInChat(agent));
        setDisabledReason(ask, A.saving ? "Wait for the save response." : agentTokenShown() ? "Save the service token and choose “I have saved it” before continuing." : "");
        actions.append(ask);
      }
      if (agent.kind === "external" && !agent.revoked_at && isAdmin()) {
        const reset = button("Reset service token", () => rotateAgentToken(agent));
        setDisabledReason(reset, A.saving ? "Wait for the save response." : "");
        actions.append(reset);
      }
      card.append(actions);
      fragment.append(card);
    }
    empty(list).append(fragment);
  }

  function askAgentInChat(agent) {
    if (C.sending && C.sending.room === C.activeKey) {
      showNotice("Finish the pending chat send before choosing another recipient.", "warning");
      return;
    }
    if (!closeDialog("agents-dialog")) return;
    for (const hook of askAgentHooks) hook(agent);
  }

  const askAgentHooks = [];

  function clearAgentEditor() {
    A.editorGeneration += 1;
    A.editingId = null;
    A.step = 1;
    $("agent-form").reset();
    $("agent-key").value = "";
    setText("agent-form-error", "");
    show("agent-form", false);
  }

  function setAgentStep(step) {
    A.step = step;
    show("agent-step-one", step === 1);
    show("agent-step-two", step === 2);
    show("agent-continue", step === 1);
    show("agent-back", step === 2);
    show("agent-save", step === 2);
    $("agent-save").textContent = A.editingId ? "Save changes" : "Create agent";
    setText("agent-step-label", step === 1 ? "Step 1 of 2 · Connection" : "Step 2 of 2 · Instructions");
    if (step === 2) {
      const managed = $("agent-kind").value !== "external";
      const name = $("agent-name").value.trim();
      const model = $("agent-model").value.trim();
      setText(
        "agent-save-summary",
        managed
          ? `${name || "This agent"} will use ${model || "your model"} at ${$("agent-endpoint").value.trim()}. It receives the question, explicitly replied-to messages, and attached IOC evidence. Answers are suggestions; people still review and publish.`
          : "Your service receives only requests explicitly assigned to this agent, including the question, explicit reply chain, and attached IOC evidence. Save the one-time service token after creation."
      );
    }
  }

  function applyAgentKind() {
    const external = $("agent-kind").value === "external";
    show("agent-managed-fields", !external);
    show("agent-output-fields", !external);
    show("agent-external-note", external);
    if (external) $("agent-key").value = "";
    $("agent-endpoint").required = !external;
    $("agent-model").required = !external;
    $("agent-max-tokens").required = !external;
  }

  function renderKeyStatus(agent) {
    const saved = Boolean(agent && agent.api_key_configured);
    setText(
      "agent-key-status",
      saved
        ? "Leave this field empty to keep the key for the current provider URL. If you change the URL, enter a replacement key or remove the saved key."
        : "The key is saved on the team server and never shown again. Local models may not need one."
    );
    show("agent-clear-key-label", saved);
  }

  function editAgent(agent) {
    if (!isAdmin() || A.saving) return;
    if (agentTokenShown()) {
      setText("agent-list-error", "Save the service token and choose “I have saved it” before continuing.");
      return;
    }
    clearAgentEditor();
    A.editingId = agent ? agent.id : null;
    const source = agent || {};
    $("agent-name").value = source.name || "";
    $("agent-kind").value = source.kind === "external" ? "external" : "managed";
    $("agent-kind").disabled = Boolean(agent);
    $("agent-description").value = source.description || "";
    $("agent-model").value = source.model || "";
    $("agent-endpoint").value = agent ? source.endpoint || "" : DEFAULT_AGENT_ENDPOINT;
    $("agent-preset").value = String($("agent-endpoint").value).startsWith("http://") ? "local" : "custom";
    $("agent-key").value = "";
    $("agent-key").disabled = false;
    $("agent-clear-key").checked = false;
    $("agent-instructions").value = agent ? source.instructions || "" : DEFAULT_AGENT_INSTRUCTIONS;
    $("agent-max-tokens").value = String(source.max_output_tokens || 1024);
    $("agent-token-field").value = ["auto", "max_tokens", "max_completion_tokens"].includes(source.token_limit_field)
      ? source.token_limit_field
      : "auto";
    $("agent-enabled").checked = agent ? Boolean(source.enabled) : true;
    setText("agent-form-title", agent ? `Edit ${agent.name}` : "Add agent");
    renderKeyStatus(agent);
    applyAgentKind();
    show("agent-form", true);
    setAgentStep(1);
    $("agent-name").focus();
  }

  function loopbackHost(host) {
    if (host === "localhost" || host === "[::1]") return true;
    const groups = host.split(".");
    return groups.length === 4 && groups.every((g) => /^[0-9]{1,3}$/u.test(g)) && groups[0] === "127";
  }

  // Builds the configuration to send, or throws the first rule it breaks.
  function agentPayload() {
    const kind = $("agent-kind").value;
    const managed = kind === "managed";
    const config = {
      name: $("agent-name").value.trim(),
      kind,
      enabled: $("agent-enabled").checked,
      description: $("agent-description").value.trim(),
      instructions: $("agent-instructions").value.trim(),
      max_output_tokens: managed ? Number($("agent-max-tokens").value) : 1024,
      token_limit_field: managed ? $("agent-token-field").value : "auto",
    };
    if (!config.name) throw new Error("Give this agent a name the team will recognize.");
    if (kind !== "managed" && kind !== "external") throw new Error("Choose a model connection or an external service.");
    if (managed) {
      config.endpoint = $("agent-endpoint").value.trim();
      config.model = $("agent-model").value.trim();
      if (!config.endpoint || !config.model) throw new Error("Enter the provider's API base URL and model ID.");
      let url;
      try {
        url = new URL(config.endpoint);
      } catch (_) {
        throw new Error(`Enter a complete API base URL, such as ${DEFAULT_AGENT_ENDPOINT}.`);
      }
      const scheme = url.protocol;
      const clean = !url.username && !url.password && !url.search && !url.hash && !/[?#]/u.test(config.endpoint);
      const allowed = scheme === "https:" || (scheme === "http:" && loopbackHost(url.hostname));
      if (!clean || !allowed) {
        throw new Error(
          "Use HTTPS for a remote provider or HTTP for loopback, without credentials, a query, or a fragment in the URL."
        );
      }
      const limit = config.max_output_tokens;
      if (!Number.isInteger(limit) || limit < 128 || limit > 4096) {
        throw new Error("Choose an output limit from 128 to 4,096 tokens.");
      }
      if (!["auto", "max_tokens", "max_completion_tokens"].includes(config.token_limit_field)) {
        throw new Error("Choose a supported output-limit field.");
      }
      const key = $("agent-key").value.trim();
      const clear = $("agent-clear-key").checked;
      if (key && clear) throw new Error("Choose either a replacement key or removal of the saved key.");
      if (key) config.api_key = key;
      if (clear) config.clear_api_key = true;
    }
    return config;
  }

  const agentFormControls = () => [
    ...document.querySelectorAll("#agent-form input, #agent-form select, #agent-form textarea"),
    $("agents-close"),
    $("agent-save"),
    $("agent-continue"),
    $("agent-back"),
    $("agent-cancel"),
    $("agent-add"),
  ];

  function lockAgentForm(locked) {
    A.saving = locked;
    for (const control of agentFormControls()) control.disabled = locked;
    if (!locked) {
      $("agent-kind").disabled = Boolean(A.editingId);
      $("agent-key").disabled = $("agent-clear-key").checked;
    }
    renderAgentList();
  }

  async function saveAgent(event) {
    if (event) event.preventDefault();
    if (!isAdmin() || A.saving) return;
    setText("agent-form-error", "");
    let config;
    try {
      config = agentPayload();
    } catch (error) {
      setText("agent-form-error", error.message);
      return;
    }
    if (A.step === 1) {
      setAgentStep(2);
      $("agent-instructions").focus();
      return;
    }
    const generation = A.editorGeneration;
    const token = S.token;
    const session = C.session;
    const keyEntered = Boolean(config.api_key);
    const editing = A.editingId;
    lockAgentForm(true);
    const request = deadline(AGENT_SAVE_TIMEOUT_MS);
    A.actionController = request.controller;
    try {
      const answer = await api(editing ? "/api/agents/" + encodeURIComponent(editing) : "/api/agents", {
        method: editing ? "PUT" : "POST",
        body: config,
        signal: request.signal,
      });
      if (generation !== A.editorGeneration || S.token !== token || C.session !== session) return;
      $("agent-key").value = "";
      const agent = publicAgent(answer.agent || {});
      clearAgentEditor();
      const index = A.items.findIndex((a) => a.id === agent.id);
      if (index >= 0) A.items[index] = agent;
      else A.items.push(agent);
      if (answer.token) showAgentToken(answer.token);
      renderAgentList();
      for (const hook of agentListHooks) hook();
      showNotice(
        `${agent.name} ${editing ? "updated" : "created"}. In Team chat, type @ and choose the agent, or select it from To, then ask your question.`
      );
      loadMemberDirectory().catch(() => {});
      requestSync();
    } catch (error) {
      if (generation !== A.editorGeneration || S.token !== token || C.session !== session) return;
      let message = request.timedOut()
        ? "The agent save request timed out."
        : (error && error.message) || "The request could not be completed.";
      const uncertain = request.timedOut() || !error || !error.status || error.status >= 500;
      if (uncertain) message += " Refresh the agent list before trying again; the server may have saved the change.";
      if (keyEntered) message += " Re-enter the provider key if you retry this change.";
      setText("agent-form-error", message);
    } finally {
      request.clear();
      if (A.actionController === request.controller) A.actionController = null;
      delete config.api_key;
      $("agent-key").value = "";
      if (S.token === token) lockAgentForm(false);
    }
  }

  function showAgentToken(token) {
    A.token = token;
    $("agent-token").value = token;
    show("agent-token-box", true);
    $("agent-token").focus();
    $("agent-token").select();
  }

  function clearAgentToken() {
    A.token = "";
    $("agent-token").value = "";
    show("agent-token-box", false);
  }

  async function rotateAgentToken(agent) {
    if (!isAdmin() || A.saving) return;
    if (agentTokenShown()) {
      setText("agent-list-error", "Save the token currently shown before resetting another service token.");
      return;
    }
    const confirmed = await confirmAction(
      "Reset service token",
      `The old token for ${agent.name} will stop working. Update your agent service with the new token.`,
      "Reset token"
    );
    if (!confirmed) return;
    const token = S.token;
    lockAgentForm(true);
    const request = deadline(AGENT_SAVE_TIMEOUT_MS);
    A.actionController = request.controller;
    try {
      const answer = await api("/api/users/" + encodeURIComponent(agent.id) + "/rotate", {
        method: "POST",
        body: {},
        signal: request.signal,
      });
      if (S.token !== token) return;
      showAgentToken(answer.token);
      setText("agent-list-error", "");
    } catch (error) {
      if (S.token !== token) return;
      const message = request.timedOut() ? "The token reset request timed out." : error.message;
      A.error = "";
      setText(
        "agent-list-error",
        `${message} If the outcome is uncertain, reset the token again and update the service with the confirmed new token.`
      );
    } finally {
      request.clear();
      if (A.actionController === request.controller) A.actionController = null;
      if (S.token === token) {
        const shownError = $("agent-list-error").textContent;
        lockAgentForm(false);
        setText("agent-list-error", shownError);
      }
    }
  }

  function canCloseAgents() {
    if (A.saving) return "Wait for the save response before closing.";
    if (agentTokenShown()) return "Save the service token and choose “I have saved it” before closing.";
    return "";
  }

  function resetAgentUi() {
    A.request += 1;
    if (A.controller) A.controller.abort();
    if (A.actionController) A.actionController.abort();
    A.controller = null;
    A.actionController = null;
    A.items = [];
    A.catalogRevision = null;
    A.error = "";
    A.loaded = false;
    A.saving = false;
    A.jobActions = new Set();
    A.directoryRefreshedAt = 0;
    clearAgentEditor();
    clearAgentToken();
    for (const control of agentFormControls()) control.disabled = false;
    empty($("agent-list"));
    for (const hook of agentResetHooks) hook();
  }

  const agentResetHooks = [];

  // ---------------------------------------------------------------------------------------
  // API help

  function openApiHelp() {
    const origin = window.location.origin;
    setText("api-base-url", origin + "/api");
    setText("api-example", `GET ${origin}/api/workflows\nAuthorization: Bearer <access-token>\nAccept: application/json`);
    setText("api-help-error", "");
    showDialog("api-help-dialog");
  }

  async function downloadOpenApi() {
    const control = $("api-download-spec");
    control.disabled = true;
    setText("api-help-error", "");
    try {
      const contract = await api("/api/openapi.json");
      downloadJson(contract, "tallyport-openapi.json");
    } catch (error) {
      setText("api-help-error", (error && error.message) || "The request could not be completed.");
    } finally {
      control.disabled = false;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Keyboard and events

  function onKeyDown(event) {
    if (event.key === "Escape") {
      const open = menus().find((m) => m.open);
      if (open) {
        event.preventDefault();
        event.stopPropagation();
        open.open = false;
        open.querySelector("summary").focus();
        return;
      }
    }
    for (const hook of keyHooks) if (hook(event)) return;
  }

  const keyHooks = [];

  function bindDialogs() {
    document.addEventListener("click", (event) => {
      const closer = event.target.closest("[data-close]");
      if (closer) closeDialog(closer.dataset.close);
    });
    for (const dialog of document.querySelectorAll("dialog")) {
      dialog.addEventListener("cancel", (event) => {
        const guard = closeGuards[dialog.id];
        const reason = guard ? guard() : "";
        if (reason) {
          event.preventDefault();
          showNotice(reason, "warning");
        }
      });
    }
    $("agents-dialog").addEventListener("close", () => {
      if (!A.saving) clearAgentEditor();
    });
  }

  function bindEvents() {
    $("signin-form").addEventListener("submit", submitSignIn);
    $("signout-button").addEventListener("click", () => signOut());
    $("notice-close").addEventListener("click", clearNotice);
    $("notice-reload").addEventListener("click", reloadCurrentRevision);
    $("workflow-search").addEventListener("input", renderWorkflowList);
    $("refresh-list-button").addEventListener("click", () => loadWorkflows().catch((e) => report(e)));
    $("refresh-workflow-button").addEventListener("click", () => {
      if (S.currentId) selectWorkflow(S.currentId, true).catch(() => {});
    });
    for (const tab of document.querySelectorAll(".view-bar [data-view]")) {
      tab.addEventListener("click", () => setView(tab.dataset.view));
    }
    $("workflow-view-select").addEventListener("change", () => setView($("workflow-view-select").value));
    $("admin-center-button").addEventListener("click", openAdminCenter);
    $("members-button").addEventListener("click", () => openMembers());
    $("agents-button").addEventListener("click", openAgents);
    $("api-help-button").addEventListener("click", openApiHelp);
    $("api-download-spec").addEventListener("click", downloadOpenApi);
    $("admin-manage-members").addEventListener("click", () => {
      closeDialog("admin-dialog");
      openMembers();
    });
    $("admin-manage-agents").addEventListener("click", () => {
      closeDialog("admin-dialog");
      openAgents();
    });
    $("admin-manage-workflows").addEventListener("click", () => {
      closeDialog("admin-dialog");
      if (S.detail) setView("configuration");
      else for (const hook of newWorkflowHooks) hook();
    });
    $("admin-open-publishing").addEventListener("click", () => {
      closeDialog("admin-dialog");
      if (S.detail) setView("releases");
      else showNotice("Create or select a workflow to manage its releases.", "warning");
    });
    $("admin-open-audit").addEventListener("click", () => {
      closeDialog("admin-dialog");
      if (S.detail) setView("audit");
      else showNotice("Select a workflow to inspect its audit log.", "warning");
    });
    $("member-search").addEventListener("input", renderMembersTable);
    $("member-role").addEventListener("change", renderRoleDescription);
    $("member-form").addEventListener("submit", createMember);
    $("copy-member-token").addEventListener("click", () =>
      copy($("new-member-token").value, "Member token copied. Store it securely before dismissing it.")
    );
    $("dismiss-member-token").addEventListener("click", clearMemberToken);
    $("agent-add").addEventListener("click", () => editAgent(null));
    $("agent-refresh").addEventListener("click", () => loadAgents(false).catch(() => {}));
    $("agent-form").addEventListener("submit", saveAgent);
    $("agent-back").addEventListener("click", () => setAgentStep(1));
    $("agent-cancel").addEventListener("click", () => {
      if (!A.saving) clearAgentEditor();
    });
    $("agent-kind").addEventListener("change", applyAgentKind);
    $("agent-preset").addEventListener("change", () => {
      $("agent-endpoint").value = $("agent-preset").value === "local" ? LOCAL_AGENT_ENDPOINT : DEFAULT_AGENT_ENDPOINT;
    });
    $("agent-clear-key").addEventListener("change", () => {
      if ($("agent-clear-key").checked) $("agent-key").value = "";
      $("agent-key").disabled = $("agent-clear-key").checked;
    });
    $("copy-agent-token").addEventListener("click", () =>
      copy($("agent-token").value, "Service token copied. Save it in your agent service before dismissing it.")
    );
    $("dismiss-agent-token").addEventListener("click", () => {
      clearAgentToken();
      A.error = "";
      renderAgentList();
    });
    for (const id of ["new-workflow-button", "welcome-create"]) {
      $(id).addEventListener("click", () => {
        for (const hook of newWorkflowHooks) hook();
      });
    }
    $("team-room-link").addEventListener("click", () => {
      for (const hook of teamRoomHooks) hook();
    });
    document.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("online", requestSync);
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "visible") requestSync();
    });
    window.addEventListener("pagehide", leaveCollaboration);
    bindMenus();
    bindDialogs();
    bindReview();
    bindEnrichment();
    bindConfiguration();
    bindGraph();
    bindAudit();
    bindReleases();
    bindPublication();
    bindCollaboration();
  }

  const newWorkflowHooks = [];
  const teamRoomHooks = [];

  // ---------------------------------------------------------------------------------------
  // Collaboration panel: chat, notifications, agent requests, presence and activity

  const MESSAGE_CAP = 700;
  const JOB_CAP = 150;
  const MENTION_CAP = 20;
  const UNCONFIRMED = "Delivery is not confirmed. Retry send uses the same message ID and will not create a duplicate.";
  const JOB_LABELS = { queued: "Queued", running: "Working", succeeded: "Completed", failed: "Failed", cancelled: "Cancelled" };

  function safeId(value) {
    return Number.isSafeInteger(value) && value > 0;
  }

  function mergeRecords(existing, incoming, maximum = MESSAGE_CAP) {
    const byId = new Map();
    for (const record of existing) byId.set(record.id, record);
    for (const record of incoming || []) if (record && safeId(record.id)) byId.set(record.id, record);
    const merged = Array.from(byId.values()).sort((a, b) => a.id - b.id);
    return merged.length > maximum ? merged.slice(merged.length - maximum) : merged;
  }

  function roomDraft(key) {
    let draft = C.drafts.get(key);
    if (!draft) {
      draft = { body: "", indicator: null, reply: null, mentions: [], agentId: null, agentSource: null, pending: null, error: "" };
      C.drafts.set(key, draft);
    }
    return draft;
  }

  function roomSummary(key) {
    return C.rooms.find((r) => roomKeyOf(r) === key) || null;
  }

  function roomMentions(key) {
    const room = roomSummary(key);
    return room ? Number(room.mentions || 0) : 0;
  }

  function isAgentMessage(message) {
    return Boolean(message.agent) || message.actor_kind === "managed_agent" || message.actor_kind === "external_agent";
  }

  function messageTime(text) {
    const date = new Date(text);
    return Number.isNaN(date.getTime()) ? "" : date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
  }

  function agentById(id) {
    return A.items.find((agent) => agent.id === id) || null;
  }

  function shownMessages(cache) {
    if (cache.historyMessages) return cache.historyMessages;
    return cache.pausedMessages || cache.messages;
  }

  function findMessage(cache, id) {
    return (
      shownMessages(cache).find((m) => m.id === id) ||
      cache.messages.find((m) => m.id === id) ||
      (cache.historyMessages || []).find((m) => m.id === id) ||
      null
    );
  }

  function chatVisible() {
    return C.open && C.pane === "chat";
  }

  // Composer

  function storeComposer() {
    const draft = roomDraft(C.activeKey);
    if (!draft.pending) draft.body = $("chat-body").value;
  }

  // The draft's target when it can be asked: listed, enabled and not revoked.
  function draftTarget(draft) {
    const agent = draft.agentId ? agentById(draft.agentId) : null;
    return { agent, unavailable: Boolean(draft.agentId) && !(agent && agentAvailable(agent)) };
  }

  function dropMention(draft, mention) {
    draft.mentions = draft.mentions.filter((m) => m.id !== mention.id);
    if (draft.agentSource === "mention" && draft.agentId === mention.id) {
      draft.agentId = null;
      draft.agentSource = null;
    }
  }

  function renderAgentContext(agent) {
    const external = agent && agent.kind === "external";
    const name = (agent && agent.name) || "the selected agent";
    const endpoint = (agent && agent.endpoint) || "the configured provider";
    const using = agent && agent.model ? ` using ${agent.model}` : "";
    const note = !agent
      ? ""
      : external
        ? `Only ${name} will answer. Your question, explicit reply chain, and attached IOC evidence go to its configured service. Other room history is not included.`
        : `Only ${name} will answer. Your question, explicit reply chain, and attached IOC evidence go to ${endpoint}${using}. Other room history is not included.`;
    const service = external ? "external service" : (agent && agent.endpoint) || "configured provider";
    setText("chat-agent-context", agent ? `Sends question + selected context to ${service} · More for details` : "");
    $("chat-agent-context").title = note;
    show("chat-agent-context", Boolean(agent));
    setText(
      "chat-agent-full-context",
      note || "Choose an agent under To to see what it receives. Ordinary messages stay on this team server."
    );
    setText(
      "chat-help",
      agent
        ? "Enter asks this agent · Shift+Enter adds a line. Replies are suggestions for human review."
        : "Enter sends · Shift+Enter adds a line. Ordinary messages stay on this team server."
    );
  }

  function renderComposer() {
    const draft = roomDraft(C.activeKey);
    const locked = Boolean(draft.pending);
    const body = $("chat-body");
    const text = draft.pending ? draft.pending.body : draft.body;
    // While the member types the text area already holds the draft; an equal value is left
    // alone so that the caret stays where it is.
    if (body.value !== text) body.value = text;
    body.readOnly = locked;
    $("chat-attach").disabled = locked || C.activeKey === "team" || !(S.focusId && currentRow(S.focusId));
    const select = $("chat-agent");
    select.disabled = locked;
    empty(select).append(new Option("Everyone in this room", ""));
    for (const agent of A.items) {
      if (agent.revoked_at) continue;
      const option = new Option(agent.enabled ? agent.name : `${agent.name} (disabled)`, agent.id);
      option.disabled = !agentAvailable(agent);
      select.append(option);
    }
    const { agent, unavailable } = draftTarget(draft);
    if (draft.agentId && !(agent && !agent.revoked_at)) {
      const option = new Option("Selected agent unavailable", draft.agentId);
      option.disabled = true;
      select.append(option);
    }
    select.value = draft.agentId || "";
    show("chat-manage-agents", isAdmin());
    const context = $("chat-context");
    empty(context);
    if (draft.indicator) context.append(node("span", `${draft.indicator.kind}: ${draft.indicator.value}`, "chat-ioc"));
    if (draft.reply) {
      const replyText = String(draft.reply.body || "");
      const line = node("span", `Reply to ${draft.reply.actor_name || memberName(draft.reply.actor_id)}: ${replyText.slice(0, 75)}`, "chat-reply-context");
      line.title = replyText;
      context.append(line);
    }
    if (context.childNodes.length && !locked) {
      context.append(
        button("Clear", () => {
          draft.indicator = null;
          draft.reply = null;
          if (draft.agentSource === "reply") {
            draft.agentId = null;
            draft.agentSource = null;
          }
          renderComposer();
        }, "small quiet")
      );
    }
    show(context, context.childNodes.length > 0);
    const mentions = $("chat-mentions");
    empty(mentions);
    for (const mention of draft.mentions) {
      const chip = node("span", "@" + mention.name, "tag mention-chip");
      if (!locked) {
        const remove = button("×", () => {
          dropMention(draft, mention);
          renderComposer();
        }, "small quiet chip-remove");
        remove.setAttribute("aria-label", `Remove mention of ${mention.name}`);
        chip.append(remove);
      }
      mentions.append(chip);
    }
    show(mentions, draft.mentions.length > 0);
    renderAgentContext(unavailable ? null : agent);
    const error =
      draft.error || (unavailable ? "The selected agent is unavailable. Choose another recipient or ask an administrator to enable it." : "");
    setText("chat-error", error);
    show("chat-error", Boolean(error));
    const send = $("chat-send");
    send.textContent = draft.pending && !C.sending ? "Retry send" : agent && !unavailable ? "Ask agent" : "Send";
    send.title = agent && !unavailable ? `Ask ${agent.name}` : "Send to this room";
    send.disabled = Boolean(C.sending) || (!locked && (!body.value.trim() || unavailable));
    show("chat-discard-pending", locked && !C.sending);
  }

  function buildChatAttempt(draft, room) {
    const ids = [];
    for (const mention of draft.mentions) if (!isAgentMention(mention) && !ids.includes(mention.id)) ids.push(mention.id);
    return Object.freeze({
      client_message_id: newUuid(),
      body: $("chat-body").value.trim(),
      workflow_id: room.workflowId,
      indicator_id: draft.indicator ? draft.indicator.id : null,
      reply_to: draft.reply ? draft.reply.id : null,
      agent_id: draft.agentId || null,
      mention_user_ids: ids.slice(0, MENTION_CAP),
    });
  }

  function clearDraft(key, attempt) {
    const draft = roomDraft(key);
    if (draft.pending && draft.pending.client_message_id !== attempt.client_message_id) return;
    C.drafts.set(key, { body: "", indicator: null, reply: null, mentions: [], agentId: null, agentSource: null, pending: null, error: "" });
  }

  async function sendChat() {
    if (C.sending) return;
    settleRoom();
    const room = syncRoom();
    const key = room.key;
    const draft = roomDraft(key);
    if (!draft.pending) {
      if (!$("chat-body").value.trim()) return;
      const agent = draft.agentId ? agentById(draft.agentId) : null;
      if (draft.agentId && (!agent || !agentAvailable(agent))) {
        draft.error = "The selected agent is unavailable. Choose another recipient before sending.";
        renderComposer();
        return;
      }
      draft.pending = buildChatAttempt(draft, room);
    }
    const attempt = draft.pending;
    const token = S.token;
    const request = deadline(15000);
    C.sending = { room: key, attempt };
    draft.error = "";
    renderComposer();
    let answer = null;
    let failure = null;
    try {
      answer = await api("/api/chat/messages", { method: "POST", body: attempt, quiet: true, signal: request.signal });
    } catch (error) {
      failure = error;
    } finally {
      request.clear();
      C.sending = null;
    }
    if (S.token !== token) return;
    if (answer) {
      const cache = roomCache(key);
      cache.followLatest = true;
      cache.pausedMessages = null;
      cache.historyMessages = null;
      if (answer.message) cache.messages = mergeRecords(cache.messages, [answer.message]);
      if (answer.agent_job) mergeAgentJobs(cache, [answer.agent_job], false);
      clearDraft(key, attempt);
      C.typingUntil = 0;
    } else {
      const status = failure && failure.status;
      if (status >= 400 && status <= 499 && status !== 408 && status !== 429) {
        draft.pending = null;
        draft.body = attempt.body;
        draft.error = (failure && failure.message) || "The request could not be completed.";
      } else {
        draft.error = UNCONFIRMED;
      }
    }
    if (key === C.activeKey) {
      renderComposer();
      renderChat(Boolean(answer));
    }
    requestSync();
  }

  async function discardPending() {
    const key = C.activeKey;
    const attempt = roomDraft(key).pending;
    if (!attempt) return;
    $("chat-menu").open = false;
    const ok = await confirmAction(
      "Discard pending send",
      "The server may already have accepted this message. Retrying is safe and deduplicated. Discarding lets you write a different message; it does not delete a message already delivered.",
      "Discard attempt"
    );
    if (!ok) return;
    const draft = roomDraft(key);
    if (draft.pending === attempt) {
      draft.body = attempt.body;
      draft.pending = null;
      draft.error = "";
    }
    renderComposer();
  }

  // Attaching an indicator of the shown workflow's current rows to its room's draft.
  function attachIndicatorToChat(indicator) {
    const id = indicator && typeof indicator === "object" ? indicator.id : indicator;
    const row = currentRow(id);
    if (!row || !S.currentId) return;
    storeComposer();
    // The indicator belongs to the shown workflow, so its room is the one that can carry it.
    C.room = "workflow";
    C.workflowRoomId = S.currentId;
    settleRoom();
    const draft = roomDraft(C.activeKey);
    if (draft.pending) {
      openCollaboration("chat");
      showNotice("Finish or discard the pending send before attaching another indicator.", "warning");
      return;
    }
    draft.indicator = { id: row.id, kind: row.kind, value: row.value };
    openCollaboration("chat");
    $("chat-body").focus();
  }

  // Mentions: "@" at the start, after a blank or an opening bracket opens the picker.

  function mentionQuery() {
    const body = $("chat-body");
    const before = body.value.slice(0, body.selectionStart);
    const match = /(^|[\s([{])@([^\s@]{0,60})$/.exec(before);
    return match ? { query: match[2], start: before.length - match[2].length - 1 } : null;
  }

  function agentMentionKind(agent) {
    return agent.kind === "external" ? "external_agent" : "managed_agent";
  }

  function isAgentMention(mention) {
    return mention.kind === "external_agent" || mention.kind === "managed_agent";
  }

  function mentionLabel(candidate) {
    if (candidate.kind === "external_agent") return "External agent";
    if (candidate.kind === "managed_agent") return "AI agent";
    return roleLabels[candidate.role] || "Team member";
  }

  function mentionCandidates(query) {
    const seen = new Set([currentUser().id]);
    const list = [];
    const wanted = lower(query);
    const add = (id, name, kind, role) => {
      if (!id || !name || seen.has(id)) return;
      seen.add(id);
      if (lower(name).includes(wanted)) list.push({ id, name, kind, role: role || null });
    };
    for (const member of S.members) {
      if (!member.revoked_at && isHuman(member) && member.role !== "feed_reader") add(member.id, member.name, "user", member.role);
    }
    // Members the directory does not list yet, as the room has seen them.
    for (const item of C.presence) if (item.role !== "feed_reader") add(item.user_id, item.name, "user", item.role);
    for (const message of roomCache(C.activeKey).messages) if (!isAgentMessage(message)) add(message.actor_id, message.actor_name, "user");
    for (const agent of A.items) if (agentAvailable(agent)) add(agent.id, agent.name, agentMentionKind(agent));
    list.sort((x, y) => collator.compare(x.name, y.name));
    return list.slice(0, 12);
  }

  // The open picker: where its mention starts, its entries and the highlighted one.
  let mentionPicker = null;

  function closeMentionPicker() {
    mentionPicker = null;
    const picker = $("mention-picker");
    empty(picker);
    picker.hidden = true;
    $("chat-body").removeAttribute("aria-activedescendant");
  }

  function renderMentionPicker() {
    const body = $("chat-body");
    const found = roomDraft(C.activeKey).pending || document.activeElement !== body ? null : mentionQuery();
    if (!found) {
      closeMentionPicker();
      return;
    }
    const candidates = mentionCandidates(found.query);
    // The same mention being typed keeps its highlighted entry while that entry still matches.
    let highlight = 0;
    if (mentionPicker && mentionPicker.start === found.start) {
      const kept = mentionPicker.candidates[mentionPicker.highlight];
      const index = kept ? candidates.findIndex((c) => c.id === kept.id) : -1;
      if (index >= 0) highlight = index;
    }
    mentionPicker = { start: found.start, found, candidates, highlight };
    drawMentionPicker();
    if (Date.now() - A.directoryRefreshedAt > 30000) {
      const token = S.token;
      A.directoryRefreshedAt = Date.now();
      loadMemberDirectory()
        .then(() => {
          if (S.token === token && mentionPicker) renderMentionPicker();
        })
        .catch(() => {});
    }
  }

  function drawMentionPicker() {
    const picker = $("mention-picker");
    empty(picker);
    picker.hidden = false;
    const { candidates, highlight, found } = mentionPicker;
    if (candidates.length === 0) {
      picker.append(node("p", "No matching people or available agents.", "muted empty-line"));
      $("chat-body").removeAttribute("aria-activedescendant");
      return;
    }
    candidates.forEach((candidate, index) => {
      const option = button("", () => chooseMention(candidate, found), "mention-option");
      option.id = `mention-option-${index}`;
      option.setAttribute("role", "option");
      option.setAttribute("aria-selected", String(index === highlight));
      if (index === highlight) option.classList.add("active");
      option.append(node("span", candidate.name), node("span", mentionLabel(candidate), "muted mention-role"));
      // Pressing an entry leaves the keyboard in the composer.
      option.addEventListener("mousedown", (event) => event.preventDefault());
      picker.append(option);
    });
    $("chat-body").setAttribute("aria-activedescendant", `mention-option-${highlight}`);
  }

  // Keys for the open picker; true when the key was the picker's.
  function mentionPickerKey(event) {
    if (!mentionPicker || event.isComposing) return false;
    const count = mentionPicker.candidates.length;
    if (event.key === "Escape") {
      closeMentionPicker();
      return true;
    }
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      if (count) mentionPicker.highlight = (mentionPicker.highlight + (event.key === "ArrowDown" ? 1 : count - 1)) % count;
      drawMentionPicker();
      return true;
    }
    if ((event.key === "Tab" || event.key === "Enter") && !event.shiftKey) {
      const candidate = mentionPicker.candidates[mentionPicker.highlight];
      if (candidate) chooseMention(candidate, mentionPicker.found);
      return true;
    }
    return false;
  }

  function chooseMention(candidate, found) {
    const draft = roomDraft(C.activeKey);
    const body = $("chat-body");
    if (!draft.mentions.some((m) => m.id === candidate.id) && draft.mentions.length >= MENTION_CAP) {
      draft.error = "Mention up to 20 people or agents in one message.";
      renderComposer();
      return;
    }
    const insert = "@" + candidate.name + " ";
    const value = body.value.slice(0, found.start) + insert + body.value.slice(body.selectionStart);
    if (value.length > 4000) {
      draft.error = "Shorten the message before adding this mention.";
      renderComposer();
      return;
    }
    body.value = value;
    draft.body = value;
    if (!draft.mentions.some((m) => m.id === candidate.id)) draft.mentions.push(candidate);
    if (isAgentMention(candidate)) {
      draft.agentId = candidate.id;
      draft.agentSource = "mention";
    }
    const caret = found.start + insert.length;
    renderComposer();
    body.focus();
    body.setSelectionRange(caret, caret);
    closeMentionPicker();
  }

  // A mention whose "@Name" left the text is dropped, and with it an agent it chose.
  function pruneMentions() {
    const draft = roomDraft(C.activeKey);
    const text = $("chat-body").value;
    const kept = draft.mentions.filter((m) => text.includes("@" + m.name));
    if (kept.length === draft.mentions.length) return;
    if (draft.agentSource === "mention" && !kept.some((m) => m.id === draft.agentId)) {
      draft.agentId = null;
      draft.agentSource = null;
    }
    draft.mentions = kept;
  }

  // Message list

  function atBottom(list) {
    return !list.hidden && list.scrollHeight - list.scrollTop - list.clientHeight <= 32;
  }

  function rememberScroll(cache) {
    const list = $("chat-messages");
    if (!chatVisible() || list.offsetParent === null) return;
    cache.followLatest = atBottom(list) && !cache.historyMessages;
    cache.scrollTop = list.scrollTop;
    cache.scrollAnchor = null;
    const top = list.getBoundingClientRect().top;
    for (const item of list.querySelectorAll(".chat-message")) {
      const box = item.getBoundingClientRect();
      if (box.bottom > top) {
        cache.scrollAnchor = { id: Number(item.dataset.id), offset: box.top - top };
        break;
      }
    }
    if (cache.followLatest && cache.messages.length) cache.lastViewedMessage = cache.messages[cache.messages.length - 1].id;
  }

  function restoreScroll(cache) {
    const list = $("chat-messages");
    if (cache.followLatest) {
      list.scrollTop = list.scrollHeight;
      if (cache.messages.length) cache.lastViewedMessage = cache.messages[cache.messages.length - 1].id;
      return;
    }
    const anchor = cache.scrollAnchor && list.querySelector(`.chat-message[data-id="${cache.scrollAnchor.id}"]`);
    if (anchor) {
      list.scrollTop += anchor.getBoundingClientRect().top - list.getBoundingClientRect().top - cache.scrollAnchor.offset;
    } else {
      list.scrollTop = cache.scrollTop || 0;
    }
  }

  function renderChat(reset = false) {
    const key = C.activeKey;
    const cache = roomCache(key);
    if (reset) {
      cache.pausedMessages = null;
      if (!cache.historyMessages) cache.followLatest = true;
      cache.scrollAnchor = null;
    } else {
      const follow = cache.followLatest;
      rememberScroll(cache);
      cache.followLatest = follow;
    }
    const page = shownMessages(cache);
    const list = $("chat-messages");
    const fragment = document.createDocumentFragment();
    if (page.length === 0) {
      fragment.append(node("p", "No messages loaded yet. Ask a question here or attach an indicator from its evidence panel.", "empty-line"));
    }
    const shownIds = new Set(page.map((m) => m.id));
    for (const message of page) fragment.append(messageElement(message, cache));
    empty(list).append(fragment);
    show("chat-older", cache.historyMessages ? Boolean(cache.historyMore) : Boolean(cache.hasOlder));
    renderOutsideJobs(cache, shownIds);
    restoreScroll(cache);
    renderJump(cache);
  }

  function messageElement(message, cache) {
    const me = currentUser().id;
    const agentMessage = isAgentMessage(message);
    const item = node("article", null, agentMessage ? "chat-message agent" : "chat-message");
    item.dataset.id = String(message.id);
    const head = node("div", null, "chat-message-head");
    append(
      head,
      node("strong", message.actor_name || memberName(message.actor_id)),
      agentMessage && node("span", message.actor_kind === "external_agent" || (message.agent && message.agent.kind === "external") ? "External agent" : "AI agent", "tag"),
      node("span", messageTime(message.created_at), "muted")
    );
    if (message.edited_at) {
      const edited = node("span", "Edited", "muted");
      edited.title = `Updated ${dateFormat.format(new Date(message.edited_at))}`;
      head.append(edited);
    }
    item.append(head);
    if (safeId(message.reply_to)) {
      const target = findMessage(cache, message.reply_to);
      item.append(
        node(
          "p",
          target ? `↳ ${target.actor_name || memberName(target.actor_id)}: ${String(target.body || "").slice(0, 120)}` : `↳ Reply to message ${message.reply_to}`,
          "chat-reply-line"
        )
      );
    }
    if (C.editing && C.editing.id === message.id && C.editing.roomKey === C.activeKey) {
      item.append(editBox(message));
    } else {
      item.append(node("p", message.body, "chat-body-text"));
    }
    if (Array.isArray(message.mentions) && message.mentions.length) {
      const line = node("p", null, "chat-mention-line");
      for (const mention of message.mentions) {
        const mine = mention.user_id === me;
        line.append(node("span", `@${mention.name}${mine ? " · you" : ""}`, mine ? "mention mine" : "mention"));
      }
      item.append(line);
    }
    if (message.agent) {
      const parts = [message.agent.model || "External service"];
      if (Number.isSafeInteger(message.agent.context_revision)) parts.push(`context revision ${message.agent.context_revision}`);
      if (message.agent.truncated) parts.push("reply shortened");
      parts.push("Suggestion for human review");
      item.append(node("p", parts.join(" · "), "muted"));
    }
    if (message.indicator && message.indicator.id) {
      item.append(button(`${message.indicator.kind}: ${message.indicator.value}`, () => openMessageIndicator(message), "small chat-ioc"));
    }
    const job = cache.agentJobs.find((j) => j.trigger_message_id === message.id);
    if (job) item.append(agentJobCard(job, cache));
    else if (message.agent_request) {
      const agent = agentById(message.agent_request.agent_id);
      item.append(node("p", `Asked ${agent ? agent.name : "an agent"} · request ${message.agent_request.job_id}`, "muted"));
    }
    const actions = node("div", null, "row-buttons");
    actions.append(button(agentMessage ? "Reply to agent" : "Reply", () => replyTo(message), "small quiet"));
    if (!agentMessage && message.actor_id === me && !message.agent_request && !(C.editing && C.editing.id === message.id)) {
      actions.append(button("Edit", () => startEdit(message), "small quiet"));
    }
    item.append(actions);
    return item;
  }

  function openMessageIndicator(message) {
    const id = message.indicator.id;
    const reveal = () => {
      const row = S.rowMap.get(id);
      if (!row || row.absent) {
        showNotice("That IOC is not in the loaded snapshot. The message preserves its value; inspect the workflow history or reload the current revision.", "warning");
        return;
      }
      setView("review");
      focusIndicator(id, true);
    };
    if (message.workflow_id && message.workflow_id !== S.currentId) selectWorkflow(message.workflow_id).then(reveal).catch(() => {});
    else reveal();
  }

  function replyTo(message) {
    const draft = roomDraft(C.activeKey);
    if (draft.pending) return;
    storeComposer();
    draft.reply = message;
    const agentId = message.agent ? message.agent.agent_id : message.agent_request ? message.agent_request.agent_id : null;
    if (agentId && agentById(agentId)) {
      draft.agentId = agentId;
      draft.agentSource = "reply";
    }
    renderComposer();
    $("chat-body").focus();
  }

  function renderJump(cache) {
    const jump = $("chat-new-messages");
    if (cache.followLatest && !cache.historyMessages) {
      jump.hidden = true;
      return;
    }
    const fresh = cache.messages.filter((m) => m.id > (cache.lastViewedMessage || 0)).length;
    jump.textContent = cache.historyMessages
      ? "Return to latest messages"
      : fresh > 0
        ? `${fresh} new message${fresh === 1 ? "" : "s"} ↓`
        : "Jump to latest ↓";
    jump.hidden = false;
  }

  function jumpToLatest() {
    const cache = roomCache(C.activeKey);
    cache.historyMessages = null;
    cache.historyMore = false;
    renderChat(true);
  }

  function onChatScroll() {
    const cache = roomCache(C.activeKey);
    const follow = atBottom($("chat-messages")) && !cache.historyMessages;
    if (!follow && cache.followLatest && !cache.pausedMessages && !cache.historyMessages) cache.pausedMessages = cache.messages;
    rememberScroll(cache);
    if (cache.pausedMessages && follow) {
      renderChat(true);
      return;
    }
    renderJump(cache);
  }

  async function loadOlderMessages() {
    if (C.olderBusy) return;
    const key = C.activeKey;
    const room = syncRoom();
    const cache = roomCache(key);
    const page = shownMessages(cache);
    const before = page.length ? page[0].id : 0;
    const query = new URLSearchParams({ limit: "100" });
    if (before) query.set("before", String(before));
    if (room.workflowId) query.set("workflow_id", room.workflowId);
    const token = S.token;
    const request = deadline(15000);
    C.olderBusy = true;
    C.historyController = request.controller;
    try {
      const answer = await api("/api/chat/messages?" + query.toString(), { quiet: true, signal: request.signal });
      if (S.token !== token || C.activeKey !== key) return;
      const older = Array.isArray(answer && answer.messages) ? answer.messages : [];
      cache.historyMessages = mergeRecords(older, page, MESSAGE_CAP);
      cache.historyMore = Boolean(answer && answer.has_more);
      cache.followLatest = false;
      cache.scrollAnchor = null;
      cache.scrollTop = 0;
      renderChat(false);
      $("chat-messages").scrollTop = 0;
    } catch (error) {
      if (!isAbort(error) && S.token === token) {
        roomDraft(key).error = (error && error.message) || "The request could not be completed.";
        renderComposer();
      }
    } finally {
      request.clear();
      C.olderBusy = false;
      if (C.historyController === request.controller) C.historyController = null;
    }
  }

  // Editing one's own message

  function startEdit(message) {
    C.editing = { id: message.id, roomKey: C.activeKey, body: message.body, editVersion: message.edit_version || 0, error: "", serverChanged: false };
    renderChat(false);
    const box = document.querySelector(".chat-edit textarea");
    if (box) box.focus();
  }

  function editBox(message) {
    const edit = C.editing;
    const holder = node("div", null, "chat-edit");
    const box = node("textarea");
    box.rows = 3;
    box.maxLength = 4000;
    box.value = edit.body;
    box.setAttribute("aria-label", `Edit message ${message.id}`);
    box.addEventListener("input", () => {
      edit.body = box.value;
    });
    box.addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        cancelEdit();
      } else if (event.key === "Enter" && !event.shiftKey && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        saveMessageEdit();
      }
    });
    holder.append(box);
    if (edit.serverChanged) holder.append(node("p", "Message changed in another session. Cancel and reload before saving.", "chat-error"));
    else if (edit.error) holder.append(node("p", edit.error, "chat-error"));
    append(holder, node("div", null, "row-buttons"));
    append(holder.lastChild, button("Save edit", saveMessageEdit, "small primary"), button("Cancel", cancelEdit, "small quiet"));
    return holder;
  }

  function cancelEdit() {
    C.editing = null;
    renderChat(false);
  }

  function replaceMessage(cache, message) {
    const swap = (list) => (list ? list.map((m) => (m.id === message.id ? message : m)) : list);
    cache.messages = swap(cache.messages);
    cache.pausedMessages = swap(cache.pausedMessages);
    cache.historyMessages = swap(cache.historyMessages);
  }

  async function saveMessageEdit() {
    const edit = C.editing;
    if (!edit || edit.busy || edit.roomKey !== C.activeKey || !edit.body.trim() || edit.serverChanged) return;
    const token = S.token;
    const key = edit.roomKey;
    edit.busy = true;
    try {
      const answer = await api("/api/chat/messages/" + encodeURIComponent(edit.id), {
        method: "PUT",
        body: { body: edit.body.trim(), expected_edit_version: edit.editVersion },
        quiet: true,
      });
      if (S.token !== token || C.editing !== edit) return;
      if (answer && answer.message) replaceMessage(roomCache(key), answer.message);
      C.editing = null;
      requestSync();
    } catch (error) {
      if (S.token !== token || C.editing !== edit) return;
      edit.error = (error && error.message) || "The request could not be completed.";
      if (error && error.status === 409) edit.serverChanged = true;
    } finally {
      edit.busy = false;
    }
    if (C.activeKey === key) renderChat(false);
  }

  // Agent requests

  function mergeAgentJobs(cache, jobs, replace) {
    const before = JSON.stringify(cache.agentJobs);
    const kept = (jobs || []).filter((job) => job && safeId(job.id));
    cache.agentJobs = replace ? mergeRecords([], kept, JOB_CAP) : mergeRecords(cache.agentJobs, kept, JOB_CAP);
    for (const job of cache.agentJobs) {
      const action = A.jobActions && A.jobActions[job.id];
      if (!action) continue;
      const done = job.attempt > action.expectedAttempt || (action.action === "cancel" && ["cancelled", "succeeded", "failed"].includes(job.status));
      if (done) delete A.jobActions[job.id];
    }
    return JSON.stringify(cache.agentJobs) !== before;
  }

  function jobOwner(job) {
    return isAdmin() || (job.requested_by && job.requested_by.id === currentUser().id);
  }

  function jobPermitted(job, action) {
    if (!jobOwner(job)) return false;
    if (action === "cancel") return job.status === "queued" || job.status === "running";
    const agent = agentById(job.agent_id);
    return (job.status === "failed" || job.status === "cancelled") && job.attempt < 3 && Boolean(agent && agentAvailable(agent));
  }

  function agentJobCard(job, cache) {
    const card = node("div", null, "agent-job-card");
    card.dataset.job = String(job.id);
    append(
      card,
      node("strong", job.agent_name || (agentById(job.agent_id) || {}).name || "Agent"),
      node("span", ` ${JOB_LABELS[job.status] || job.status} · attempt ${job.attempt}/3`, "muted")
    );
    const asked = [`Asked by ${(job.requested_by && job.requested_by.name) || "a member"}`];
    if (Number.isSafeInteger(job.context_revision)) asked.push(`context revision ${job.context_revision}`);
    if (job.context_truncated) asked.push("context was shortened");
    card.append(node("p", asked.join(" · "), "muted"));
    if (job.status === "failed") card.append(node("p", (job.error && job.error.message) || "The request could not be completed.", "chat-error"));
    const action = A.jobActions && A.jobActions[job.id];
    if (action && action.error) card.append(node("p", action.error, "chat-error"));
    const controls = node("div", null, "row-buttons");
    if (action) {
      const repeat = button(action.busy ? "Sending…" : action.action === "retry" ? "Confirm retry" : "Confirm cancel", () => changeAgentJob(job, action.action, cache));
      repeat.disabled = Boolean(action.busy);
      controls.append(repeat);
    } else {
      if (jobPermitted(job, "cancel")) controls.append(button("Cancel request", () => changeAgentJob(job, "cancel", cache)));
      if (jobPermitted(job, "retry")) controls.append(button("Try again", () => changeAgentJob(job, "retry", cache)));
    }
    if (controls.childNodes.length) card.append(controls);
    if (!action && jobPermitted(job, "retry")) {
      const agent = agentById(job.agent_id) || {};
      const target = agent.kind === "external" ? "external service" : `${agent.model || "model"} at ${agent.endpoint || "the configured provider"}`;
      card.append(node("p", `Retry uses the current ${target} and the latest attached IOC evidence.`, "muted"));
    }
    if (job.status === "running") card.append(node("p", "Cancelling prevents an answer being posted. The provider may already be processing this request.", "muted"));
    return card;
  }

  function renderOutsideJobs(cache, shownIds) {
    const outside = cache.agentJobs
      .filter((job) => !shownIds.has(job.trigger_message_id))
      .sort((a, b) => {
        const active = (j) => (j.status === "running" || j.status === "queued" ? 0 : 1);
        return active(a) - active(b) || b.id - a.id;
      });
    const list = empty($("chat-agent-jobs"));
    for (const job of outside) list.append(agentJobCard(job, cache));
    setText("chat-jobs-summary", `Agent requests (${outside.length})`);
    show("chat-jobs-details", outside.length > 0);
  }

  async function changeAgentJob(job, kind, cache) {
    A.jobActions = A.jobActions || {};
    let action = A.jobActions[job.id];
    if (action && action.busy) return;
    if (!action) {
      if (!jobPermitted(job, kind)) return;
      action = { action: kind, expectedAttempt: job.attempt, busy: false, error: "" };
      A.jobActions[job.id] = action;
    }
    action.busy = true;
    action.error = "";
    renderChat(false);
    const token = S.token;
    const key = C.activeKey;
    const request = deadline(12000);
    try {
      const answer = await api(`/api/agent-jobs/${encodeURIComponent(job.id)}/${action.action}`, {
        method: "POST",
        body: { expected_attempt: action.expectedAttempt },
        quiet: true,
        signal: request.signal,
      });
      if (S.token !== token) return;
      delete A.jobActions[job.id];
      if (answer && answer.job) mergeAgentJobs(cache, [answer.job], false);
    } catch (error) {
      if (S.token !== token) return;
      const status = error && error.status;
      if (status >= 400 && status <= 499 && status !== 408 && status !== 429) {
        delete A.jobActions[job.id];
        roomDraft(key).error = (error && error.message) || "The request could not be completed.";
        renderComposer();
      } else {
        action.busy = false;
        action.error = "Response not confirmed. Repeat this action safely using the same attempt.";
      }
    } finally {
      request.clear();
      if (A.jobActions[job.id]) A.jobActions[job.id].busy = false;
    }
    if (C.activeKey === key) renderChat(false);
    requestSync();
  }

  // Notifications and read marks

  function renderNotifications() {
    const list = empty($("chat-notification-list"));
    const unread = roomUnread(C.activeKey);
    setText("chat-notification-count", unread ? `(${unreadText(unread)})` : "");
    if (C.notifications.length === 0) {
      list.append(node("p", "No new messages or recent mentions in this room.", "empty-line"));
      return;
    }
    for (const item of C.notifications) {
      const label = item.mention ? `Mention · ${item.actor_name}` : item.reply ? `Reply · ${item.actor_name}` : item.actor_name;
      const entry = button("", () => openNotification(item), item.unread ? "notification-item unread" : "notification-item");
      append(entry, node("strong", label), node("span", item.preview, "notification-preview"), node("span", messageTime(item.created_at), "muted"));
      list.append(entry);
    }
  }

  function setNotificationsOpen(open) {
    C.notificationsOpen = open;
    show("chat-notification-center", open);
    $("chat-notifications-toggle").setAttribute("aria-expanded", String(open));
  }

  async function toggleNotifications() {
    if (C.notificationsOpen) {
      setNotificationsOpen(false);
      return;
    }
    setNotificationsOpen(true);
    renderNotifications();
    const room = syncRoom();
    const token = S.token;
    try {
      const query = room.workflowId ? "?workflow_id=" + encodeURIComponent(room.workflowId) : "";
      const answer = await api("/api/chat/notifications" + query, { quiet: true });
      if (S.token !== token || C.activeKey !== room.key) return;
      if (Array.isArray(answer && answer.notifications)) C.notifications = answer.notifications;
      renderNotifications();
    } catch (_) {
      // The next synchronisation brings them again.
    }
  }

  function openNotification(item) {
    setNotificationsOpen(false);
    const cache = roomCache(C.activeKey);
    cache.historyMessages = null;
    renderChat(true);
    const target = $("chat-messages").querySelector(`.chat-message[data-id="${item.message_id}"]`);
    if (target) {
      target.scrollIntoView({ block: "center" });
      onChatScroll();
    }
  }

  async function markRoomRead() {
    const room = syncRoom();
    const token = S.token;
    try {
      const answer = await api("/api/chat/read", { method: "POST", body: { workflow_id: room.workflowId }, quiet: true });
      if (S.token !== token) return;
      if (Array.isArray(answer && answer.rooms)) applyRoomSummaries(answer.rooms);
      if (C.activeKey === room.key && Array.isArray(answer && answer.notifications)) C.notifications = answer.notifications;
      renderNotifications();
      renderBadges();
    } catch (error) {
      if (S.token === token) showNotice((error && error.message) || "The request could not be completed.", "error");
    }
  }

  function applyRoomSummaries(rooms) {
    C.rooms = rooms;
    renderNotifications();
  }

  function renderChatBadge() {
    const total = C.rooms.reduce((sum, room) => sum + Number(room.unread || 0), 0);
    const toggle = $("collaboration-toggle");
    toggle.textContent = C.open ? (C.pane === "chat" ? "Close chat" : "Close activity") : total ? `Messages · ${unreadText(total)}` : "Messages";
    toggle.setAttribute("aria-expanded", String(C.open));
    const unread = roomUnread(C.activeKey);
    setText("chat-unread", unread ? `(${unreadText(unread)})` : "");
    setText("chat-notification-count", unread ? `(${unreadText(unread)})` : "");
  }

  // Presence and typing

  function presenceContext(item) {
    return item.view === "graph" ? "exploring graph" : item.view === "chat" ? "in chat" : item.view === "review" ? "reviewing" : "in workspace";
  }

  function renderRoomPresence(live) {
    const holder = $("live-members");
    const me = currentUser().id;
    const others = C.presence.filter((item) => item.session_id !== C.session);
    const seen = new Set();
    const fragment = document.createDocumentFragment();
    const distinct = [];
    for (const item of others) {
      if (seen.has(item.user_id)) continue;
      seen.add(item.user_id);
      distinct.push(item);
    }
    for (const item of distinct.slice(0, 8)) {
      const chip = node("span", item.user_id === me ? `${item.name} (you)` : item.name, live ? "presence-chip" : "presence-chip stale");
      let title = `${item.name} · ${item.role} · ${presenceContext(item)}`;
      if (item.selected_ioc) title += ` · IOC ${item.selected_ioc}`;
      if (!live) title += " · last seen before sync interruption";
      chip.title = title;
      fragment.append(chip);
    }
    if (distinct.length > 8) fragment.append(node("span", `+${distinct.length - 8}`, "presence-chip"));
    if (distinct.length === 0) fragment.append(node("span", live ? "Only you in this room" : "Presence unavailable until sync", "muted"));
    empty(holder).append(fragment);
    const typing = [];
    if (live) for (const item of distinct) if (item.typing && item.user_id !== me) typing.push(item.name);
    setText("chat-typing", typing.length ? `${typing.slice(0, 3).join(", ")}${typing.length > 3 ? " and others" : ""} typing…` : "");
  }

  // Activity

  function activityNote(text) {
    if (typeof text !== "string" || !text.trim()) return "";
    return " " + (text.length > 240 ? text.slice(0, 240) + "…" : text);
  }

  function activityIndicators(d) {
    const list = Array.isArray(d.indicator_ids) ? d.indicator_ids : Array.isArray(d.ids) ? d.ids : null;
    if (!list) return "Indicators";
    return `${formatNumber(list.length)} ${plural(list.length, "indicator", "indicators")}`;
  }

  function activityMember(d) {
    if (!d.user_id) return "";
    const member = S.members.find((m) => m.id === d.user_id);
    return member ? member.name : String(d.user_id).slice(0, 12);
  }

  function activityAgent(d, fallback) {
    const agent = d.agent_id ? agentById(d.agent_id) : null;
    return agent ? agent.name : fallback;
  }

  function activitySummary(event) {
    const d = event.details && typeof event.details === "object" ? event.details : {};
    if (event.details_truncated) {
      return "This event has more detail than the live view can include. Open the full event below to inspect every affected indicator and reason.";
    }
    const text = (value) => (typeof value === "string" && value ? value : null);
    switch (event.action) {
      case "review.decide":
      case "workflow.decide":
        return `${activityIndicators(d)}: ${d.state ? decisionLabel(d.state) : "decision updated"}.${activityNote(d.reason)}`;
      case "review.renew":
      case "workflow.renew":
        return `Validity renewed for ${activityIndicators(d).toLowerCase()}.${activityNote(d.reason)}`;
      case "review.verify":
      case "workflow.verify":
        return `${activityIndicators(d)} independently verified against the reviewed candidate.${activityNote(d.note)}`;
      case "workflow.prepare":
        return d.as_of ? `Complete source snapshot imported as of ${d.as_of}.` : "Complete source snapshot imported for review.";
      case "workflow.create":
        return "A shared workflow was created. Sources, policy, and reviews belong to this workflow.";
      case "workflow.configure":
      case "workflow.update":
        return d.prepare_required
          ? "Workflow settings changed. A fresh source snapshot is required before publication."
          : "Workflow settings changed.";
      case "release.publish":
      case "workflow.publish":
        return `Release ${text(d.release_id) ? d.release_id.slice(0, 12) : "snapshot"} published.${activityNote(d.note)}`;
      case "publication.request":
        return `Submitted a reviewed candidate for publication approval.${activityNote(d.note)}`;
      case "publication.approve":
        return `Approved the requested candidate and published its release.${activityNote(d.note)}`;
      case "publication.reject":
        return `Rejected the publication request.${activityNote(text(d.reason) && d.reason.trim() ? d.reason : d.resolution_note)}`;
      case "publication.outdated":
        return "The requested candidate changed. Reviewers can submit the current review again when it is ready.";
      case "user.bootstrap":
        return "The first administrator account was created.";
      case "user.create":
        return `${text(d.name) || activityMember(d)} joined as ${text(d.role) || "a team member"}.`;
      case "user.change_role":
        return `${activityMember(d)}: ${text(d.previous_role) || "previous role"} → ${text(d.role) || "updated role"}.`;
      case "user.rotate_token":
        return `The access token for ${activityMember(d)} was replaced.`;
      case "user.revoke":
        return `${activityMember(d)} no longer has access to this team.`;
      case "chat.message":
        return `Message ${d.message_id || "recorded"}${d.reply_to ? `, replying to ${d.reply_to}` : ""}${d.indicator_id ? " with an attached indicator" : ""}. Open Chat to read the conversation.`;
      case "chat.edit":
        return `Message ${d.message_id || "recorded"} edited (revision ${d.edit_version || "updated"}). The previous content hash remains in the audit record.`;
      case "agent.create":
        return `${text(d.name) || "A named agent"} was added for explicit requests in chat.`;
      case "agent.update":
        return `${text(d.name) || "The agent"} was updated${d.enabled === false ? " and is disabled" : ""}${d.key_changed ? "; its provider key changed" : ""}. Existing queued requests may need a human retry.`;
      case "agent.request":
        return `Request ${d.job_id} sent to ${activityAgent(d, "the selected agent")}${Number.isSafeInteger(d.context_revision) ? ` with context revision ${d.context_revision}` : ""}${d.context_truncated ? "; context was shortened" : ""}.`;
      case "agent.retry":
        return `Request ${d.job_id} explicitly retried as attempt ${d.attempt}.`;
      case "agent.cancel":
        return `Request ${d.job_id}, attempt ${d.attempt}, was cancelled.`;
      case "agent.complete":
        return `Request ${d.job_id} answered in message ${d.message_id}${d.truncated ? "; the reply was shortened" : ""}. The answer remains a suggestion for human review.`;
      case "agent.fail":
        return `Request ${d.job_id}, attempt ${d.attempt}, failed${d.code ? ` (${d.code})` : ""}. Open Chat to inspect its status and retry controls.`;
      default:
        return typeof d.summary === "string" ? d.summary : "Open the event details for the recorded change.";
    }
  }

  const FULL_EVENT_TIMEOUT_MS = 15000;

  // One card per shown event, kept while the event is shown, so that an opened card stays open
  // and a loaded full event stays loaded across synchronisations.
  function activityCard(event) {
    const card = node("article", null, "activity-card");
    card.dataset.id = String(event.id);
    const head = node("div", null, "chat-message-head");
    append(head, node("strong", event.actor_name || memberName(event.actor_id)), node("span", actionName(event.action), "tag"), node("span", messageTime(event.created_at), "muted"));
    card.append(head);
    if (event.workflow_id) {
      const workflow = S.workflows.find((w) => w.id === event.workflow_id);
      const label = `${workflow ? workflow.name : event.workflow_id}${typeof event.revision === "number" ? ` · revision ${event.revision}` : ""}`;
      card.append(button(label, () => selectWorkflow(event.workflow_id).catch(() => {}), "small quiet activity-workflow"));
    }
    const summary = node("p", activitySummary(event), "activity-summary");
    card.append(summary);
    const more = node("details", null, "activity-details");
    more.append(node("summary", `What changed · event ${event.id}`));
    if (event.details_truncated) {
      const kib = Math.ceil(Number(event.details_bytes || 0) / 1024);
      more.append(
        node(
          "p",
          `The live view omits details larger than 16 KiB. This event contains ${formatNumber(kib)} KiB of details. The full audit record is retained.`,
          "muted"
        )
      );
      const load = button("Load full audit event", () => loadFullActivity(event, card), "small");
      load.classList.add("activity-load-full");
      more.append(load, node("p", "", "form-error activity-load-error"));
      more.lastChild.hidden = true;
    } else {
      more.append(node("pre", JSON.stringify(event.details === undefined ? null : event.details, null, 2), "mono-small"));
    }
    card.append(more);
    if (event.content_hash) card.append(node("p", `SHA-256 ${event.content_hash}`, "mono-small muted"));
    card.summaryLine = summary;
    return card;
  }

  async function loadFullActivity(event, card) {
    const load = card.querySelector(".activity-load-full");
    const error = card.querySelector(".activity-load-error");
    if (!load || load.disabled) return;
    load.textContent = "Loading full event…";
    load.disabled = true;
    error.hidden = true;
    const token = S.token;
    const request = deadline(FULL_EVENT_TIMEOUT_MS);
    C.auditControllers.add(request.controller);
    const after = Math.max(0, event.id - 1);
    const route = event.workflow_id ? workflowPath("/audit", event.workflow_id) : "/api/audit";
    try {
      const answer = await api(`${route}?after=${after}&limit=1`, { quiet: true, signal: request.signal });
      if (S.token !== token || !card.isConnected) return;
      const full = ((answer && Array.isArray(answer.events) && answer.events) || []).find((e) => e.id === event.id);
      if (!full) throw new Error("This audit event is no longer available.");
      card.summaryLine.textContent = activitySummary(full);
      const more = card.querySelector(".activity-details");
      empty(more);
      append(
        more,
        node("summary", `Full audit event ${full.id} · details and content digest`),
        button("Download event JSON", () => downloadJson(full, `tallyport-audit-event-${full.id}.json`), "small"),
        node("pre", JSON.stringify(full.details === undefined ? null : full.details, null, 2), "mono-small"),
        node("p", `SHA-256 ${full.content_hash || ""}`, "mono-small muted")
      );
      more.open = true;
    } catch (failure) {
      if (S.token !== token || !card.isConnected) return;
      load.textContent = "Retry loading full event";
      load.disabled = false;
      error.textContent = request.timedOut()
        ? "The request timed out. Try again."
        : (failure && failure.message) || "The request could not be completed.";
      error.hidden = false;
    } finally {
      request.clear();
      C.auditControllers.delete(request.controller);
    }
  }

  const ACTIVITY_SHOWN = 150;

  function renderActivity() {
    const cache = roomCache(C.activeKey);
    const list = $("live-activity");
    if (C.activityKey !== C.activeKey) {
      C.activityKey = C.activeKey;
      C.activityCards = new Map();
      C.activityAnchor = null;
      empty(list);
      list.scrollTop = 0;
    }
    // The first visible card stays where the reader sees it while newer ones arrive above; a
    // pane that was hidden keeps the place it had when it was last seen.
    const visible = list.offsetParent !== null;
    if (visible && C.activityVisible) C.activityAnchor = activityAnchor(list);
    C.activityVisible = visible;
    const events = cache.activity.slice(-ACTIVITY_SHOWN).reverse();
    const shown = new Set(events.map((event) => event.id));
    for (const [id, card] of C.activityCards) {
      if (shown.has(id)) continue;
      card.remove();
      C.activityCards.delete(id);
    }
    const placeholder = list.querySelector(".empty-line");
    if (placeholder) placeholder.remove();
    let previous = null;
    for (const event of events) {
      let card = C.activityCards.get(event.id);
      if (!card) {
        card = activityCard(event);
        C.activityCards.set(event.id, card);
      }
      const next = previous ? previous.nextSibling : list.firstChild;
      if (card !== next) list.insertBefore(card, next);
      previous = card;
    }
    if (events.length === 0) list.append(node("p", "No recent activity loaded for this room.", "empty-line"));
    const anchor = C.activityAnchor;
    const card = anchor && C.activityCards.get(anchor.id);
    if (card && visible) {
      list.scrollTop += card.getBoundingClientRect().top - list.getBoundingClientRect().top - anchor.offset;
    }
  }

  function activityAnchor(list) {
    const top = list.getBoundingClientRect().top;
    for (const card of list.querySelectorAll(".activity-card")) {
      const box = card.getBoundingClientRect();
      if (box.bottom > top) return { id: Number(card.dataset.id), offset: box.top - top };
    }
    return null;
  }

  // The panel and rooms

  function openCollaboration(pane = "chat") {
    if (chatVisible()) rememberScroll(roomCache(C.activeKey));
    C.open = true;
    C.pane = pane;
    show("collaboration-panel", true);
    show("chat-pane", pane === "chat");
    show("activity-pane", pane === "activity");
    $("chat-tab").setAttribute("aria-selected", String(pane === "chat"));
    $("activity-tab").setAttribute("aria-selected", String(pane === "activity"));
    settleRoom();
    renderRoom();
    requestSync();
  }

  function closeCollaboration() {
    storeComposer();
    $("chat-menu").open = false;
    setNotificationsOpen(false);
    C.open = false;
    show("collaboration-panel", false);
    C.typingUntil = 0;
    renderBadges();
    requestSync();
  }

  function renderRoom() {
    renderComposer();
    renderChat(false);
    renderActivity();
    renderRoomPresence(isLive());
    renderBadges();
  }

  function updateChatRoomPicker() {
    const select = empty($("collaboration-room"));
    select.append(new Option("Team room", "team"));
    for (const workflow of S.workflows) select.append(new Option(workflow.name, "workflow:" + workflow.id));
    const listed = Array.from(select.options).some((o) => o.value === C.activeKey);
    select.value = listed ? C.activeKey : "team";
    show("open-audit-history", C.activeKey !== "team");
  }

  function chooseChatRoom(workflowId) {
    storeComposer();
    if (workflowId) {
      C.room = "workflow";
      C.workflowRoomId = workflowId;
    } else {
      C.room = "team";
    }
    setNotificationsOpen(false);
    C.editing = null;
    settleRoom();
    requestSync();
  }

  function onRoomChange(key) {
    C.notifications = [];
    C.editing = null;
    setNotificationsOpen(false);
    C.typingUntil = 0;
    C.presence = [];
    closeMentionPicker();
    updateChatRoomPicker();
    renderRoom();
    renderNotifications();
    void key;
  }

  function onSyncMessages(answer, room, cache) {
    if (Array.isArray(answer.messages) && answer.messages.length) cache.messages = mergeRecords(cache.messages, answer.messages);
    for (const edit of Array.isArray(answer.edits) ? answer.edits : []) if (edit && edit.message) replaceMessage(cache, edit.message);
    cache.loaded = true;
    const draft = roomDraft(room.key);
    if (draft.pending && !C.sending) {
      const confirmed = (answer.messages || []).some(
        (m) => m.client_message_id === draft.pending.client_message_id && m.actor_id === currentUser().id
      );
      if (confirmed) clearDraft(room.key, draft.pending);
    }
    mergeAgentJobs(cache, answer.agent_jobs, true);
  }

  function onSyncApplied(answer, room) {
    if (room.key !== C.activeKey) return;
    updateChatRoomPicker();
    renderNotifications();
    if (C.open) {
      renderComposer();
      if (!C.editing || !document.activeElement || !document.activeElement.closest(".chat-edit")) renderChat(false);
      renderActivity();
    }
  }

  function bindCollaboration() {
    chatReadUpTo = (key) => {
      if (!chatVisible() || key !== C.activeKey) return null;
      const cache = roomCache(key);
      return cache.lastViewedMessage || null;
    };
    roomHooks.push(onRoomChange);
    syncMessageHooks.push(onSyncMessages);
    syncAppliedHooks.push(onSyncApplied);
    presenceHooks.push(renderRoomPresence);
    badgeHooks.push(renderChatBadge);
    composerSaveHooks.push(storeComposer);
    agentListHooks.push(() => renderComposer());
    collaborationStopHooks.push(() => {
      A.jobActions = {};
      empty($("chat-messages"));
      empty($("live-activity"));
      C.activityKey = null;
      C.activityCards = new Map();
      setText("chat-typing", "");
    });
    openChatHooks.push((id) => {
      if (id !== S.currentId) selectWorkflow(id).catch(() => {});
      chooseChatRoom(id);
      openCollaboration("chat");
    });
    teamRoomHooks.push(() => {
      chooseChatRoom(null);
      openCollaboration("chat");
    });
    askAgentHooks.push((agent) => {
      const draft = roomDraft(C.activeKey);
      draft.agentId = agent.id;
      draft.agentSource = "selector";
      openCollaboration("chat");
      $("chat-body").focus();
    });
    $("collaboration-toggle").addEventListener("click", () => (C.open ? closeCollaboration() : openCollaboration("chat")));
    $("collaboration-close").addEventListener("click", closeCollaboration);
    $("workflow-chat-button").addEventListener("click", () => {
      if (!S.currentId) return;
      chooseChatRoom(S.currentId);
      openCollaboration("chat");
    });
    $("live-activity-button").addEventListener("click", () => openCollaboration("activity"));
    $("chat-tab").addEventListener("click", () => openCollaboration("chat"));
    $("activity-tab").addEventListener("click", () => openCollaboration("activity"));
    $("collaboration-room").addEventListener("change", () => {
      const value = $("collaboration-room").value;
      chooseChatRoom(value.startsWith("workflow:") ? value.slice("workflow:".length) : null);
    });
    $("chat-notifications-toggle").addEventListener("click", toggleNotifications);
    $("chat-mark-read").addEventListener("click", markRoomRead);
    $("chat-form").addEventListener("submit", (event) => {
      event.preventDefault();
      sendChat();
    });
    $("chat-body").addEventListener("keydown", (event) => {
      if (event.isComposing) return;
      if (mentionPickerKey(event)) {
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      if (event.key === "Enter" && !event.shiftKey && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        sendChat();
      }
    });
    $("chat-body").addEventListener("keyup", (event) => {
      if (["ArrowLeft", "ArrowRight", "Home", "End"].includes(event.key)) renderMentionPicker();
    });
    $("chat-body").addEventListener("click", renderMentionPicker);
    $("chat-body").addEventListener("blur", closeMentionPicker);
    $("chat-body").addEventListener("input", () => {
      storeComposer();
      roomDraft(C.activeKey).error = "";
      C.typingUntil = Date.now() + 4000;
      pruneMentions();
      renderComposer();
      renderMentionPicker();
    });
    $("chat-agent").addEventListener("change", () => {
      const draft = roomDraft(C.activeKey);
      draft.agentId = $("chat-agent").value || null;
      draft.agentSource = draft.agentId ? "selector" : null;
      draft.error = "";
      renderComposer();
    });
    $("chat-messages").addEventListener("scroll", onChatScroll);
    $("live-activity").addEventListener("scroll", () => {
      C.activityAnchor = activityAnchor($("live-activity"));
    });
    // A list that changes size (the window, the panel, a narrow screen) keeps its reading place.
    new ResizeObserver(() => {
      if (chatVisible()) restoreScroll(roomCache(C.activeKey));
    }).observe($("chat-messages"));
    $("chat-menu").addEventListener("toggle", () => {
      if ($("chat-menu").open) renderComposer();
    });
    $("chat-new-messages").addEventListener("click", jumpToLatest);
    $("chat-older").addEventListener("click", loadOlderMessages);
    $("chat-discard-pending").addEventListener("click", () => {
      discardPending().catch((error) => report(error));
    });
    $("chat-attach").addEventListener("click", () => {
      $("chat-menu").open = false;
      if (S.focusId) attachIndicatorToChat(S.focusId);
    });
    discussIndicator = attachIndicatorToChat;
    $("chat-manage-agents").addEventListener("click", () => openAgents());
    $("open-audit-history").addEventListener("click", () => {
      if (S.detail) setView("audit");
    });
  }

  // ---------------------------------------------------------------------------------------
  // Start-up

  function boot() {
    const typeFilter = $("type-filter");
    if (typeFilter) {
      for (const kind of TYPES) {
        const option = node("option", kind.toUpperCase());
        option.value = kind;
        typeFilter.append(option);
      }
    }
    $("member-role").value = "reviewer";
    renderRoleDescription();
    bindEvents();
    updatePermissions();
    const token = readStoredToken();
    if (token) {
      connect(token).catch((error) => signOut((error && error.message) || "The request could not be completed."));
    } else {
      $("access-token").focus();
    }
  }

  boot();
}

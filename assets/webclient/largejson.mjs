// Large JSON answers. A run's detail can be over 100 MB: parsed whole, it keeps the page busy
// for seconds after its last byte. Instead a worker (the page's own script, started as one) reads the
// answer as it arrives, finds where its containers begin and end, and passes the bytes on with
// the places where a container that grows large can be cut into batches of whole members; the
// page parses each batch with JSON.parse as it comes and puts the containers together. The
// value is the one JSON.parse gives for the whole text; a text JSON.parse refuses is parsed
// whole at the end, so that it is refused as before.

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
export class Bytes {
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
export class Window {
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
export class Splitter {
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
export class Assembler {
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
export async function errorText(response) {
  try {
    return await response.text();
  } catch (_) {
    return "";
  }
}

// The page's value of a whole text, as it was read before: nothing for an empty text.
export const parseWhole = (text) => (text ? JSON.parse(text) : null);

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
export async function readHere(response) {
  const bytes = new Bytes();
  const assembler = new Assembler(bytes);
  const splitter = new Splitter(bytes, (type, d, a, b) => assembler.event(type, d, a, b));
  await readBody(response, bytes, splitter, () => {});
  return assembler.result(splitter.complete());
}

// The worker: fetches what the page asks for and posts the answer's status, then either
// its text (an answer that is not a success) or each chunk with the events found in it.
export function serveJsonWorker() {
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
export async function fetchHere(path, init) {
  const response = await fetch(path, init);
  if (response.status < 200 || response.status > 299 || !response.body) {
    return { status: response.status, text: await errorText(response) };
  }
  return { status: response.status, value: await readHere(response) };
}

// The page's side: one worker for the page's life, started on first use. Where no worker can
// be started, answers are read in the page instead; a worker that fails once it has started
// fails the requests it was reading (they may have been sent) and is not started again.
export class Client {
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

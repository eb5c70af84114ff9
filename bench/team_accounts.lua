-- GET with one account's bearer token per wrk thread, so that no account has more requests in
-- progress than the server allows one account (4): TALLYPORT_BENCH_TOKENS holds the tokens,
-- separated by commas, one for each thread (-t), and each thread keeps at most 4 connections.
-- With TALLYPORT_BENCH_ETAG set, each request is a revalidation (If-None-Match). The statuses
-- of all threads' answers, wrk's socket errors and the longest wait are given at the end.
local tokens = {}
for token in string.gmatch(os.getenv("TALLYPORT_BENCH_TOKENS") or "", "[^,]+") do
  table.insert(tokens, token)
end

local threads = {}
local next_token = 1

function setup(thread)
  thread:set("token", tokens[((next_token - 1) % #tokens) + 1])
  next_token = next_token + 1
  table.insert(threads, thread)
end

function init(args)
  statuses = {}
  wrk.headers["Authorization"] = "Bearer " .. token
  local etag = os.getenv("TALLYPORT_BENCH_ETAG")
  if etag ~= nil and etag ~= "" then
    wrk.headers["If-None-Match"] = etag
  end
end

function response(status, headers, body)
  statuses[status] = (statuses[status] or 0) + 1
end

function done(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, count in pairs(thread:get("statuses")) do
      total[status] = (total[status] or 0) + count
    end
  end
  local seconds = summary.duration / 1e6
  for status, count in pairs(total) do
    io.write(string.format("status %d: %d (%.0f a second)\n", status, count, count / seconds))
  end
  io.write(string.format("errors: connect %d, read %d, write %d, timeout %d\n",
    summary.errors.connect, summary.errors.read, summary.errors.write, summary.errors.timeout))
  io.write(string.format("max latency: %.1f ms\n", latency.max / 1000))
end

-- GET of a published feed; with TALLYPORT_BENCH_ETAG set, a revalidation answered by 304.
wrk.method = "GET"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TALLYPORT_BENCH_TOKEN")
local etag = os.getenv("TALLYPORT_BENCH_ETAG")
if etag ~= nil and etag ~= "" then
  wrk.headers["If-None-Match"] = etag
end

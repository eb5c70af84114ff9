-- Authenticated GET /api/me; the token comes from the environment.
wrk.method = "GET"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("TALLYPORT_BENCH_TOKEN")

-- wrk request: a POST of the XML body in the file that the environment
-- variable TVR_BENCH_BODY names, read once and sent unchanged on every
-- request (bodies too large to write into a script, and bodies that carry a
-- session number known only at run time).
wrk.method = "POST"
wrk.headers["Content-Type"] = "text/xml"
local file = assert(io.open(assert(os.getenv("TVR_BENCH_BODY")), "rb"))
wrk.body = file:read("*a")
file:close()

#!/usr/bin/env bash
# scripts/check-rules passes on this tree, and on a small one names each line that spells a
# lock other than base::Mutex or reads an error's message to choose an outcome, and no other:
# not one inside a comment or a literal.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-rules
failures=0

if ! out=$("$check" 2>&1); then
  echo "FAIL: the tree itself does not pass:"; echo "$out"; failures=$((failures + 1))
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/check-rules-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/a"
# Each line to catch ends in "// caught", each line to pass in "// passes".
cat >"$work/src/a/a.cpp" <<'CPP'
std::mutex plain;  // caught
std::condition_variable waiting;  // caught
boost::mutex boosted;  // caught
boost::shared_mutex shared;  // caught
boost::upgrade_lock<boost::shared_mutex> upgrade(shared);  // caught
boost::fibers::mutex fiber;  // caught
boost::unique_lock<boost::mutex> held(boosted);  // caught
base::Mutex guarded;  // passes
namespace asio = boost::asio;  // passes
bool a = failure.message == "x";  // caught
bool b = std::string_view(e.message) == "x";  // caught
bool c = failure.to_string() == "x";  // caught
bool d = job->result.to_string() != std::string("x");  // caught
bool f = "x" == failure.to_string();  // caught
bool g = result.error().message().starts_with("x");  // caught
bool h = base::contains(e.what(), "x");  // caught
bool i = failure.kind == base::ErrorKind::conflict;  // passes
std::string j = std::to_string(count) + "x";  // passes
// failure.message == "x" in a comment names what the rule refuses.
pthread_mutex_t posix;  // caught
pthread_cond_t posix_waiting;  // caught
bool k = std::string_view{e.message} == "x";  // caught
bool l = e.message.substr(0, 3).starts_with("x");  // caught
bool m = failure.message.substr(1) == "x";  // caught
bool n = failure.message == u8"x";  // caught
bool o = failure.message != L"x";  // caught
bool p = failure.message == R"(x)";  // caught
bool q = "x" == std::string_view{e.message};  // caught
std::string r = "https://a.example/x"; bool s = failure.message == "x";  // caught
std::string t = "https://a.example/"; std::mutex after_url;  // caught
char u = '"'; bool v = e.what() == "x";  // caught
std::size_t w = 100'000; bool x = e.message.find("x") != 0;  // caught
/* failure.message == "x" in a block comment */ bool y = e.what() == "x";  // caught
std::string z = "a /* b"; bool aa = failure.message == "x";  // caught
/* A comment over lines, naming what the rules refuse:  // passes
   failure.message == "x" and std::mutex  // passes
   e.message.starts_with("x") */  // passes
std::string ab = "failure.message == \"x\" and std::mutex in a string";  // passes
std::string_view ac = R"sql(  // passes
  failure.message == "x" -- std::mutex in a raw string over lines  // passes
)sql";  // passes
bool ad = e.message.size() == 3 && failure.kind == base::ErrorKind::io;  // passes
std::string ae = "https://a.example/" + std::string("b");  // passes
CPP
(cd "$work" && git init -q && git add -A)
# A file not yet added is read too.
echo 'std::recursive_mutex untracked;' >"$work/src/a/new.cpp"

got=$("$check" "$work" 2>&1)
status=$?
if [ "$status" -ne 1 ]; then
  echo "FAIL: exit status $status for a tree that breaks both rules"; failures=$((failures + 1))
fi
expected=$(grep -n '// caught$' "$work/src/a/a.cpp" | cut -d: -f1 | sort -n)
named=$(sed -n 's/^check-rules: src\/a\/a\.cpp:\([0-9]*\):.*/\1/p' <<<"$got" | sort -n)
if [ "$named" != "$expected" ]; then
  echo "FAIL: expected the lines"; echo "$expected"; echo "got"; echo "$got"
  failures=$((failures + 1))
fi

if ! grep -qx 'check-rules: src/a/new.cpp:1:std::recursive_mutex untracked;' <<<"$got"; then
  echo "FAIL: the file not yet added is not named:"; echo "$got"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "check-rules: all cases passed"
exit $((failures > 0))

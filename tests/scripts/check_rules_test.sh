#!/usr/bin/env bash
# scripts/check-rules passes on this tree, and on a small one names each line that spells a
# lock other than base::Mutex or reads an error's message to choose an outcome, and no other.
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
CPP
(cd "$work" && git init -q && git add -A)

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

[ "$failures" -eq 0 ] && echo "check-rules: all cases passed"
exit $((failures > 0))

#!/usr/bin/env bash
# The locking rules of base/thread_annotations.h and base/mutex.h hold under clang's
# -Wthread-safety: each snippet below compiles, or fails with the one complaint given.
# Usage: thread_annotations_test.sh CLANG++
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
compiler=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/thread-annotations-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# Each snippet is the body of a struct that holds `Mutex mu; CondVar cv; int n GUARDED_BY(mu);`.
# name|body|the expected complaint ("" for none)
cases=(
  'held|void f() { MutexLock lock(mu); ++n; }|'
  'unheld|void f() { ++n; }|writing variable '"'"'n'"'"' requires holding mutex '"'"'mu'"'"' exclusively'
  'released|void f() { { MutexLock lock(mu); } ++n; }|writing variable '"'"'n'"'"' requires holding mutex '"'"'mu'"'"' exclusively'
  'wait|void f() { MutexLock lock(mu); while (n == 0) cv.wait(mu); --n; }|'
  'wait-unheld|void f() { cv.wait(mu); }|calling function '"'"'wait'"'"' requires holding mutex '"'"'mu'"'"' exclusively'
  'try|void f() { if (!mu.try_lock()) return; MutexLock lock(mu, std::adopt_lock); ++n; }|'
  'adopt-unheld|void f() { MutexLock lock(mu, std::adopt_lock); }|calling function '"'"'MutexLock'"'"' requires holding mutex '"'"'mu'"'"' exclusively'
  'requires|void g() REQUIRES(mu) { ++n; } void f() { g(); }|calling function '"'"'g'"'"' requires holding mutex '"'"'mu'"'"' exclusively'
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name body expected <<<"$entry"
  file=$work/$name.cpp
  printf '#include "base/mutex.h"\nusing namespace tallyport::base;\nstruct S {\n  Mutex mu;\n  CondVar cv;\n  int n GUARDED_BY(mu) = 0;\n  %s\n};\n' \
    "$body" >"$file"
  out=$("$compiler" -std=c++20 -fsyntax-only -Wthread-safety -Werror -I"$root/src" "$file" 2>&1)
  status=$?
  complaints=$(grep -o 'error: .* \[-Werror' <<<"$out" | sed -e 's/^error: //' -e 's/ \[-Werror$//')
  if [ -z "$expected" ]; then
    if [ $status -ne 0 ]; then
      echo "FAIL: $name does not compile:"; echo "$out"; failures=$((failures + 1))
    fi
  elif [ $status -eq 0 ] || [ "$complaints" != "$expected" ]; then
    echo "FAIL: $name: expected \"$expected\", got:"; echo "$out"; failures=$((failures + 1))
  fi
done

[ $failures -eq 0 ] && echo "all ${#cases[@]} cases pass"
exit $((failures > 0))

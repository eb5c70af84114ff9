#!/usr/bin/env bash
# scripts/check-unused passes on this tree, and on a small one names each function and each
# client function that nothing uses, and no other.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-unused
failures=0

if ! out=$("$check" 2>&1); then
  echo "FAIL: the tree itself does not pass:"; echo "$out"; failures=$((failures + 1))
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/check-unused-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/a" "$work/tests/a" "$work/assets/webclient" "$work/tests/webclient"

cat >"$work/src/a/a.h" <<'CPP'
#pragma once
#include <string>
namespace t {
// dropped() in a comment is no use.
int called(int x);
int tested();
int dropped(int x);
inline std::string inline_dropped() { return "called(1)"; }
template <typename T> T templated(T v) { return v; }
class Shape {
 public:
  Shape();
  ~Shape();
  virtual int sides() const = 0;
  int area() const;
  int unused_member() const;
  bool operator==(const Shape&) const = default;
  Shape(const Shape&) = delete;
  int x TP_GUARDED_BY(mu) = 0;
};
struct Square final : Shape {
  int sides() const override { return 4; }
};
}  // namespace t
CPP
cat >"$work/src/a/a.cpp" <<'CPP'
#include "a/a.h"
namespace t {
namespace {
int local() { return 1; }
}  // namespace
int called(int x) { return x + local() + templated(2); }
int tested() { return 3; }
int dropped(int x) { return called(x); }
Shape::Shape() = default;
Shape::~Shape() = default;
int Shape::area() const { return sides() * 2; }
int Shape::unused_member() const { return area(); }
const char* kText = R"(dropped("x"); inline_dropped())";
}  // namespace t
int main() { return t::called(1); }
CPP
cat >"$work/tests/a/a_test.cpp" <<'CPP'
#include "a/a.h"
int check() { return t::tested(); }
CPP
cat >"$work/assets/webclient/one.mjs" <<'JS'
import { shared } from "./two.mjs";
function used() {
  return shared();
}
function unusedHere() {
  return 1;
}
export const LABELS = { used };
JS
cat >"$work/assets/webclient/two.mjs" <<'JS'
export function shared() {
  return "unusedHere";
}
export function exportedUnused() {
  return 2;
}
JS
cat >"$work/tests/webclient/one.test.mjs" <<'JS'
import { LABELS } from "../../assets/webclient/one.mjs";
JS

expected="src/a/a.h:7: dropped is declared but nothing uses it
src/a/a.h:8: inline_dropped is declared but nothing uses it
src/a/a.h:16: unused_member is declared but nothing uses it
assets/webclient/two.mjs:4: exportedUnused is declared but nothing uses it"
# "unusedHere" stands in a text of two.mjs, and a word anywhere in the client counts as a use.
got=$("$check" "$work" 2>/dev/null)
status=$?
if [ "$status" -ne 1 ]; then
  echo "FAIL: exit status $status for a tree with unused functions"; failures=$((failures + 1))
fi
if [ "$(sort <<<"$got")" != "$(sort <<<"$expected")" ]; then
  echo "FAIL: expected"; echo "$expected"; echo "got"; echo "$got"; failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "check-unused: all cases passed"
exit $((failures > 0))

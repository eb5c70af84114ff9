#!/usr/bin/env bash
# scripts/check-deps passes on this tree and fails, naming the file and the arrow, on each
# include that the dependency table forbids.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-deps
failures=0

if ! out=$("$check" "$root" 2>&1); then
  echo "FAIL: the tree itself does not pass:"; echo "$out"; failures=$((failures + 1))
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/check-deps-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# file|its text|the expected complaint ("" for none)
cases=(
  'src/engine/a.cpp|#include "engine/b.h"|'
  'src/service/a.cpp|#include "model/review.h"|'
  'src/engine/a.cpp|#include "service/case_store.h"|src/engine/a.cpp: engine may not use service ("service/case_store.h")'
  'src/export/a.cpp|#include "evidence/budget.h"|src/export/a.cpp: export may not use evidence ("evidence/budget.h")'
  'src/gui/team/a.cpp|#include "server/store/db.h"|src/gui/team/a.cpp: gui may not use server ("server/store/db.h")'
  'src/gui/team/a.cpp|#include "server/api/records.h"|'
  'src/workflow/records/a.cpp|#include "service/x.h"|src/workflow/records/a.cpp: workflow/records may not use service ("service/x.h")'
  'src/main/a.cpp|#include "gui/run_gui.h"|'
  'src/main/a.cpp|#include "gui/workbench/view.h"|src/main/a.cpp: main may include only "gui/run_gui.h" of gui'
  'src/service/a.cpp|#include "engine/internal/x.h"|src/service/a.cpp: includes "engine/internal/x.h", internal to engine'
  'tests/service/a_test.cpp|#include "engine/internal/x.h"|tests/service/a_test.cpp: includes "engine/internal/x.h", internal to engine'
  'tests/engine/a_test.cpp|#include "engine/internal/x.h"|'
  'src/widgets/a.cpp|#include "base/error.h"|src/widgets/a.cpp: not in any module of the dependency table'
  'src/base/a.cpp|#include "plugins/x.h"|'
  'src/base/a.cpp|#include "model/review.h"|src/base/a.cpp: base may not use model ("model/review.h")'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file text expected <<<"$entry"
  rm -rf "$work/tree" && mkdir -p "$work/tree/src/base" "$(dirname "$work/tree/$file")"
  printf '%s\n' "$text" >"$work/tree/$file"
  got=$("$check" "$work/tree" 2>&1)
  status=$?
  want_status=0
  [ -n "$expected" ] && want_status=1
  if [ "$got" != "$expected" ] || [ "$status" != "$want_status" ]; then
    echo "FAIL: $file with $text: status $status, said: $got"
    echo "      expected status $want_status, saying: $expected"
    failures=$((failures + 1))
  fi
done
[ "$failures" = 0 ] && echo "check-deps: all cases pass"
exit $((failures > 0))

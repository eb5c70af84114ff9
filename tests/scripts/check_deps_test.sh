#!/usr/bin/env bash
# scripts/check-deps passes on this tree and fails, naming the file and the arrow, on each
# include that the module dependency table forbids, and on no other.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-deps
failures=0

if ! out=$("$check" "$root" 2>&1); then
  echo "FAIL: the tree itself does not pass:"; echo "$out"; failures=$((failures + 1))
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/check-deps-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Every case below and every pair of modules sits in one tree, checked once: each file draws
# its own complaint, or none.
rm -rf "$work/tree" && mkdir -p "$work/tree/src" "$work/tree/docs"
cp "$root/docs/ARCHITECTURE.md" "$work/tree/docs/"
expected=()

# file|its text|the expected complaint ("" for none)
cases=(
  'src/engine/a.cpp|#include "engine/b.h"|'
  'src/service/a.cpp|#include "model/review.h"|'
  'src/engine/c.cpp|#include "service/case_store.h"|src/engine/c.cpp: engine may not use service ("service/case_store.h")'
  'src/export/a.cpp|#include "evidence/budget.h"|src/export/a.cpp: export may not use evidence ("evidence/budget.h")'
  'src/gui/team/review/a.cpp|#include "server/store/db.h"|src/gui/team/review/a.cpp: gui may not use server ("server/store/db.h")'
  'src/gui/team/review/b.cpp|#include "server/api/records.h"|'
  'src/gui/team/team_state.h|#include "gui/team/review/b.h"|'
  'src/gui/team/review_list.h|#include "gui/team/team_state.h"|src/gui/team/review_list.h: not the Team tab'"'"'s own; put it in its area'"'"'s folder below gui/team'
  'src/workflow/records/a.cpp|#include "service/x.h"|src/workflow/records/a.cpp: workflow/records may not use service ("service/x.h")'
  'src/main/a.cpp|#include "gui/run_gui.h"|'
  'src/main/b.cpp|#include "gui/workbench/view.h"|src/main/b.cpp: main may include only "gui/run_gui.h" of gui'
  'src/service/b.cpp|#include "engine/internal/x.h"|src/service/b.cpp: includes "engine/internal/x.h", internal to engine'
  'tests/service/a_test.cpp|#include "engine/internal/x.h"|tests/service/a_test.cpp: includes "engine/internal/x.h", internal to engine'
  'tests/engine/a_test.cpp|#include "engine/internal/x.h"|'
  'src/widgets/a.cpp|#include "base/error.h"|src/widgets/a.cpp: not in any module of the dependency table'
  'src/base/a.cpp|#include "plugins/x.h"|'
  'src/base/b.cpp|#include "model/review.h"|src/base/b.cpp: base may not use model ("model/review.h")'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file text complaint <<<"$entry"
  mkdir -p "$(dirname "$work/tree/$file")"
  printf '%s\n' "$text" >"$work/tree/$file"
  [ -n "$complaint" ] && expected+=("$complaint")
done

# Every pair of modules of the dependency table: an include is refused exactly where
# the table has no arrow, directly or through the modules named. The table is written out here
# again, apart from the checker's, so that an arrow added to the checker alone fails this test.
# module|the modules it may use directly|the folder one of its files sits in
declare -A uses folder
while IFS='|' read -r module used dir; do
  uses[$module]=$used
  folder[$module]=$dir
done <<'TABLE'
base||base
model|base|model
engine|model|engine
evidence|model|evidence
workflow/records|model|workflow/records
server/api|model workflow/records|server/api
export|engine model|export
service|engine evidence export history|service
history|engine evidence export|history
collection|service workflow/records|collection
workflow|service export history workflow/records|workflow
deployment|workflow|deployment
enrichment|service|enrichment
agent_provider|model|agent_provider
server|workflow enrichment agent_provider service server/api|server/http
gui|service history export workflow enrichment server/api|gui/team/review
desktop_main|gui|desktop_main
main|base model engine evidence workflow/records server/api export service history collection workflow deployment enrichment agent_provider server gui|main
TABLE

# The modules `module` may use: those it names and, in turn, what they may use.
reachable() {
  local seen=" " next todo more
  read -ra todo <<<"${uses[$1]}"
  while [ ${#todo[@]} -gt 0 ]; do
    next=${todo[0]}
    todo=("${todo[@]:1}")
    [[ $seen == *" $next "* ]] && continue
    seen+="$next "
    read -ra more <<<"${uses[$next]}"
    todo+=("${more[@]}")
  done
  echo "$seen"
}

for module in "${!uses[@]}"; do
  allowed=$(reachable "$module")
  mkdir -p "$work/tree/src/${folder[$module]}"
  for target in "${!uses[@]}"; do
    [ "$target" = "$module" ] && continue
    file=src/${folder[$module]}/uses_${target//\//_}.cpp
    include=${folder[$target]}/x.h
    printf '#include "%s"\n' "$include" >"$work/tree/$file"
    if [ "$module" = main ] && [ "$target" = gui ]; then
      expected+=("$file: main may include only \"gui/run_gui.h\" of gui")
    elif [[ $allowed != *" $target "* ]]; then
      expected+=("$file: $module may not use $target (\"$include\")")
    fi
  done
done
got=$("$check" "$work/tree" 2>&1)
status=$?
want=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$(sort <<<"$got")" != "$want" ] || [ "$status" != 1 ]; then
  echo "FAIL: the checker (status $status) differs from the cases and the table:"
  diff <(echo "$want") <(sort <<<"$got") |
    sed -n 's/^</  not said:/p; s/^>/  said:/p'
  failures=$((failures + 1))
fi

# The architecture map's table: gone, one arrow added to it alone, or its end marker lost; each
# fails with its one line. map_case CHANGE COMPLAINT, CHANGE run in a tree holding the map alone.
map=docs/ARCHITECTURE.md
map_case() {
  rm -rf "$work/map" && mkdir -p "$work/map/src" "$work/map/docs"
  cp "$root/$map" "$work/map/docs/"
  (cd "$work/map" && bash -c "$1")
  local got status
  got=$("$check" "$work/map" 2>&1)
  status=$?
  if [ "$got" != "$2" ] || [ "$status" != 1 ]; then
    echo "FAIL: after '$1' the checker (status $status) said:"; echo "  $got"
    failures=$((failures + 1))
  fi
}
map_case "rm $map" \
  "$map: missing; it holds the dependency table (scripts/check-deps --table)"
map_case "sed -i 's/^| engine | model |\$/| engine | model, evidence |/' $map" \
  "$map: the dependency table differs from TABLE; put in what scripts/check-deps --table prints"
map_case "sed -i '/^<!-- end of dependency table -->\$/d' $map" \
  "$map: no dependency table between \"<!-- dependency table: written by scripts/check-deps --table -->\" and \"<!-- end of dependency table -->\""

[ "$failures" = 0 ] && echo "check-deps: all cases pass"
exit $((failures > 0))

#!/usr/bin/env bash
# scripts/check-layers on small planted trees: a tree that keeps every rule passes, and each kind of
# include that breaks one, and each namespace defined in a second folder, fails with its own line.
# Last, the real tree passes.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
check="$here/scripts/check-layers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# plant DIR PATH LINE...: writes the file with those lines.
plant() {
  local dir="$1" path="$2"
  shift 2
  mkdir -p "$dir/$(dirname "$path")"
  printf '%s\n' "$@" >"$dir/$path"
}

# A tree whose every include is allowed.
base="$work/base"
plant "$base" src/base/a.h '#pragma once' '#include <vector>' '#include <fmt/format.h>' \
  '// namespace zanfold::party { struct InComment {}; }' \
  'namespace zanfold::text {' 'inline const char* kQuoted = "namespace zanfold::party { struct Q {}; }";' \
  'inline const char* kRaw = R"x(namespace zanfold::party {' 'struct R {}; })x";' '}  // namespace zanfold::text'
plant "$base" src/json/j.h '#include "base/a.h"' '#include <base/a.h>' \
  'namespace zanfold::json::detail {' 'int digits(int v);' '}'
plant "$base" src/party/relay.h '#include "json/j.h"' 'namespace zanfold::party {' 'struct Relay {};' '}'
plant "$base" src/party/client.h '#include "party/relay.h"' '#include "relay.h"'
plant "$base" src/app/w.h '#include "party/client.h"' '#include "../json/j.h"' \
  '#define ZANFOLD_OPEN namespace zanfold::party {' \
  'namespace zanfold::party {' 'class Relay;' 'enum class Role : int;' 'template <typename T> struct Box;' '}' \
  'namespace zanfold::app {' 'struct W {};' 'namespace detail {' 'int digits(int v);' '}' '}  // namespace zanfold::app'
plant "$base" src/app/render/r.h '#include "app/w.h"' '#include "../w.h"'
plant "$base" src/main.cpp '#include "app/render/r.h"'
plant "$base" src/bin/zanfold_mcp/m.h '#include "bin/zanfold_mcp/m2.h"' '#include <nlohmann/json.hpp>'
plant "$base" src/bin/zanfold_mcp/m2.h '#pragma once'
plant "$base" src/bin/zanfold_relay/r.h '#include "base/a.h"' '#include "party/relay.h"' '#include "json/j.h"'
plant "$base" tests/support/s.h '#include "app/w.h"'
plant "$base" tests/json/t.cpp '#include "json/j.h"' '#include "base/a.h"' '#include "support/s.h"' '#include "h.h"'
plant "$base" tests/json/h.h '#pragma once'
plant "$base" tests/app/render/t.cpp '#include "app/render/r.h"' '#include "app/w.h"'
plant "$base" tests/mcp/t.cpp '#include "bin/zanfold_mcp/m.h"' '#include "support/s.h"'
plant "$base" tests/fuzz/f.cpp '#include "bin/zanfold_relay/r.h"' '#include "app/w.h"'
plant "$base" bench/b.cpp '#include "app/render/r.h"' '#include "support/s.h"' '#include "b.h"'
plant "$base" bench/b.h '#pragma once'

# run NAME: copies the tree into a fresh git work tree and runs the check there; sets out and rc.
run() {
  local tree="$work/$1"
  rm -rf "$tree"
  cp -a "$base" "$tree"
  for file in "${extra[@]}"; do plant "$tree" "${file%%|*}" "${file#*|}"; done
  git -C "$tree" init -q
  git -C "$tree" add -A
  rc=0
  out="$("$check" "$tree" 2>&1)" || rc=$?
}

failures=0
extra=()
run clean
if [ "$rc" -ne 0 ]; then echo "FAIL clean tree: exit $rc"$'\n'"$out"; failures=$((failures + 1)); fi

# Each case: the planted file, its include line, and the line the check must print.
cases=(
  'src/base/bad.cpp|#include <json/j.h>'
  'check-layers: src/base/bad.cpp includes <json/j.h>: src/json/ does not come before src/base/'
  'src/json/bad.cpp|#include "../app/w.h"'
  'check-layers: src/json/bad.cpp includes "../app/w.h": src/app/ does not come before src/json/'
  'src/app/bad.cpp|#include "app/render/r.h"'
  'check-layers: src/app/bad.cpp includes "app/render/r.h": src/app/render/ does not come before src/app/'
  'src/app/bad.cpp|#include "render/r.h"'
  'check-layers: src/app/bad.cpp includes "render/r.h": src/app/render/ does not come before src/app/'
  'src/party/bad.cpp|#include "app/w.h"'
  'check-layers: src/party/bad.cpp includes "app/w.h": src/app/ does not come before src/party/'
  'src/app/bad.cpp|#include "../../tests/support/s.h"'
  'check-layers: src/app/bad.cpp includes "../../tests/support/s.h": src/ includes only the layer folders of src/, not tests/support/'
  'src/bin/zanfold_mcp/bad.cpp|#include "base/a.h"'
  'check-layers: src/bin/zanfold_mcp/bad.cpp includes "base/a.h": zanfold-mcp includes nothing of the app'
  'src/bin/zanfold_relay/bad.cpp|#include "party/client.h"'
  'check-layers: src/bin/zanfold_relay/bad.cpp includes "party/client.h": zanfold-relay includes only the core library (base, json, model, rt, the party wire)'
  'src/bin/zanfold_relay/bad.cpp|#include "bin/zanfold_mcp/m.h"'
  'check-layers: src/bin/zanfold_relay/bad.cpp includes "bin/zanfold_mcp/m.h": zanfold-relay includes only the core library (base, json, model, rt, the party wire)'
  'tests/json/bad_test.cpp|#include "app/w.h"'
  'check-layers: tests/json/bad_test.cpp includes "app/w.h": tests/json/ includes only src/json/, the folders before it and tests/support/'
  'tests/app/bad_test.cpp|#include <app/render/r.h>'
  'check-layers: tests/app/bad_test.cpp includes <app/render/r.h>: tests/app/ includes only src/app/, the folders before it and tests/support/'
  'tests/json/bad_test.cpp|#include "../app/render/t.cpp"'
  'check-layers: tests/json/bad_test.cpp includes "../app/render/t.cpp": tests/json/ includes only src/json/, the folders before it and tests/support/'
  'tests/mcp/bad_test.cpp|#include "base/a.h"'
  'check-layers: tests/mcp/bad_test.cpp includes "base/a.h": tests/mcp/ includes only src/bin/zanfold_mcp/, tests/support/ and itself'
  'bench/bad.cpp|#include "bin/zanfold_relay/r.h"'
  'check-layers: bench/bad.cpp includes "bin/zanfold_relay/r.h": bench/ includes only the layer folders of src/, tests/support/ and itself'
  'bench/bad.cpp|#include "../tests/json/h.h"'
  'check-layers: bench/bad.cpp includes "../tests/json/h.h": bench/ includes only the layer folders of src/, tests/support/ and itself'
  'src/extra/x.h|#pragma once'
  'check-layers: src/extra/x.h lies in src/extra/, a folder outside the layer order'
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  extra=("${cases[i]}")
  run "case$i"
  if [ "$rc" -ne 1 ] || ! grep -qxF -- "${cases[i + 1]}" <<<"$out"; then
    echo "FAIL ${cases[i]}: exit $rc, expected the line"$'\n'"  ${cases[i + 1]}"$'\n'"got:"$'\n'"$out"
    failures=$((failures + 1))
  elif [ "$(grep -c '^check-layers: .* includes \|lies in' <<<"$out")" -ne 1 ]; then
    echo "FAIL ${cases[i]}: more than the one violation reported"$'\n'"$out"
    failures=$((failures + 1))
  fi
done

# Each case: a planted file that defines in a namespace another folder defines, and the line the
# check must print (the two folders in name order, with the first file of each).
namespace_cases=(
  'src/views/bad.h|namespace zanfold::party { struct Block {}; }'
  'check-layers: namespace zanfold::party is defined in src/party/ (src/party/relay.h) and in src/views/ (src/views/bad.h): a namespace belongs to one folder'
  'src/app/bad.cpp|namespace zanfold::party {
namespace {
int helper() { return 1; }
}  // namespace
}  // namespace zanfold::party'
  'check-layers: namespace zanfold::party is defined in src/app/ (src/app/bad.cpp) and in src/party/ (src/party/relay.h): a namespace belongs to one folder'
  'src/app/bad.h|namespace zanfold::party {
inline constexpr int kLimit = 3;
}'
  'check-layers: namespace zanfold::party is defined in src/app/ (src/app/bad.h) and in src/party/ (src/party/relay.h): a namespace belongs to one folder'
  'src/model/bad.h|namespace zanfold {
namespace party {
using Id = int;
}
}'
  'check-layers: namespace zanfold::party is defined in src/model/ (src/model/bad.h) and in src/party/ (src/party/relay.h): a namespace belongs to one folder'
  'src/app/render/bad.h|namespace zanfold::app { void draw() {} }'
  'check-layers: namespace zanfold::app is defined in src/app/ (src/app/w.h) and in src/app/render/ (src/app/render/bad.h): a namespace belongs to one folder'
  'src/bin/zanfold_relay/bad.cpp|namespace zanfold::json::detail { int digits(int v) { return v; } }'
  'check-layers: namespace zanfold::json::detail is defined in src/bin/zanfold_relay/ (src/bin/zanfold_relay/bad.cpp) and in src/json/ (src/json/j.h): a namespace belongs to one folder'
)
for ((i = 0; i < ${#namespace_cases[@]}; i += 2)); do
  extra=("${namespace_cases[i]}")
  run "namespace$i"
  if [ "$rc" -ne 1 ] || ! grep -qxF -- "${namespace_cases[i + 1]}" <<<"$out"; then
    echo "FAIL ${namespace_cases[i]}: exit $rc, expected the line"$'\n'"  ${namespace_cases[i + 1]}"$'\n'"got:"$'\n'"$out"
    failures=$((failures + 1))
  elif [ "$(grep -c '^check-layers: ' <<<"$out")" -ne 1 ]; then
    echo "FAIL ${namespace_cases[i]}: more than the one violation reported"$'\n'"$out"
    failures=$((failures + 1))
  fi
done

# Two violations in one file: one line each.
extra=('src/base/bad.cpp|#include "json/j.h"
#include "app/w.h"')
run two
if [ "$rc" -ne 1 ] || [ "$(grep -c '^check-layers: src/base/bad.cpp includes' <<<"$out")" -ne 2 ]; then
  echo "FAIL two violations: exit $rc"$'\n'"$out"
  failures=$((failures + 1))
fi

# The real tree keeps every rule.
if ! out="$("$check" "$here" 2>&1)"; then echo "FAIL the real tree:"$'\n'"$out"; failures=$((failures + 1)); fi

if [ "$failures" -ne 0 ]; then echo "$failures check-layers cases failed"; exit 1; fi
echo "check-layers: every planted case behaves"

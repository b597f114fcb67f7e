#!/usr/bin/env bash
# Installs what is missing, then configures, builds and tests Kavo twice:
# a normal build and one under AddressSanitizer/UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

presets=(default asan)
[[ $# -gt 0 ]] && presets=("$@")

status=0 failed=0 total=0
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  log=$(mktemp)
  ctest --preset "$preset" 2>&1 | tee "$log" || status=1
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 || true)
  rm -f "$log"
  [[ -n $line ]] || { status=1; continue; }
  [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]
  failed=$((failed + BASH_REMATCH[1])) total=$((total + BASH_REMATCH[2]))
done

# CTest's closing line, for both builds together.
echo
echo "$(( total > 0 ? (total - failed) * 100 / total : 0 ))% tests passed, $failed tests failed out of $total"
exit $status

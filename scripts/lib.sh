# Shared by scripts/test and scripts/fuzz, sourced from the repository's root: configuring and
# building one tree, and adding the counts of one ctest run to the totals in $passed and $failed.
# Logs go to the folder in $logs.

# build DIR [CMAKE OPTIONS...]
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >"$logs/cmake-$(basename "$dir").log" 2>&1 &&
    cmake --build "$dir" -j2 >"$logs/build-$(basename "$dir").log" 2>&1
}

# The failed tests of the last ctest run in DIR whose program printed nothing at all: under Wine, a
# test program that never started (the loader failed), not a test that failed.
# A test judged by its exit code fails with "Test Failed."; one judged by its output (as the
# cross-build's are) with "Test Fail Reason:". Each name is given once.
silent_failures() {
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $3 }
    /^Output:/ { out = 1; printed = 0; next }
    /^<end of output>/ { out = 0; next }
    out && !/^-+$/ && NF > 0 { printed = 1 }
    /^Test Failed\./ || /^Test Fail Reason:/ { if (!printed && !(name in told)) { told[name] = 1; print name } }
  ' "$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

# run_ctest DIR NAME [relaunch]: a run that did not report counts as one failure. With relaunch,
# a test whose program printed nothing at all is run once more, and says so.
run_ctest() {
  local dir=$1 name=$2 relaunch=${3:-}
  local log="$logs/$name.log"
  (cd "$dir" && ctest -j2 --output-on-failure --timeout 600) >"$log" 2>&1
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "$name: ctest reported nothing; see $log"
    tail -n 40 "$log"
    failed=$((failed + 1))
    return
  fi
  local bad total
  bad=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
  total=$(echo "$line" | sed -E 's/.*failed out of ([0-9]+).*/\1/')
  if [ -n "$relaunch" ] && [ "$bad" -gt 0 ]; then
    local test
    for test in $(silent_failures "$dir"); do
      if (cd "$dir" && ctest -R "^${test}\$" --output-on-failure --timeout 600) >>"$log" 2>&1; then
        echo "$name: $test printed nothing (its program did not start); run again, it passed"
        bad=$((bad - 1))
      else
        echo "$name: $test printed nothing (its program did not start); run again, it failed"
      fi
    done
  fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  echo "$name: $((total - bad)) passed, $bad failed"
  if [ "$bad" -gt 0 ]; then
    sed -n '/The following tests FAILED/,$p' "$log"
    grep -E -B2 -A25 '\[  FAILED  \]|Failure$' "$log" | head -n 200
  fi
}

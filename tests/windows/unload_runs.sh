#!/usr/bin/env bash
# Runs unload_test.exe RUNS times in each way a server worker ends Vormel.dll (load then unload
# at once; serve, TerminateExtension, unload, exit; serve and exit without unloading), once with
# the standard handles closed and once with them on /dev/null. Every run must end, process
# exit included, within LIMIT_MS (Wine's start is most of it), spend at most 2 s in FreeLibrary,
# and leave every hit it served in the settings file.
# Prints the worst time of each kind (the whole process, Wine's start included, and FreeLibrary).
# usage: unload_runs.sh WINE BIN_DIR WORK_DIR RUNS LIMIT_MS
set -uo pipefail
wine=$1 bin=$2 work=$3 runs=$4 limit=$5
home="$work/home"
rm -rf "$work" && mkdir -p "$home"
winhome="Z:${home//\//\\}"
failures=0

run_once() {  # mode handles -> sets elapsed, checks the outcome
  local mode=$1 handles=$2 start end status
  printf '[global]\r\ncommit=3600\r\n[counter]\r\nhits=0\r\n' > "$home/vormel.ini"
  rm -f "$home/result.txt"
  start=$(date +%s%N)
  if [ "$handles" = closed ]; then
    timeout 30 "$wine" "$bin/unload_test.exe" "$mode" "$winhome" <&- >&- 2>&-
  else
    timeout 30 "$wine" "$bin/unload_test.exe" "$mode" "$winhome" </dev/null >/dev/null 2>&1
  fi
  status=$?
  end=$(date +%s%N)
  elapsed=$(( (end - start) / 1000000 ))
  local result served hits
  result=$(cat "$home/result.txt" 2>/dev/null)
  served=$(sed -n 's/.*served=\([0-9]*\).*/\1/p' <<<"$result")
  unload=$(sed -n 's/.*unload_ms=\([0-9]*\).*/\1/p' <<<"$result")
  hits=$(tr -d '\r' < "$home/vormel.ini" | sed -n 's/^hits=//p')
  local problem=""
  if [ "$status" -ne 0 ]; then problem="exit status $status"
  elif [ -z "$served" ]; then problem="no result"
  elif [ "$mode" != load ] && [ "$served" -ne 2000 ]; then problem="served $served of 2000"
  elif [ "$hits" != "$served" ]; then problem="file holds hits=$hits, served $served"
  elif [ "$elapsed" -gt "$limit" ]; then problem="took ${elapsed} ms"
  elif [ -n "$unload" ] && [ "$unload" -gt 2000 ]; then problem="FreeLibrary took ${unload} ms"
  fi
  if [ -n "$problem" ]; then
    echo "FAILED: $mode, standard handles $handles: $problem ($result)"
    failures=$((failures + 1))
  fi
}

for handles in closed devnull; do
  for mode in load serve exit; do
    worst=0 worst_unload=0
    for ((i = 1; i <= runs; i++)); do
      unload=""
      run_once "$mode" "$handles"
      ((elapsed > worst)) && worst=$elapsed
      [ -n "$unload" ] && ((unload > worst_unload)) && worst_unload=$unload
    done
    line="$mode, standard handles $handles: worst of $runs runs ${worst} ms from start to exit"
    [ "$mode" != exit ] && line+=", ${worst_unload} ms in FreeLibrary"
    echo "$line"
  done
done
rm -rf "$work"
exit $((failures > 0))

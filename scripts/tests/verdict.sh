# The shared tally of the script tests: sourced, it keeps `passed` and `failures`.
passed=0
failures=0

# mismatch STATUS CODE OUT WANT: why a run's status and output are not what was expected, or nothing.
mismatch() {
  if [ "$1" -ne "$2" ]; then
    echo "status $1, not $2"
  elif [[ "$3" != *"$4"* ]]; then
    echo "output does not name '$4'"
  fi
}

# verdict NAME WHY OUT LINES: counts the case, and shows the first LINES of its output when it failed.
verdict() {
  if [ -n "$2" ]; then
    echo "FAIL $1: $2"
    printf '  | %s\n' "$3" | head -n "$4"
    failures=$((failures + 1))
  else
    echo "ok   $1"
    passed=$((passed + 1))
  fi
}

# The last line and the status of a script test.
tally() {
  echo "$passed passed, $failures failed"
  [ "$failures" -eq 0 ]
}

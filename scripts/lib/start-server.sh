# Sourced by scripts/run: starting the demo's servers, each of which prints one line once it
# listens (the address it took).

# The first whole line of FILE that matches the pattern PATTERN (a line still being written
# does not count); fails when there is none yet.
ready_line() {
  local line
  while IFS= read -r line; do
    [[ $line =~ $2 ]] && { printf '%s\n' "$line"; return 0; }
  done <"$1"
  return 1
}

# start_server NAME LOG PATTERN COMMAND...: starts COMMAND in the background, its output in
# LOG, and waits for the whole line matching PATTERN that it prints once it listens; sets
# server_line to that line and adds the server's process id to the array server_pids (the
# caller stops them). When the server ends first or prints no such line within
# MIRL_RUN_SERVER_WAIT seconds (60), says which server failed and how, shows its log and
# exits with status 1.
start_server() {
  local name=$1 log=$2 pattern=$3
  shift 3
  "$@" >"$log" 2>&1 &
  local pid=$!
  server_pids+=("$pid")
  local limit=${MIRL_RUN_SERVER_WAIT:-60}
  local deadline=$((SECONDS + limit)) why=""
  while ! server_line=$(ready_line "$log" "$pattern" 2>/dev/null); do
    if ! kill -0 "$pid" 2>/dev/null; then
      local status=0
      wait "$pid" || status=$?
      why="it ended with status $status"
      break
    fi
    if ((SECONDS >= deadline)); then
      why="it printed no start line within $limit seconds"
      break
    fi
    sleep 0.1
  done
  [[ -z $why ]] && return 0
  echo "run: the $name did not start: $why. Its log ($log):" >&2
  cat "$log" >&2
  exit 1
}

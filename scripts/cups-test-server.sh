#!/usr/bin/env bash
# A private CUPS scheduler for tests: its own configuration, socket, spool,
# logs and cache under one directory, never the machine's own CUPS or
# /etc/cups. Two queues write each job's bytes unchanged to a file:
#   receipt  -> DIR/out/receipt.bin   (the default destination)
#   kitchen  -> DIR/out/kitchen.bin
#
#   scripts/cups-test-server.sh start [DIR]   start it (fails if it is running)
#   scripts/cups-test-server.sh stop [DIR]    stop the scheduler this script started
#   scripts/cups-test-server.sh env [DIR]     print the variables that point
#                                              CUPS's clients at it (for eval)
#
# DIR must be absolute and short (the socket path has a length limit); it
# defaults to $ZQ_CUPS_DIR, else ${TMPDIR:-/tmp}/zelqora-cups-test. Installs
# nothing: it needs Debian's cups (scheduler and the gziptoany filter),
# cups-client (lp, lpstat, lpadmin).
set -euo pipefail

action="${1:-}"
base="${2:-${ZQ_CUPS_DIR:-${TMPDIR:-/tmp}/zelqora-cups-test}}"

usage() {
  echo "usage: $0 start|stop|env [DIR]" >&2
  exit 2
}

case "$base" in
  /*) ;;
  *) echo "cups-test-server: DIR must be an absolute path: $base" >&2; exit 2 ;;
esac
base="${base%/}"
socket="$base/cups.sock"
pidfile="$base/cupsd.pid"

# The clients' view: the private socket, a configuration directory without
# client.conf or lpoptions, a home without ~/.cups, and no destination
# override from the environment.
client_env() {
  env -u LPDEST -u PRINTER CUPS_SERVER="$socket" CUPS_SERVERROOT="$base/etc" HOME="$base/home" "$@"
}

# The pid of the scheduler this script started, when it still runs.
running_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid="$(cat "$pidfile")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  # Only a cupsd started on this directory's configuration counts.
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "-c $base/etc/cupsd.conf" || return 1
  echo "$pid"
}

write_config() {
  mkdir -p "$base"/{etc/ppd,etc/ssl,spool/tmp,log,cache,state,out,home}
  chmod 0755 "$base" "$base/out"
  cat >"$base/etc/cups-files.conf" <<EOF
ServerRoot $base/etc
RequestRoot $base/spool
TempDir $base/spool/tmp
CacheDir $base/cache
StateDir $base/state
ServerKeychain $base/etc/ssl
AccessLog $base/log/access_log
ErrorLog $base/log/error_log
PageLog $base/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
LogFileGroup root
CreateSelfSignedCerts no
EOF
  cat >"$base/etc/cupsd.conf" <<EOF
LogLevel warn
Listen $socket
Browsing No
BrowseLocalProtocols none
DefaultShared No
WebInterface No
DirtyCleanInterval 0
ErrorPolicy abort-job
<Location />
  Order allow,deny
  Allow localhost
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  # A raw queue on a file device writes nothing, so each queue copies the
  # job's bytes through gziptoany (a byte copy for uncompressed input).
  cat >"$base/passthru.ppd" <<'EOF'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "PASSTHRU.PPD"
*Manufacturer: "Test"
*Product: "(Passthrough)"
*ModelName: "Passthrough"
*ShortNickName: "Passthrough"
*NickName: "Passthrough (bytes copied unchanged)"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*TTRasterizer: None
*cupsVersion: 2.4
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*cupsFilter: "application/octet-stream 0 gziptoany"
EOF
}

start() {
  if pid="$(running_pid)"; then
    echo "cups-test-server: already running in $base (pid $pid)" >&2
    exit 1
  fi
  if [ "${#socket}" -ge 100 ]; then
    echo "cups-test-server: socket path too long: $socket" >&2
    exit 2
  fi
  local cupsd
  cupsd="$(command -v cupsd || true)"
  [ -n "$cupsd" ] || cupsd=/usr/sbin/cupsd
  for tool in "$cupsd" lp lpstat lpadmin; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "cups-test-server: $tool not found (install cups and cups-client)" >&2
      exit 1
    }
  done
  [ -x /usr/lib/cups/filter/gziptoany ] || {
    echo "cups-test-server: /usr/lib/cups/filter/gziptoany not found (install cups)" >&2
    exit 1
  }

  write_config
  rm -f "$socket" "$pidfile"
  "$cupsd" -t -c "$base/etc/cupsd.conf" -s "$base/etc/cups-files.conf" >"$base/log/config-check.out" 2>&1 || {
    echo "cups-test-server: configuration refused:" >&2
    cat "$base/log/config-check.out" >&2
    exit 1
  }
  # Outputs go to a file so that a caller reading ours is never held open.
  "$cupsd" -f -c "$base/etc/cupsd.conf" -s "$base/etc/cups-files.conf" \
    </dev/null >>"$base/log/cupsd.out" 2>&1 &
  local pid=$!
  echo "$pid" >"$pidfile"

  local tries=0
  until [ "$(client_env lpstat -r 2>/dev/null)" = "scheduler is running" ]; do
    if ! alive "$pid" || [ "$tries" -ge 1000 ]; then
      echo "cups-test-server: scheduler did not come up; its log:" >&2
      cat "$base/log/cupsd.out" "$base/log/error_log" >&2 2>/dev/null || true
      stop_pid "$pid"
      exit 1
    fi
    tries=$((tries + 1))
    sleep 0.01
  done

  local queue
  for queue in receipt kitchen; do
    : >"$base/out/$queue.bin"
    client_env lpadmin -p "$queue" -E -v "file://$base/out/$queue.bin" -P "$base/passthru.ppd" 2>>"$base/log/lpadmin.out" || {
      echo "cups-test-server: lpadmin failed for $queue" >&2
      cat "$base/log/lpadmin.out" >&2
      stop_pid "$pid"
      exit 1
    }
  done
  client_env lpadmin -d receipt
  echo "cups-test-server: running in $base (pid $pid)" >&2
}

# True while the process exists and has not exited (a zombie has).
alive() {
  [ -r "/proc/$1/stat" ] || return 1
  local state
  state="$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2>/dev/null)" || return 1
  [ "$state" != Z ] && [ "$state" != X ]
}

stop_pid() {
  local pid="$1"
  kill -TERM "$pid" 2>/dev/null || true
  local tries=0
  while alive "$pid" && [ "$tries" -lt 500 ]; do
    sleep 0.01
    tries=$((tries + 1))
  done
  if alive "$pid"; then
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  rm -f "$pidfile"
}

stop() {
  local pid
  if pid="$(running_pid)"; then
    stop_pid "$pid"
    echo "cups-test-server: stopped (pid $pid)" >&2
  else
    rm -f "$pidfile"
    echo "cups-test-server: not running in $base" >&2
  fi
}

print_env() {
  printf 'unset LPDEST PRINTER\n'
  printf 'export CUPS_SERVER=%q\n' "$socket"
  printf 'export CUPS_SERVERROOT=%q\n' "$base/etc"
  printf 'export HOME=%q\n' "$base/home"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  env) print_env ;;
  *) usage ;;
esac

# shellcheck shell=bash disable=SC2154 # $top and $tmp come from the sourcing script
# Sourced by scripts/web-scan and scripts/web-load: a private kelu-serve on
# loopback with its own store, users file and lock folder.
# Expects: $top (the checkout) and $tmp (a private temp folder).

bin="$top/build/bin"
py=/usr/bin/python3 # Debian's, for its json module whatever PATH says

# Says which of the given "command:package" pairs are missing, and fails.
need() {
  local missing=() pair
  for pair in "$@"; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || missing+=("${pair%%:*} (apt package ${pair#*:})")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    printf 'missing: %s\n' "${missing[@]}" >&2
    exit 1
  fi
}

need_programs() {
  local p
  for p in "$@"; do
    [ -x "$bin/$p" ] || { echo "missing $bin/$p: build it first (cmake --build build --target $p)" >&2; exit 1; }
  done
}

# The embedded engine: every process on one database file must share a lock
# folder. Note the programs replace it with their own shared one unless
# FIREBIRD is set.
setup_lock() {
  export FIREBIRD_LOCK="${FIREBIRD_LOCK:-$tmp/lock}"
  mkdir -p "$FIREBIRD_LOCK"
}

# make_demo_db FILE: small and fast to make.
make_demo_db() {
  "$bin/kelu-demo-gen" --database "$1" --first-month 2003/01 --months 2 --headers-per-month 300 >"$tmp/demo-gen.log" 2>&1
}

# write_store FILE NAME DATABASE: as scripts/demo writes it.
write_store() {
  cat >"$1" <<INI
[$2]
DriverName=Interbase
Database=$3
RoleName=RoleName
User_Name=SYSDBA
Password=
ServerCharSet=
SQLDialect=3
BlobSize=-1
CommitRetain=False
WaitOnLocks=True
ErrorResourceFile=
LocaleCode=0000
Interbase TransIsolation=ReadCommited
Trim Char=False
INI
}

# write_config FILE STORE SHOP BEHIND_TLS_PROXY: port 0 lets the system pick
# a free one, which kelu-serve prints.
write_config() {
  cat >"$1" <<INI
[listen]
address=127.0.0.1
port=0
behind_tls_proxy=$4
[files]
users=users.json
store=$2
[shops]
names=$3
INI
}

# add_user CONFIG NAME SHOPS: sets $password to a new random one.
add_user() {
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  printf '%s\n' "$password" | "$bin/kelu-serve" --config "$1" --add-user "$2" --shops "$3" >/dev/null
}

# start_serve CONFIG LOG: sets $serve_pid and $serve_url (ends with /).
start_serve() {
  local out="$tmp/listening.$RANDOM"
  "$bin/kelu-serve" --config "$1" >"$out" 2>"$2" &
  serve_pid=$!
  serve_url=
  for _ in $(seq 1 150); do
    serve_url=$(sed -n 's/^listening: //p' "$out" 2>/dev/null)
    [ -n "$serve_url" ] && return 0
    if ! kill -0 "$serve_pid" 2>/dev/null; then
      echo "kelu-serve did not start:" >&2
      cat "$2" >&2
      serve_pid=
      return 1
    fi
    sleep 0.1
  done
  echo "kelu-serve printed no listening line in 15 s" >&2
  return 1
}

# running PID: alive and not a zombie.
running() {
  local st
  st=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 1
  [ -n "$st" ] && [ "$st" != Z ]
}

# stop_serve: SIGTERM, and kelu-serve must end with 0; sets $serve_end.
stop_serve() {
  [ -n "${serve_pid:-}" ] || return 0
  local rc=0
  kill -TERM "$serve_pid" 2>/dev/null || true
  wait "$serve_pid" || rc=$?
  serve_pid=
  if [ "$rc" -gt 128 ]; then
    serve_end="kelu-serve ended by signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null || echo '?'))"
  else
    serve_end="kelu-serve ended with $rc after SIGTERM"
  fi
  echo "$serve_end"
  [ "$rc" -eq 0 ]
}

# login URL USER PASSWORD: sets $session (the kelu_session cookie's value).
login() {
  local headers="$tmp/login-headers" body
  body=$(printf '{"user":"%s","password":"%s"}' "$2" "$3")
  curl -ksS -o /dev/null -D "$headers" -H 'Content-Type: application/json' --data-binary "$body" "${1}api/login"
  session=$(sed -n 's/^[Ss]et-[Cc]ookie: kelu_session=\([^;]*\).*/\1/p' "$headers" | tr -d '\r')
  if [ -z "$session" ]; then
    echo "login failed:" >&2
    cat "$headers" >&2
    return 1
  fi
}

# A free TCP port on loopback (for nginx, which cannot report one).
free_port() {
  "$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# access_summary LOG: kelu-serve's access log (time client user method path
# status ms) counted by status and by signed-in or not, with the answers
# other than 200 and 404 by route, and the slowest answer.
access_summary() {
  awk 'NF >= 7 && $6 ~ /^[0-9][0-9][0-9]$/ {
         n++; s[$6]++; if ($3 == "-") anon++
         if ($6 != 200 && $6 != 404) r[$6 " " $4 " " $5]++
         ms = $7 + 0; if (ms > slow) { slow = ms; slowr = $4 " " $5 }
       }
       END {
         printf "%d requests (%d without a session); by status:", n, anon
         for (k in s) printf " %s=%d", k, s[k]
         printf "\n    slowest %d ms (%s)\n", slow, slowr
         for (k in r) printf "    %s: %d\n", k, r[k] | "sort"
       }' "$1"
}

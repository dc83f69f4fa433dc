# Runs headless Chromium on one page, for `shows` and `picture`: the browser
# named by CHROMIUM, or chromium on the PATH, with a fresh profile that is
# removed afterwards, nothing fetched in the background, and the sandbox off
# only where it cannot run, as root. CHROMIUM=none opens no page, as if there
# were no browser. Sourced, not run.

chromium_of() {
  local browser=${CHROMIUM:-chromium}
  if [ "$browser" = none ]; then
    echo "$(basename "$0"): CHROMIUM is none: the page is not opened" >&2
    exit 77
  fi
  if ! command -v "$browser" >/dev/null; then
    echo "$(basename "$0"): $browser not found (Debian: apt-get install chromium)" >&2
    exit 77
  fi
  echo "$browser"
}

# chromium_on PAGE STEP FLAGS...: what the browser writes on standard output.
chromium_on() {
  local page=$1 step=$2
  shift 2
  local browser profile status=0
  browser=$(chromium_of) || return
  profile=$(mktemp -d)
  local flags=(--headless --disable-gpu --disable-quic --no-first-run
    --disable-background-networking --disable-component-update --disable-sync
    --user-data-dir="$profile")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  # The limit only stops a browser that hangs: on two busy cores a long
  # page takes well over a minute.
  timeout 600 "$browser" "${flags[@]}" "$@" "file://$(realpath "$page")#step=$step" \
    2>"$profile.log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$(basename "$0"): $browser failed with status $status:" >&2
    tail -5 "$profile.log" >&2
  fi
  rm -rf "$profile" "$profile.log"
  return "$status"
}

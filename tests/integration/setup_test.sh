#!/usr/bin/env bash
# scripts/setup installs what is missing without starting or stopping any service: while apt-get
# installs, a policy-rc.d refuses every service start (one the machine has is kept as it is), and no
# process is ever stopped. apt-get, dpkg-query and the service tools are stand-ins that record what
# they were asked.
#   setup_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/orq-setup.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
case "$*" in *nginx-light*) exit 1 ;; esac   # nginx-light is missing, everything else is there
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$ORQ_SETUP_LOG"
case "$*" in
  *install*)
    if [ -x "$ORQ_POLICY_RC_D" ]; then "$ORQ_POLICY_RC_D" nginx start; echo "policy answered $?" >>"$ORQ_SETUP_LOG"
    else echo "no policy" >>"$ORQ_SETUP_LOG"; fi ;;
esac
exit 0
STUB
for tool in pkill killall systemctl service invoke-rc.d; do
  printf '#!/bin/sh\necho "%s $*" >>"$ORQ_SETUP_LOG"\nexit 0\n' "$tool" >"$work/bin/$tool"
done
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

run_setup() {
  : >"$work/log"
  PATH="$work/bin:$PATH" ORQ_SETUP_LOG="$work/log" ORQ_POLICY_RC_D="$work/policy-rc.d" "$src/scripts/setup" \
    >"$work/out" 2>&1 || fail "setup failed: $(cat "$work/out")"
}

# No policy on the machine: one refuses starts during the installation and is gone afterwards.
run_setup
grep -q '^apt-get .*install .*nginx-light' "$work/log" || fail "nginx-light was not installed: $(cat "$work/log")"
grep -q '^policy answered 101$' "$work/log" || fail "no policy refused service starts: $(cat "$work/log")"
[ ! -e "$work/policy-rc.d" ] || fail "the policy was left behind"
if grep -Eq '^(pkill|killall|systemctl|service|invoke-rc.d) ' "$work/log"; then
  fail "setup stopped or changed services: $(grep -E '^(pkill|killall|systemctl|service|invoke-rc.d) ' "$work/log")"
fi

# The machine's own policy stays as it is.
printf '#!/bin/sh\nexit 0\n' >"$work/policy-rc.d"
chmod +x "$work/policy-rc.d"
before=$(cat "$work/policy-rc.d")
run_setup
grep -q '^policy answered 0$' "$work/log" || fail "the machine's policy was replaced: $(cat "$work/log")"
[ "$(cat "$work/policy-rc.d")" = "$before" ] || fail "the machine's policy was changed"
echo "setup test passed"

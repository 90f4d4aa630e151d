# The body of the sample installers (testing/installers/make-installer puts a header of settings in
# front of it). A sample installer honours the switches the installer passes to a product's setup:
#   /VERYSILENT /NOPAGE /LANG=<code> /LOG=<file> /installpath: <folder> /DIR=<folder> /ORQWIN=<hex>
#   /PID=<id> /TOKEN_PRODUCTINSTALL_ARG=<arg> /NOTRUN /HOSTINFOPATH=<file>
# It reports progress and one event to the window given in /ORQWIN= with "orqtool notify", installs
# a small product program into /DIR=, and records the product in the registry store with
# "orqtool reg add" so that the installed-product probes find it.
#
# Settings from the header: KIND (product | netfx | companion), KEY (names the state files), BRAND,
# NAME, EXE, VERSION, PRODUCT_ID, NETFX_KEY and NETFX_VERSION (netfx), EXIT_CODE (the failure code).
# Environment (all optional):
#   ORQTOOL              the orqtool program (else "orqtool" on PATH; without one nothing is reported)
#   ORQ_INSTALLER_STATE  a folder for what the tests look at:
#                          <KEY>.args    the arguments of the last run, one per line
#                          <KEY>.runs    one line per run
#                          <KEY>.fail    a number N: the next N runs fail with EXIT_CODE (counted down)
#                          <KEY>.hostinfo  a copy of the host-info file given in /HOSTINFOPATH=
#   ORQ_INSTALLER_DELAY  seconds to wait between the progress steps

state=${ORQ_INSTALLER_STATE:-}
tool=${ORQTOOL:-$(command -v orqtool 2>/dev/null || true)}

lang= log= dir= installpath= window= pid= token= notrun=0 hostinfo= silent=0
expect_path=0
for arg in "$@"; do
  if [ "$expect_path" = 1 ]; then installpath=$arg; expect_path=0; continue; fi
  case $arg in
    /VERYSILENT) silent=1 ;;
    /NOPAGE) ;;
    /LANG=*) lang=${arg#/LANG=} ;;
    /LOG=*) log=${arg#/LOG=} ;;
    /installpath:) expect_path=1 ;;
    /DIR=*) dir=${arg#/DIR=} ;;
    /ORQWIN=*) window=${arg#/ORQWIN=} ;;
    /PID=*) pid=${arg#/PID=} ;;
    /TOKEN_PRODUCTINSTALL_ARG=*) token=${arg#/TOKEN_PRODUCTINSTALL_ARG=} ;;
    /NOTRUN) notrun=1 ;;
    /HOSTINFOPATH=*) hostinfo=${arg#/HOSTINFOPATH=} ;;
  esac
done

if [ -n "$state" ]; then
  mkdir -p "$state"
  : > "$state/$KEY.args"
  for arg in "$@"; do printf '%s\n' "$arg" >> "$state/$KEY.args"; done
  echo "run" >> "$state/$KEY.runs"
  if [ -n "$hostinfo" ] && [ -f "$hostinfo" ]; then cp "$hostinfo" "$state/$KEY.hostinfo"; fi
fi

say() { [ -n "$log" ] && printf '%s\n' "$*" >> "$log" 2>/dev/null; return 0; }
notify() { [ -n "$tool" ] && [ -n "$window" ] && "$tool" notify "$window" "$@" >/dev/null 2>&1; return 0; }
reg() { [ -n "$tool" ] && "$tool" reg add "$@" /f >/dev/null 2>&1; }

say "$NAME setup $VERSION: lang=$lang silent=$silent pid=$pid"

if [ -n "$state" ] && [ -f "$state/$KEY.fail" ]; then
  left=$(cat "$state/$KEY.fail" 2>/dev/null)
  case $left in ''|*[!0-9]*) left=0 ;; esac
  if [ "$left" -gt 0 ]; then
    echo $((left - 1)) > "$state/$KEY.fail"
    say "failing on purpose ($left left)"
    notify event "$NAME setup failed on purpose"
    exit "${EXIT_CODE:-3}"
  fi
fi

step() {
  notify progress "$1"
  [ -n "${ORQ_INSTALLER_DELAY:-}" ] && sleep "$ORQ_INSTALLER_DELAY"
  return 0
}

step 10
notify event "$NAME setup $VERSION started"

case $KIND in
  netfx)
    reg "HKLM\\Software\\Microsoft\\NET Framework Setup\\NDP\\$NETFX_KEY" /v Install /t REG_DWORD /d 1 /reg:32 || exit 5
    reg "HKLM\\Software\\Microsoft\\NET Framework Setup\\NDP\\$NETFX_KEY" /v Version /d "$NETFX_VERSION" /reg:32 || exit 5
    ;;
  *)
    target=${dir:-$installpath}
    # No folder given: the product chooses its own below the Program Files folder.
    if [ -z "$target" ]; then target=${ORQ_PROGRAM_FILES_DIR:-/opt}/$BRAND/$NAME/; fi
    case $target in */) ;; *) target=$target/ ;; esac
    mkdir -p "$target" || exit 4
    step 50
    exe=$target$EXE
    # The product: records each start (its arguments and folder) for the tests.
    cat > "$exe" <<PRODUCT || exit 4
#!/bin/sh
if [ -n "\${ORQ_INSTALLER_STATE:-}" ]; then
  { echo "cwd=\$(pwd)"; for a in "\$@"; do echo "arg=\$a"; done; } > "\${ORQ_INSTALLER_STATE}/$KEY.started"
fi
exit 0
PRODUCT
    chmod 0755 "$exe" || exit 4
    key="HKLM\\Software\\$BRAND\\$NAME"
    reg "$key" /v PID /t REG_DWORD /d "$PRODUCT_ID" /reg:32 || exit 5
    reg "$key" /v InstallInfo /d "$VERSION" /reg:32 || exit 5
    reg "$key" /v InstallDate /d "$(date +%Y%m%d)" /reg:32 || exit 5
    reg "$key" /v Version /d "$VERSION" /reg:32 || exit 5
    reg "$key" /v InstallName /d "$exe" /reg:32 || exit 5
    reg "$key" /v InstallPath /d "$target" /reg:32 || exit 5
    if [ "$KIND" = companion ]; then
      reg "HKLM\\Software\\Velmoranth\\Velmoranth Pellavine" /v InstallName /d "$exe" /reg:64 || exit 5
    fi
    ;;
esac

step 100
notify event "$NAME setup $VERSION finished"
say "done"
exit 0

# jmbreg end to end: import an instance's settings, list, get without regard to case, set in
# place, export and import into an empty store with the same listing, and the errors.
set -u
R="$JMB_BIN_DIR/jmbreg"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
expect_eq() { # what expected actual
  if [ "$2" != "$3" ]; then
    fail "$1"; printf -- '--- expected\n%s\n--- actual\n%s\n' "$2" "$3" >&2
  fi
}
INST='HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\JSV\610\INST1'

cat > "$SCRATCH/inst.reg" <<'EOF'
; settings of one instance
[HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\JSV\610\Environment]
"COLL_HOME"=REG_SZ:"/opt/ostrel/jsv"
"COLL_VERSION"=REG_SZ:"jsv"

[HKLM\SOFTWARE\Ostrel\JSV\610\INST1]
""=REG_SZ:"default value"
"Port"=REG_DWORD:0x599
[HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\JSV\610\INST1\Environment]
"COLL_SERVERID"=REG_SZ:"SRV1"
"COLL_PATH"=REG_EXPAND_SZ:"%COLL_HOME%\\bin;\"q\"\ttab\x01"
"Zeta"=REG_MULTI_SZ:"a b","c\\d"
"Alpha"=REG_BINARY:00ff10
"COLL_PASSWORD"=REG_SZ:"s3cret"
"Odd"=REG_11:0102
"RawSz"=REG_SZ:hex:41004200
EOF
"$R" import "$SCRATCH/inst.reg" || fail "import"

env_listing='"COLL_SERVERID"=REG_SZ:"SRV1"
"COLL_PATH"=REG_EXPAND_SZ:"%COLL_HOME%\\bin;\"q\"\ttab\x01"
"Zeta"=REG_MULTI_SZ:"a b","c\\d"
"Alpha"=REG_BINARY:00ff10
"COLL_PASSWORD"=REG_SZ:********
"Odd"=REG_11:0102
"RawSz"=REG_SZ:hex:41004200'
expect_eq "values listed in insertion order, secret masked" "$env_listing" "$("$R" list "$INST\\Environment")"
expect_eq "list shows values, then subkeys" '""=REG_SZ:"default value"
"Port"=REG_DWORD:1433
Environment\' "$("$R" list "$INST")"
expect_eq "list --show-secrets shows the password" '"COLL_PASSWORD"=REG_SZ:"s3cret"' \
  "$("$R" --show-secrets list "$INST\\Environment" | grep PASSWORD)"

# get finds a value and key whatever the case; get of a secret is an explicit request.
expect_eq "get in another case" "SRV1" "$("$R" get 'hklm\software\ostrel\jsv\610\inst1\ENVIRONMENT' coll_serverid)"
expect_eq "get a secret" "s3cret" "$("$R" get "$INST\\Environment" COLL_PASSWORD)"
expect_eq "get a double word" "1433" "$("$R" get "$INST" port)"
expect_eq "get a multi-string" "a b
c\\d" "$("$R" get "$INST\\Environment" Zeta)"

# set rewrites in place: position and first spelling kept.
"$R" set "$INST\\Environment" coll_serverid REG_SZ SRV2 || fail "set"
expect_eq "set keeps position and name case" '"COLL_SERVERID"=REG_SZ:"SRV2"' \
  "$("$R" list "$INST\\Environment" | head -1)"
"$R" set 'HKU\S-1\Items' List REG_MULTI_SZ 'one\0two' || fail "set multi-string"
"$R" set 'HKU\S-1\Items' Mask REG_DWORD 4294967295 || fail "set double word"
"$R" set 'HKU\S-1\Items' Blob REG_BINARY 'de:ad:BE:ef' || fail "set binary"
expect_eq "set of each type" '"List"=REG_MULTI_SZ:"one","two"
"Mask"=REG_DWORD:4294967295
"Blob"=REG_BINARY:deadbeef' "$("$R" list 'HKEY_USERS\S-1\Items')"

# export, then import into an empty store: the same export and listings.
"$R" --show-secrets export 'HKLM\SOFTWARE\Ostrel' > "$SCRATCH/export.reg" || fail "export"
masked_export=$("$R" export 'HKLM\SOFTWARE\Ostrel')
case "$masked_export" in *s3cret*) fail "export without --show-secrets shows the password";; esac
first=$(for k in "$INST" "$INST\\Environment" 'HKLM\SOFTWARE\Ostrel\JSV\610\Environment'; do "$R" --show-secrets list "$k"; done)
JMB_REGISTRY_ROOT="$SCRATCH/second" "$R" import "$SCRATCH/export.reg" || fail "import of the export"
second=$(for k in "$INST" "$INST\\Environment" 'HKLM\SOFTWARE\Ostrel\JSV\610\Environment'; do JMB_REGISTRY_ROOT="$SCRATCH/second" "$R" --show-secrets list "$k"; done)
expect_eq "listing after export and import" "$first" "$second"
expect_eq "export after export and import" "$(cat "$SCRATCH/export.reg")" \
  "$(JMB_REGISTRY_ROOT="$SCRATCH/second" "$R" --show-secrets export 'HKLM\SOFTWARE\Ostrel')"
expect_eq "export is depth first" '[HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel]
[HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\JSV]
[HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\JSV\610]
[HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\JSV\610\Environment]
[HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\JSV\610\INST1]
[HKEY_LOCAL_MACHINE\SOFTWARE\Ostrel\JSV\610\INST1\Environment]' "$(grep '^\[' "$SCRATCH/export.reg")"

# Errors: non-zero, one line naming the key, value, file and line.
check_error() { # what pattern command...
  local what=$1 pattern=$2; shift 2
  local err rc
  err=$("$@" 2>&1 >/dev/null); rc=$?
  [ $rc -ne 0 ] || fail "$what: exit 0"
  case "$err" in *"$pattern"*) ;; *) fail "$what: '$err' does not name '$pattern'";; esac
  [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: more than one line: $err"
}
check_error "missing value" "'Nope'" "$R" get "$INST" Nope
check_error "missing key" 'INST1\Gone' "$R" list "$INST\\Gone"
check_error "bad double word" "'Port'" "$R" set "$INST" Port REG_DWORD 0x100000000
printf '[HKLM\\SOFTWARE\\T]\n"ok"=REG_SZ:"x"\n"bad"=REG_SZ:"unterminated\n' > "$SCRATCH/bad.reg"
check_error "syntax error" "bad.reg:3:" "$R" import "$SCRATCH/bad.reg"
long=$(printf 'K%.0s' $(seq 300))
printf '[HKLM\\SOFTWARE\\AllOrNothing]\n"v"=REG_SZ:"x"\n[HKLM\\SOFTWARE\\%s]\n' "$long" > "$SCRATCH/late.reg"
check_error "failure while applying" "late.reg:3:" "$R" import "$SCRATCH/late.reg"
"$R" list 'HKLM\SOFTWARE\AllOrNothing' >/dev/null 2>&1 && fail "a failed import left changes behind"
"$R" list 'HKLM\SOFTWARE\T' >/dev/null 2>&1 && fail "a file with a syntax error was applied"

printf '[HKCU\\Piped]\n"v"=REG_DWORD:1\n' | "$R" import - || fail "import from standard input"
expect_eq "import from standard input" "1" "$("$R" get 'HKCU\Piped' v)"
check_error "bad secret" "'DB_PASSWORD'" "$R" set 'HKCU\Piped' DB_PASSWORD REG_BINARY zz-topsecret
case "$("$R" set 'HKCU\Piped' DB_PASSWORD REG_BINARY zz-topsecret 2>&1)" in
  *topsecret*) fail "an error shows a secret's text";; esac

# delete: a value, then a key with its whole subtree.
"$R" delete "$INST\\Environment" Odd || fail "delete value"
"$R" get "$INST\\Environment" Odd >/dev/null 2>&1 && fail "deleted value still there"
"$R" delete 'HKLM\SOFTWARE\Ostrel\JSV\610' || fail "delete subtree"
"$R" list "$INST\\Environment" >/dev/null 2>&1 && fail "deleted subtree still there"
expect_eq "parent keeps living" "" "$("$R" list 'HKLM\SOFTWARE\Ostrel\JSV')"
check_error "deleting a root" "HKEY_USERS" "$R" delete HKU

# The store's file is private.
expect_eq "database mode" "600" "$(stat -c %a "$JMB_REGISTRY_ROOT/registry.db")"
exit $failed

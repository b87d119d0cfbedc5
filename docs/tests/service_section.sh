# The command blocks of the service page's "Run it as a service", for the tests that run them
# (sourced): each block a file, and what each is for.
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/fixtures/pasting_shell.sh"

# The section's indented blocks of the page, a file each in dir, in order (01, 02, ...); beside
# each, in NN.in, the title of the subsection it stands in (empty before the first).
service_blocks() { # page, dir
  mkdir -p "$2"
  awk -v dir="$2" '
    /^## / { inside = $0 == "## Run it as a service"; sub_title = ""; next }
    !inside { next }
    /^### / { sub_title = substr($0, 5); open = 0; next }
    /^    / {
      if (!open) { n++; open = 1; printf "%s", sub_title > sprintf("%s/%02d.in", dir, n) }
      print substr($0, 5) > sprintf("%s/%02d", dir, n); next
    }
    /^$/ { next }
    { open = 0 }
  ' "$1"
}

# What a block is for, by its subsection and what it runs; "unknown" for a block no test knows.
role_of() { # block file
  local title
  title=$(cat "$1.in")
  if grep -q 'systemctl ' "$1"; then echo systemd
  elif [ "$title" = "Removing an instance" ]; then echo remove
  elif [ "$title" = Upgrading ]; then
    if grep -q '^cmake --install ' "$1"; then echo upgrade-install
    elif grep -q OTHERHOSTS "$1"; then echo upgrade-entry
    elif grep -q 'instance\.reg\.template' "$1"; then echo upgrade-settings
    else echo unknown
    fi
  elif grep -q '^useradd ' "$1"; then echo account
  elif grep -q '^usermod .* mssql ' "$1"; then echo local-group
  elif grep -q 'ProcessName REG_SZ sqlservr' "$1"; then echo local-server
  elif grep -q 'PREFIX=\${PREFIX:-' "$1"; then echo where
  elif grep -q '^cmake --install ' "$1" && grep -q 'jmbkey" create' "$1"; then echo installation
  elif grep -q 'PidFile' "$1"; then echo other-host
  elif grep -q '@PASSWORD@' "$1"; then echo instance
  elif grep -q 'read -r -s' "$1"; then echo password
  elif grep -q 'bin/jsvcoll" -hkey' "$1"; then echo start
  elif grep -q 'bin/jafq" sample' "$1"; then echo sample
  elif grep -q 'kill -TERM' "$1"; then echo stop
  else echo unknown
  fi
}

# The blocks pasted into an interactive shell at a terminal without bracketed paste
# (tests/fixtures/pasting_shell.sh). Each paste is the blocks of its roles ("where",
# "password+instance") in the page's order; after a paste that asks for the password, the
# password typed once its prompt shows ("Password of $LOGIN: "). Then "exit": the shell's
# status is the last block's. Its output and history in the files given.
paste_blocks() { # blocks dir, password, output file, history file, pastes...
  local dir=$1 password=$2 text=$3.paste paste f prompts=0 status=0
  pasting_start "$3" "$4" || status=1
  shift 4
  for paste in "$@"; do
    [ "$status" = 0 ] || break
    : > "$text"
    for f in "$dir"/??; do
      case "+$paste+" in *"+$(role_of "$f")+"*) cat "$f" >> "$text" ;; esac
    done
    pasting_paste "$text" || status=1
    if grep -q 'read -r -s' "$text"; then
      prompts=$((prompts + 1))
      pasting_type_at "Password of $LOGIN: " "$prompts" "$password" || status=1
    fi
  done
  pasting_end "$status"
}

# Fails when the password shows in the pasted shell's output or history: it was run as a
# command, shown in clear and kept.
password_kept_secret() { # password, output file, history file
  ! grep -qF -- "$1" "$2" "$3" 2> /dev/null
}

# Whether the pasted shell said that lines pasted behind the password's line were dropped (a
# line of its own, not the command's echo).
dropped_said() { # output file
  grep -F "Dropped, not run: the lines pasted after this one" "$1" | grep -qvF 'echo "'
}

#!/bin/sh
# A real editor as the client: Neovim, headless, runs nvim_smoke.lua against
# `MORLIX_ST lsp` in a scratch workspace.  Skips (77) without nvim.
#   nvim_smoke_test.sh MORLIX_ST
if ! command -v nvim >/dev/null 2>&1; then
  echo "SKIP: nvim not found (install Debian's neovim package)"
  exit 77
fi
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/morlix-nvim-XXXXXX")"
trap 'rm -rf "$work"' EXIT
printf 'x := 3 + .\nFoo new frob: 1.\n' > "$work/main.st"
printf 'Object subclass: #Foo.\nFoo >> frob: n\n    ^ n!\n' > "$work/lib.st"
printf 'Object subclass: #Foo.\nFoo >> longName\n    ^ 1!\n' > "$work/$(printf 'caf\303\251.st')"
printf 'Foo new longName printNl.\n' > "$work/x[1].st"
MORLIX_ST="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" WORKDIR="$work" HOME="$work" \
  XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  timeout 60 nvim --headless -u NONE -i NONE -n --noplugin -c "luafile $here/nvim_smoke.lua" </dev/null

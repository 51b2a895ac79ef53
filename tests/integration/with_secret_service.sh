#!/usr/bin/env bash
# Runs the given command with a Secret Service of its own: a fresh home directory, a private
# D-Bus session and GNOME Keyring's secrets component on it with an unlocked login keyring.
set -euo pipefail

for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "with_secret_service: $tool is missing (run scripts/setup)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/lanternix-keyring-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
export XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset GNOME_KEYRING_CONTROL DISPLAY WAYLAND_DISPLAY

exec dbus-run-session -- bash -c '
  set -euo pipefail
  printf %s "keyring-test-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"
' with_secret_service "$@"

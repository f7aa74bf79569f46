#!/bin/sh
# Starts the executable where no display can be opened (no X, no Wayland,
# not even a default Wayland socket): it must end with 101 and its sentence,
# having made nothing. Run in both builds, so the sanitizers' run also shows
# that nothing is left behind on that road.
# Usage: no_display.sh <executable> <scratch folder>
app=$1
scratch=$2
rm -rf "$scratch" && mkdir -p -m 700 "$scratch" || exit 1
said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND XDG_RUNTIME_DIR="$scratch" \
  XDG_DATA_HOME="$scratch/data" "$app" 2>&1)
code=$?
printf '%s\n' "$said"
[ "$code" -eq 101 ] || { echo "no_display: exit code $code, not 101"; exit 1; }
[ "$said" = "[quarl] the application could not start: cannot open the display" ] ||
  { echo "no_display: not the one sentence"; exit 1; }
[ ! -e "$scratch/data" ] || { echo "no_display: it made its data folder"; exit 1; }
rm -rf "$scratch"

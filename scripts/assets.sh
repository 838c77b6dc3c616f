#!/usr/bin/env bash
# Lays out the asset root that every build folder shares: the generated files,
# the fetched fonts, the UI texts and the shaders. It is made again only when
# the stamp of the generators' inputs changes.
#
# usage: scripts/assets.sh ASSET_GEN ROOT FONT_CACHE BAKE
set -euo pipefail

gen=$1
root=$2
cache=$3
bake=$4
src=$(cd "$(dirname "$0")/.." && pwd)

# The inputs: the generators and their tables, the font pins and fetch script,
# the checked-in texts, the material bake and its encoder, and this script.
inputs() {
  cd "$src"
  find src/tools/asset_gen src/tools/bake_block_materials src/tools/bc7 src/client/materials \
       scripts/fonts assets/ui -type f | sort
  ls src/client/materials/layer_names.* src/client/sound/sound_ids.* src/client/ui/font_faces.* \
     src/game/objects/object_kinds.* src/voxel_core/mesh/music_events.* src/base/hash.* \
     src/base/json/writer.* scripts/assets.sh
}
stamp=$(cd "$src" && inputs | xargs sha256sum | sha256sum | cut -d' ' -f1)

mkdir -p "$(dirname "$root")"
exec 9>"$root.lock"
flock 9

if [ -f "$root/.stamp" ] && [ "$(cat "$root/.stamp")" = "$stamp" ]; then
  exit 0
fi

# Roots laid out before on this machine are kept by stamp, and the fetched fonts beside them, so
# another clone of the same sources copies one instead of generating, baking and fetching again.
# The asset digest tests still compare each build's generator with the root it gets.
machine_cache=""
if [ -n "${XDG_CACHE_HOME:-}" ]; then
  machine_cache="$XDG_CACHE_HOME/terravell-zint"
elif [ -n "${HOME:-}" ]; then
  machine_cache="$HOME/.cache/terravell-zint"
fi
[ -n "$machine_cache" ] && cache="$machine_cache/font-cache"
kept="${machine_cache:+$machine_cache/assets/$stamp}"

new="$root.new"
rm -rf "$new"
if [ -n "$kept" ] && [ -f "$kept/.stamp" ]; then
  echo "assets: copying the root laid out before from $kept"
  cp -a "$kept" "$new"
  ln -sfn "$src/assets/shaders" "$new/shaders"
  rm -rf "$root"
  mv "$new" "$root"
  exit 0
fi

echo "assets: laying out $root"
mkdir -p "$new"
start=$(date +%s.%N)
"$gen" --out "$new"
# The bake follows the sources it was made from: whenever they are laid out
# again, both cache variants are made again.
bake_start=$(date +%s.%N)
"$bake" --root "$new"
echo "assets: material bake $(awk "BEGIN{printf \"%.1f\", $(date +%s.%N) - $bake_start}") s"
"$gen" --list-fonts > "$new/.font-list"
font_start=$(date +%s.%N)
/usr/bin/python3 "$src/scripts/fonts/fetch_fonts.py" "$new/.font-list" "$new" "$cache"
rm "$new/.font-list"
end=$(date +%s.%N)
echo "assets: fonts $(awk "BEGIN{printf \"%.1f\", $end - $font_start}") s"
mkdir -p "$new/ui"
cp "$src/assets/ui/tips.json" "$src/assets/ui/whats_new.json" "$new/ui/"
ln -s "$src/assets/shaders" "$new/shaders"
echo "$stamp" > "$new/.stamp"
if [ -n "$kept" ]; then
  # Another clone may keep the same stamp at the same time: the first rename wins.
  mkdir -p "$(dirname "$kept")"
  copy=$(mktemp -d "$kept.XXXXXX")
  cp -a "$new/." "$copy/"
  mv -T "$copy" "$kept" 2>/dev/null || rm -rf "$copy"
  # Only the newest few stamps stay.
  ls -1dt "$(dirname "$kept")"/*/ 2>/dev/null | tail -n +4 | xargs -r rm -rf
fi
rm -rf "$root"
mv "$new" "$root"
echo "assets: $(find -L "$root" -type f ! -name .stamp | wc -l) files in $(awk "BEGIN{printf \"%.1f\", $end - $start}") s"

#!/usr/bin/env bash
# Gives the prefix the project's font settings for the system language Wine runs under now
# (QUORVEL_LOCALE), unless it has them for that language already:   wine-fonts.sh
# Wine keeps, per prefix, the code page it last set its fonts up for; a process that starts
# under another (another locale, or a manifest's activeCodePage) sets Wine's own defaults for
# that code page again, over the project's. So these are set under the language that runs next,
# after Wine's own (the first `reg` call makes them), and the stamp names that language. A
# program that switches the code page itself (a manifest's activeCodePage) names it in
# QUORVEL_ACTIVE_CODE_PAGE: Wine is then told its fonts are set up for that code page already,
# and the stamp says so, so that the next run sets them again.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  cat <<'USAGE'
usage: wine-fonts.sh
Gives the prefix the project's font settings for the system language Wine runs under now.
USAGE
  exit 0
fi
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

[ "$(cat "$QUORVEL_FONTS_STAMP" 2>/dev/null)" != "$(quorvel_fonts_key)" ] || exit 0

reg_or_fail() {
  local out
  if ! out="$(bounded "$QUORVEL_WINE_START_WAIT_S" "wine-fonts: reg $1 $2" "$QUORVEL_WINE" reg "$@" 2>&1)"; then
    echo "wine-fonts: reg $* failed:" >&2
    echo "$out" >&2
    exit 1
  fi
}

# Dialog texts are Chinese at 9 points (12 pixels). Linked into a Latin font, or drawn from
# outlines without smoothing, CJK glyphs lose strokes at that size; the dialog fonts (and the
# missing SimSun the Chinese code pages map them to) become the CJK face with hand-made small
# bitmaps.
for face in "MS Shell Dlg" "MS Shell Dlg 2" "SimSun"; do
  reg_or_fail add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$face" \
    /d "WenQuanYi Zen Hei Sharp" /f
done
# Chinese drawn in Tahoma (the pressure screen's captions) borrows from the same face.
reg_or_fail add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v Tahoma \
  /t REG_MULTI_SZ /d 'wqy-zenhei.ttc,WenQuanYi Zen Hei Sharp' /f

# The system's own texts (message boxes, captions, menus, a status bar left with the system's
# font) in the dialog font at 9 points, as a Chinese Windows draws them. Wine 8 chose that for a
# Chinese code page by itself; Wine 10 sets Tahoma at 8 points (11 pixels) for every code page,
# where the CJK face linked into it has no hand-made bitmaps and its glyphs lose strokes.
# reg.exe's hex of a LOGFONTW: a positive height is points, which Wine scales to the DPI the
# prefix is set to; the default character set, so that it serves every system language.
le32_hex() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
logfont_hex() {
  local points="$1" weight="$2" face="$3" hex i
  hex="$(le32_hex "$points")000000000000000000000000$(le32_hex "$weight")0000000100000000"
  for ((i = 0; i < 32; i++)); do
    if [ "$i" -lt "${#face}" ]; then hex+="$(printf '%02x00' "'${face:i:1}")"; else hex+=0000; fi
  done
  echo "$hex"
}
for font in CaptionFont:700 SmCaptionFont:400 MenuFont:400 StatusFont:400 MessageFont:400 IconFont:400; do
  reg_or_fail add 'HKCU\Control Panel\Desktop\WindowMetrics' /v "${font%%:*}" /t REG_BINARY \
    /d "$(logfont_hex 9 "${font##*:}" "MS Shell Dlg")" /f
done
if [ -n "${QUORVEL_ACTIVE_CODE_PAGE:-}" ]; then
  # Wine's record: "<ANSI code page>,<OEM code page>"; activeCodePage sets both.
  reg_or_fail add 'HKCU\Software\Wine\Fonts' /v Codepages \
    /d "$QUORVEL_ACTIVE_CODE_PAGE,$QUORVEL_ACTIVE_CODE_PAGE" /f
fi
quorvel_fonts_key > "$QUORVEL_FONTS_STAMP"

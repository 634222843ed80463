# shellcheck shell=bash
# Sourced by the scripts that need a value the C++ sources #define (the version, the window's
# caption), so those values have one spelling, in the headers, and one reader, here.
# Sourced, never run: run, it only says what it is (status 0 for --help).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "usage: source scripts/defines.sh   (values the C++ headers #define, read in one place)"; [ "${1:-}" = --help ]; exit; }

# header_define FILE NAME: the value of `#define NAME VALUE` in FILE: a number as written, a
# string without its quotes (UTF-8 as the file has it). Empty when FILE defines no such value.
header_define() {
  sed -n -e "s/^#define $2 \\([0-9][0-9]*\\)\$/\\1/p" -e "s/^#define $2 \"\\(.*\\)\"\$/\\1/p" "$1"
}

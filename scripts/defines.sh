# Sourced by the scripts that need a value the C++ sources #define (the version, the window's
# caption), so those values have one spelling, in the headers, and one reader, here.

# header_define FILE NAME: the value of `#define NAME VALUE` in FILE: a number as written, a
# string without its quotes (UTF-8 as the file has it). Empty when FILE defines no such value.
header_define() {
  sed -n -e "s/^#define $2 \\([0-9][0-9]*\\)\$/\\1/p" -e "s/^#define $2 \"\\(.*\\)\"\$/\\1/p" "$1"
}

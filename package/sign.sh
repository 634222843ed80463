#!/usr/bin/env bash
# Authenticode signing of the programs and packages (osslsigncode 2.5 and later).
#   sign.sh test-authority DIR
#     makes, once, a test certificate authority (DIR/authority.pem) and a code-signing
#     certificate it issued (DIR/signer.pem, key DIR/signer.key); an existing set is kept
#   sign.sh sign FILE
#     signs FILE in place (a program or a package) with the certificate the environment names:
#       QUORVEL_SIGN_PKCS12         a .pfx/.p12 holding certificate chain and key, or
#       QUORVEL_SIGN_CERT, QUORVEL_SIGN_KEY   the certificate (chain) and its key, PEM or DER
#       QUORVEL_SIGN_PASSWORD       the key's password, if it has one
#       QUORVEL_SIGN_TIMESTAMP_URL  a time-stamping authority (RFC 3161): the signature gets its
#                                   counter-signature, so that it stays valid after the
#                                   certificate expires; signing fails when none comes
#     the password and the key's paths are taken out of the environment at once: osslsigncode
#     gets them through a pipe and its arguments only
#   sign.sh verify AUTHORITY FILE [--time-stamped] [--at SECONDS]
#     verifies FILE's signature against the authority's certificate AUTHORITY (PEM), and its
#     time stamp (if any) against QUORVEL_SIGN_TIMESTAMP_CA (PEM; the system's authorities
#     when unset). --time-stamped: a signature without a valid time stamp fails. --at: as it
#     verifies at that time (seconds since 1970), for example after the certificate's end
#   sign.sh contents PACKAGE DIR
#     writes the package's tables, streams and summary as files in DIR (what same-unsigned and
#     a check of a published release compare)
#   sign.sh prepare PROGRAM
#     makes an unsigned program what signing leaves around its signature: its length a multiple
#     of 8 (the signature is appended at such a boundary) and its PE checksum that of the
#     result, so that the signed program with its signature removed equals it byte for byte
#   sign.sh same-unsigned UNSIGNED SIGNED
#     whether SIGNED with its signature removed (osslsigncode remove-signature) is UNSIGNED:
#     the same bytes for a program; for a package (which osslsigncode writes out anew, its
#     sectors laid out its own way) the same tables, streams and summary
# The password reaches osslsigncode through a pipe, never on a command line (which any user of
# the machine, and a log of the commands, could read); nothing here prints it.
set -euo pipefail

die() { echo "sign.sh: $*" >&2; exit 1; }

test_authority() {
  local dir="$1"
  if [ -f "$dir/authority.pem" ] && [ -f "$dir/signer.pem" ] && [ -f "$dir/signer.key" ]; then return 0; fi
  mkdir -p "$dir"
  local work
  work="$(mktemp -d)"
  (
    cd "$work"
    umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout authority.key -out authority.pem \
      -subj "/O=Quorvel test/CN=Quorvel test signing authority" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -sha256 -keyout signer.key -out signer.csr \
      -subj "/O=Quorvel test/CN=Quorvel test code signing" 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
      "extendedKeyUsage=codeSigning" "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >signer.ext
    openssl x509 -req -in signer.csr -CA authority.pem -CAkey authority.key -CAcreateserial -sha256 \
      -days 1825 -extfile signer.ext -out signer.pem 2>/dev/null
  ) || { rm -rf "$work"; die "openssl could not make the test authority"; }
  # The authority's key is of no use once it has issued the signer: it is not kept.
  cp "$work/authority.pem" "$work/signer.pem" "$dir/"
  install -m 600 "$work/signer.key" "$dir/signer.key"
  rm -rf "$work"
}

sign() {
  local file="$1" signed status=0 credentials=() password="${QUORVEL_SIGN_PASSWORD:-}"
  # Nothing this starts needs them in its environment.
  local pkcs12="${QUORVEL_SIGN_PKCS12:-}" cert="${QUORVEL_SIGN_CERT:-}" key="${QUORVEL_SIGN_KEY:-}"
  unset QUORVEL_SIGN_PASSWORD QUORVEL_SIGN_PKCS12 QUORVEL_SIGN_CERT QUORVEL_SIGN_KEY
  [ -f "$file" ] || die "no file $file"
  if [ -n "$pkcs12" ]; then
    credentials=(-pkcs12 "$pkcs12")
  elif [ -n "$cert" ] && [ -n "$key" ]; then
    credentials=(-certs "$cert" -key "$key")
  else
    die "no certificate: set QUORVEL_SIGN_PKCS12, or QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY"
  fi
  local extra=()
  if [ -n "${QUORVEL_SIGN_TIMESTAMP_URL:-}" ]; then extra+=(-ts "$QUORVEL_SIGN_TIMESTAMP_URL"); fi
  signed="$file.signing"
  rm -f "$signed"
  if [ -n "$password" ]; then
    osslsigncode sign "${credentials[@]}" -readpass /dev/stdin -h sha256 -n Quorvel "${extra[@]}" \
      -in "$file" -out "$signed" >/dev/null <<<"$password" || status=$?
  else
    osslsigncode sign "${credentials[@]}" -h sha256 -n Quorvel "${extra[@]}" \
      -in "$file" -out "$signed" >/dev/null </dev/null || status=$?
  fi
  if [ "$status" -ne 0 ] || [ ! -s "$signed" ]; then
    rm -f "$signed"
    die "osslsigncode could not sign $file${QUORVEL_SIGN_TIMESTAMP_URL:+ (or have it time-stamped by $QUORVEL_SIGN_TIMESTAMP_URL)}"
  fi
  mv "$signed" "$file"
}

verify() {
  local authority="$1" file="$2" stamped=0 options=() out status=0
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --time-stamped) stamped=1; shift ;;
      --at) [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || die "--at takes seconds since 1970"; options+=(-time "$2"); shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ -f "$authority" ] || die "no authority certificate $authority"
  [ -f "$file" ] || die "no file $file"
  if [ -n "${QUORVEL_SIGN_TIMESTAMP_CA:-}" ]; then options+=(-TSA-CAfile "$QUORVEL_SIGN_TIMESTAMP_CA"); fi
  out="$(osslsigncode verify -CAfile "$authority" "${options[@]}" -in "$file" 2>&1)" || status=$?
  # Older releases can end with 0 on a failed check: their verdict line is read as well.
  if [ "$status" -ne 0 ] || ! grep -q '^Signature verification: ok' <<<"$out"; then
    echo "$out" | grep -iE 'fail|mismatch|error|verification|timestamp' >&2 || true
    echo "sign.sh: $file: signature does NOT verify against $authority" >&2
    return 1
  fi
  local stamp
  # The stamp's time: "Timestamp time: …" in osslsigncode 2.9 (trixie, bookworm-backports),
  # "The signature is timestamped: …" in Debian 12's own 2.5.
  stamp="$(sed -n -e 's/^[[:space:]]*Timestamp time: //p' -e 's/^The signature is timestamped: //p' <<<"$out" | head -n 1)"
  if ! grep -q '^Timestamp Server Signature verification: ok' <<<"$out"; then
    stamp=""
  fi
  if [ "$stamped" = 1 ] && [ -z "$stamp" ]; then
    echo "$out" | grep -iE 'timestamp' >&2 || true
    echo "sign.sh: $file: signature has no valid time stamp" >&2
    return 1
  fi
  echo "sign.sh: $file: signature verifies against $authority${stamp:+, time-stamped $stamp}"
}

prepare() {
  local program="$1"
  [ -f "$program" ] || die "no program $program"
  python3 -c 'import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
if data[:2] != b"MZ" or data[struct.unpack_from("<I", data, 0x3C)[0]:][:4] != b"PE\0\0":
    sys.exit(path + " is not a PE program")
pe = struct.unpack_from("<I", data, 0x3C)[0]
if struct.unpack_from("<I", data, pe + 24 + (144 if struct.unpack_from("<H", data, pe + 24)[0] == 0x20B else 128) + 4)[0]:
    sys.exit(path + " is signed already")
data += bytes(-len(data) % 8)
# The PE checksum (the one Windows and osslsigncode compute): 16-bit words summed with the
# carry folded back, the checksum field itself counted as zero, plus the length.
field = pe + 24 + 64
struct.pack_into("<I", data, field, 0)
total = 0
for (word,) in struct.iter_unpack("<H", bytes(data)):
    total += word
    total = (total & 0xFFFF) + (total >> 16)
struct.pack_into("<I", data, field, total + len(data))
open(path, "wb").write(data)' "$program" || die "could not prepare $program for signing"
}

# msi_contents PACKAGE DIR: the package's tables, streams and summary, as files in DIR.
# msidump writes the binary columns of tables (Icon, Binary) into folders of the current
# directory, whatever -d says: it runs in DIR.
msi_contents() {
  local package
  package="$(realpath "$1")"
  mkdir -p "$2"
  (cd "$2" && msidump -d . -t -s "$package" >/dev/null 2>&1) || return 1
  msiinfo suminfo "$package" >"$2/_SummaryInformation.txt"
}

same_unsigned() {
  local unsigned="$1" signed="$2" work status=0
  [ -f "$unsigned" ] || die "no file $unsigned"
  [ -f "$signed" ] || die "no file $signed"
  work="$(mktemp -d)"
  if ! osslsigncode remove-signature -in "$signed" -out "$work/removed" >/dev/null 2>&1; then
    rm -rf "$work"
    die "osslsigncode could not remove the signature of $signed"
  fi
  case "$unsigned" in
    *.msi)
      { msi_contents "$unsigned" "$work/unsigned" && msi_contents "$work/removed" "$work/removed.d" \
        && diff -r "$work/unsigned" "$work/removed.d" >&2; } || status=1 ;;
    *) cmp "$unsigned" "$work/removed" >&2 || status=1 ;;
  esac
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "sign.sh: $signed without its signature is not $unsigned: signing changed more than the signature" >&2
    return 1
  fi
  echo "sign.sh: $signed is $unsigned and a signature"
}

case "${1:-}" in
  test-authority) [ $# -eq 2 ] || die "usage: sign.sh test-authority DIR"; test_authority "$2" ;;
  sign) [ $# -eq 2 ] || die "usage: sign.sh sign FILE"; sign "$2" ;;
  verify) [ $# -ge 3 ] || die "usage: sign.sh verify AUTHORITY FILE [--time-stamped] [--at SECONDS]"; verify "${@:2}" ;;
  contents) [ $# -eq 3 ] || die "usage: sign.sh contents PACKAGE DIR"; msi_contents "$2" "$3" || die "msidump could not read $2" ;;
  prepare) [ $# -eq 2 ] || die "usage: sign.sh prepare PROGRAM"; prepare "$2" ;;
  same-unsigned) [ $# -eq 3 ] || die "usage: sign.sh same-unsigned UNSIGNED SIGNED"; same_unsigned "$2" "$3" ;;
  -h|--help) echo "usage: sign.sh test-authority DIR | sign FILE | verify AUTHORITY FILE [--time-stamped] [--at SECONDS] | prepare PROGRAM | same-unsigned UNSIGNED SIGNED | contents PACKAGE DIR" ;;
  *) die "usage: sign.sh test-authority DIR | sign FILE | verify AUTHORITY FILE [--time-stamped] [--at SECONDS] | prepare PROGRAM | same-unsigned UNSIGNED SIGNED | contents PACKAGE DIR" ;;
esac

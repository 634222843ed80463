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
#       QUORVEL_SIGN_TIMESTAMP_URL  a time-stamping server (RFC 3161), so that the signature
#                                   stays valid after the certificate expires
#   sign.sh verify AUTHORITY FILE
#     verifies FILE's signature against the authority's certificate AUTHORITY (PEM)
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
  local file="$1" signed status=0 credentials=()
  [ -f "$file" ] || die "no file $file"
  if [ -n "${QUORVEL_SIGN_PKCS12:-}" ]; then
    credentials=(-pkcs12 "$QUORVEL_SIGN_PKCS12")
  elif [ -n "${QUORVEL_SIGN_CERT:-}" ] && [ -n "${QUORVEL_SIGN_KEY:-}" ]; then
    credentials=(-certs "$QUORVEL_SIGN_CERT" -key "$QUORVEL_SIGN_KEY")
  else
    die "no certificate: set QUORVEL_SIGN_PKCS12, or QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY"
  fi
  local extra=()
  if [ -n "${QUORVEL_SIGN_TIMESTAMP_URL:-}" ]; then extra+=(-ts "$QUORVEL_SIGN_TIMESTAMP_URL"); fi
  signed="$file.signing"
  rm -f "$signed"
  if [ -n "${QUORVEL_SIGN_PASSWORD:-}" ]; then
    osslsigncode sign "${credentials[@]}" -readpass /dev/stdin -h sha256 -n Quorvel "${extra[@]}" \
      -in "$file" -out "$signed" >/dev/null <<<"$QUORVEL_SIGN_PASSWORD" || status=$?
  else
    osslsigncode sign "${credentials[@]}" -h sha256 -n Quorvel "${extra[@]}" \
      -in "$file" -out "$signed" >/dev/null </dev/null || status=$?
  fi
  if [ "$status" -ne 0 ] || [ ! -s "$signed" ]; then
    rm -f "$signed"
    die "osslsigncode could not sign $file"
  fi
  mv "$signed" "$file"
}

verify() {
  local authority="$1" file="$2" out status=0
  [ -f "$authority" ] || die "no authority certificate $authority"
  [ -f "$file" ] || die "no file $file"
  out="$(osslsigncode verify -CAfile "$authority" -in "$file" 2>&1)" || status=$?
  # Older releases can end with 0 on a failed check: their verdict line is read as well.
  if [ "$status" -ne 0 ] || ! grep -q '^Signature verification: ok' <<<"$out"; then
    echo "$out" | grep -iE 'fail|mismatch|error|verification' >&2 || true
    echo "sign.sh: $file: signature does NOT verify against $authority" >&2
    return 1
  fi
  echo "sign.sh: $file: signature verifies against $authority"
}

case "${1:-}" in
  test-authority) [ $# -eq 2 ] || die "usage: sign.sh test-authority DIR"; test_authority "$2" ;;
  sign) [ $# -eq 2 ] || die "usage: sign.sh sign FILE"; sign "$2" ;;
  verify) [ $# -eq 3 ] || die "usage: sign.sh verify AUTHORITY FILE"; verify "$2" "$3" ;;
  *) die "usage: sign.sh test-authority DIR | sign FILE | verify AUTHORITY FILE" ;;
esac

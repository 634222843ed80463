# shellcheck shell=bash
# Sourced by package.sh and release.sh: the signing certificate's key and password, kept where
# they are used. Whatever a script starts inherits its environment: the set-up, the build,
# ctest, the programs under Wine, the packaging tools. So the key's paths and the password are
# read once, taken out of the environment, and handed to the signing calls only.
#   credentials_take         reads QUORVEL_SIGN_PKCS12, QUORVEL_SIGN_CERT, QUORVEL_SIGN_KEY and
#                            QUORVEL_SIGN_PASSWORD into variables of this shell (not exported)
#                            and removes them from the environment
#   credentials_given        whether any certificate was named
#   credentials_use CERT KEY the test authority's certificate and key instead (no password)
#   credentials_run CMD...   CMD with the credentials in its environment, and only CMD
# Sourced, never run: run, it only says what it is (status 0 for --help).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "usage: source package/credentials.sh   (the signing key's paths and password, kept from all but the signing calls)"; [ "${1:-}" = --help ]; exit; }

signing_pkcs12=""
signing_cert=""
signing_key=""
signing_password=""

credentials_take() {
  signing_pkcs12="${QUORVEL_SIGN_PKCS12:-}"
  signing_cert="${QUORVEL_SIGN_CERT:-}"
  signing_key="${QUORVEL_SIGN_KEY:-}"
  signing_password="${QUORVEL_SIGN_PASSWORD:-}"
  unset QUORVEL_SIGN_PKCS12 QUORVEL_SIGN_CERT QUORVEL_SIGN_KEY QUORVEL_SIGN_PASSWORD
}

credentials_given() { [ -n "$signing_pkcs12$signing_cert$signing_key" ]; }

credentials_use() {
  signing_pkcs12=""
  signing_cert="$1"
  signing_key="$2"
  signing_password=""
}

credentials_run() {
  QUORVEL_SIGN_PKCS12="$signing_pkcs12" QUORVEL_SIGN_CERT="$signing_cert" QUORVEL_SIGN_KEY="$signing_key" \
    QUORVEL_SIGN_PASSWORD="$signing_password" "$@"
}

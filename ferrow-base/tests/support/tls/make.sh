#!/bin/sh
# Makes the TLS test fixtures of this folder with OpenSSL (3.0 or newer):
# a CA, certificates it signs for 127.0.0.1 and localhost (server, and
# client for mutual TLS), one for another host name, one that expired in
# 2002, and a second CA that signed none of them. EC P-256 keys. The good
# certificates are valid for 100 years. Run it in this folder; it replaces
# the files. The CA keys are not kept: nothing else needs signing.
# wrong-host.pem and expired.pem are for server.key too.
set -eu
days=36500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }

key "$work/ca.key"
openssl req -x509 -new -key "$work/ca.key" -subj "/CN=ferrow test CA" -days $days \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem
key "$work/other-ca.key"
openssl req -x509 -new -key "$work/other-ca.key" -subj "/CN=ferrow other test CA" -days $days \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out other-ca.pem

# sign NAME CN SAN USAGE [START END]: NAME.pem signed by the CA for NAME.key.
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/index
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
CNF
: >"$work/index"
echo 1000 >"$work/serial"
sign() {
  name=$1 cn=$2 san=$3 usage=$4
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\nsubjectAltName=%s\n' \
    "$usage" "$san" >"$work/$name.ext"
  openssl req -new -key "$name.key" -subj "/CN=$cn" -out "$work/$name.csr"
  if [ $# -ge 6 ]; then dates="-startdate $5 -enddate $6"; else dates="-days $days"; fi
  # shellcheck disable=SC2086
  openssl ca -batch -config "$work/ca.cnf" -cert ca.pem -keyfile "$work/ca.key" $dates \
    -extfile "$work/$name.ext" -in "$work/$name.csr" -notext -out "$name.pem" 2>/dev/null
}
key server.key
key client.key
sign server 127.0.0.1 "IP:127.0.0.1,DNS:localhost" serverAuth
cp server.key wrong-host.key
sign wrong-host other.example "DNS:other.example" serverAuth
cp server.key expired.key
sign expired 127.0.0.1 "IP:127.0.0.1,DNS:localhost" serverAuth 20010101000000Z 20020101000000Z
sign client "ferrow test client" "DNS:client.example" clientAuth
rm wrong-host.key expired.key

#!/usr/bin/env bash
# Makes the certificates of the HTTPS tests and benchmark in DIR, with openssl:
#
#   tests/support/make_test_certs.sh DIR [ADDRESS]
#
# ADDRESS, another loopback address, joins 127.0.0.1 and localhost in the
# names of good, expired and self.
#
#   ca.crt ca.key             a test CA (trust it with --cacert DIR/ca.crt)
#   good.crt good.key         for 127.0.0.1 and localhost, signed by the CA, valid now
#   expired.crt expired.key   for 127.0.0.1 and localhost, signed by the CA, expired in 2020
#   other.crt other.key       for other.example, signed by the CA
#   self.crt self.key         for 127.0.0.1 and localhost, signed by itself
#
# Keys are EC P-256 (quick to make). Each server certificate file holds the
# certificate alone; the CA signs it directly.
set -euo pipefail
dir="${1:?usage: make_test_certs.sh DIR [ADDRESS]}"
names="IP:127.0.0.1,DNS:localhost"
[[ -z ${2:-} || $2 == 127.0.0.1 ]] || names+=",IP:$2"
mkdir -p "${dir}"
cd "${dir}"
umask 022

ossl() { openssl "$@" 2>>openssl.log; }

newkey() { ossl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }

cat >ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
dir = .
database = ./index.txt
new_certs_dir = ./issued
certificate = ./ca.crt
private_key = ./ca.key
serial = ./serial
default_md = sha256
policy = any_name
copy_extensions = copy
unique_subject = no
email_in_dn = no
[any_name]
commonName = supplied
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
CNF
: >index.txt
echo 1000 >serial
mkdir -p issued

newkey ca.key
ossl req -x509 -new -key ca.key -subj "/CN=Veltrano Test CA" -days 30 -out ca.crt \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# issue NAME CN SAN START END
issue() {
    newkey "$1.key"
    ossl req -new -key "$1.key" -subj "/CN=$2" -addext "subjectAltName=$3" -out "$1.csr"
    ossl ca -batch -config ca.cnf -extensions server -notext -startdate "$4" -enddate "$5" \
        -in "$1.csr" -out "$1.crt"
}
now="$(date -u +%Y%m%d%H%M%SZ)"
later="$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)"
issue good 127.0.0.1 "${names}" "${now}" "${later}"
issue expired 127.0.0.1 "${names}" 20200101000000Z 20200201000000Z
issue other other.example "DNS:other.example" "${now}" "${later}"

newkey self.key
ossl req -x509 -new -key self.key -subj "/CN=127.0.0.1" -days 30 -out self.crt \
    -addext "subjectAltName=${names}"
chmod 644 ./*.crt ./*.key

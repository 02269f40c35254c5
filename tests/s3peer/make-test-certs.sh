#!/bin/sh
# Makes a throw-away test CA and a server certificate for 127.0.0.1,
# localhost and s3.localhost (an endpoint host of the object store in tests
# that point its domain at localhost) signed by it, in the directory given as
# the only argument:
#   ca.pem (trust this), server.key and server.pem (serve with these).
# The keys are made fresh on every call and never leave that directory.
set -eu
cd "$1"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days 2 -subj "/CN=rowcaster test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:s3.localhost" "basicConstraints=CA:FALSE" \
  "extendedKeyUsage=serverAuth" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
  -out server.pem -days 2 -extfile server.ext 2>/dev/null
rm -f server.csr server.ext ca.srl ca.key

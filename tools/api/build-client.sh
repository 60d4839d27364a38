#!/bin/sh
# Builds into the folder named ($1) the till's checkout of client/ against a client generated from
# docs/openapi.yaml: the types by openapi-typescript, compiled with tsc --strict beside them. A
# description that the checkout's calls no longer fit stops here with tsc's message.
set -eu
tools=$(cd "$(dirname "$0")" && pwd)
docs=$(cd "$tools/../../docs" && pwd)
out=$1
mkdir -p "$out"
"$tools/node_modules/.bin/openapi-typescript" "$docs/openapi.yaml" --output "$out/openapi.d.ts" >/dev/null
cp "$tools/client/checkout.mts" "$tools/client/run.mjs" "$tools/client/tsconfig.json" "$out/"
# tsc and node resolve openapi-fetch from beside the program.
ln -sfn "$tools/node_modules" "$out/node_modules"
"$tools/node_modules/.bin/tsc" --project "$out/tsconfig.json" --strict

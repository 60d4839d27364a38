#!/bin/sh
# Writes the API reference of docs/openapi.yaml to the file named ($1): one static page that holds
# every text of the description and opens whole on a machine without a network.
# Our own renderer, not Redoc: Redoc shows one media type, one example and one oneOf branch at a time,
# so most of the description is never on its page.
set -eu
tools=$(cd "$(dirname "$0")" && pwd)
docs=$(cd "$tools/../../docs" && pwd)
node "$tools/reference-page.mjs" "$docs/openapi.yaml" "$1"

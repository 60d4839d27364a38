#!/bin/sh
# Writes the API reference of docs/openapi.yaml to the file named ($1): Redocly's page as it is
# rendered on the server, without web fonts and without scripts, so that it opens whole on a machine
# without a network.
set -eu
tools=$(cd "$(dirname "$0")" && pwd)
docs=$(cd "$tools/../../docs" && pwd)
page=$(mktemp)
trap 'rm -f "$page"' EXIT
REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true "$tools/node_modules/.bin/redocly" build-docs \
  "$docs/openapi.yaml" --config "$docs/redocly.yaml" --title "ZELKA proxy API" --disableGoogleFont -o "$page" >/dev/null
node "$tools/static-page.mjs" "$page" "$1"

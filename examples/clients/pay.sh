#!/bin/sh
# A payment through the ZELKA proxy that is never charged twice, with curl:
#   sh pay.sh BASE_URL NUMERO IMPORTE [KEY]      e.g. sh pay.sh http://127.0.0.1:2704 F-0001 12.50
# One fresh Idempotency-Key per intended payment; KEY sends again one that the till kept from an
# earlier try. Exit status: 0 answered, 1 refused, 2 outcome unknown (check the terminal), 3 no final
# answer after 100 tries (send it again later with the same key).
# Values with quotes or backslashes need a JSON encoder: the body here is written by hand.
base=$1 numero=$2 importe=$3
key=${4:-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')}
echo "Idempotency-Key: $key"
# The same bytes on every try: the key sent with another body is refused (422).
body="{\"importe\": \"$importe\", \"numero\": \"$numero\"}"
answer=$(mktemp) head=$(mktemp)
trap 'rm -f "$answer" "$head"' EXIT

# After a lost answer: what became of the payment with this key. Sending it again is safe in every
# case (the program answers a known key without calling the terminal); one that was cut off
# (interrumpida) or whose call failed (desconocido) is for the terminal to tell.
lookup() {
  found=$(curl -s --max-time 10 "$base/ZELKA/Operacion?clave=$key")
  case $found in
    *'"estado":"interrumpida"'*) echo "lookup: interrumpida"; exit 2 ;;
    *'"estado":"desconocido"'*) echo "lookup: desconocido"; exit 2 ;;
    *'"estado":"terminada"'*) echo "lookup: terminada" ;;
    *'"estado":"en curso"'*) echo "lookup: en curso"; sleep 2 ;;
    *'"error"'*) echo "lookup: not found (the payment never arrived)" ;;
    *) echo "lookup: no answer"; sleep 2 ;;
  esac
}

for try in $(seq 100); do
  # A customer may stay minutes at the PIN pad: wait 5 minutes for the answer.
  if status=$(curl -s -o "$answer" -D "$head" -w '%{http_code}' --connect-timeout 5 --max-time 300 \
      -H "Idempotency-Key: $key" -H 'Content-Type: application/json' --data-binary "$body" "$base/ZELKA/Pago"); then
    case $status in
      200) grep -i '^Idempotency-Replayed:' "$head" | tr -d '\r'
           iconv -f UTF-16LE -t UTF-8 "$answer"; echo; exit 0 ;;
      # Still at the PIN pad or interrupted (409), another operation at the terminal (429), the
      # journal not readable or writable yet, or no room for the request (503): the same key again.
      409|429|503) echo "$status $(cat "$answer")"
           [ "$status" = 409 ] && grep -q interrumpida "$answer" && exit 2
           sleep 2 ;;
      *) echo "$status $(cat "$answer")"; exit 1 ;;
    esac
  else
    echo "lost answer (curl exit status $?, try $try)"
    lookup
  fi
done
echo "no final answer after 100 tries: send it again later with the same key"
exit 3

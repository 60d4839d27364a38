"""A payment through the ZELKA proxy that is never charged twice, with requests:
    python3 pay.py BASE_URL NUMERO IMPORTE [KEY]     e.g. python3 pay.py http://127.0.0.1:2704 F-0001 12.50
One fresh Idempotency-Key per intended payment; KEY sends again one that the till kept from an earlier
try. Exit status: 0 answered, 1 refused, 2 outcome unknown (check the terminal), 3 no final answer
after TRIES tries (send it again later with the same key). It asks for the JSON form of the answers:
{"id": ..., "resultado": "<the result XML>"}, or {"error": "<why>"} with the refusal's status."""
import json
import sys
import time
import uuid

import requests

# Connect, then wait for the answer longer than a customer may stay at the PIN pad.
TIMEOUT = (5, 300)
TRIES = 100
PAUSE = 2
# Answers after which the same request, with the same key, is sent again after a pause: another
# operation is at the terminal (429), the program cannot read or write its journal yet or has no
# room for the request (503), this payment is still at the PIN pad (409 ... en curso).
SEND_AGAIN = (409, 429, 503)


def lookup(base, key):
    """What became of the payment with this key: its estado, "not found" (it never arrived) or None."""
    try:
        found = requests.get(f"{base}/ZELKA/Operacion", params={"clave": key}, timeout=10)
    except requests.RequestException:
        return None
    return found.json().get("estado", "not found")


def refusal_text(answer):
    """Why the program refused: its "error"; a refusal of the HTTP server itself (a 503 for want of
    room, before any route) is plain text."""
    if answer.headers.get("Content-Type", "").startswith("application/json"):
        return answer.json()["error"]
    return answer.text


def pay(base, numero, importe, key):
    body = json.dumps({"importe": importe, "numero": numero}).encode()  # the same bytes on every try
    headers = {"Idempotency-Key": key, "Content-Type": "application/json", "Accept": "application/json"}
    for _ in range(TRIES):
        try:
            answer = requests.post(f"{base}/ZELKA/Pago", data=body, headers=headers, timeout=TIMEOUT)
        except requests.RequestException as lost:
            # Sending it again is safe in every case: the program answers a known key without
            # calling the terminal. One cut off or whose call failed is for the terminal to tell.
            print(f"lost answer ({type(lost).__name__})")
            estado = lookup(base, key)
            print(f"lookup: {estado or 'no answer'}")
            if estado in ("interrumpida", "desconocido"):
                return 2
            if estado not in ("terminada", "not found"):
                time.sleep(PAUSE)
            continue
        if answer.status_code == 200:
            if answer.headers.get("Idempotency-Replayed") == "true":
                print("Idempotency-Replayed: true")
            print(answer.json()["resultado"])
            return 0
        text = refusal_text(answer)
        print(answer.status_code, text)
        if answer.status_code == 409 and "interrumpida" in text:
            return 2
        if answer.status_code not in SEND_AGAIN:
            return 1
        time.sleep(PAUSE)
    print(f"no final answer after {TRIES} tries: send it again later with the same key")
    return 3


if __name__ == "__main__":
    base, numero, importe = sys.argv[1:4]
    key = sys.argv[4] if len(sys.argv) > 4 else str(uuid.uuid4())
    print("Idempotency-Key:", key)
    sys.exit(pay(base.rstrip("/"), numero, importe, key))

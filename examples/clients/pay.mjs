// A payment through the ZELKA proxy that is never charged twice, with fetch (Node 18 or later):
//   node pay.mjs BASE_URL NUMERO IMPORTE [KEY]     e.g. node pay.mjs http://127.0.0.1:2704 F-0001 12.50
// One fresh Idempotency-Key per intended payment; KEY sends again one that the till kept from an
// earlier try. Exit status: 0 answered, 1 refused, 2 outcome unknown (check the terminal), 3 no final
// answer after TRIES tries (send it again later with the same key). It asks for the JSON form of the
// answers: {"id": ..., "resultado": "<the result XML>"}, or {"error": "<why>"} with the refusal's status.
import { randomUUID } from "node:crypto";
import { setTimeout as sleep } from "node:timers/promises";

// Longer than a customer may stay at the PIN pad (fetch itself gives up after 300 s without an answer).
const TIMEOUT_MS = 5 * 60 * 1000;
const TRIES = 100;
const PAUSE_MS = 2000;
// Answers after which the same request, with the same key, is sent again after a pause: this payment
// still at the PIN pad (409 ... en curso), another operation at the terminal (429), the journal not
// readable or writable yet, or no room for the request (503).
const SEND_AGAIN = [409, 429, 503];

// What became of the payment with this key: its estado, "not found" (it never arrived) or null.
async function lookup(base, key) {
  try {
    const found = await fetch(`${base}/ZELKA/Operacion?clave=${encodeURIComponent(key)}`,
                              { signal: AbortSignal.timeout(10000) });
    return (await found.json()).estado ?? "not found";
  } catch {
    return null;
  }
}

// The answer's object; a refusal of the HTTP server itself (a 503 for want of room, before any
// route) is plain text, taken as the error.
async function send(base, body, key) {
  const answer = await fetch(`${base}/ZELKA/Pago`, {
    method: "POST",
    headers: { "Idempotency-Key": key, "Content-Type": "application/json", "Accept": "application/json" },
    body,
    signal: AbortSignal.timeout(TIMEOUT_MS),
  });
  const json = (answer.headers.get("Content-Type") ?? "").startsWith("application/json");
  return { status: answer.status, replayed: answer.headers.get("Idempotency-Replayed"),
           object: json ? await answer.json() : { error: await answer.text() } };
}

async function pay(base, numero, importe, key) {
  const body = JSON.stringify({ importe, numero });  // the same bytes on every try
  for (let tries = 0; tries < TRIES; ++tries) {
    let answer;
    try {
      answer = await send(base, body, key);
    } catch (lost) {
      // Sending it again is safe in every case: the program answers a known key without calling
      // the terminal. One cut off or whose call failed is for the terminal to tell.
      console.log(`lost answer (${lost.cause?.code ?? lost.name})`);
      const estado = await lookup(base, key);
      console.log(`lookup: ${estado ?? "no answer"}`);
      if (estado === "interrumpida" || estado === "desconocido") return 2;
      if (estado !== "terminada" && estado !== "not found") await sleep(PAUSE_MS);
      continue;
    }
    if (answer.status === 200) {
      if (answer.replayed === "true") console.log("Idempotency-Replayed: true");
      console.log(answer.object.resultado);
      return 0;
    }
    const text = answer.object.error;
    console.log(answer.status, text);
    if (answer.status === 409 && text.includes("interrumpida")) return 2;
    if (!SEND_AGAIN.includes(answer.status)) return 1;
    await sleep(PAUSE_MS);
  }
  console.log(`no final answer after ${TRIES} tries: send it again later with the same key`);
  return 3;
}

const [base, numero, importe, key = randomUUID()] = process.argv.slice(2);
console.log(`Idempotency-Key: ${key}`);
process.exitCode = await pay(base.replace(/\/+$/, ""), numero, importe, key);

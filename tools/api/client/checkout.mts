// A till's checkout written against the client that openapi-typescript generates from
// docs/openapi.yaml, with openapi-fetch making the calls. It is compiled with tsc --strict, so a
// description whose types these calls no longer fit fails the build.
import createClient from "openapi-fetch";
import type { components, paths } from "./openapi.js";

type Operacion = components["schemas"]["Operacion"];
type PingAnswer = paths["/ZELKA/Ping"]["get"]["responses"][200]["content"]["text/plain"];

// What the till keeps of a payment or refund answered in the JSON form.
interface Result {
  id: number;
  resultado: string;
}

export interface Report {
  ping: PingAnswer;
  init: number;
  plainPayment: string;
  jsonPayment: Result;
  refund: string;
  lostAnswer: { whileWaiting: Operacion["estado"]; found: Operacion; replayed: string | null; replay: Result };
  otherBody: string;
}

const PONG: PingAnswer = "Pong";
const PAYMENT = { importe: "12.50", numero: "F-TS1" };
// The simulator approves an amount ending in .53 after 10 s: long enough to give up on its answer.
const SLOW_PAYMENT = { importe: "7.53", numero: "F-TS3" };
const POLL_MS = 100;
// Well beyond the slow payment's 10 s, for a loaded machine.
const LOOKUP_MS = 60000;

function plainClient(baseUrl: string) {
  return createClient<paths, "text/plain">({ baseUrl });
}

function jsonClient(baseUrl: string) {
  return createClient<paths, "application/json">({ baseUrl, headers: { Accept: "application/json" } });
}

type Plain = ReturnType<typeof plainClient>;
type Json = ReturnType<typeof jsonClient>;

function unexpected(what: string, response: Response, got: unknown): Error {
  return new Error(`${what}: ${response.status} ${JSON.stringify(got)}`);
}

// The plain form's result: UTF-16LE bytes, whatever the Content-Type header says.
function decodeResult(bytes: ArrayBuffer): string {
  return new TextDecoder("utf-16le").decode(bytes);
}

async function ping(plain: Plain): Promise<PingAnswer> {
  const { data, error, response } = await plain.GET("/ZELKA/Ping", { parseAs: "text" });
  if (data !== PONG) throw unexpected("ping", response, error ?? data);
  return PONG;
}

async function init(json: Json): Promise<number> {
  const body = { comercio: "999008881", terminal: "1", firma: "K", puerto: "COM3", version: "1" };
  const { data, error, response } = await json.POST("/ZELKA/Init", { body });
  if (!data) throw unexpected("init", response, error ?? data);
  return data.retorno;
}

async function plainPayment(plain: Plain): Promise<string> {
  const { data, error, response } = await plain.POST("/ZELKA/Pago", { body: PAYMENT, parseAs: "arrayBuffer" });
  if (!data) throw unexpected("payment", response, error ?? data);
  return decodeResult(data);
}

async function jsonPayment(json: Json): Promise<Result> {
  const { data, error, response } = await json.POST("/ZELKA/Pago", { body: { ...PAYMENT, numero: "F-TS2" } });
  if (!data) throw unexpected("payment", response, error ?? data);
  return { id: data.id, resultado: data.resultado };
}

async function refund(plain: Plain): Promise<string> {
  const body = { numpedido: "P-17", rtsoriginal: "000000000042", importe: "12.50", numero: "F-TS4" };
  const { data, error, response } = await plain.POST("/ZELKA/Devolucion", { body, parseAs: "arrayBuffer" });
  if (!data) throw unexpected("refund", response, error ?? data);
  return decodeResult(data);
}

async function lookUp(json: Json, clave: string): Promise<Operacion | undefined> {
  const { data } = await json.GET("/ZELKA/Operacion", { params: { query: { clave } } });
  return data;
}

async function untilLookedUp(json: Json, clave: string, estado: Operacion["estado"]): Promise<Operacion> {
  const deadline = Date.now() + LOOKUP_MS;
  let found: Operacion | undefined;
  while (Date.now() < deadline) {
    found = await lookUp(json, clave);
    if (found?.estado === estado) return found;
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
  throw new Error(`the lookup of ${clave} did not say "${estado}" within ${LOOKUP_MS} ms: ${JSON.stringify(found)}`);
}

async function abandoned(answer: Promise<unknown>): Promise<void> {
  try {
    await answer;
  } catch (error) {
    if (error instanceof Error && error.name === "AbortError") return;
    throw error;
  }
  throw new Error("the payment answered although its client had given up");
}

// A payment whose answer the till never reads (it gives up while the customer is at the PIN pad):
// the lookup tells what became of it, and the same request with the same key gets the kept answer.
async function lostAnswer(json: Json, key: string): Promise<Report["lostAnswer"]> {
  const keyed = { params: { header: { "Idempotency-Key": key } }, body: SLOW_PAYMENT };
  const givingUp = new AbortController();
  const answer = json.POST("/ZELKA/Pago", { ...keyed, signal: givingUp.signal });
  const waiting = await untilLookedUp(json, key, "en curso");
  givingUp.abort();
  await abandoned(answer);
  const found = await untilLookedUp(json, key, "terminada");
  const { data, error, response } = await json.POST("/ZELKA/Pago", keyed);
  if (!data) throw unexpected("replay", response, error ?? data);
  const replay = { id: data.id, resultado: data.resultado };
  return { whileWaiting: waiting.estado, found, replayed: response.headers.get("Idempotency-Replayed"), replay };
}

// The same key with another body: refused, in the JSON form a refusal's object.
async function otherBody(json: Json, key: string): Promise<string> {
  const keyed = { params: { header: { "Idempotency-Key": key } }, body: { ...SLOW_PAYMENT, importe: "7.00" } };
  const { data, error, response } = await json.POST("/ZELKA/Pago", keyed);
  // A 403 has no JSON form: its text comes as it is.
  if (data || response.status !== 422 || typeof error !== "object" || !("error" in error)) {
    throw unexpected("another body", response, error ?? data);
  }
  return error.error;
}

export async function checkout(baseUrl: string, key: string): Promise<Report> {
  const plain = plainClient(baseUrl);
  const json = jsonClient(baseUrl);
  return {
    ping: await ping(plain),
    init: await init(json),
    plainPayment: await plainPayment(plain),
    jsonPayment: await jsonPayment(json),
    refund: await refund(plain),
    lostAnswer: await lostAnswer(json, key),
    otherBody: await otherBody(json, key),
  };
}

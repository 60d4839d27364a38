// A payment through the ZELKA proxy that is never charged twice, from a Windows script (COM):
//   cscript //nologo pay-com.js BASE_URL NUMERO IMPORTE [KEY]
// One fresh Idempotency-Key per intended payment; KEY sends again one that the till kept from an
// earlier try. Exit status: 0 answered, 1 refused, 2 outcome unknown (check the terminal), 3 no final
// answer after TRIES tries (send it again later with the same key).
// MSXML2.ServerXMLHTTP reads the UTF-16 result XML into responseText; WinHttp.WinHttpRequest.5.1
// decodes it by the header's charset and garbles it.
var TRIES = 100, PAUSE_MS = 2000;
// Answers after which the same request, with the same key, is sent again after a pause: this payment
// still at the PIN pad (409 ... en curso), another operation at the terminal (429), the journal not
// readable or writable yet, or no room for the request (503).
var SEND_AGAIN = {409: true, 429: true, 503: true};

var args = WScript.Arguments;
var base = args(0).replace(/\/+$/, "");
var key = args.length > 3 ? args(3) : new ActiveXObject("Scriptlet.TypeLib").Guid.substr(1, 36);
WScript.Echo("Idempotency-Key: " + key);
WScript.Quit(pay(args(1), args(2)));

function send(method, url, body) {
  var http = new ActiveXObject("MSXML2.ServerXMLHTTP.6.0");
  // Resolve, connect, send, receive (ms): receiving gives up after 30 s unless told to wait longer
  // than a customer may stay at the PIN pad.
  http.setTimeouts(5000, 5000, 30000, 300000);
  http.open(method, url, false);
  if (body !== null) {
    http.setRequestHeader("Idempotency-Key", key);
    http.setRequestHeader("Content-Type", "application/json");
  }
  http.send(body);
  // A connection closed without an answer throws on Windows, and leaves status 0 under Wine.
  if (http.status === 0) throw new Error("no answer");
  return http;
}

// What became of the payment with this key: its estado, "not found" (it never arrived) or null.
function lookup() {
  try {
    var found = send("GET", base + "/ZELKA/Operacion?clave=" + encodeURIComponent(key), null);
    var estado = /"estado"\s*:\s*"([^"]*)"/.exec(found.responseText);
    return estado ? estado[1] : "not found";
  } catch (unreachable) {
    return null;
  }
}

function pay(numero, importe) {
  // The same bytes on every try: the key sent with another body is refused (422).
  var body = '{"importe": ' + json(importe) + ', "numero": ' + json(numero) + '}';
  for (var tries = 0; tries < TRIES; ++tries) {
    var answer;
    try {
      answer = send("POST", base + "/ZELKA/Pago", body);
    } catch (lost) {
      // Sending it again is safe in every case: the program answers a known key without calling
      // the terminal. One cut off or whose call failed is for the terminal to tell.
      WScript.Echo("lost answer (" + lost.message + ")");
      var estado = lookup();
      WScript.Echo("lookup: " + (estado === null ? "no answer" : estado));
      if (estado === "interrumpida" || estado === "desconocido") return 2;
      if (estado !== "terminada" && estado !== "not found") pause();
      continue;
    }
    if (answer.status === 200) {
      if (answer.getResponseHeader("Idempotency-Replayed") === "true") WScript.Echo("Idempotency-Replayed: true");
      WScript.Echo(answer.responseText);
      return 0;
    }
    WScript.Echo(answer.status + " " + answer.responseText);
    if (answer.status === 409 && answer.responseText.indexOf("interrumpida") >= 0) return 2;
    if (!SEND_AGAIN[answer.status]) return 1;
    pause();
  }
  WScript.Echo("no final answer after " + TRIES + " tries: send it again later with the same key");
  return 3;
}

// Wine's script host has no WScript.Sleep: there the pause watches the clock.
function pause() {
  try {
    WScript.Sleep(PAUSE_MS);
  } catch (notImplemented) {
    for (var end = new Date().getTime() + PAUSE_MS; new Date().getTime() < end;) {}
  }
}

function json(text) {
  return '"' + text.replace(/[\\"\x00-\x1f]/g, function (c) {
    return "\\u" + ("000" + c.charCodeAt(0).toString(16)).slice(-4);
  }) + '"';
}

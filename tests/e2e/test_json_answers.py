"""The JSON form of the terminal operations' answers, asked for with Accept: application/json, end to
end against the terminal simulator with real clients: each route, the refusals, a replay in both
forms, the lookup agreeing with the id, and the plain form unchanged beside it on the same server."""
import concurrent.futures
import json
import subprocess
import urllib.parse

import pytest
import requests

from conftest import Proxy
from harness.httpclient import request
from harness.simulator import Terminal
from harness.winehost import free_port, wait_until

ORIGIN = "https://pos.example.com"
JSON_TYPE = "application/json; charset=utf-8"
PLAIN_TYPE = "text/plain; charset=iso-8859-15"
ASK_JSON = {"Accept": "application/json"}
BUSY = "Ocupado: operación ya en curso"
OTHER_BYTES = ("Idempotency-Key already used with another request: the same key needs the same body bytes (a body "
               "serialised again, with its members in another order, is other bytes); send the first request's "
               "bytes again, or a new request with a new key")
RESULT_ROUTES = {"Pago": {"importe": "12.50", "numero": "J-1"},
                 "Devolucion": {"numpedido": "P-1", "rtsoriginal": "000000000042", "importe": "1.00", "numero": "J-2"},
                 "Devolucionterminal": {"terminal": "1", "numpedido": "P-2", "importe": "1.00", "numero": "J-3"},
                 "Devoluciontarjeta": {"numpedido": "P-3", "importe": "1.00", "numero": "J-4"}}


class Service:
    def __init__(self, proxy, terminal):
        self.proxy = proxy
        self.port = proxy.port
        self.terminal = terminal

    def url(self, route):
        return f"http://127.0.0.1:{self.port}/ZELKA/{route}"


@pytest.fixture(scope="module")
def started(wine, tmp_path_factory):
    folder = tmp_path_factory.mktemp("json-answers")
    terminal = Terminal(folder / "terminal")
    port = free_port()
    # With an origin list, so that the guard's refusal is on the same server.
    proxy = Proxy(wine, folder, arguments=["-port", str(port), "-origins", ORIGIN], environment=terminal.environment(),
                  port=port).wait_ready()
    yield Service(proxy, terminal)
    proxy.stop()


@pytest.fixture
def service(started):
    started.terminal.configure()
    return started


def post(service, route, body=None, headers=None, timeout=60):
    data = json.dumps(body if body is not None else {}).encode()
    return requests.post(service.url(route), data=data, headers=headers or {}, timeout=timeout)


def looked_up(service, **query):
    answer = requests.get(service.url("Operacion") + "?" + urllib.parse.urlencode(query), timeout=30)
    assert answer.status_code == 200, answer.text
    return answer.json()


def payments(service):
    return [name for name, _ in service.terminal.calls() if name == "fnDllOperPinPad"]


def test_each_route_answers_its_json_object_and_the_lookup_agrees_with_the_id(service):
    for route in ("Init", "Stop", "Cancelar"):
        answer = post(service, route, headers=ASK_JSON)
        assert (answer.status_code, answer.headers["Content-Type"], answer.text) == (200, JSON_TYPE, '{"retorno":0}'), route
        assert answer.headers["Access-Control-Allow-Origin"] == "*" and answer.headers["X-Zelka-Simulador"] == "1"
    for route, body in RESULT_ROUTES.items():
        answer = post(service, route, body, headers=ASK_JSON)
        assert (answer.status_code, answer.headers["Content-Type"]) == (200, JSON_TYPE), route
        received = answer.json()
        assert list(received) == ["id", "resultado"], received
        found = looked_up(service, numero=body["numero"])
        assert (found["id"], found["resultado"]) == (received["id"], received["resultado"]), route
        assert "<Estado>AUTORIZADA</Estado>" in received["resultado"], received
        assert "<Mensaje>Operación Autorizada</Mensaje>" in received["resultado"], "non-ASCII as UTF-8 text"
        assert "\r\n" in received["resultado"] and '"UTF-16"' in received["resultado"], "line ends, quotes"


def test_the_plain_form_beside_it_is_unchanged(service):
    for accept in (None, "*/*", "text/plain", "application/*", "application/json;q=0", "text/plain, application/json;q=0.5",
                   "application/json, text/plain, */*"):
        headers = {} if accept is None else {"Accept": accept}
        status, fields, body = request(service.port, "POST", "/ZELKA/Pago",
                                       body=json.dumps(RESULT_ROUTES["Pago"]).encode(), headers=headers)
        assert (status, fields["Content-Type"]) == (200, PLAIN_TYPE), accept
        assert body.decode("utf-16-le") == looked_up(service, numero="J-1")["resultado"], accept
        status, fields, body = request(service.port, "POST", "/ZELKA/Stop", headers=headers)
        assert (status, fields["Content-Type"], body) == (200, PLAIN_TYPE, b"0"), accept


# Python's requests sends Accept: */* by itself; curl, as a till's script would use it, for one case.
def test_curl_gets_a_payment_as_json(service):
    done = subprocess.run(["curl", "-sS", "-i", "-X", "POST", service.url("Pago"), "-H", "Accept: application/json",
                           "-d", json.dumps({"importe": "3.00", "numero": "J-curl"})],
                          capture_output=True, timeout=60, check=True)
    head, _, body = done.stdout.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200") and b"\r\nContent-Type: " + JSON_TYPE.encode() + b"\r\n" in head, head
    received = json.loads(body)
    assert received["id"] == looked_up(service, numero="J-curl")["id"]


def test_a_result_that_is_not_valid_utf16_comes_as_the_plain_bodys_text(service):
    # A, a high surrogate alone, B, ñ, a pair (U+1F600), a low surrogate alone, then the closing zero.
    service.terminal.configure(raw_units="41 D800 42 F1 D83D DE00 DC00 0")
    answer = post(service, "Pago", {"importe": "4.00", "numero": "J-raw"}, headers=ASK_JSON)
    assert answer.status_code == 200
    assert answer.json()["resultado"] == "A\ufffd\ufffd\ufffdBñ\U0001F600\ufffd\ufffd\ufffd"
    plain = post(service, "Pago", {"importe": "4.00", "numero": "J-raw"})
    assert plain.content.decode("utf-16-le") == answer.json()["resultado"]


def test_refusals_answer_their_text_as_an_error_with_their_status(service):
    service.terminal.configure(delay_ms=60000)
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        held = pool.submit(post, service, "Pago", {"importe": "5.00", "numero": "J-held"}, ASK_JSON)
        assert wait_until(lambda: payments(service) == ["fnDllOperPinPad"])
        for route in ("Pago", "Init", "Devolucion"):
            refused = post(service, route, headers=ASK_JSON, timeout=10)
            assert (refused.status_code, refused.headers["Content-Type"], refused.json()) == (429, JSON_TYPE,
                                                                                              {"error": BUSY}), route
        refused = post(service, "Pago", timeout=10)
        assert (refused.status_code, refused.content) == (429, BUSY.encode()), "the plain form as before"
        cancelled = post(service, "Cancelar", headers=ASK_JSON, timeout=10)
        assert (cancelled.status_code, cancelled.json()) == (200, {"retorno": 0})
        answer = held.result(timeout=60)
    assert answer.status_code == 200 and "<Estado>CANCELADA</Estado>" in answer.json()["resultado"]

    refused = requests.post(service.url("Pago"), data=b'{"importe": 5}', headers=ASK_JSON, timeout=30)
    assert (refused.status_code, refused.headers["Content-Type"], refused.json()) == (400, JSON_TYPE,
                                                                                      {"error": "Incorrect body"})
    refused = requests.post(service.url("Pago"), data=b"{}", headers={**ASK_JSON, "Origin": "https://evil.example"},
                            timeout=30)
    assert (refused.status_code, refused.headers["Content-Type"], refused.json()) == (
        403, JSON_TYPE, {"error": "403 origin not allowed"})
    refused = requests.get(service.url("Ping"), headers={**ASK_JSON, "Origin": "https://evil.example"}, timeout=30)
    assert (refused.status_code, refused.content) == (403, b"403 origin not allowed\n"), "ping answers no JSON"


def test_a_replay_answers_in_the_form_its_own_request_asks_for_and_other_bytes_get_the_422_that_says_so(service):
    key = {"Idempotency-Key": "json-replay-1"}
    sent = json.dumps({"importe": "6.00", "numero": "J-key"}).encode()
    first = requests.post(service.url("Pago"), data=sent, headers=key, timeout=60)
    assert first.status_code == 200 and "Idempotency-Replayed" not in first.headers
    found = looked_up(service, clave="json-replay-1")

    as_json = requests.post(service.url("Pago"), data=sent, headers={**key, **ASK_JSON}, timeout=30)
    assert (as_json.status_code, as_json.headers["Content-Type"]) == (200, JSON_TYPE)
    assert as_json.headers["Idempotency-Replayed"] == "true"
    assert as_json.json() == {"id": found["id"], "resultado": first.content.decode("utf-16-le")}
    as_plain = requests.post(service.url("Pago"), data=sent, headers=key, timeout=30)
    assert (as_plain.status_code, as_plain.headers["Idempotency-Replayed"]) == (200, "true")
    assert (as_plain.headers["Content-Type"], as_plain.content) == (PLAIN_TYPE, first.content)
    assert payments(service) == ["fnDllOperPinPad"], "one payment for the key"

    reserialised = json.dumps({"numero": "J-key", "importe": "6.00"}).encode()
    refused = requests.post(service.url("Pago"), data=reserialised, headers={**key, **ASK_JSON}, timeout=30)
    assert (refused.status_code, refused.json()) == (422, {"error": OTHER_BYTES})
    refused = requests.post(service.url("Pago"), data=reserialised, headers=key, timeout=30)
    assert (refused.status_code, refused.content) == (422, OTHER_BYTES.encode())
    assert payments(service) == ["fnDllOperPinPad"]

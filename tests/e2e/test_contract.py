"""docs/openapi.yaml against the program as it serves: every request and answer of these tests goes
through a validating proxy that checks it against the document (the preflight, the 405 and the 404
against its shared responses), and the document's examples are answers of the program with its
terminal simulator."""
import concurrent.futures
import json
import re

import pytest
import yaml

from conftest import Proxy
from harness.httpclient import request
from harness.simulator import Terminal
from harness.validating_proxy import DOCUMENT, ValidatingProxy, violations, with_shared_answers, write_document
from harness.winehost import free_port, wait_until

POS = "https://pos.example.com"
JSON = {"Content-Type": "application/json"}
TEXT = {"Content-Type": "text/plain"}


class Contract:
    """The program (with -origins, so that refusals by origin can be asked for) behind the proxy."""

    def __init__(self, proxy, terminal, checked):
        self.proxy = proxy
        self.terminal = terminal
        self.checked = checked

    def exchange(self, method, path, body=None, headers=None):
        """Through the validating proxy: the program's answer, once the proxy found nothing wrong."""
        status, answer_headers, answer = request(self.checked.port, method, path, body, headers, timeout=120)
        assert violations(answer_headers, answer) == [], (method, path, status, answer)
        return status, {name.lower(): value for name, value in answer_headers.items()}, answer

    def direct(self, method, path, body=None, headers=None):
        """Straight to the program: the validating proxy reads text bodies as UTF-8, so the bytes of a
        result (UTF-16LE) are only compared from here."""
        return request(self.proxy.port, method, path, body, headers, timeout=120)


@pytest.fixture(scope="module")
def contract(wine, tmp_path_factory):
    folder = tmp_path_factory.mktemp("contract")
    terminal = Terminal(folder / "terminal")
    port = free_port()
    proxy = Proxy(wine, folder, ["-port", str(port), "-origins", POS], terminal.environment(), port).wait_ready()
    try:
        routed = write_document(with_shared_answers(document()), folder / "openapi.yaml")
        checked = ValidatingProxy(routed, proxy.port, folder / "prism.log")
    except BaseException:
        # Left running, the program would serve into the modules after this one.
        proxy.stop()
        raise
    yield Contract(proxy, terminal, checked)
    checked.close()
    proxy.stop()


@pytest.fixture
def service(contract):
    contract.terminal.configure()
    return contract


def document():
    return yaml.safe_load(DOCUMENT.read_text(encoding="utf-8"))


def xml(body):
    return body.decode("utf-16-le")


def numbered(text):
    """A result or an operation with its numbers, which change from one run to the next, taken out."""
    return re.sub(r"<(RTS|Autorizacion)>\d+<", r"<\1>N<", text)


@pytest.mark.parametrize("method, path, body, headers, status, answer", [
    ("GET", "/ZELKA/Ping", None, {}, 200, b"Pong"),
    ("POST", "/ZELKA/Init", b'{"comercio": "999008881", "terminal": "1", "firma": "K", "puerto": "COM3", "version": "1"}',
     JSON, 200, b"0"),
    ("POST", "/ZELKA/Stop", b"", TEXT, 200, b"0"),
    ("POST", "/ZELKA/Cancelar", b"", TEXT, 200, b"0"),
    ("POST", "/ZELKA/Pago", b"{\"importe\": ", TEXT, 400, b"Incorrect body"),
    ("POST", "/ZELKA/Pago", b'{"importe": 12.5}', TEXT, 400, b"Incorrect body"),
    ("POST", "/ZELKA/Devolucion", b"[]", TEXT, 400, b"Incorrect body"),
    ("GET", "/ZELKA/Operacion?numero=F-nunca", None, {}, 404, '{"error":"operación no encontrada"}'.encode()),
    ("GET", "/ZELKA/Pagos", None, {}, 404, b"404 page not found\n"),
    ("POST", "/ZELKA/Pagos", None, {}, 404, b"404 page not found\n"),
    ("GET", "/ZELKA/Pago", None, {}, 405, b""),
    ("POST", "/ZELKA/Ping", None, {}, 405, b""),
    ("OPTIONS", "/ZELKA/Pago", None, {}, 405, b""),
    ("POST", "/ZELKA/Pago", b"{}", {**JSON, "Origin": "https://elsewhere.example"}, 403, b"403 origin not allowed\n"),
    ("GET", "/ZELKA/estado", None, {}, 404, b"404 page not found\n"),
    ("POST", "/ZELKA/Estado", None, {}, 405, b""),
    ("GET", "/ZELKA/Estado", None, {"Origin": "https://elsewhere.example"}, 403, b"403 origin not allowed\n"),
], ids=["ping", "init", "stop", "cancelar", "unfinished-body", "number-member", "array-body", "lookup-404",
        "unknown-path", "unknown-path-post", "other-method", "ping-post", "options-not-preflight", "foreign-origin",
        "status-letter-case", "status-post", "status-foreign-origin"])
def test_each_route_and_refusal_answers_as_documented(service, method, path, body, headers, status, answer):
    got_status, got_headers, got = service.exchange(method, path, body, headers)
    assert (got_status, got) == (status, answer)
    assert "date" in got_headers


@pytest.mark.parametrize("route, body", [
    ("Pago", {"importe": "12.50", "numero": "F-C1"}),
    ("Devolucion", {"numpedido": "P-17", "rtsoriginal": "000000000042", "importe": "12.50", "numero": "F-C2"}),
    ("Devolucionterminal", {"terminal": "1", "numpedido": "P-17", "importe": "12.50", "numero": "F-C3"}),
    ("Devoluciontarjeta", {"numpedido": "P-17", "importe": "12.50", "numero": "F-C4"}),
])
def test_payments_and_refunds_answer_their_result_and_the_lookup_finds_them(service, route, body):
    status, headers, _ = service.exchange("POST", "/ZELKA/" + route, json.dumps(body).encode(), JSON)
    assert status == 200
    assert headers["content-type"] == "text/plain; charset=iso-8859-15"
    assert headers["x-zelka-simulador"] == "1"
    status, _, found = service.exchange("GET", "/ZELKA/Operacion?numero=" + body["numero"])
    assert status == 200
    operation = json.loads(found)
    assert (operation["operacion"], operation["estado"], operation["numero"]) == (route, "terminada", body["numero"])
    assert "<Estado>AUTORIZADA</Estado>" in operation["resultado"]


def test_a_keyed_payment_is_replayed_and_its_key_refuses_another_body(service):
    key = {**JSON, "Idempotency-Key": "contract-7f3c2a"}
    body = b'{"importe": "3.10", "numero": "F-K1"}'
    first = service.exchange("POST", "/ZELKA/Pago", body, key)
    replayed = service.exchange("POST", "/ZELKA/Pago", body, key)
    assert first[0] == replayed[0] == 200
    assert "idempotency-replayed" not in first[1]
    assert replayed[1]["idempotency-replayed"] == "true"
    assert service.exchange("POST", "/ZELKA/Pago", b'{"importe": "3.20", "numero": "F-K1"}', key)[::2] == \
        (422, b"Idempotency-Key already used with another request: the same key needs the same body bytes (a body "
              b"serialised again, with its members in another order, is other bytes); send the first request's bytes "
              b"again, or a new request with a new key")
    status, _, found = service.exchange("GET", "/ZELKA/Operacion?clave=contract-7f3c2a")
    assert status == 200 and json.loads(found)["clave"] == "contract-7f3c2a"


INIT = b'{"comercio": "999008881", "terminal": "1", "firma": "K", "puerto": "COM3", "version": "1"}'
ASK_JSON = {**JSON, "Accept": "application/json"}


# The refused body is sent as text, which the proxy does not read as JSON, so that it reaches the program.
@pytest.mark.parametrize("path, body, headers, status, answer", [
    ("/ZELKA/Init", INIT, JSON, 200, {"retorno": 0}),
    ("/ZELKA/Stop", b"", TEXT, 200, {"retorno": 0}),
    ("/ZELKA/Cancelar", b"", TEXT, 200, {"retorno": 0}),
    ("/ZELKA/Pago", b'{"importe": 12.5}', TEXT, 400, {"error": "Incorrect body"}),
    ("/ZELKA/Pago", b"{}", {**JSON, "Origin": "https://elsewhere.example"}, 403, {"error": "403 origin not allowed"}),
], ids=["init", "stop", "cancelar", "refusal", "foreign-origin"])
def test_the_json_form_answers_as_documented(service, path, body, headers, status, answer):
    got_status, headers, got = service.exchange("POST", path, body, {**headers, "Accept": "application/json"})
    assert (got_status, json.loads(got)) == (status, answer)
    assert headers["content-type"] == "application/json; charset=utf-8"


def test_a_payment_in_the_json_form_and_its_replay_answer_the_lookups_operation(service):
    key = {**ASK_JSON, "Idempotency-Key": "contract-json-51b2"}
    body = b'{"importe": "3.30", "numero": "F-J1"}'
    first = service.exchange("POST", "/ZELKA/Pago", body, key)
    replayed = service.exchange("POST", "/ZELKA/Pago", body, key)
    found = json.loads(service.exchange("GET", "/ZELKA/Operacion?clave=contract-json-51b2")[2])
    assert first[0] == replayed[0] == 200
    assert json.loads(first[2]) == json.loads(replayed[2]) == {"id": found["id"], "resultado": found["resultado"]}
    assert replayed[1]["idempotency-replayed"] == "true"


def test_a_badly_encoded_lookup_answers_as_documented(service):
    """The proxy decodes a query and encodes it again, so a bad one cannot pass it: this answer is
    compared with the document here."""
    status, _, body = service.direct("GET", "/ZELKA/Operacion?clave=%4")
    schema = document()["paths"]["/ZELKA/Operacion"]["get"]["responses"]["400"]["content"]["application/json"]["schema"]
    assert status == 400
    assert json.loads(body)["error"] in schema["properties"]["error"]["enum"]


def test_a_key_outside_the_documented_rule_is_refused_by_the_check_itself(service):
    """The document states the key's characters, so the proxy refuses it before the program sees it."""
    status, headers, body = request(service.checked.port, "POST", "/ZELKA/Pago", b"{}",
                                    {**JSON, "Idempotency-Key": "con espacio"})
    assert status == 422
    assert headers["content-type"].startswith("application/problem+json")
    assert any(v["location"][:2] == ["header", "idempotency-key"] for v in json.loads(body)["validation"]), body
    assert service.terminal.calls() == []


def test_while_a_payment_waits_the_refusals_and_the_lookup_answer_as_documented(service):
    service.terminal.configure(delay_ms=60000)
    key = {**JSON, "Idempotency-Key": "contract-en-curso"}
    body = b'{"importe": "4.00", "numero": "F-W1"}'
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        waiting = pool.submit(service.exchange, "POST", "/ZELKA/Pago", body, key)
        assert wait_until(lambda: [export for export, _ in service.terminal.calls()] == ["fnDllOperPinPad"], timeout=60)
        assert service.exchange("POST", "/ZELKA/Pago", b'{"importe": "1.00"}', JSON)[::2] == \
            (429, "Ocupado: operación ya en curso".encode())
        assert service.exchange("POST", "/ZELKA/Pago", body, key)[::2] == \
            (409, "Operación con esta Idempotency-Key en curso".encode())
        status, _, found = service.exchange("GET", "/ZELKA/Operacion?clave=contract-en-curso")
        assert status == 200 and json.loads(found)["estado"] == "en curso"
        assert service.exchange("POST", "/ZELKA/Cancelar", b"", TEXT)[::2] == (200, b"0")
        assert waiting.result(timeout=120)[0] == 200
    found = json.loads(service.exchange("GET", "/ZELKA/Operacion?clave=contract-en-curso")[2])
    assert found["estado"] == "terminada" and "<Estado>CANCELADA</Estado>" in found["resultado"]


@pytest.mark.parametrize("origin_headers, allowed", [
    ({"Origin": POS, "Access-Control-Request-Method": "POST"}, {}),
    ({"Origin": POS, "Access-Control-Request-Method": "POST", "Access-Control-Request-Private-Network": "true"},
     {"access-control-allow-private-network": "true"}),
])
def test_preflights_are_answered_as_documented(service, origin_headers, allowed):
    status, headers, body = service.exchange("OPTIONS", "/ZELKA/Pago", None, origin_headers)
    assert (status, body) == (204, b"")
    assert headers["access-control-allow-origin"] == POS
    assert headers["access-control-allow-methods"] == "POST"
    assert {name: headers.get(name) for name in allowed} == allowed


def test_a_listed_origin_gets_its_own_name_back(service):
    status, headers, body = service.exchange("GET", "/ZELKA/Ping", None, {"Origin": POS})
    assert (status, body) == (200, b"Pong")
    assert headers["access-control-allow-origin"] == POS and headers["vary"] == "Origin"


STATUS_FIRMA = "contract-firma-5d1e"
STATUS_KEY = "contract-estado-9a4b"
TYPO = "https://pos.exmaple"


@pytest.fixture(scope="module")
def status_history(contract):
    """A start with its firma, a keyed payment and a page refused for a typo in its origin, so that
    the status page has operations and refusals to tell (and a firma, key and result to keep back)."""
    contract.terminal.configure()
    init = {"comercio": "999008881", "terminal": "1", "firma": STATUS_FIRMA, "puerto": "COM3", "version": "1"}
    assert contract.exchange("POST", "/ZELKA/Init", json.dumps(init).encode(), JSON)[0] == 200
    payment = {"importe": "12.50", "numero": "F-E1"}
    assert contract.exchange("POST", "/ZELKA/Pago", json.dumps(payment).encode(),
                             {**JSON, "Idempotency-Key": STATUS_KEY})[0] == 200
    assert contract.exchange("GET", "/ZELKA/Ping", None, {"Origin": TYPO})[0] == 403
    return contract


# What a browser asks for when it opens the page.
BROWSER_ACCEPT = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"


# Prism's proxy sends "Accept: application/json, text/plain, */*" for a request without one, so each
# case names its own.
@pytest.mark.parametrize("query, accept, media_type", [
    ("?formato=json", "*/*", "application/json"),
    ("", "application/json", "application/json"),
    ("", "text/html;q=0.9, APPLICATION/JSON;q=0.8", "application/json"),
    ("?formato=JSON", BROWSER_ACCEPT, "application/json"),
    ("", BROWSER_ACCEPT, "text/html"),
    ("?formato=html", "application/json", "text/html"),
    ("?formato=xml", "*/*", "text/html"),
], ids=["query-json", "accept-json", "accept-among-others", "query-over-accept", "html-default", "query-html",
        "other-format"])
def test_the_status_page_answers_as_documented(status_history, query, accept, media_type):
    status, headers, body = status_history.exchange("GET", "/ZELKA/Estado" + query, None, {"Accept": accept})
    assert status == 200
    assert headers["content-type"] == media_type + "; charset=utf-8"
    assert headers["content-security-policy"] == "default-src 'none'; style-src 'unsafe-inline'"
    assert headers["cache-control"] == "no-store"
    assert "access-control-allow-origin" not in headers
    text = body.decode("utf-8")
    for kept_back in [STATUS_FIRMA, STATUS_KEY, "RespuestaTerminal", "AUTORIZADA"]:
        assert kept_back not in text
    if media_type == "text/html":
        assert "F-E1" in text and TYPO in text
        return
    facts = json.loads(text)
    assert [(o["operacion"], o["numero"]) for o in facts["operaciones"] if o["numero"] == "F-E1"] == [("Pago", "F-E1")]
    assert {"tipo": "origen", "valor": TYPO} in [{"tipo": r["tipo"], "valor": r["valor"]} for r in facts["rechazos"]]


def shape(value):
    """A JSON value with every leaf replaced by its type, and a list by the shape of its first item."""
    if isinstance(value, dict):
        return {name: shape(member) for name, member in value.items()}
    if isinstance(value, list):
        return [shape(value[0])] if value else []
    return type(value).__name__


def test_the_documents_status_example_is_the_programs_answer(status_history):
    """Same members in the same order, the same types where the example has a value; the values are
    this machine's (paths, port, ids, times), so only the ones that do not depend on it are compared."""
    def newest_delivered():
        facts = json.loads(status_history.direct("GET", "/ZELKA/Estado?formato=json")[2])
        return facts if facts["operaciones"][0]["entregada"] is not None else None

    found = wait_until(newest_delivered)
    assert found
    answers = document()["paths"]["/ZELKA/Estado"]["get"]["responses"]["200"]["content"]
    documented = answers["application/json"]["examples"]["estado"]["value"]
    assert shape(found) == shape(documented)
    assert (found["version"], found["origenes"]) == (documented["version"], documented["origenes"])
    assert {name: value for name, value in found["biblioteca"].items() if name != "ruta"} == \
        {name: value for name, value in documented["biblioteca"].items() if name != "ruta"}
    assert [(p["navegador"], p["politica"], p["clave"]) for p in found["politicas"]] == \
        [(p["navegador"], p["politica"], p["clave"]) for p in documented["politicas"]]


def examples(response):
    content = next(iter(response["content"].values()))
    if "examples" in content:
        return {name: example["value"] for name, example in content["examples"].items()}
    return {"example": content["example"]}


def test_the_documents_results_are_the_simulators_answers(service):
    """Approved, denied (.51) and cancelled (.52), as the simulator answers them today."""
    documented = examples(document()["components"]["responses"]["Result"])
    for name, amount in [("autorizada", "12.50"), ("denegada", "12.51"), ("cancelada", "12.52")]:
        status, _, body = service.direct("POST", "/ZELKA/Pago", json.dumps({"importe": amount}).encode())
        assert status == 200
        assert numbered(xml(body)) == numbered(documented[name])


def test_the_documents_lookup_is_the_programs_answer(service):
    key = "0b9e6c2e-5d41-4c9a-9f3e-7a1d2c4b8e10"
    body = json.dumps({"importe": "12.50", "numero": "F-0001"}).encode()
    assert service.direct("POST", "/ZELKA/Pago", body, {"Idempotency-Key": key})[0] == 200
    assert wait_until(lambda: json.loads(service.direct("GET", "/ZELKA/Operacion?clave=" + key)[2]).get("entregada"))
    found = json.loads(service.direct("GET", "/ZELKA/Operacion?clave=" + key)[2])
    documented = examples(document()["paths"]["/ZELKA/Operacion"]["get"]["responses"]["200"])["pago"]
    assert list(found) == list(documented)
    varying = {"id", "inicio", "fin"}
    assert {name: value for name, value in found.items() if name not in varying} | {"resultado": numbered(found["resultado"])} == \
        {name: value for name, value in documented.items() if name not in varying} | \
        {"resultado": numbered(documented["resultado"])}
    time_shape = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
    assert time_shape.match(found["inicio"]) and time_shape.match(documented["inicio"])


def test_the_check_fails_on_answers_that_are_not_documented(service, tmp_path):
    """The same program and exchanges, checked against the description with Ping's 200 made a 201,
    the lookup's 404 text changed, the status page's politicas left out and the shared 404's text
    changed: the proxy must turn the four answers into violations, or the other tests prove nothing."""
    altered = document()
    altered["components"]["responses"]["NotFound"]["content"]["text/plain"]["schema"]["const"] = "no existe\n"
    ping = altered["paths"]["/ZELKA/Ping"]["get"]["responses"]
    ping["201"] = ping.pop("200")
    not_found = altered["paths"]["/ZELKA/Operacion"]["get"]["responses"]["404"]["content"]["application/json"]
    not_found["schema"]["properties"]["error"]["const"] = "no hay tal operación"
    status_facts = altered["components"]["schemas"]["Estado"]
    del status_facts["properties"]["politicas"]
    status_facts["required"].remove("politicas")
    routed = write_document(with_shared_answers(altered), tmp_path / "openapi.yaml")
    wrong = ValidatingProxy(routed, service.proxy.port, tmp_path / "prism.log")
    try:
        ping_answer = request(wrong.port, "GET", "/ZELKA/Ping")
        lookup_answer = request(wrong.port, "GET", "/ZELKA/Operacion?numero=F-nunca")
        status_answer = request(wrong.port, "GET", "/ZELKA/Estado?formato=json")
        unknown_answer = request(wrong.port, "GET", "/ZELKA/Pagos")
    finally:
        wrong.close()
    assert ping_answer[0] == lookup_answer[0] == status_answer[0] == unknown_answer[0] == 500
    assert [v["message"] for v in violations(*ping_answer[1:])] == \
        ["Unable to match the returned status code with those defined in the document: 201,403"]
    assert [(v["location"], v["code"]) for v in violations(*lookup_answer[1:])] == [(["response", "body", "error"], "const")]
    assert [(v["location"], v["code"]) for v in violations(*status_answer[1:])] == [(["response", "body"], "additionalProperties")]
    assert [(v["location"], v["code"]) for v in violations(*unknown_answer[1:])] == [(["response", "body"], "const")]

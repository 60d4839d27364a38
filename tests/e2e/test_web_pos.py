"""The example web point of sale (examples/web-pos) in headless Chromium, served from an origin of
its own, against the program and its terminal simulator: CORS with and without an origin list, the
refusals of foreign origins and rebinding host names, cancelling, the busy answer, the decoding
of the result, the Idempotency-Key of each payment, kept for its retry after a lost answer, and
what the cashier is told when the browser keeps a page of the internet, or a page inside a frame,
from the local network."""
import json
import re
import threading
import urllib.parse

import pytest

from conftest import Proxy
from harness.browser import Chromium, PageServer
from harness.httpclient import request
from harness.journal import journal_path
from harness.records import own_record
from harness.relay import Relay, Relayed
from harness.simulator import CAPACITY, Terminal
from harness.winehost import BUILD, ROOT, free_port, wait_until, win_path

EXAMPLE = ROOT / "examples" / "web-pos"
SCREENSHOT = BUILD / "screenshots" / "web-pos.png"
BUFFER = {"zeroed": True}
REBINDING_NAME = "evil.example"


class Service:
    def __init__(self, proxy, terminal):
        self.proxy = proxy
        self.terminal = terminal
        self.url = f"http://127.0.0.1:{proxy.port}"


def start_service(wine, folder, extra_arguments=()):
    terminal = Terminal(folder / "terminal")
    port = free_port()
    proxy = Proxy(wine, folder, ["-port", str(port), *extra_arguments], terminal.environment(), port)
    # The simulator loads now: every answer of the module's tests carries its mark, whichever runs first.
    assert request(proxy.wait_ready().port, "POST", "/ZELKA/Stop")[0] == 200
    return Service(proxy, terminal)


@pytest.fixture(scope="module")
def pages():
    server = PageServer(EXAMPLE)
    yield server
    server.close()


@pytest.fixture(scope="module")
def browser():
    # The rebinding attacker's name server, as Chromium's resolver rules.
    chromium = Chromium(host_rules=f"MAP {REBINDING_NAME} 127.0.0.1")
    page = chromium.open_page()
    yield page
    page.close()
    chromium.close()


@pytest.fixture(scope="module")
def listed(wine, pages, tmp_path_factory):
    """The program letting in only the page server's 127.0.0.1 origin."""
    service = start_service(wine, tmp_path_factory.mktemp("web-pos-listed"),
                            ["-origins", f"http://127.0.0.1:{pages.port}"])
    yield service
    service.proxy.stop()


@pytest.fixture(scope="module")
def everyone(wine, tmp_path_factory):
    """The program as it starts by default: every origin."""
    service = start_service(wine, tmp_path_factory.mktemp("web-pos-default"))
    yield service
    service.proxy.stop()


@pytest.fixture
def service(listed):
    listed.terminal.configure()
    return listed


def open_pos(page, pages, host, proxy_url, **settings):
    query = urllib.parse.urlencode({"proxy": proxy_url, **settings})
    page.navigate(f"http://{host}:{pages.port}/index.html?{query}")


def status(page):
    return page.evaluate("[document.getElementById('status').dataset.kind, "
                         "document.getElementById('status').textContent]")


def page_log(page):
    return page.text("log")


def pay(page, importe, numero):
    page.fill("importe", importe)
    page.fill("numero", numero)
    page.click("pay")


def assert_approved(page, invoice):
    assert page.wait_for(f"document.getElementById('log').textContent.includes('Pago {invoice}: AUTORIZADA')"), \
        (status(page), page.console)
    assert page.text("f-Estado") == "AUTORIZADA"
    assert page.text("f-Mensaje") == "Operación Autorizada"
    assert "<Mensaje>Operación Autorizada</Mensaje>" in page.text("xml")
    assert status(page) == ["ok", f"Pago {invoice}: AUTORIZADA: Operación Autorizada"]


@pytest.mark.parametrize("body, invoice", [("json", "F-2026-0001"), ("text", "F-2026-0002")])
def test_listed_origin_pays_and_reads_the_accented_result(service, browser, pages, body, invoice):
    open_pos(browser, pages, "127.0.0.1", service.url, body=body)
    assert browser.evaluate("document.getElementById('timeout').value") == "300", "5 minutes unless told"
    browser.click("ping")
    assert browser.wait_for("document.getElementById('status').textContent === 'Ping: Pong'"), status(browser)
    pay(browser, "7.25", invoice)
    assert_approved(browser, invoice)
    assert service.terminal.calls() == [("fnDllOperPinPad", [b"7.25", invoice.encode(), b"PAGO", BUFFER, CAPACITY])]
    if body == "json":
        browser.screenshot(SCREENSHOT)


def test_listed_origin_is_named_in_answers_and_preflights(service, pages):
    origin = f"http://127.0.0.1:{pages.port}"
    status_code, headers, _ = request(service.proxy.port, "GET", "/ZELKA/Ping", headers={"Origin": origin})
    assert (status_code, headers["Access-Control-Allow-Origin"], headers["Vary"]) == (200, origin, "Origin")
    status_code, headers, body = request(service.proxy.port, "OPTIONS", "/ZELKA/Pago", headers={
        "Origin": origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "content-type",
        "Access-Control-Request-Private-Network": "true"})
    assert (status_code, body) == (204, b"")
    assert {name: value for name, value in headers.items() if name != "Date"} == {
        "Access-Control-Allow-Origin": origin, "Vary": "Origin", "Access-Control-Allow-Methods": "POST",
        "Access-Control-Allow-Headers": "Content-Type, Idempotency-Key", "Access-Control-Max-Age": "600",
        "Access-Control-Allow-Private-Network": "true", "X-Zelka-Simulador": "1"}
    assert service.terminal.journal() == []


def test_start_and_the_three_refunds_send_the_page_s_data(service, browser, pages):
    open_pos(browser, pages, "127.0.0.1", service.url)
    for element, value in {"comercio": "C-1", "terminal": "T-2", "firma": "K-3", "puerto": "COM4", "version": "1.0",
                           "importe": "3.10", "numero": "F-9", "numpedido": "P-9", "rtsoriginal": "RTS-7",
                           "devTerminal": "T-5"}.items():
        browser.fill(element, value)
    browser.click("init")
    assert browser.wait_for("document.getElementById('status').textContent === 'Init: 0'"), status(browser)
    for button, route in (("refund", "Devolucion"), ("refundTerminal", "Devolucionterminal"),
                          ("refundCard", "Devoluciontarjeta")):
        browser.click(button)
        assert browser.wait_for(f"document.getElementById('log').textContent.includes('{route} F-9: AUTORIZADA')"), \
            status(browser)
    assert service.terminal.calls() == [
        ("fnDllParaZelkaLatente", []),
        ("fnDllIniZelkaLatente", [b"C-1", b"T-2", b"K-3", b"COM4", b"1.0"]),
        ("fnDllOperComContable", [b"P-9", b"RTS-7", b"3.10", b"F-9", b"DEVOLUCION", BUFFER, CAPACITY]),
        ("fnDllOperComContableTerminal", [b"T-5", b"P-9", b"", b"3.10", b"F-9", b"DEVOLUCION", BUFFER, CAPACITY]),
        ("fnDllComContableTrj", [b"3.10", b"F-9", b"P-9", b"", BUFFER, CAPACITY]),
    ]


def test_page_from_an_origin_outside_the_list_is_refused(service, browser, pages):
    # Same server, but http://localhost:<port> is another origin than the listed 127.0.0.1 one.
    open_pos(browser, pages, "localhost", service.url)
    mark = len(service.proxy.log())
    browser.click("ping")
    assert browser.wait_for("document.getElementById('status').textContent.startsWith('Sin respuesta del proxy')"), \
        status(browser)
    pay(browser, "5.00", "F-FOREIGN")
    assert browser.wait_for("document.getElementById('status').textContent.startsWith('Consulta F-FOREIGN: sin respuesta')"), \
        status(browser)
    assert service.terminal.journal() == []
    record = own_record(f"http: origin not allowed: http://localhost:{pages.port}".encode())
    assert len(record.findall(service.proxy.log()[mark:])) >= 2


def test_rebinding_host_name_is_refused(service, browser, pages):
    rebound = f"http://{REBINDING_NAME}:{service.proxy.port}"
    mark = len(service.proxy.log())
    # The attacker's own page, once its name points at this machine.
    browser.navigate(rebound + "/ZELKA/Ping")
    assert browser.evaluate("document.body.innerText").strip() == "403 host not allowed"
    # A listed page made to call the program under that name.
    open_pos(browser, pages, "127.0.0.1", rebound)
    pay(browser, "5.00", "F-REBOUND")
    assert browser.wait_for("document.getElementById('status').textContent.startsWith('Consulta F-REBOUND: sin respuesta')"), \
        status(browser)
    assert service.terminal.journal() == []
    record = own_record(f"http: host not allowed: {REBINDING_NAME}:{service.proxy.port}".encode())
    assert len(record.findall(service.proxy.log()[mark:])) >= 2


def test_busy_answer_is_shown_and_cancel_ends_the_waiting_payment(service, browser, pages):
    service.terminal.configure(delay_ms=60000)
    open_pos(browser, pages, "127.0.0.1", service.url)
    pay(browser, "9.99", "F-WAIT")
    assert wait_until(lambda: service.terminal.calls()), status(browser)
    browser.click("refundCard")
    assert browser.wait_for("document.getElementById('status').dataset.kind === 'busy'"), status(browser)
    assert status(browser)[1] == ("Ocupado (429): Ocupado: operación ya en curso. Espere, o cancele en el PIN pad.")
    browser.click("cancel")
    assert browser.wait_for("document.getElementById('log').textContent.includes('Pago F-WAIT: CANCELADA')"), \
        status(browser)
    assert browser.text("f-Estado") == "CANCELADA"
    assert browser.text("f-Mensaje") == "Error Transacción cancelada"
    assert [export for export, _ in service.terminal.calls()] == ["fnDllOperPinPad", "fnDllCancelaOperPinPad"]


def test_time_out_looks_the_payment_up_and_waits_for_the_customer(service, browser, pages):
    """The page stops waiting for the answer (here after 3 s; 5 minutes unless told), as after any
    lost answer: it asks what became of the payment, waits while the customer is at the PIN pad, and
    shows the result; the PIN pad is left to the customer."""
    service.terminal.configure(delay_ms=8000)
    open_pos(browser, pages, "127.0.0.1", service.url, timeout="3")
    pay(browser, "4.00", "F-LATE")
    assert browser.wait_for("document.getElementById('log').textContent.includes("
                            "'Pago F-LATE: respuesta perdida (time-out)')", timeout=30), status(browser)
    assert browser.wait_for("document.getElementById('log').textContent.includes('F-LATE sigue en curso')"), \
        status(browser)
    assert browser.wait_for("document.getElementById('status').textContent.startsWith('Consulta F-LATE: ')"), \
        status(browser)
    assert status(browser) == ["ok", "Consulta F-LATE: AUTORIZADA: Operación Autorizada"]
    assert "Cancelar" not in page_log(browser)
    assert [export for export, _ in service.terminal.calls()] == ["fnDllOperPinPad"]


def test_abandoning_cancels_at_the_pin_pad_so_the_next_payment_is_served(service, browser, pages):
    service.terminal.configure(delay_ms=60000)
    open_pos(browser, pages, "127.0.0.1", service.url)
    pay(browser, "4.00", "F-SLOW")
    assert wait_until(lambda: service.terminal.calls()), status(browser)
    browser.click("abandon")
    assert browser.wait_for("document.getElementById('log').textContent.includes('Cancelar: 200 0')", timeout=30), \
        status(browser)
    assert "Pago F-SLOW abandonada: cancelando en el PIN pad" in page_log(browser)
    payment_ended = lambda: [entry.get("outcome") for entry in service.terminal.journal()
                             if entry["event"] == "return" and entry["export"] == "fnDllOperPinPad"]
    assert wait_until(payment_ended) == ["cancelled"]
    # The page looks the lost payment up before anything else, and learns it ended cancelled.
    assert browser.wait_for("document.getElementById('status').textContent.startsWith('Consulta F-SLOW: ')"), \
        status(browser)
    assert status(browser) == ["error", "Consulta F-SLOW: CANCELADA: Error Transacción cancelada"]
    assert "<Estado>CANCELADA</Estado>" in browser.text("xml")
    service.terminal.configure()
    pay(browser, "4.00", "F-AGAIN")
    assert_approved(browser, "F-AGAIN")
    assert [export for export, _ in service.terminal.calls()] == ["fnDllOperPinPad"]


def test_without_an_origin_list_answers_name_every_origin_as_before(everyone):
    status_code, headers, body = request(everyone.proxy.port, "GET", "/ZELKA/Ping",
                                         headers={"Origin": "https://shop.example", "Host": "evil.example:2704"})
    assert (status_code, body) == (200, b"Pong")
    assert headers["Access-Control-Allow-Origin"] == "*"
    assert "Vary" not in headers


@pytest.mark.parametrize("body", ["json", "text"])
def test_without_an_origin_list_every_page_pays_as_before(everyone, browser, pages, body):
    everyone.terminal.configure()
    open_pos(browser, pages, "localhost", everyone.url, body=body)
    pay(browser, "1.00", f"F-{body}")
    assert_approved(browser, f"F-{body}")
    assert everyone.terminal.calls() == [("fnDllOperPinPad", [b"1.00", f"F-{body}".encode(), b"PAGO", BUFFER, CAPACITY])]


def latest_operation(port):
    status_code, _, body = request(port, "GET", "/ZELKA/Operacion")
    assert status_code == 200, body
    return json.loads(body.decode("utf-8"))


@pytest.mark.parametrize("host, key_form", [
    ("localhost", r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"),  # crypto.randomUUID
    (REBINDING_NAME, r"[0-9a-f]{32}"),  # plain http from another name: no randomUUID, getRandomValues
])
def test_each_payment_carries_a_fresh_key(everyone, browser, pages, host, key_form):
    everyone.terminal.configure()
    open_pos(browser, pages, host, everyone.url)
    assert browser.evaluate("window.isSecureContext") == (host == "localhost")
    keys = []
    for invoice in ("F-KEY-1", "F-KEY-2"):
        pay(browser, "2.00", invoice)
        assert_approved(browser, invoice)
        operation = latest_operation(everyone.proxy.port)
        assert operation["numero"] == invoice and re.fullmatch(key_form, operation["clave"]), operation
        assert f"Pago {invoice}: Idempotency-Key {operation['clave']}" in page_log(browser)
        keys.append(operation["clave"])
    assert keys[0] != keys[1]


def journal_has_an_end(home, port):
    path = journal_path(home, port)
    return path.exists() and any("fin" in json.loads(line) for line in path.read_text(encoding="utf-8").splitlines())


@pytest.mark.parametrize("at_the_pin_pad", [False, True], ids=["after the payment ended", "at the PIN pad"])
def test_a_payment_whose_answer_was_lost_is_retried_with_its_key_after_a_restart(
        wine, browser, pages, tmp_path, at_the_pin_pad):
    """The program ends before the payment's answer is out, and the page's look-up finds nobody. The
    cashier's retry, once the program runs again, is answered from its journal: the stored answer
    when the payment had ended, "interrumpida" when the customer was still at the PIN pad."""
    terminal = Terminal(tmp_path / "terminal")
    arguments = ["-origins", f"http://127.0.0.1:{pages.port}"]
    first_port = free_port()
    first = Proxy(wine, tmp_path / "first", ["-port", str(first_port), *arguments], terminal.environment(),
                  first_port).wait_ready()
    relay = Relay(first.port)
    again = None
    try:
        program_ended = threading.Event()
        if at_the_pin_pad:
            terminal.configure(delay_ms=600000)
        else:
            relay.lose_next("POST", "/ZELKA/Pago", wait=program_ended.wait)
        open_pos(browser, pages, "127.0.0.1", relay.url)
        pay(browser, "6.40", "F-RESTART")
        if at_the_pin_pad:
            assert wait_until(terminal.calls), status(browser)
        else:
            assert wait_until(lambda: journal_has_an_end(first.home, first.port)), status(browser)
        first.stop()
        program_ended.set()
        assert browser.wait_for("document.getElementById('status').textContent.startsWith("
                                "'Consulta F-RESTART: sin respuesta')"), status(browser)
        assert browser.evaluate("document.getElementById('retry').hidden") is False

        terminal.configure()
        # On the same port: each port's copy has its own journal.
        again = Proxy(wine, tmp_path / "again", ["-port", str(first_port), *arguments],
                      {**terminal.environment(), "HOME": win_path(first.home)}, first_port).wait_ready()
        relay.target_port = again.port
        browser.click("retry")
        if at_the_pin_pad:
            assert browser.wait_for("document.getElementById('status').textContent.includes("
                                    "'Idempotency-Key interrumpida: compruebe el terminal')"), status(browser)
            assert status(browser)[0] == "lost"
        else:
            assert_approved(browser, "F-RESTART")
            assert "Pago F-RESTART: respuesta guardada por el proxy (Idempotency-Replayed), sin nuevo cobro" in \
                page_log(browser)
    finally:
        relay.close()
        first.stop()
        if again:
            again.stop()
    assert terminal.calls() == [], "the terminal is not asked again for that key"
    payments = [entry for entry in relay.seen if entry.method == "POST"]
    key = payments[0].key
    assert key and payments == [Relayed("POST", "/ZELKA/Pago", key)] * 2
    assert Relayed("GET", f"/ZELKA/Operacion?clave={key}", None) in relay.seen


FRAME_PERMISSION = "local-network-access; loopback-network"
LOCAL_NETWORK_PERMISSIONS = ("local-network-access", "loopback-network", "local-network")


@pytest.fixture(scope="module")
def shell(tmp_path_factory):
    """The point of sale's own page on another origin, holding the till page in an iframe."""
    folder = tmp_path_factory.mktemp("shell")
    server = PageServer(folder)
    server.folder = folder
    yield server
    server.close()


@pytest.fixture
def internet_browser(pages, shell):
    """A fresh Chromium that takes both page servers for sites of the internet, so that their calls
    to 127.0.0.1 are local network access: allowed only with the permission of the page in the
    address bar, and from a frame only when its <iframe> allows the feature. Headless Chromium shows
    no prompt: a permission not given yet counts as refused once asked for, and stays so for the
    browser's life."""
    spaces = ",".join(f"127.0.0.1:{server.port}=public" for server in (pages, shell))
    chromium = Chromium(switches=[f"--ip-address-space-overrides={spaces}"])
    page = chromium.open_page()
    yield page
    page.close()
    chromium.close()


def set_local_network_permission(page, origin, setting):
    """As the cashier's choice in the site's settings (or a policy) would."""
    for name in LOCAL_NETWORK_PERMISSIONS:
        page.call("Browser.setPermission", permission={"name": name}, setting=setting, origin=origin)


def open_framed_pos(page, pages, shell, proxy_url, allow):
    """The shell page holding the till page in an iframe, with that allow attribute or none; the
    till page as a Page."""
    till = f"http://127.0.0.1:{pages.port}/index.html?" + urllib.parse.urlencode({"proxy": proxy_url})
    name = "allowed.html" if allow else "bare.html"
    attribute = f' allow="{allow}"' if allow else ""
    (shell.folder / name).write_text(f'<!doctype html><title>TPV</title><iframe src="{till}"{attribute} '
                                     'width="1000" height="700"></iframe>')
    page.navigate(f"http://127.0.0.1:{shell.port}/{name}")
    return page.frame(till)


ASK_THE_FRAME = ("El navegador no deja a esta página llegar al proxy: está dentro de un marco (iframe) que no le "
                 "da acceso a la red local. Quien mantiene la página que la contiene debe añadir a su <iframe> "
                 'allow="local-network-access; loopback-network".')


def allow_in_the_settings(origin):
    return ("El navegador no deja a esta página llegar al proxy (acceso a la red local bloqueado para "
            f"{origin}). Permítalo en la configuración del sitio (el icono a la izquierda de la dirección, "
            "«Acceso a la red local» o «Aplicaciones de este dispositivo») y vuelva a intentarlo.")


def test_a_page_of_the_internet_the_browser_keeps_from_the_proxy_says_how_to_allow_it(service, internet_browser,
                                                                                       pages):
    """The cashier blocked the site's access to the local network: the page says so when it opens,
    and again when a payment cannot get through, instead of "Failed to fetch"."""
    origin = f"http://127.0.0.1:{pages.port}"
    set_local_network_permission(internet_browser, origin, "denied")
    open_pos(internet_browser, pages, "127.0.0.1", service.url)
    assert internet_browser.wait_for("document.getElementById('status').dataset.kind === 'error'"), \
        status(internet_browser)
    assert status(internet_browser) == ["error", allow_in_the_settings(origin)]
    pay(internet_browser, "2.50", "F-BLOCKED")
    assert internet_browser.wait_for(
        "document.getElementById('status').textContent.startsWith('Consulta F-BLOCKED')"), status(internet_browser)
    assert status(internet_browser) == ["lost", "Consulta F-BLOCKED: " + allow_in_the_settings(origin)]
    assert "Pago F-BLOCKED: respuesta perdida (Failed to fetch)" in page_log(internet_browser)
    assert service.terminal.journal() == []


def test_a_frame_without_the_permission_policy_says_what_its_iframe_needs(service, internet_browser, pages, shell):
    """The frame's own policy refuses the feature, before any permission is looked at (the permission
    is not given here: one set through DevTools would pass over the frame's policy, as no site's
    setting does)."""
    frame = open_framed_pos(internet_browser, pages, shell, service.url, allow=None)
    assert frame.wait_for("document.getElementById('status').dataset.kind === 'error'"), status(frame)
    assert status(frame) == ["error", ASK_THE_FRAME]
    pay(frame, "3.50", "F-FRAMED")
    assert frame.wait_for("document.getElementById('status').textContent.startsWith('Consulta F-FRAMED')"), \
        status(frame)
    assert status(frame) == ["lost", "Consulta F-FRAMED: " + ASK_THE_FRAME]
    assert service.terminal.journal() == []


def test_a_frame_that_allows_it_pays_once_the_shell_s_origin_has_the_permission(service, internet_browser, pages,
                                                                                 shell):
    """The permission belongs to the page in the address bar: until the shell's origin has it, the
    frame is told to have it allowed there; with it, the till page pays. The program lets in the
    frame's own origin, the one its requests carry."""
    shell_origin = f"http://127.0.0.1:{shell.port}"
    set_local_network_permission(internet_browser, f"http://127.0.0.1:{pages.port}", "granted")
    frame = open_framed_pos(internet_browser, pages, shell, service.url, allow=FRAME_PERMISSION)
    assert status(frame) == ["idle", "Listo"], "not refused before it asks"
    frame.click("ping")
    assert frame.wait_for("document.getElementById('status').dataset.kind === 'error'"), status(frame)
    assert status(frame) == ["error", allow_in_the_settings(shell_origin)]

    set_local_network_permission(internet_browser, shell_origin, "granted")
    frame = open_framed_pos(internet_browser, pages, shell, service.url, allow=FRAME_PERMISSION)
    pay(frame, "4.50", "F-ALLOWED")
    assert_approved(frame, "F-ALLOWED")
    assert service.terminal.calls() == [("fnDllOperPinPad", [b"4.50", b"F-ALLOWED", b"PAGO", BUFFER, CAPACITY])]

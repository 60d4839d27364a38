"""The technician's status page, GET /ZELKA/Estado, on the x86 product with its simulator: the facts
it tells checked against the journal files, the loaded library, the processes and the registry;
that it answers at once while a payment waits at the PIN pad; what it never shows; what it says of
a journal it cannot read and of a payment cut by a crash; and the page as headless Chromium shows it
(the screenshots in docs/status.png and docs/estado-tras-fallo.png)."""
import concurrent.futures
import http.client
import json
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import Proxy
from harness.browser import Chromium
from harness.httpclient import raw_exchange, request
from harness.journal import journal_path
from harness.records import count, own_record
from harness.simulator import SIMULATOR, SIMULATOR_WITHOUT_PINPAD, Terminal, program_folder
from harness.winehost import ARCH, ROOT, WinProcess, free_port, wait_until, win_path
from test_operations import answer, begin
from test_supervision import Tools

ALLOWED = "https://pos.example"
TYPO = "https://pos.exmaple"
XSS = "<img src=x onerror=alert(1)>"
SCREENSHOT = ROOT / "docs" / "status.png"
WITHOUT_LIBRARY_SCREENSHOT = ROOT / "docs" / "estado-sin-biblioteca.png"
# Wine's system folder and Windows folder, searched after the program's folder.
WINDOWS_FOLDERS = ["C:\\windows\\system32", "C:\\windows"]
LOCAL_TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d")
AFTER_A_CRASH = ROOT / "docs" / "estado-tras-fallo.png"
HOLDFILE = ARCH.tool("holdfile")
# The simulator's amount whose cents make its payment write through a null pointer.
CRASHING_AMOUNT = "7.55"
# For the screenshot, a till's folders on Wine's C: drive rather than the test's own.
SHOP = ("tienda", r"C:\tienda")
CSP = "default-src 'none'; style-src 'unsafe-inline'"
POLICIES = r"HKEY_LOCAL_MACHINE\SOFTWARE\Policies"
# Chrome lists the allowed origin for one policy; Edge lists another page only.
POLICY_ENTRIES = {
    rf"{POLICIES}\Google\Chrome\LocalNetworkAccessAllowedForUrls": ["https://other.example", ALLOWED],
    rf"{POLICIES}\Microsoft\Edge\LoopbackNetworkAllowedForUrls": ["https://other.example"],
}
# Under qemu-i386 and a loaded machine a ping takes tens of milliseconds; a page that waited on the
# payment would take the minute the payment is held.
ANSWERS_WITHIN_SECONDS = 2.0


def import_registry(wine, path, text):
    """Applies a .reg file in one run of regedit, as an installer or a domain's policy would."""
    path.write_text("REGEDIT4\n\n" + text)
    assert wine.run([str(wine.loader), "regedit", "/S", win_path(path)], timeout=600) == 0, text


class Service:
    def __init__(self, proxy, terminal, program):
        self.proxy = proxy
        self.port = proxy.port
        self.terminal = terminal
        self.library = program.parent / "dllZelkaLatente.dll"


@pytest.fixture(scope="module")
def service(wine, tmp_path_factory):
    folder = tmp_path_factory.mktemp("status-page")
    import_registry(wine, folder / "policies.reg", "".join(
        f"[{key}]\n" + "".join(f'"{number}"="{entry}"\n' for number, entry in enumerate(entries, 1)) + "\n"
        for key, entries in POLICY_ENTRIES.items()))
    terminal = Terminal(folder / "terminal")
    program = program_folder(folder / "program", SIMULATOR)
    port = free_port()
    proxy = Proxy(wine, folder, ["-port", str(port), f"-origins={ALLOWED}"], terminal.environment(), port,
                  program).wait_ready()
    yield Service(proxy, terminal, program)
    proxy.stop()
    import_registry(wine, folder / "no-policies.reg", "".join(f"[-{key}]\n\n" for key in POLICY_ENTRIES))


def status_json(service, query="?formato=json", headers=None):
    status, answer_headers, body = request(service.port, "GET", "/ZELKA/Estado" + query, headers=headers)
    assert status == 200, body
    return answer_headers, json.loads(body)


def pay(service, body):
    return answer(begin(service.port, "Pago", json.dumps(body).encode()))


def journal_operations(home, port):
    """The operations of the port's journal, by id, with their start line's members and what the later
    lines say."""
    operations = {}
    for line in journal_path(home, port).read_text(encoding="utf-8").splitlines():
        fields = json.loads(line)
        operations.setdefault(fields["id"], {}).update(fields)
    return operations


@pytest.fixture
def till(wine):
    """A till's folders on Wine's C: drive: the program with the simulator, and the cashier's home."""
    drive_c_folder = wine.prefix / "drive_c" / SHOP[0]
    shutil.rmtree(drive_c_folder, ignore_errors=True)
    program = program_folder(drive_c_folder / "ZELKA", SIMULATOR)
    (drive_c_folder / "caja").mkdir()
    yield program
    shutil.rmtree(drive_c_folder, ignore_errors=True)


def start_at_till(wine, folder, terminal, port, *options):
    """Starts the program by its C: name (through cmd: the launcher names a program by its Z: name),
    as a till starts it."""
    cmd = wine.prefix / "drive_c" / "windows" / "system32" / "cmd.exe"
    arguments = ["/c", SHOP[1] + r"\ZELKA\proxyzelka.exe", "-port", str(port), f"-origins={ALLOWED}", *options]
    return Proxy(wine, folder, arguments, {**terminal.environment(), "HOME": SHOP[1] + r"\caja"}, port,
                 cmd).wait_ready()


@pytest.fixture
def shop(wine, service, till, tmp_path):
    """The program as a till runs it, in C:\\tienda, with the browsers' policies of the module set: one
    payment made, one page refused, and a payment waiting at the PIN pad until the test ends."""
    terminal = Terminal(tmp_path / "terminal")
    port = free_port()
    proxy = start_at_till(wine, tmp_path, terminal, port)
    shop = Service(proxy, terminal, till)
    try:
        assert pay(shop, {"importe": "12.50", "numero": XSS})[0] == 200
        assert request(port, "GET", "/ZELKA/Ping", headers={"Origin": TYPO})[0] == 403
        terminal.configure(delay_ms=120000)
        with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
            payment = pool.submit(pay, shop, {"importe": "31.40", "numero": "F-0002"})
            assert wait_until(lambda: status_json(shop)[1]["en_curso"] is not None, timeout=60)
            yield shop
            assert request(port, "POST", "/ZELKA/Cancelar", body=b"{}")[0] == 200
            assert payment.result(timeout=60)[0] == 200
    finally:
        proxy.stop()


def test_before_the_first_operation_the_library_has_not_loaded(service):
    _, facts = status_json(service)
    assert facts["biblioteca"] is None
    assert facts["en_curso"] is None
    _, _, page = request(service.port, "GET", "/ZELKA/Estado")
    assert "Aún no cargada: se carga en la primera operación." in page.decode()


def unanswered_payment(port):
    """A payment whose connection the server closes without an answer, as it does when the library fails."""
    return raw_exchange(port, b"POST /ZELKA/Pago HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}") == b""


def page_of(port):
    return request(port, "GET", "/ZELKA/Estado")[2].decode()


def test_a_missing_library_shows_its_last_failure_instead_of_not_loaded_until_it_loads(start_proxy, tmp_path):
    folder = tmp_path / "program"
    terminal = Terminal(tmp_path / "terminal")
    proxy = start_proxy(program=program_folder(folder), environment=terminal.environment())
    assert status_json(proxy)[1]["biblioteca_fallo"] is None
    assert unanswered_payment(proxy.port)
    facts = status_json(proxy)[1]
    assert facts["biblioteca"] is None
    failure = facts["biblioteca_fallo"]
    text = f"No se encuentra dllZelkaLatente.dll en {win_path(folder)}"
    assert {key: failure[key] for key in ("tipo", "texto", "archivo", "funcion", "error")} == {
        "tipo": "no_encontrada", "texto": text, "archivo": None, "funcion": None, "error": "Module not found."}
    assert failure["carpetas_buscadas"][:3] == [win_path(folder), *WINDOWS_FOLDERS], failure
    assert LOCAL_TIME.fullmatch(failure["cuando"]), failure
    page = page_of(proxy.port)
    assert f"Último fallo ({failure['cuando']}): {text}" in page
    assert "Aún no cargada" not in page
    assert "<br>".join(failure["carpetas_buscadas"]) in page

    shutil.copy2(SIMULATOR, folder / "dllZelkaLatente.dll")
    assert request(proxy.port, "POST", "/ZELKA/Stop", body=b"{}")[0] == 200
    facts = status_json(proxy)[1]
    assert facts["biblioteca_fallo"] is None
    assert facts["biblioteca"]["ruta"] == win_path(folder / "dllZelkaLatente.dll")
    assert "Último fallo" not in page_of(proxy.port)


def test_a_missing_export_shows_below_the_loaded_library(start_proxy, tmp_path):
    program = program_folder(tmp_path / "program", SIMULATOR_WITHOUT_PINPAD)
    terminal = Terminal(tmp_path / "terminal")
    proxy = start_proxy(program=program, environment=terminal.environment())
    assert unanswered_payment(proxy.port)
    facts = status_json(proxy)[1]
    library = win_path(program.parent / "dllZelkaLatente.dll")
    assert facts["biblioteca"]["ruta"] == library
    failure = facts["biblioteca_fallo"]
    assert {key: failure[key] for key in ("tipo", "texto", "archivo", "carpetas_buscadas", "funcion", "error")} == {
        "tipo": "falta_funcion", "texto": "Falta la función fnDllOperPinPad en dllZelkaLatente.dll",
        "archivo": library, "carpetas_buscadas": [], "funcion": "fnDllOperPinPad", "error": "Procedure not found."}
    page = page_of(proxy.port)
    assert page.index(library) < page.index(f"Último fallo ({failure['cuando']}): {failure['texto']}")


def test_page_and_json_tell_the_facts_while_a_payment_waits(service, wine, tmp_path):
    status, _, _ = pay(service, {"importe": "12.50", "numero": XSS, "firma": "S3CR3T", "comercio": "999888"})
    assert status == 200
    home = service.proxy.home
    assert wait_until(lambda: '"entregada":true' in journal_path(home, service.port).read_text())
    service.terminal.configure(delay_ms=120000)
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        held = pool.submit(pay, service, {"importe": "31.40", "numero": "F-HELD", "firma": "S3CR3T"})
        assert wait_until(lambda: service.terminal.calls()[-1:] and service.terminal.calls()[-1][0] == "fnDllOperPinPad")

        timings = {}
        for what, query, headers in [("page", "", {}), ("json", "?formato=json", {}),
                                     ("accept", "", {"Accept": "application/json"})]:
            started = time.monotonic()
            status, answer_headers, body = request(service.port, "GET", "/ZELKA/Estado" + query, headers=headers)
            timings[what] = time.monotonic() - started
            assert status == 200
            assert answer_headers["Content-Security-Policy"] == CSP
            assert answer_headers["Cache-Control"] == "no-store"
            assert answer_headers["X-Zelka-Simulador"] == "1" and "Date" in answer_headers
            if what == "page":
                page = body.decode()
                assert answer_headers["Content-Type"] == "text/html; charset=utf-8"
            else:
                assert answer_headers["Content-Type"] == "application/json; charset=utf-8"
                facts = json.loads(body)
        started = time.monotonic()
        request(service.port, "GET", "/ZELKA/Ping")
        timings["ping"] = time.monotonic() - started
        print("seconds to answer while a payment waits:", {what: round(t, 3) for what, t in timings.items()})
        assert max(timings.values()) < ANSWERS_WITHIN_SECONDS, timings
        assert not held.done()

        # The library that the load record names.
        path = win_path(service.library)
        assert count(own_record(f"dllZelkaLatente.dll loaded from {path}, version 1.2.0.0, the terminal simulator, "
                                f"not the maker's library".encode()), service.proxy.log()) == 1
        assert facts["biblioteca"] == {"ruta": path, "version": "1.2.0.0", "simulador": True,
                                       "encontrada_en": "carpeta_programa"}
        assert facts["version"] == "1.2.0"
        assert facts["escucha"] == f"127.0.0.1:{service.port}"
        assert facts["origenes"] == {"politica": "lista", "permitidos": [ALLOWED]}

        # The journal's files and operations as the files hold them.
        journal = journal_operations(home, service.port)
        current, older = facts["diario"]["archivos"]
        assert current == {"ruta": win_path(journal_path(home, service.port)), "existe": True,
                           "bytes": journal_path(home, service.port).stat().st_size, "legible": True,
                           "escribible": True}
        assert older == {"ruta": win_path(journal_path(home, service.port, older=True)), "existe": False, "bytes": 0,
                         "legible": False, "escribible": False}
        assert facts["diario"]["no_se_puede_escribir"] is False and facts["diario"]["ultimo_error"] is None
        assert facts["diario"]["no_se_puede_leer"] is None
        assert facts["registro"] == {"ruta": win_path(service.proxy.log_path), "no_se_puede_escribir": False,
                                     "error": None, "desde": None, "registros_perdidos": 0}
        held_id = max(journal)
        assert facts["en_curso"] == {"id": held_id, "ruta": "/ZELKA/Pago", "operacion": "Pago", "estado": "en curso",
                                     "importe": "31.40", "numero": "F-HELD", "inicio": journal[held_id]["inicio"],
                                     "fin": None, "entregada": None, "aviso": None}
        assert [operation["id"] for operation in facts["operaciones"]] == sorted(journal, reverse=True)[:20]
        for operation in facts["operaciones"]:
            line = journal[operation["id"]]
            assert operation["operacion"] == line["operacion"]
            assert (operation["importe"], operation["numero"]) == (line.get("importe"), line.get("numero"))
            assert (operation["inicio"], operation["fin"]) == (line["inicio"], line.get("fin"))
            assert operation["entregada"] == line.get("entregada")
            assert operation["aviso"] is None, operation
        paid = facts["operaciones"][1]
        assert (paid["numero"], paid["estado"], paid["entregada"]) == (XSS, "terminada", True)

        # This serving process, and the supervising one that started it.
        supervisor = service.proxy.process.pid()
        assert facts["procesos"]["supervisor"] == supervisor
        assert Tools(wine, tmp_path / "tools").run("children", supervisor).split() == [str(facts["procesos"]["este"])]
        assert facts["procesos"]["segundos_en_marcha"] >= 0

        # The browsers' policies that the registry holds.
        policies = {(p["navegador"], p["politica"]): p for p in facts["politicas"]}
        assert len(policies) == 4
        chrome = policies["Chrome", "LocalNetworkAccessAllowedForUrls"]
        assert (chrome["existe"], chrome["entradas"], chrome["origenes_listados"], chrome["origenes_ausentes"]) == \
            (True, ["https://other.example", ALLOWED], [ALLOWED], [])
        edge = policies["Edge", "LoopbackNetworkAllowedForUrls"]
        assert (edge["existe"], edge["origenes_listados"], edge["origenes_ausentes"]) == (True, [], [ALLOWED])
        unset = policies["Chrome", "LoopbackNetworkAllowedForUrls"]
        assert (unset["existe"], unset["entradas"], unset["origenes_ausentes"]) == (False, [], [ALLOWED])

        # The page tells the same, the invoice number as text.
        assert XSS not in page and "&lt;img src=x onerror=alert(1)&gt;" in page
        for shown in [path, "SIMULADOR", "la carpeta del programa", win_path(journal_path(home, service.port)),
                      "F-HELD", "/ZELKA/Pago", str(facts["procesos"]["este"]), str(supervisor), ALLOWED]:
            assert shown in page, shown
        for text in (page, json.dumps(facts, ensure_ascii=False)):
            for never in ("S3CR3T", "firma", "999888", "RespuestaTerminal", "huella"):
                assert never not in text, never

        assert request(service.port, "POST", "/ZELKA/Cancelar", body=b"{}")[0] == 200
        assert held.result(timeout=60)[0] == 200
    service.terminal.configure()
    _, facts = status_json(service)
    assert facts["en_curso"] is None
    assert facts["operaciones"][0]["estado"] == "terminada"


def test_a_refused_origin_is_counted_on_the_page(service):
    for _ in range(3):
        status, _, body = request(service.port, "GET", "/ZELKA/Ping", headers={"Origin": TYPO})
        assert (status, body) == (403, b"403 origin not allowed\n")
    status, _, _ = request(service.port, "GET", "/ZELKA/Ping", headers={"Host": "evil.example"})
    assert status == 403
    # The page itself passes the same checks.
    assert request(service.port, "GET", "/ZELKA/Estado", headers={"Origin": TYPO})[0] == 403
    _, facts = status_json(service)
    refusals = {(r["tipo"], r["valor"]): r for r in facts["rechazos"]}
    assert refusals["origen", TYPO]["veces"] == 4
    assert refusals["host", "evil.example"]["veces"] == 1
    assert facts["rechazos"][0]["tipo"] == "origen" and facts["rechazos"][0]["valor"] == TYPO
    page = request(service.port, "GET", "/ZELKA/Estado")[2].decode()
    assert f"<td>origen</td><td>{TYPO}</td><td>4</td>" in page
    # How to let each in.
    assert "a la opción <b>-origins</b> del programa" in page and "con <b>/ORIGINS=</b>" in page
    assert "Una página rechazada por su host" in page


def test_json_by_the_query_or_the_accept_header(service):
    _, by_query = status_json(service)
    _, by_accept = status_json(service, "", {"Accept": "application/json"})
    _, page_headers, page = request(service.port, "GET", "/ZELKA/Estado?formato=html",
                                    headers={"Accept": "application/json"})
    assert page_headers["Content-Type"] == "text/html; charset=utf-8" and page.startswith(b"<!DOCTYPE html>")
    for facts in (by_query, by_accept):
        assert list(facts) == ["version", "escucha", "origenes", "biblioteca", "biblioteca_fallo", "diario", "registro",
                               "en_curso", "operaciones", "rechazos", "procesos", "politicas"]
    assert by_query["escucha"] == by_accept["escucha"]


def test_chromium_shows_the_page_runs_nothing_and_fetches_nothing(shop):
    browser = Chromium(window=(1100, 1400))
    try:
        page = browser.open_page()
        page.navigate(f"http://127.0.0.1:{shop.port}/ZELKA/Estado")
        assert page.evaluate("document.title") == "ZELKA proxy: estado"
        text = page.evaluate("document.body.innerText")
        journal = "C:\\tienda\\caja\\" + journal_path(Path(), shop.port).name
        for shown in (XSS, r"C:\tienda\ZELKA\dllZelkaLatente.dll", journal, "F-0002", TYPO):
            assert shown in text, text
        assert page.evaluate("document.querySelectorAll('script, img, link, iframe, object, embed').length") == 0
        assert page.evaluate("performance.getEntriesByType('resource').length") == 0
        assert page.evaluate("getComputedStyle(document.querySelector('th')).backgroundColor") == "rgb(238, 242, 247)"
        assert page.console == []
        page.screenshot(SCREENSHOT)
        # The answer's policy lets no script in, whatever a value might smuggle.
        assert page.evaluate("""(() => { const s = document.createElement('script');
            s.textContent = 'window.ran = true'; document.body.appendChild(s); return window.ran === true; })()""") \
            is False
        page.close()
    finally:
        browser.close()
    width, height, deviation = subprocess.run(
        ["identify", "-format", "%w %h %[fx:standard_deviation]", str(SCREENSHOT)],
        capture_output=True, text=True, check=True).stdout.split()
    assert int(width) >= 1000 and int(height) >= 700
    assert float(deviation) > 0.05, "a blank screenshot"


def test_chromium_shows_the_missing_library_where_the_technician_looks(wine, tmp_path):
    """The screenshot in docs/estado-sin-biblioteca.png: the program where a 64-bit Windows installs it,
    without the maker's library, after a payment that failed for it."""
    installed = wine.prefix / "drive_c" / "Program Files (x86)"
    shop_folder = wine.prefix / "drive_c" / SHOP[0]
    shutil.rmtree(installed, ignore_errors=True)
    shutil.rmtree(shop_folder, ignore_errors=True)
    program_folder(installed / "ZELKA proxy")
    (shop_folder / "caja").mkdir(parents=True)
    terminal = Terminal(tmp_path / "terminal")
    port = free_port()
    cmd = wine.prefix / "drive_c" / "windows" / "system32" / "cmd.exe"
    # Through cmd, by its C: name, from its folder (cmd's /c drops the quotes of a first word with parentheses).
    arguments = ["/c", "cd", "/d", r"C:\Program Files (x86)\ZELKA proxy", "&&", "proxyzelka.exe", "-port", str(port)]
    proxy = Proxy(wine, tmp_path, arguments, {**terminal.environment(), "HOME": SHOP[1] + r"\caja"}, port, cmd)
    browser = None
    try:
        proxy.wait_ready()
        assert unanswered_payment(port)
        browser = Chromium(window=(1100, 1400))
        page = browser.open_page()
        page.navigate(f"http://127.0.0.1:{port}/ZELKA/Estado")
        text = page.evaluate("document.body.innerText")
        assert r"No se encuentra dllZelkaLatente.dll en C:\Program Files (x86)\ZELKA proxy" in text, text
        assert page.console == []
        page.screenshot(WITHOUT_LIBRARY_SCREENSHOT)
        page.close()
    finally:
        if browser:
            browser.close()
        proxy.stop()
        shutil.rmtree(installed, ignore_errors=True)
        shutil.rmtree(shop_folder, ignore_errors=True)
    width, height, deviation = subprocess.run(
        ["identify", "-format", "%w %h %[fx:standard_deviation]", str(WITHOUT_LIBRARY_SCREENSHOT)],
        capture_output=True, text=True, check=True).stdout.split()
    assert int(width) >= 1000 and int(height) >= 700
    assert float(deviation) > 0.05, "a blank screenshot"


def test_a_journal_held_by_another_program_at_the_start_is_never_shown_as_empty(wine, tmp_path):
    """A backup tool holds operaciones.jsonl open, unshared, while the program starts: the page says
    the file cannot be read and that its operations are not known, never that the journal has none;
    once the file is free the page reads it again and shows its operations."""
    home = tmp_path / "home"
    home.mkdir()
    port = free_port()
    journal = journal_path(home, port)
    journal.write_text('{"id":1,"operacion":"Pago","inicio":"2026-01-01T10:00:00+01:00","importe":"3",'
                       '"numero":"F-0000"}\n{"id":1,"fin":"2026-01-01T10:00:30+01:00","resultado":"<earlier/>"}\n')
    holder = WinProcess(wine, tmp_path / "holder", HOLDFILE, [win_path(journal)])
    proxy = None
    try:
        assert wait_until(lambda: holder.stdout_path.exists() and holder.stdout_path.read_text() == "held\n"), \
            holder.describe()
        proxy = Proxy(wine, tmp_path, ["-port", str(port)], {"HOME": win_path(home)}, port).wait_ready()
        _, _, page = request(port, "GET", "/ZELKA/Estado")
        page = page.decode()
        assert "El diario no tiene ninguna" not in page
        assert "operaciones.jsonl no se puede leer: " in page and "No se sabe: el diario no se puede leer" in page
        _, _, facts = request(port, "GET", "/ZELKA/Estado?formato=json")
        diary = json.loads(facts)["diario"]
        assert diary["no_se_puede_leer"]["archivo"] == "operaciones.jsonl" and diary["no_se_puede_leer"]["error"]
        assert json.loads(facts)["operaciones"] == []
    finally:
        holder.stop()
    try:
        _, _, facts = request(port, "GET", "/ZELKA/Estado?formato=json")
        facts = json.loads(facts)
        assert facts["diario"]["no_se_puede_leer"] is None
        assert [(operation["numero"], operation["estado"]) for operation in facts["operaciones"]] == \
            [("F-0000", "terminada")]
        assert "no se puede leer" not in request(port, "GET", "/ZELKA/Estado")[2].decode()
    finally:
        proxy.stop()


def test_after_a_crash_the_cut_payment_is_marked_check_the_terminal(wine, till, tmp_path):
    """The library crashes during a payment: started again by its supervisor (-reiniciar), the
    program reads the payment as interrumpida, and the page marks it, tells the technician to check
    the terminal and shows the restart and the crash (the screenshot in docs/estado-tras-fallo.png);
    a payment that ended is not marked."""
    terminal = Terminal(tmp_path / "terminal")
    port = free_port()
    proxy = start_at_till(wine, tmp_path / "till", terminal, port, "-reiniciar")
    try:
        service = Service(proxy, terminal, till)
        assert pay(service, {"importe": "12.50", "numero": "F-0001"})[0] == 200
        with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
            pay(service, {"importe": CRASHING_AMOUNT, "numero": "F-0002"})

        def facts():
            try:
                return json.loads(request(port, "GET", "/ZELKA/Estado?formato=json")[2])
            except (OSError, http.client.HTTPException, ValueError):
                return None
        assert wait_until(lambda: (facts() or {}).get("procesos", {}).get("reinicios") == 1, timeout=60), proxy.log()
        shown = facts()
        assert [(operation["numero"], operation["estado"], operation["aviso"]) for operation in shown["operaciones"]] == \
            [("F-0002", "interrumpida", "compruebe el terminal"), ("F-0001", "terminada", None)]
        assert "fault" in shown["procesos"]["ultimo_fallo"]["texto"], shown["procesos"]
        assert "dllZelkaLatente.dll+0x" in shown["procesos"]["ultimo_fallo"]["texto"], shown["procesos"]
        page = request(port, "GET", "/ZELKA/Estado")[2].decode()
        assert '<span class="bad">interrumpida</span>: compruebe el terminal' in page
        assert "1 operación sin resultado conocido: compruebe en el terminal" in page

        browser = Chromium(window=(1100, 1400))
        try:
            tab = browser.open_page()
            tab.navigate(f"http://127.0.0.1:{port}/ZELKA/Estado")
            assert "interrumpida: compruebe el terminal" in tab.evaluate("document.body.innerText")
            assert tab.evaluate("getComputedStyle(document.querySelector('tr.check td')).backgroundColor") == \
                "rgb(253, 236, 234)"
            tab.screenshot(AFTER_A_CRASH)
            tab.close()
        finally:
            browser.close()
    finally:
        proxy.stop()

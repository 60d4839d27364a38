"""The metrics file for a Prometheus textfile collector: what it says after payments, refunds, a held
payment, a crash and restart and a journal that cannot be written, checked by promtool and read back
through Debian's node exporter (its textfile collector reads the same format as windows_exporter's)
and Debian's Prometheus scraping it on loopback, whose answers must match the journal; the example
alert rules; the installer's /METRICAS=."""
import concurrent.futures
import http.client
import json
import re
import subprocess
import time
import urllib.parse
from pathlib import Path

import pytest

from harness.httpclient import request
from harness.journal import journal_path
from harness.simulator import Terminal
from harness.winehost import ARCH, WinProcess, free_port, wait_until, win_path
from harness.till import DEFAULT_FOLDER, answers_ping
from test_installer import INSTALLED, SETUP, clean_till, older_setup, till  # noqa: F401 (fixtures)

HOLDFILE = ARCH.tool("holdfile")
ROOT = Path(__file__).resolve().parents[2]
RULES = ROOT / "docs" / "zelka-proxy-alerts.yml"
# Made-up series of one till, and when each rule must fire on them.
RULES_TEST = ROOT / "tests" / "rules" / "zelka-proxy-alerts_test.yml"
REFUND = {"importe": "4.00", "numero": "F-R1", "numpedido": "P-1", "rtsoriginal": "RTS-1"}
CRASH = {"importe": "1.55", "numero": "F-CRASH"}
SAMPLE = re.compile(r"^(\w+)\{([^}]*)\} (\S+)$")


def pay(port, body, route="Pago", timeout=60):
    return request(port, "POST", "/ZELKA/" + route, body=json.dumps(body).encode(), timeout=timeout)


def samples(text):
    """{(name, frozenset of label pairs): value} of the file's text."""
    found = {}
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        name, labels, value = SAMPLE.match(line).groups()
        pairs = frozenset(tuple(pair.split("=", 1)) for pair in re.findall(r'\w+="[^"]*"', labels))
        found[name, frozenset((label, value.strip('"')) for label, value in pairs)] = float(value)
    return found


def value(text, name, **labels):
    wanted = {(key, str(label)) for key, label in labels.items()}
    matching = [v for (n, pairs), v in samples(text).items() if n == name and wanted <= pairs]
    return matching[0] if len(matching) == 1 else None


def journal_counts(path):
    """{(operacion, estado): count} as the journal's lines tell, and the ids without an end line."""
    started, ended = {}, set()
    for line in path.read_text().splitlines():
        entry = json.loads(line)
        if "operacion" in entry and "fin" not in entry:
            started[entry["id"]] = entry["operacion"]
        elif "fin" in entry:
            ended.add(entry["id"])
    counts = {}
    for operation_id, operacion in started.items():
        key = (operacion, "terminada" if operation_id in ended else "sin fin")
        counts[key] = counts.get(key, 0) + 1
    return counts, sorted(set(started) - ended)


class Server:
    """A program of Prometheus's on a free loopback port, ended with the test."""

    def __init__(self, command, port, log):
        self.port = port
        self.log = log
        self.popen = subprocess.Popen(command, stdout=open(log, "wb"), stderr=subprocess.STDOUT)
        assert wait_until(self.answers, timeout=60), log.read_text()

    def answers(self):
        try:
            request(self.port, "GET", "/metrics", timeout=2)
            return True
        except OSError:
            return False

    def stop(self):
        self.popen.terminate()
        self.popen.wait(timeout=30)


@pytest.fixture
def scraped(tmp_path):
    """The metrics folder (not made yet), with node exporter's textfile collector on it and Prometheus
    scraping that every second; gives the folder, a PromQL query function and the alerts."""
    folder = tmp_path / "metricas"
    exporter_port, prometheus_port = free_port(), free_port()
    exporter = Server(["prometheus-node-exporter", "--collector.disable-defaults", "--collector.textfile",
                       f"--collector.textfile.directory={folder}", f"--web.listen-address=127.0.0.1:{exporter_port}"],
                      exporter_port, tmp_path / "exporter.txt")
    config = tmp_path / "prometheus.yml"
    config.write_text("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      f"rule_files: ['{RULES}']\n"
                      f"scrape_configs:\n  - job_name: till\n    static_configs:\n"
                      f"      - targets: ['127.0.0.1:{exporter_port}']\n")
    prometheus = Server(["prometheus", f"--config.file={config}", f"--storage.tsdb.path={tmp_path / 'tsdb'}",
                         f"--web.listen-address=127.0.0.1:{prometheus_port}"], prometheus_port,
                        tmp_path / "prometheus.txt")

    def query(promql):
        status, _, body = request(prometheus_port, "GET", "/api/v1/query?" + urllib.parse.urlencode({"query": promql}))
        answer = json.loads(body)
        assert status == 200 and answer["status"] == "success", answer
        return {frozenset((k, v) for k, v in result["metric"].items() if k in ("operacion", "estado")):
                float(result["value"][1]) for result in answer["data"]["result"]}

    def alerts():
        _, _, body = request(prometheus_port, "GET", "/api/v1/alerts")
        return {(alert["labels"]["alertname"], alert["state"]) for alert in json.loads(body)["data"]["alerts"]}

    yield folder, query, alerts
    prometheus.stop()
    exporter.stop()


def check_with_promtool(path):
    checked = subprocess.run(["promtool", "check", "metrics"], input=path.read_bytes(), capture_output=True)
    assert (checked.returncode, checked.stdout + checked.stderr) == (0, b""), checked


def test_the_file_tells_a_till_s_day_and_prometheus_reads_it_back(start_proxy, scraped, wine, tmp_path):
    folder, query, alerts = scraped
    terminal = Terminal(tmp_path / "terminal")
    port = free_port()
    # A folder that does not exist yet: the program makes it.
    metrics_folder = folder
    proxy = start_proxy(["-port", str(port), "-reiniciar", "-metricas", win_path(metrics_folder)],
                        environment=terminal.environment(), port=port)
    metrics_file = metrics_folder / f"zelka_proxy_{port}.prom"

    def current():
        return metrics_file.read_text(encoding="utf-8") if metrics_file.exists() else ""

    def shows(name, expected, **labels):
        return wait_until(lambda: value(current(), name, port=port, **labels) == expected, timeout=30)

    assert shows("zelka_proxy_operation_in_progress", 0), current()
    assert value(current(), "zelka_proxy_info", version="1.2.0") == 1
    assert value(current(), "zelka_proxy_library_info") is None, "nothing is known of the library before it loads"
    assert abs(value(current(), "zelka_proxy_start_time_seconds") - time.time()) < 120

    for numero in ("F-1", "F-2"):
        assert pay(port, {"importe": "12.50", "numero": numero})[0] == 200
    assert pay(port, REFUND, route="Devolucion")[0] == 200
    assert shows("zelka_proxy_operations_total", 2, operacion="Pago", estado="terminada"), current()
    assert shows("zelka_proxy_operations_total", 1, operacion="Devolucion", estado="terminada"), current()
    library = [pairs for (name, pairs), v in samples(current()).items() if name == "zelka_proxy_library_info"]
    assert len(library) == 1 and ("simulador", "1") in library[0], current()

    # Held at the PIN pad: the file says so while it waits, written when the operation starts.
    terminal.configure(delay_ms=5000)
    with concurrent.futures.ThreadPoolExecutor() as pool:
        held = pool.submit(pay, port, {"importe": "7.00", "numero": "F-HELD"})
        assert shows("zelka_proxy_operation_in_progress", 1), current()
        assert wait_until(lambda: query(f'zelka_proxy_operation_in_progress{{port="{port}"}}') == {frozenset(): 1.0})
        assert held.result(timeout=60)[0] == 200
    assert shows("zelka_proxy_operation_in_progress", 0), current()
    terminal.configure()
    raw = metrics_file.read_bytes()
    assert not raw.startswith(b"\xef\xbb\xbf") and b"\r" not in raw and raw.endswith(b"\n"), raw[:40]
    check_with_promtool(metrics_file)
    assert [p.name for p in metrics_folder.iterdir()] == [metrics_file.name], "no temporary file stays behind"

    # What Prometheus holds of the first copy must be what the journal holds.
    journal = journal_path(proxy.home, port)
    counts, _ = journal_counts(journal)
    assert wait_until(lambda: query(f'zelka_proxy_operations_total{{port="{port}",estado="terminada"}}') ==
                      {frozenset({("operacion", op), ("estado", "terminada")}): float(n)
                       for (op, estado), n in counts.items() if estado == "terminada"}, timeout=30), counts

    # The library crashes during a payment: the next copy counts the operation it left without an end.
    with pytest.raises((http.client.RemoteDisconnected, ConnectionError)):
        pay(port, CRASH)
    assert wait_until(lambda: answers_ping(port), timeout=60), proxy.log()
    assert shows("zelka_proxy_restarts_total", 1), current()
    _, without_end = journal_counts(journal)
    assert len(without_end) == 1
    assert value(current(), "zelka_proxy_operations_total", operacion="Pago", estado="interrumpida") == 1
    assert value(current(), "zelka_proxy_operations_total", operacion="Pago", estado="terminada") is None, \
        "the new copy counts from its own start"
    assert wait_until(lambda: query(f'zelka_proxy_restarts_total{{port="{port}"}}') == {frozenset(): 1.0})
    assert wait_until(lambda: query(f'zelka_proxy_operations_total{{port="{port}",estado="interrumpida"}}') ==
                      {frozenset({("operacion", "Pago"), ("estado", "interrumpida")}): float(len(without_end))})

    # Another program holds the journal when a payment comes: its start line cannot be written.
    holder = WinProcess(wine, tmp_path / "holder", HOLDFILE, [win_path(journal)])
    try:
        assert wait_until(lambda: holder.stdout_path.exists() and holder.stdout_path.read_text() == "held\n"), \
            holder.describe()
        assert pay(port, {"importe": "1.00", "numero": "F-LOCKED"})[0] == 503
        assert shows("zelka_proxy_journal_writable", 0), current()
        assert wait_until(lambda: query(f'zelka_proxy_journal_writable{{port="{port}"}}') == {frozenset(): 0.0})
        check_with_promtool(metrics_file)
    finally:
        holder.stop()
    assert pay(port, {"importe": "1.00", "numero": "F-3"})[0] == 200
    assert shows("zelka_proxy_journal_writable", 1), current()
    assert wait_until(lambda: query(f'zelka_proxy_journal_writable{{port="{port}"}}') == {frozenset(): 1.0})

    # The example rules fire on what happened: a restart, an interrupted operation.
    fired = wait_until(lambda: {"ZelkaProxyRestarted", "ZelkaProxyOperationInterrupted"} <=
                       {name for name, state in alerts() if state == "firing"}, timeout=30)
    assert fired, alerts()


def test_the_rules_file_passes_promtool_and_its_rules_fire_when_they_should():
    checked = subprocess.run(["promtool", "check", "rules", str(RULES)], capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert "SUCCESS: 4 rules found" in checked.stdout, checked.stdout
    tested = subprocess.run(["promtool", "test", "rules", str(RULES_TEST)], capture_output=True, text=True)
    assert tested.returncode == 0, tested.stdout + tested.stderr


def test_the_installer_makes_the_folder_and_an_upgrade_keeps_it(clean_till, older_setup, tmp_path):
    """Wine's icacls is a stub that changes and shows nothing: the test reads the exact command the
    installer ran, and its exit code, from its log."""
    folder = r"C:\ProgramData\ZELKA proxy\metricas"
    metrics = f'-metricas "{folder}"'
    clean_till.install(older_setup)
    # One argument, blanks and all: Wine quotes it as a technician would.
    clean_till.install(SETUP, f"/METRICAS={folder}\\")
    assert clean_till.run_value() == f"{INSTALLED} -origins= -reiniciar {metrics}"
    assert clean_till.unix(folder).is_dir()
    log = clean_till.install_log().split("Instalación de")[-1]
    grant = (rf'Ejecutado: "C:\windows\system32\icacls.exe" "{folder}" /grant *S-1-5-32-545:(OI)(CI)M /Q '
             "(código de salida 0)")
    assert grant in log, log

    # An upgrade that names no folder keeps it, and one that names another moves the option there.
    clean_till.install(SETUP)
    assert clean_till.run_value() == f"{INSTALLED} -origins= -reiniciar {metrics}"
    assert grant in clean_till.install_log().split("Instalación de")[-1]
    clean_till.install(SETUP, "/ORIGINS=", r"/METRICAS=C:\Metricas")
    assert clean_till.run_value() == rf'{INSTALLED} -reiniciar -origins= -metricas "C:\Metricas"'

    # The program started as the Run value says keeps its file there.
    _, port, log_path = clean_till.start_installed(DEFAULT_FOLDER, tmp_path / "program",
                                                   clean_till.run_options())
    written = clean_till.unix(r"C:\Metricas") / f"zelka_proxy_{port}.prom"
    assert wait_until(written.exists), log_path.read_bytes()[-2000:]
    check_with_promtool(written)

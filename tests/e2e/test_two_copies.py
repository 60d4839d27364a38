"""Two serving copies of one user in one home folder: each owns its journal. A copy on another port has
files of its own, so payments, ids and keys are never mixed up across a restart; no other process may
append to a journal its copy holds; and a copy whose journal another process wrote since it read it
refuses gated operations, and says why, rather than give out ids already given."""
import json
import re
import urllib.parse

from harness.httpclient import request
from harness.journal import journal_path
from harness.records import PREFIX, STAMP, count, own_record
from harness.simulator import Terminal
from harness.winehost import WinProcess, free_port, wait_until, win_path
from test_tray import desktop, tooltip_shown, wait_for_tray  # noqa: F401 (desktop is a fixture)

EARLIER = (
    '{"id":1,"operacion":"Pago","inicio":"2026-01-01T10:00:00+01:00","importe":"3","numero":"F-0000"}\n'
    '{"id":1,"fin":"2026-01-01T10:00:30+01:00","resultado":"<earlier/>"}\n')
WRITTEN_BY_ANOTHER = (b"another process appended to it since this copy read it (another copy serving the same "
                      b"files?): this copy writes no more lines until it is started again")
# The same reason where the cashier and the technician read it.
WRITTEN_BY_ANOTHER_FOR_PEOPLE = ("otra copia u otro programa escribió en él después de que esta copia lo leyera "
                                 "(¿otra copia con los mismos archivos?): esta copia no escribe más líneas hasta que "
                                 "se vuelva a iniciar")


def keyed_payment(port, numero, key):
    body = json.dumps({"importe": "4.00", "numero": numero}).encode()
    return request(port, "POST", "/ZELKA/Pago", body=body, headers={"Idempotency-Key": key}, timeout=60)


def lookup(port, name, value):
    status, _, body = request(port, "GET", f"/ZELKA/Operacion?{name}=" + urllib.parse.quote(value, safe=""))
    return status, json.loads(body.decode("utf-8")) if status == 200 else None


def payments(terminal):
    return [name for name, _ in terminal.calls() if name == "fnDllOperPinPad"]


def test_two_ports_in_one_home_keep_their_payments_ids_and_keys_apart_across_a_restart(start_proxy, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    terminal = Terminal(tmp_path / "terminal")
    environment = {**terminal.environment(), "HOME": win_path(home)}
    ports = {"A": free_port(), "B": free_port()}
    copies = {name: start_proxy(environment=environment, port=port, name=name) for name, port in ports.items()}
    paid = {}
    for name, copy in copies.items():
        status, _, body = keyed_payment(copy.port, f"F-{name}", f"key-{name}")
        assert status == 200, body
        paid[name] = lookup(copy.port, "numero", f"F-{name}")[1]["id"]
    for copy in copies.values():
        copy.stop()
    assert sorted(p.name for p in home.glob("operaciones*.jsonl")) == \
        sorted(journal_path(home, port).name for port in ports.values())

    again = {name: start_proxy(environment=environment, port=port, name=f"{name}-again")
             for name, port in ports.items()}
    for name, copy in again.items():
        other = "B" if name == "A" else "A"
        for member, value in (("numero", f"F-{name}"), ("clave", f"key-{name}")):
            status, found = lookup(copy.port, member, value)
            assert status == 200 and found["id"] == paid[name], (name, member, found)
            assert found["estado"] == "terminada" and "<Estado>AUTORIZADA</Estado>" in found["resultado"], found
            # The other copy's payment is in the other copy's journal only.
            assert lookup(copy.port, member, value.replace(name, other))[0] == 404
        status, headers, _ = keyed_payment(copy.port, f"F-{name}", f"key-{name}")
        assert status == 200 and headers.get("Idempotency-Replayed") == "true", (name, headers)
    assert payments(terminal) == ["fnDllOperPinPad", "fnDllOperPinPad"], "each payment reached the terminal once"


def cmd(wine, folder, command):
    """The exit status of a Windows command line run in the prefix."""
    shell = wine.prefix / "drive_c" / "windows" / "system32" / "cmd.exe"
    return WinProcess(wine, folder, shell, ["/c", command]).wait()


def test_no_other_process_appends_to_a_journal_its_copy_holds_and_others_still_read_it(start_proxy, wine, tmp_path):
    terminal = Terminal(tmp_path / "terminal")
    proxy = start_proxy(environment=terminal.environment())
    journal = journal_path(proxy.home, proxy.port)
    assert keyed_payment(proxy.port, "F-0001", "key-1")[0] == 200
    # The delivery line is not waited for.
    assert wait_until(lambda: b'"entregada":true' in journal.read_bytes())
    held = journal.read_bytes()
    # Wine's cmd ends with 0 even when a redirection cannot open its file: the file tells.
    cmd(wine, tmp_path / "append", f"echo appended>>{win_path(journal)}")
    assert journal.read_bytes() == held
    copied = tmp_path / "copied.jsonl"
    assert cmd(wine, tmp_path / "copy", f"copy {win_path(journal)} {win_path(copied)}") == 0
    assert copied.read_bytes() == held
    proxy.stop()
    cmd(wine, tmp_path / "append-after", f"echo appended>>{win_path(journal)}")
    assert journal.read_bytes().startswith(held + b"appended"), "once its copy ended, the file is free"


def test_a_copy_whose_journal_another_process_wrote_since_it_read_it_refuses_and_says_why(
        start_proxy, desktop, tmp_path):
    """Another copy (a session of the same user serving the same files) appended after this one read
    the journal: its ids are unknown here, so this copy starts no gated operation and the log, the
    tooltip, the answer and the status page say why, until it is started again."""
    home = tmp_path / "home"
    home.mkdir()
    terminal = Terminal(tmp_path / "terminal")
    port = free_port()
    journal = journal_path(home, port)
    journal.write_text(EARLIER)
    proxy = start_proxy(environment={**terminal.environment(), "HOME": win_path(home)}, port=port)
    wait_for_tray(desktop)
    with journal.open("a") as other_copy:
        other_copy.write('{"id":2,"operacion":"Pago","inicio":"2026-01-01T11:00:00+01:00","numero":"F-OTHER"}\n')

    status, _, body = keyed_payment(port, "F-0001", "key-1")
    assert (status, body) == (503, b"operaciones.jsonl no se puede escribir: " + WRITTEN_BY_ANOTHER)
    assert payments(terminal) == [], "the refused payment never reached the library"
    not_started = re.compile(PREFIX + rb"\n" + STAMP + rb" operaciones\.jsonl: Pago not started, its start line "
                             rb"cannot be written: " + re.escape(WRITTEN_BY_ANOTHER) + rb"\n\n")
    log = (home / "log.txt").read_bytes()
    assert not_started.search(log), log[-2000:]
    assert count(own_record(b"operaciones.jsonl cannot be written: " + WRITTEN_BY_ANOTHER), log) == 1
    first_line = f"ZELKA proxy version 1.2.0 listening on 127.0.0.1:{port}"
    failure_line = "operaciones.jsonl no se puede escribir: " + WRITTEN_BY_ANOTHER_FOR_PEOPLE
    shown = []
    assert wait_until(lambda: shown.append(tooltip_shown(desktop)) or
                      (shown[-1][:1] == [first_line] and shown[-1][1].startswith(failure_line[:40])), timeout=30), \
        shown[-1:]
    _, _, page = request(port, "GET", "/ZELKA/Estado?formato=json")
    diary = json.loads(page)["diario"]
    assert diary["no_se_puede_escribir"] is True and diary["ultimo_error"]["error"] == WRITTEN_BY_ANOTHER_FOR_PEOPLE
    assert keyed_payment(port, "F-0002", "key-2")[0] == 503, "refused until it is started again"
    proxy.stop()

    again = start_proxy(environment={**terminal.environment(), "HOME": win_path(home)}, port=port, name="again")
    assert keyed_payment(port, "F-0001", "key-1")[0] == 200
    assert lookup(again.port, "numero", "F-0001")[1]["id"] == 3
    assert lookup(again.port, "numero", "F-OTHER")[1]["id"] == 2

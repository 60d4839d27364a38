"""Idempotency keys: a till that says it is retrying gets the stored answer, across an ended program,
and never a second payment for one key."""
import hashlib
import http.client
import json
import re
import urllib.parse

import pytest

from harness.desktop import Desktop
from harness.httpclient import request, send_unread
from harness.journal import journal_path
from harness.simulator import Terminal
from harness.winehost import wait_until, win_path

PAYMENT = {"importe": "12.50", "numero": "F-0101"}


@pytest.fixture
def terminal(tmp_path):
    return Terminal(tmp_path / "terminal")


def keyed_payment(port, key, body=PAYMENT, timeout=60):
    return request(port, "POST", "/ZELKA/Pago", body=json.dumps(body).encode(),
                   headers={"Idempotency-Key": key}, timeout=timeout)


def by_clave(port, key):
    status, _, body = request(port, "GET", "/ZELKA/Operacion?clave=" + urllib.parse.quote(key, safe=""))
    return status, json.loads(body.decode("utf-8"))


def payments(terminal):
    return [name for name, _ in terminal.calls() if name == "fnDllOperPinPad"]


def send_keyed_unread(port, key, body):
    """A keyed payment whose answer is never read, as a till whose program ended would leave it."""
    return send_unread(port, "/ZELKA/Pago", json.dumps(body).encode(), {"Idempotency-Key": key})


@pytest.mark.parametrize("ending", ["crash", "salir"])
def test_the_same_key_after_the_program_ended_gets_the_stored_answer_and_one_payment(
        start_proxy, terminal, wine, display, tmp_path, ending):
    proxy = start_proxy(environment=terminal.environment())
    key = "till-7-" + ending
    unread = send_keyed_unread(proxy.port, key, PAYMENT)
    assert wait_until(lambda: by_clave(proxy.port, key)[1].get("estado") == "terminada")
    if ending == "crash":
        terminal.configure(crash="fnDllCancelaOperPinPad")
        with pytest.raises((http.client.HTTPException, ConnectionError)):
            request(proxy.port, "POST", "/ZELKA/Cancelar")
        assert wait_until(lambda: not proxy.process.running())
    else:
        screen = Desktop(wine, display, tmp_path / "desktop")
        assert wait_until(lambda: screen.entries() == ["entry"]), screen.entries()
        screen.command_salir()
        assert proxy.process.wait(timeout=30) == 0
    unread.close()

    terminal.configure()
    again = start_proxy(environment={**terminal.environment(), "HOME": win_path(proxy.home)}, port=proxy.port,
                        name="again")
    stored = by_clave(again.port, key)[1]
    status, headers, answer = keyed_payment(again.port, key)
    assert status == 200 and headers.get("Idempotency-Replayed") == "true"
    assert answer.decode("utf-16-le") == stored["resultado"]
    assert payments(terminal) == [], "no payment after the restart: the first one stands"
    assert b"sent again: its Idempotency-Key came again" in proxy.log(), "the log of the home both ran with"


def test_the_same_key_while_it_runs_gets_409_and_with_another_body_422(start_proxy, terminal):
    terminal.configure(delay_ms=4000)
    proxy = start_proxy(environment=terminal.environment())
    held = send_keyed_unread(proxy.port, "k-held", PAYMENT)
    try:
        assert wait_until(lambda: payments(terminal) == ["fnDllOperPinPad"])
        status, _, text = keyed_payment(proxy.port, "k-held", timeout=3)
        assert status == 409 and "en curso" in text.decode("utf-8")
        status, _, text = keyed_payment(proxy.port, "k-held", body={**PAYMENT, "importe": "99.00"}, timeout=3)
        assert status == 422 and "the same key needs the same body bytes" in text.decode("utf-8")
        assert keyed_payment(proxy.port, "with space", timeout=3)[0] == 400
    finally:
        held.close()
    assert wait_until(lambda: by_clave(proxy.port, "k-held")[1].get("estado") == "terminada")
    assert payments(terminal) == ["fnDllOperPinPad"]


def journal_start_line(home, port, key):
    lines = [json.loads(line) for line in journal_path(home, port).read_text(encoding="utf-8").splitlines() if line]
    return next(line for line in lines if line.get("clave") == key)


def test_the_fingerprint_secret_is_the_users_alone_kept_across_starts_and_a_lost_one_refuses_its_keys(
        start_proxy, terminal):
    proxy = start_proxy(environment=terminal.environment())
    secret = proxy.home / "operaciones.secreto"
    made = secret.read_bytes()
    assert len(made) == 32
    # Wine gives a file the Unix permissions of its DACL, an entry for the user to the file's owner and
    # group alike. Others, whom a file made without one lets read it (the log), get nothing.
    assert secret.stat().st_mode & 0o007 == 0, oct(secret.stat().st_mode)
    assert proxy.log_path.stat().st_mode & 0o004, "a file made without a DACL is readable by others here"
    assert keyed_payment(proxy.port, "k-secret")[0] == 200
    start = journal_start_line(proxy.home, proxy.port, "k-secret")
    plain = hashlib.sha256(b"Pago\n" + json.dumps(PAYMENT).encode()).hexdigest()
    assert re.fullmatch("[0-9a-f]{64}", start["huella"]) and start["huella"] != plain, start
    assert start["id_secreto"] == hashlib.sha256(made).hexdigest()[:8], start
    found = by_clave(proxy.port, "k-secret")[1]
    assert found["clave"] == "k-secret" and "huella" not in found and "id_secreto" not in found, found
    proxy.stop()

    home = {**terminal.environment(), "HOME": win_path(proxy.home)}
    again = start_proxy(environment=home, port=proxy.port, name="again")
    assert secret.read_bytes() == made
    status, headers, _ = keyed_payment(again.port, "k-secret")
    assert status == 200 and headers.get("Idempotency-Replayed") == "true"
    again.stop()

    secret.unlink()
    lost = start_proxy(environment=home, port=proxy.port, name="lost")
    status, _, text = keyed_payment(lost.port, "k-secret")
    assert status == 422 and "operaciones.secreto anterior" in text.decode("utf-8"), text
    assert by_clave(lost.port, "k-secret")[1]["estado"] == "terminada"
    assert payments(terminal) == ["fnDllOperPinPad"]
    assert secret.read_bytes() != made
    assert proxy.log().count(b"operaciones.secreto made, secret ") == 2, "at the first start and after the loss"

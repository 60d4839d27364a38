"""A TypeScript client generated from docs/openapi.yaml (openapi-typescript types, openapi-fetch calls,
compiled with tsc --strict by tools/api/build-client.sh) against the program: a till's checkout in
both answer forms, with a lost answer found by the lookup and replayed under its key."""
import json
import subprocess

import pytest

from harness.httpclient import request
from harness.simulator import Terminal
from harness.winehost import ROOT

BUILD_CLIENT = ROOT / "tools" / "api" / "build-client.sh"
KEY = "generated-client-4e1f"
# The checkout's slow payment waits 10 s at the simulated PIN pad; the rest takes seconds under Wine.
CHECKOUT_SECONDS = 180


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    folder = tmp_path_factory.mktemp("generated-client")
    built = subprocess.run([str(BUILD_CLIENT), str(folder)], capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stdout + built.stderr
    return folder / "run.mjs"


def looked_up(port, numero):
    status, _, body = request(port, "GET", "/ZELKA/Operacion?numero=" + numero)
    assert status == 200, body
    return json.loads(body)


def test_the_generated_client_runs_a_checkout_in_both_forms(client, start_proxy, tmp_path):
    terminal = Terminal(tmp_path / "terminal")
    proxy = start_proxy(environment=terminal.environment())
    ran = subprocess.run(["node", str(client), f"http://127.0.0.1:{proxy.port}", KEY],
                         capture_output=True, text=True, timeout=CHECKOUT_SECONDS)
    assert ran.returncode == 0, ran.stderr
    report = json.loads(ran.stdout)

    assert (report["ping"], report["init"]) == ("Pong", 0)
    assert "<Operacion>PAGO</Operacion><Estado>AUTORIZADA</Estado>" in report["plainPayment"]
    assert "<Operacion>DEVOLUCION</Operacion><Estado>AUTORIZADA</Estado>" in report["refund"]
    for numero, text in [("F-TS1", report["plainPayment"]), ("F-TS4", report["refund"])]:
        assert looked_up(proxy.port, numero)["resultado"] == text
    json_payment = looked_up(proxy.port, "F-TS2")
    assert report["jsonPayment"] == {"id": json_payment["id"], "resultado": json_payment["resultado"]}

    lost = report["lostAnswer"]
    assert lost["whileWaiting"] == "en curso"
    assert (lost["found"]["estado"], lost["found"]["clave"], lost["found"]["numero"]) == ("terminada", KEY, "F-TS3")
    assert lost["replayed"] == "true"
    assert lost["replay"] == {"id": lost["found"]["id"], "resultado": lost["found"]["resultado"]}
    assert report["otherBody"].startswith("Idempotency-Key already used with another request: the same key needs")
    # The replay and the refused body never reached the terminal: a start (a stop first), three
    # payments and a refund.
    assert [export for export, _ in terminal.calls()] == ["fnDllParaZelkaLatente", "fnDllIniZelkaLatente",
                                                         "fnDllOperPinPad", "fnDllOperPinPad", "fnDllOperComContable",
                                                         "fnDllOperPinPad"]

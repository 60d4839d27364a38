"""Start-up: where the log goes, how it is opened, and the command-line options."""
import re
import subprocess

import pytest

from harness.origin_cases import REFUSED_ORIGINS
from harness.records import PREFIX, count, own_record_texts, start_record
from harness.winehost import free_port, wait_until, win_path

USAGE = ("Usage of {program}:\n"
         "  -ip string\n    \tIP del server (default \"127.0.0.1\")\n"
         "  -metricas string\n    \tCarpeta del fichero de metricas para Prometheus (windows_exporter) (default \"\")\n"
         "  -origins string\n    \tOrigins web permitidos, separados por comas (default \"*\")\n"
         "  -port string\n    \tPuerto del server (default \"2704\")\n"
         "  -reiniciar\n    \tVolver a poner en marcha el servicio si se cae\n")


def started_in(folder, port):
    log = folder / "log.txt"
    return wait_until(lambda: log.exists() and count(start_record(f"127.0.0.1:{port}"), log.read_bytes()) == 1)


@pytest.mark.parametrize("environment, log_folder", [
    ({"HOME": "{home}", "USERPROFILE": "{other}"}, "home"),
    ({"HOME": "", "USERPROFILE": "{other}"}, "other"),
    ({"HOME": "", "USERPROFILE": "", "HOMEDRIVE": "Z:", "HOMEPATH": "{home_path}"}, "home"),
    ({"HOME": "{home_slashes}/"}, "home"),
    ({"HOME": "", "USERPROFILE": "", "HOMEDRIVE": "Z:", "HOMEPATH": ""}, "cwd"),
    ({"HOME": "Z:"}, "cwd"),
], ids=["home-wins", "empty-home", "drive-and-path", "slashes-and-trailing", "drive-only", "bare-drive"])
def test_log_goes_to_the_home_folder(run_program, tmp_path, environment, log_folder):
    folders = {name: tmp_path / name for name in ("home", "other", "cwd")}
    for folder in folders.values():
        folder.mkdir()
    values = {"home": win_path(folders["home"]), "other": win_path(folders["other"]),
              "home_path": win_path(folders["home"])[2:], "home_slashes": "Z:" + str(folders["home"])}
    environment = {name: value.format(**values) for name, value in environment.items()}
    port = free_port()
    program = run_program(["-port", str(port)], environment, cwd=folders["cwd"])
    try:
        assert started_in(folders[log_folder], port), program.stderr()
        assert [name for name, folder in folders.items() if (folder / "log.txt").exists()] == [log_folder]
    finally:
        program.stop()


def test_existing_log_is_appended_to(start_proxy, tmp_path):
    first = start_proxy(name="first")
    earlier = b"earlier content without a newline at its end"
    first.stop()
    first.log_path.write_bytes(earlier)
    second = start_proxy(name="second", environment={"HOME": win_path(first.home)})
    log = first.log()
    assert log.startswith(earlier)
    assert count(start_record(f"127.0.0.1:{second.port}"), log) == 1


def test_unopenable_log_ends_with_status_1_and_the_error_on_stderr(run_program, tmp_path):
    home = tmp_path / "home"
    home.mkdir()
    log = home / "log.txt"
    log.write_bytes(b"kept\n")
    subprocess.run(["chattr", "+i", str(log)], check=True)
    try:
        program = run_program(["-port", str(free_port())], {"HOME": win_path(home)})
        assert program.wait() == 1
        stderr = program.stderr().encode()
        assert re.fullmatch(PREFIX + re.escape(b"open " + win_path(log).encode() + b": ") + rb"[^\n]+\n", stderr), stderr
    finally:
        subprocess.run(["chattr", "-i", str(log)], check=True)
    assert log.read_bytes() == b"kept\n"


def test_missing_home_folder_ends_with_status_1(run_program, tmp_path):
    program = run_program([], {"HOME": win_path(tmp_path / "no" / "such")})
    assert program.wait() == 1
    assert b"open " + win_path(tmp_path / "no" / "such" / "log.txt").encode() + b": " in program.stderr().encode()


@pytest.mark.parametrize("arguments, status, message", [
    (["-x"], 2, "flag provided but not defined: -x\n"),
    (["-port"], 2, "flag needs an argument: -port\n"),
    (["---port=1"], 2, "bad flag syntax: ---port=1\n"),
    (["-=1"], 2, "bad flag syntax: -=1\n"),
    # Every list of the shared table that the program refuses, as the installers' tests refuse it.
    *((["-origins", case.origins], 2, f'invalid value "{case.origins}" for flag -origins: {case.refusal()}\n')
      for case in REFUSED_ORIGINS),
    (["--help"], 0, ""),
    (["-h"], 0, ""),
    (["-help=yes"], 0, ""),
])
def test_help_and_bad_options(run_program, tmp_path, arguments, status, message):
    program = run_program(arguments, {"HOME": win_path(tmp_path)})
    assert program.wait() == status
    stderr = program.stderr()
    program_name = re.match(r"Usage of (.*):\n", stderr[len(message):])
    assert program_name, stderr
    assert stderr == message + USAGE.format(program=program_name.group(1))
    # A start that ends at once leaves the log as the only file, with the supervisor's record alone.
    assert sorted(path.name for path in tmp_path.iterdir() if path.is_file()) == ["log.txt"]
    assert own_record_texts((tmp_path / "log.txt").read_bytes()) == [b"exitStatus == %d" % status]


@pytest.mark.parametrize("arguments, address", [
    (["-port={port}"], "127.0.0.1:{port}"),
    (["--port", "{port}"], "127.0.0.1:{port}"),
    (["-port", "1", "-port", "{port}"], "127.0.0.1:{port}"),
    (["-ip", "0.0.0.0", "--port={port}"], "0.0.0.0:{port}"),
    (["-ip=", "-port", "{port}"], ":{port}"),
    (["-port", "{port}", "--", "-port", "1"], "127.0.0.1:{port}"),
])
def test_listen_address_options(start_proxy, arguments, address):
    port = free_port()
    proxy = start_proxy([argument.format(port=port) for argument in arguments], port=port)
    assert count(start_record(address.format(port=port)), proxy.log()) == 1


def test_parsing_stops_at_the_first_non_option(start_proxy):
    proxy = start_proxy(["extra", "-port", "9000"], wait=False)
    assert wait_until(lambda: count(start_record("127.0.0.1:2704"), proxy.log()) == 1)


def test_port_in_use_logs_not_started(start_proxy):
    import socket
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        proxy = start_proxy(port=port, wait=False)
        not_started = re.compile(PREFIX + rb"Not started [^\n]+\n")
        assert wait_until(lambda: not_started.search(proxy.log())), proxy.log()
        log = proxy.log()
        assert log.index(b"listening on 127.0.0.1:%d" % port) < not_started.search(log).start()

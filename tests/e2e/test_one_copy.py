"""One serving copy per user session and port: a second copy started on the same port tells the user
that the program already runs there, logs it and ends with a status of its own."""
from harness.httpclient import request
from harness.records import count, own_record, own_record_texts, start_record
from harness.winehost import free_port, wait_until
from test_tray import desktop, wait_for_tray  # noqa: F401 (desktop is a fixture)

ALREADY_SERVING_STATUS = 3


def second_copy_record(port):
    return own_record(b"another copy of this session already serves port %d: ending with status 3" % port)


def test_a_second_copy_on_the_same_port_tells_logs_and_ends_with_its_status_while_the_first_serves(
        start_proxy, desktop):
    first = start_proxy()
    wait_for_tray(desktop)
    text = f"ZELKA proxy ya está en marcha en el puerto {first.port}"
    watch = desktop.watch_tooltip(text, 180)
    second = start_proxy(port=first.port, wait=False, name="second")
    assert second.process.wait(timeout=240) == ALREADY_SERVING_STATUS, second.process.describe()
    assert watch.seen(), "no notification"
    # Its records alone, and no file but the log: the first copy owns the journal and its secret.
    assert own_record_texts(second.log()) == [
        b"another copy of this session already serves port %d: ending with status 3" % first.port, b"exitStatus == 3"]
    assert sorted(path.name for path in second.home.iterdir() if path.is_file()) == ["log.txt"]
    assert request(first.port, "GET", "/ZELKA/Ping")[2] == b"Pong"
    assert first.process.running()
    assert wait_until(lambda: desktop.entries() == ["entry"]), desktop.entries()


def test_a_port_written_with_leading_zeros_is_the_same_port(start_proxy, desktop):
    first = start_proxy()
    wait_for_tray(desktop)
    second = start_proxy(["-port", f"00{first.port}"], port=first.port, wait=False, name="second")
    assert second.process.wait(timeout=240) == ALREADY_SERVING_STATUS, second.process.describe()
    assert count(own_record(b"another copy of this session already serves port 00%d: ending with status 3"
                            % first.port), second.log()) == 1


def test_a_copy_on_another_port_of_the_same_session_serves(start_proxy, desktop):
    first = start_proxy()
    other = start_proxy(port=free_port(), name="other")
    for proxy in (first, other):
        assert request(proxy.port, "GET", "/ZELKA/Ping")[2] == b"Pong"
        assert count(second_copy_record(proxy.port), proxy.log()) == 0
    assert wait_until(lambda: desktop.entries() == ["entry", "entry"]), desktop.entries()

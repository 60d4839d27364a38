"""The HTTP service as a client sees it: ping, routing, framing and malformed requests."""
import http.client
import re
import socket

import pytest

from harness.httpclient import raw_exchange, request, status_of
from harness.records import count, own_record
from harness.winehost import wait_until

HTTP_DATE = re.compile(r"[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT")


def test_ping_answers_pong_with_the_fixed_headers_and_logs(proxy):
    for path in ("/ZELKA/Ping", "/ZELKA/Ping?x=1", "/ZELKA/P%69ng"):
        status, headers, body = request(proxy.port, "GET", path)
        assert (status, body) == (200, b"Pong")
        assert headers["Access-Control-Allow-Origin"] == "*"
        assert headers["Content-Type"] == "text/plain; charset=iso-8859-15"
        assert headers["Content-Length"] == "4"
        assert HTTP_DATE.fullmatch(headers["Date"])
    assert wait_until(lambda: count(own_record(b"zelkaPing"), proxy.log()) == 3)


@pytest.mark.parametrize("method, path, status, location", [
    ("POST", "/ZELKA/Ping", 405, None),
    ("HEAD", "/ZELKA/Ping", 405, None),
    ("OPTIONS", "/ZELKA/Pago", 405, None),
    ("GET", "/ZELKA/Pago", 405, None),
    ("get", "/ZELKA/Ping", 405, None),
    ("GET", "/zelka/ping", 404, None),
    ("GET", "/ZELKA/Ping/", 404, None),
    ("GET", "/ZELKA/PingX", 404, None),
    ("GET", "/ZELKA//Ping", 301, "/ZELKA/Ping"),
    ("GET", "/ZELKA/./Ping", 301, "/ZELKA/Ping"),
    ("GET", "/ZELKA/../ZELKA/Ping?a=b", 301, "/ZELKA/Ping?a=b"),
    ("POST", "/ZELKA//Pago", 301, "/ZELKA/Pago"),
    ("GET", "/ZELKA/%2E/Ping", 301, "/ZELKA/Ping"),
    ("GET", "/a%0d%0aSet-Cookie:%20x/..//b", 301, "/b"),
])
def test_routing_outcomes(proxy, method, path, status, location):
    got_status, headers, body = request(proxy.port, method, path)
    assert got_status == status
    assert "Date" in headers
    if status == 404:
        assert body == b"404 page not found\n"
        assert headers["Content-Type"] == "text/plain; charset=utf-8"
        assert headers["X-Content-Type-Options"] == "nosniff"
    else:
        assert body == b""
        assert "Access-Control-Allow-Origin" not in headers
    assert headers.get("Location") == location


def test_redirect_never_puts_raw_line_ends_in_a_header(proxy):
    answer = raw_exchange(proxy.port, b"GET /x%0d%0aSet-Cookie:%20a=b//y HTTP/1.0\r\n\r\n")
    assert status_of(answer) == 301
    assert b"\r\nSet-Cookie" not in answer
    assert b"Location: /x%0D%0ASet-Cookie:%20a=b/y\r\n" in answer


@pytest.mark.parametrize("raw, status", [
    (b"GARBAGE\r\n\r\n", 400),
    (b"GET /ZELKA/Ping HTTP/1.1\r\n\r\n", 400),
    (b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400),
    (b"GET /ZELKA/Ping HTTP/2.0\r\nHost: a\r\n\r\n", 505),
    (b"GET /ZELKA/Ping HTTP/0.9\r\nHost: a\r\n\r\n", 505),
    (b"GET /ZELKA/Ping HTTX/1.1\r\nHost: a\r\n\r\n", 400),
    (b"GET /ZELKA/Ping http/1.1\r\nHost: a\r\n\r\n", 400),
    (b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\nBad Header: x\r\n\r\n", 400),
    (b"GET /ZELKA/P%zzng HTTP/1.1\r\nHost: a\r\n\r\n", 400),
    (b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501),
    (b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501),
    (b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400),
    (b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}", 400),
    (b"POST /ZELKA/Pago HTTP/1.1\r\nHost: a\r\nExpect: magic\r\nContent-Length: 2\r\n\r\n{}", 417),
    (b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\nX: " + b"y" * 1_052_700 + b"\r\n\r\n", 431),
], ids=["request-line", "no-host", "two-hosts", "http2", "http09", "misspelt-version", "lower-case-version",
        "header-syntax", "bad-escape", "unknown-coding", "coding-before-chunked", "length-and-chunked",
        "chunked-and-length", "expectation", "head-too-large"])
def test_malformed_requests_are_answered_by_the_server(proxy, raw, status):
    answer = raw_exchange(proxy.port, raw)
    assert status_of(answer) == status, answer[:200]
    assert b"Connection: close" in answer
    assert count(own_record(b"zelkaPing"), proxy.log()) == 0


def test_head_just_under_the_limit_is_served(proxy):
    padding = b"y" * (1_048_576 - 200)
    answer = raw_exchange(proxy.port, b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\nConnection: close\r\nX: " + padding + b"\r\n\r\n")
    assert status_of(answer) == 200 and answer.endswith(b"Pong")


def test_keep_alive_serves_requests_in_order_on_one_connection(proxy):
    connection = http.client.HTTPConnection("127.0.0.1", proxy.port, timeout=30)
    try:
        for path, status in [("/ZELKA/Ping", 200), ("/nowhere", 404), ("/ZELKA/Ping", 200)]:
            connection.request("GET", path)
            response = connection.getresponse()
            response.read()
            assert response.status == status
    finally:
        connection.close()


def test_pipelined_requests_are_answered_in_order(proxy):
    two = b"GET /ZELKA/Ping HTTP/1.1\r\nHost: a\r\n\r\nGET /missing HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
    answer = raw_exchange(proxy.port, two)
    assert answer.count(b"HTTP/1.1 ") == 2
    assert answer.index(b"HTTP/1.1 200") < answer.index(b"HTTP/1.1 404")


def test_http10_closes_unless_kept_alive(proxy):
    answer = raw_exchange(proxy.port, b"GET /ZELKA/Ping HTTP/1.0\r\n\r\n")
    assert answer.startswith(b"HTTP/1.0 200") and answer.endswith(b"\r\n\r\nPong")
    with socket.create_connection(("127.0.0.1", proxy.port), timeout=30) as connection:
        connection.sendall(b"GET /ZELKA/Ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        first = connection.recv(4096)
        assert b"Connection: keep-alive" in first and first.endswith(b"Pong")
        connection.sendall(b"GET /ZELKA/Ping HTTP/1.0\r\n\r\n")
        assert connection.recv(4096).endswith(b"Pong")

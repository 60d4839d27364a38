"""Small HTTP clients for the tests: http.client for well-formed requests, raw sockets for the rest."""
import http.client
import socket


def request(port, method, path, body=None, headers=None, timeout=30, host="127.0.0.1"):
    connection = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


def send_unread(port, path, body, headers=None):
    """Sends a POST on a new connection and reads nothing: the open socket, for a client that leaves
    (close it) or stays away while the server answers."""
    connection = socket.create_connection(("127.0.0.1", port))
    fields = "".join(f"{name}: {value}\r\n" for name, value in (headers or {}).items())
    connection.sendall(f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n{fields}Content-Length: {len(body)}\r\n\r\n"
                       .encode() + body)
    return connection


def raw_exchange(port, data, timeout=30):
    """Sends bytes, half-closes nothing, and reads until the server closes the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(data)
        received = b""
        while True:
            try:
                chunk = connection.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            received += chunk
        return received


def status_of(raw_response):
    return int(raw_response.split(b" ", 2)[1]) if raw_response.startswith(b"HTTP/") else None

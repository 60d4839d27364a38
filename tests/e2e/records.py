"""Patterns of the program's log records."""
import re

PREFIX = rb"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "
STAMP = rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def own_record(text):
    """A record of the program's own: newline, stamp, blank, text, two newlines."""
    return re.compile(PREFIX + rb"\n" + STAMP + rb" " + re.escape(text) + rb"\n\n")


def start_record(address):
    return own_record(b"ZELKA proxy version 1.2.0 listening on " + address.encode())


def count(pattern, log):
    return len(pattern.findall(log))

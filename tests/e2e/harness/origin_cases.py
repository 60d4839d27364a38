"""The table of origin lists that the program's unit tests and these tests share: tests/cases/origins.txt,
each list with what the program makes of it."""
import re
from pathlib import Path
from typing import NamedTuple

CASES_FILE = Path(__file__).resolve().parents[2] / "cases" / "origins.txt"
CASE = re.compile(r'"([^"]*)" +(?:(accepted)(?: +(\S+))?|(refused) +(\S+))')


class OriginCase(NamedTuple):
    origins: str  # the list as given
    accepted: bool
    outcome: str  # accepted: the origins served, comma-separated, or *; refused: the entry named

    def refusal(self):
        """The program's reason for refusing the list."""
        return f'"{self.outcome}" is not an origin (scheme://host[:port], null, or * alone)'


def load_origin_cases(path=CASES_FILE):
    """Every case of the file; a line that is neither a case nor a comment is an error, never skipped."""
    cases = []
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line or line.startswith("#"):
            continue
        found = CASE.fullmatch(line)
        if not found:
            raise ValueError(f"not an origin case: {line!r}")
        origins, accepted, served, _, entry = found.groups()
        cases.append(OriginCase(origins, bool(accepted), (served or "") if accepted else entry))
    return cases


ORIGIN_CASES = load_origin_cases()
REFUSED_ORIGINS = [case for case in ORIGIN_CASES if not case.accepted]

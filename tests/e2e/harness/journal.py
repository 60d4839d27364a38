"""Where a serving copy keeps its operations journal: each copy owns its files, the default port's
keep their names and another port's carry its number."""
DEFAULT_PORT = 2704


def journal_path(home, port, older=False):
    stem = "operaciones" if int(port) == DEFAULT_PORT else f"operaciones-{int(port)}"
    return home / (stem + (".1.jsonl" if older else ".jsonl"))

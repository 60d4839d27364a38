"""The API reference docs/api.html as headless Chromium shows it, opened from its file with the
network off: it fetches nothing, and every text of docs/openapi.yaml is on it, each operation's and
each response's in its own section. The texts are collected by walking the description here, apart
from the page's renderer; what the page shows is document.body.innerText, so a text that is
there but hidden (a collapsed section, a tab not chosen) counts as missing."""
import json
import re

import pytest
import yaml

from harness.browser import Chromium
from harness.winehost import ROOT

DESCRIPTION = ROOT / "docs" / "openapi.yaml"
PAGE = ROOT / "docs" / "api.html"
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")
# What integrators looked for on the page and did not find: checked on their own besides the walk.
SOUGHT = ["interrumpida", "retorno", "Ocupado", "desconocido", "Idempotency-Replayed"]
STATUS_PAGE = "GET /ZELKA/Estado"
STATUS_PAGE_MEMBERS = ["version", "escucha", "origenes", "biblioteca", "biblioteca_fallo", "diario", "registro",
                       "en_curso", "operaciones", "rechazos", "procesos", "politicas"]


class CoreLoader(yaml.SafeLoader):
    """YAML 1.2's core schema, as the page's renderer reads the description: a date stays the text
    written, and only true and false are booleans."""


CoreLoader.yaml_implicit_resolvers = {
    first: [(tag, pattern) for tag, pattern in resolvers
            if tag not in ("tag:yaml.org,2002:timestamp", "tag:yaml.org,2002:bool")]
    for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()}
CoreLoader.add_implicit_resolver("tag:yaml.org,2002:bool", re.compile(r"^(?:true|True|TRUE|false|False|FALSE)$"),
                                 list("tTfF"))


def flat(text):
    return " ".join(str(text).split())


# Markdown as a reader sees it: code spans' text, links' words, no emphasis marks.
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
INLINE = [
    (re.compile(r"\[([^\]]*)\]\([^)]*\)"), r"\1"),
    (re.compile(r"<(https?://[^>]+)>"), r"\1"),
    (re.compile(r"\*\*(.+?)\*\*|__(.+?)__"), lambda m: m.group(1) or m.group(2)),
    (re.compile(r"(?<![\w*])\*(?!\s)(.+?)(?<!\s)\*(?![\w*])"), r"\1"),
    (re.compile(r"(?<![\w_])_(?!\s)(.+?)(?<!\s)_(?![\w_])"), r"\1"),
    (re.compile(r"\\([\\`*_{}\[\]()#+\-.!|])"), r"\1"),
]


def plain_inline(text):
    pieces = []
    for index, piece in enumerate(CODE_SPAN.split(text)):
        if index % 3 == 2:
            pieces.append(piece.strip() if piece.startswith(" ") and piece.endswith(" ") else piece)
        elif index % 3 == 0:
            for pattern, replacement in INLINE:
                piece = pattern.sub(replacement, piece)
            pieces.append(piece)
    return flat("".join(pieces))


LIST_ITEM = re.compile(r"^(?:[-*+]|\d+[.)])\s+(.*)$")


def prose(text):
    """A Markdown description as its blocks' plain texts: paragraphs, list items, headings, table rows."""
    if not text:
        return []
    blocks, current, fenced = [], [], False

    def close():
        if current:
            blocks.append(plain_inline(" ".join(current)))
            current.clear()

    for line in str(text).splitlines():
        stripped = line.strip().removeprefix("> ")
        if stripped.startswith("```"):
            close()
            fenced = not fenced
        elif fenced:
            blocks.append(flat(line))
        elif stripped.startswith("|"):
            close()
            cells = [cell.strip() for cell in stripped.strip("|").split("|")]
            if not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
                blocks.append(plain_inline(" ".join(cells)))
        elif not stripped or stripped.startswith("#") or LIST_ITEM.match(stripped):
            close()
            item = LIST_ITEM.match(stripped)
            if item or stripped.startswith("#"):
                current.append(item.group(1) if item else stripped.lstrip("#"))
        else:
            current.append(stripped)
    close()
    return [block for block in blocks if block]


def literal(value):
    """An enum or const value, written on the page as JSON."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def sample(value):
    """An example: a text as it is, anything else as indented JSON."""
    return flat(value if isinstance(value, str) else json.dumps(value, ensure_ascii=False, indent=2))


class Walk:
    """The texts that parts of the description must show."""

    def __init__(self, document):
        self.document = document

    def target(self, ref):
        node = self.document
        for part in ref.removeprefix("#/").split("/"):
            node = node[part.replace("~1", "/").replace("~0", "~")]
        return node

    def resolve(self, node):
        if isinstance(node, dict) and "$ref" in node:
            return {**self.resolve(self.target(node["$ref"])), **{k: v for k, v in node.items() if k != "$ref"}}
        return node

    def schema(self, schema, chain=()):
        if not isinstance(schema, dict):
            return []
        texts = prose(schema.get("description")) + ([flat(schema["title"])] if "title" in schema else [])
        texts += [literal(value) for value in schema.get("enum", [])]
        texts += [literal(schema["const"])] if "const" in schema else []
        texts += [flat(schema["pattern"])] if "pattern" in schema else []
        texts += [sample(value) for value in ([schema["example"]] if "example" in schema else []) + schema.get("examples", [])]
        for name, member in schema.get("properties", {}).items():
            texts += [name] + self.schema(member, chain)
        for pattern, member in schema.get("patternProperties", {}).items():
            texts += [pattern] + self.schema(member, chain)
        for keyword in ("additionalProperties", "items", "not"):
            texts += self.schema(schema.get(keyword), chain)
        for keyword in ("prefixItems", "oneOf", "anyOf", "allOf"):
            for branch in schema.get(keyword, []):
                texts += self.schema(branch, chain)
        ref = schema.get("$ref")
        if ref and ref not in chain:
            texts += self.schema(self.target(ref), (*chain, ref))
        return texts

    def examples(self, holder):
        texts = [sample(holder["example"])] if "example" in holder else []
        for name, node in holder.get("examples", {}).items():
            example = self.resolve(node)
            texts += [name] + ([flat(example["summary"])] if "summary" in example else []) + prose(example.get("description"))
            texts += [sample(example["value"])] if "value" in example else []
        return texts

    def content(self, content):
        texts = []
        for media_type, media in (content or {}).items():
            texts += [media_type] + self.schema(media.get("schema")) + self.examples(media)
        return texts

    def parameter(self, node):
        parameter = self.resolve(node)
        return ([parameter["name"]] + prose(parameter.get("description")) + self.schema(parameter.get("schema"))
                + self.content(parameter.get("content")) + self.examples(parameter))

    def header(self, name, node):
        header = self.resolve(node)
        return [name] + prose(header.get("description")) + self.schema(header.get("schema")) \
            + self.content(header.get("content")) + self.examples(header)

    def response(self, node):
        response = self.resolve(node)
        texts = prose(response.get("description"))
        for name, header in response.get("headers", {}).items():
            texts += self.header(name, header)
        return texts + self.content(response.get("content"))

    def request_body(self, node):
        if not node:
            return []
        body = self.resolve(node)
        return prose(body.get("description")) + self.content(body.get("content"))

    def operation(self, path_item, operation):
        """An operation's own texts, without its responses."""
        texts = [flat(operation["summary"])] if "summary" in operation else []
        texts += prose(operation.get("description"))
        texts += ([flat(path_item["summary"])] if "summary" in path_item else []) + prose(path_item.get("description"))
        for node in path_item.get("parameters", []) + operation.get("parameters", []):
            texts += self.parameter(node)
        return texts + self.request_body(operation.get("requestBody"))

    def operations(self):
        """(method and path, the operation's texts, each status with its response's texts)."""
        for path, node in self.document["paths"].items():
            path_item = self.resolve(node)
            for method in (key for key in path_item if key in METHODS):
                operation = path_item[method]
                responses = {str(status): self.response(response) for status, response in operation["responses"].items()}
                yield f"{method.upper()} {path}", self.operation(path_item, operation), responses

    def components(self):
        """(the component's reference, its texts)."""
        kinds = {"schemas": lambda name, node: self.schema(node), "responses": lambda name, node: self.response(node),
                 "parameters": lambda name, node: self.parameter(node), "headers": self.header,
                 "requestBodies": lambda name, node: self.request_body(node),
                 "examples": lambda name, node: self.examples({"examples": {name: node}})}
        for kind, components in self.document.get("components", {}).items():
            for name, node in components.items():
                yield f"#/components/{kind}/{name}", [name] + kinds.get(kind, lambda *_: [])(name, node)

    def overview(self):
        info = self.document["info"]
        texts = [flat(info[key]) for key in ("title", "version", "summary") if key in info] + prose(info.get("description"))
        for server in self.document.get("servers", []):
            texts += [server["url"]] + prose(server.get("description"))
        for tag in self.document.get("tags", []):
            texts += [tag["name"]] + prose(tag.get("description"))
        return texts


def missing(texts, shown):
    page_text = flat(shown)
    return [text for text in dict.fromkeys(texts) if text not in page_text]


# The page's sections as the browser shows them: each operation with each of its responses, each
# shared component, and the whole body. An element that is not rendered would give its textContent
# as innerText, so it counts as empty.
SECTIONS = """(() => {
  const shown = (element) => element.checkVisibility({opacityProperty: true, visibilityProperty: true}) ? element.innerText : "";
  const sections = (selector) => [...document.querySelectorAll(selector)];
  return {
    body: shown(document.body),
    operations: Object.fromEntries(sections("section.tag > section.operation").map((section) => [section.dataset.operation, {
      text: shown(section),
      responses: Object.fromEntries([...section.querySelectorAll(".response[data-status]")].map(
          (response) => [response.dataset.status, shown(response)])),
    }])),
    components: Object.fromEntries(sections("section.component").map((section) => [section.dataset.component, shown(section)])),
  };
})()"""


@pytest.fixture(scope="module")
def page():
    browser = Chromium()
    try:
        tab = browser.open_page()
        tab.go_offline()
        tab.navigate(PAGE.as_uri())
        yield tab
        tab.close()
    finally:
        browser.close()


@pytest.fixture(scope="module")
def shown(page):
    return page.evaluate(SECTIONS)


@pytest.fixture(scope="module")
def walk():
    return Walk(yaml.load(DESCRIPTION.read_text(encoding="utf-8"), Loader=CoreLoader))


def unshown_texts(walk, shown):
    """Each part of the description with the texts that its section of the page lacks."""
    gaps = {}
    for name, texts, responses in walk.operations():
        section = shown["operations"].get(name)
        if section is None:
            gaps[name] = ["(no section)"]
            continue
        gaps[name] = missing(texts, section["text"])
        for status, response_texts in responses.items():
            if status not in section["responses"]:
                gaps[name].append(f"(no response {status})")
            else:
                gaps[name] += [f"{status}: {text}" for text in missing(response_texts, section["responses"][status])]
    for name, texts in walk.components():
        gaps[name] = missing(texts, shown["components"][name]) if name in shown["components"] else ["(no section)"]
    gaps["overview"] = missing(walk.overview(), shown["body"])
    return {name: texts for name, texts in gaps.items() if texts}


def test_the_page_opened_from_its_file_fetches_nothing(page, shown):
    assert page.requests == [PAGE.as_uri()]
    assert page.console == []


def test_every_text_of_the_description_is_shown_where_it_belongs(walk, shown):
    operations = list(walk.operations())
    assert operations and all(responses for _, _, responses in operations)
    assert sorted(shown["operations"]) == sorted(name for name, _, _ in operations)
    assert unshown_texts(walk, shown) == {}


def test_a_hidden_response_is_found_missing(page, walk, shown):
    """The same check with one response's section hidden, as a collapsed one would be: it names
    that response's texts besides what it names on the whole page."""
    name, _, responses = next(walk.operations())
    status = next(iter(responses))
    response = f"document.querySelector({json.dumps(f'[data-operation={json.dumps(name)}] .response[data-status={json.dumps(status)}]')})"
    page.evaluate(f"{response}.style.display = 'none'")
    try:
        gaps = unshown_texts(walk, page.evaluate(SECTIONS))
    finally:
        page.evaluate(f"{response}.style.display = ''")
    hidden = {(name, f"{status}: {text}") for text in responses[status]}
    assert hidden and {(part, text) for part, texts in gaps.items() for text in texts} == \
        {(part, text) for part, texts in unshown_texts(walk, shown).items() for text in texts} | hidden


def test_the_texts_integrators_looked_for_are_shown(shown):
    assert missing(SOUGHT, shown["body"]) == []
    assert missing(STATUS_PAGE_MEMBERS, shown["operations"][STATUS_PAGE]["text"]) == []

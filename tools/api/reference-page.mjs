// node reference-page.mjs DESCRIPTION OUT: the reference page of an OpenAPI description as one
// static HTML file. Every operation is written out whole, with its shared parts in place: each
// status, header, member, every branch of a oneOf, every example and media type side by side, and
// the shared components once more at the end. The page has no script, and its own
// Content-Security-Policy lets it fetch nothing.
import { readFileSync, writeFileSync } from "node:fs";
import yaml from "js-yaml";
import { marked } from "marked";

const METHODS = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];
// Schema keywords written as the schema's structure; any other keyword is listed with its value
// (a text as it is, so that a pattern reads as written).
const STRUCTURE = new Set(["$ref", "type", "title", "description", "properties", "required", "additionalProperties",
  "patternProperties", "items", "prefixItems", "oneOf", "anyOf", "allOf", "not", "enum", "const", "example", "examples"]);

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

function prose(text) {
  if (text === undefined || text === null || text === "") return "";
  return `<div class="prose">${marked.parse(String(text), { mangle: false, headerIds: false })}</div>`;
}

function literal(value) {
  return `<code class="literal">${escapeHtml(JSON.stringify(value))}</code>`;
}

function anchor(prefix, name) {
  return `${prefix}-${name.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-|-$/g, "")}`;
}

function componentAnchor(ref) {
  return anchor("component", ref.slice("#/components/".length));
}

class Description {
  constructor(document) {
    this.document = document;
  }

  // The node a local $ref points to; the description is one file, so any other $ref is an error.
  target(ref) {
    if (!ref.startsWith("#/")) throw new Error(`${ref}: only references inside the description are followed`);
    let node = this.document;
    for (const part of ref.slice(2).split("/")) {
      const key = decodeURIComponent(part).replace(/~1/g, "/").replace(/~0/g, "~");
      if (node === null || typeof node !== "object" || !(key in node)) throw new Error(`${ref} points to nothing`);
      node = node[key];
    }
    return node;
  }

  // A parameter, header, response, body or example: the node with its $ref followed.
  resolve(node) {
    return node && node.$ref ? { ...this.resolve(this.target(node.$ref)), ...omit(node, "$ref") } : node;
  }
}

function omit(node, key) {
  const { [key]: _, ...rest } = node;
  return rest;
}

function sample(value) {
  const text = typeof value === "string" ? value : JSON.stringify(value, null, 2);
  return `<pre class="sample">${escapeHtml(text)}</pre>`;
}

function plainExample(value) {
  return `<div class="example"><p class="example-name"><span class="label">Example</span></p>${sample(value)}</div>`;
}

function namedExample(api, name, node) {
  const example = api.resolve(node);
  const value = "value" in example ? sample(example.value) : "";
  const external = example.externalValue ? `<p>At <code>${escapeHtml(example.externalValue)}</code></p>` : "";
  return `<div class="example"><p class="example-name"><span class="label">Example</span> <code>${escapeHtml(name)}</code>`
    + `${example.summary ? ` ${escapeHtml(example.summary)}` : ""}</p>${prose(example.description)}${value}${external}</div>`;
}

// An object's `example` and `examples` map, as parameters, headers and media types carry them.
function examples(api, holder) {
  let html = "example" in holder ? plainExample(holder.example) : "";
  for (const [name, node] of Object.entries(holder.examples ?? {})) html += namedExample(api, name, node);
  return html;
}

function typeLine(schema) {
  const types = [schema.type].flat().filter((type) => type !== undefined).join(" | ");
  const title = schema.title ? ` <span class="title">${escapeHtml(schema.title)}</span>` : "";
  return types || title ? `<p class="type">${escapeHtml(types)}${title}</p>` : "";
}

function facts(schema) {
  const rows = [];
  if ("const" in schema) rows.push(["const", literal(schema.const)]);
  if (schema.enum) rows.push(["enum", schema.enum.map(literal).join(" ")]);
  for (const [keyword, value] of Object.entries(schema)) {
    if (STRUCTURE.has(keyword) || keyword.startsWith("x-")) continue;
    rows.push([keyword, typeof value === "string" ? `<code>${escapeHtml(value)}</code>` : literal(value)]);
  }
  if (rows.length === 0) return "";
  return `<dl class="facts">${rows.map(([name, value]) => `<dt>${escapeHtml(name)}</dt><dd>${value}</dd>`).join("")}</dl>`;
}

function schemaExamples(schema) {
  const values = [...("example" in schema ? [schema.example] : []), ...(schema.examples ?? [])];
  return values.map(plainExample).join("");
}

function member(api, name, schema, required, chain) {
  const mark = required ? ' <span class="required">required</span>' : "";
  return `<li class="member"><p class="member-name"><code>${escapeHtml(name)}</code>${mark}</p>${schemaHtml(api, schema, chain)}</li>`;
}

function members(api, schema, chain) {
  const required = new Set(schema.required ?? []);
  let html = "";
  for (const [name, property] of Object.entries(schema.properties ?? {})) html += member(api, name, property, required.has(name), chain);
  for (const [pattern, property] of Object.entries(schema.patternProperties ?? {})) html += member(api, `/${pattern}/`, property, false, chain);
  if (schema.additionalProperties === false) html += '<li class="member"><p>No other members.</p></li>';
  else if (typeof schema.additionalProperties === "object") html += member(api, "any other member", schema.additionalProperties, false, chain);
  return html ? `<ul class="members">${html}</ul>` : "";
}

function parts(api, schema, chain) {
  let html = "";
  for (const [index, item] of (schema.prefixItems ?? []).entries()) html += part(`Item ${index + 1}`, schemaHtml(api, item, chain));
  if (typeof schema.items === "object") html += part("Each item", schemaHtml(api, schema.items, chain));
  for (const [keyword, label] of [["oneOf", "Exactly one of"], ["anyOf", "Any of"], ["allOf", "All of"]]) {
    for (const [index, branch] of (schema[keyword] ?? []).entries()) html += part(`${label}, ${index + 1}`, schemaHtml(api, branch, chain));
  }
  if (schema.not) html += part("Not", schemaHtml(api, schema.not, chain));
  return html;
}

function part(label, html) {
  return `<div class="part"><p class="label">${escapeHtml(label)}</p>${html}</div>`;
}

// A schema written out whole: a $ref is followed in place (a link names the component), except
// back into a schema that is being written already.
function schemaHtml(api, schema, chain = []) {
  if (schema === true || schema === undefined) return '<p class="type">any value</p>';
  if (schema === false) return '<p class="type">no value</p>';
  if (!schema.$ref) {
    return `<div class="schema">${typeLine(schema)}${prose(schema.description)}${facts(schema)}${schemaExamples(schema)}`
      + `${members(api, schema, chain)}${parts(api, schema, chain)}</div>`;
  }
  const name = schema.$ref.split("/").pop();
  const link = `<p class="ref">Schema <a href="#${componentAnchor(schema.$ref)}">${escapeHtml(name)}</a></p>`;
  const own = omit(schema, "$ref");
  const here = Object.keys(own).length ? schemaHtml(api, own, chain) : "";
  if (chain.includes(schema.$ref)) return `<div class="schema">${link}${here}</div>`;
  return `<div class="schema">${here}${link}${schemaHtml(api, api.target(schema.$ref), [...chain, schema.$ref])}</div>`;
}

function mediaTypes(api, content) {
  return Object.entries(content ?? {}).map(([type, media]) => `<div class="media"><p class="media-type"><span class="label">Media type</span> `
    + `<code>${escapeHtml(type)}</code></p>${"schema" in media ? schemaHtml(api, media.schema) : ""}${examples(api, media)}</div>`).join("");
}

function parameter(api, node) {
  const p = api.resolve(node);
  const mark = p.required ? ' <span class="required">required</span>' : "";
  const where = `<span class="where">in ${escapeHtml(p.in)}</span>`;
  return `<li class="parameter"><p class="member-name"><code>${escapeHtml(p.name)}</code> ${where}${mark}</p>${prose(p.description)}`
    + `${"schema" in p ? schemaHtml(api, p.schema) : ""}${mediaTypes(api, p.content)}${examples(api, p)}</li>`;
}

function header(api, name, node) {
  const h = api.resolve(node);
  const mark = h.required ? ' <span class="required">required</span>' : "";
  return `<li class="header"><p class="member-name"><code>${escapeHtml(name)}</code>${mark}</p>${prose(h.description)}`
    + `${"schema" in h ? schemaHtml(api, h.schema) : ""}${mediaTypes(api, h.content)}${examples(api, h)}</li>`;
}

function headers(api, map) {
  const entries = Object.entries(map ?? {});
  if (entries.length === 0) return "";
  return `<h5>Headers</h5><ul class="headers">${entries.map(([name, node]) => header(api, name, node)).join("")}</ul>`;
}

function responseBody(api, node) {
  const r = api.resolve(node);
  return `${prose(r.description)}${headers(api, r.headers)}${mediaTypes(api, r.content)}`;
}

function response(api, status, node) {
  return `<div class="response" data-status="${escapeHtml(status)}"><h4><span class="status">${escapeHtml(status)}</span></h4>`
    + `${responseBody(api, node)}</div>`;
}

function requestBody(api, node) {
  if (!node) return "";
  const body = api.resolve(node);
  const mark = body.required ? ' <span class="required">required</span>' : "";
  return `<h3>Request body${mark}</h3>${prose(body.description)}${mediaTypes(api, body.content)}`;
}

// The path's parameters with the operation's own, which win for the same name and place.
function parametersOf(api, pathItem, operation) {
  const byPlace = new Map();
  for (const node of [...(pathItem.parameters ?? []), ...(operation.parameters ?? [])]) {
    const p = api.resolve(node);
    byPlace.set(`${p.in} ${p.name}`, node);
  }
  const list = [...byPlace.values()].map((node) => parameter(api, node)).join("");
  return list ? `<h3>Parameters</h3><ul class="parameters">${list}</ul>` : "";
}

function operationFacts(operation) {
  const rows = [];
  if (operation.operationId) rows.push(["operationId", `<code>${escapeHtml(operation.operationId)}</code>`]);
  if (operation.tags?.length) rows.push(["tags", operation.tags.map(escapeHtml).join(", ")]);
  if (operation.deprecated) rows.push(["deprecated", "yes"]);
  if (operation.security) rows.push(["security", literal(operation.security)]);
  if (rows.length === 0) return "";
  return `<dl class="facts">${rows.map(([name, value]) => `<dt>${name}</dt><dd>${value}</dd>`).join("")}</dl>`;
}

function externalDocs(docs) {
  return docs ? `<p class="external">See <code>${escapeHtml(docs.url)}</code></p>${prose(docs.description)}` : "";
}

function operationHtml(api, op) {
  const { method, path, pathItem, operation, id } = op;
  const responses = Object.entries(operation.responses ?? {}).map(([status, node]) => response(api, status, node)).join("");
  return `<section class="operation" id="${id}" data-operation="${escapeHtml(`${method.toUpperCase()} ${path}`)}">`
    + `<h2><span class="method method-${method}">${method.toUpperCase()}</span> <code class="path">${escapeHtml(path)}</code></h2>`
    + `${operation.summary ? `<p class="summary">${escapeHtml(operation.summary)}</p>` : ""}${operationFacts(operation)}`
    + `${prose(operation.description)}${externalDocs(operation.externalDocs)}${pathItemProse(pathItem)}`
    + `${parametersOf(api, pathItem, operation)}${requestBody(api, operation.requestBody)}<h3>Responses</h3>${responses}</section>`;
}

function pathItemProse(pathItem) {
  if (!pathItem.summary && !pathItem.description) return "";
  return `<div class="path-item"><p class="label">Every method of this path</p>`
    + `${pathItem.summary ? `<p>${escapeHtml(pathItem.summary)}</p>` : ""}${prose(pathItem.description)}</div>`;
}

function operationsOf(api, paths, prefix) {
  const list = [];
  for (const [path, node] of Object.entries(paths ?? {})) {
    const pathItem = api.resolve(node);
    for (const method of Object.keys(pathItem).filter((key) => METHODS.includes(key))) {
      list.push({ method, path, pathItem, operation: pathItem[method], id: anchor(prefix, `${method}-${path}`) });
    }
  }
  const ids = new Set(list.map((op) => op.id));
  if (ids.size !== list.length) throw new Error("two operations would have the same anchor");
  return list;
}

// The tags in the description's order, then those only operations name, then the untagged ones.
function groups(document, operations) {
  const tags = new Map((document.tags ?? []).map((tag) => [tag.name, { tag, operations: [] }]));
  const untagged = { tag: { name: "Other operations" }, operations: [] };
  for (const op of operations) {
    for (const name of op.operation.tags ?? []) {
      if (!tags.has(name)) tags.set(name, { tag: { name }, operations: [] });
      tags.get(name).operations.push(op);
    }
    if (!op.operation.tags?.length) untagged.operations.push(op);
  }
  return [...tags.values(), ...(untagged.operations.length ? [untagged] : [])];
}

function menuEntry(op) {
  const title = op.operation.summary ? ` ${escapeHtml(op.operation.summary)}` : "";
  return `<li><a href="#${op.id}"><span class="method method-${op.method}">${op.method.toUpperCase()}</span> `
    + `<code>${escapeHtml(op.path)}</code>${title}</a></li>`;
}

function menu(groupList, components) {
  const sections = groupList.map((group) => `<li><a href="#${anchor("tag", group.tag.name)}">${escapeHtml(group.tag.name)}</a>`
    + `<ul>${group.operations.map(menuEntry).join("")}</ul></li>`).join("");
  const shared = components.map(([kind, names]) => `<li><a href="#${anchor("component", kind)}">Shared ${escapeHtml(kind)}</a>`
    + `<ul>${names.map((name) => `<li><a href="#${anchor("component", `${kind}/${name}`)}">${escapeHtml(name)}</a></li>`).join("")}</ul></li>`).join("");
  return `<nav><p class="menu-title"><a href="#top">Contents</a></p><ul>${sections}${shared}</ul></nav>`;
}

// An operation is written once, under its first tag; the menu and its other tags link to it.
function tagSections(api, groupList) {
  const home = new Map();
  for (const group of groupList) for (const op of group.operations) if (!home.has(op.id)) home.set(op.id, group);
  return groupList.map((group) => {
    const written = group.operations.filter((op) => home.get(op.id) === group).map((op) => operationHtml(api, op)).join("");
    const elsewhere = group.operations.filter((op) => home.get(op.id) !== group).map(menuEntry).join("");
    return `<section class="tag" id="${anchor("tag", group.tag.name)}"><h1>${escapeHtml(group.tag.name)}</h1>${prose(group.tag.description)}`
      + `${externalDocs(group.tag.externalDocs)}${elsewhere ? `<p>Also in this group:</p><ul>${elsewhere}</ul>` : ""}${written}</section>`;
  }).join("");
}

function componentBody(api, kind, name, node) {
  const ref = `#/components/${kind}/${name}`;
  switch (kind) {
    case "schemas": return schemaHtml(api, { $ref: ref });
    case "responses": return responseBody(api, node);
    case "parameters": return `<ul class="parameters">${parameter(api, node)}</ul>`;
    case "requestBodies": return requestBody(api, node);
    case "headers": return `<ul class="headers">${header(api, name, node)}</ul>`;
    case "examples": return namedExample(api, name, node);
    case "pathItems": return operationsOf(api, { [name]: node }, anchor("component", kind)).map((op) => operationHtml(api, op)).join("");
    default: return sample(node);
  }
}

function componentSections(api, components) {
  return components.map(([kind, names]) => `<section class="components" id="${anchor("component", kind)}"><h1>Shared ${escapeHtml(kind)}</h1>`
    + names.map((name) => `<section class="component" id="${anchor("component", `${kind}/${name}`)}" data-component="${escapeHtml(`#/components/${kind}/${name}`)}">`
      + `<h2><code>${escapeHtml(name)}</code></h2>${componentBody(api, kind, name, api.document.components[kind][name])}</section>`).join("")
    + "</section>").join("");
}

function overview(document) {
  const info = document.info ?? {};
  const servers = (document.servers ?? []).map((server) => `<li><code>${escapeHtml(server.url)}</code>${prose(server.description)}</li>`).join("");
  const contact = info.contact ? `<p>Contact: ${escapeHtml([info.contact.name, info.contact.email, info.contact.url].filter(Boolean).join(", "))}</p>` : "";
  const license = info.license ? `<p>Licence: ${escapeHtml(info.license.name)}${info.license.url ? ` (${escapeHtml(info.license.url)})` : ""}</p>` : "";
  return `<header id="top"><h1>${escapeHtml(info.title ?? "API")} <span class="version">${escapeHtml(info.version ?? "")}</span></h1>`
    + `${info.summary ? `<p class="summary">${escapeHtml(info.summary)}</p>` : ""}${prose(info.description)}${contact}${license}`
    + `${externalDocs(document.externalDocs)}${servers ? `<h3>Servers</h3><ul class="servers">${servers}</ul>` : ""}</header>`;
}

const STYLE = `
body{margin:0;font:15px/1.45 system-ui,sans-serif;color:#1d2330;background:#fff}
nav{position:fixed;top:0;bottom:0;left:0;width:19rem;overflow:auto;padding:.5rem 1rem;background:#f3f4f7;border-right:1px solid #d8dbe2;font-size:13px}
nav ul{list-style:none;margin:0;padding-left:.6rem}nav a{color:#1d2330;text-decoration:none;display:block;padding:1px 0}
nav a:hover{text-decoration:underline}.menu-title{font-weight:600}
main{margin-left:21rem;padding:1rem 2rem 4rem;max-width:62rem}
h1{font-size:1.6rem;margin:2rem 0 .5rem;border-bottom:2px solid #d8dbe2}h2{font-size:1.2rem;margin:0 0 .4rem}
h3{font-size:1rem;margin:1rem 0 .3rem}h4{margin:.2rem 0}h5{margin:.6rem 0 .2rem;font-size:.9rem}
section.operation,section.component{border:1px solid #d8dbe2;border-radius:6px;padding:.8rem 1rem;margin:1rem 0}
.method{display:inline-block;min-width:4.2em;padding:0 .3em;border-radius:3px;color:#fff;background:#6b7280;font:600 12px/1.6 monospace;text-align:center}
.method-get{background:#2f7d4f}.method-post{background:#2459a8}.method-options{background:#7a5a12}
.summary{font-weight:600}.version{font-size:.9rem;color:#555}.label{color:#555;font-size:.85rem}
.status{font-family:monospace;font-size:1.05rem}.required{color:#a3261b;font-size:.8rem}.where{color:#555;font-size:.85rem}
.response{border-left:3px solid #2459a8;padding-left:.8rem;margin:.8rem 0}
.members,.headers,.parameters,.servers{list-style:none;padding-left:0;margin:.3rem 0}
.member,.header,.parameter{border-left:1px solid #d8dbe2;padding-left:.8rem;margin:.3rem 0}
.member-name{margin:.2rem 0}.part{margin:.4rem 0 .4rem .4rem}.type{margin:.1rem 0;font-family:monospace;color:#555}
.facts{display:grid;grid-template-columns:max-content auto;gap:.1rem .8rem;margin:.2rem 0}.facts dt{color:#555}.facts dd{margin:0}
pre.sample{white-space:pre-wrap;overflow-wrap:anywhere;background:#f6f7f9;border:1px solid #e3e5ea;padding:.5rem;margin:.2rem 0;font-size:13px}
code{font-family:monospace;overflow-wrap:anywhere}.prose p{margin:.3rem 0}
@media print{nav{display:none}main{margin:0}}
`;

function page(document) {
  const api = new Description(document);
  const operations = operationsOf(api, document.paths, "operation");
  const groupList = groups(document, operations);
  const components = Object.entries(document.components ?? {}).map(([kind, map]) => [kind, Object.keys(map)]);
  const title = escapeHtml(`${document.info?.title ?? "API"} reference`);
  return `<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n<meta name="viewport" content="width=device-width, initial-scale=1">\n`
    + `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">\n<title>${title}</title>\n`
    + `<style>${STYLE}</style>\n</head>\n<body>\n${menu(groupList, components)}\n<main>\n${overview(document)}\n`
    + `${tagSections(api, groupList)}\n${componentSections(api, components)}\n</main>\n</body>\n</html>\n`;
}

const [source, out] = process.argv.slice(2);
// The core schema: a date or a time in the description stays the text that was written.
writeFileSync(out, page(yaml.load(readFileSync(source, "utf8"), { schema: yaml.CORE_SCHEMA })));

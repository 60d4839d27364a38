// node static-page.mjs PAGE OUT: Redocly's page without its scripts. The page is rendered on the
// server already; its scripts only fetch Redoc from the internet and redraw the same page, so
// without them it opens whole on a till with no network, and nothing in it runs.
import { readFileSync, writeFileSync } from "node:fs";

const [page, out] = process.argv.slice(2);
const scripts = [
  /<script src="https:\/\/[^"]*\/redoc\.standalone\.js"><\/script>/,
  /\s*<script>\s*const __redoc_state = [\s\S]*?Redoc\.hydrate\([\s\S]*?<\/script>/,
];
let html = readFileSync(page, "utf8");
for (const script of scripts) {
  if (!script.test(html)) throw new Error(`${page} has no script matching ${script}`);
  html = html.replace(script, "");
}
if (/<script/i.test(html)) throw new Error(`${page} has a script left`);
writeFileSync(out, html);

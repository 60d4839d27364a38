// node inline-script.mjs PAGE SCRIPT OUT: PAGE with its Redoc <script src> replaced by SCRIPT's text.
import { readFileSync, writeFileSync } from "node:fs";

const [page, script, out] = process.argv.slice(2);
const html = readFileSync(page, "utf8");
const fetched = /<script src="https:\/\/[^"]*\/redoc\.standalone\.js"><\/script>/;
if (!fetched.test(html)) throw new Error(`${page} has no Redoc script to put inside`);
const text = readFileSync(script, "utf8");
if (text.includes("</script")) throw new Error(`${script} would end its own <script> element`);
writeFileSync(out, html.replace(fetched, () => `<script>${text}</script>`));

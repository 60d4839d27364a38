// node run.mjs BASE_URL IDEMPOTENCY_KEY: the compiled checkout against the program at BASE_URL; its
// report on standard output as one JSON line.
import { checkout } from "./checkout.mjs";

const [baseUrl, key] = process.argv.slice(2);
console.log(JSON.stringify(await checkout(baseUrl, key)));

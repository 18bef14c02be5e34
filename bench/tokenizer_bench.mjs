// Encodes one text with the npm cl100k_base encoders and prints one JSON line per encoder:
// {"name", "version", "tokens", "runs", "seconds", "tokens_per_second", "checksum"}.
//
//   node bench/tokenizer_bench.mjs <npm folder> <text file> [seconds per encoder]
//
// tiktoken is the reference encoder compiled to WebAssembly, js-tiktoken the pure JavaScript
// port. Special-token markers are encoded as plain text by both. The checksum (FNV-1a over the
// token ids) lets the caller compare the ids with its own.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";

const [npmDir, textFile, secondsArg] = process.argv.slice(2);
if (!npmDir || !textFile) {
  process.stderr.write("usage: tokenizer_bench.mjs <npm folder> <text file> [seconds]\n");
  process.exit(2);
}
const minSeconds = Number(secondsArg ?? 3);
const require = createRequire(path.join(path.resolve(npmDir), "package.json"));
const text = readFileSync(textFile, "utf8");

function checksum(tokens) {
  let hash = 0xcbf29ce484222325n;
  for (const id of tokens) {
    hash ^= BigInt(id);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, "0");
}

function measure(name, encode) {
  const manifest = path.join(path.resolve(npmDir), "node_modules", name, "package.json");
  const version = JSON.parse(readFileSync(manifest, "utf8")).version;
  const tokens = encode(text);  // warm-up run, also the ids to report
  let runs = 0;
  const start = process.hrtime.bigint();
  let seconds = 0;
  do {
    encode(text);
    runs++;
    seconds = Number(process.hrtime.bigint() - start) / 1e9;
  } while (seconds < minSeconds || runs < 2);
  const count = tokens.length;
  process.stdout.write(JSON.stringify({
    name, version, tokens: count, runs, seconds,
    tokens_per_second: (count * runs) / seconds, checksum: checksum(tokens),
  }) + "\n");
}

const { get_encoding } = require("tiktoken");
const wasm = get_encoding("cl100k_base");
measure("tiktoken", (t) => wasm.encode(t, [], []));
wasm.free();

const { getEncoding } = require("js-tiktoken");
const js = getEncoding("cl100k_base");
measure("js-tiktoken", (t) => js.encode(t, [], []));

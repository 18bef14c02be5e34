// Reference encoder for the tokenizer tests: runs the pinned npm package js-tiktoken over texts.
//
//   node cl100k_reference.mjs <npm folder> <rank file> <input.json>
//
// input.json: {"texts": [...], "window": W, "step": S}. Prints one JSON array with, per text,
// {"tokens": [...], "windows": [...]}: the token ids (special-token markers encoded as plain
// text) and the text of the token windows [i, min(i + W, n)) for i = 0, S, 2S, ... Windows are
// decoded from the tokens' bytes in the rank file by the WHATWG UTF-8 decoder with replacement
// (one U+FFFD per maximal invalid subpart, a leading U+FEFF kept), which is what Python's
// bytes.decode("utf-8", errors="replace") gives.
import { createRequire } from "node:module";
import { readFileSync } from "node:fs";
import path from "node:path";

const [npmDir, rankFile, inputFile] = process.argv.slice(2);
if (!npmDir || !rankFile || !inputFile) {
  process.stderr.write("usage: cl100k_reference.mjs <npm folder> <rank file> <input.json>\n");
  process.exit(2);
}
const require = createRequire(path.join(path.resolve(npmDir), "package.json"));
const { getEncoding } = require("js-tiktoken");
const encoding = getEncoding("cl100k_base");

const tokenBytes = [];
for (const line of readFileSync(rankFile, "utf8").split("\n")) {
  if (line === "") continue;
  const [token, rank] = line.split(" ");
  tokenBytes[Number(rank)] = Buffer.from(token, "base64");
}
const decoder = new TextDecoder("utf-8", { fatal: false, ignoreBOM: true });
const input = JSON.parse(readFileSync(inputFile, "utf8"));

const results = input.texts.map((text) => {
  const tokens = encoding.encode(text, [], []);
  const windows = [];
  for (let i = 0; i < tokens.length; i += input.step) {
    const bytes = Buffer.concat(tokens.slice(i, i + input.window).map((id) => tokenBytes[id]));
    windows.push(decoder.decode(bytes));
  }
  return { tokens, windows };
});
process.stdout.write(JSON.stringify(results));

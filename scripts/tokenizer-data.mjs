// Converts js-tiktoken's cl100k_base rank data into the rank file the back end loads.
//
//   node scripts/tokenizer-data.mjs <npm folder> <output file>
//
// The package keeps the ranks as lines "<marker> <first rank> <base64 token> <base64 token> ...",
// where each token's rank is the first rank plus its position on the line. The output has one
// "<base64 token> <rank>" line per token, ordered by rank. The split pattern is checked against
// the one the C++ encoder compiles, so that a package whose vocabulary rules changed is refused.
import { createRequire } from "node:module";
import { writeFileSync, renameSync } from "node:fs";
import path from "node:path";

const EXPECTED_PATTERN =
  "('s|'S|'t|'T|'re|'rE|'Re|'RE|'ve|'vE|'Ve|'VE|'m|'M|'ll|'lL|'Ll|'LL|'d|'D)|" +
  "[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}{1,3}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|" +
  "\\s+(?!\\S)|\\s+";
const EXPECTED_COUNT = 100256;
const MAX_TOKEN_BYTES = 255;

function fail(message) {
  process.stderr.write(`tokenizer-data: ${message}\n`);
  process.exit(1);
}

const [npmDir, outFile] = process.argv.slice(2);
if (!npmDir || !outFile) fail("usage: tokenizer-data.mjs <npm folder> <output file>");

const require = createRequire(path.join(path.resolve(npmDir), "package.json"));
let data;
try {
  data = require("js-tiktoken/ranks/cl100k_base");
  data = data.default ?? data;
} catch (err) {
  fail(`cannot load js-tiktoken's cl100k_base ranks from ${npmDir}: ${err.message}`);
}
if (data.pat_str !== EXPECTED_PATTERN) fail("cl100k_base split pattern differs from the expected one");

const byRank = [];
const seen = new Set();
for (const line of String(data.bpe_ranks).split("\n")) {
  if (line === "") continue;
  const fields = line.split(" ");
  const first = Number(fields[1]);
  if (fields.length < 2 || !Number.isInteger(first) || first < 0) fail(`malformed rank line start: ${line.slice(0, 40)}`);
  for (let i = 2; i < fields.length; i++) {
    const token = fields[i];
    const bytes = Buffer.from(token, "base64");
    if (bytes.length === 0 || bytes.length > MAX_TOKEN_BYTES || bytes.toString("base64") !== token) {
      fail(`bad token ${JSON.stringify(token)}`);
    }
    const rank = first + i - 2;
    if (byRank[rank] !== undefined) fail(`rank ${rank} given twice`);
    if (seen.has(token)) fail(`token ${token} given twice`);
    seen.add(token);
    byRank[rank] = token;
  }
}
if (byRank.length !== EXPECTED_COUNT) fail(`expected ${EXPECTED_COUNT} ranks, found ${byRank.length}`);
for (let rank = 0; rank < byRank.length; rank++) {
  if (byRank[rank] === undefined) fail(`rank ${rank} is missing`);
}

const lines = byRank.map((token, rank) => `${token} ${rank}\n`);
const temp = `${outFile}.tmp-${process.pid}`;
writeFileSync(temp, lines.join(""));
renameSync(temp, outFile);

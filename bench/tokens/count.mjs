// Counts the o200k tokens of texts for the benchmark: reads one JSON object
// per line, {"label": ..., "text": ...}, and prints "label<TAB>tokens" for each.
// The tokenizer lives only in this folder's packages, never in the server.
import readline from 'node:readline';

import { countTokens } from 'gpt-tokenizer/encoding/o200k_base';

for await (const line of readline.createInterface({ input: process.stdin })) {
  if (!line.trim()) continue;
  const { label, text } = JSON.parse(line);
  console.log(`${label}\t${countTokens(text)}`);
}

// Contract between the native side and the page: every French message the native build
// prints must be known to the translation table, exactly or by a whole-message pattern.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import test from "node:test";

import { messageMap, messagePatterns, translateMessageTo } from "../../src/i18n/translate-message.js";

const program = process.env.MIRL_PRINT_MESSAGES;
// Without the program there is nothing to compare; once it is named it must exist.
const skip = program ? false : "MIRL_PRINT_MESSAGES is not set (point it at the built print_messages program)";

test("every native French message has its English entry", { skip }, () => {
  assert.ok(existsSync(program), `MIRL_PRINT_MESSAGES points to ${program}, which does not exist`);
  const messages = JSON.parse(execFileSync(program, { encoding: "utf8", timeout: 30_000 }));
  assert.ok(Array.isArray(messages) && messages.length > 0, "the program printed no messages");
  for (const message of messages) {
    assert.equal(typeof message, "string");
    const exact = messageMap.has(message);
    const patterns = messagePatterns.filter(([pattern]) => pattern.test(message));
    assert.ok(
      exact || patterns.length > 0,
      `no entry of the translation table matches the native message ${JSON.stringify(message)}`,
    );
    assert.ok(!(exact && patterns.length > 0), `${JSON.stringify(message)} is both exact and a pattern`);
    const english = translateMessageTo(message, "en");
    assert.notEqual(english, message);
    if (exact) assert.equal(english, messageMap.get(message));
    else assert.equal(english, message.replace(patterns[0][0], patterns[0][1]));
  }
});

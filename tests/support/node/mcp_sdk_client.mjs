// Drives zanfold-mcp with the official MCP TypeScript SDK client through a scenario file.
//
// Environment:
//   ZANFOLD_MCP_BIN        the zanfold-mcp program to start (required)
//   ZANFOLD_MCP_SCENARIO   the scenario JSON file (required)
//   ZANFOLD_CONTROL_SOCK   handed to zanfold-mcp unchanged: the control server it talks to,
//                          a test's fake one or the real app's
//
// A scenario is {"tools": "<catalogue file, relative to the scenario>", "steps": [...]}. A step is
//   {"call": name, "arguments": {...}, "expect": {...}, "save": {"var": "member"}}
//   {"ping": true}
//   {"parallel": [step, ...]}            calls sent together, answered in any order
// "expect" may hold "isError" (boolean), "text" (exact), "text_match" (a regular expression) and
// "json" (the text parsed as JSON, compared with "$any" matching anything and "$name" a saved
// value). "arguments" may use "$name" as well. Members the driver does not know (such as the
// "request" line a fake server checks) are ignored.
//
// Prints one line per step and exits 1 when any check fails.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';

const program = process.env.ZANFOLD_MCP_BIN;
const scenarioPath = process.env.ZANFOLD_MCP_SCENARIO;
if (!program || !scenarioPath) {
  console.error('mcp_sdk_client: set ZANFOLD_MCP_BIN and ZANFOLD_MCP_SCENARIO');
  process.exit(2);
}
const scenario = JSON.parse(readFileSync(scenarioPath, 'utf8'));

const saved = {};
let failures = 0;

function report(label, check) {
  try {
    check();
    console.log(`ok ${label}`);
  } catch (error) {
    failures += 1;
    console.log(`FAIL ${label}: ${error.message}`);
  }
}

// Replaces "$name" strings by saved values, anywhere in a JSON value.
function substitute(value) {
  if (typeof value === 'string' && value.startsWith('$') && value !== '$any') {
    const name = value.slice(1);
    if (!(name in saved)) throw new Error(`no saved value ${value}`);
    return saved[name];
  }
  if (Array.isArray(value)) return value.map(substitute);
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, substitute(item)]));
  }
  return value;
}

function matches(expected, actual, where) {
  if (expected === '$any') return;
  if (Array.isArray(expected)) {
    assert.ok(Array.isArray(actual), `${where}: expected an array, got ${JSON.stringify(actual)}`);
    assert.equal(actual.length, expected.length, `${where}: array length`);
    expected.forEach((item, index) => matches(item, actual[index], `${where}[${index}]`));
    return;
  }
  if (expected !== null && typeof expected === 'object') {
    assert.ok(actual !== null && typeof actual === 'object' && !Array.isArray(actual),
      `${where}: expected an object, got ${JSON.stringify(actual)}`);
    assert.deepEqual(Object.keys(actual).sort(), Object.keys(expected).sort(), `${where}: members`);
    for (const key of Object.keys(expected)) matches(expected[key], actual[key], `${where}.${key}`);
    return;
  }
  assert.deepEqual(actual, expected, `${where}`);
}

function checkResult(step, result) {
  assert.ok(Array.isArray(result.content) && result.content.length === 1, 'one content item');
  assert.equal(result.content[0].type, 'text');
  const text = result.content[0].text;
  const expect = step.expect ?? {};
  if ('isError' in expect) assert.equal(result.isError, expect.isError, `isError for text ${JSON.stringify(text)}`);
  if ('text' in expect) assert.equal(text, substitute(expect.text));
  if ('text_match' in expect) assert.match(text, new RegExp(expect.text_match));
  if ('json' in expect) {
    const parsed = JSON.parse(text);
    matches(substitute(expect.json), parsed, 'result');
    // The text is the reply's data printed with a two-space indent (compared only without
    // fractions or exponents, which JavaScript prints differently).
    if (!/[0-9]\.[0-9]|[0-9][eE][+-]?[0-9]/.test(text)) assert.equal(text, JSON.stringify(parsed, null, 2), 'pretty printing');
  }
  for (const [name, memberName] of Object.entries(step.save ?? {})) saved[name] = JSON.parse(text)[memberName];
}

async function runStep(client, step, label) {
  if (step.ping) {
    const answer = await client.ping();
    report(`${label} ping`, () => assert.deepEqual(answer, {}));
    return;
  }
  if (step.parallel) {
    const results = await Promise.all(step.parallel.map((inner) => callTool(client, inner)));
    step.parallel.forEach((inner, index) =>
      report(`${label}.${index} ${inner.call}`, () => checkResult(inner, results[index])));
    return;
  }
  const result = await callTool(client, step);
  report(`${label} ${step.call}`, () => checkResult(step, result));
}

function callTool(client, step) {
  const request = { name: step.call };
  if ('arguments' in step) request.arguments = substitute(step.arguments);
  return client.callTool(request);
}

const transport = new StdioClientTransport({
  command: program,
  args: [],
  env: process.env.ZANFOLD_CONTROL_SOCK ? { ZANFOLD_CONTROL_SOCK: process.env.ZANFOLD_CONTROL_SOCK } : {},
  stderr: 'pipe',
});
let negotiatedVersion = null;
transport.setProtocolVersion = (version) => {
  negotiatedVersion = version;
};
let stderrText = '';
transport.stderr?.on('data', (chunk) => {
  stderrText += chunk;
});

const client = new Client({ name: 'zanfold-sdk-test', version: '0' });
try {
  await client.connect(transport);
  report('initialize', () => {
    assert.equal(negotiatedVersion, '2024-11-05');
    assert.deepEqual(client.getServerVersion(), { name: 'zanfold', version: '0.2.22' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  });

  const listed = await client.listTools();
  report('tools/list', () => {
    assert.equal(listed.nextCursor, undefined);
    if (scenario.tools) {
      const expected = JSON.parse(readFileSync(resolve(dirname(scenarioPath), scenario.tools), 'utf8'));
      assert.deepEqual(listed.tools, expected);
    } else {
      assert.equal(listed.tools.length, 8);
    }
  });

  for (const [index, step] of (scenario.steps ?? []).entries()) {
    await runStep(client, step, `step ${index}`);
  }
} catch (error) {
  failures += 1;
  console.log(`FAIL session: ${error.stack ?? error}`);
} finally {
  await client.close();
}
report('nothing on standard error', () => assert.equal(stderrText, ''));
process.exit(failures === 0 ? 0 : 1);

// The debug adapter's entry: one session on standard input and output,
// framed by transport.js. The adapter ends when its input closes, after a
// disconnect, and on SIGTERM (no handler: the signal ends the process at
// once, whatever it is doing).
'use strict';

const { VarlokDebugSession } = require('./adapter.js');
const { FrameReader, frame } = require('./transport.js');

const session = new VarlokDebugSession();
const out = process.stdout;
session.onDidSendMessage((message) => out.write(frame(message)));
session.on('done', () => process.exit(0));
out.on('error', () => process.exit(0));

const reader = new FrameReader(
  (message) => session.receive(message),
  (text) => process.stderr.write(`varlok-debug-adapter: ${text}\n`),
);
process.stdin.on('data', (chunk) => reader.push(chunk));
process.stdin.on('end', () => process.exit(0));
process.stdin.on('close', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));

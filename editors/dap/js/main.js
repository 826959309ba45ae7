// The debug adapter's entry: one session on standard input and output.
'use strict';

const { VarlokDebugSession } = require('./adapter.js');

VarlokDebugSession.run(VarlokDebugSession);

// The language server for varlok sources, on standard input and output.
//
// Every change of a document is compiled at once by the compiler's own core
// (WebAssembly, loaded from beside this script), and everything the server
// answers comes from that compile: the error varlokc would print, the
// trees, slots and data words, and where each name is declared and used.
const {
  createConnection,
  ProposedFeatures,
  TextDocumentSyncKind,
  ResponseError,
  ErrorCodes,
  AbstractMessageReader,
  StreamMessageWriter,
} = require('vscode-languageserver/node');
const { createReader } = require('./frames.js');
const { Documents } = require('./documents.js');
const { loadCore } = require('./core.js');
const { Analysis } = require('./analysis.js');
const { diagnosticsOf } = require('./diagnostics.js');
const { hoverAt } = require('./hover.js');
const nav = require('./navigation.js');
const { completionsAt } = require('./completion.js');
const { semanticTokens, LEGEND } = require('./semantic_tokens.js');

// Frames are read by our own reader, which logs and skips what it cannot
// read (frames.js); it reads only once the connection listens.
function logError(message) {
  connection.console.error(message);
}
const connection = createConnection(
  ProposedFeatures.all,
  createReader(AbstractMessageReader, process.stdin, logError),
  new StreamMessageWriter(process.stdout),
);
// Standard output carries the protocol: the console writes to the log.
console.log = (...args) => connection.console.log(args.join(' '));
console.info = console.log;
console.warn = (...args) => connection.console.warn(args.join(' '));
console.error = (...args) => logError(args.join(' '));
// A fault of one answer is logged; the server goes on with the next.
process.on('uncaughtException', (e) => logError(`the language server failed: ${e.stack ?? e}`));
process.on('unhandledRejection', (e) => logError(`the language server failed: ${e?.stack ?? e}`));
const coreDir = process.env.VARLOK_LSP_CORE_DIR || __dirname;
const corePromise = loadCore(coreDir);
const analyses = new Map(); // uri -> { document, analysis }

async function analysisOf(document) {
  const known = analyses.get(document.uri);
  if (known && known.document === document) return known.analysis;
  const analysis = new Analysis(await corePromise, document);
  // What was compiled of a document closed meanwhile is not kept.
  if (documents.get(document.uri) === document) analyses.set(document.uri, { document, analysis });
  return analysis;
}

async function withDocument(params, answer) {
  const document = documents.of(params);
  if (!document) return null;
  const analysis = await analysisOf(document);
  return answer(analysis, document);
}

function offsetOf(analysis, position) {
  const ok = (v) => Number.isSafeInteger(v) && v >= 0;
  if (!position || !ok(position.line) || !ok(position.character)) {
    throw new ResponseError(ErrorCodes.InvalidParams, 'a position is a line and a character, counted from 0');
  }
  return analysis.map.byteAt(position);
}

connection.onInitialize(() => ({
  capabilities: {
    textDocumentSync: TextDocumentSyncKind.Incremental,
    hoverProvider: true,
    definitionProvider: true,
    referencesProvider: true,
    renameProvider: { prepareProvider: true },
    documentSymbolProvider: true,
    completionProvider: { triggerCharacters: ['(', ' '] },
    semanticTokensProvider: { legend: LEGEND, full: true },
    foldingRangeProvider: true,
  },
  serverInfo: { name: 'varlok-language-server', version: '0.1.0' },
}));

async function publish(document) {
  const analysis = await analysisOf(document);
  // A later change may have come in while the core was loading.
  if (documents.get(document.uri) !== document) return;
  connection.sendDiagnostics({ uri: document.uri, version: document.version, diagnostics: diagnosticsOf(analysis) });
}

const documents = new Documents({
  onChange: (document) => publish(document).catch((e) => logError(`diagnostics of ${document.uri} failed: ${e.stack ?? e}`)),
  onClose: (uri) => {
    analyses.delete(uri);
    connection.sendDiagnostics({ uri, diagnostics: [] });
  },
  log: logError,
});

// The session ends when the client closes standard input, as the
// protocol's exit notification ends it.
let shutdown = false;
connection.onShutdown(() => {
  shutdown = true;
});
process.stdin.on('end', () => process.exit(shutdown ? 0 : 1));

connection.onHover((params) => withDocument(params, (a) => hoverAt(a, offsetOf(a, params.position))));

connection.onDefinition((params) =>
  withDocument(params, (a, d) => nav.definitionAt(a, d.uri, offsetOf(a, params.position))),
);

connection.onReferences((params) =>
  withDocument(params, (a, d) =>
    nav.referencesAt(a, d.uri, offsetOf(a, params.position), params.context?.includeDeclaration ?? true),
  ),
);

connection.onPrepareRename((params) =>
  withDocument(params, (a) => {
    const target = nav.renameTarget(a, offsetOf(a, params.position));
    if (target.error) throw new ResponseError(ErrorCodes.InvalidRequest, target.error);
    return { range: a.map.range(target.name.span), placeholder: target.name.name };
  }),
);

connection.onRenameRequest((params) =>
  withDocument(params, (a, d) => {
    const result = nav.renameEdits(a, d.uri, offsetOf(a, params.position), params.newName);
    if (result.error) throw new ResponseError(ErrorCodes.InvalidRequest, result.error);
    return result.edit;
  }),
);

connection.onDocumentSymbol((params) => withDocument(params, (a) => nav.documentSymbols(a)));

connection.onCompletion((params) => withDocument(params, (a) => completionsAt(a, offsetOf(a, params.position))));

connection.languages.semanticTokens.on((params) => withDocument(params, (a) => semanticTokens(a)) ?? { data: [] });

connection.onFoldingRanges((params) => withDocument(params, (a) => nav.foldingRanges(a)));

documents.listen(connection);
connection.listen();

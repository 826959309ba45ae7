// The language server for varlok sources, on standard input and output.
//
// Every change of a document is compiled at once by the compiler's own core
// (WebAssembly, loaded from beside this script), and everything the server
// answers comes from that compile: the error varlokc would print, the
// trees, slots and data words, and where each name is declared and used.
const {
  createConnection,
  ProposedFeatures,
  TextDocuments,
  TextDocumentSyncKind,
  ResponseError,
  ErrorCodes,
} = require('vscode-languageserver/node');
const { TextDocument } = require('vscode-languageserver-textdocument');
const { loadCore } = require('./core.js');
const { Analysis } = require('./analysis.js');
const { diagnosticsOf } = require('./diagnostics.js');
const { hoverAt } = require('./hover.js');
const nav = require('./navigation.js');
const { completionsAt } = require('./completion.js');
const { semanticTokens, LEGEND } = require('./semantic_tokens.js');

const connection = createConnection(ProposedFeatures.all, process.stdin, process.stdout);
const documents = new TextDocuments(TextDocument);
const coreDir = process.env.VARLOK_LSP_CORE_DIR || __dirname;
const corePromise = loadCore(coreDir);
const analyses = new Map(); // uri -> { version, analysis }

async function analysisOf(document) {
  const known = analyses.get(document.uri);
  if (known && known.version === document.version) return known.analysis;
  const analysis = new Analysis(await corePromise, document);
  analyses.set(document.uri, { version: document.version, analysis });
  return analysis;
}

async function withDocument(params, answer) {
  const document = documents.get(params.textDocument.uri);
  if (!document) return null;
  const analysis = await analysisOf(document);
  return answer(analysis, document);
}

function offsetOf(analysis, position) {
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

documents.onDidChangeContent(async (change) => {
  const document = change.document;
  const analysis = await analysisOf(document);
  // A later change may have come in while the core was loading.
  if (documents.get(document.uri)?.version !== document.version) return;
  connection.sendDiagnostics({ uri: document.uri, version: document.version, diagnostics: diagnosticsOf(analysis) });
});

documents.onDidClose((event) => {
  analyses.delete(event.document.uri);
  connection.sendDiagnostics({ uri: event.document.uri, diagnostics: [] });
});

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

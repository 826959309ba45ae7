// The compile error as varlokc prints it, placed on its line: on the span of
// the token the compiler read last when that token lies on the error's line,
// else on the whole line.

function diagnosticsOf(analysis) {
  const error = analysis.result.error;
  if (!error) return [];
  const map = analysis.map;
  const line = map.lineRange(error.line);
  const onLine = error.end > error.start && error.start >= line[0] && error.start <= line[1];
  const span = onLine ? [error.start, Math.min(error.end, Math.max(line[1], error.start + 1))] : line;
  return [
    {
      range: map.range(span),
      severity: 1,
      source: 'varlokc',
      message: `error: ${error.message} at line ${error.line}`,
    },
  ];
}

module.exports = { diagnosticsOf };

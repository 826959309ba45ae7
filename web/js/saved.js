// The program and its standard input kept in the browser's local storage,
// so that a reload opens the page as it was left. Both are kept as exact
// bytes (base64). A browser that refuses the storage (private windows,
// a full quota) only loses this convenience.

const KEY = 'varlok-playground:program';

function toBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function fromBase64(text) {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

export function saveProgram(source, input) {
  try {
    localStorage.setItem(KEY, JSON.stringify({ source: toBase64(source), input: toBase64(input) }));
    return true;
  } catch {
    return false;
  }
}

// {source, input} as bytes, or null when nothing (readable) is kept.
export function savedProgram() {
  try {
    const kept = JSON.parse(localStorage.getItem(KEY));
    if (!kept || typeof kept.source !== 'string' || typeof kept.input !== 'string') return null;
    return { source: fromBase64(kept.source), input: fromBase64(kept.input) };
  } catch {
    return null;
  }
}

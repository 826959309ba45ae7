// Share links: the program and its standard input, deflated and written in
// base64url into the page's fragment (#p=...), so that a link opens them.

function toBase64Url(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64Url(text) {
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  const raw = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
  return Uint8Array.from(raw, (c) => c.charCodeAt(0));
}

async function through(stream, bytes) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

// The fragment for a program (bytes) and its input (bytes).
export async function encodeShare(source, input) {
  const header = new TextEncoder().encode(`${source.length}\n`);
  const all = new Uint8Array(header.length + source.length + input.length);
  all.set(header, 0);
  all.set(source, header.length);
  all.set(input, header.length + source.length);
  return `#p=${toBase64Url(await through(new CompressionStream('deflate-raw'), all))}`;
}

// {source, input} from a fragment, or null when it is no share link;
// throws when it is one that is damaged (cut short, or changed).
export async function decodeShare(hash) {
  if (!hash.startsWith('#p=')) return null;
  const m = /^#p=([A-Za-z0-9_-]+)$/.exec(hash);
  if (!m) throw new Error('it holds characters a link of this page never has');
  let all;
  try {
    all = await through(new DecompressionStream('deflate-raw'), fromBase64Url(m[1]));
  } catch {
    throw new Error('it does not unpack');
  }
  const newline = all.indexOf(10);
  const length = newline < 0 ? NaN : Number(new TextDecoder().decode(all.subarray(0, newline)));
  if (!Number.isInteger(length) || newline + 1 + length > all.length) throw new Error('what it unpacks to is not a program and its input');
  return {
    source: all.subarray(newline + 1, newline + 1 + length),
    input: all.subarray(newline + 1 + length),
  };
}

'use strict';
/* Which version the page picks by default for songs with more than one, counted with the page's
 * own logic on a home's library:
 *
 *   HOME=/tmp/home build/tools/inspect/vantrel-inspect library > /tmp/library.json
 *   node bench/page/default_versions.js /tmp/library.json [logic.js to use instead of the page's]
 *
 * Prints the multi-version songs and how many of them default to an acapella, an instrumental,
 * another part of a song (transition, quick hit, skit) or a radio or short edit, without and with
 * the clean-only switch. A part is counted by the words of its picked title, the same for any
 * logic.js given, so an older page can be measured against the same library. */
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const [libraryFile, logicFile] = process.argv.slice(2);
if (!libraryFile) {
  process.stderr.write('usage: node default_versions.js LIBRARY.json [logic.js]\n');
  process.exit(2);
}
const logic = fs.readFileSync(logicFile || path.join(__dirname, '..', '..', 'page', 'logic.js'), 'utf8');
const ctx = vm.createContext({ console, performance, localStorage: null });
vm.runInContext('var window = globalThis;', ctx);
vm.runInContext(logic, ctx, { filename: 'logic.js' });
ctx.__doc = JSON.parse(fs.readFileSync(libraryFile, 'utf8'));
vm.runInContext('buildLibrary(__doc)', ctx);

// The tag words of a picked title: the words of its brackets and of what follows a dash.
function tags(title) {
  let out = '';
  const re = /[([]([^)\]]*)[)\]]|\s[-\u2013\u2014]\s(.*)$/g;
  let m;
  while ((m = re.exec(title.toLowerCase())) !== null) out += ' ' + (m[1] !== undefined ? m[1] : m[2]);
  return out;
}
const KINDS = [
  ['acapella', /\b(?:a ?cc?app?ella|acap)\b/],
  ['instrumental', /\b(?:instrumental|inst)\b/],
  ['other part', /\b(?:transition|quick ?hit|skit|snip|snippet|interlude)\b/],
  ['radio or short edit', /\b(?:radio|short|single) (?:edit|mix|version)\b|\bshort\b/],
];

for (const clean of [false, true]) {
  const counts = Object.fromEntries(KINDS.map(([k]) => [k, 0]));
  let songs = 0;
  ctx.__clean = clean;
  vm.runInContext('S.clean = __clean; S.entries.forEach(function (e) { e.pc0 = e.pc1 = undefined; })', ctx);
  for (const e of ctx.S.entries) {
    if (e.copies.length < 2) continue;
    songs++;
    const c = ctx.pick(e);
    if (!c) continue;
    const t = tags(c[0]);
    const kind = KINDS.find(([, re]) => re.test(t));
    if (kind) counts[kind[0]]++;
  }
  const parts = KINDS.map(([k]) => `${counts[k]} ${k}`).join(', ');
  console.log(`${clean ? 'clean only' : 'every version'}: ${songs} multi-version songs; default is ${parts}`);
}

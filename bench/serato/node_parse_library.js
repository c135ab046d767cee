// A plain Node.js reader of database V2 building the same library document, to compare the
// whole `vantrel-inspect library` process against: node node_parse_library.js FILE > out.json
const fs = require('fs');
const file = process.argv[2];
const buf = fs.readFileSync(file);
const TEXT = new Set(['tsng', 'tart', 'tgen', 'tbpm', 'tkey', 'ttyr', 'tadd', 'pfil', 'tlen']);
const decodeText = (b) => {
  if (b.length % 2) return '';
  const s = Buffer.from(b).swap16().toString('utf16le').replace(/^\0+|\0+$/g, '');
  return /[\uD800-\uDFFF]/.test(s.replace(/[\uD800-\uDBFF][\uDC00-\uDFFF]/g, '')) ? '' : s;
};
const tracks = [];
let sawPlays = false;
for (let off = 0; buf.length - off >= 8;) {
  const tag = buf.toString('latin1', off, off + 4), len = buf.readUInt32BE(off + 4), end = off + 8 + len;
  if (end > buf.length) break;
  if (tag === 'otrk') {
    const t = {};
    for (let f = off + 8; end - f >= 8;) {
      const ft = buf.toString('latin1', f, f + 4), fl = buf.readUInt32BE(f + 4), fe = f + 8 + fl;
      if (fe > end) break;
      const p = buf.subarray(f + 8, fe);
      if (TEXT.has(ft)) t[ft] = ft === 'pfil' ? decodeText(p).split('/').pop() : decodeText(p);
      else if (ft === 'utpc' || ft === 'uadd') {
        let v = 0n;
        for (const x of p.subarray(0, 8)) v = (v << 8n) | BigInt(x);
        t[ft] = Number(p.length >= 8 ? BigInt.asIntN(64, v) : v);
        if (ft === 'utpc') sawPlays = true;
      } else if ((ft === 'bmis' || ft === 'bply') && p.length) t[ft] = p[0];
      f = fe;
    }
    tracks.push(t);
  }
  off = end;
}
const mtime = Math.round(fs.statSync(file).mtimeMs / 1000);
process.stdout.write(JSON.stringify({ mtime, sawPlays, tracks }) + '\n');

#!/usr/bin/env python3
"""Writes the small seed corpus of the fuzz targets: made-up library and session files,
whole and damaged. Run from this folder; the output is committed."""
import os
import struct


def chunk(tag, payload):
    return (tag.encode("latin-1") if isinstance(tag, str) else struct.pack(">I", tag)) + struct.pack(">I", len(payload)) + payload


def text(s, nul=False):
    return s.encode("utf-16-be") + (b"\0\0" if nul else b"")


def track(title, artist, path, plays=None, extra=b""):
    fields = chunk("ttyp", text("mp3")) + chunk("pfil", text(path)) + chunk("tsng", text(title, True))
    fields += chunk("tart", text(artist)) + chunk("tbpm", text("124.00")) + chunk("tkey", text("4A"))
    fields += chunk("uadd", struct.pack(">I", 1600000000)) + chunk("bmis", b"\0") + chunk("bply", b"\1")
    if plays is not None:
        fields += chunk("utpc", struct.pack(">I", plays))
    return chunk("otrk", fields + extra)


def entry(row, title, deck, start, end, played=1, width=8):
    w = ">Q" if width == 8 else ">I"
    f = chunk(1, struct.pack(">I", row)) + chunk(6, text(title, True)) + chunk(7, text("Artist"))
    f += chunk(28, struct.pack(w, start)) + chunk(29, struct.pack(w, end)) + chunk(31, struct.pack(">I", deck))
    f += chunk(45, struct.pack(w, max(0, end - start))) + chunk(50, bytes([played]))
    return chunk("oent", chunk("adat", f))


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


lib = "corpus/library"
vrsn = chunk("vrsn", text("2.0/Serato Scratch LIVE Database"))
whole = vrsn + track("Blue Monday", "New Order", "Users/dj/Music/a.mp3", 3) + track(
    "Café del Mar (Extended Mix)", "Energy 52", "Users/dj/Music/Électro/b.flac") + track(
    "東京", "Artist feat. Other", "c.mp3", 0, chunk("tsng", text("Again")))
write(lib, "whole", whole)
write(lib, "truncated", whole[: len(whole) - 17])
write(lib, "empty_track", vrsn + chunk("otrk", b"") + chunk("otrk", b"\1\2\3"))
write(lib, "bad_text", vrsn + chunk("otrk", chunk("tsng", b"\xd8\x00") + chunk("tart", b"\0a\0") + chunk("pfil", text("x/\U0001F3A7.mp3"))))
write(lib, "escapes", vrsn + chunk("otrk", chunk("tsng", text('q"\\\n\x01\u2028'))))
write(lib, "integers", chunk("otrk", chunk("utpc", b"\xff" * 8) + chunk("uadd", b"") + chunk("bply", b"")))
write(lib, "overlong_field", chunk("otrk", chunk("tsng", text("ok"))[:-2] + b"tart\0\0\0\x50"))
write(lib, "tiny", b"otr")

ses = "corpus/session"
svrsn = chunk("vrsn", text("1.0/Serato Scratch LIVE Review"))
entries = [entry(1, "First", 1, 1600000000, 1600000300), entry(2, "Second", 2, 1600000200, 0, 0), entry(3, "Third", 1, 1600000400, 1600000600)]
write(ses, "whole", svrsn + b"".join(entries))
write(ses, "duplicated", svrsn + b"".join(entries) + b"".join(entries))
write(ses, "four_byte_times", svrsn + entry(7, "Old", 1, 1376000000, 1376000200, 1, 4))
write(ses, "truncated", (svrsn + b"".join(entries))[:-11])
write(ses, "padding", svrsn + entries[0] + b"\0" * 64 + b"junk")
write(ses, "no_title", svrsn + chunk("oent", chunk("adat", chunk(28, b"\0\0\0\1"))))
write(ses, "tiny", b"oen")

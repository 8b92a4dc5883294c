#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: a few small inputs each, the good forms and a few near
misses. The binary ones come from the same encoders as the archive fixtures (zlib, bz2, lzma, 7zz, zstd).

usage: make_seeds.py CORPUS_DIR        (the tree keeps its output in tests/fuzz/corpus)
"""
import bz2
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
import make_archives as ma  # noqa: E402

METHOD_INDEX = {ma.STORED: 0, ma.DEFLATE: 1, ma.DEFLATE64: 2, ma.BZIP2: 3, ma.LZMA: 4, ma.ZSTD: 5, ma.XZ: 6}


def content():
    rnd = random.Random(6)
    text = b"".join(b"line %d of the game data\n" % i for i in range(120))
    return text + rnd.randbytes(200) + text[:500]


def raw_entry(method, data, tmp):
    """The compressed bytes of `data` as a ZIP entry of `method` holds them, from a real encoder."""
    if method == ma.STORED:
        return data
    if method == ma.DEFLATE:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    if method == ma.BZIP2:
        return bz2.compress(data, 9)
    if method == ma.ZSTD:
        return ma.zstd_bytes(data)
    path = os.path.join(tmp, "entry.zip")
    if method == ma.LZMA:
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_LZMA) as z:
            z.writestr("x", data)
    else:
        stage = os.path.join(tmp, "stage")
        os.makedirs(stage, exist_ok=True)
        with open(os.path.join(stage, "x"), "wb") as f:
            f.write(data)
        if os.path.exists(path):
            os.remove(path)
        ma.run(["7zz", "a", "-tzip", "-mm=" + {ma.DEFLATE64: "Deflate64", ma.XZ: "XZ"}[method], "-mx=9",
                os.path.abspath(path), "x"], cwd=stage)
    found, packed = ma.raw_entry_data(path)
    assert found == method, (found, method)
    return packed


def crafted_deflate64():
    """Fixed-code blocks reaching what only Deflate64 has: length code 285 with 16 extra bits and the
    distance codes 30 and 31, built up from a few literals so that the stream stays small."""
    w, out = ma.BitWriter(), bytearray()
    ma.stored_block(w, out, b"stored bytes, then ", final=False)
    w.bits(1, 1)
    w.bits(1, 2)
    for b in b"Deflate64":
        ma.fixed_literal(w, b)
        out.append(b)
    ma.fixed_match(w, out, 50000, 9)  # code 285: an overlapping copy far longer than 258
    ma.fixed_match(w, out, 300, 33000)  # distance code 30
    ma.fixed_match(w, out, 70, 49200, use_285=True)  # distance code 31
    ma.fixed_literal(w, 256)
    return w.done()


def write(dir_, name, data):
    os.makedirs(dir_, exist_ok=True)
    with open(os.path.join(dir_, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def text_seeds(out):
    d = os.path.join(out, "manifest")
    write(d, "plain.json", '{"version":"1.2.3","files":[{"path":"Tessaride.exe","hash":"9F86D081884C7D659A2FEAA0C55A'
                           'D015A3BF4F1B2B0B822CD15D6C15B0F00A08","size":1048576},{"path":"data/a.pak","hash":"e3b0",'
                           '"size":0}]}')
    write(d, "array_form.json", '["7",[["a","h",1],{"size":18446744073709551615,"hash":"","path":"b/c"}]]\n')
    write(d, "extra_keys_escapes.json", '{"extra":{"a":[1,{"b":null}],"c":-0.5e3},"version":"a\\"\\\\\\u00e9\\ud83d'
                                        '\\ude00","files":[{"size":7,"x":true,"hash":"h","path":"\\u0436/\\t"}]}')
    write(d, "duplicate_key.json", '{"version":"1","files":[],"version":"2"}')
    write(d, "size_fraction.json", '{"version":"1","files":[{"path":"a","hash":"h","size":1.0}]}')

    d = os.path.join(out, "cache")
    write(d, "pretty.json", """[
  {
    "path": "Tessaride.exe",
    "hash": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
    "size": 1048576,
    "modified": {
      "secs_since_epoch": 1700000000,
      "nanos_since_epoch": 123456700
    }
  },
  {
    "path": "data/ж.pak",
    "hash": "E3B0",
    "size": 0,
    "modified": {
      "secs_since_epoch": 0,
      "nanos_since_epoch": 0
    }
  }
]""")
    write(d, "array_forms.json", '[["a","h",1,[1700000000,999999999]],{"modified":{"nanos_since_epoch":4294967295,'
                                 '"secs_since_epoch":922337203685},"size":2,"hash":"h","path":"b","extra":[null]}]\n')
    write(d, "empty.json", "[]")
    write(d, "too_late.json", '[{"path":"a","hash":"h","size":1,"modified":{"secs_since_epoch":18446744073709551615,'
                              '"nanos_since_epoch":0}}]')

    d = os.path.join(out, "api_response")
    write(d, "up_to_date.json", '{"msg":"success","Return":true,"ReturnCode":0,"version":"1.0.1"}')
    write(d, "manifest.json", '{"msg":"success update","Return":true,"ReturnCode":0,"version":"2.0","url":null,'
                              '"manifest_url":"https://files.example/m.json","base_url":"https://files.example/f/",'
                              '"Cash":5}')
    write(d, "failure.json", '{"ReturnCode":-2147483648,"Return":false,"msg":"\\u041e\\u0448\\u0438\\u0431\\u043a'
                             '\\u0430"}\r\n')
    write(d, "array_form.json", '["success install",true,2147483647,null,"https://files.example/game.zip",null,'
                                'null]')
    write(d, "return_a_string.json", '{"msg":"x","Return":"true","ReturnCode":0}')

    d = os.path.join(out, "bridge_message")
    write(d, "check_for_updates.json", '{"cmd":"check_for_updates","args":{"gameDirectory":"/home/p/Velmorra",'
                                       '"clientVersion":"0.0.0","isChecking":false}}')
    write(d, "plugin.json", '{"cmd":"plugin:event|listen","args":{"event":"update_status","handler":3,'
                            '"n":[1.5,-2,null]}}')
    write(d, "no_args.json", '{"cmd":"is_file_exist"}')
    write(d, "args_an_array.json", '{"cmd":"\\u0436","args":[1]}')

    d = os.path.join(out, "enclosed_name")
    for i, name in enumerate([b"a/b/c.txt", b"../x", b"a/../../x", b"c/d/../e.txt", b"C:/x", b"\\\\srv\\share\\x",
                              b"a\\.\\b\\..\\c", b"ok\x00/x", b"./h/", b"caf\xc3\xa9//./.."]):
        write(d, "name%d" % i, name)

    d = os.path.join(out, "body_text")
    write(d, "no_charset", "text/plain\n\u041f\u0440\u0438\u0432\u0435\u0442, <b>world</b>".encode())
    write(d, "windows_1251", b"text/html; charset=windows-1251\n\xcf\xf0\xe8\xe2\xe5\xf2")
    write(d, "quoted_koi8", b'text/html;Charset="KOI8-R"; q=1\n\xf0\xd2\xc9\xd7\xc5\xd4')
    write(d, "utf16_bom", b"text/html; charset=utf-8\n\xff\xfeh\x00i\x00\x16\x04")
    write(d, "utf16be", b"text/plain; charset=UTF-16BE\n\x00h\x00i\x04\x16\xd8")
    write(d, "ucs4", b"text/plain; charset=ucs-4\n\x00\x00\x00A\x00\x00\x04\x16")
    write(d, "broken_utf8", b"\nok \xd0 \xff \xe2\x82")


def binary_seeds(out, tmp):
    data = content()

    d = os.path.join(out, "deflate64")
    write(d, "crafted", bytes([0]) + crafted_deflate64())
    write(d, "7zz_in_pieces", bytes([5]) + raw_entry(ma.DEFLATE64, data, tmp))
    write(d, "7zz_bytes", bytes([8]) + raw_entry(ma.DEFLATE64, data, tmp))

    d = os.path.join(out, "entry_decoders")
    for i, method in enumerate([ma.STORED, ma.DEFLATE, ma.DEFLATE64, ma.BZIP2, ma.LZMA, ma.ZSTD, ma.XZ]):
        head = bytes([METHOD_INDEX[method], 1 + 3 * i]) + struct.pack("<I", len(data))
        write(d, "method%d" % method, head + raw_entry(method, data, tmp))
    stage = os.path.join(tmp, "eos")
    os.makedirs(stage)
    with open(os.path.join(stage, "x"), "wb") as f:
        f.write(data)
    ma.run(["7zz", "a", "-tzip", "-mm=LZMA:eos=off", os.path.abspath(os.path.join(tmp, "eos.zip")), "x"], cwd=stage)
    write(d, "lzma_without_end_marker", bytes([METHOD_INDEX[ma.LZMA], 6]) + struct.pack("<I", len(data)) +
          ma.raw_entry_data(os.path.join(tmp, "eos.zip"))[1])
    # A Huffman code that zlib refuses and ISA-L's inflater takes.
    write(d, "deflate_incomplete_code", bytes([METHOD_INDEX[ma.DEFLATE], 3]) + struct.pack("<I", 4) +
          ma.incomplete_code_deflate())

    d = os.path.join(out, "unzip")
    os.makedirs(d)
    small = b"hello, game folder\n" * 50
    ma.write_raw_zip(os.path.join(d, "folders.zip"),
                     [ma.stored("data/", b""), ma.stored("data/sub/a.txt", small), ma.deflated("b.txt", small),
                      ma.stored("empty.txt", b"")])
    ma.write_raw_zip(os.path.join(d, "methods.zip"),
                     [ma.Raw("m%d.bin" % m, raw_entry(m, small, tmp), m, crc=zlib.crc32(small), size=len(small))
                      for m in (ma.DEFLATE64, ma.BZIP2, ma.LZMA, ma.ZSTD, ma.XZ)])
    ma.write_raw_zip(os.path.join(d, "climbing_names.zip"),
                     [ma.stored("one.txt", b"1"), ma.stored("../two.txt", b"2"), ma.stored("a\\..\\..\\x", b"3"),
                      ma.stored("/abs", b"4"), ma.stored("C:x", b"5"), ma.stored("c/./d/../e.txt", b"6")])
    ma.write_raw_zip(os.path.join(d, "nul_name.zip"), [ma.stored(b"nul\x00name.txt", b"n"), ma.stored("ok.txt", b"o")])
    ma.write_raw_zip(os.path.join(d, "link_entry.zip"),
                     [ma.stored("pointer", b"../../outside", external=(0o120777 << 16), made_by=0x031E),
                      ma.stored("pointer/x.txt", b"through the link?")])
    ma.write_raw_zip(os.path.join(d, "cp437_and_utf8.zip"),
                     [ma.stored(b"caf\x82.txt", b"cp437"), ma.stored("\u017c\u00f3\u0142w.txt".encode(), b"u",
                                                                    flags=0x800)])
    ma.write_raw_zip(os.path.join(d, "zip64.zip"), [ma.stored("z/", b""), ma.deflated("z/a.txt", small)], zip64=True)
    ma.write_raw_zip(os.path.join(d, "bad_crc.zip"), [ma.Raw("bad.txt", small, ma.STORED, crc=1, size=len(small))])
    # A deflate entry that ISA-L's inflater reads to the wrong bytes and the unpacker inflates again through zlib.
    ma.write_raw_zip(os.path.join(d, "deflate_again.zip"),
                     [ma.deflated("a.txt", small), ma.Raw("b.bin", ma.incomplete_code_deflate(), ma.DEFLATE,
                                                          crc=zlib.crc32(b"aaaa") ^ 1, size=4)])


def main():
    out = sys.argv[1]
    for name in ("manifest", "cache", "api_response", "bridge_message", "enclosed_name", "body_text", "deflate64",
                 "entry_decoders", "unzip"):
        shutil.rmtree(os.path.join(out, name), ignore_errors=True)
    text_seeds(out)
    with tempfile.TemporaryDirectory() as tmp:
        binary_seeds(out, tmp)


if __name__ == "__main__":
    main()

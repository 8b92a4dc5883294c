#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target: a few small inputs each, the good forms and a few near
misses. The binary ones come from the same encoders as the archive fixtures (zlib, bz2, lzma, 7zz, zstd).

The minisign target's fixture (tests/fuzz/minisign_fixture: a public key in the configuration's form, a
message and its signature) is made with Debian's minisign and a test key pair whose secret half is thrown
away; it is kept when it is there, so that the seeds stay valid. Remove the folder for a new key pair.

usage: make_seeds.py CORPUS_DIR        (the tree keeps its output in tests/fuzz/corpus)
"""
import base64
import bz2
import json
import lzma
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

MINISIGN_FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "minisign_fixture")

METHOD_INDEX = {ma.STORED: 0, ma.DEFLATE: 1, ma.DEFLATE64: 2, ma.BZIP2: 3, ma.LZMA: 4, ma.ZSTD: 5, ma.XZ: 6}
# An entry's general-purpose flag bit 1: its LZMA data ends with an end marker. Python's zipfile, which makes
# the LZMA seeds here, always writes one; 7-Zip with eos=off does not. The entry decoders' target takes the
# bit from the high bit of its method byte.
END_MARKER = 0x02
END_MARKER_BIT = 0x80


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


def xz_streams(data):
    """`data` as three XZ streams, with CRC-32, CRC-64 and no check, four and eight zero bytes of stream
    padding after the first two."""
    third = len(data) // 3
    return (lzma.compress(data[:third], format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32) + bytes(4) +
            lzma.compress(data[third:2 * third], format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC64) + bytes(8) +
            lzma.compress(data[2 * third:], format=lzma.FORMAT_XZ, check=lzma.CHECK_NONE))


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


def nested(levels, opener="["):
    """`levels` arrays one inside the other, or objects when `opener` opens one under a key."""
    inner, closer = ("[]", "]") if opener == "[" else ("{}", "}")
    return opener * (levels - 1) + inner + closer * (levels - 1)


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
    # Not JSON: a string followed by a colon, where a loose reading skips it as a key with the value after it.
    write(d, "version_before_colon.json", '{"files":[],"version":"x":{}]}')
    write(d, "path_before_colon.json", '{"version":"1","files":[{"path":"a":1],"hash":"h","size":1}]}')
    write(d, "hash_before_colon_array.json", '["1",[["a","h":0],1]]]')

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
    write(d, "path_before_colon.json", '[{"path":"a":0],"hash":"h","size":1,"modified":[1,2]}]')
    write(d, "hash_before_colon_array.json", '[["a","h":0],1,[1,2]]]')

    # Records for the writer: a length byte and the path, a length byte and the hash, the size and the time
    # in 100-ns units since 1601 (eight bytes each, little-endian).
    def cache_record(path, hash_, size, units):
        return bytes([len(path)]) + path + bytes([len(hash_)]) + hash_ + struct.pack("<Qq", size, units)

    epoch = 116444736000000000
    d = os.path.join(out, "cache_writer")
    write(d, "plain", cache_record(b"Tessaride.exe", b"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                                   1048576, epoch + 1700000000 * 10**7 + 1234567))
    write(d, "escapes_and_non_ascii", cache_record('a"b\\c\x01\x1f\x7f/\u0436/\U0001F600'.encode(), b"E3B0", 0, epoch) +
          cache_record(b"", b"", 2**64 - 1, 2**63 - 1))
    write(d, "refused_then_written", cache_record(b"\xc3", b"h", 1, epoch) + cache_record(b"a", b"h", 1, epoch - 1) +
          cache_record(b"b", b"\xed\xa0\x80", 1, epoch) + cache_record(b"kept", b"h", 2, epoch + 99))
    write(d, "no_records", b"")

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

    write(d, "at_the_nesting_limit.json", '{"cmd":"store|set","args":{"rid":1,"key":"k","value":%s}}' % nested(62))
    write(d, "past_the_nesting_limit.json", '{"cmd":"dialog|open","args":{"options":%s}}' % nested(63, "{\"a\":"))

    d = os.path.join(out, "store_file")
    write(d, "settings.dat", """{
  "gameDirectory": "/home/p/Velmorra",
  "gameLanguage": "ru",
  "gameVersion": "1.2.3",
  "lastUsedAccount": "player@example.com",
  "launcherLanguage": "en",
  "savedAccounts": [
    {
      "email": "player@example.com"
    },
    {
      "email": "игрок@example.com",
      "password": "moved to the keyring at the next start"
    }
  ]
}
""")
    write(d, "cleared.dat", '{"gameDirectory":null,"gameVersion":null,"lastUsedAccount":null}')
    write(d, "empty.dat", "{}")
    write(d, "numbers_and_escapes.dat", '{"k\\u00e9y\\t":"\\ud83d\\ude00","n":[-0.0,1e308,18446744073709551615,'
                                        '-9223372036854775808,1.5e-300,0],"b":[true,false]}')
    write(d, "at_the_nesting_limit.dat", '{"deep":%s}' % nested(63))
    write(d, "past_the_nesting_limit.dat", '{"deep":%s}' % nested(64, "{\"a\":"))
    write(d, "not_an_object.dat", "[1, 2]")
    write(d, "cut_short.dat", '{"launcherLanguage": "ru"')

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


def minisign_key_pair(tmp, name):
    """A new key pair in `tmp` without a password: the public key's configuration form (Base64 of the two
    56-character lines, the comment ending in all 16 digits of the key id) and the secret key's path."""
    pub, sec = os.path.join(tmp, name + ".pub"), os.path.join(tmp, name + ".key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", pub, "-s", sec], check=True, stdout=subprocess.DEVNULL)
    with open(pub) as f:
        comment, key_line = f.read().splitlines()[:2]
    key_id = comment.rsplit(" ", 1)[1].rjust(16, "0")
    return base64.b64encode(("untrusted comment: minisign public key: %s\n%s\n" % (key_id, key_line)).encode()), sec


def minisign_sign(tmp, sec, message, trusted):
    path = os.path.join(tmp, "message")
    with open(path, "wb") as f:
        f.write(message)
    subprocess.run(["minisign", "-S", "-s", sec, "-m", path, "-x", path + ".minisig", "-t", trusted], check=True,
                   stdout=subprocess.DEVNULL)
    with open(path + ".minisig", "rb") as f:
        return f.read()


def minisign_fixture(tmp):
    """The fixture's key, message and signature, made anew when the folder is missing. The signature is
    chosen so that its signature line and its global signature line both hold a "/"."""
    names = ("public_key", "message", "message.minisig")
    if not os.path.isdir(MINISIGN_FIXTURE):
        key, sec = minisign_key_pair(tmp, "fixture")
        for n in range(200):
            message = b"the launcher's installer, build %d\n" % n
            sig = minisign_sign(tmp, sec, message, "release 1.0.6, build %d" % n)
            lines = sig.split(b"\n")
            if b"/" in lines[1] and b"/" in lines[3]:
                break
        for name, data in zip(names, (key, message, sig)):
            write(MINISIGN_FIXTURE, name, data)
    result = []
    for name in names:
        with open(os.path.join(MINISIGN_FIXTURE, name), "rb") as f:
            result.append(f.read())
    return result


def updater_seeds(out, tmp):
    key, message, sig = minisign_fixture(tmp)
    lines = sig.split(b"\n")

    d = os.path.join(out, "minisign")
    write(d, "genuine.minisig", sig)
    write(d, "genuine_with_message", sig + b"\0" + message)
    write(d, "another_untrusted_comment", b"untrusted comment: \xc3\xa9\r\0x\n" + b"\n".join(lines[1:]))
    write(d, "altered_message", sig + b"\0" + message[:-2] + b"!\n")
    write(d, "altered_trusted_comment", b"\n".join(lines[:2] + [lines[2] + b" "] + lines[3:]))
    write(d, "crlf", b"\r\n".join(lines[:4]) + b"\r\n")
    write(d, "unended", b"\n".join(lines[:4]))
    write(d, "crlf_unended", b"\r\n".join(lines[:4]))
    write(d, "trusted_comment_with_cr", b"\n".join(lines[:2] + [lines[2] + b"\r more"] + lines[3:]))
    key_file = base64.b64decode(key)
    key_body = base64.b64decode(key_file[57:113])  # "Ed", the key id, the Ed25519 key
    key_id = key_body[2:10]
    other_id = key_id[::-1]
    write(d, "another_key_id.minisig", b"\n".join(
        lines[:1] + [base64.b64encode(base64.b64decode(lines[1])[:2] + other_id + base64.b64decode(lines[1])[10:])] +
        lines[2:]))
    write(d, "public_key", key)
    write(d, "public_key_crlf_unended", base64.b64encode(key_file[:56] + b"\r\n" + key_file[57:113]))
    other_comment = b"untrusted comment: minisign public key: " + other_id[::-1].hex().upper().encode()
    write(d, "another_public_key", base64.b64encode(other_comment + b"\n" + base64.b64encode(
        b"Ed" + other_id + key_body[10:][::-1]) + b"\n"))
    # Bytes from 0x80 up, which libsodium's decoder reads as "/", in place of a "/" of each Base64 text: the
    # reader once took them (and the signature verified).
    high = [lines[0], lines[1].replace(b"/", b"\xaf", 1), lines[2], lines[3].replace(b"/", b"\xc3", 1), b""]
    write(d, "high_bytes_for_slashes.minisig", b"\n".join(high))
    slashed = base64.b64encode(b"Ed" + key_id + b"\xff" * 32).replace(b"/", b"\xaf", 1)
    write(d, "key_line_high_byte", base64.b64encode(key_file[:57] + slashed + b"\n"))

    d = os.path.join(out, "feed")
    package = {"url": "https://updates.example/launcher-1.0.6.bin", "signature": base64.b64encode(sig).decode()}
    write(d, "listed.json", json.dumps({"version": "1.0.6", "notes": "* one\n- two\n<b>three</b>",
                                        "pub_date": "2025-01-31T12:00:00.5+03:00",
                                        "platforms": {"windows-x86_64": package, "linux-x86_64": package}}))
    write(d, "top_level.json", json.dumps(dict(version="1.1.0-rc.1+b7", **package), indent=2))
    write(d, "not_newer.json", '{"version":"1.0.5+7","platforms":{}}')
    write(d, "no_package.json", '{"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://a/x",'
                                '"signature":"c2ln"}}}')
    write(d, "duplicate_key.json", '{"version":"1.0.6","url":"https://a/x","signature":"c2ln","url":"https://b/"}')
    write(d, "plain_http.json", '{"version":"1.0.6","url":"HTTP://a/x","signature":"c2ln","pub_date":"2025-01-31'
                                'T12:00:00Z"}')
    write(d, "cut_character.json", "[\u00e9]".encode())
    write(d, "latin1_notes.json", b'{"version":"1.0.6","notes":"caf\xe9","url":"https://a/x","signature":"c2ln"}')
    # "\u00ef" is two bytes from 0x80 up, which libsodium's decoder reads as "//": the reader once took it.
    write(d, "signature_high_bytes.json", '{"version":"1.0.6","url":"https://a/x","signature":"c2\u00ef"}'.encode())

    d = os.path.join(out, "semver")
    write(d, "prerelease_order", "1.0.0-alpha\n1.0.0-alpha.1\n1.0.0-alpha.beta")
    write(d, "numeric_identifiers", "1.0.0-beta.2\n1.0.0-beta.11\n1.0.0-rc.1")
    write(d, "build_metadata", "1.0.0+build.1\n1.0.0\n1.0.0-0.3.7+exp.sha.5114f85")
    write(d, "limits", "18446744073709551615.0.0\n18446744073709551616.0.0\n99999999999999999999999.0.0")
    write(d, "hyphens", "1.0.0-x.7.z.92\n1.0.0-x-y-z.--\n1.0.0+21AF26D3----117B344092BD")
    write(d, "near_misses", "01.0.0\n1.0.0-01\n1.0.0-rc..1+")


def http_request_seeds(out):
    """The page's fetch arguments after a byte that picks the scope (0: https://127.0.0.1:8443/, 1:
    https://api.example/, 2: http://api.example:8080/v1/); a text that is not JSON is the address of a GET."""
    d = os.path.join(out, "http_request")

    def call(method, url, headers=(), data=None):
        return json.dumps({"clientConfig": {"method": method, "url": url, "headers": [list(h) for h in headers],
                                            "data": data}})
    write(d, "login.json", "\x00" + call("POST", "https://127.0.0.1:8443/qz/LauncherLoginAction",
                                        [("Content-Type", "application/x-www-form-urlencoded")], "email=a%40b"))
    write(d, "smuggled_length.json", "\x00" + call("POST", "https://127.0.0.1:8443/a", [("content-length", "0")],
                                                  "GET /b HTTP/1.1\r\nHost: x\r\n\r\n"))
    write(d, "header_line_break.json", "\x01" + call("GET", "https://api.example/", [("X-A", "1\r\nHost: b")]))
    write(d, "below_the_path.json", "\x02" + call("GET", "http://api.example:8080/v1/news?page=2#top"))
    for i, url in enumerate(["https://127.0.0.1:8443@127.0.0.2:8443/x", "https://user:pw@127.0.0.1:8443/x",
                             "HTTPS://API.EXAMPLE:443/x", "https://api.example.evil.example/",
                             "https://api.example%2f@evil.example/", "https://api.example\\@evil.example/",
                             "https://0x7f.1:8443/", "http://api.example:8080/v1/../admin",
                             "http://api.example:8080/v1%2f..%2fadmin", "https://[::ffff:127.0.0.1]:8443/",
                             "https://api.example:/x", "https://api.example.:443/x"]):
        write(d, "address%d" % i, bytes([i % 3]) + url.encode())


def binary_seeds(out, tmp):
    data = content()

    d = os.path.join(out, "deflate64")
    write(d, "crafted", bytes([0]) + crafted_deflate64())
    write(d, "7zz_in_pieces", bytes([5]) + raw_entry(ma.DEFLATE64, data, tmp))
    write(d, "7zz_bytes", bytes([8]) + raw_entry(ma.DEFLATE64, data, tmp))

    d = os.path.join(out, "entry_decoders")
    for i, method in enumerate([ma.STORED, ma.DEFLATE, ma.DEFLATE64, ma.BZIP2, ma.LZMA, ma.ZSTD, ma.XZ]):
        marker = END_MARKER_BIT if method == ma.LZMA else 0
        head = bytes([METHOD_INDEX[method] | marker, 1 + 3 * i]) + struct.pack("<I", len(data))
        write(d, "method%d" % method, head + raw_entry(method, data, tmp))
    stage = os.path.join(tmp, "eos")
    os.makedirs(stage)
    with open(os.path.join(stage, "x"), "wb") as f:
        f.write(data)
    ma.run(["7zz", "a", "-tzip", "-mm=LZMA:eos=off", os.path.abspath(os.path.join(tmp, "eos.zip")), "x"], cwd=stage)
    write(d, "lzma_without_end_marker", bytes([METHOD_INDEX[ma.LZMA], 6]) + struct.pack("<I", len(data)) +
          ma.raw_entry_data(os.path.join(tmp, "eos.zip"))[1])
    # XZ Utils' small .lzma file with an end marker after the size its header gives, as a ZIP entry holds it.
    with open(os.path.join(ma.XZ_UTILS, "good-known_size-with_eopm.lzma"), "rb") as f:
        alone = f.read()
    write(d, "lzma_end_marker_xz_utils", bytes([METHOD_INDEX[ma.LZMA] | END_MARKER_BIT, 2]) + alone[5:9] +
          b"\x09\x14\x05\x00" + alone[:5] + alone[13:])
    # XZ streams back to back, each with its own check, and stream padding between and after them.
    write(d, "xz_streams_padded", bytes([METHOD_INDEX[ma.XZ], 5]) + struct.pack("<I", len(data)) + xz_streams(data))
    # A Huffman code that zlib refuses and ISA-L's inflater takes.
    write(d, "deflate_incomplete_code", bytes([METHOD_INDEX[ma.DEFLATE], 3]) + struct.pack("<I", 4) +
          ma.incomplete_code_deflate())
    # Frames of Zstandard's pre-1.0 format 0.6, which libzstd decodes or not, and words its failures,
    # depending on how the input is cut: one cut off, one of eight bytes.
    write(d, "zstd_pre_1_0_frame_cut_off", bytes.fromhex(
        "0501340e000026b52ffd0400008000001e202025ff6f300efd00000000000000001e202025ff6f300efd"))
    write(d, "zstd_pre_1_0_frame", bytes.fromhex("0501340e000426b52ffd04fafffd"))

    d = os.path.join(out, "unzip")
    os.makedirs(d)
    small = b"hello, game folder\n" * 50
    ma.write_raw_zip(os.path.join(d, "folders.zip"),
                     [ma.stored("data/", b""), ma.stored("data/sub/a.txt", small), ma.deflated("b.txt", small),
                      ma.stored("empty.txt", b"")])
    ma.write_raw_zip(os.path.join(d, "methods.zip"),
                     [ma.Raw("m%d.bin" % m, raw_entry(m, small, tmp), m, crc=zlib.crc32(small), size=len(small),
                             flags=END_MARKER if m == ma.LZMA else 0)
                      for m in (ma.DEFLATE64, ma.BZIP2, ma.LZMA, ma.ZSTD, ma.XZ)])
    ma.write_raw_zip(os.path.join(d, "xz_streams.zip"),
                     [ma.Raw("streams.bin", xz_streams(small), ma.XZ, crc=zlib.crc32(small), size=len(small))])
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
    # A deflate entry with a Huffman code that zlib refuses and ISA-L's inflater takes, its bytes not those
    # of the directory's CRC-32.
    ma.write_raw_zip(os.path.join(d, "deflate_incomplete_code.zip"),
                     [ma.deflated("a.txt", small), ma.Raw("b.bin", ma.incomplete_code_deflate(), ma.DEFLATE,
                                                          crc=zlib.crc32(b"aaaa") ^ 1, size=4)])


def main():
    out = sys.argv[1]
    for name in ("manifest", "cache", "cache_writer", "api_response", "bridge_message", "store_file", "enclosed_name",
                 "body_text", "deflate64", "entry_decoders", "unzip", "feed", "minisign", "semver", "http_request"):
        shutil.rmtree(os.path.join(out, name), ignore_errors=True)
    text_seeds(out)
    http_request_seeds(out)
    with tempfile.TemporaryDirectory() as tmp:
        binary_seeds(out, tmp)
        updater_seeds(out, tmp)


if __name__ == "__main__":
    main()

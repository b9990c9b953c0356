#!/usr/bin/python3
"""Independent vectors for the sync crypto layer, key code, sealed sync file and derived ids.

Built only from Python's own hashlib/hmac/base64/json, python3-nacl (libsodium through its own
binding), python3-cryptography's HKDF, the `openssl kdf` command and the `argon2` command, so the
C++ side is checked against code it shares nothing with.

  sync_vectors.py generate ROOT   writes the fixtures under ROOT/tests/crypto/fixtures and
                                  ROOT/tests/sync/fixtures
  sync_vectors.py check ROOT      generates into a scratch folder and compares with the committed ones
  sync_vectors.py open SECRET_HEX FILE
                                  opens a sealed sync file on its own (header, associated data,
                                  frame, padding) and prints its JSON text; exit 1 when it does not open
"""
import base64
import filecmp
import hashlib
import hmac
import json
import os
import struct
import subprocess
import sys
import tempfile

import nacl.bindings as sodium
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
RFC4648 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"


def hkdf(ikm, info, length, salt=None):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def hmac_hkdf(ikm, info, length, salt):
    """RFC 5869 written out with the standard library's HMAC."""
    prk = hmac.new(salt if salt else bytes(32), ikm, hashlib.sha256).digest()
    okm, block = b"", b""
    for counter in range(1, -(-length // 32) + 1):
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        okm += block
    return okm[:length]


def openssl_hkdf(ikm, info, length, salt):
    args = ["openssl", "kdf", "-keylen", str(length), "-kdfopt", "digest:SHA256",
            "-kdfopt", "hexkey:" + ikm.hex(), "-kdfopt", "hexinfo:" + info.hex()]
    if salt is not None:
        args += ["-kdfopt", "hexsalt:" + salt.hex()]
    out = subprocess.run(args + ["HKDF"], check=True, capture_output=True, text=True).stdout
    return bytes.fromhex(out.strip().replace(":", ""))


def argon2_cli(password, salt):
    out = subprocess.run(["argon2", salt, "-id", "-t", "3", "-m", "16", "-p", "1", "-l", "32", "-r"],
                         input=password, check=True, capture_output=True).stdout
    return out.decode().strip()


def key_material(secret):
    token = base64.b64encode(hkdf(secret, b"kolvenmark-sync/v1/relay-token", 32)).decode()
    return {
        "encryptionKey": hkdf(secret, b"kolvenmark-sync/v1/encryption", 32).hex(),
        "keyID": hkdf(secret, b"kolvenmark-sync/v1/key-id", 8).hex(),
        "relayBoxID": hkdf(secret, b"kolvenmark-sync/v1/relay-id", 16).hex(),
        "relayToken": token.replace("+", "-").replace("/", "_").replace("=", ""),
    }


def key_code(secret):
    # RFC 4648 base32 gives the same 5-bit groups (52 symbols, the last padded with zero bits);
    # only the alphabet differs.
    data = "".join(ALPHABET[RFC4648.index(c)] for c in base64.b32encode(secret).decode().rstrip("="))
    digest = hashlib.sha256(b"kolvenmark-sync/key-check" + secret).digest()
    v = int.from_bytes(digest[:3], "big") >> 4
    check = "".join(ALPHABET[(v >> shift) & 31] for shift in (15, 10, 5, 0))
    return data, check


def derived_id(kind, name):
    h = hashlib.sha256(("kolvenmark-sync/id/" + kind + "/" + name).encode()).digest()[:16].hex()
    return "-".join([h[0:8], h[8:12], h[12:16], h[16:20], h[20:32]])


def document_json(document):
    return json.dumps(document, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def seal(secret, nonce, document):
    keys = key_material(secret)
    text = document_json(document)
    header = (b"KOLS" + bytes([1, 1, 0, 0]) + bytes.fromhex(keys["keyID"]) + bytes.fromhex(document["device"]["id"])
              + struct.pack(">Q", document["counter"]) + struct.pack(">q", document["written"]) + nonce)
    frame = struct.pack(">I", len(text)) + text
    frame += bytes(-len(frame) % 4096)
    sealed = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(frame, header, nonce,
                                                               bytes.fromhex(keys["encryptionKey"]))
    return text, header + sealed


def open_file(secret, data):
    keys = key_material(secret)
    if len(data) < 88 or data[:4] != b"KOLS" or data[4:8] != bytes([1, 1, 0, 0]):
        raise ValueError("header")
    if data[8:16] != bytes.fromhex(keys["keyID"]):
        raise ValueError("key id")
    frame = sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(data[72:], data[:72], data[48:72],
                                                              bytes.fromhex(keys["encryptionKey"]))
    if len(frame) % 4096 != 0 or len(frame) == 0:
        raise ValueError("frame size")
    length = struct.unpack(">I", frame[:4])[0]
    padding = frame[4 + length:]
    if len(frame) < 4 + length or len(padding) > 4095 or any(padding):
        raise ValueError("padding")
    text = frame[4:4 + length]
    document = json.loads(text)
    if (document["device"]["id"] != data[16:32].hex() or document["counter"] != struct.unpack(">Q", data[32:40])[0]
            or document["written"] != struct.unpack(">q", data[40:48])[0]):
        raise ValueError("header and document disagree")
    return text


SECRETS = {
    "zeros": bytes(32),
    "ones": bytes([0xFF] * 32),
    "counting": bytes(range(32)),
    "fixed": hashlib.sha256(b"kolvenmark fixed secret").digest(),
    "odd-last-bit": bytes(31) + b"\x01",
}


def item(id_, type_, modified, counter, device, deleted=False, data=None):
    out = {"id": id_, "type": type_, "modified": modified, "counter": counter, "device": device, "deleted": deleted}
    if data is not None and not deleted:
        out["data"] = data
    return out


def golden_document(padding_items):
    device = "0123456789abcdef0123456789abcdef"
    other = "fedcba9876543210fedcba9876543210"
    items = [
        item("0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f", "session", 1700000000000, 7, device,
             data={"name": "Serveur de l’équipe", "host": "srv/01.example.org", "port": 22, "ratio": 2.5,
                   "tags": ["a", None, True, -0.125], "note": "ligne 1\nligne\t2 \"cité\" \\ fin\u0001"}),
        item("1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5", "folder", 1700000000001, 3, other, data={"path": "Prod/Web"}),
        item("2d3e4f5a-6b7c-4d8e-9fa0-b1c2d3e4f5a6", "credential", 1700000000002, 7, device, deleted=True),
        item("3e4f5a6b-7c8d-4e9f-a0b1-c2d3e4f5a6b7", "zz-unknown-type", 0, 0, other, data=[1, 2, {"k": {}}]),
    ]
    for n in range(padding_items):
        items.append(item("%08x-0000-4000-8000-%012x" % (n, n), "macro", 1700000001000 + n, 7, device,
                          data={"name": "macro %d" % n, "text": "echo %d" % n}))
    items.sort(key=lambda i: (i["type"], i["id"]))
    return {"format": "kolvenmark-sync", "version": 1, "counter": 7, "written": 1700000005000,
            "device": {"id": device, "name": "Poste de Léa", "platform": "mac", "app": "Kolvenmark 1.0 bêta"},
            "seen": {other: 3, "00000000000000000000000000000001": 9007199254740991}, "items": items}


def generate(root):
    crypto = os.path.join(root, "tests", "crypto", "fixtures")
    sync = os.path.join(root, "tests", "sync", "fixtures")
    os.makedirs(crypto, exist_ok=True)
    os.makedirs(sync, exist_ok=True)

    def write_json(folder, name, value):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            json.dump(value, f, indent=1, ensure_ascii=False, sort_keys=True)
            f.write("\n")

    # HKDF-SHA256: python3-cryptography, checked against the openssl command where it can say.
    hkdf_cases = []
    rfc = [(bytes([0x0b] * 22), bytes(range(13)), bytes(range(0xf0, 0xfa)), 42),
           (bytes(range(80)), bytes(range(0x60, 0xb0)), bytes(range(0xb0, 0x100)), 82),
           (bytes([0x0b] * 22), None, b"", 42)]
    others = [(b"kolvenmark", None, b"kolvenmark-sync/v1/encryption", 32),
              (b"\x00", None, "étiquette".encode(), 1),
              (bytes(range(32)), bytes(32), b"zero salt", 64),
              (bytes(range(32)), None, b"longest", 8160)]
    for ikm, salt, info, length in rfc + others:
        okm = hkdf(ikm, info, length, salt)
        assert okm == hmac_hkdf(ikm, info, length, salt), "hmac and cryptography disagree"
        if length <= 1024:
            assert okm == openssl_hkdf(ikm, info, length, salt), "openssl and cryptography disagree"
        case = {"ikm": ikm.hex(), "salt": None if salt is None else salt.hex(), "info": info.hex(), "length": length}
        if length > 256:
            case["okmSha256"] = hashlib.sha256(okm).hexdigest()
        else:
            case["okm"] = okm.hex()
        hkdf_cases.append(case)
    write_json(crypto, "hkdf.json", hkdf_cases)

    # XChaCha20-Poly1305 through python3-nacl.
    aead = []
    for n, (message, ad) in enumerate([(b"", b""), (b"", b"header"), (b"Kolvenmark", b""),
                                       (bytes(range(256)) * 4, "données associées".encode())]):
        key = hashlib.sha256(b"key %d" % n).digest()
        nonce = hashlib.sha256(b"nonce %d" % n).digest()[:24]
        sealed = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(message, ad, nonce, key)
        aead.append({"key": key.hex(), "nonce": nonce.hex(), "associated": ad.hex(), "message": message.hex(),
                     "sealed": sealed.hex()})
    write_json(crypto, "xchacha20poly1305.json", aead)

    # Argon2id v1.3 through the reference command: -t 3, 2^16 KiB, one lane, 32 bytes.
    argon = []
    for password, salt in [(b"password", "kolvenmarksalt16"), ("mot de passe é".encode(), "0123456789abcdef"),
                           (b"x", "saltsaltsaltsalt")]:
        argon.append({"password": password.hex(), "salt": salt, "opsLimit": 3, "memLimit": 65536 * 1024,
                      "output": argon2_cli(password, salt)})
    write_json(crypto, "argon2id.json", argon)

    # Key material and key code of fixed secrets.
    keys = []
    for name, secret in SECRETS.items():
        data, check = key_code(secret)
        entry = {"name": name, "secret": secret.hex(), "dataSymbols": data, "checkSymbols": check}
        entry.update(key_material(secret))
        keys.append(entry)
    write_json(crypto, "key-material.json", keys)

    # Sealed files made here, which ours must read and, given the same nonce, reproduce byte for byte.
    secret = SECRETS["fixed"]
    for name, padding_items, nonce in [("golden-small", 0, bytes(range(24))),
                                       ("golden-two-blocks", 40, bytes(range(100, 124)))]:
        text, sealed = seal(secret, nonce, golden_document(padding_items))
        with open(os.path.join(crypto, name + ".json"), "wb") as f:
            f.write(text)
        with open(os.path.join(crypto, name + ".kolsync"), "wb") as f:
            f.write(sealed)

    ids = [{"kind": k, "name": n, "id": derived_id(k, n)} for k, n in [
        ("folder", "Prod/Web"), ("hostkey", "rdp/srv.example.org:3389"), ("setting", "terminal.fontSize"),
        ("conflict", "0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f/0123456789abcdef0123456789abcdef/1700000000000"),
        ("conflict", "0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f/0123456789abcdef0123456789abcdef/-5"),
        ("folder", "Équipe/Serveurs"), ("folder", ""), ("", "")]]
    write_json(sync, "derived-ids.json", ids)


def check(root):
    with tempfile.TemporaryDirectory() as scratch:
        generate(scratch)
        differ = []
        for area in ("crypto", "sync"):
            made = os.path.join(scratch, "tests", area, "fixtures")
            for name in sorted(os.listdir(made)):
                committed = os.path.join(root, "tests", area, "fixtures", name)
                if not os.path.exists(committed) or not filecmp.cmp(os.path.join(made, name), committed, shallow=False):
                    differ.append(os.path.join(area, name))
        if differ:
            print("fixtures differ from what the peers make: " + ", ".join(differ))
            return 1
        print("fixtures match")
        return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "generate":
        generate(argv[2])
        return 0
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    if len(argv) == 4 and argv[1] == "open":
        with open(argv[3], "rb") as f:
            data = f.read()
        try:
            text = open_file(bytes.fromhex(argv[2]), data)
        except Exception as error:  # any failure to open is the answer
            print("does not open: %s" % error, file=sys.stderr)
            return 1
        sys.stdout.buffer.write(text)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

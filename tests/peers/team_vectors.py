#!/usr/bin/python3
"""Independent vectors for the team format: member ids, envelopes, relay boxes and tokens,
invitation codes, join requests and answers, members, item and journal files.

Built only from Python's hashlib/struct/json/base64, python3-cryptography (X25519, Ed25519,
HKDF-SHA256) and python3-nacl (XChaCha20-Poly1305, Argon2id), so the C++ side is checked against
code it shares nothing with.

  team_vectors.py generate ROOT   writes the fixtures under ROOT/tests/team/fixtures
  team_vectors.py check ROOT      generates into a scratch folder and compares with the committed ones
  team_vectors.py open-members ENC_SECRET_HEX FILE
                                  opens a members file as the member holding that X25519 secret:
                                  frame, envelope, key map, body, author's signature, members chain
                                  rules; prints {"body": ..., "keys": {epoch: hex}}; exit 1 when it
                                  does not open
  team_vectors.py open-item EPOCH_KEY_HEX SIGN_PUBLIC_HEX FILE
                                  opens an item file with the key of its epoch and its author's
                                  Ed25519 key; prints the body; exit 1 when it does not open
"""
import base64
import filecmp
import hashlib
import json
import os
import struct
import sys
import tempfile
import uuid

import nacl.bindings as sodium
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

FILE_CONTEXT = b"kolvenmark-team/v1/file"
ENTRY_CONTEXT = b"kolvenmark-team/v1/journal-entry"
SALT_LABEL = b"kolvenmark-team/v2/invite-salt"
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
RAW = serialization.Encoding.Raw, serialization.PublicFormat.Raw


def fixed(label, size=32):
    return hashlib.sha256(b"kolvenmark team vector " + label.encode()).digest()[:size]


def hkdf(ikm, info, length, salt=None):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def x25519_public(secret):
    return X25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(*RAW)


def x25519(secret, public):
    shared = X25519PrivateKey.from_private_bytes(secret).exchange(X25519PublicKey.from_public_bytes(public))
    if len(shared) != 32 or not any(shared):
        raise ValueError("weak shared secret")
    return shared


def ed25519_public(seed):
    return Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(*RAW)


def ed25519_sign(seed, context, data):
    return Ed25519PrivateKey.from_private_bytes(seed).sign(context + data)


def ed25519_verify(public, signature, context, data):
    Ed25519PublicKey.from_public_bytes(public).verify(signature, context + data)  # raises when invalid


def member_id(enc_public, sign_public):
    return hashlib.sha256(b"kolvenmark-team/v1/member" + enc_public + sign_public).digest()[:16]


def body_json(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False).encode()


def base64url(data):
    return base64.b64encode(data).decode().replace("+", "-").replace("/", "_").replace("=", "")


def relay_address(secret, id_label=b"kolvenmark-team/v1/relay-id", token_label=b"kolvenmark-team/v1/relay-token"):
    return {"box": hkdf(secret, id_label, 16).hex(), "token": base64url(hkdf(secret, token_label, 32))}


def encode_keys(keys):
    out = struct.pack(">H", len(keys))
    for epoch in sorted(keys):
        out += struct.pack(">I", epoch) + keys[epoch]
    return out


def decode_keys(data):
    (n,) = struct.unpack(">H", data[:2])
    if len(data) != 2 + 36 * n:
        raise ValueError("key map length")
    keys = {}
    for i in range(n):
        (epoch,) = struct.unpack(">I", data[2 + 36 * i:6 + 36 * i])
        if epoch == 0 or epoch in keys:
            raise ValueError("key map epoch")
        keys[epoch] = data[6 + 36 * i:38 + 36 * i]
    return keys


def envelope_keys(shared, ephemeral_public, recipient):
    okm = hkdf(shared, b"kolvenmark-team/v1/envelope", 56, salt=ephemeral_public + recipient)
    return okm[:32], okm[32:]


def seal_keys(keys, folder, epoch, member, recipient, ephemeral_secret):
    ephemeral_public = x25519_public(ephemeral_secret)
    key, nonce = envelope_keys(x25519(ephemeral_secret, recipient), ephemeral_public, recipient)
    ad = folder + struct.pack(">I", epoch) + member + ephemeral_public
    return ephemeral_public + sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(encode_keys(keys), ad, nonce, key)


def open_keys(sealed, folder, epoch, member, secret):
    if len(sealed) <= 48:
        raise ValueError("envelope too short")
    ephemeral_public = sealed[:32]
    own_public = x25519_public(secret)
    key, nonce = envelope_keys(x25519(secret, ephemeral_public), ephemeral_public, own_public)
    ad = folder + struct.pack(">I", epoch) + member + ephemeral_public
    return decode_keys(sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed[32:], ad, nonce, key))


def container(kind, folder, epoch, mv, author, nonce, ext, body, key, seed):
    aad = (b"KOLT" + bytes([1, 1, kind, 0]) + folder + struct.pack(">II", epoch, mv) + author + nonce
           + struct.pack(">I", len(ext)) + ext)
    cipher = sodium.crypto_aead_xchacha20poly1305_ietf_encrypt(body, aad, nonce, key)
    signed = aad + struct.pack(">I", len(cipher)) + cipher
    return signed + ed25519_sign(seed, FILE_CONTEXT, signed)


def parse(data):
    if len(data) > 16 * 1024 * 1024 or len(data) < 160 or data[:4] != b"KOLT" or data[4] != 1:
        raise ValueError("frame")
    if data[5] != 1 or data[7] != 0 or not 1 <= data[6] <= 6:
        raise ValueError("header")
    epoch, mv = struct.unpack(">II", data[24:32])
    (e,) = struct.unpack(">I", data[72:76])
    if epoch == 0 or mv == 0 or 80 + e > len(data):
        raise ValueError("header")
    (c,) = struct.unpack(">I", data[76 + e:80 + e])
    if c < 16 or len(data) != 80 + e + c + 64:
        raise ValueError("lengths")
    return {"kind": data[6], "folder": data[8:24], "epoch": epoch, "mv": mv, "author": data[32:48],
            "nonce": data[48:72], "ext": data[76:76 + e], "cipher": data[80 + e:80 + e + c],
            "signature": data[80 + e + c:], "signed": data[:80 + e + c], "aad": data[:76 + e]}


def content_name(data):
    return hashlib.sha256(data).digest()[:16].hex() + ".kolteam"


def journal_name(folder, author, segment):
    return hashlib.sha256(b"kolvenmark-team/v1/journal-name" + folder + author
                          + struct.pack(">I", segment)).digest()[:16].hex() + ".kolteam"


def answer_name(request_hash):
    return hashlib.sha256(b"kolvenmark-team/v1/invite-answer-name" + request_hash).digest()[:16].hex() + ".kolteam"


def members_extension(previous, envelopes):
    out = previous + struct.pack(">H", len(envelopes))
    for member, sealed in envelopes:
        out += member + struct.pack(">H", len(sealed)) + sealed
    return out


def parse_members_extension(ext):
    previous, (n,) = ext[:32], struct.unpack(">H", ext[32:34])
    at, envelopes = 34, []
    for _ in range(n):
        member, (length,) = ext[at:at + 16], struct.unpack(">H", ext[at + 16:at + 18])
        envelopes.append((member, ext[at + 18:at + 18 + length]))
        at += 18 + length
    if at != len(ext):
        raise ValueError("members extension")
    return previous, envelopes


def stretch(code):
    salt = hashlib.sha256(SALT_LABEL).digest()[:16]
    return sodium.crypto_pwhash_alg(32, code.encode(), salt, 3, 64 * 1024 * 1024,
                                    sodium.crypto_pwhash_ALG_ARGON2ID13)


class Identity:
    def __init__(self, name, label):
        self.name = name
        self.enc_secret = fixed(label + " enc")
        self.sign_seed = fixed(label + " sign")
        self.enc = x25519_public(self.enc_secret)
        self.sign = ed25519_public(self.sign_seed)
        self.id = member_id(self.enc, self.sign)

    def fixture(self):
        return {"name": self.name, "encSecret": self.enc_secret.hex(), "signSeed": self.sign_seed.hex(),
                "encPublic": self.enc.hex(), "signPublic": self.sign.hex(), "memberID": self.id.hex()}


def members_body(folder, owner, member, relay_secret):
    return {
        "version": 2, "epoch": 2, "epochStart": 2, "written": 1700000100000,
        "folder": {"id": folder.hex(), "name": "Serveurs/prod é", "team": "Équipe Ops", "created": 1700000000000},
        "members": [
            {"id": owner.id.hex(), "name": owner.name, "enc": owner.enc.hex(), "sign": owner.sign.hex(),
             "role": "owner", "added": 1700000000000, "addedBy": owner.id.hex()},
            {"id": member.id.hex(), "name": member.name, "enc": member.enc.hex(), "sign": member.sign.hex(),
             "role": "member", "added": 1700000050000, "addedBy": owner.id.hex(), "rights": ["connect", "edit"]},
        ],
        "removed": [
            {"id": "00112233445566778899aabbccddeeff", "name": "Ancien", "enc": "11" * 32, "sign": "22" * 32,
             "role": "connect", "at": 1700000060000, "journal": {"seq": 3, "hash": "ab" * 32}},
        ],
        "relay": relay_secret.hex(),
    }


def generate(root):
    out = os.path.join(root, "tests", "team", "fixtures")
    os.makedirs(out, exist_ok=True)

    def write_json(name, value):
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            json.dump(value, f, indent=1, ensure_ascii=False, sort_keys=True)
            f.write("\n")

    def write_bytes(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    owner = Identity("Léa Martin", "owner")
    member = Identity("Bob", "member")
    joiner = Identity("Chloé", "joiner")
    identities = [owner, member, joiner]

    # Primitives: member ids, agreement, signatures, salted HKDF, relay boxes, names.
    folder = fixed("folder", 16)
    relay_secret = fixed("relay")
    keys = {1: fixed("epoch 1"), 2: fixed("epoch 2")}
    signed_data = "données signées".encode()
    crypto = {
        "identities": [i.fixture() for i in identities],
        "shared": {"a": owner.enc_secret.hex(), "b": member.enc.hex(), "shared": x25519(owner.enc_secret, member.enc).hex()},
        "signatures": [{"seed": owner.sign_seed.hex(), "context": context.decode(), "data": signed_data.hex(),
                        "signature": ed25519_sign(owner.sign_seed, context, signed_data).hex()}
                       for context in (FILE_CONTEXT, ENTRY_CONTEXT)],
        "hkdf": [{"key": k.hex(), "salt": s.hex(), "info": i.decode(), "length": n, "okm": hkdf(k, i, n, salt=s).hex()}
                 for k, s, i, n in [(fixed("ikm"), fixed("salt", 64), b"kolvenmark-team/v1/envelope", 56),
                                    (fixed("ikm"), b"", b"kolvenmark-team/v1/invite-answer", 32)]],
        "relay": [dict(secret=s.hex(), **relay_address(s)) for s in (relay_secret, bytes(32), bytes(range(32)))],
        "keyMap": {"keys": {str(e): k.hex() for e, k in keys.items()}, "encoded": encode_keys(keys).hex()},
        "envelope": {"folder": folder.hex(), "epoch": 2, "member": member.id.hex(), "recipient": member.enc.hex(),
                     "recipientSecret": member.enc_secret.hex(), "ephemeralSecret": fixed("ephemeral").hex(),
                     "sealed": seal_keys(keys, folder, 2, member.id, member.enc, fixed("ephemeral")).hex()},
        "journalName": {"folder": folder.hex(), "author": owner.id.hex(), "segment": 7,
                        "name": journal_name(folder, owner.id, 7)},
        "answerName": {"requestHash": fixed("request hash").hex(), "name": answer_name(fixed("request hash"))},
        "inviteSalt": hashlib.sha256(SALT_LABEL).digest()[:16].hex(),
    }
    write_json("crypto.json", crypto)

    # Invitation codes: the stretch, the box and the key of the request.
    invites = []
    for code in ("7K3M9QXA", "00000000"):
        stretched = stretch(code)
        invites.append({"code": code, "stretched": stretched.hex(),
                        "inviteKey": hkdf(stretched, b"kolvenmark-team/v2/invite-key", 32).hex(),
                        **relay_address(stretched, b"kolvenmark-team/v2/invite-id", b"kolvenmark-team/v2/invite-token")})
    write_json("invite.json", invites)

    # A join request and its answers, with fixed nonces and ephemeral key.
    code = invites[0]
    request_body = body_json({"v": 1, "name": joiner.name, "enc": joiner.enc.hex(), "sign": joiner.sign.hex(),
                              "time": 1700000200123, "platform": "linux"})
    request_nonce = fixed("request nonce", 24)
    request = container(4, bytes(16), 1, 1, joiner.id, request_nonce, b"", request_body,
                        bytes.fromhex(code["inviteKey"]), joiner.sign_seed)
    request_hash = hashlib.sha256(request).digest()
    write_bytes("join-request.kolteam", request)

    def answer(body, ephemeral, nonce):
        ephemeral_public = x25519_public(ephemeral)
        shared = x25519(ephemeral, joiner.enc)
        key = hkdf(shared, b"kolvenmark-team/v1/invite-answer", 32, salt=ephemeral_public + joiner.enc)
        folder_id = bytes.fromhex(body["folder"]) if "folder" in body else bytes(16)
        return container(5, folder_id, 1, 1, owner.id, nonce, request_hash + ephemeral_public, body_json(body), key,
                         owner.sign_seed)

    accept_body = {"v": 1, "folder": folder.hex(), "folderName": "Serveurs/prod é", "team": "Équipe Ops",
                   "relay": relay_secret.hex(), "owner": owner.sign.hex(), "role": "member", "rights": ["connect"]}
    write_bytes("join-answer.kolteam", answer(accept_body, fixed("answer ephemeral"), fixed("answer nonce", 24)))
    write_bytes("join-refusal.kolteam", answer({"v": 1, "refused": True}, fixed("refusal ephemeral"),
                                               fixed("refusal nonce", 24)))
    write_json("join.json", {
        "code": code["code"], "requester": 0, "time": 1700000200123, "platform": "linux",
        "requestNonce": request_nonce.hex(), "requestName": content_name(request), "requestHash": request_hash.hex(),
        "answer": accept_body, "answerEphemeral": fixed("answer ephemeral").hex(),
        "answerNonce": fixed("answer nonce", 24).hex(), "answerName": answer_name(request_hash),
        "refusalEphemeral": fixed("refusal ephemeral").hex(), "refusalNonce": fixed("refusal nonce", 24).hex(),
        "identities": [joiner.fixture(), owner.fixture()],
    })

    # A members file of two members at epoch 2, an item file and a journal segment written under it.
    body = members_body(folder, owner, member, relay_secret)
    previous = fixed("previous members file")
    envelopes = [(m.id, seal_keys(keys, folder, 2, m.id, m.enc, fixed("envelope " + m.name))) for m in (owner, member)]
    members = container(1, folder, 2, 2, owner.id, fixed("members nonce", 24), members_extension(previous, envelopes),
                        body_json(body), keys[2], owner.sign_seed)
    write_bytes(content_name(members), members)

    item_id = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b"
    item_body = {"type": "session", "id": item_id, "modified": 1700000300000, "deleted": False, "path": "Prod/Web",
                 "data": {"name": "Serveur web", "host": "srv/01.example.org", "port": 22, "ratio": 0.5,
                          "tags": ["a", None, True]}}
    item = container(2, folder, 2, 2, member.id, fixed("item nonce", 24), uuid.UUID(item_id).bytes,
                     body_json(item_body), keys[2], member.sign_seed)
    write_bytes(content_name(item), item)

    first = body_json({"seq": 1, "prev": "0" * 64, "time": 1700000000000, "action": "folder-create", "mv": 1,
                       "name": "Serveurs/prod é", "platform": "linux"})
    second = body_json({"seq": 2, "prev": hashlib.sha256(first).hexdigest(), "time": 1700000300000,
                        "action": "member-rights", "mv": 2, "target": member.id.hex(), "targetName": member.name,
                        "rights": ["connect", "edit"], "anchors": {member.id.hex(): {"seq": 1, "hash": "cd" * 32}}})
    journal_body = b"".join(struct.pack(">I", len(p)) + p + ed25519_sign(owner.sign_seed, ENTRY_CONTEXT, p)
                            for p in (first, second))
    journal = container(3, folder, 2, 2, owner.id, fixed("journal nonce", 24), struct.pack(">II", 0, 2),
                        journal_body, keys[2], owner.sign_seed)
    write_bytes("journal.kolteam", journal)

    write_json("folder.json", {
        "folder": folder.hex(), "keys": {str(e): k.hex() for e, k in keys.items()}, "previous": previous.hex(),
        "members": {"name": content_name(members), "body": body, "bodyText": body_json(body).decode(),
                    "nonce": fixed("members nonce", 24).hex(),
                    "ephemeral": {m.id.hex(): fixed("envelope " + m.name).hex() for m in (owner, member)}},
        "item": {"name": content_name(item), "bodyText": body_json(item_body).decode(),
                 "nonce": fixed("item nonce", 24).hex()},
        "journal": {"name": journal_name(folder, owner.id, 0), "payloads": [first.decode(), second.decode()],
                    "nonce": fixed("journal nonce", 24).hex()},
        "identities": [owner.fixture(), member.fixture()],
    })


def open_members(secret, data):
    f = parse(data)
    if f["kind"] != 1:
        raise ValueError("kind")
    own = x25519_public(secret)
    previous, envelopes = parse_members_extension(f["ext"])
    mine = None
    for member, sealed in envelopes:
        try:
            mine = open_keys(sealed, f["folder"], f["epoch"], member, secret)
            me = member
            break
        except Exception:
            continue
    if mine is None:
        raise ValueError("no envelope opens")
    text = sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(f["cipher"], f["aad"], f["nonce"], mine[f["epoch"]])
    body = json.loads(text)
    if body["version"] != f["mv"] or body["epoch"] != f["epoch"] or body["folder"]["id"] != f["folder"].hex():
        raise ValueError("header and body disagree")
    listed = [m["id"] for m in body["members"]]
    if sorted(listed) != sorted(m.hex() for m, _ in envelopes) or len(set(listed)) != len(listed):
        raise ValueError("envelopes and members disagree")
    by_id = {m["id"]: m for m in body["members"]}
    for m in body["members"]:
        if member_id(bytes.fromhex(m["enc"]), bytes.fromhex(m["sign"])).hex() != m["id"]:
            raise ValueError("member id")
    if by_id[me.hex()]["enc"] != own.hex():
        raise ValueError("envelope of another key")
    ed25519_verify(bytes.fromhex(by_id[f["author"].hex()]["sign"]), f["signature"], FILE_CONTEXT, f["signed"])
    if content_name(data) is None or len(bytes.fromhex(body["relay"])) != 32:
        raise ValueError("relay")
    return {"body": body, "bodyText": text.decode(), "previous": previous.hex(),
            "keys": {str(e): k.hex() for e, k in mine.items()}}


def open_item(key, sign_public, data):
    f = parse(data)
    if f["kind"] != 2 or len(f["ext"]) != 16:
        raise ValueError("kind")
    ed25519_verify(sign_public, f["signature"], FILE_CONTEXT, f["signed"])
    text = sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(f["cipher"], f["aad"], f["nonce"], key)
    body = json.loads(text)
    if str(uuid.UUID(bytes=f["ext"])) != body["id"]:
        raise ValueError("extension and id disagree")
    return text


def check(root):
    with tempfile.TemporaryDirectory() as scratch:
        generate(scratch)
        made = os.path.join(scratch, "tests", "team", "fixtures")
        differ = []
        for name in sorted(os.listdir(made)):
            committed = os.path.join(root, "tests", "team", "fixtures", name)
            if not os.path.exists(committed) or not filecmp.cmp(os.path.join(made, name), committed, shallow=False):
                differ.append(name)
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
    try:
        if len(argv) == 4 and argv[1] == "open-members":
            with open(argv[3], "rb") as f:
                result = open_members(bytes.fromhex(argv[2]), f.read())
            sys.stdout.write(json.dumps(result, sort_keys=True, ensure_ascii=False))
            return 0
        if len(argv) == 5 and argv[1] == "open-item":
            with open(argv[4], "rb") as f:
                text = open_item(bytes.fromhex(argv[2]), bytes.fromhex(argv[3]), f.read())
            sys.stdout.buffer.write(text)
            return 0
    except Exception as error:  # any failure to open is the answer
        print("does not open: %s" % error, file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

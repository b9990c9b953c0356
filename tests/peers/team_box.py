#!/usr/bin/python3
"""Hostile team boxes, built without the program's writer: what a relay, an outsider or a member
overstepping its rights could put in a shared folder's box.

Built from team_vectors.py's independent primitives (python3-cryptography, python3-nacl).

  team_box.py build SCENARIO DIR   writes the box's files into DIR under their relay names, and
                                   DIR/reader.json: the identity ({"name","encSecret","signSeed"})
                                   of the member who reads the box
  team_box.py scenarios            prints the scenario names, one a line
  team_box.py verify DIR ENC_SECRET_HEX
                                   reads every *.kolteam file of DIR as the member holding that X25519
                                   secret: opens its envelopes, checks every file's signature with its
                                   author's key and opens every body, checks every journal entry's
                                   signature; prints {"files", "signatures", "bodies", "peakKiB"}; exit 1 on the
                                   first failure
  team_box.py fuzz-seed SCENARIO FILE
                                   writes the box as one input of the reader's fuzz target: a byte
                                   naming the reader (0 Alice, 1 Bob), then per file a naming byte
                                   (0 content name, 1 journal name), its length (u32) and its bytes

Every box holds one folder: Alice created it (version 1) and added Bob, role member with the
right "connect" (version 2). Mallory is no member. Scenarios:
  forged-author       version 3 by Mallory, validly signed by Mallory, adding Mallory
  bad-signature       version 3 by Alice (a rename) whose signature has one bit flipped
  skipped-epoch       version 3 by Alice rotating from epoch 1 straight to epoch 3
  two-member-genesis  a first version listing Alice and Bob together
  replayed-head       version 2's bytes stored again under another name
  cut-journal         Alice's journal lost its second segment while Bob's entry anchors all of it
  item-without-right  an item created by Bob, who holds only "connect"
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import team_vectors as tv  # noqa: E402

FOLDER = tv.fixed("box folder", 16)
KEYS = {1: tv.fixed("box key 1")}
RELAY = tv.fixed("box relay")
ALICE = tv.Identity("Alice", "box alice")
BOB = tv.Identity("Bob", "box bob")
MALLORY = tv.Identity("Mallory", "box mallory")
ZERO = bytes(32)


def record(who, role, rights=None, added=1700000000000):
    member = {"id": who.id.hex(), "name": who.name, "enc": who.enc.hex(), "sign": who.sign.hex(), "role": role,
              "added": added, "addedBy": ALICE.id.hex()}
    if rights is not None:
        member["rights"] = rights
    return member


def body(version, members, epoch=1, epoch_start=1, relay=RELAY, name="Prod"):
    return {"version": version, "epoch": epoch, "epochStart": epoch_start, "written": 1700000000000 + version,
            "folder": {"id": FOLDER.hex(), "name": name, "team": "Ops", "created": 1700000000000},
            "members": members, "removed": [], "relay": relay.hex()}


def members_file(value, author, previous, keys=KEYS, recipients=None):
    epoch = value["epoch"]
    envelopes = []
    for who in recipients if recipients is not None else [m for m in PEOPLE if m.id.hex() in
                                                           {r["id"] for r in value["members"]}]:
        ephemeral = tv.fixed("ephemeral %s %d" % (who.name, value["version"]))
        envelopes.append((who.id, tv.seal_keys(keys, FOLDER, epoch, who.id, who.enc, ephemeral)))
    nonce = tv.fixed("nonce members %d %s" % (value["version"], author.name), 24)
    return tv.container(1, FOLDER, epoch, value["version"], author.id, nonce,
                        tv.members_extension(previous, envelopes), tv.body_json(value), keys[epoch], author.sign_seed)


def item_file(item, author, mv=2):
    ext = bytes.fromhex(item["id"].replace("-", ""))
    nonce = tv.fixed("nonce item " + item["id"], 24)
    return tv.container(2, FOLDER, 1, mv, author.id, nonce, ext, tv.body_json(item), KEYS[1], author.sign_seed)


def journal_entries(author, count, first_seq=1, prev="0" * 64, anchors=None):
    entries = []
    for i in range(count):
        payload = {"seq": first_seq + i, "prev": prev, "time": 1700000000000 + i, "action": "connect", "mv": 2}
        if anchors:
            payload["anchors"] = anchors
        data = tv.body_json(payload)
        prev = tv.hashlib.sha256(data).hexdigest()
        entries.append((data, tv.ed25519_sign(author.sign_seed, tv.ENTRY_CONTEXT, data)))
    return entries, prev


def journal_file(author, segment, entries):
    plain = b"".join(struct.pack(">I", len(p)) + p + s for p, s in entries)
    nonce = tv.fixed("nonce journal %s %d" % (author.name, segment), 24)
    data = tv.container(3, FOLDER, 1, 2, author.id, nonce, struct.pack(">II", segment, len(entries)), plain,
                        KEYS[1], author.sign_seed)
    return tv.journal_name(FOLDER, author.id, segment), data


PEOPLE = [ALICE, BOB, MALLORY]


def base():
    v1 = body(1, [record(ALICE, "owner")])
    f1 = members_file(v1, ALICE, ZERO)
    v2 = body(2, [record(ALICE, "owner"), record(BOB, "member", ["connect"], 1700000001000)])
    f2 = members_file(v2, ALICE, tv.hashlib.sha256(f1).digest())
    return v2, [f1, f2]


def named(data):
    return tv.content_name(data), data


def scenario(name):
    """Returns (reader identity, [(relay name, bytes)])."""
    v2, files = base()
    head = tv.hashlib.sha256(files[1]).digest()
    box = [named(f) for f in files]
    if name == "forged-author":
        v3 = body(3, v2["members"] + [record(MALLORY, "member", ["connect"])])
        box.append(named(members_file(v3, MALLORY, head)))
        return BOB, box
    if name == "bad-signature":
        f3 = bytearray(members_file(body(3, v2["members"], name="Renommé"), ALICE, head))
        f3[-1] ^= 1
        box.append(named(bytes(f3)))
        return BOB, box
    if name == "skipped-epoch":
        keys = dict(KEYS)
        keys[3] = tv.fixed("box key 3")
        v3 = body(3, v2["members"], epoch=3, epoch_start=3, relay=tv.fixed("box relay 3"))
        box.append(named(members_file(v3, ALICE, head, keys)))
        return BOB, box
    if name == "two-member-genesis":
        v1 = body(1, [record(ALICE, "owner"), record(BOB, "member", ["connect"])])
        return BOB, [named(members_file(v1, ALICE, ZERO))]
    if name == "replayed-head":
        box.append((tv.fixed("replayed name", 16).hex() + ".kolteam", files[1]))
        return BOB, box
    if name == "cut-journal":
        alice_entries, alice_head = journal_entries(ALICE, 3)
        box.append(journal_file(ALICE, 0, alice_entries[:2]))  # segment 1, with entry 3, is gone
        bob_entries, _ = journal_entries(BOB, 1, anchors={ALICE.id.hex(): {"seq": 3, "hash": alice_head}})
        box.append(journal_file(BOB, 0, bob_entries))
        return BOB, box
    if name == "item-without-right":
        item = {"type": "folder", "id": "", "modified": 1700000002000, "deleted": False, "data": {}, "path": "Bob"}
        digest = tv.hashlib.sha256(b"kolvenmark-team/v1/subfolder" + FOLDER + b"Bob").digest()[:16]
        item["id"] = str(tv.uuid.UUID(bytes=digest))
        box.append(named(item_file(item, BOB)))
        return ALICE, box
    raise SystemExit("unknown scenario: " + name)


SCENARIOS = ["forged-author", "bad-signature", "skipped-epoch", "two-member-genesis", "replayed-head",
             "cut-journal", "item-without-right"]


def verify(directory, enc_secret):
    files = {}
    for name in sorted(os.listdir(directory)):
        if name.endswith(".kolteam"):
            with open(os.path.join(directory, name), "rb") as handle:
                files[name] = tv.parse(handle.read())
    keys, signing, counts = {}, {}, {"files": len(files), "signatures": 0, "bodies": 0}
    members = [f for f in files.values() if f["kind"] == 1]
    for f in members:
        _, envelopes = tv.parse_members_extension(f["ext"])
        for member, sealed in envelopes:
            try:
                keys.update(tv.open_keys(sealed, f["folder"], f["epoch"], member, enc_secret))
            except Exception:
                continue
    for f in members:
        body = json.loads(tv.sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(f["cipher"], f["aad"], f["nonce"],
                                                                              keys[f["epoch"]]))
        counts["bodies"] += 1
        for m in body["members"] + body["removed"]:
            signing[m["id"]] = bytes.fromhex(m["sign"])
    for f in files.values():
        tv.ed25519_verify(signing[f["author"].hex()], f["signature"], tv.FILE_CONTEXT, f["signed"])
        counts["signatures"] += 1
        if f["kind"] == 1:
            continue
        plain = tv.sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(f["cipher"], f["aad"], f["nonce"],
                                                                     keys[f["epoch"]])
        counts["bodies"] += 1
        if f["kind"] == 2:
            json.loads(plain)
        elif f["kind"] == 3:
            at = 0
            while at < len(plain):
                (length,) = struct.unpack(">I", plain[at:at + 4])
                payload, signature = plain[at + 4:at + 4 + length], plain[at + 4 + length:at + 68 + length]
                tv.ed25519_verify(signing[f["author"].hex()], signature, tv.ENTRY_CONTEXT, payload)
                json.loads(payload)
                counts["signatures"] += 1
                at += 68 + length
    with open("/proc/self/status") as status:  # this interpreter's own peak, not its parent's
        for line in status:
            if line.startswith("VmHWM:"):
                counts["peakKiB"] = int(line.split()[1])
    print(json.dumps(counts))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "verify":
        try:
            return verify(argv[2], bytes.fromhex(argv[3]))
        except Exception as error:  # any refusal ends the run
            print("refused: %r" % (error,), file=sys.stderr)
            return 1
    if len(argv) == 2 and argv[1] == "scenarios":
        print("\n".join(SCENARIOS))
        return 0
    if len(argv) == 4 and argv[1] == "build":
        reader, box = scenario(argv[2])
        os.makedirs(argv[3], exist_ok=True)
        for relay_name, data in box:
            with open(os.path.join(argv[3], relay_name), "wb") as out:
                out.write(data)
        with open(os.path.join(argv[3], "reader.json"), "w") as out:
            json.dump({"name": reader.name, "encSecret": reader.enc_secret.hex(),
                       "signSeed": reader.sign_seed.hex()}, out)
        return 0
    if len(argv) == 4 and argv[1] == "fuzz-seed":
        reader, box = scenario(argv[2])
        out = bytes([0 if reader is ALICE else 1])
        for relay_name, data in box:
            journal = tv.parse(data)["kind"] == 3
            out += bytes([1 if journal else 0]) + struct.pack(">I", len(data)) + data
        with open(argv[3], "wb") as seed:
            seed.write(out)
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

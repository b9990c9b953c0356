#!/usr/bin/python3
"""Independent vectors for the keyed hashes of local sync data, from Python's own json, hmac and
hashlib only.

  sync_hash_vectors.py generate ROOT   writes ROOT/tests/sync/fixtures/sync-hashes.json
  sync_hash_vectors.py check ROOT      compares what it makes with the committed file

The canonical form is compact JSON with sorted keys, non-ASCII written as UTF-8 and "/" not
escaped. The trees keep to doubles whose shortest form Python and the C++ writer spell alike.
"""
import hashlib
import hmac
import json
import os
import sys

FIXTURE = os.path.join("tests", "sync", "fixtures", "sync-hashes.json")

KEYS = {
    "zeros": bytes(32),
    "counting": bytes(range(32)),
    "fixed": hashlib.sha256(b"kolvenmark local hash key").digest(),
}

TREES = [
    None,
    True,
    0,
    -9007199254740993,
    2.5,
    -0.125,
    3.0,
    1e+300,
    "",
    "a/b",
    {},
    [],
    {"path": "Prod/Web"},
    {"zeta": 1, "alpha": {"b": [1, 2.5, None, False], "a": "é"}, "Ωmega": "Łódź", "émoji": "\U0001F600"},
    {"name": "Serveur de l’équipe", "note": "ligne 1\nligne\t2 \"cité\" \\ fin\u0001\u001f", "port": 22,
     "tags": ["a", None, True, -0.125, {"deep": [[[{"x": 1e-7}]]]}]},
]

ITEMS = [
    {"id": "0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f", "type": "session", "modified": 1700000000000, "counter": 7,
     "device": "0123456789abcdef0123456789abcdef", "deleted": False, "data": {"name": "Web", "port": 22}},
    {"id": "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5", "type": "folder", "modified": -5, "counter": 0,
     "device": "fedcba9876543210fedcba9876543210", "deleted": False, "data": {"path": "Prod/Web"}},
    {"id": "2d3e4f5a-6b7c-4d8e-9fa0-b1c2d3e4f5a6", "type": "credential", "modified": 1700000000002, "counter": 3,
     "device": "0123456789abcdef0123456789abcdef", "deleted": True, "data": None},
]


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False, allow_nan=False).encode()


def keyed(key, data):
    return hmac.new(key, data, hashlib.sha256).hexdigest()


def digest_stream(items, hash_of):
    out = b""
    for item in items:
        out += ("%s|%s|%d|%s|%s|" % (item["id"], item["type"], item["modified"], item["device"],
                                     "true" if item["deleted"] else "false")).encode()
        out += hash_of(item["data"]).encode() if item["data"] is not None else b"-"
    return out


def make():
    out = {"trees": [], "keys": [], "items": ITEMS}
    for tree in TREES:
        out["trees"].append({"tree": tree, "canonical": canonical(tree).hex(),
                             "legacyHash": hashlib.sha256(canonical(tree)).hexdigest()})
    for name, key in KEYS.items():
        hashes = [keyed(key, canonical(tree)) for tree in TREES]
        digests = {}
        for count in range(len(ITEMS) + 1):
            digests[str(count)] = keyed(key, digest_stream(ITEMS[:count], lambda d: keyed(key, canonical(d))))
        out["keys"].append({"name": name, "key": key.hex(),
                            "check": keyed(key, b"kolvenmark-sync/hash-key-check")[:32],
                            "hashes": hashes, "digests": digests})
    out["legacyDigests"] = {str(count): hashlib.sha256(digest_stream(
        ITEMS[:count], lambda d: hashlib.sha256(canonical(d)).hexdigest())).hexdigest()
        for count in range(len(ITEMS) + 1)}
    return json.dumps(out, indent=1, ensure_ascii=False, sort_keys=True) + "\n"


def main(argv):
    if len(argv) != 3 or argv[1] not in ("generate", "check"):
        print(__doc__)
        return 2
    path = os.path.join(argv[2], FIXTURE)
    text = make()
    if argv[1] == "generate":
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return 0
    with open(path, encoding="utf-8") as f:
        if f.read() != text:
            print("sync-hashes.json differs from what the script makes")
            return 1
    print("fixture matches")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

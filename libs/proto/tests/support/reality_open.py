"""Opens a REALITY session id the way the node does, as an independent check.

argv: the node's X25519 private key (hex), a ClientHello record (hex).
Prints the authentication key and the opened 16-byte plaintext, in hex.
"""
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def client_share(msg):
    # Handshake header 4, version 2, random 32, then the variable parts.
    pos = 38
    pos += 1 + msg[pos]                                   # session id
    pos += 2 + int.from_bytes(msg[pos:pos + 2], "big")    # cipher suites
    pos += 1 + msg[pos]                                   # compression methods
    end = pos + 2 + int.from_bytes(msg[pos:pos + 2], "big")
    pos += 2
    while pos < end:
        typ = int.from_bytes(msg[pos:pos + 2], "big")
        length = int.from_bytes(msg[pos + 2:pos + 4], "big")
        data = msg[pos + 4:pos + 4 + length]
        pos += 4 + length
        if typ != 0x0033:
            continue
        at = 2
        while at < len(data):
            group = int.from_bytes(data[at:at + 2], "big")
            klen = int.from_bytes(data[at + 2:at + 4], "big")
            if group == 0x001D:
                return data[at + 4:at + 4 + klen]
            at += 4 + klen
    raise SystemExit("no x25519 key share")


def main():
    node = X25519PrivateKey.from_private_bytes(bytes.fromhex(sys.argv[1]))
    record = bytes.fromhex(sys.argv[2])
    assert record[:3] == b"\x16\x03\x01"
    msg = record[5:]
    assert msg[38] == 32, "session id of 32 bytes"
    random = msg[6:38]
    session_id = msg[39:71]
    shared = node.exchange(X25519PublicKey.from_public_bytes(client_share(msg)))
    auth_key = HKDF(algorithm=hashes.SHA256(), length=32, salt=random[:20],
                    info=b"REALITY").derive(shared)
    aad = msg[:39] + bytes(32) + msg[71:]
    plaintext = AESGCM(auth_key).decrypt(random[20:], session_id, aad)
    print(auth_key.hex(), plaintext.hex())


main()

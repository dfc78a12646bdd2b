#!/usr/bin/python3
"""A second, independent Noise_NK_25519_ChaChaPoly_BLAKE2b handshake over
Python's hashlib and the cryptography package. Reads a vector file of
key=value lines and prints the handshake hash and the four messages as
key=value lines."""

import hashlib
import sys

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization


def public(private):
    key = X25519PrivateKey.from_private_bytes(private).public_key()
    return key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def dh(private, public_key):
    return X25519PrivateKey.from_private_bytes(private).exchange(
        X25519PublicKey.from_public_bytes(public_key))


def blake(data):
    return hashlib.blake2b(data, digest_size=64).digest()


def hmac(key, data):
    key = key.ljust(128, b"\0")
    inner = blake(bytes(b ^ 0x36 for b in key) + data)
    return blake(bytes(b ^ 0x5C for b in key) + inner)


def hkdf(ck, ikm):
    temp = hmac(ck, ikm)
    out1 = hmac(temp, b"\x01")
    return out1, hmac(temp, out1 + b"\x02")


def nonce(n):
    return b"\0\0\0\0" + n.to_bytes(8, "little")


class State:
    def __init__(self, prologue, rs):
        self.h = b"Noise_NK_25519_ChaChaPoly_BLAKE2b".ljust(64, b"\0")
        self.ck = self.h
        self.k = None
        self.n = 0
        self.mix_hash(prologue)
        self.mix_hash(rs)

    def mix_hash(self, data):
        self.h = blake(self.h + data)

    def mix_key(self, ikm):
        self.ck, temp = hkdf(self.ck, ikm)
        self.k, self.n = temp[:32], 0

    def encrypt_and_hash(self, plain):
        c = ChaCha20Poly1305(self.k).encrypt(nonce(self.n), plain, self.h)
        self.n += 1
        self.mix_hash(c)
        return c

    def split(self):
        a, b = hkdf(self.ck, b"")
        return a[:32], b[:32]


def main():
    v = {}
    for line in open(sys.argv[1]):
        if "=" in line and not line.startswith("#"):
            key, value = line.strip().split("=", 1)
            v[key] = value
    x = lambda name: bytes.fromhex(v.get(name, ""))
    rs_private, ie, re = x("resp_static"), x("gen_init_ephemeral"), x("gen_resp_ephemeral")
    rs = public(rs_private)
    s = State(x("prologue"), rs)

    e_pub = public(ie)
    s.mix_hash(e_pub)
    s.mix_key(dh(ie, rs))
    msg0 = e_pub + s.encrypt_and_hash(x("msg_0_payload"))

    re_pub = public(re)
    s.mix_hash(re_pub)
    s.mix_key(dh(re, e_pub))
    msg1 = re_pub + s.encrypt_and_hash(x("msg_1_payload"))

    k1, k2 = s.split()
    msg2 = ChaCha20Poly1305(k1).encrypt(nonce(0), x("msg_2_payload"), b"")
    msg3 = ChaCha20Poly1305(k2).encrypt(nonce(0), x("msg_3_payload"), b"")
    for name, value in (("handshake_hash", s.h), ("msg_0_ciphertext", msg0),
                        ("msg_1_ciphertext", msg1), ("msg_2_ciphertext", msg2),
                        ("msg_3_ciphertext", msg3)):
        print(f"{name}={value.hex()}")


main()

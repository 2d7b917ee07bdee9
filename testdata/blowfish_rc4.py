#!/usr/bin/env python3
"""A second, independent implementation of the Blowfish-keyed RC4 cipher of
enciphered table files, written from the cipher's definition. It prints the
known answers that engine/storage/ciphers/qxllBlowfishRC4_test.cpp checks: the
engine-order block function, one message under a fixed IV, its check value,
and keys derived from password, salt and label.

The Blowfish tables are computed here from pi, not copied."""

M = 0xFFFFFFFF


def pi_words(count):
    # pi = 16 atan(1/5) - 4 atan(1/239), in fixed point
    def atan_inv(x, one):
        total = term = one // x
        n, sign = 1, -1
        while term:
            term //= x * x
            n += 2
            total += sign * (term // n)
            sign = -sign
        return total
    bits = count * 32 + 64
    one = 1 << (bits + 64)
    pi = (16 * atan_inv(5, one) - 4 * atan_inv(239, one)) >> 64
    frac = pi - (3 << bits)
    return [(frac >> (bits - 32 * (i + 1))) & M for i in range(count)]


PI = pi_words(18 + 1024)


class Blowfish:
    """Engine byte order: S0 indexed by the low byte, key bytes packed first byte lowest."""

    def __init__(self, key):
        self.p = PI[:18]
        self.s = [PI[18 + 256 * b:18 + 256 * (b + 1)] for b in range(4)]
        k = 0
        for i in range(18):
            word = 0
            for b in range(4):
                word |= key[k] << (8 * b)
                k = (k + 1) % len(key)
            self.p[i] ^= word
        l = r = 0
        for i in range(0, 18, 2):
            l, r = self.encipher(l, r)
            self.p[i], self.p[i + 1] = l, r
        for box in self.s:
            for i in range(0, 256, 2):
                l, r = self.encipher(l, r)
                box[i], box[i + 1] = l, r

    def f(self, x):
        s = self.s
        return (((s[0][x & 255] + s[1][(x >> 8) & 255]) & M) ^ s[2][(x >> 16) & 255]) + s[3][x >> 24] & M

    def encipher(self, l, r):
        for i in range(16):
            l ^= self.p[i]
            r ^= self.f(l)
            l, r = r, l
        l, r = r, l
        return l ^ self.p[17], r ^ self.p[16]


class RC4:
    def __init__(self, key):
        self.k = list(range(256))
        if key:
            self.mix(key[:256])
        self.org = self.k[:]
        self.i = self.j = 0

    def mix(self, key):
        j = 0
        for i in range(256):
            j = (j + self.k[i] + key[i % len(key)]) & 255
            self.k[i], self.k[j] = self.k[j], self.k[i]

    def reset(self, init):
        self.k = self.org[:]
        self.mix(init)
        self.i = self.j = 0

    def word(self):
        out = 0
        for b in range(4):
            self.i = (self.i + 1) & 255
            self.j = (self.j + self.k[self.i]) & 255
            self.k[self.i], self.k[self.j] = self.k[self.j], self.k[self.i]
            out |= self.k[(self.k[self.i] + self.k[self.j]) & 255] << (8 * b)
        return out


def le(b, o):
    return int.from_bytes(b[o:o + 4], 'little')


def put(l, r):
    return l.to_bytes(4, 'little') + r.to_bytes(4, 'little')


class BlowfishRC4:
    def __init__(self, key):
        self.rc4 = RC4(key)
        self.bf = Blowfish(key if key else b' ')
        self.chk = (0, 0)
        self.chain = (0, 0)

    def reset_iv(self, ivl, ivr):
        init = b''
        for i in range(32):
            a, b = self.bf.encipher(ivl, i)
            init += put(a, ivr ^ b)
        self.rc4.reset(init)
        self.chk = (0, 0)
        self.ksf = (self.rc4.word(), self.rc4.word())
        self.chain = (ivl, ivr)

    def encode(self, data):
        out = b''
        for o in range(0, len(data), 8):
            l, r = le(data, o), le(data, o + 4)
            self.chk = (self.chk[0] ^ l, self.chk[1] ^ r)
            l, r = self.bf.encipher(l ^ self.chain[0], r ^ self.chain[1])
            l ^= self.rc4.word()
            r ^= self.rc4.word()
            out += put(l, r)
            self.chain = (l, r)
        return out

    def final(self):
        l = self.chk[0] ^ self.rc4.word()
        r = self.chk[1] ^ self.rc4.word()
        l, r = self.bf.encipher(l, r)
        return put(l ^ self.ksf[0], r ^ self.ksf[0])


def digest(data):
    state = bytes(16)
    done = 0
    while len(data) - done >= 28:
        state = BlowfishRC4(data[done:done + 28]).encode(state)
        done += 28
    return BlowfishRC4(data[done:] + b'\x80').encode(state)


def derive(pwd, salt, label):
    return BlowfishRC4(digest(salt) + digest(label) + digest(pwd))


def message(cipher, ivl, ivr, plain):
    cipher.reset_iv(ivl, ivr)
    return (cipher.encode(plain) + cipher.final()).hex()


PLAIN = bytes((i * 37 + 11) & 255 for i in range(48))

if __name__ == '__main__':
    bf = Blowfish(b'secret')
    print('E(0, 0) under "secret":', '%08x %08x' % bf.encipher(0, 0))
    print('E(0x01234567, 0x89abcdef):', '%08x %08x' % bf.encipher(0x01234567, 0x89abcdef))
    print('message under "key", IV (0x12345678, 0x9abcdef0):',
          message(BlowfishRC4(b'key'), 0x12345678, 0x9abcdef0, PLAIN))
    print('message under "", IV (0, 0):', message(BlowfishRC4(b''), 0, 0, PLAIN))
    for pwd in (b'password', b'p' * 28, b'p' * 57):
        print('derived from %d-byte password, IV (1, 2):' % len(pwd),
              message(derive(pwd, b'salt', b'label'), 1, 2, PLAIN[:16]))

#!/usr/bin/env python3
"""Writes a .wav recording of a keyed CW carrier to play in Tarvik.

    python3 scripts/cw_wav.py run/cw.wav [text] [--tone HZ] [--wpm N]

48 kHz, 16-bit mono. The carrier is keyed with the text in Morse code
(default "CQ CQ DE TVK"), a dot lasting 1.2 / wpm seconds, 5 ms rise and
fall. The default tone, 6000 Hz, lies inside the wide graph's first span.
"""
import argparse
import math
import struct
import wave

CODE = {
    'A': '.-', 'B': '-...', 'C': '-.-.', 'D': '-..', 'E': '.', 'F': '..-.', 'G': '--.', 'H': '....',
    'I': '..', 'J': '.---', 'K': '-.-', 'L': '.-..', 'M': '--', 'N': '-.', 'O': '---', 'P': '.--.',
    'Q': '--.-', 'R': '.-.', 'S': '...', 'T': '-', 'U': '..-', 'V': '...-', 'W': '.--', 'X': '-..-',
    'Y': '-.--', 'Z': '--..', '0': '-----', '1': '.----', '2': '..---', '3': '...--', '4': '....-',
    '5': '.....', '6': '-....', '7': '--...', '8': '---..', '9': '----.', '/': '-..-.', '?': '..--..',
}
RATE = 48000


def keying(text):
    """(key down, units) runs: dot 1, dash 3, gaps 1 / 3 / 7 units."""
    runs = []
    for w, word in enumerate(text.upper().split()):
        if w:
            runs.append((False, 7))
        for c, ch in enumerate(word):
            if ch not in CODE:
                raise SystemExit('no Morse code for %r' % ch)
            if c:
                runs.append((False, 3))
            for e, element in enumerate(CODE[ch]):
                if e:
                    runs.append((False, 1))
                runs.append((True, 1 if element == '.' else 3))
    runs.append((False, 7))
    return runs


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument('out')
    p.add_argument('text', nargs='?', default='CQ CQ DE TVK')
    p.add_argument('--tone', type=float, default=6000.0)
    p.add_argument('--wpm', type=float, default=18.0)
    a = p.parse_args()
    if not 0 < a.tone < RATE / 2 or a.wpm <= 0:
        raise SystemExit('tone must lie between 0 and %d Hz, wpm above 0' % (RATE // 2))
    unit = 1.2 / a.wpm
    edge = int(0.005 * RATE)
    samples = bytearray()
    n = 0
    for down, units in keying(a.text):
        length = int(round(units * unit * RATE))
        for i in range(length):
            v = 0.0
            if down:
                ramp = min(1.0, (i + 0.5) / edge, (length - i - 0.5) / edge)
                v = 8000 * math.sin(math.pi * ramp / 2) ** 2 * math.sin(2 * math.pi * a.tone * n / RATE)
            samples += struct.pack('<h', int(round(v)))
            n += 1
    with wave.open(a.out, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(samples))


if __name__ == '__main__':
    main()

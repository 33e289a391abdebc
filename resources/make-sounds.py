#!/usr/bin/env python3
"""Writes the program's two sounds: mono 8-bit PCM at 11025 Hz.

ERROR: two low falling buzzes, about 0.6 s. SUCCESS: a rising three-note chime, about 0.8 s.
"""
import math
import os
import wave

RATE = 11025


def tone(freq_from, freq_to, seconds, volume=0.6, harmonics=(1.0,)):
    n = int(RATE * seconds)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / n
        f = freq_from + (freq_to - freq_from) * t
        phase += 2 * math.pi * f / RATE
        env = min(1.0, i / (0.01 * RATE)) * (1.0 - t) ** 1.5
        v = sum(a * math.sin(phase * (k + 1)) for k, a in enumerate(harmonics)) / sum(harmonics)
        out.append(volume * env * v)
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def write(name, samples):
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sounds", name + ".wav")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(RATE)
        w.writeframes(bytes(max(0, min(255, int(128 + 127 * s))) for s in samples))


write("ERROR", tone(420, 300, 0.25, harmonics=(1.0, 0.5, 0.3)) + silence(0.05)
      + tone(380, 260, 0.30, harmonics=(1.0, 0.5, 0.3)))
write("SUCCESS", tone(660, 660, 0.22) + tone(880, 880, 0.22) + tone(1320, 1320, 0.36))

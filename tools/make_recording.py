#!/usr/bin/env python3
"""Makes test recordings for Ombrix: raw recordings (16-bit, or 32-bit words
in the packed 18-bit form) and WAV files (8, 16 or 24 bits) holding tones,
Morse keyed at a known speed, noise and impulses at given levels, so that the
receiver can be tried without a radio.

Levels are in dB relative to the full scale of the format (0 dBFS is the
largest sample). Tones and keyed carriers give their peak level, noise its
RMS level, impulses their peak. With --iq the samples are I/Q pairs and a
tone of negative frequency lies below the tuned frequency.

Examples:
  make_recording.py --rate 48000 --iq --tone 1000:-20 --noise -60 test.raw
  make_recording.py --format wav16 --cw 700:-10:20:"CQ TEST" --seconds 20 cw.wav
  make_recording.py --iq --drift=-3000:-50:2 --drift=-1000:-50:0:60@5 --noise -40 d.raw

A drifting tone (--drift) starts at its frequency and moves by its rate in
Hz per second; an optional STEP@SECONDS adds STEP Hz from that time on.
--drift-gap START:END (repeatable) silences every drifting tone in that
time, its phase running on.

A stepped carrier (--steps FROM:TO:STEP:DBFS:SECONDS) stands SECONDS at
each of FROM, FROM + STEP, ... up to TO, as a signal generator tuned
across the band; several --steps follow each other, and the recording
repeats them while it lasts. --iq-error DB:DEGREES gives the Q channel of
an I/Q recording an amplitude error of DB and a phase error of DEGREES
against I, as the mixers of a direct-conversion receiver do: every signal
then has an image at the mirror frequency.

--filter T0,T1,... passes the whole recording through a receiver of that
impulse response (taps at the sampling rate, taken circularly so that a
looped replay stays seamless): the pulses of --impulses then show the
filter's response to a calibration.

The program prints the number of frames and the largest and smallest sample
of each channel.
"""
import argparse
import math
import random
import struct
import sys
import time

MORSE = {
    'A': '.-', 'B': '-...', 'C': '-.-.', 'D': '-..', 'E': '.', 'F': '..-.', 'G': '--.',
    'H': '....', 'I': '..', 'J': '.---', 'K': '-.-', 'L': '.-..', 'M': '--', 'N': '-.',
    'O': '---', 'P': '.--.', 'Q': '--.-', 'R': '.-.', 'S': '...', 'T': '-', 'U': '..-',
    'V': '...-', 'W': '.--', 'X': '-..-', 'Y': '-.--', 'Z': '--..', '0': '-----',
    '1': '.----', '2': '..---', '3': '...--', '4': '....-', '5': '.....', '6': '-....',
    '7': '--...', '8': '---..', '9': '----.', '/': '-..-.', '?': '..--..', '.': '.-.-.-',
    ',': '--..--', '=': '-...-',
}

# Full scale and sample width of each format.
FORMATS = {
    'raw16': (32767, 2),
    'raw32': (2147483647, 4),
    'wav8': (127, 1),
    'wav16': (32767, 2),
    'wav24': (8388607, 3),
}


def level(db):
    return 10.0 ** (db / 20.0)


def keying_marks(text, wpm):
    """The on intervals (in dot units) of the text, and its length with the
    word gap after it."""
    marks, t = [], 0
    for word in text.upper().split():
        for ch in word:
            code = MORSE.get(ch)
            if code is None:
                continue
            for el in code:
                n = 1 if el == '.' else 3
                marks.append((t, t + n))
                t += n + 1
            t += 2  # 3 dots between characters
        t += 4  # 7 dots between words
    return marks, max(t, 1)


class Keyer:
    """Envelope 0..1 of Morse keyed at wpm words per minute (PARIS), with
    raised-cosine edges, repeating the text."""

    def __init__(self, text, wpm):
        self.dot = 1.2 / wpm
        self.marks, self.length = keying_marks(text, wpm)
        self.edge = min(0.005, self.dot / 4)

    def __call__(self, t):
        u = (t / self.dot) % self.length
        for a, b in self.marks:
            if a <= u < b:
                ta, tb = (u - a) * self.dot, (b - u) * self.dot
                x = min(ta, tb)
                if x >= self.edge:
                    return 1.0
                return 0.5 - 0.5 * math.cos(math.pi * x / self.edge)
        return 0.0


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument('output')
    p.add_argument('--format', choices=sorted(FORMATS), default=None,
                   help='default: raw16 for a .raw name, wav16 for a .wav name')
    p.add_argument('--rate', type=int, default=48000, help='samples per second per channel')
    p.add_argument('--seconds', type=float, default=10.0,
                   help='0 makes an empty recording (the header alone)')
    p.add_argument('--iq', action='store_true', help='I/Q pairs')
    p.add_argument('--rf', type=int, choices=(1, 2), default=1, help='RF channels')
    p.add_argument('--tone', action='append', default=[], metavar='HZ:DBFS')
    p.add_argument('--cw', action='append', default=[], metavar='HZ:DBFS:WPM:TEXT')
    p.add_argument('--drift', action='append', default=[],
                   metavar='HZ:DBFS:HZ_PER_S[:STEP@SECONDS]')
    p.add_argument('--steps', action='append', default=[],
                   metavar='FROM:TO:STEP:DBFS:SECONDS')
    p.add_argument('--iq-error', default=None, metavar='DB:DEGREES')
    p.add_argument('--drift-gap', action='append', default=[], metavar='START:END',
                   help='the drifting tones are silent from START to END seconds')
    p.add_argument('--noise', type=float, default=None, metavar='DBFS', help='RMS level')
    p.add_argument('--impulses', default=None, metavar='PER_SECOND:DBFS')
    p.add_argument('--filter', default=None, metavar='T0,T1,...',
                   help='impulse response of the receiver, taps at the sampling rate')
    p.add_argument('--freq', type=float, default=0.0, help='raw header: frequency in MHz')
    p.add_argument('--direction', type=int, choices=(1, -1), default=1)
    p.add_argument('--start', type=float, default=None,
                   help='raw header: start time in seconds since 1970 (default now)')
    p.add_argument('--seed', type=int, default=1)
    a = p.parse_args(argv)
    if a.format is None:
        a.format = 'wav16' if a.output.lower().endswith('.wav') else 'raw16'
    # --seconds 0 makes an empty recording: the header alone.
    if a.rate <= 0 or a.seconds < 0:
        p.error('rate must be positive and seconds not negative')
    if a.iq_error is not None and not a.iq:
        p.error('--iq-error needs --iq')
    if a.format.startswith('wav') and a.rf * (2 if a.iq else 1) > 2:
        p.error('a WAV file holds one or two channels')
    if a.filter is not None:
        try:
            a.filter = [float(x) for x in a.filter.split(',')]
        except ValueError:
            p.error('--filter takes numbers separated by commas')
    return a


def receiver_filter(frames, taps):
    """Every channel of the frames through the FIR taps, circularly."""
    n = len(frames)
    if n == 0:
        return frames
    return [[sum(t * frames[(k - j) % n][c] for j, t in enumerate(taps))
             for c in range(len(frames[k]))] for k in range(n)]


def make_signal(a):
    """The frames as lists of floats (full scale 1.0), one per A/D channel."""
    rnd = random.Random(a.seed)
    tones = []  # (phase in cycles at time t, amplitude, keyer or None)
    for spec in a.tone:
        hz, db = spec.split(':')
        tones.append((lambda t, f=float(hz): f * t, level(float(db)), None))
    for spec in a.cw:
        hz, db, wpm, text = spec.split(':', 3)
        tones.append((lambda t, f=float(hz): f * t, level(float(db)), Keyer(text, float(wpm))))
    gaps = [tuple(float(x) for x in g.split(':')) for g in a.drift_gap]

    def gate(t):
        return 0.0 if any(start <= t < end for start, end in gaps) else 1.0
    for spec in a.drift:
        parts = spec.split(':')
        hz, db, rate = float(parts[0]), float(parts[1]), float(parts[2])
        step, at = 0.0, 0.0
        if len(parts) > 3:
            step_text, at_text = parts[3].split('@')
            step, at = float(step_text), float(at_text)

        def cycles(t, f=hz, r=rate, s=step, ts=at):
            return f * t + 0.5 * r * t * t + (s * (t - ts) if s and t >= ts else 0.0)
        tones.append((cycles, level(db), gate))
    # The stepped carrier: (start time, frequency, amplitude) per step.
    steps = []
    t0 = 0.0
    for spec in a.steps:
        f0, f1, df, db, dwell = (float(x) for x in spec.split(':'))
        if df <= 0 or dwell <= 0:
            raise SystemExit('--steps needs a positive step and time')
        f = f0
        while f <= f1 + 1e-9:
            steps.append((t0, f, level(db)))
            t0 += dwell
            f += df
    steps_length = t0
    step_phase = 0.0
    error_gain, error_phase = 1.0, 0.0
    if a.iq_error is not None:
        db, degrees = (float(x) for x in a.iq_error.split(':'))
        error_gain, error_phase = level(db), math.radians(degrees)
    noise = level(a.noise) if a.noise is not None else 0.0
    impulse_every, impulse_level = 0, 0.0
    if a.impulses:
        per_second, db = a.impulses.split(':')
        if float(per_second) > 0:
            impulse_every = max(1, int(round(a.rate / float(per_second))))
        impulse_level = level(float(db))
    frames = int(a.seconds * a.rate)
    out = []
    for n in range(frames):
        t = n / a.rate
        i = q = 0.0
        for cycles, amp, key in tones:
            g = amp * (key(t) if key else 1.0)
            phase = 2.0 * math.pi * cycles(t)
            i += g * math.cos(phase)
            q += g * math.sin(phase)
        if steps:
            u = t % steps_length
            k = 0
            while k + 1 < len(steps) and steps[k + 1][0] <= u:
                k += 1
            # The phase runs on through the steps, as a generator's does.
            step_phase += steps[k][1] / a.rate
            i += steps[k][2] * math.cos(2.0 * math.pi * step_phase)
            q += steps[k][2] * math.sin(2.0 * math.pi * step_phase)
        if noise:
            i += rnd.gauss(0.0, noise)
            q += rnd.gauss(0.0, noise)
        if impulse_every and n % impulse_every == impulse_every // 2:
            i += impulse_level
            q += impulse_level
        if a.iq_error is not None:
            q = error_gain * (q * math.cos(error_phase) + i * math.sin(error_phase))
        frame = [i, q] if a.iq else [i]
        out.append(frame * a.rf)
    if a.filter:
        out = receiver_filter(out, a.filter)
    return out


def quantise(v, full, sample_bytes):
    if sample_bytes == 1:
        return max(0, min(255, int(round(v * full)) + 128))
    x = int(round(v * full))
    lo = -full - 1
    return max(lo, min(full, x))


def pack18(words):
    """Four 32-bit samples in 9 bytes: their upper 16 bits, then bits 15..14
    of each in one byte."""
    out = bytearray()
    for g in range(0, len(words), 4):
        group = words[g:g + 4]
        low = 0
        for k, w in enumerate(group):
            u = w & 0xFFFFFFFF
            out += struct.pack('<H', u >> 16)
            low |= ((u >> 14) & 3) << (2 * k)
        out.append(low)
    return bytes(out)


def raw_header(a, ad_channels, words32):
    mode = (1 if words32 else 0) | (2 if a.rf == 2 else 0) | (4 if a.iq else 0)
    start = time.time() if a.start is None else a.start
    return (struct.pack('<i', -1) + struct.pack('<d', start) + struct.pack('<d', a.freq) +
            struct.pack('<i', a.direction) +
            struct.pack('<iiii', mode, a.rf, ad_channels, a.rate) + bytes([0]))


def wav_header(channels, rate, sample_bytes, data_bytes):
    return (b'RIFF' + struct.pack('<I', data_bytes + 36) + b'WAVEfmt ' +
            struct.pack('<IHHIIHH', 16, 1, channels, rate, rate * channels * sample_bytes,
                        channels * sample_bytes, 8 * sample_bytes) +
            b'data' + struct.pack('<I', data_bytes))


def main(argv):
    a = parse_args(argv)
    full, sample_bytes = FORMATS[a.format]
    frames = make_signal(a)
    ad_channels = a.rf * (2 if a.iq else 1)
    samples = [quantise(v, full, sample_bytes) for f in frames for v in f]
    if a.format == 'raw32':
        samples += [0] * (-len(samples) % 4)  # whole groups of the packed form
        data = raw_header(a, ad_channels, True) + pack18(samples)
    elif a.format == 'raw16':
        data = raw_header(a, ad_channels, False) + struct.pack('<%dh' % len(samples), *samples)
    else:
        if sample_bytes == 1:
            body = bytes(samples)
        elif sample_bytes == 2:
            body = struct.pack('<%dh' % len(samples), *samples)
        else:
            body = b''.join(struct.pack('<i', s)[:3] for s in samples)
        data = wav_header(ad_channels, a.rate, sample_bytes, len(body)) + body
        if len(body) & 1:
            data += b'\0'
    with open(a.output, 'wb') as f:
        f.write(data)
    print('frames %d' % len(frames))
    for c in range(ad_channels if frames else 0):
        column = samples[c::ad_channels][:len(frames)]
        print('channel %d max %d min %d' % (c, max(column), min(column)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

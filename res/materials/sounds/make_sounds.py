#!/usr/bin/env python3
"""Writes the editor's own sound effects and music beds into sounds/packages/.

Run from anywhere: `python3 res/materials/sounds/make_sounds.py`. Every sound is synthesised here
from oscillators, filtered noise and envelopes (no recording is used), written as 16-bit PCM and
encoded by Debian's ffmpeg to AAC in an M4A file, with the encoder's bit-exact flags so that a rerun
writes the same bytes. Beside each sound lies its cover (<package id>.png): a tile in the sound's
colour with the sound's own loudness drawn over it as a waveform.

Like the material service's music, a sound's "package" is the audio file itself: the audio pages
hand its path to the preview and the timeline, which read it as any audio file.
"""

import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from materials_common import Writer, png  # noqa: E402

# Sound effects are made at 44.1 kHz; the music beds, soft synthesised parts with nothing of note
# above 10 kHz, at half that, which halves both the time to make them and their files.
RATE = 44100
MUSIC_RATE = 22050
TWO_PI = 2 * math.pi
COVER = 140  # the tile shows covers at 70 x 70: drawn at twice that


# --- building blocks --------------------------------------------------------------------------------


def silence(seconds):
    return [0.0] * int(round(seconds * RATE))


def mix_into(out, part, start=0.0, gain=1.0):
    """Adds `part` into `out` from `start` seconds; `out` grows when needed."""
    first = int(round(start * RATE))
    end = first + len(part)
    if end > len(out):
        out.extend([0.0] * (end - len(out)))
    out[first:end] = [a + b * gain for a, b in zip(out[first:end], part)]


def noise(seconds, seed):
    rng = random.Random(seed)
    return [rng.uniform(-1.0, 1.0) for _ in range(int(round(seconds * RATE)))]


TABLE_BITS = 12
_tables = {}


def wavetable(shape, harmonics):
    """One cycle of a wave, summed from its first harmonics (so saws and squares do not alias at
    the pitches used here), scaled to a peak of 1."""
    key = (shape, harmonics)
    if key not in _tables:
        if shape == "sine":
            partials = [(1, 1.0)]
        elif shape == "saw":
            partials = [(k, 1.0 / k) for k in range(1, harmonics + 1)]
        elif shape == "square":
            partials = [(k, 1.0 / k) for k in range(1, 2 * harmonics, 2)]
        elif shape == "triangle":
            partials = [(k, (1.0 if (k // 2) % 2 == 0 else -1.0) / (k * k)) for k in range(1, 2 * harmonics, 2)]
        else:
            raise ValueError(shape)
        size = 1 << TABLE_BITS
        table = [sum(a * math.sin(TWO_PI * k * i / size) for k, a in partials) for i in range(size)]
        top = max(abs(v) for v in table)
        _tables[key] = [v / top for v in table]
    return _tables[key]


def tone(freq, seconds, shape="sine", sweep_to=None, harmonics=6):
    """An oscillator read from a wave table; `sweep_to` glides the pitch exponentially to another
    frequency."""
    n = int(round(seconds * RATE))
    table = wavetable(shape, harmonics)
    mask = len(table) - 1
    step = len(table) / RATE
    if not sweep_to:
        inc = freq * step
        return [table[int(i * inc) & mask] for i in range(n)]
    ratio = (sweep_to / freq) ** (1.0 / max(n - 1, 1))
    out = [0.0] * n
    phase = 0.0
    inc = freq * step
    for i in range(n):
        out[i] = table[int(phase) & mask]
        phase += inc
        inc *= ratio
    return out


def envelope(signal, attack, release, hold=None, curve=1.0):
    """Rises over `attack` seconds, holds, and falls over the last `release` seconds (or from
    `hold` seconds on); `curve` > 1 makes the fall steeper at first."""
    n = len(signal)
    a = max(int(attack * RATE), 1)
    r = max(int(release * RATE), 1)
    fall_from = min(int(hold * RATE) if hold is not None else n - r, n)
    rise_end = min(a, n)
    signal[:rise_end] = [v * i / a for i, v in enumerate(signal[:rise_end])]
    gains = [max(0.0, 1.0 - k / r) ** curve for k in range(n - fall_from)]
    signal[fall_from:] = [v * g * (min((fall_from + k) / a, 1.0)) for k, (v, g) in
                          enumerate(zip(signal[fall_from:], gains))]
    return signal


def decay(signal, seconds):
    """An exponential fall that loses 60 dB over `seconds`."""
    k = math.exp(math.log(0.001) / (seconds * RATE))
    return [v * k ** i for i, v in enumerate(signal)]


def lowpass(signal, cutoff, cutoff_to=None):
    """A one-pole low-pass; the cut-off may glide (exponentially) to `cutoff_to`, its coefficient
    then taken afresh every 64 samples."""
    n = len(signal)
    ratio = (cutoff_to / cutoff) ** (64.0 / max(n - 1, 1)) if cutoff_to else 1.0
    y = 0.0
    c = cutoff
    out = [0.0] * n
    for block in range(0, n, 64):
        a = 1.0 - math.exp(-TWO_PI * c / RATE)
        for i in range(block, min(block + 64, n)):
            y += a * (signal[i] - y)
            out[i] = y
        c *= ratio
    return out


def bandpass(signal, centre_of, q=2.0):
    """A state-variable band-pass whose centre follows centre_of(t) (t from 0 to 1)."""
    n = len(signal)
    low = band = 0.0
    out = [0.0] * n
    damp = 1.0 / q
    for i, x in enumerate(signal):
        f = 2.0 * math.sin(math.pi * min(centre_of(i / n), RATE / 6) / RATE)
        high = x - low - damp * band
        band += f * high
        low += f * band
        out[i] = band
    return out


def highpass(signal, cutoff):
    low = lowpass(signal, cutoff)
    return [x - y for x, y in zip(signal, low)]


def normalise(signal, peak=0.89):
    top = max((abs(v) for v in signal), default=0.0)
    if top <= 0:
        return signal
    return [v * peak / top for v in signal]


def midi(note):
    return 440.0 * 2 ** ((note - 69) / 12.0)


def bell(freq, seconds, brightness=1.0):
    # Inharmonic partials of a struck bar fade faster the higher they are.
    out = silence(seconds)
    for ratio, amp, fall in ((1.0, 1.0, 1.0), (2.76, 0.45 * brightness, 0.5), (5.4, 0.25 * brightness, 0.3),
                             (8.93, 0.12 * brightness, 0.2)):
        mix_into(out, decay(tone(freq * ratio, seconds), seconds * fall), 0.0, amp)
    return envelope(out, 0.002, 0.05)


def pluck(freq, seconds, shape="triangle"):
    return envelope(decay(lowpass(tone(freq, seconds, shape), freq * 6), seconds), 0.004, 0.05)


def kick(seconds=0.35):
    body = decay(tone(150, seconds, sweep_to=45), seconds * 0.9)
    click = decay(highpass(noise(0.01, 7), 2000), 0.01)
    mix_into(body, click, 0.0, 0.3)
    return envelope(body, 0.001, 0.03)


def snare(seconds=0.22, seed=11):
    rattle = decay(bandpass(noise(seconds, seed), lambda t: 2500, 0.8), seconds * 0.8)
    body = decay(tone(190, seconds, sweep_to=160), seconds * 0.4)
    mix_into(rattle, body, 0.0, 0.6)
    return envelope(rattle, 0.001, 0.03)


def hat(seconds=0.06, seed=13):
    return envelope(decay(highpass(noise(seconds, seed), 7000), seconds), 0.001, 0.01)


def pan(mono, position):
    """Stereo from mono at a position from -1 (left) to 1 (right), equal power."""
    angle = (position + 1) * math.pi / 4
    return [v * math.cos(angle) for v in mono], [v * math.sin(angle) for v in mono]


# --- the sound effects ------------------------------------------------------------------------------


def whoosh():
    n = noise(0.9, 1)
    out = bandpass(n, lambda t: 300 * (8 ** math.sin(math.pi * t)), 1.5)
    return envelope(out, 0.45, 0.4, hold=0.5, curve=1.5)


def swipe():
    out = bandpass(noise(0.35, 2), lambda t: 1500 * (4 ** t), 1.2)
    return envelope(out, 0.12, 0.22, hold=0.13, curve=2)


def click():
    out = decay(tone(2200, 0.05), 0.012)
    mix_into(out, decay(highpass(noise(0.05, 3), 3000), 0.004), 0.0, 0.6)
    mix_into(out, decay(tone(1500, 0.04), 0.01), 0.012, 0.4)
    return envelope(out, 0.0005, 0.005)


def pop():
    out = decay(tone(900, 0.16, sweep_to=260), 0.14)
    return envelope(out, 0.002, 0.02)


def chime():
    out = silence(1.8)
    for k, note in enumerate((88, 93, 95)):  # E6, A6, B6: a rising three-note chime
        mix_into(out, bell(midi(note), 1.8 - 0.12 * k, 0.6), 0.12 * k, 0.5)
    return out


def rise():
    saw = lowpass(tone(110, 2.0, "saw", sweep_to=880, harmonics=10), 400, cutoff_to=6000)
    air = bandpass(noise(2.0, 4), lambda t: 500 * (12 ** t), 2.0)
    mix_into(saw, air, 0.0, 0.7)
    # Swells like a held breath, cut clean at the top.
    for i in range(len(saw)):
        saw[i] *= (i / len(saw)) ** 2
    return envelope(saw, 0.01, 0.03)


def impact():
    out = decay(tone(120, 1.3, sweep_to=38), 1.1)
    crunch = decay(lowpass(noise(0.5, 5), 1800, cutoff_to=200), 0.35)
    mix_into(out, crunch, 0.0, 0.8)
    return envelope(out, 0.001, 0.08)


def ding():
    return bell(midi(88), 1.2, 1.0)


def typing():
    rng = random.Random(6)
    out = silence(1.3)
    t = 0.02
    while t < 1.2:
        key = decay(bandpass(noise(0.04, rng.randrange(1000)), lambda _: rng.uniform(2500, 4000), 3.0), 0.02)
        mix_into(out, key, t, rng.uniform(0.6, 1.0))
        thock = decay(tone(rng.uniform(180, 240), 0.03), 0.02)
        mix_into(out, thock, t, 0.5)
        t += rng.choice((0.07, 0.09, 0.11, 0.13, 0.2))
    return out


def fall():
    out = tone(1200, 0.9, "triangle", sweep_to=180)
    return envelope(out, 0.01, 0.3)


def success():
    out = silence(1.1)
    for k, note in enumerate((72, 76, 79, 84)):  # C E G C, up the major chord
        mix_into(out, pluck(midi(note), 1.1 - 0.09 * k, "triangle"), 0.09 * k, 0.6)
    return out


def shutter():
    out = silence(0.3)
    for start, seed in ((0.0, 8), (0.11, 9)):
        snap = decay(bandpass(noise(0.08, seed), lambda t: 3000 - 1500 * t, 1.5), 0.04)
        mix_into(out, snap, start, 1.0)
        mix_into(out, decay(tone(320, 0.05), 0.03), start, 0.4)
    return out


# --- the music beds ---------------------------------------------------------------------------------


def render_chords(left, right, chords, bar, voice, hold=1.0, spread=0.6, gain=0.25):
    """Each chord (a list of MIDI notes) starts on its bar and sounds for `hold` bars (over 1 the
    chords overlap and flow into each other); its notes are spread across the stereo field."""
    made = {}  # a repeated chord's notes are drawn once
    for index, notes in enumerate(chords):
        for k, note in enumerate(notes):
            position = -spread + 2 * spread * k / max(len(notes) - 1, 1)
            if (note, position) not in made:
                made[(note, position)] = pan(voice(midi(note), bar * hold), position)
            l, r = made[(note, position)]
            mix_into(left, l, index * bar, gain)
            mix_into(right, r, index * bar, gain)


def pad_voice(freq, seconds):
    a = tone(freq, seconds, "triangle", harmonics=4)
    b = tone(freq * 1.004, seconds, "sine")
    return envelope([x + 0.6 * y for x, y in zip(a, b)], seconds * 0.35, seconds * 0.45)


def calm():
    bar = 60.0 / 80 * 4
    chords = [[48, 55, 64, 71], [45, 52, 60, 67], [41, 48, 57, 64], [43, 50, 59, 64]] * 2  # Cmaj7 Am7 Fmaj7 G6
    left, right = silence(bar * len(chords) + 1.5), silence(bar * len(chords) + 1.5)
    render_chords(left, right, chords, bar, pad_voice, hold=1.3, gain=0.3)
    beat = bar / 4
    melody = [76, 79, 74, 72, 76, 72, 69, 67, 72, 69, 65, 64, 74, 71, 67, 62]
    for index, note in enumerate(melody):
        l, r = pan(pluck(midi(note), beat * 2.5, "sine"), 0.3 if index % 2 else -0.3)
        mix_into(left, l, index * beat * 2, 0.22)
        mix_into(right, r, index * beat * 2, 0.22)
    return fade_out(left, 1.5), fade_out(right, 1.5)


def upbeat():
    bpm = 120
    beat = 60.0 / bpm
    bars = 8
    length = bars * 4 * beat + 0.8
    left, right = silence(length), silence(length)
    k, s, h = kick(), snare(), hat()
    for b in range(bars * 4):
        t = b * beat
        mix_into(left, k, t, 0.7)
        mix_into(right, k, t, 0.7)
        if b % 2 == 1:
            mix_into(left, s, t, 0.35)
            mix_into(right, s, t, 0.35)
        for off, pos in ((0.5, -0.4), (0.0, 0.4)):
            hl, hr = pan(h, pos)
            mix_into(left, hl, t + off * beat, 0.25)
            mix_into(right, hr, t + off * beat, 0.25)
    roots = [48, 43, 45, 41] * 2  # C G Am F
    for bar, root in enumerate(roots):
        for step in range(8):
            note = root - 12 + (12 if step % 4 == 2 else 0)
            bass = envelope(lowpass(tone(midi(note), beat * 0.45, "saw"), 700), 0.005, 0.05)
            mix_into(left, bass, (bar * 8 + step) * beat / 2, 0.35)
            mix_into(right, bass, (bar * 8 + step) * beat / 2, 0.35)
        triad = [root + 12, root + 16 if root in (48, 41) else root + 15, root + 19]
        if root == 43:
            triad = [root + 12, root + 16, root + 19]
        for step in (1, 3, 4, 6):
            for n, note in enumerate(triad):
                l, r = pan(pluck(midi(note), beat * 0.6, "square"), -0.5 + 0.5 * n)
                mix_into(left, l, (bar * 8 + step) * beat / 2, 0.12)
                mix_into(right, r, (bar * 8 + step) * beat / 2, 0.12)
    return fade_out(left, 0.8), fade_out(right, 0.8)


def string_voice(freq, seconds):
    a = tone(freq, seconds, "saw", harmonics=8)
    b = tone(freq * 1.006, seconds, "saw", harmonics=8)
    return envelope(lowpass([x + y for x, y in zip(a, b)], 1400), seconds * 0.4, seconds * 0.3)


def cinematic():
    bar = 3.0
    chords = [[45, 52, 57, 60], [41, 48, 53, 57], [48, 55, 60, 64], [43, 50, 55, 59],
              [45, 52, 57, 64], [41, 48, 57, 65], [43, 50, 59, 67], [45, 52, 57, 69]]  # Am F C G, rising
    length = bar * len(chords) + 2.0
    left, right = silence(length), silence(length)
    render_chords(left, right, chords, bar, string_voice, hold=1.15, gain=0.18, spread=0.8)
    drone = envelope(lowpass(tone(midi(33), length, "saw", harmonics=12), 300), 2.0, 2.0)
    mix_into(left, drone, 0.0, 0.25)
    mix_into(right, drone, 0.0, 0.25)
    boom = impact()
    for index in range(0, len(chords), 2):
        mix_into(left, boom, index * bar, 0.5)
        mix_into(right, boom, index * bar, 0.5)
    # A crescendo over the whole piece.
    for i in range(len(left)):
        g = 0.45 + 0.55 * i / len(left)
        left[i] *= g
        right[i] *= g
    return fade_out(left, 2.0), fade_out(right, 2.0)


def epiano_voice(freq, seconds):
    body = decay(tone(freq, seconds, "sine"), seconds * 1.2)
    bark = decay(tone(freq * 2, seconds, "sine"), seconds * 0.3)
    out = [x + 0.3 * y for x, y in zip(body, bark)]
    # A slow tremolo, the electric piano's wobble.
    for i in range(len(out)):
        out[i] *= 0.85 + 0.15 * math.sin(TWO_PI * 4.5 * i / RATE)
    return envelope(out, 0.005, 0.2)


def lofi():
    bpm = 80
    beat = 60.0 / bpm
    bars = 6
    length = bars * 4 * beat + 1.0
    left, right = silence(length), silence(length)
    chords = [[50, 53, 57, 60, 64], [43, 47, 53, 57, 64], [48, 52, 55, 59, 62], [45, 49, 52, 55, 60]] * 2
    for bar in range(bars):
        notes = chords[bar]
        for n, note in enumerate(notes):
            l, r = pan(epiano_voice(midi(note), beat * 3.8), -0.4 + 0.2 * n)
            mix_into(left, l, bar * 4 * beat + 0.012 * n, 0.16)
            mix_into(right, r, bar * 4 * beat + 0.012 * n, 0.16)
        bass = envelope(lowpass(tone(midi(notes[0] - 12), beat * 3.5, "triangle"), 500), 0.01, 0.3)
        mix_into(left, bass, bar * 4 * beat, 0.4)
        mix_into(right, bass, bar * 4 * beat, 0.4)
    k, s, h = kick(0.4), snare(0.25, 21), hat(0.05, 23)
    swing = beat / 6
    for b in range(bars * 4):
        t = b * beat
        if b % 4 in (0, 2) or (b % 4 == 3 and (b // 4) % 2):
            mix_into(left, k, t + (beat / 2 if b % 4 == 3 else 0), 0.55)
            mix_into(right, k, t + (beat / 2 if b % 4 == 3 else 0), 0.55)
        if b % 2 == 1:
            mix_into(left, s, t, 0.3)
            mix_into(right, s, t, 0.3)
        for off in (0.0, beat / 2 + swing):
            mix_into(left, h, t + off, 0.14)
            mix_into(right, h, t + off, 0.12)
    # Dust on the record: sparse crackles over the whole bed.
    rng = random.Random(31)
    for _ in range(int(length * 12)):
        pop_at = rng.uniform(0, length - 0.01)
        crackle = decay(highpass(noise(0.004, rng.randrange(10000)), 3000), 0.003)
        mix_into(left if rng.random() < 0.5 else right, crackle, pop_at, rng.uniform(0.05, 0.15))
    # Dull the top end, as an old tape would.
    return fade_out(lowpass(left, 5000), 1.0), fade_out(lowpass(right, 5000), 1.0)


def fade_out(signal, seconds):
    n = int(seconds * RATE)
    for i in range(max(len(signal) - n, 0), len(signal)):
        signal[i] *= (len(signal) - i) / n
    return signal


# --- files -------------------------------------------------------------------------------------------


def pcm_wav(path, channels):
    frames = bytearray()
    n = len(channels[0])
    for i in range(n):
        for c in channels:
            v = max(-1.0, min(1.0, c[i]))
            frames += struct.pack("<h", int(round(v * 32767)))
    with wave.open(path, "wb") as w:
        w.setnchannels(len(channels))
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def encode_m4a(channels, bitrate):
    """AAC in an M4A file, written with ffmpeg's bit-exact flags (no encoder name or times), so the
    same samples always give the same file."""
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "in.wav")
        target = os.path.join(work, "out.m4a")
        pcm_wav(source, channels)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", source, "-map_metadata", "-1",
                        "-c:a", "aac", "-b:a", bitrate, "-fflags", "+bitexact", "-flags:a", "+bitexact",
                        "-threads", "1", target], check=True)
        with open(target, "rb") as f:
            return f.read()


def cover(channels, top, bottom):
    """A tile in the sound's two colours with its loudness over time drawn as mirrored bars."""
    bars = 28
    mono = channels[0] if len(channels) == 1 else [abs(a) + abs(b) for a, b in zip(*channels)]
    step = max(len(mono) // bars, 1)
    levels = [math.sqrt(sum(v * v for v in mono[k * step:(k + 1) * step:7]) / max(len(mono[k * step:(k + 1) * step:7]), 1))
              for k in range(bars)]
    loudest = max(levels) or 1.0
    heights = [0.06 + 0.84 * (level / loudest) ** 0.7 for level in levels]
    margin = 14
    slot = (COVER - 2 * margin) / bars

    def pixel(x, y):
        t = y / (COVER - 1)
        base = [round(top[c] * (1 - t) + bottom[c] * t) for c in range(3)]
        k = int((x - margin) // slot)
        if 0 <= k < bars and (x - margin) - k * slot < slot * 0.62:
            half = heights[k] * (COVER / 2 - margin)
            if abs(y + 0.5 - COVER / 2) <= half:
                return (255, 255, 255, 235)
        return (base[0], base[1], base[2], 255)
    return png(COVER, COVER, pixel)


# id, name, category, maker, cover colours (top, bottom)
SOUNDS = [
    ("sound-whoosh", "Whoosh", "Motion", whoosh, ((40, 110, 200), (20, 40, 90))),
    ("sound-swipe", "Swipe", "Motion", swipe, ((60, 170, 210), (20, 70, 110))),
    ("sound-rise", "Rise", "Motion", rise, ((220, 110, 40), (110, 30, 30))),
    ("sound-fall", "Fall", "Motion", fall, ((150, 90, 210), (50, 30, 100))),
    ("sound-click", "Click", "Interface", click, ((90, 100, 120), (35, 40, 55))),
    ("sound-pop", "Pop", "Interface", pop, ((230, 90, 150), (110, 30, 80))),
    ("sound-typing", "Typing", "Interface", typing, ((110, 130, 100), (40, 55, 40))),
    ("sound-shutter", "Camera Shutter", "Interface", shutter, ((120, 120, 120), (30, 30, 30))),
    ("sound-chime", "Chime", "Accents", chime, ((220, 180, 60), (120, 80, 20))),
    ("sound-ding", "Ding", "Accents", ding, ((80, 200, 170), (20, 90, 80))),
    ("sound-success", "Success", "Accents", success, ((90, 190, 90), (30, 90, 40))),
    ("sound-impact", "Impact", "Accents", impact, ((200, 60, 50), (60, 15, 15))),
]

MUSIC = [
    ("music-calm", "Calm Pads", calm, ((90, 150, 190), (30, 50, 90))),
    ("music-upbeat", "Upbeat Pop", upbeat, ((250, 170, 50), (200, 60, 90))),
    ("music-cinematic", "Cinematic Build", cinematic, ((60, 60, 90), (10, 10, 20))),
    ("music-lofi", "Lo-fi Beat", lofi, ((170, 130, 170), (60, 45, 80))),
]


def main():
    global RATE
    out = Writer("sounds")
    for material, name, category, make, colours in SOUNDS:
        channels = [normalise(make())]
        seconds = len(channels[0]) / RATE
        data = encode_m4a(channels, "64k")
        out.add_file("sound", material, name, category, ".m4a", data, {".png": cover(channels, *colours)},
                     extra={"duration": round(seconds, 3)})
    RATE = MUSIC_RATE
    for material, name, make, colours in MUSIC:
        left, right = make()
        peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
        channels = [[v * 0.89 / peak for v in left], [v * 0.89 / peak for v in right]]
        seconds = len(left) / RATE
        data = encode_m4a(channels, "48k")
        out.add_file("music", material, name, "Moods", ".m4a", data, {".png": cover(channels, *colours)},
                     extra={"duration": round(seconds, 3)})
    return out.finish()


if __name__ == "__main__":
    rows = main()
    print("%d sounds" % len(rows))

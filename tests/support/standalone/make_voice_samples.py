#!/usr/bin/env python3
"""Writes the demo account's short voice samples (MP3) with espeak-ng and lame."""
import os
import subprocess
import sys
import tempfile

# One line per voice that has a sample; the fourth demo voice has none on purpose.
SAMPLES = {
    "marin": ("en-us+f3", "Hi, this is Marin. I can call the bakery about Friday's order."),
    "cedar": ("en-us+m3", "Hello, Cedar here. I'll read you today's open requests."),
    "sage": ("en-gb+f2", "Good morning. Sage speaking, your calendar is clear until noon."),
}


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for voice, (espeak_voice, line) in SAMPLES.items():
        target = os.path.join(out_dir, "voice-%s.mp3" % voice)
        with tempfile.TemporaryDirectory() as work:
            wav = os.path.join(work, "sample.wav")
            subprocess.run(["espeak-ng", "-v", espeak_voice, "-s", "160", "-w", wav, line],
                           check=True)
            subprocess.run(["lame", "--quiet", "-b", "48", wav, target + ".tmp"], check=True)
        os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main(sys.argv[1])

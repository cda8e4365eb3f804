#!/usr/bin/env python3
"""Speaks the bot's lines of a live demo call into WAV files with espeak-ng.

make_call_phrases.py DATA_FILE OUT_DIR writes call-phrase-1.wav, call-phrase-2.wav, ... from the
"live_call" lines of the data file's "voice_calls" block (16-bit mono PCM, as espeak-ng writes).
"""
import json
import os
import subprocess
import sys


def main(data_file, out_dir):
    with open(data_file, encoding="utf-8") as source:
        lines = json.load(source)["voice_calls"]["live_call"]["lines"]
    os.makedirs(out_dir, exist_ok=True)
    for number, line in enumerate(lines, start=1):
        target = os.path.join(out_dir, "call-phrase-%d.wav" % number)
        # An argument list, never a shell: the line is data.
        subprocess.run(["espeak-ng", "-v", "en-us+f3", "-s", "160", "-w", target + ".tmp", line],
                       check=True)
        os.replace(target + ".tmp", target)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])

#!/usr/bin/python3
"""The peer of read_document: python3-docx reading a document's paragraph texts.

    /usr/bin/python3 bench/python_docx_text.py FILE [--text]

Prints the time from the bytes to the texts (after the interpreter and the module are loaded).
"""

import sys
import time

import docx

start = time.perf_counter()
processor = time.process_time()
document = docx.Document(sys.argv[1])
texts = [paragraph.text for paragraph in document.paragraphs]
seconds = time.perf_counter() - start
processor = time.process_time() - processor
if "--text" in sys.argv:
    print("\n".join(texts))
print("python-docx paragraphs: %d, text: %.3f s (processor %.3f s)" % (len(texts), seconds,
                                                                     processor))

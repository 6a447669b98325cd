#!/usr/bin/env python3
"""Vorpane's catalogue of translations against its sources: lupdate collects the texts of the
sources into a copy of the catalogue, as a developer would after changing a text, and every text
must come out translated, with the placeholders of its source, and nothing of the catalogue may
be left over from texts the sources no longer have. A Japanese text in the sources that is not
marked for translation (tr(), QT_TRANSLATE_NOOP) would stay Japanese in English: there must be
none.

usage: translations_check.py LUPDATE SOURCE_DIR CATALOGUE.ts
"""

import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from pathlib import Path


def messages(ts_file):
    """(context, source) -> (translation text, translation type) of a catalogue."""
    found = {}
    for context in ElementTree.parse(ts_file).getroot().iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            translation = message.find("translation")
            found[(name, message.findtext("source"))] = (translation.text or "",
                                                         translation.get("type"))
    return found


# A string literal, or a comment (whose quotes are not literals).
TOKEN = re.compile(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', re.S)
JAPANESE = re.compile("[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]")


def unmarked_texts(source_dir, collected):
    """Japanese string literals of the C++ sources that are no part of a collected text."""
    sources = [text for _, text in collected]
    found = []
    for path in sorted(Path(source_dir).rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        for token in TOKEN.findall(path.read_text(encoding="utf-8")):
            if not token.startswith('"') or not JAPANESE.search(token):
                continue
            text = token[1:-1].replace("\\n", "\n").replace('\\"', '"')
            if not any(text in source for source in sources):
                found.append(f"not marked for translation: {path.name}: {token}")
    return found


def placeholders(text):
    return sorted(re.findall(r"%\d", text))


def problems(committed, collected):
    found = []
    for key, (text, kind) in sorted(collected.items()):
        if kind is not None or not text:
            found.append(f"not translated ({kind or 'empty'}): {key}")
        elif placeholders(text) != placeholders(key[1]):
            found.append(f"placeholders {placeholders(text)} instead of "
                         f"{placeholders(key[1])}: {key} -> {text!r}")
    for key in sorted(committed.keys() - collected.keys()):
        found.append(f"no longer in the sources: {key}")
    return found


def main():
    lupdate, source_dir, catalogue = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as scratch:
        copy = Path(scratch) / Path(catalogue).name
        shutil.copyfile(catalogue, copy)
        result = subprocess.run([lupdate, source_dir, "-ts", str(copy), "-locations", "none",
                                 "-no-obsolete"], capture_output=True, text=True)
        if result.returncode != 0:
            print(result.stdout, result.stderr, sep="\n")
            return 1
        collected = messages(copy)
    if not collected:
        print(f"lupdate found no texts in {source_dir}")
        return 1
    found = problems(messages(catalogue), collected) + unmarked_texts(source_dir, collected)
    for line in found:
        print(line)
    if found:
        print(f"\nMark every text for translation (tr(), QT_TRANSLATE_NOOP), update {catalogue}:"
              f"\n  lupdate {source_dir} -ts {catalogue} -locations none -no-obsolete\n"
              "and translate what it marks unfinished.")
        return 1
    print(f"{len(collected)} texts, all translated")
    return 0


if __name__ == "__main__":
    sys.exit(main())

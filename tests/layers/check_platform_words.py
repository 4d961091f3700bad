#!/usr/bin/env python3
"""Fails when a string literal in src/ names another platform.

Texts a person reads name the platform through one table (PlatformWords), so
the words of another desktop ("Mac", "macOS", "Keychain", "System Settings",
"Login Items", "Finder") may appear in literals only there. Placeholders that
the edition texts fill from that table ("{Mac}", "{macOS}",
"{System Settings}") may stay. Comments and #include lines are not texts.

Run with --self-test to check the literal reader on its own cases.
"""
import pathlib
import re
import sys

WORDS = re.compile(r"\b(Mac|macOS|Keychain|System Settings|Login Items|Finder)\b")
PLACEHOLDERS = re.compile(r"\{(Mac|macOS|System Settings)\}")
TABLE = pathlib.PurePosixPath("src/core/edition/PlatformWords.hpp")
SUFFIXES = (".hpp", ".cpp", ".inc", ".h")
RAW_OPEN = re.compile(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(')


def literals(source: str):
    """Yields (line number, text) for each string literal of a C++ source."""
    i = 0
    line = 1
    n = len(source)
    at_line_start = True
    while i < n:
        c = source[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if at_line_start and c == "#":
            # A preprocessor line: #include names are paths, not texts.
            end = source.find("\n", i)
            end = n if end < 0 else end
            if re.match(r"#\s*include\b", source[i:end]):
                i = end
                continue
        if not c.isspace():
            at_line_start = False
        if source.startswith("//", i):
            end = source.find("\n", i)
            i = n if end < 0 else end
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += source.count("\n", i, end)
            i = end
            continue
        raw = RAW_OPEN.match(source, i)
        if raw and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")):
            close = ")" + raw.group(1) + '"'
            end = source.find(close, raw.end())
            end = n if end < 0 else end
            yield line, source[raw.end():end]
            line += source.count("\n", i, end)
            i = end + len(close)
            continue
        if c == "'":
            # A digit separator (1'000) is no character literal.
            if i > 0 and source[i - 1].isalnum() and i + 1 < n and source[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            i = j + 1
            continue
        if c == '"':
            j = i + 1
            while j < n and source[j] != '"' and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            yield line, source[i + 1:j]
            i = j + 1
            continue
        i += 1


def faults_in(source: str):
    for line, text in literals(source):
        found = WORDS.findall(PLACEHOLDERS.sub("", text))
        if found:
            yield line, found, text


def self_test() -> int:
    cases = [
        ('log("on this Mac");', [["Mac"]]),
        ('log("Saved in the Keychain.");', [["Keychain"]]),
        ('x("this {Mac} and {macOS} and {System Settings}");', []),
        ('x("{Mac} and a Mac");', [["Mac"]]),
        ("// a comment about the Mac\nint x;", []),
        ("/* Keychain\n Finder */ int x;", []),
        ('#include "core/base/KeychainStore.hpp"\n', []),
        ('#include "core/Keychain/x.hpp"\n', []),
        ('x(R"(Open it in Finder)");', [["Finder"]]),
        ('x(R"d(a ")" macOS)d");', [["macOS"]]),
        ('x("a \\"quoted\\" Login Items");', [["Login Items"]]),
        ("char q = '\"'; x(\"System Settings\");", [["System Settings"]]),
        ("int n = 1'000; x(\"MacNotifier KeychainStore Machine\");", []),
        ('x("iMac and Macs");', []),
    ]
    failures = 0
    for source, expected in cases:
        got = [found for _, found, _ in faults_in(source)]
        if got != expected:
            failures += 1
            print(f"FAIL {source!r}: expected {expected}, got {got}")
    print("The literal reader passes its cases." if not failures else f"{failures} cases failed")
    return 1 if failures else 0


def main(root: pathlib.Path) -> int:
    faults = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in SUFFIXES or not path.is_file():
            continue
        relative = pathlib.PurePosixPath(path.relative_to(root).as_posix())
        if relative == TABLE:
            continue
        for line, found, text in faults_in(path.read_text(encoding="utf-8")):
            faults.append(f"{relative}:{line}: {', '.join(found)} in \"{text}\"")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} literals name another platform; take the word from PlatformWords"
          if faults else "No literal names another platform.")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--self-test":
        sys.exit(self_test())
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()))

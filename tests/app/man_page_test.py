#!/usr/bin/env python3
"""The manual page of peltosms-tool against the tool it describes.

Usage: man_page_test.py TOOL PAGE

- The page source is plain ASCII and groff formats it without a single warning, at the usual
  terminal width and at a narrow one.
- Every command and sub-command that the tool's help texts name has its line in SYNOPSIS
  ("peltosms-tool COMMAND [SUB]") and its sub-section in COMMANDS, and the long options of the help texts and of the page are the
  same set: a new option without documentation fails, and so does a page that keeps an option the
  tool no longer has. A sub-command that the page names and the tool does not (yet) know is not
  an error.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

LONG_OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def run(args, env, cwd):
    return subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True, timeout=60)


def help_texts(tool, env, cwd, problems):
    """The help texts of the tool, keyed by the command line that printed them, and the
    (command, sub-command) pairs they name (sub-command None for the command itself)."""
    texts = {}
    names = set()

    def help_of(args):
        p = run([tool, *args, "--help"], env, cwd)
        if p.returncode != 0:
            problems.append(f"'{' '.join(['peltosms-tool', *args, '--help'])}' exited {p.returncode}")
        texts[" ".join(args + ["--help"])] = p.stdout
        return p.stdout

    top = help_of([])
    listed = top.split("commands:", 1)[1] if "commands:" in top else ""
    commands = re.findall(r"^  (\S+)\s", listed, re.MULTILINE)
    if not commands:
        problems.append("the global --help lists no command")
    for command in commands:
        names.add((command, None))
        text = help_of([command])
        subs = sorted(set(re.findall(rf"peltosms-tool {re.escape(command)} ([a-z][a-z-]*)", text)))
        for sub in subs:
            names.add((command, sub))
            # Only job passes --help on to its sub-commands; elsewhere "--help" after a
            # sub-command is an argument (db create would take it for the path).
            if command == "job":
                help_of([command, sub])
    return texts, names


def render(page, env, extra):
    return subprocess.run(["groff", "-man", "-Tutf8", *extra, page], env=env, capture_output=True,
                          text=True, timeout=60)


def main():
    tool, page = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    problems = []
    if shutil.which("groff") is None:
        print("groff is missing (Debian package groff-base)")
        return 1

    with open(page, "rb") as f:
        source = f.read()
    for number, line in enumerate(source.split(b"\n"), 1):
        if any(b > 0x7F for b in line):
            problems.append(f"{page}:{number}: not ASCII (write Japanese as \\[uXXXX])")

    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, PELTOSMS_COMMON_APPDATA=scratch, LC_ALL="C.UTF-8")

        for width in (None, "65n"):
            extra = ["-ww", "-z"] + ([f"-rLL={width}"] if width else [])
            p = render(page, env, extra)
            if p.returncode != 0 or p.stderr.strip():
                problems.append(f"groff {' '.join(extra)}: exit {p.returncode}\n{p.stderr.strip()}")

        # One long line per paragraph: nothing is broken across lines.
        page_text = render(page, env, ["-rLL=2000n", "-P-cbou"]).stdout

        helps, names = help_texts(tool, env, scratch, problems)

    # Sections start at the margin, sub-sections three columns in.
    sections = {}
    current = None
    for line in page_text.splitlines():
        if line and not line[0].isspace():
            current = sections.setdefault(line.strip(), [])
        elif current is not None:
            current.append(line)
    synopsis = " ".join(" ".join(line.split()) for line in sections.get("SYNOPSIS", []))
    headings = [" ".join(line.split()) for line in sections.get("COMMANDS", []) if re.match(r" {3}\S", line)]
    with_subs = {command for command, sub in names if sub}
    for command, sub in sorted(names, key=lambda n: (n[0], n[1] or "")):
        if sub is None and command in with_subs:
            continue  # documented through its sub-commands
        words = command + (f" {sub}" if sub else "")
        if not re.search(rf"peltosms-tool {re.escape(words)}(?![\w-])", synopsis):
            problems.append(f"SYNOPSIS has no 'peltosms-tool {words}'")
        if not any(re.match(rf"{re.escape(words)}(?![\w-])", h) for h in headings):
            problems.append(f"COMMANDS has no sub-section '{words}'")

    text = " ".join(page_text.split())
    in_help = set()
    for output in helps.values():
        in_help.update(LONG_OPTION.findall(output))
    in_page = set(LONG_OPTION.findall(text))
    for option in sorted(in_help - in_page):
        problems.append(f"option {option} is in the tool's help but not in the page")
    for option in sorted(in_page - in_help):
        problems.append(f"option {option} is in the page but in no help text of the tool")

    for problem in problems:
        print(problem)
    if not problems:
        print(f"{len(names)} commands and sub-commands, {len(in_help)} options: all documented")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

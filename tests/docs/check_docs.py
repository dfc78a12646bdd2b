#!/usr/bin/env python3
"""Checks README.md and the pages of docs/ against the tree and the build.

1. Every environment switch the program reads is named in README.md or in
   docs/switches.md, and README.md links that page. A switch the program
   reads is a string literal that is a whole QM_ name in the program's
   sources (src/, tools/, provider/, samples/; tests/ are left out); a
   literal that ends in '_' (QM_COOP_) is a family whose members are the
   prefix and a key, named on the page as "QM_COOP_*".
2. Every switch that a text of the program names (a literal with more in it
   than the name: "... (QM_GPU_LOG=info lists them)") is named in README.md
   itself, where a user reading a start-up line looks first.
3. Every QM_ name in the first cell of a table row of README.md or
   docs/switches.md is read by the program (a member of a family counts),
   so a renamed or removed switch cannot stay documented.
4. In every fenced block of README.md and docs/*.md marked sh, bash, shell
   or console, or not marked at all, every command word is a program that
   exists: a bash builtin or keyword; a path under build/ that the build
   makes (a Ninja output of the build tree); a path in the checkout that is
   there and executable; a program the build makes in bin/ named alone
   (qm-runner); or a program on PATH that a package of scripts/packages.txt
   or of the base system (essential, required or important) installs.
   "$QM" stands for the checkout. Arguments are checked too: the target of
   --target is a target of the build; a word under build/ with a file
   extension is an output of the build; a word under one of the checkout's
   top folders (samples/, scripts/, ...) exists; ctest's -R selects a test.
   Wrappers (xvfb-run, env, time, timeout, taskset, nice, nohup, exec,
   sudo) have their command checked as well.
5. Every relative link of README.md and docs/*.md reaches a file of the
   checkout, and its #anchor a heading of that page; every page of docs/ is
   linked from README.md.
6. README.md opens with the block of the two set-up commands, ./run.sh and
   ./test.sh.
7. A row of docs/switches.md whose values say how a switch of one or zero
   is read names a switch the program reads that way: "`1` or `0`" one it
   reads through the common reader (Flag: also t/y, f/n), "`1` turns it on"
   one of a first '1' off by default, "`0` turns it off" one of a first '0'
   on by default (Bit or Exact, with their default), wherever the program
   hands the switch's name to one of these readers; no row gives "on/off" as
   values.

Exit 0 when all hold, else 1 with one line per fault.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys

SOURCE_ROOTS = ("src", "tools", "provider", "samples")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc")
SWITCH_PAGE = "docs/switches.md"
COMMAND_BLOCK_LANGUAGES = ("", "sh", "bash", "shell", "console")
QM_NAME = re.compile(r"QM_[A-Z0-9_]+")
WHOLE_QM_NAME = re.compile(r"QM_[A-Z0-9_]+")
SYSTEM_PROGRAM_FOLDERS = ("/usr/bin", "/bin", "/usr/sbin", "/sbin")
CHECKOUT_TOP_FOLDERS = ("samples", "scripts", "src", "tests", "bench", "tools", "cmake", "provider", "docs")


# ---- The program's string literals ----------------------------------------


def string_literals(text):
    """The contents of the C and C++ string literals of a source, comments
    and character literals skipped (escapes kept as written)."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            if open_paren < 0:
                i += 2
                continue
            delimiter = text[i + 2:open_paren]
            close = text.find(")" + delimiter + '"', open_paren + 1)
            if close < 0:
                i = n
                continue
            out.append(text[open_paren + 1:close])
            i = close + len(delimiter) + 2
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i + 1:j])
            i = j + 1
        elif c == "'":
            # A character literal, or a digit separator (1'000'000).
            if i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        else:
            i += 1
    return out


def program_sources(source):
    """(path relative to the checkout, text) of each source of the program."""
    for root in SOURCE_ROOTS:
        for folder, _, files in os.walk(os.path.join(source, root)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield os.path.relpath(path, source), f.read()


def program_switches(source):
    """(switches read, families, switches named by a text of the program),
    each a dict of name to the first file that has it."""
    read, families, told = {}, {}, {}
    for where, text in program_sources(source):
        if "QM_" not in text:
            continue
        for literal in string_literals(text):
            if WHOLE_QM_NAME.fullmatch(literal):
                (families if literal.endswith("_") else read).setdefault(literal, where)
            else:
                for found in QM_NAME.findall(literal):
                    told.setdefault(found.rstrip("_"), where)
    # Only the names the program reads count as switches a text names: the
    # others are build-time names pasted into assembler text.
    told = {name: where for name, where in told.items() if name in read or in_family(name, families)}
    return read, families, told


# A reader of a switch of one or zero handed the switch's name, and its
# default: Flag("QM_X", false), Bit("QM_X", true), Exact("QM_X", text, true).
ONE_OR_ZERO_READ = re.compile(r'\b(Flag|Bit|Exact)\(\s*"(QM_[A-Z0-9_]+)"\s*,\s*(?:[A-Za-z_][A-Za-z0-9_]*\s*,\s*)?'
                              r'(true|false)\s*\)')
ONE_OR_ZERO_KINDS = {
    "`1` or `0`": {("Flag", "false"), ("Flag", "true")},
    "`1` turns it on": {("Bit", "false"), ("Exact", "false")},
    "`0` turns it off": {("Bit", "true"), ("Exact", "true")},
}


def one_or_zero_readers(source):
    """Each switch name handed to a reader of one or zero, with the readers
    and defaults it is read with, and the first file of each."""
    readers = {}
    for where, text in program_sources(source):
        for m in ONE_OR_ZERO_READ.finditer(text):
            readers.setdefault(m.group(2), {}).setdefault((m.group(1), m.group(3)), where)
    return readers


def in_family(name, families):
    return any(name.startswith(prefix) and len(name) > len(prefix) for prefix in families)


# ---- Markdown ---------------------------------------------------------------


def read_page(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def fenced_blocks(text):
    """(language, first line number, lines) of every fenced block."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^(\s*)(```+|~~~+)\s*([^\s`]*)", lines[i])
        if not m:
            i += 1
            continue
        fence, language, start = m.group(2), m.group(3).lower(), i + 1
        body = []
        i += 1
        while i < len(lines) and not lines[i].strip().startswith(fence):
            body.append(lines[i])
            i += 1
        blocks.append((language, start, body))
        i += 1
    return blocks


def prose(text):
    """The page without its fenced blocks (for headings and links)."""
    out, inside, fence = [], False, ""
    for line in text.split("\n"):
        m = re.match(r"^\s*(```+|~~~+)", line)
        if m and not inside:
            inside, fence = True, m.group(1)
            out.append("")
            continue
        if inside:
            if line.strip().startswith(fence):
                inside = False
            out.append("")
            continue
        out.append(line)
    return "\n".join(out)


def slug(heading):
    """The anchor a heading gets on the project's forge (GitHub's rule)."""
    text = re.sub(r"`", "", heading.strip().lower())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    seen = {}
    result = set()
    for line in prose(text).split("\n"):
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        base = slug(m.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def links(text):
    """(line number, target) of the inline links of a page's prose."""
    found = []
    for number, line in enumerate(prose(text).split("\n"), 1):
        line = re.sub(r"`[^`]*`", "", line)
        for m in re.finditer(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", line):
            found.append((number, m.group(1)))
    return found


def table_first_cells(text):
    cells = []
    for number, line in enumerate(prose(text).split("\n"), 1):
        if line.lstrip().startswith("|"):
            parts = line.strip().strip("|").split("|")
            if parts and not re.fullmatch(r"\s*:?-+:?\s*", parts[0]):
                cells.append((number, parts[0]))
    return cells


# ---- What exists ------------------------------------------------------------


class World:
    def __init__(self, source, build, ninja, ctest):
        self.source = source
        self.build = build
        self.faults = []
        self.outputs, self.targets = self._ninja_targets(ninja)
        self.tests = self._tests(ctest)
        self.builtins = self._builtins()
        self.packages = self._listed_packages()
        self.dependencies = self._dependencies_of(self.packages)
        self._package_of = {}

    def _ninja_targets(self, ninja):
        result = subprocess.run([ninja, "-C", self.build, "-t", "targets", "all"], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"check_docs: {ninja} -t targets all failed in {self.build}: {result.stderr.strip()}")
        outputs, targets = set(), set()
        for line in result.stdout.splitlines():
            name, _, kind = line.rpartition(": ")
            if not name:
                continue
            if kind.strip() == "phony":
                targets.add(name)
            else:
                outputs.add(name)
                targets.add(name)
        return outputs, targets

    def _tests(self, ctest):
        if not ctest:
            return None
        result = subprocess.run([ctest, "--test-dir", self.build, "-N"], capture_output=True, text=True)
        if result.returncode != 0:
            sys.exit(f"check_docs: {ctest} -N failed in {self.build}: {result.stderr.strip()}")
        return [m.group(1) for m in re.finditer(r"Test\s+#\d+: (\S+)", result.stdout)]

    @staticmethod
    def _builtins():
        result = subprocess.run(["bash", "-c", "compgen -b; compgen -k"], capture_output=True, text=True)
        return set(result.stdout.split())

    def _listed_packages(self):
        listed = set()
        with open(os.path.join(self.source, "scripts", "packages.txt"), encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    listed.add(line)
        return listed

    @staticmethod
    def _dependencies_of(packages):
        """The packages that the listed ones depend on directly (the set-up
        installs those with them)."""
        if shutil.which("dpkg-query") is None:
            return set()
        result = subprocess.run(["dpkg-query", "-W", "-f", "${Depends}, ${Pre-Depends}\\n", *sorted(packages)],
                                capture_output=True, text=True)
        found = set()
        for line in result.stdout.splitlines():
            for alternative in re.split(r"[,|]", line):
                name = alternative.strip().split(" ")[0].split(":")[0]
                if name:
                    found.add(name)
        return found

    def learn_packages(self, programs):
        """Asks the package database once which package installs each of
        the programs into the system's folders, and whether that package is
        one the set-up installs (listed, or pulled in by one listed) or one
        of the base system (essential, required or important)."""
        programs = sorted(set(programs) - set(self._package_of))
        if not programs:
            return
        if shutil.which("dpkg-query") is None:
            # No package database to ask: being on PATH is all there is.
            for program in programs:
                self._package_of[program] = None if shutil.which(program) else "not on PATH"
            return
        paths = {}
        for program in programs:
            for folder in SYSTEM_PROGRAM_FOLDERS:
                path = os.path.join(folder, program)
                if os.path.exists(path):
                    paths[path] = program
        owners = {program: set() for program in programs}
        if paths:
            found = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True)
            for line in found.stdout.splitlines():
                names, _, path = line.partition(": ")
                if path in paths:
                    owners[paths[path]] |= {p.strip().split(":")[0] for p in names.split(",")}
        every = sorted(set().union(*owners.values()) - self.packages - self.dependencies)
        base = set()
        if every:
            info = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Essential} ${Priority}\\n", *every],
                                  capture_output=True, text=True)
            for line in info.stdout.splitlines():
                words = line.split()
                if len(words) >= 2 and (words[1] == "yes" or words[-1] in ("required", "important")):
                    base.add(words[0])
        for program in programs:
            packages = owners[program]
            if not packages:
                answer = "no Debian package installs it in " + ", ".join(SYSTEM_PROGRAM_FOLDERS)
            elif packages & (self.packages | self.dependencies | base):
                answer = None
            else:
                answer = (f"it comes from {', '.join(sorted(packages))}, which scripts/packages.txt "
                          "neither lists nor pulls in, and the base system does not hold")
            self._package_of[program] = answer

    def package_allows(self, program):
        """None when a package the set-up installs, or one of the base
        system, installs the program, else why not."""
        if program not in self._package_of:
            self.learn_packages([program])
        return self._package_of[program]


# ---- Command blocks ---------------------------------------------------------

WRAPPERS = {
    # The options that take a value, for each program that runs another.
    "xvfb-run": {"-s", "--server-args", "-n", "--server-num", "-e", "--error-file", "-f", "--auth-file",
                 "-p", "--xauth-protocol", "-w", "--wait"},
    "env": {"-u", "--unset", "-C", "--chdir"},
    "time": {"-f", "--format", "-o", "--output"},
    "timeout": {"-s", "--signal", "-k", "--kill-after"},
    "nice": {"-n", "--adjustment"},
    "nohup": set(),
    "exec": {"-a"},
    "sudo": {"-u", "--user", "-g", "--group"},
    "taskset": set(),
}
# Wrappers whose first word after the options is not the command.
WRAPPER_LEADING_ARGUMENTS = {"timeout": 1, "taskset": 1}
SEPARATORS = {"&&", "||", ";", "|", "&", "(", ")", ";;", "|&", "\n"}
ASSIGNMENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")


def logical_lines(lines):
    joined, current = [], ""
    for line in lines:
        stripped = line.rstrip()
        if stripped.endswith("\\"):
            current += stripped[:-1] + " "
            continue
        joined.append(current + line)
        current = ""
    if current:
        joined.append(current)
    return joined


def simple_commands(line):
    lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|()")
    lexer.whitespace_split = True
    lexer.commenters = "#"
    words = []
    try:
        for token in lexer:
            if token in SEPARATORS or set(token) <= set(";&|()"):
                if words:
                    yield words
                words = []
            else:
                words.append(token)
    except ValueError as error:
        raise ValueError(f"cannot be read as shell words ({error})")
    if words:
        yield words


class BlockChecker:
    def __init__(self, world):
        self.world = world
        # While set, programs to be asked about are gathered, not asked about.
        self.gathering = None

    def checkout_path(self, word):
        if word.startswith("$QM/"):
            return os.path.join(self.world.source, word[4:])
        if word.startswith("${QM}/"):
            return os.path.join(self.world.source, word[6:])
        return None

    def build_relative(self, word):
        """The path relative to the build tree of a word that names one, else None."""
        for prefix in ("$QM/build/", "${QM}/build/", "build/", "./build/"):
            if word.startswith(prefix):
                return word[len(prefix):]
        return None

    def command_fault(self, word):
        if "$" in word and not (word.startswith("$QM/") or word.startswith("${QM}/")):
            return f"{word}: a command word made from a variable cannot be checked"
        if word in self.world.builtins:
            return None
        inside = self.build_relative(word)
        if inside is not None:
            return None if inside in self.world.outputs else f"{word}: the build makes no such program"
        if "/" in word:
            path = self.checkout_path(word) or (word if os.path.isabs(word) else os.path.join(self.world.source, word))
            if not os.path.isfile(path):
                return f"{word}: no such program in the checkout"
            if not os.access(path, os.X_OK):
                return f"{word}: not executable"
            return None
        if "bin/" + word in self.world.outputs:
            return None
        if self.gathering is not None:
            self.gathering.add(word)
            return None
        why = self.world.package_allows(word)
        return None if why is None else f"{word}: no program of the build, the checkout or the packages ({why})"

    def argument_faults(self, program, words):
        faults = []
        for k, word in enumerate(words):
            if word == "--target" and k + 1 < len(words) or word.startswith("--target="):
                target = words[k + 1] if word == "--target" else word.split("=", 1)[1]
                if target not in self.world.targets:
                    faults.append(f"--target {target}: the build has no such target")
            if program == "ctest" and word == "-R" and k + 1 < len(words) and self.world.tests is not None:
                pattern = words[k + 1]
                try:
                    matcher = re.compile(pattern)
                except re.error:
                    faults.append(f"ctest -R {pattern}: not a regular expression")
                    continue
                if not any(matcher.search(name) for name in self.world.tests):
                    faults.append(f"ctest -R {pattern}: selects no test of the build")
            if k == 0:
                continue
            inside = self.build_relative(word)
            if inside is not None:
                if os.path.splitext(inside)[1] and inside not in self.world.outputs:
                    faults.append(f"{word}: the build makes no such file")
                continue
            path = self.checkout_path(word)
            if path is None and word.split("/", 1)[0] in CHECKOUT_TOP_FOLDERS and "/" in word:
                path = os.path.join(self.world.source, word)
            if path is not None and not os.path.exists(path):
                faults.append(f"{word}: no such file or folder in the checkout")
        return faults

    def check_command(self, words):
        faults = []
        while words and (ASSIGNMENT.match(words[0]) or words[0] == "!"):
            words = words[1:]
        if not words:
            return faults
        program = words[0]
        fault = self.command_fault(program)
        if fault:
            faults.append(fault)
        faults += self.argument_faults(os.path.basename(program), words)
        if program in WRAPPERS:
            rest = words[1:]
            with_value = WRAPPERS[program]
            while rest and (rest[0].startswith("-") or (program == "env" and ASSIGNMENT.match(rest[0]))):
                takes = rest[0] in with_value
                rest = rest[2:] if takes else rest[1:]
            rest = rest[WRAPPER_LEADING_ARGUMENTS.get(program, 0):]
            if rest:
                faults += self.check_command(rest)
        return faults

    def check_block(self, lines):
        faults = []
        for line in logical_lines(lines):
            try:
                for words in simple_commands(line):
                    faults += self.check_command(words)
            except ValueError as error:
                faults.append(f"{line.strip()}: {error}")
        return faults


# ---- The checks -------------------------------------------------------------


def check(source, build, ninja, ctest):
    faults = []
    readme_path = os.path.join(source, "README.md")
    readme = read_page(readme_path)
    docs_folder = os.path.join(source, "docs")
    pages = {"README.md": readme}
    if os.path.isdir(docs_folder):
        for name in sorted(os.listdir(docs_folder)):
            if name.endswith(".md"):
                pages[f"docs/{name}"] = read_page(os.path.join(docs_folder, name))

    # 1 to 3: the switches.
    read, families, told = program_switches(source)
    switch_text = readme + "\n" + pages.get(SWITCH_PAGE, "")
    if SWITCH_PAGE not in pages:
        faults.append(f"{SWITCH_PAGE}: the switch page is missing")
    elif not any(target.split("#")[0] == SWITCH_PAGE for _, target in links(readme)):
        faults.append(f"README.md: no link to {SWITCH_PAGE}")
    named = set(re.findall(r"QM_[A-Z0-9_]*[A-Z0-9]", switch_text))
    for name, where in sorted(read.items()):
        if name not in named:
            faults.append(f"{name} (read in {where}) is named neither in README.md nor in {SWITCH_PAGE}")
    for prefix, where in sorted(families.items()):
        if prefix + "*" not in switch_text:
            faults.append(f"the switches {prefix}* (read in {where}) are not named as {prefix}* in README.md "
                          f"or {SWITCH_PAGE}")
    readme_names = set(re.findall(r"QM_[A-Z0-9_]*[A-Z0-9]", readme))
    for name, where in sorted(told.items()):
        if name not in readme_names:
            faults.append(f"{name}: a text of the program names it ({where}), but README.md does not")
    for page in ("README.md", SWITCH_PAGE):
        for number, cell in table_first_cells(pages.get(page, "")):
            for name in re.findall(r"QM_[A-Z0-9_]*[A-Z0-9](?![A-Z0-9_]*\*)", cell):
                if name not in read and not in_family(name, families):
                    faults.append(f"{page}:{number}: {name} is in the switch table, but the program does not read it")

    # 7: the readers the switch page's one-or-zero rows name.
    readers = one_or_zero_readers(source)
    for number, line in enumerate(prose(pages.get(SWITCH_PAGE, "")).split("\n"), 1):
        if not line.lstrip().startswith("|"):
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) < 2:
            continue
        if re.search(r"\bon/off\b", cells[1]):
            faults.append(f"{SWITCH_PAGE}:{number}: \"on/off\" as values: no reader of one or zero "
                          "takes \"on\" (give the values it takes, \"`1` or `0`\")")
        kind = next((k for k in ONE_OR_ZERO_KINDS if cells[1].startswith(k)), None)
        if kind is None:
            continue
        for name in re.findall(r"QM_[A-Z0-9_]*[A-Z0-9]", cells[0]):
            for (reader, default), where in sorted(readers.get(name, {}).items()):
                if (reader, default) not in ONE_OR_ZERO_KINDS[kind]:
                    faults.append(f"{SWITCH_PAGE}:{number}: {name} is given as {kind}, but {where} reads it "
                                  f"with {reader}(..., {default})")

    # 4: the command blocks.
    world = World(source, build, ninja, ctest)
    checker = BlockChecker(world)
    blocks = [(page, start, body) for page, text in pages.items()
              for language, start, body in fenced_blocks(text) if language in COMMAND_BLOCK_LANGUAGES]
    checker.gathering = set()
    for _, _, body in blocks:
        checker.check_block(body)
    world.learn_packages(checker.gathering)
    checker.gathering = None
    for page, start, body in blocks:
        for fault in checker.check_block(body):
            faults.append(f"{page}:{start}: {fault}")

    # 5: the links.
    page_anchors = {page: anchors(text) for page, text in pages.items()}
    linked = set()
    for page, text in pages.items():
        base = os.path.dirname(page)
        for number, target in links(text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # a URL, a mail address
            path, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(base, path)) if path else page
            if not os.path.exists(os.path.join(source, resolved)):
                faults.append(f"{page}:{number}: link to {target}: no such file")
                continue
            if page == "README.md":
                linked.add(resolved)
            if anchor:
                if resolved not in page_anchors:
                    if resolved.endswith(".md"):
                        page_anchors[resolved] = anchors(read_page(os.path.join(source, resolved)))
                    else:
                        faults.append(f"{page}:{number}: link to {target}: an anchor into a file that is no page")
                        continue
                if anchor not in page_anchors[resolved]:
                    faults.append(f"{page}:{number}: link to {target}: {resolved} has no heading #{anchor}")
    for page in pages:
        if page != "README.md" and page not in linked:
            faults.append(f"{page}: README.md links no path to this page")

    # 6: the opening commands.
    blocks = fenced_blocks(readme)
    first_words = []
    if blocks:
        for line in logical_lines(blocks[0][2]):
            for words in simple_commands(line):
                first_words.append(words[0])
    opening = readme.lstrip().split("\n")
    if not blocks or first_words[:2] != ["./run.sh", "./test.sh"] or not any(l.startswith("```") for l in opening[:4]):
        faults.append("README.md: its first lines are not the block of the two commands ./run.sh and ./test.sh")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--source", required=True, help="the checkout")
    parser.add_argument("--build", required=True, help="the build tree (configured with Ninja)")
    parser.add_argument("--ninja", default="ninja", help="the ninja program of the build")
    parser.add_argument("--ctest", default=None, help="ctest, to check the tests that -R selects")
    args = parser.parse_args()
    faults = check(os.path.abspath(args.source), os.path.abspath(args.build), args.ninja, args.ctest)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_docs: {len(faults)} faults")
        return 1
    print("check_docs: README.md and docs/ agree with the program, the tree and the build")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Holds data/help.omb and data/errors.omb to what the program asks of them.

Collects from the program's folders (the ombrix_layer(...) lines of
CMakeLists.txt; tests, benchmarks, fuzz targets and tools are not read)
  - every help topic a caller can ask for: the arguments of help_message(...)
    followed to their numbers (literals, ternaries, named constants, local
    variables such as `topic` with their assignments, topic tables,
    routines such as bg_help_topic with their returns), and the parameter
    screens' topics, 201 plus each line of a group the screens show;
  - every internal-error number the program can report: the arguments of
    omberr(...) followed the same way, through the parameters of the
    routines that hand an error number on to their callers' arguments.
Fails (exit 1, one line per fault) when a number has no entry in its file,
when a file holds an entry twice, or when an argument cannot be followed to
numbers (a new form of caller that this check must learn).
--list prints what was found; --help-file and --error-file check other
files (relative to the source tree) against the same sources.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HELP_FILE = os.path.join("data", "help.omb")
ERROR_FILE = os.path.join("data", "errors.omb")
MAX_DEPTH = 8
IDENT = r"[A-Za-z_]\w*"


def layer_folders(root):
    text = open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8").read()
    return [m.group(1).split()[0] for m in re.finditer(r"^ombrix_layer\(([^)]*)\)", text, re.M)]


def strip_code(text):
    """Comments and string and character literals as blanks, so that
    positions and line breaks stay where they were."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else " " * (j - i))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(text, start, opening, closing):
    """Position just behind the bracket that closes the one at start."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == opening:
            depth += 1
        elif text[i] == closing:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def split_top(text, sep):
    """text split at the separators that stand outside every bracket."""
    parts, depth, last = [], 0, 0
    for i, c in enumerate(text):
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == sep and depth == 0:
            parts.append(text[last:i])
            last = i + 1
    parts.append(text[last:])
    return parts


class Source:
    def __init__(self, path, text):
        self.path = path
        self.text = strip_code(text)
        self.functions = self.find_functions()

    def find_functions(self):
        """(name, parameter names, body start, body end) of every routine
        body, lambdas and routines inside structs included."""
        found = []
        text = self.text
        for m in re.finditer(r"\{", text):
            head_start = max(text.rfind(";", 0, m.start()), text.rfind("}", 0, m.start()),
                             text.rfind("{", 0, m.start())) + 1
            head = text[head_start:m.start()].strip()
            if not head.endswith(")") and not re.search(r"\)\s*(const|noexcept|override)\s*$", head):
                # A constructor's member list: Name(args) : a(b) {
                if not re.search(r"\)\s*:\s*.*\)$", head, re.S):
                    continue
            p = head.find("(")
            if p < 0:
                continue
            name_m = re.search(r"(" + IDENT + r"|\])\s*$", head[:p])
            if not name_m:
                continue
            name = name_m.group(1)
            if name in ("if", "for", "while", "switch", "catch", "return"):
                continue
            params_end = matching(head, p, "(", ")")
            params = []
            for part in split_top(head[p + 1:params_end - 1], ","):
                part = part.split("=")[0].strip()
                words = re.findall(IDENT, part)
                if len(words) >= 2:
                    params.append(words[-1])
                else:
                    params.append(None)
            found.append((name, params, m.start(), matching(text, m.start(), "{", "}")))
        return found

    def enclosing(self, pos):
        """The innermost routine whose body holds pos, or None."""
        best = None
        for f in self.functions:
            if f[2] <= pos < f[3] and (best is None or f[2] > best[2]):
                best = f
        return best


class Collector:
    def __init__(self, root):
        self.root = root
        self.sources = []
        for folder in layer_folders(root):
            base = os.path.join(root, folder)
            for dirpath, _, files in os.walk(base):
                for name in sorted(files):
                    if name.endswith((".cpp", ".h")):
                        path = os.path.join(dirpath, name)
                        rel = os.path.relpath(path, root)
                        self.sources.append(Source(rel, open(path, encoding="utf-8").read()))
        self.constants = {}
        for s in self.sources:
            for m in re.finditer(r"\b(?:constexpr|const)\s+(?:int|int32_t|long)\s+(" + IDENT +
                                 r")\s*=\s*(-?\d+)\s*;", s.text):
                self.constants.setdefault(m.group(1), int(m.group(2)))
        self.unresolved = []

    def fail(self, src, pos, expr):
        line = src.text.count("\n", 0, pos) + 1
        self.unresolved.append(f"{src.path}:{line}: cannot follow '{expr.strip()}' to numbers")
        return set()

    def resolve(self, expr, src, pos, depth=0):
        """The numbers expr can take at position pos of src."""
        expr = expr.strip()
        while expr.startswith("(") and matching(expr, 0, "(", ")") == len(expr):
            expr = expr[1:-1].strip()
        m = re.match(r"static_cast<[^>]*>\((.*)\)$", expr, re.S)
        if m:
            return self.resolve(m.group(1), src, pos, depth)
        if depth > MAX_DEPTH:
            return self.fail(src, pos, expr)
        if "?" in expr:
            q = split_top(expr, "?")
            if len(q) >= 2:
                rest = "?".join(q[1:])
                branches = split_top_colon(rest)
                if branches:
                    out = set()
                    for b in branches:
                        out |= self.resolve(b, src, pos, depth)
                    return out
        if re.fullmatch(r"-?\d+", expr):
            return {int(expr)}
        if expr in self.constants:
            return {self.constants[expr]}
        m = re.fullmatch(r"(" + IDENT + r")\s*\[.*\]", expr, re.S)
        if m:
            return self.table(m.group(1), src, pos, depth)
        m = re.fullmatch(r"(" + IDENT + r")\s*\((.*)\)", expr, re.S)
        if m:
            return self.returns(m.group(1), src, pos, depth)
        m = re.fullmatch(r"(?:" + IDENT + r")\s*(?:\.|->)\s*(" + IDENT + r")", expr)
        if m:
            return self.field(m.group(1), src, pos, depth)
        if re.fullmatch(IDENT, expr):
            return self.variable(expr, src, pos, depth)
        return self.fail(src, pos, expr)

    def table(self, name, src, pos, depth):
        """Every entry of the table `name` (the definition in src first)."""
        for s in [src] + self.sources:
            m = re.search(r"\b" + name + r"\s*\[[^\]]*\]\s*=\s*\{", s.text)
            if m:
                start = m.end() - 1
                body = s.text[start + 1:matching(s.text, start, "{", "}") - 1]
                out = set()
                for item in split_top(body, ","):
                    if item.strip():
                        out |= self.resolve(item, s, m.start(), depth + 1)
                return out
        return self.fail(src, pos, name + "[]")

    def returns(self, name, src, pos, depth):
        """The numbers the routine `name` returns (0 is no error)."""
        out, seen = set(), False
        for s in self.sources:
            for f in s.functions:
                if f[0] != name:
                    continue
                seen = True
                for m in re.finditer(r"\breturn\b([^;]*);", s.text[f[2]:f[3]]):
                    at = f[2] + m.start()
                    if s.enclosing(at) is not f:
                        continue  # a lambda's return
                    value = m.group(1).strip()
                    if value in ("", "0", "true", "false"):
                        continue
                    out |= self.resolve(value, s, at, depth + 1)
        if not seen:
            return self.fail(src, pos, name + "()")
        return out - {0}

    def field(self, name, src, pos, depth):
        """The numbers assigned to member `name` anywhere."""
        out = set()
        for s in self.sources:
            for m in re.finditer(r"(?:\.|->)\s*" + name + r"\s*=(?!=)\s*([^;]*);", s.text):
                out |= self.resolve(m.group(1), s, m.start(), depth + 1)
        if not out:
            return self.fail(src, pos, "." + name)
        return out - {0}

    def variable(self, name, src, pos, depth):
        """A parameter or local variable of the routine around pos (or of
        a routine around a lambda there)."""
        at = pos
        while True:
            f = src.enclosing(at)
            if f is None:
                return self.fail(src, pos, name)
            if name in f[1]:
                return self.arguments(f[0], f[1].index(name), src, pos, depth)
            body = src.text[f[2]:f[3]]
            out, seen = set(), False
            for m in re.finditer(r"(?<![\w.>])" + name + r"\s*=(?!=)\s*([^;]*);", body):
                seen = True
                out |= self.resolve(m.group(1), src, f[2] + m.start(), depth + 1)
            if seen:
                return out - {0}
            at = f[2] - 1

    def arguments(self, name, index, src, pos, depth):
        """The numbers every caller of `name` passes as argument `index`."""
        out, seen = set(), False
        call = re.compile(r"(?<![\w:~])" + name + r"(?:\s+" + IDENT + r")?\s*\(")
        for s in self.sources:
            for m in call.finditer(s.text):
                open_at = m.end() - 1
                args = split_top(s.text[open_at + 1:matching(s.text, open_at, "(", ")") - 1], ",")
                if len(args) <= index:
                    continue
                arg = args[index].strip()
                if len(re.findall(IDENT, arg.split("=")[0])) >= 2 and \
                        not re.search(r"[?(\[.]", arg):
                    continue  # a declaration or the definition itself
                seen = True
                out |= self.resolve(arg, s, m.start(), depth + 1)
        if not seen:
            return self.fail(src, pos, f"argument {index + 1} of {name}")
        return out

    def calls(self, routine):
        """Every (source, position, argument) of the calls of routine; for
        omberr also the direct stores into internal_error_code."""
        for s in self.sources:
            if routine == "omberr":
                for m in re.finditer(r"\binternal_error_code\s*(?:=(?!=)\s*([^;]*);|\.store\()",
                                     s.text):
                    if m.group(1) is not None:
                        arg = m.group(1)
                    else:
                        open_at = m.end() - 1
                        arg = s.text[open_at + 1:matching(s.text, open_at, "(", ")") - 1]
                    if arg.strip() != "0" and s.enclosing(m.start()) is not None \
                            and not s.path.endswith("errors.cpp"):
                        yield s, m.start(), arg
            for m in re.finditer(r"(?<![\w.>:])" + routine + r"\s*\(", s.text):
                open_at = m.end() - 1
                arg = s.text[open_at + 1:matching(s.text, open_at, "(", ")") - 1]
                f = s.enclosing(m.start())
                if f is None or f[0] == routine:
                    continue  # the declaration or the routine itself
                yield s, m.start(), arg

    def collect(self, routine, skip=None):
        """number -> the places that can ask for it; skip(source, argument)
        tells a call that another rule follows."""
        found = {}
        for s, pos, arg in self.calls(routine):
            if skip is not None and skip(s, arg):
                continue
            line = s.text.count("\n", 0, pos) + 1
            for n in self.resolve(arg, s, pos):
                if n >= 0 or routine == "omberr":
                    found.setdefault(n, []).append(f"{s.path}:{line}")
        return found


def split_top_colon(text):
    """'a : b ? c : d' (behind the first '?') into its branches a, c, d."""
    parts = split_top(text, ":")
    if len(parts) < 2:
        return None
    return [parts[0], ":".join(parts[1:])]


def genparm_screen_topics(collector):
    """The parameter screens ask for 201 plus the genparm line under the
    mouse, for each line of the groups that setup_genparm shows."""
    found = {}
    for s in collector.sources:
        if not s.path.endswith("parscreen.cpp"):
            continue
        if not re.search(r"\+\s*201\b", s.text):
            continue
        for m in re.finditer(r"\bgroup\(\s*(\d+)\s*,\s*(\d+)\s*\)", s.text):
            line = s.text.count("\n", 0, m.start()) + 1
            for n in range(int(m.group(1)), int(m.group(2)) + 1):
                found.setdefault(201 + n, []).append(f"{s.path}:{line}")
    return found


def entries(root, path, version):
    """(entry numbers in file order, faults) of a text file."""
    data = open(os.path.join(root, path), "rb").read()
    faults = []
    try:
        head = int(data[:6].decode("ascii").strip())
    except ValueError:
        head = None
    if head != version:
        faults.append(f"{path}: version {head!r}, not {version}")
    numbers = []
    for m in re.finditer(rb"\[([^\]]*)\]", data[6:]):
        try:
            numbers.append(int(m.group(1)))
        except ValueError:
            faults.append(f"{path}: entry [{m.group(1).decode(errors='replace')}] is no number")
    for n in sorted({n for n in numbers if numbers.count(n) > 1}):
        faults.append(f"{path}: entry {n} is held {numbers.count(n)} times")
    return set(numbers), faults


def check(root, listing=False, help_file=HELP_FILE, error_file=ERROR_FILE):
    collector = Collector(root)
    topics = collector.collect("help_message", skip=lambda s, arg: s.path.endswith(
        "parscreen.cpp") and re.search(r"\+\s*201\b", arg) is not None)
    for n, places in genparm_screen_topics(collector).items():
        topics.setdefault(n, []).extend(places)
    errors = collector.collect("omberr")
    faults = list(collector.unresolved)
    if listing:
        print("help topics:", " ".join(str(n) for n in sorted(topics)))
        print("internal errors:", " ".join(str(n) for n in sorted(errors)))
    for path, version, wanted, what in ((help_file, 11, topics, "help topic"),
                                        (error_file, 22, errors, "internal error")):
        have, file_faults = entries(root, path, version)
        faults += file_faults
        for n in sorted(wanted):
            if n not in have:
                faults.append(f"{path}: no text for {what} {n} (asked for at "
                              f"{', '.join(sorted(set(wanted[n])))})")
    return faults


def main():
    args = sys.argv[1:]
    def option(name, default):
        return args[args.index(name) + 1] if name in args else default
    faults = check(ROOT, "--list" in args, option("--help-file", HELP_FILE),
                   option("--error-file", ERROR_FILE))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

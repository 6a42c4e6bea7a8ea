#!/usr/bin/env python3
"""Turns a MASM-syntax x86-64 source into a GNU as one (Intel syntax), for the LZMA SDK's
decoding loop: Debian carries no assembler that reads MASM (asmc, UASM, JWasm), and GNU as
reads Intel operands once the MASM layer (macros, text equates, conditionals, structures,
anonymous labels, segments, procedures) is resolved here.

    masm2gas.py [--abi linux|win64] [-D NAME]... IN.asm OUT.S

It covers the MASM that the SDK's x86-64 sources use; anything else is an error rather than a
guess, so a newer SDK that needs more fails the build instead of assembling wrongly.
"""
import argparse
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_@$?][A-Za-z0-9_@$?]*")
REGISTERS = set(
    "rax rbx rcx rdx rsi rdi rbp rsp eax ebx ecx edx esi edi ebp esp ax bx cx dx si di bp sp "
    "al bl cl dl ah bh ch dh sil dil bpl spl".split()) | {
        f"r{n}{s}" for n in range(8, 16) for s in ("", "d", "w", "b")}
SIZES = {"db": 1, "dw": 2, "dd": 4, "dq": 8}
PTR_OF = {1: "byte ptr", 2: "word ptr", 4: "dword ptr", 8: "qword ptr"}
KEYWORDS = {"byte", "word", "dword", "qword", "ptr"}


class Error(Exception):
    pass


def strip_comment(line):
    out, quote = [], None
    for ch in line:
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"":
            quote = ch
        elif ch == ";":
            break
        out.append(ch)
    return "".join(out).rstrip()


def split_args(text):
    """Macro arguments: commas at the top level only."""
    args, depth, cur = [], 0, []
    for ch in text:
        if ch in "([<":
            depth += 1
        elif ch in ")]>":
            depth -= 1
        if ch == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
        else:
            cur.append(ch)
    if "".join(cur).strip() or args:
        args.append("".join(cur).strip())
    return args


class Translator:
    def __init__(self, abi, defines, include_dirs):
        self.abi = abi
        self.include_dirs = include_dirs
        self.text = {}      # text equates, by lower-case name
        self.numbers = {}   # numeric equates and "=" symbols
        self.macros = {}    # name -> (params, body lines)
        self.structs = {}   # name -> ({field: (offset, size)}, size)
        self.out = []
        self.proc = None
        self.labels = set()
        self.used = {}  # identifiers the instructions name: each must be a register or a label
        for name in defines:
            self.numbers[name.lower()] = 1

    # ----- text -----

    def substitute(self, text, depth=0):
        """Expands text equates (recursively) and numeric symbols; leaves field names that
        follow a structure reference alone."""
        if depth > 32:
            raise Error("text equates nest too deep: " + text)

        def one(m):
            word = m.group(0)
            start = m.start()
            before = text[:start].rstrip()
            if before.endswith("."):
                return word  # a field of "[reg].Struct." or "Struct.field"
            key = word.lower()
            if key in self.text:
                return self.text[key]
            if key in self.numbers:
                return str(self.numbers[key])
            return word

        new = IDENT.sub(one, text)
        return new if new == text else self.substitute(new, depth + 1)

    def cat_str(self, text):
        def one(m):
            parts = split_args(m.group(1))
            return "".join(p.strip() for p in parts)
        return re.sub(r"@CatStr\(([^()]*)\)", one, text, flags=re.I)

    def evaluate(self, expr):
        """A MASM constant expression, or None when it is not one."""
        e = self.substitute(expr)
        e = re.sub(r"\b([0-9][0-9A-Fa-f]*)[hH]\b", lambda m: str(int(m.group(1), 16)), e)
        e = re.sub(r"\bSIZEOF\s+(\w+)", lambda m: str(self.struct(m.group(1))[1]), e, flags=re.I)
        for op, py in (("shl", "<<"), ("shr", ">>"), ("eq", "=="), ("ne", "!="), ("gt", ">"),
                       ("lt", "<"), ("ge", ">="), ("le", "<="), ("and", "&"), ("or", "|"),
                       ("not", "~"), ("mod", "%")):
            e = re.sub(r"\b" + op + r"\b", " " + py + " ", e, flags=re.I)
        e = e.replace("/", "//")
        if not re.fullmatch(r"[0-9\s+\-*/%()<>=!&|~]*", e) or not e.strip():
            return None
        try:
            value = eval(e, {"__builtins__": {}})  # digits and operators only, checked above
        except Exception:
            return None
        return int(value)

    def struct(self, name):
        key = name.lower()
        if key not in self.structs:
            raise Error("unknown structure " + name)
        return self.structs[key]

    # ----- lines -----

    def run(self, lines):
        """Processes lines (a file or a macro's expansion) into self.out."""
        conds = []  # per level: [active, taken]
        i = 0
        while i < len(lines):
            raw = strip_comment(lines[i])
            i += 1
            line = raw.strip()
            if not line:
                continue
            words = line.split(None, 2)
            first = words[0].lower()
            second = words[1].lower() if len(words) > 1 else ""
            active = all(c[0] for c in conds)

            # Conditionals are followed even in skipped parts, to find their ends.
            if first in ("if", "ifdef", "ifndef"):
                if not active:
                    conds.append([False, True])
                    continue
                if first == "if":
                    value = self.evaluate(line[2:])
                    if value is None:
                        raise Error("cannot evaluate: " + line)
                    ok = value != 0
                else:
                    name = words[1].lower() if len(words) > 1 else ""
                    defined = name in self.text or name in self.numbers or name in self.macros
                    ok = defined if first == "ifdef" else not defined
                conds.append([ok, ok])
                continue
            if first == "elseif":
                if not conds:
                    raise Error("elseif without if")
                outer = all(c[0] for c in conds[:-1])
                if conds[-1][1] or not outer:
                    conds[-1][0] = False
                else:
                    value = self.evaluate(line[6:])
                    if value is None:
                        raise Error("cannot evaluate: " + line)
                    conds[-1] = [value != 0, value != 0]
                continue
            if first == "else":
                if not conds:
                    raise Error("else without if")
                conds[-1][0] = not conds[-1][1]
                conds[-1][1] = True
                continue
            if first == "endif":
                if not conds:
                    raise Error("endif without if")
                conds.pop()
                continue

            # Blocks that are read whole: comments, macros, structures.
            if first == "comment":
                delim = line.split(None, 1)[1].strip()[0]
                rest = line.split(None, 1)[1].strip()[1:]
                while delim not in rest:
                    if i >= len(lines):
                        raise Error("unterminated comment")
                    rest = lines[i]
                    i += 1
                continue
            if second == "macro":
                body, depth = [], 1
                while True:
                    if i >= len(lines):
                        raise Error("unterminated macro " + words[0])
                    b = strip_comment(lines[i]).strip().split(None, 2)
                    i += 1
                    if len(b) > 1 and b[1].lower() == "macro":
                        depth += 1
                    elif b and b[0].lower() == "endm":
                        depth -= 1
                        if depth == 0:
                            break
                    body.append(lines[i - 1])
                if active:
                    params = [p.split(":")[0].strip()
                              for p in split_args(line.split(None, 2)[2] if len(words) > 2 else "")
                              if p.strip()]
                    self.macros[words[0].lower()] = (params, body)
                continue
            if second == "struct":
                fields, offset = {}, 0
                while True:
                    if i >= len(lines):
                        raise Error("unterminated struct " + words[0])
                    f = strip_comment(lines[i]).strip()
                    i += 1
                    if not f:
                        continue
                    fw = f.split()
                    if len(fw) >= 2 and fw[1].lower() == "ends":
                        break
                    kind = self.substitute(" ".join(fw[1:])).split()
                    if len(kind) != 2 or kind[0].lower() not in SIZES or kind[1] != "?":
                        raise Error("unsupported struct field: " + f)
                    size = SIZES[kind[0].lower()]
                    fields[fw[0].lower()] = (offset, size)
                    offset += size
                if active:
                    self.structs[words[0].lower()] = (fields, offset)
                continue
            if not active:
                continue
            self.statement(line, raw)

    def statement(self, line, raw):
        words = line.split(None, 2)
        first = words[0].lower()
        second = words[1].lower() if len(words) > 1 else ""
        if first == "end":
            return
        if first == "include":
            self.include(words[1])
            return
        if first in ("option", ".386", ".model"):
            return
        if first == ".err":
            raise Error("the source stops the build: " + line)
        if first == ".code":
            self.emit(".text")
            return
        if second == "equ":
            value = line.split(None, 2)[2].strip() if len(words) > 2 else ""
            value = self.cat_str(value)
            number = self.evaluate(value)
            self.text.pop(first, None)
            self.numbers.pop(first, None)
            if number is not None:
                self.numbers[first] = number
            else:
                self.text[first] = value
            return
        m = re.fullmatch(r"(\w+)\s*=\s*(.+)", line)
        if m:
            number = self.evaluate(m.group(2))
            if number is None:
                raise Error("not a constant: " + line)
            self.text.pop(m.group(1).lower(), None)
            self.numbers[m.group(1).lower()] = number
            return
        if second == "segment":
            m = re.search(r"align\s*\(\s*(\d+)\s*\)", line, re.I)
            align = int(m.group(1)) if m else 16
            name = re.sub(r"[^a-z0-9]", "", words[0].lower().replace("_text", "")) or "code"
            if self.abi == "linux":
                self.emit(f'.section .text.{name},"ax",@progbits')
            else:
                self.emit(f'.section .text${name},"xr"')
            self.emit(f".balign {align}")
            return
        if second == "ends":
            self.emit(".text")
            return
        if second in ("proc", "endp"):
            name = self.substitute(words[0])
            if second == "proc":
                self.proc = name
                self.emit(f".globl {name}")
                if self.abi == "linux":
                    self.emit(f".type {name}, @function")
                else:
                    self.emit(f".def {name}; .scl 2; .type 32; .endef")
                self.emit(f"{name}:")
            else:
                if self.abi == "linux":
                    self.emit(f".size {name}, .-{name}")
                self.proc = None
            return
        if first == "align":
            value = self.evaluate(line.split(None, 1)[1])
            if value is None or value & (value - 1):
                raise Error("bad alignment: " + line)
            self.emit(f".balign {value}")
            return
        if line.endswith(":") and IDENT.fullmatch(line[:-1]):
            self.labels.add(line[:-1])
            self.emit("1:" if line == "@@:" else line)
            return

        # A macro call: "NAME args" or "NAME(args)".
        m = re.fullmatch(r"(\w+)\s*\((.*)\)", line)
        name = (m.group(1) if m else words[0]).lower()
        if name in self.macros:
            args = split_args(m.group(2) if m else line[len(words[0]):])
            self.expand(name, args)
            return
        self.instruction(line)

    def include(self, name):
        for folder in self.include_dirs:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path, encoding="latin-1") as f:
                    self.run(f.read().splitlines())
                return
        raise Error("include not found: " + name)

    def expand(self, name, args):
        params, body = self.macros[name]
        if len(args) > len(params):
            raise Error(f"{name}: {len(args)} arguments for {len(params)} parameters")
        args = args + [""] * (len(params) - len(args))
        binding = {p.lower(): a for p, a in zip(params, args)}
        lines = []
        for b in body:
            code = strip_comment(b)
            code = IDENT.sub(lambda m: binding.get(m.group(0).lower(), m.group(0)), code)
            code = re.sub(r"%\s*", "", code) if "@catstr" in code.lower() else code
            lines.append(self.cat_str(code))
        self.run(lines)

    def instruction(self, line):
        parts = line.split(None, 1)
        mnemonic = parts[0].lower()
        operands = parts[1] if len(parts) > 1 else ""
        operands = self.substitute(self.cat_str(operands))
        operands = re.sub(r"\b([0-9][0-9A-Fa-f]*)[hH]\b", lambda m: "0x" + m.group(1), operands)
        operands = re.sub(r"\bSIZEOF\s+(\w+)",
                          lambda m: str(self.struct(m.group(1))[1]), operands, flags=re.I)
        for op, gas in (("shl", "<<"), ("shr", ">>")):
            operands = re.sub(r"\b" + op + r"\b", gas, operands, flags=re.I)
        operands = re.sub(r"\b(short|near\s+ptr)\s+", "", operands, flags=re.I)
        operands = re.sub(r"@@", "1", operands)
        operands = re.sub(r"(?<![\w@])@([fb])\b", lambda m: "1" + m.group(1).lower(), operands,
                          flags=re.I)
        operands = re.sub(r"\b(byte|word|dword|qword)\s+ptr\s*",
                          lambda m: m.group(1).lower() + " ptr ", operands, flags=re.I)

        # "[base].Struct.field" and "Struct.field": the field's offset, sized by the field
        # unless the operand names a size.
        def field(m):
            base, sname, fname = m.group(1), m.group(2), m.group(3)
            fields = self.struct(sname)[0]
            if fname.lower() not in fields:
                raise Error(f"no field {fname} in {sname}")
            offset, size = fields[fname.lower()]
            sized = "" if mnemonic == "lea" else PTR_OF[size] + " "
            return f"{sized}[{base} + {offset}]"
        operands = re.sub(r"\[([^\]]+)\]\s*\.\s*(\w+)\s*\.\s*(\w+)", field, operands)
        operands = re.sub(r"\b(byte|word|dword|qword) ptr ((?:byte|word|dword|qword) ptr )",
                          r"\1 ptr ", operands)
        if mnemonic == "lea":
            operands = re.sub(r"\b(byte|word|dword|qword) ptr\s*", "", operands)
        operands = IDENT.sub(
            lambda m: m.group(0).lower() if m.group(0).lower() in REGISTERS else m.group(0),
            operands)
        if re.search(r"\b(macro|endm|equ|struct|proc)\b", operands, re.I):
            raise Error("unexpected MASM in an instruction: " + line)
        for m in re.finditer(r"(?<![\w.])" + IDENT.pattern, operands):
            word = m.group(0)
            if word.lower() not in REGISTERS and word not in KEYWORDS:
                self.used.setdefault(word, line)
        self.emit(f"\t{mnemonic}\t{operands}" if operands else f"\t{mnemonic}")

    def emit(self, text):
        self.out.append(text)

    def check_symbols(self):
        """A name left in an operand that is neither a register nor a label of the file would
        assemble into a memory reference to an unknown symbol: an equate the source lacks."""
        for word, line in self.used.items():
            if word not in self.labels:
                raise Error(f"unknown name {word} in: {line}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--abi", choices=("linux", "win64"), default="linux")
    parser.add_argument("-D", dest="defines", action="append", default=[])
    parser.add_argument("source")
    parser.add_argument("output")
    a = parser.parse_args()
    defines = ["x64"] + a.defines + (["ABI_LINUX"] if a.abi == "linux" else [])
    t = Translator(a.abi, defines, [os.path.dirname(os.path.abspath(a.source))])
    try:
        with open(a.source, encoding="latin-1") as f:
            t.run(f.read().splitlines())
        t.check_symbols()
    except Error as e:
        print(f"masm2gas: {a.source}: {e}", file=sys.stderr)
        return 1
    header = [f"/* Made by masm2gas.py from {os.path.basename(a.source)}. */",
              ".intel_syntax noprefix"]
    footer = ['.section .note.GNU-stack,"",@progbits'] if a.abi == "linux" else []
    with open(a.output + ".tmp", "w") as f:
        f.write("\n".join(header + t.out + footer) + "\n")
    os.replace(a.output + ".tmp", a.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())

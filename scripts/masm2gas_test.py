#!/usr/bin/env python3
"""masm2gas.py on small MASM sources: what it resolves, what GNU as makes of the result, and
what it refuses."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "masm2gas.py")

# The constructs of the SDK's sources, each once.
FIXTURE = textwrap.dedent("""\
    ; a comment
    include regs.inc
    ifdef ABI_LINUX
      IS_LINUX equ 1
    else
      IS_LINUX equ 0
    endif
    PSHIFT  equ 1
    PMULT   equ (1 SHL PSHIFT)
    kTop    equ (1 SHL 24)
    cod     equ x5
    range   equ x0
    buf     equ r15
    GLOB    equ [r1].State.

    State struct
            lc      db ?
            pad     db ?
            wide    dw ?
            count   dd ?
            ptrf    PTR_FIELD
    State ends

    PSTORE macro src:req, mem:req
            mov     word ptr [mem], @CatStr(src, _W)
    endm

    NORM macro
            cmp     range, kTop
            jae     SHORT @F
            shl     cod, 8
            mov     cod_L, BYTE PTR [buf]
            inc     buf
    @@:
    endm

    COPY macro name
            mov     x0, GLOB name
    endm

    .code
    _TEXT$DEMO SEGMENT ALIGN(64) 'CODE'
    align 32
    demo_fn PROC
            NORM
            PSTORE  x2, r11 + 3 * PMULT
            COPY(count)
            mov     GLOB lc, 0
            mov     x2, 100h
            lea     r0, [RSP - (SIZEOF State)]
            comment ~
            this is not code
            ~
    if (IS_LINUX gt 0)
            mov     x1, 1
    elseif (IS_LINUX eq 0)
            mov     x1, 2
    else
            mov     x1, 3
    endif
    @@:
            dec     x1
            jnz     @b
            jmp     near ptr done
    done:
            ret
    demo_fn ENDP
    _TEXT$DEMO ENDS
    end
    """)

REGS = textwrap.dedent("""\
    x0 equ EAX
    x1 equ ECX
    x2 equ EDX
    x5 equ EBP
    x2_W equ DX
    x5_L equ BPL
    cod_L equ x5_L
    r0 equ RAX
    r1 equ RCX
    PTR_FIELD equ dq ?
    """)


class Masm2GasTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="masm2gas_test.")
        self.addCleanup(shutil.rmtree, self.dir)

    def translate(self, source, abi="linux", includes=None):
        path = os.path.join(self.dir, "in.asm")
        with open(path, "w") as f:
            f.write(source)
        for name, text in (includes or {}).items():
            with open(os.path.join(self.dir, name), "w") as f:
                f.write(text)
        out = os.path.join(self.dir, "out.s")
        run = subprocess.run([sys.executable, TOOL, "--abi", abi, path, out],
                             capture_output=True, text=True)
        text = open(out).read() if run.returncode == 0 else ""
        return run, text

    def test_resolves_macros_equates_structures_and_labels(self):
        run, text = self.translate(FIXTURE, includes={"regs.inc": REGS})
        self.assertEqual(run.returncode, 0, run.stderr)
        code = [l.strip().replace("\t", " ") for l in text.splitlines()]
        expected = [
            '.section .text.demo,"ax",@progbits',
            ".balign 64",
            ".balign 32",
            ".globl demo_fn",
            "demo_fn:",
            "cmp eax, 16777216",       # a numeric equate is its value
            "jae 1f",                  # SHORT goes, @F is the next anonymous label
            "shl ebp, 8",
            "mov bpl, byte ptr [r15]",  # cod_L through x5_L
            "1:",
            "mov word ptr [r11 + 3 * 2], dx",  # @CatStr(src, _W) of the argument
            "mov eax, dword ptr [rcx + 4]",    # a field: offset and size
            "mov byte ptr [rcx + 0], 0",
            "mov edx, 0x100",
            "lea rax, [rsp - (16)]",           # SIZEOF, with the pointer field as dq
            "mov ecx, 1",                      # the branch that holds
            "1:",
            "dec ecx",
            "jnz 1b",
            "jmp done",
            "done:",
            "ret",
            ".size demo_fn, .-demo_fn",
        ]
        it = iter(code)
        for line in expected:
            self.assertIn(line, it, f"{line!r} missing or out of order in:\n{text}")
        self.assertNotIn("this is not code", text)
        self.assertNotIn("mov ecx, 2", code)
        self.assertIn('.section .note.GNU-stack,"",@progbits', code)

    def test_gnu_as_assembles_the_output_for_both_systems(self):
        for abi, assembler in (("linux", "as"), ("win64", "x86_64-w64-mingw32-as")):
            with self.subTest(abi=abi):
                if not shutil.which(assembler):
                    self.skipTest(assembler + " is missing")
                run, text = self.translate(FIXTURE, abi, {"regs.inc": REGS})
                self.assertEqual(run.returncode, 0, run.stderr)
                src = os.path.join(self.dir, "out.s")
                obj = os.path.join(self.dir, abi + ".o")
                asm = subprocess.run([assembler, "-o", obj, src], capture_output=True, text=True)
                self.assertEqual(asm.returncode, 0, asm.stderr + text)
                if abi == "win64":
                    self.assertIn('.section .text$demo,"xr"', text)
                    self.assertNotIn(".size", text)
                    self.assertNotIn("GNU-stack", text)

    def test_what_it_cannot_resolve_fails_with_the_line(self):
        cases = {
            "unknown field": ("S struct\n a dd ?\nS ends\n mov eax, [rcx].S.b\n", "no field b"),
            "stop in an active branch": ("if 1\n.err <bad>\nendif\n", "stops the build"),
            "macro without end": ("M macro\n nop\n", "unterminated macro"),
            "symbol that is no constant": ("n = rax + 1\n", "not a constant"),
            "condition that is no constant": ("if foo gt 1\nendif\n", "cannot evaluate"),
            "unknown structure": ("mov eax, [rcx].T.a\n", "unknown structure"),
            "MASM left in an instruction": ("mov eax, x equ 1\n", "unexpected MASM"),
            "missing include": ("include nothere.inc\n", "include not found"),
            "name no equate defines": ("mov eax, kMissing\n", "unknown name kMissing"),
            "too many arguments": ("M macro a\n nop\nendm\nM 1, 2\n", "2 arguments"),
        }
        for name, (source, message) in cases.items():
            with self.subTest(name):
                run, _ = self.translate(source)
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out.s")))

    def test_skipped_branches_are_not_read(self):
        source = "ifdef NOT_DEFINED\n.err <never>\nM macro\nendm\nelse\n nop\nendif\n"
        run, text = self.translate(source)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("\tnop", text)


if __name__ == "__main__":
    unittest.main()

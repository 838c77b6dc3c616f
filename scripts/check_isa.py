#!/usr/bin/env python3
"""Fails on code in the built programs that runs only on processors newer than baseline x86-64.

The programs are built for baseline x86-64 and take the wider instructions (AVX, AVX2, AVX-512,
BMI, POPCNT, SSE3 and later) only in functions chosen at run time once the processor is known to
have them. A target attribute that reaches further than meant (a template whose every form gets
it, an inline function defined under a target pragma, a static initialiser in such a file) puts
those instructions where a processor without them runs them, and nothing on a newer machine
shows it. So every function holding such an instruction must be one of the chosen ones: named
for what it needs (`..._avx2`, `..._avx512`, `..._vbmi`, `..._bmi`, `..._bmi2`, `..._popcnt`),
within a namespace built whole for it, or listed below with what chooses it. Each other one is
named with the instructions found, and the status is 1.

usage: scripts/check_isa.py PROGRAM...  (objdump from $OBJDUMP, else from the path)
"""
import collections
import os
import re
import subprocess
import sys

# Named for the instructions they need.
SUFFIX = re.compile(r"_(avx2|avx512|vbmi|bmi2?|popcnt)$")
# Namespaces built whole for one set of instructions.
WHOLE = ("voxel_core::light::(anonymous namespace)::box_avx2::",)
# Chosen at run time under other names: the qualified name (template arguments left out) and
# what chooses it.
LISTED = {
    "get_available_features": "the run-time library's own processor check",
    "client::materials::face_uv_detail::(anonymous namespace)::map_blocks": "map_span_avx2",
    "client::scene_harness::(anonymous namespace)::sweep_fours": "has_avx2() in fire_magma.cpp",
    "client::scene_harness::(anonymous namespace)::view_rays8": "rays_avx2() in fire_embers.cpp",
    "client::scene_harness::(anonymous namespace)::rays_out": "ray_setup_avx2() in v5_surface.cpp",
    "client::scene_harness::(anonymous namespace)::view_row_lanes": "ray_setup_avx2() in v5_surface.cpp",
    "client::scene_harness::(anonymous namespace)::walk_eight": "ray_setup_avx2() in v5_surface.cpp",
    "client::scene_harness::(anonymous namespace)::walk_lanes": "ray_setup_avx2() in v5_surface.cpp",
    "client::scene_harness::WorldCells::plan_eight": "ray_setup_avx2() in fire_char.cpp",
    "client::scene_harness::WorldCells::walk_eight": "ray_setup_avx2() in fire_char.cpp",
    "client::scene_harness::WorldCells::plan_sixteen": "walk_avx512() in fire_char.cpp",
    "client::scene_harness::WorldCells::walk_sixteen": "walk_avx512() in fire_char.cpp",
    "client::scene_harness::flame_series_detail::(anonymous namespace)::add_sums": "avx2_supported()",
    "client::scene_harness::flame_series_detail::(anonymous namespace)::add_sums_bounded": "avx2_supported()",
    "client::scene_harness::flame_series_detail::(anonymous namespace)::flame_bits": "avx2_supported()",
    "client::scenes::kit::start_eight": "called only from WorldCells::plan_eight",
}

# Beyond baseline x86-64 (SSE2), apart from VEX and EVEX forms, which all start with v. tzcnt is
# left out: compilers write bsf with a rep prefix for it, which older processors run as bsf.
NEWER = set("""
andn bextr blsi blsmsk blsr bzhi pdep pext rorx sarx shlx shrx mulx lzcnt popcnt movbe xgetbv
pshufb palignr pabsb pabsw pabsd phaddw phaddd phaddsw phsubw phsubd phsubsw pmaddubsw pmulhrsw
psignb psignw psignd movddup movshdup movsldup haddps haddpd hsubps hsubpd addsubps addsubpd lddqu
pblendvb pblendw blendps blendpd blendvps blendvpd dpps dppd extractps insertps pextrb pextrd
pextrq pinsrb pinsrd pinsrq pmaxsb pmaxsd pmaxuw pmaxud pminsb pminsd pminuw pminud pmovsxbw
pmovsxbd pmovsxbq pmovsxwd pmovsxwq pmovsxdq pmovzxbw pmovzxbd pmovzxbq pmovzxwd pmovzxwq
pmovzxdq pmuldq pmulld ptest roundps roundpd roundss roundsd packusdw pcmpeqq pcmpgtq pcmpestri
pcmpestrm pcmpistri pcmpistrm crc32 crc32b crc32w crc32l crc32q phminposuw mpsadbw movntdqa
""".split())
PREFIXES = {"rep", "repz", "repnz", "repe", "repne", "lock", "notrack", "bnd", "data16", "addr32"}
WIDE_REGISTER = re.compile(r"%[yz]mm\d|%k[0-7]\b")
HEADER = re.compile(r"^[0-9a-f]+ <(.*)>:$")
ANONYMOUS = "\x00anonymous\x00"


def qualified_name(demangled):
    """The function's qualified name without return type, template arguments, parameters or clone tags."""
    name, depth, i = [], 0, 0
    text = demangled.split(" [clone")[0].replace("(anonymous namespace)", ANONYMOUS)
    while i < len(text):
        ch = text[i]
        if text.startswith("operator", i) and depth == 0:
            return "".join(name) + text[i:].split("(")[0]
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif ch == "(" and depth == 0:
            break
        elif depth == 0:
            name.append(ch)
        i += 1
    # Drop a return type ("void ", "unsigned long ") and a C function's clone tag (".constprop.0").
    name = "".join(name).split(" ")[-1].replace(ANONYMOUS, "(anonymous namespace)")
    return re.sub(r"(\.(constprop|isra|part|cold|lto_priv)(\.\d+)?)+$", "", name)


def chosen(name):
    if name in LISTED or any(name.startswith(w) for w in WHOLE):
        return True
    return SUFFIX.search(name.split("::")[-1]) is not None


def newer_instruction(text):
    words = text.split()
    while len(words) > 1 and words[0] in PREFIXES:
        words = words[1:]
    if not words:
        return None
    mnemonic = words[0]
    if mnemonic in NEWER or WIDE_REGISTER.search(text):
        return mnemonic
    if mnemonic.startswith("v") and mnemonic not in ("verr", "verw"):
        return mnemonic
    return None


def scan(program):
    """Function (demangled) -> Counter of its newer instructions, and the count of instructions read."""
    found = collections.defaultdict(collections.Counter)
    read = 0
    dump = subprocess.Popen([os.environ.get("OBJDUMP") or "objdump", "-d", "-w", "-C", "--no-show-raw-insn", program],
                            stdout=subprocess.PIPE, text=True)
    function = None
    for line in dump.stdout:
        head = HEADER.match(line)
        if head:
            function = head.group(1)
            continue
        parts = line.split("\t", 1)
        if function is None or len(parts) < 2 or not parts[0].strip().endswith(":"):
            continue
        read += 1
        mnemonic = newer_instruction(parts[1].strip())
        if mnemonic:
            found[function][mnemonic] += 1
    if dump.wait() != 0:
        sys.exit(f"{program}: objdump failed with status {dump.returncode}")
    return found, read


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    faults = 0
    for program in sys.argv[1:]:
        found, read = scan(program)
        for function, counts in sorted(found.items()):
            if chosen(qualified_name(function)):
                continue
            faults += 1
            print(f"{program}: {function}: {' '.join(sorted(counts))} outside a function chosen for them")
        if read == 0:
            print(f"{program}: no instructions read, so nothing was checked")
            faults += 1
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# Mutation fuzzing of the readers of untrusted files in isp and ispsim, run by
# hand (never by the tests), best on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer:
#
#   scripts/fuzz_readers.py BUILD_DIR SECONDS [WORKERS] [FINDINGS_DIR]
#
# It packs a small image with the built isp, derives a plain and an encrypted
# update file and a TFTP folder from it, flashes a NAND and an eMMC unit with
# ispsim, then damages copies of these files (flipped bytes, cut files, table
# fields at absurd values, hostile names, script images with hostile text and
# valid CRC32s) and runs isp info, info --json, verify, unpack_image,
# gen_files_for_boot_from_storage, extract4update, extract4tftpupdate and
# ispsim isp, update and tftp on them, each in a folder of its own under a
# temporary folder.  A run that ends with a status other than 0, 1, 2 or
# 255, a signal, a sanitizer report, a time-out or a file left outside its
# outputs is kept with the command and its output in FINDINGS_DIR
# (default: a temporary folder, printed at the end).
import multiprocessing, os, random, shutil, struct, subprocess, sys, tempfile, time, zlib

if len(sys.argv) < 3:
    sys.exit("usage: %s BUILD_DIR SECONDS [WORKERS] [FINDINGS_DIR]" % sys.argv[0])
BUILD = os.path.abspath(sys.argv[1])
SECONDS = float(sys.argv[2])
WORKERS = int(sys.argv[3]) if len(sys.argv) > 3 else os.cpu_count()
TOP = tempfile.mkdtemp(prefix="fuzz_readers_")
FINDINGS = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else os.path.join(TOP, "findings")
SEED = os.path.join(TOP, "seed")
WORK = os.path.join(TOP, "work")
ISP = os.path.join(BUILD, "isp/isp")
ISPSIM = os.path.join(BUILD, "ispsim/ispsim")
OK_STATUS = {0, 1, 2, 255}
MAGIC = 0x27051956
ABSURD = [0, 1, 0xffffffff, 0xfffffc00, 0x80000000, 0x7fffffff, 0x100000, 0x104000,
          0x103c00, 0x400, 0x200000, 0x1fffffff, 0x3fffffff]
NAMES = [b"../evil", b"/etc/passwd", b"..", b".", b"", b"a/b", b"A" * 32, b"\xff" * 32,
         b"-rf", b"$(touch pwned)", b"x\ny", b"'quote", b"kernel", b"xboot1", b"\x01\x02"]


def legacy_image(text, name=b"hostile"):
    data = struct.pack(">II", len(text), 0) + text
    hdr = struct.pack(">IIIIIIIBBBB32s", MAGIC, 0, 0, len(data), 0, 0,
                      zlib.crc32(data), 5, 2, 6, 0, name)
    hcrc = zlib.crc32(hdr)
    return hdr[:4] + struct.pack(">I", hcrc) + hdr[8:] + data


def fix_crcs(b, off):
    if off + 64 > len(b):
        return
    size = struct.unpack_from(">I", b, off + 12)[0]
    end = min(len(b), off + 64 + size)
    struct.pack_into(">I", b, off + 24, zlib.crc32(bytes(b[off + 64:end])))
    struct.pack_into(">I", b, off + 4, 0)
    struct.pack_into(">I", b, off + 4, zlib.crc32(bytes(b[off:off + 64])))


def script_offsets(b):
    out, i = [], 0
    magic = struct.pack(">I", MAGIC)
    while True:
        i = b.find(magic, i)
        if i < 0:
            return out
        out.append(i)
        i += 4


def hostile_texts(r):
    deep = "".join("if true; then\n" for _ in range(r.choice([50, 500, 5000, 50000])))
    t = [
        "echo " + "A" * r.choice([1000, 70000, 1000000]) + "\n",
        deep + "echo deep\n",
        deep + "echo deep\n" + "fi\n" * 3,
        'echo "unterminated\n',
        "echo 'unterminated\n",
        "echo ${isp_if\n",
        "echo ${\n",
        "echo $\n",
        "setenv " + "v" * 100000 + " 1\necho ${" + "v" * 100000 + "}\n",
        "mw.l 0x2fffffc 0x12345678\nmw.l 0x2fffffe 1\n",
        "mw.l 0xffffffff 1\n",
        "md.b 0x2ffffff 0xffffffff\n",
        "cp.b 0x1000000 0x2fffff0 0x20\n",
        "cp.b 0x1000000 0x1000001 0xffffffff\n",
        "fatload usb 0 0x2ffff00 /ISPBOOOT.BIN 0x200 0\n",
        "fatload usb 0 0x1000000 /ISPBOOOT.BIN 0xffffffff 0xffffff00\n",
        "fatload usb 0 0x1000000 /ISPBOOOT.BIN 0x100 0xffffffff\n",
        "fatload usb 0 0x1000000 /../../../../etc/passwd 0x100 0\n",
        "fatload usb 0 0x1000000 ../../outside 0x100 0\n",
        "md5sum 0x1000000 0xffffffff\n",
        "md5sum 0x2fffff0 0x20\n",
        "aes dec 0x1000000 0x1000000 0xfffffff0\n",
        "aes dec 0x2fffff0 0x2fffff0 0x10\n",
        "setexpr x 0xffffffff + 1\necho $x\nsetexpr y 0 - 1\n",
        "setexpr x 1 / 0\n",
        "source 0x2ffffc0\n",
        "source 0xffffffff\n",
        "source $isp_ram_addr\n",
        "nand read 0x1000000 0 0xffffffff\n",
        "nand read 0x1000000 0xfffff800 0x800\n",
        "nand write 0x1000000 0xffffffff 0x800\n",
        "nand erase 0xffffffff 0xffffffff\n",
        "nand erase 0 0xffffffff\n",
        "nand write.bhdr auto 0 0xffffffff\n",
        "mtdparts add nand0 0xffffffff@0xffffffff x\n",
        "ispkx sanity_check 0 0\nispkx sanity_check 0xffffffff 0xffffffff\n",
        "ispkx find_area 0xffffffff 0xffffffff\n",
        "ispkx find_area 0 0\n",
        "ispkx progress 0xffffffff 0\n",
        "mmc partconf 0 0 7 1\nmmc write 0x1000000 0xffffffff 0xffffffff\n",
        "mmc read 0x1000000 0xfffffff0 0x100\n",
        "gpt write mmc 0 \"name=a,size=-;name=b,size=-\"\n",
        "gpt write mmc 0 \"name=" + "n" * 5000 + ",size=0xffffffff\"\n",
        "ispkx set_emmc_blk nothing 0xffffffff\n",
        "saveenv\n" + "".join("setenv e%d %s\n" % (i, "x" * 1000) for i in range(100)) + "saveenv\n",
        "setenv bootargs " + "y" * 70000 + "\nsaveenv\n",
        "exit 99999999999999999999\n",
        "if\n", "fi\n", "then\n", "else\n", "&&\n", "||\n", "&\n", ";;;;\n",
        "if true; then echo a; elif; fi\n",
        "echo \\\n", "echo \"\\\n", "\x00\x01\x02\n", "echo $?$?$?${?}\n",
        "env set a\n", "printenv " + "p" * 5000 + "\n",
        "setenv isp_ram_addr 0xffffffff\nsource $isp_ram_addr\n",
        "setenv a '${a}${a}'\necho $a\n",
    ]
    return [x.encode("latin-1") for x in t]


def mutate_bytes(b, r, hot):
    k = r.choice([1, 1, 2, 4, 16, 64])
    for _ in range(k):
        if hot and r.random() < 0.8:
            lo, hi = r.choice(hot)
            i = r.randrange(lo, min(hi, len(b)))
        else:
            i = r.randrange(len(b))
        b[i] = r.randrange(256) if r.random() < 0.5 else b[i] ^ (1 << r.randrange(8))


def mutate_image(data, base, r, texts):
    """base: file offset of the 16 KiB header (0x100000 image, 0 update)."""
    b = bytearray(data)
    scripts = script_offsets(b)
    hot = [(base, base + 0x4000)] + [(s, s + 0x200) for s in scripts]
    kind = r.randrange(8)
    table = base + 0x880
    if kind == 0:
        mutate_bytes(b, r, hot)
    elif kind == 1:
        cut = r.choice([r.randrange(len(b)), base + 0x880 + 128 * r.randrange(8) + r.randrange(128),
                        len(b) - r.randrange(1, 0x4000)] + [s + r.randrange(80) for s in scripts])
        del b[max(0, cut):]
    elif kind == 2:
        for _ in range(r.choice([1, 1, 2, 3])):
            e = r.choice([0, 1, 2, 3, 4, 5, 6, 7, 110, r.randrange(111)])
            field = r.choice([68, 72, 76, 80, 84])
            v = r.choice(ABSURD + [len(b), len(b) - 1024, len(b) + 1024, r.getrandbits(32)])
            struct.pack_into("<I", b, table + 128 * e + field, v)
    elif kind == 3:
        e = r.choice([0, 1, 2, 3, 4, 5, 6, r.randrange(111)])
        name = r.choice(NAMES)
        b[table + 128 * e: table + 128 * e + 32] = name[:32].ljust(32, b"\0")
        if r.random() < 0.3:
            b[table + 128 * e + 32: table + 128 * e + 68] = bytes(r.randrange(256) for _ in range(36))
    elif kind == 4 and scripts:
        # damage a script's text or fields, then make both CRCs hold again
        s = r.choice(scripts)
        if r.random() < 0.3:
            struct.pack_into(">I", b, s + 12, r.choice(ABSURD))
        else:
            size = struct.unpack_from(">I", b, s + 12)[0]
            for _ in range(r.choice([1, 3, 10])):
                i = s + 64 + r.randrange(max(1, min(size, len(b) - s - 64)))
                if i < len(b):
                    b[i] = r.choice(b"\0\n\"'${}; \\&|#0123456789abcdefxyz\xff")
        fix_crcs(b, s)
    elif kind == 5:
        # the init script replaced by hostile text (whole, or loading more)
        text = r.choice(texts)
        img = legacy_image(text)
        if len(img) <= 2048 and r.random() < 0.5:
            b[base + 0x20: base + 0x20 + 2048] = img.ljust(2048, b"\0")
        else:
            off = (len(b) + 1023) // 1024 * 1024
            b.extend(b"\0" * (off - len(b)))
            b.extend(img)
            loader = legacy_image(b"fatload $isp_if $isp_dev $isp_ram_addr $isp_update_file_name 0x%x 0x%x\n"
                                  b"source $isp_ram_addr\n" % (len(img), off) if base == 0 else
                                  b"fatload $isp_if $isp_dev $isp_ram_addr /ISPBOOOT.BIN 0x%x 0x%x\n"
                                  b"source $isp_ram_addr\n" % (len(img), off))
            b[base + 0x20: base + 0x20 + 2048] = loader.ljust(2048, b"\0")
    elif kind == 6 and scripts:
        # a script image's header fields at absurd values, CRCs still right
        s = r.choice(scripts)
        struct.pack_into(">I", b, s + 12, r.choice(ABSURD + [0, 8, 4]))
        if r.random() < 0.5:
            struct.pack_into(">I", b, s + 64, r.choice(ABSURD))
        fix_crcs(b, s)
    else:
        mutate_bytes(b, r, hot)
        del b[r.randrange(len(b)):]
    return bytes(b)


def run(cmd, cwd, timeout=60):
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "exitcode=99:detect_leaks=1"
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:exitcode=99"
    env.pop("ISP_SCRIPT_KEY", None)
    try:
        p = subprocess.run(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env, timeout=timeout)
        if b"runtime error:" in p.stderr or b"Sanitizer" in p.stderr:
            return "sanitizer", p.stdout[-2000:], p.stderr[-4000:]
        return p.returncode, p.stdout[-2000:], p.stderr[-2000:]
    except subprocess.TimeoutExpired:
        return "timeout", b"", b""


def cases(kind):
    """The commands run on one input of this kind ("SIM": ispsim's entry)."""
    if kind == "image":
        return [["info", "F"], ["info", "F", "--json"], ["verify", "F"],
                ["unpack_image", "F", "out"], ["gen_files_for_boot_from_storage", "F", "out2"],
                ["extract4update", "aes_none", "F", "u.bin", "kernel", "uboot2"],
                ["extract4update", "pass", "F", "u2.bin", "kernel"],
                ["extract4tftpupdate", "aes_none", "F", "tf", "rootfs"],
                ["SIM", "isp"]]
    if kind in ("plain", "enc"):
        return [["info", "F"], ["info", "F", "--json"], ["verify", "F"], ["SIM", "update"]]
    if kind == "script":
        return [["SIM", "tftp"], ["SIM", "tftp"]]
    return [["info", "F"], ["info", "F", "--json"], ["verify", "F"], ["SIM", "tftp"]]


def worker(idx):
    r = random.Random(idx * 7919 + int(time.time()))
    wdir = os.path.join(WORK, "w%d" % idx)
    os.makedirs(wdir, exist_ok=True)
    seed = {k: open(os.path.join(SEED, f), "rb").read() for k, f in
            [("image", "ISPBOOOT.BIN"), ("plain", "UPD_PLAIN.BIN"), ("enc", "UPD_ENC.BIN")]}
    tftp = {f: open(os.path.join(SEED, "tftp", f), "rb").read() for f in os.listdir(os.path.join(SEED, "tftp"))}
    texts = hostile_texts(r)
    deadline = time.time() + SECONDS
    n_inputs = n_runs = 0
    findings = []
    while time.time() < deadline:
        kind = r.choice(["image", "image", "plain", "plain", "enc", "tftp", "script", "script"])
        run_dir = os.path.join(wdir, "run")
        shutil.rmtree(run_dir, ignore_errors=True)
        os.makedirs(run_dir)
        fat = os.path.join(run_dir, "fat")
        os.makedirs(fat)
        if kind == "script":
            target = os.path.join(run_dir, "F")
            os.makedirs(target)
            text = r.choice(texts)
            if r.random() < 0.5:
                text = b"".join(r.choice(texts) for _ in range(r.randrange(2, 6)))
            open(os.path.join(target, "TFTP0000.BIN"), "wb").write(legacy_image(text))
        elif kind == "tftp":
            target = os.path.join(run_dir, "F")
            os.makedirs(target)
            files = dict(tftp)
            m = r.randrange(4)
            if m == 0:
                files["TFTP0000.BIN"] = mutate_image(files["TFTP0000.BIN"], 0, r, texts) if r.random() < 0.3 \
                    else bytes(legacy_image(r.choice(texts)))
            elif m == 1:
                b = bytearray(files["TFTP0000.BIN"]); mutate_bytes(b, r, [(0, 64)]); files["TFTP0000.BIN"] = bytes(b)
            elif m == 2:
                victim = r.choice(sorted(files))
                if r.random() < 0.5:
                    del files[victim]
                else:
                    files[victim] = files[victim][:r.randrange(len(files[victim]) + 1)]
            else:
                b = bytearray(files["TFTP0000.BIN"])
                s = 0
                size = struct.unpack_from(">I", b, 12)[0]
                for _ in range(r.choice([1, 5, 20])):
                    b[64 + r.randrange(size)] = r.choice(b"\0\n\"'${}; \\&|#0123456789abcdefxyz")
                fix_crcs(b, s)
                files["TFTP0000.BIN"] = bytes(b)
            for f, d in files.items():
                open(os.path.join(target, f), "wb").write(d)
            if r.random() < 0.05:
                os.symlink("/etc/passwd", os.path.join(target, "TFTP0009.BIN"))
        else:
            data = mutate_image(seed[kind], 0x100000 if kind == "image" else 0, r, texts)
            open(os.path.join(run_dir, "F"), "wb").write(data)
            shutil.copy(os.path.join(run_dir, "F"),
                        os.path.join(fat, "ISPBOOOT.BIN" if kind == "image" else "UPD.BIN"))
        n_inputs += 1
        for c in cases(kind):
            if c[0] == "SIM":
                unit = os.path.join(run_dir, "unit")
                if os.path.exists(unit):
                    shutil.rmtree(unit)
                emmc = r.random() < 0.4
                seed_unit = ("emmcunit" if emmc else "unit") if c[1] != "isp" else ("emmcblank" if emmc else "blank")
                shutil.copytree(os.path.join(SEED, seed_unit), unit)
                if c[1] == "isp":
                    cmd = [ISPSIM, "--state", "unit", "isp", "--storage", "fat"]
                elif c[1] == "update":
                    cmd = [ISPSIM, "--state", "unit", "update", "--storage", "fat", "--file", "UPD.BIN"]
                    if kind == "enc" and r.random() < 0.2:
                        cmd += ["--script-key", "%032x" % r.getrandbits(128)]
                else:
                    cmd = [ISPSIM, "--state", "unit", "tftp", "--server", "F"]
            else:
                cmd = [ISP] + c
            before = set(os.listdir(run_dir))
            st, out, err = run(cmd, run_dir)
            n_runs += 1
            bad = None
            if st not in OK_STATUS:
                bad = "status %s" % st
            else:
                new = set(os.listdir(run_dir)) - before
                allowed = {"out", "out2", "u.bin", "u2.bin", "tf", "unit"}
                strange = [x for x in new if x not in allowed and not x.startswith("tmp")]
                if strange:
                    bad = "wrote outside: %s" % strange
                elif set(os.listdir(wdir)) - {"run"} or os.path.exists(os.path.join(TOP, "pwned")):
                    bad = "wrote outside the run folder: %s" % os.listdir(wdir)
            if bad:
                keep = os.path.join(FINDINGS, "finding-%d-%d" % (idx, len(findings)))
                shutil.rmtree(keep, ignore_errors=True)
                shutil.copytree(run_dir, keep, symlinks=True)
                with open(os.path.join(keep, "WHY"), "w") as f:
                    f.write("cmd: %s\n%s\nstdout: %r\nstderr: %r\n" % (cmd, bad, out, err))
                findings.append(keep)
                for x in set(os.listdir(wdir)) - {"run"}:
                    p = os.path.join(wdir, x)
                    shutil.rmtree(p) if os.path.isdir(p) else os.unlink(p)
                print("FINDING", keep, bad[:200].replace("\n", " "), flush=True)
    return n_inputs, n_runs, findings


def make_seeds():
    """The valid files that every input starts from, made by the built tools."""
    r = random.Random(1)
    os.makedirs(SEED)
    parts = [("xboot1", 30000, "0x10000"), ("uboot1", 300000, "0x80000"),
             ("uboot2", 100000, "0x40000"), ("runtime_cfg", 1500, "0x100000"),
             ("version_info", 20, "0x1000"), ("kernel", 0x200000 + 3000, "0x400000"),
             ("rootfs", 300000, "0x100000")]
    args = [ISP, "pack_image", "ISPBOOOT.BIN", "xboot", "uboot"]
    for name, size in [("xboot", 20000), ("uboot", 400000)] + [(p[0], p[1]) for p in parts]:
        open(os.path.join(SEED, name), "wb").write(r.randbytes(size))
    for name, _, size in parts:
        args += [name, size]
    steps = [args,
             [ISP, "extract4update", "aes_none", "ISPBOOOT.BIN", "UPD_PLAIN.BIN", "kernel", "uboot2", "rootfs"],
             [ISP, "extract4update", "pass phrase", "ISPBOOOT.BIN", "UPD_ENC.BIN", "kernel", "uboot2"],
             [ISP, "extract4tftpupdate", "aes_none", "ISPBOOOT.BIN", "tftp", "kernel", "rootfs"],
             [ISPSIM, "--state", "blank", "init", "--medium", "nand", "--nand-size", "0x4000000",
              "--bad-blocks", "5,40"],
             [ISPSIM, "--state", "emmcblank", "init", "--medium", "emmc", "--emmc-size", "0x2000000"]]
    for step in steps:
        subprocess.run(step, cwd=SEED, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.makedirs(os.path.join(SEED, "fat"))
    shutil.copy(os.path.join(SEED, "ISPBOOOT.BIN"), os.path.join(SEED, "fat"))
    for blank, unit in [("blank", "unit"), ("emmcblank", "emmcunit")]:
        shutil.copytree(os.path.join(SEED, blank), os.path.join(SEED, unit))
        subprocess.run([ISPSIM, "--state", unit, "isp", "--storage", "fat"], cwd=SEED, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    make_seeds()
    os.makedirs(FINDINGS, exist_ok=True)
    t0 = time.time()
    with multiprocessing.Pool(WORKERS) as pool:
        res = pool.map(worker, range(WORKERS))
    print("inputs %d runs %d findings %d in %.0f s" % (sum(x[0] for x in res), sum(x[1] for x in res),
                                                     sum(len(x[2]) for x in res), time.time() - t0))
    print("findings in", FINDINGS)
    shutil.rmtree(WORK, ignore_errors=True)
    shutil.rmtree(SEED, ignore_errors=True)
    if not FINDINGS.startswith(TOP + os.sep):
        shutil.rmtree(TOP, ignore_errors=True)

#!/usr/bin/env python3
"""Runs the product's benchmarks and writes <build>/bench/results.json.

Each benchmark times the product against a reference measured in the same run, alternating
the two, and reports the median of each and their ratio. Whole programs are timed from outside
(wall clock); their peak resident memory and CPU time come from /usr/bin/time.

  run_benchmarks.py [--build DIR] [--runs N] [--only NAME[,NAME...]]

Environment: BENCH_DECRYPT_MIB (default 1024) sizes the decrypter's database,
BENCH_PHONE_FILES (default 10000) the phone's media file count, BENCH_RUNS (default 3) the
number of alternated runs of each benchmark.
"""
import argparse
import json
import socket
import os
import shutil
import sqlite3
import re
import statistics
import subprocess
import sys
import tempfile
import time

KEY_HEX = "5a" * 32


RSS_FILE = os.path.join(tempfile.gettempdir(), "bench-rss-%d.txt" % os.getpid())


def run(cmd, stdout=None, env=None, cwd=None, ok=(0,)):
    """Runs cmd to completion; returns (wall s, peak RSS MiB, stdout bytes counted, CPU s).

    stdout: None sends it to /dev/null, "count" counts its bytes. The peak memory comes from
    /usr/bin/time (the child's own rusage; a forked Python would report its own size).
    """
    full = ["/usr/bin/time", "-f", "%M %U %S", "-o", RSS_FILE] + list(cmd)
    out = open(os.devnull, "wb")
    start = time.monotonic()
    proc = subprocess.Popen(full, stdout=subprocess.PIPE if stdout == "count" else out,
                            stderr=subprocess.DEVNULL, env=env, cwd=cwd)
    counted = 0
    if stdout == "count":
        while True:
            chunk = proc.stdout.read(1 << 20)
            if not chunk:
                break
            counted += len(chunk)
    proc.wait()
    wall = time.monotonic() - start
    out.close()
    if proc.returncode not in ok:
        raise RuntimeError("%s exited with %d" % (" ".join(cmd), proc.returncode))
    with open(RSS_FILE) as f:
        rss_kib, user, system = f.read().strip().splitlines()[-1].split()
    return wall, int(rss_kib) / 1024.0, counted, float(user) + float(system)


def pairs(runs, ours, reference):
    """Alternates ours() and reference() runs times; returns medians of their results."""
    a, b = [], []
    for _ in range(runs):
        a.append(ours())
        b.append(reference())
    med = lambda xs, i: statistics.median(x[i] for x in xs)
    return ([med(a, i) for i in range(len(a[0]))], [med(b, i) for i in range(len(b[0]))])


def record(results, name, ours_s, reference_s, target, **extra):
    entry = {"name": name, "ours_s": ours_s, "reference_s": reference_s,
             "ratio": ours_s / reference_s if reference_s > 0 else None, "target_ratio": target}
    if extra.get("cpu_s") is not None and extra.get("reference_cpu_s"):
        extra["cpu_ratio"] = extra["cpu_s"] / extra["reference_cpu_s"]
    entry.update(extra)
    results.append(entry)
    print("%-28s ours %.4g s  reference %.4g s  ratio %.2f (target %s)%s" % (
        name, ours_s, reference_s, entry["ratio"], target,
        "".join("  %s %s" % (k, round(v, 2) if isinstance(v, float) else v)
                for k, v in extra.items())), flush=True)


# --- 1. Chat export ------------------------------------------------------------------------

# The export's memory target: a fixed part plus twice what the biggest values held at once
# serialize to (the media map, kept for the whole export, and the largest chat).
EXPORT_FIXED_MIB = 64.0


def export_queries():
    """The export's query texts by name, read from the header that holds them for the product."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modules", "backend",
                          "chat", "include", "fernhook", "chat_queries.h")
    with open(header) as f:
        text = f.read()
    queries = {}
    for name, body in re.findall(r'constexpr char (k\w+)\[\] =\s*((?:"[^"]*"\s*)+);', text):
        queries[name] = "".join(re.findall(r'"([^"]*)"', body))
    return queries


def export_sizes(build, db):
    """Media map and largest chat JSON sizes (MiB) of the export of db, from chat_export_bench."""
    text = subprocess.run([os.path.join(build, "bench", "chat_export_bench"), db], check=True,
                          capture_output=True, text=True).stdout
    sizes = json.loads(text.strip().splitlines()[-1])
    return sizes["media_json_bytes"] / (1 << 20), sizes["largest_chat_json_bytes"] / (1 << 20)


def export_case(build, data, runs, results, name, chats, messages, media_share):
    db = os.path.join(data, "msgstore-%s.db" % name)
    if not os.path.exists(db):
        print("generating %s" % db, flush=True)
        subprocess.run([os.path.join(build, "tools", "msgstore-fixture"), "--out", db,
                        "--chats", str(chats), "--messages", str(messages),
                        "--media-share", str(media_share)], check=True, stdout=subprocess.DEVNULL)
    queries = export_queries()
    con = sqlite3.connect("file:%s?mode=ro" % db, uri=True)
    chat_ids = [r[0] for r in con.execute(queries["kChatQuery"])]
    con.close()
    script = os.path.join(data, "chat-export-%s.sql" % name)
    with open(script, "w") as f:
        f.write(".mode json\n")
        for query in ("kMediaQuery", "kJidQuery", "kChatQuery"):
            f.write(queries[query] + "\n")
        for cid in chat_ids:
            f.write(queries["kMessageQuery"].replace("?", "%d" % cid) + "\n")
    backup_dir = os.path.join(data, "chat-backup")
    os.makedirs(backup_dir, exist_ok=True)
    cli = os.path.join(build, "product", "bin", "ostrevan-cli")
    params = json.dumps({"backupDir": backup_dir, "dbPath": db})
    sqlite = shutil.which("sqlite3")

    command = [cli, "send", "LIBMODULE_WHATSAPP_DO_SCAN_END_TO_END_ENCRYPT_BACKUP", params]

    # Both write to /dev/null when timed: read through a pipe, the product would wait for this
    # driver to take its 220 MiB in pipe-sized pieces. The text is counted in a run of its own.
    def ours():
        return run(command)

    def reference():
        return run([sqlite, "-readonly", "-init", script, db, ".quit"])

    # Both read the database through the page cache: read it once first, so that the first
    # timed run (ours) does not pay for the disk alone.
    with open(db, "rb") as f:
        while f.read(1 << 24):
            pass
    o, r = pairs(runs, ours, reference)
    json_mib = run(command, stdout="count")[2] / (1 << 20)
    media_mib, largest_chat_mib = export_sizes(build, db)
    record(results, "chat_export" if name == "1m" else "chat_export_%s" % name, o[0], r[0], 1.0,
           cpu_s=o[3], reference_cpu_s=r[3], peak_rss_mib=o[1],
           reference_peak_rss_mib=r[1], export_json_mib=json_mib,
           rss_per_json=o[1] / json_mib, chats=len(chat_ids), messages=messages,
           media_json_mib=media_mib, largest_chat_json_mib=largest_chat_mib,
           target_peak_rss_mib=EXPORT_FIXED_MIB + 2 * (media_mib + largest_chat_mib))


def chat_export(build, data, runs, results):
    export_case(build, data, runs, results, "1m", 2000, 1000000, 0.1)
    # Ten times the chats with the same spread of messages per chat (so about the same largest
    # chat) and the same number of media rows (so the same media map): the peak must not follow
    # the number of chats.
    export_case(build, data, runs, results, "10x-chats", 20000, 10000000, 0.01)


# --- 2. Decrypter ----------------------------------------------------------------------------

def decrypter(build, data, runs, results):
    mib = int(os.environ.get("BENCH_DECRYPT_MIB", "1024"))
    db = os.path.join(data, "msgstore-%dmib.db" % mib)
    crypt = os.path.join(data, "msgstore-%dmib.crypt15" % mib)
    if not os.path.exists(crypt):
        if not os.path.exists(db):
            # The fixture database takes about 200 bytes per message.
            print("generating %s" % db, flush=True)
            subprocess.run([os.path.join(build, "tools", "msgstore-fixture"), "--out", db,
                            "--chats", "2000", "--messages", str(mib * 5312),
                            "--media-share", "0.1"], check=True, stdout=subprocess.DEVNULL)
        print("encrypting %s" % crypt, flush=True)
        subprocess.run([os.path.join(build, "tools", "crypt15-encode"), KEY_HEX, db,
                        crypt + ".tmp"], check=True)
        os.replace(crypt + ".tmp", crypt)
    varnel = os.path.join(build, "product", "plugins", "Fernhook", "1.0.0", "Helper", "Varnel")
    reference_program = os.path.join(build, "bench", "decrypt_reference")
    out = os.path.join(data, "decrypted.db")

    plain_mib = [0.0]

    def ours():
        result = run([varnel, KEY_HEX, crypt, out])
        plain_mib[0] = os.path.getsize(out) / (1 << 20)
        os.remove(out)
        return result

    def reference():
        result = run([reference_program, KEY_HEX, crypt, out])
        os.remove(out)
        return result

    o, r = pairs(runs, ours, reference)
    record(results, "decrypter_%dmib" % mib, o[0], r[0], 0.6, cpu_s=o[3], reference_cpu_s=r[3],
           plain_mib=plain_mib[0], peak_rss_mib=o[1],
           reference_peak_rss_mib=r[1], target_peak_rss_mib=64,
           crypt15_mib=os.path.getsize(crypt) / (1 << 20))


# --- 3. Bus ----------------------------------------------------------------------------------

def bus(build, data, runs, results):
    del data
    outs = []
    for _ in range(runs):
        text = subprocess.run([os.path.join(build, "bench", "bus_bench")], check=True,
                              capture_output=True, text=True).stdout
        outs.append(json.loads(text))
    for i, case in enumerate(outs[0]):
        ours = statistics.median(o[i]["ours_ns"] for o in outs) * 1e-9
        ref = statistics.median(o[i]["reference_ns"] for o in outs) * 1e-9
        record(results, case["name"], ours, ref, None, threads=case["threads"],
               ours_ns=ours * 1e9, reference_ns=ref * 1e9)

# --- 4. Backup through the phone simulator ----------------------------------------------------

PHONE_ROOT = "sdcard/Android/media/com.whatsapp/WhatsApp/"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_phone(build, data, files):
    """A phone folder whose backup's database names `files` small media files, all present."""
    phone = os.path.join(data, "phone-%d" % files)
    if os.path.exists(os.path.join(phone, "ready")):
        return phone
    shutil.rmtree(phone, ignore_errors=True)
    root = os.path.join(phone, "root", PHONE_ROOT)
    os.makedirs(os.path.join(root, "Databases"))
    db = os.path.join(phone, "msgstore.db")
    subprocess.run([os.path.join(build, "tools", "msgstore-fixture"), "--out", db, "--chats", "50",
                    "--messages", str(files), "--media-share", "1"], check=True,
                   stdout=subprocess.DEVNULL)
    con = sqlite3.connect(db)
    paths = [r[0] for r in con.execute(
        "select file_path from message_media where file_path is not null")]
    con.close()
    payload = os.urandom(4096)
    for path in paths:
        target = os.path.join(root, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(payload)
    subprocess.run([os.path.join(build, "tools", "crypt15-encode"), KEY_HEX, db,
                    os.path.join(root, "Databases", "msgstore.db.crypt15")], check=True)
    with open(os.path.join(phone, "phone.json"), "w") as f:
        json.dump({"properties": {"ro.product.model": "SM-G973F", "ro.product.name": "beyond1ltexx",
                                  "ro.product.device": "beyond1",
                                  "ro.build.version.release": "12"},
                   "packages": ["com.whatsapp", "com.google.android.gms"]}, f)
    with open(os.path.join(phone, "ready"), "w") as f:
        f.write("%d\n" % len(paths))
    return phone


def phone_backup(build, data, runs, results):
    files = int(os.environ.get("BENCH_PHONE_FILES", "10000"))
    phone = make_phone(build, data, files)
    with open(os.path.join(phone, "ready")) as f:
        media = int(f.read())
    adb = shutil.which("adb")
    env = dict(os.environ, ANDROID_ADB_SERVER_PORT=str(free_port()))
    port_file = os.path.join(data, "phone-sim.port")
    if os.path.exists(port_file):
        os.remove(port_file)
    sim = subprocess.Popen([os.path.join(build, "tools", "phone-sim"), "--phone", phone,
                            "--port-file", port_file], stdout=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.1)
        serial = "127.0.0.1:" + open(port_file).read().strip()
        subprocess.run([adb, "start-server"], env=env, check=True, capture_output=True)
        subprocess.run([adb, "connect", serial], env=env, check=True, capture_output=True)
        subprocess.run([adb, "-s", serial, "wait-for-device"], env=env, check=True, timeout=30)
        cli = os.path.join(build, "product", "bin", "ostrevan-cli")
        out = os.path.join(data, "phone-backup")

        def ours():
            shutil.rmtree(out, ignore_errors=True)
            return run([cli, "backup", "--device", serial, "--dir", out, "--key", KEY_HEX],
                       env=env)

        def reference():
            # The floor of one request per file: one adb client start and one shell request.
            samples = [run([adb, "-s", serial, "shell", "true"], env=env) for _ in range(20)]
            return [statistics.median(x[i] for x in samples) for i in range(4)]

        folder_copy = os.path.join(data, "phone-media-pull")

        def one_pull():
            # The cable's own pace: the whole media folder in one adb pull through the same
            # server from the same phone.
            shutil.rmtree(folder_copy, ignore_errors=True)
            os.makedirs(folder_copy)
            return run([adb, "-s", serial, "pull", "/" + PHONE_ROOT + "Media", folder_copy],
                       env=env)

        # The backup, the per-request floor and the folder pull, alternated.
        backups, floors, folder_pulls = [], [], []
        for _ in range(max(1, runs // 3)):
            backups.append(ours())
            floors.append(reference())
            folder_pulls.append(one_pull())
        med = lambda xs, i: statistics.median(x[i] for x in xs)
        o = [med(backups, i) for i in range(4)]
        r = [med(floors, i) for i in range(4)]
        f = [med(folder_pulls, i) for i in range(4)]
        pulled = sum(len(names) for _, _, names in os.walk(os.path.join(out)))
        in_folder_pull = sum(len(names) for _, _, names in os.walk(folder_copy))
        record(results, "phone_backup_per_file", o[0] / media, r[0], None, media_files=media,
               backup_s=o[0], files_in_backup=pulled, peak_rss_mib=o[1])
        record(results, "phone_backup_vs_adb_pull", o[0], f[0], 2.0, media_files=media,
               files_in_backup=pulled, files_in_adb_pull=in_folder_pull, cpu_s=o[3],
               reference_cpu_s=f[3])
    finally:
        subprocess.run([adb, "kill-server"], env=env, capture_output=True)
        sim.terminate()
        sim.wait()


# --- 5. Start-up -----------------------------------------------------------------------------

def startup(build, data, runs, results):
    empty = os.path.join(data, "empty-top")
    os.makedirs(empty, exist_ok=True)
    cli = os.path.join(build, "product", "bin", "ostrevan-cli")
    true = shutil.which("true")
    # "list" loads the manifest's modules; with no backups below the folder it exits with 1.
    o, r = pairs(max(runs, 10), lambda: run([cli, "list", "--top", empty], ok=(0, 1)),
                 lambda: run([true]))
    record(results, "host_startup", o[0], r[0], None, cpu_s=o[3], reference_cpu_s=r[3],
           peak_rss_mib=o[1],
           reference_peak_rss_mib=r[1])


BENCHMARKS = [("chat_export", chat_export), ("decrypter", decrypter), ("bus", bus),
              ("phone_backup", phone_backup), ("startup", startup)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=int(os.environ.get("BENCH_RUNS", "3")))
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    data = os.path.join(build, "bench", "data")
    os.makedirs(data, exist_ok=True)
    only = set(filter(None, args.only.split(",")))
    results = []
    for name, bench in BENCHMARKS:
        if only and name not in only:
            continue
        print("== %s" % name, flush=True)
        first = len(results)
        try:
            bench(build, data, args.runs, results)
        except Exception as error:  # one failing benchmark does not hide the others
            print("%s failed: %s" % (name, error), flush=True)
            results.append({"name": name, "error": str(error)})
        for entry in results[first:]:
            entry["benchmark"] = name
    path = os.path.join(build, "bench", "results.json")
    if only and os.path.exists(path):
        # A partial run replaces only its own benchmarks' entries.
        with open(path) as f:
            kept = [r for r in json.load(f) if r.get("benchmark") not in only]
        results = kept + results
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
    print("wrote %s" % path)
    return 1 if any("error" in r for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())

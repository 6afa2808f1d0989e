#!/usr/bin/env python3
"""Table, JSON and target checks for bench/http, from the wrk outputs it leaves in --work."""
import argparse
import collections
import datetime
import json
import os
import platform
import statistics
import sys

SCENARIOS = [
    ("a", "nginx empty_gif"),
    ("s", "nginx: (b)'s image as a static file"),
    ("b", "counter?p=df=sample,dd=a"),
    ("br", "(b) on a host with store=redis"),
    ("bh", "(b) on a host with history=400"),
    ("c", "counter?p=lit=12345678,dd=c,ft=5"),
    ("z", "df=c999,dd=a: last of 1000 counters"),
    ("u", "all 1000 counters in turn, dd=a"),
    ("d", "List page, 1000 counters"),
    ("e", "mixed images and pages"),
    ("soak", "mixed, soak run"),
    ("f", "badge?p=df=c009 (SVG, default style)"),
]
# (f) advances c009 alone; bench/http starts it at 9 * 1234.


def drain_seconds(seconds):
    # Same rule as bench/http passes to the wrk script.
    return min(0.5, seconds / 10)


def read_run(work, name):
    """One wrk run, from NAME.wrk and NAME.seconds."""
    path = os.path.join(work, name + ".wrk")
    line = next((l for l in open(path) if l.startswith("VORMEL_WRK ")), None)
    if line is None:
        sys.exit("bench/http: no summary from wrk in %s:\n%s" % (path, open(path).read()))
    run = json.loads(line[len("VORMEL_WRK "):])
    seconds = float(open(os.path.join(work, name + ".seconds")).read())
    drain = drain_seconds(seconds)
    # The drain's 404s are the only non-2xx responses expected; the rate counts the answered
    # requests of the window before the drain.
    run["ok"] = run["requests"] - run["status_errors"]
    run["window_s"] = run["duration_us"] / 1e6 - drain
    run["seconds"] = seconds
    run["rps"] = run["ok"] / run["window_s"] if run["window_s"] > 0 else 0.0
    run["socket_errors"] = (run["connect_errors"] + run["read_errors"] + run["write_errors"]
                            + run["timeouts"])
    # CPU of the answering server from the start of the run to the start of the drain, per 200
    # response of that window.
    cpu_path = os.path.join(work, name + ".cpu")
    run["cpu_s"] = None
    run["cpu_us_per_response"] = None
    if os.path.exists(cpu_path):
        before, window_end, hz = (int(v) for v in open(cpu_path).read().split())
        run["cpu_s"] = (window_end - before) / hz
        if run["ok"]:
            run["cpu_us_per_response"] = run["cpu_s"] * 1e6 / run["ok"]
    return run


def read_scenario(work, name):
    """Every round of a scenario (NAME.1, NAME.2, ...), summed; None when it did not run.

    Counts and the rate are totals over the rounds; p50 and p99 are the median round's."""
    rounds = []
    while os.path.exists(os.path.join(work, "%s.%d.wrk" % (name, len(rounds) + 1))):
        rounds.append(read_run(work, "%s.%d" % (name, len(rounds) + 1)))
    if not rounds:
        return None
    total = {key: sum(r[key] for r in rounds)
             for key in ("requests", "status_errors", "connect_errors", "read_errors",
                         "write_errors", "timeouts", "bytes", "ok", "socket_errors",
                         "seconds", "window_s")}
    total["rps"] = total["ok"] / total["window_s"] if total["window_s"] > 0 else 0.0
    for key in ("p50_us", "p99_us"):
        total[key] = statistics.median_low([r[key] for r in rounds])
    total["max_us"] = max(r["max_us"] for r in rounds)
    cpu = [r["cpu_s"] for r in rounds if r["cpu_s"] is not None]
    total["cpu_us_per_response"] = (sum(cpu) * 1e6 / total["ok"]
                                    if len(cpu) == len(rounds) and total["ok"] else None)
    total["rounds"] = rounds
    return total


def read_bytes(work, name):
    path = os.path.join(work, name + ".bytes")
    try:
        return int(open(path).read().strip())
    except (OSError, ValueError):
        return None


# Ratios per round besides each scenario against (a): (numerator, denominator).
PAIRS = [("b", "s"), ("br", "b"), ("bh", "b"), ("z", "b"), ("u", "b"), ("f", "b")]


def advanced_counter(line):
    """The counter an image or badge request line advances, or None."""
    command = next((c for c in ("?counter?p=", "?badge?p=") if c in line), None)
    if command is None:
        return None
    items = dict(item.split("=", 1) for item in line.split(command, 1)[1].strip().split(",")
                 if "=" in item)
    items = {k.lower(): v for k, v in items.items()}
    if "df" not in items or "lit" in items or items.get("display", "counter") != "counter":
        return None
    return None if items.get("count", "yes").lower() == "no" else items["df"]


def counter_section(path):
    values = {}
    section = None
    for line in open(path, newline=""):
        line = line.rstrip("\r\n")
        if line.startswith("["):
            section = line.strip("[]")
        elif section == "counter" and "=" in line:
            name, value = line.split("=", 1)
            values[name] = int(value)
    return values


def expected_advances(work, server):
    """Per counter, the 200 responses that advanced it in the runs against `server`, from each
    wrk thread's start line and count of lines sent; and the runs whose 200 responses differ from
    the lines sent (a request lost on the way)."""
    counts = collections.Counter()
    lost = []
    for name in sorted(os.listdir(work)):
        if not name.endswith(".server") or open(os.path.join(work, name)).read().strip() != server:
            continue
        run_name = name[:-len(".server")]
        run = read_run(work, run_name)
        # wrk asks the first thread for one request before the run, to check the script
        # (script_verify_request), and never sends it: that thread sent from the next line on.
        run["sent"] = [[start + 1, n - 1] if i == 0 else [start, n]
                       for i, (start, n) in enumerate(run["sent"])]
        lines = open(open(os.path.join(work, run_name + ".requests")).read().strip()).readlines()
        sent = sum(n for _, n in run["sent"])
        if sent != run["ok"]:
            lost.append("%s: %d sent, %d answered (requests in flight when wrk stopped)"
                        % (run_name, sent, run["ok"]))
        for start, n in run["sent"]:
            full, rest = divmod(n, len(lines))
            for i, line in enumerate(lines):
                counter = advanced_counter(line)
                if counter is not None:
                    counts[counter] += full + (1 if (i - start) % len(lines) < rest else 0)
    return counts, lost


def ratio(x, y):
    return x / y if x is not None and y else None


def fmt(value, pattern="%.3f"):
    return pattern % value if value is not None else "-"


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def read_rss(work):
    samples = []
    path = os.path.join(work, "rss.txt")
    if not os.path.exists(path):
        return samples
    start = None
    for line in open(path):
        parts = line.split()
        if len(parts) != 3:
            continue
        t = float(parts[0])
        start = t if start is None else start
        samples.append({"t": round(t - start, 1), "rss_kib": int(parts[1]), "phase": parts[2]})
    return samples


def badge_figures(runs, work):
    """(f) against (b) round by round (rate and CPU per response) and its bytes; its counter is
    checked with every other one."""
    b, f = runs["b"], runs["f"]
    if f is None:
        return {"targets": {}}
    rps = [ratio(rf["rps"], rb["rps"]) for rb, rf in zip(b["rounds"], f["rounds"])]
    cpu = [ratio(rf["cpu_us_per_response"], rb["cpu_us_per_response"])
           for rb, rf in zip(b["rounds"], f["rounds"])]
    size = read_bytes(work, "f")
    print()
    print("(f)/(b) by round, rate: " + " ".join(fmt(r) for r in rps) +
          "; CPU per response: " + " ".join(fmt(r) for r in cpu))
    print("bytes per badge: (f) %s" % fmt(size, "%d"))
    medians = {"f_rps_over_b": median(rps), "f_cpu_over_b": median(cpu)}
    return {
        "rps_over_b_by_round": rps, "cpu_over_b_by_round": cpu, "medians": medians,
        "bytes": size,
        "targets": {
            "f_rps_ratio_to_b_median_at_least_1.0": {
                "value": medians["f_rps_over_b"],
                "met": medians["f_rps_over_b"] is not None and medians["f_rps_over_b"] >= 1.0},
            "f_cpu_ratio_to_b_median_at_most_1.0": {
                "value": medians["f_cpu_over_b"],
                "met": medians["f_cpu_over_b"] is not None and medians["f_cpu_over_b"] <= 1.0},
            "f_bytes_at_most_1200": {"value": size, "met": size is not None and size <= 1200},
        },
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--sample", required=True)
    ap.add_argument("--connections", type=int, required=True)
    ap.add_argument("--wrk-threads", type=int, required=True)
    ap.add_argument("--rounds", type=int, required=True)
    ap.add_argument("--window", type=int, default=0)
    ap.add_argument("--b-span", type=int, default=0)
    ap.add_argument("--redis-sample", default="missing")
    ap.add_argument("--history-sample", default="missing")
    ap.add_argument("--history-today", default="missing")
    ap.add_argument("--initial-ini", required=True)
    ap.add_argument("--final-ini", required=True)
    args = ap.parse_args()

    runs = {name: read_scenario(args.work, name) for name, _ in SCENARIOS}
    a = runs["a"]
    print()
    in_rounds = [name for name, _ in SCENARIOS if name not in ("a", "d", "e", "soak")
                 and runs[name] is not None]
    print("wrk -t%d -c%d, same duration per run; (a), %s in %d alternating rounds;"
          % (args.wrk_threads, args.connections, ", ".join("(%s)" % n for n in in_rounds),
             args.rounds))
    print("rates over all rounds and p50/p99 of the median round; rates count 200 responses;")
    print("CPU: the server's utime + stime per 200 response, drain excluded (nginx: all processes)")
    print("%-4s %-34s %10s %9s %9s %7s %9s %7s %7s" % (
        "", "scenario", "req/s", "p50 ms", "p99 ms", "vs (a)", "CPU us", "vs (a)", "errors"))
    for name, title in SCENARIOS:
        run = runs[name]
        if run is None:
            continue
        run["ratio_to_a"] = ratio(run["rps"], a["rps"] if a else None) or 0.0
        run["cpu_ratio_to_a"] = ratio(run["cpu_us_per_response"],
                                      a["cpu_us_per_response"] if a else None)
        print("%-4s %-34s %10.0f %9.3f %9.3f %7.3f %9s %7s %7d" % (
            "(%s)" % name if len(name) == 1 else name, title, run["rps"], run["p50_us"] / 1000,
            run["p99_us"] / 1000, run["ratio_to_a"], fmt(run["cpu_us_per_response"], "%.2f"),
            fmt(run["cpu_ratio_to_a"]), run["socket_errors"]))

    b = runs["b"]
    # Per round, each scenario against the nginx run of the same round, and the pairs.
    pairs = [(name, "a") for name in in_rounds] + [(x, y) for x, y in PAIRS
                                                   if x in in_rounds and y in in_rounds]
    by_round = []
    for i in range(len(a["rounds"])):
        entry = {"round": i + 1}
        for x, y in pairs:
            rx, ry = runs[x]["rounds"][i], runs[y]["rounds"][i]
            entry["%s/%s_rps" % (x, y)] = ratio(rx["rps"], ry["rps"])
            entry["%s/%s_cpu" % (x, y)] = ratio(rx["cpu_us_per_response"],
                                                ry["cpu_us_per_response"])
        by_round.append(entry)
    keys = [k for k in by_round[0] if k != "round"] if by_round else []
    medians = {key: median([e[key] for e in by_round]) for key in keys}
    print()
    print("by round, rate and CPU per response of each against the other in the same round:")
    for x, y in pairs:
        print("%-10s rate %s (median %s); CPU %s (median %s)" % (
            "(%s)/(%s)" % (x, y), " ".join(fmt(e["%s/%s_rps" % (x, y)]) for e in by_round),
            fmt(medians["%s/%s_rps" % (x, y)]),
            " ".join(fmt(e["%s/%s_cpu" % (x, y)]) for e in by_round),
            fmt(medians["%s/%s_cpu" % (x, y)])))
    # The names older reports used.
    medians["b_rps_ratio"] = medians.get("b/a_rps")
    medians["b_cpu_ratio"] = medians.get("b/a_cpu")
    medians["c_rps_ratio"] = medians.get("c/a_rps")
    medians["c_cpu_ratio"] = medians.get("c/a_cpu")
    per_round = [e["b/a_rps"] for e in by_round if e.get("b/a_rps") is not None]

    badge = badge_figures(runs, args.work)

    image_bytes = {name: read_bytes(args.work, name) for name in ("a", "s", "b", "c")}
    print()
    print("bytes per image: (a) %s, (s) %s, (b) %s, (c) %s" % tuple(
        fmt(image_bytes[n], "%d") for n in ("a", "s", "b", "c")))
    br = runs["br"]
    redis_per_round = []
    if br is not None:
        # Same round, same requests: the Redis host against the settings-file host.
        redis_per_round = [rr["rps"] / rb["rps"] for rb, rr in zip(b["rounds"], br["rounds"])
                           if rb["rps"]]
        print("(br)/(b) by round: " + " ".join("%.3f" % r for r in redis_per_round))
    try:
        sample = int(args.sample)
    except ValueError:
        sample = None
    initial = counter_section(args.initial_ini)
    start = initial.get("sample", 0)
    if sample is not None:
        sample -= start  # what the run added
    if args.window > 0:
        # One client: the first hit counts, then one per window that has run out, over the
        # seconds from the start of (b)'s first round to the end of its last.
        most = args.b_span // args.window + 1
        counter_ok = sample is not None and 1 <= sample <= most
        print()
        print("counter check: sample = %s after the run, window=%d s over %d s allows 1 to %d: %s"
              % (args.sample, args.window, args.b_span, most, "ok" if counter_ok else "MISMATCH"))
    else:
        # Every counter: its value now against its value before and the 200 responses that
        # advanced it, whichever scenario sent them.
        final = counter_section(args.final_ini)
        advances, lost = expected_advances(args.work, "host")
        wrong = ["%s: %d, expected %d" % (n, final.get(n, 0), v + advances[n])
                 for n, v in initial.items() if final.get(n, 0) != v + advances[n]]
        counter_ok = not wrong and not lost
        print()
        print("counter check: each of %d counters equals its value before plus the %d 200 "
              "responses that advanced it (sample +%s, (b) %d): %s"
              % (len(initial), sum(advances.values()), sample, b["ok"],
                 "exact" if counter_ok else "MISMATCH"))
        for line in (lost + wrong)[:20]:
            print("  " + line)
    redis_ok = True
    redis_sample = None
    if br is not None:
        try:
            redis_sample = int(args.redis_sample)
        except ValueError:
            redis_sample = None
        redis_ok = redis_sample is not None and redis_sample - start == br["ok"]
        print("counter check: sample in Redis = %s after the run, (br) got %d responses of 200: %s"
              % (args.redis_sample, br["ok"], "exact" if redis_ok else "MISMATCH"))

    history_ok = True
    bh = runs.get("bh")
    if bh is not None:
        def number(text):
            try:
                return int(text)
            except ValueError:
                return None
        total, today = number(args.history_sample), number(args.history_today)
        # A run that crosses midnight splits its hits over two days; the total still holds.
        history_ok = total is not None and total - start == bh["ok"] and today is not None \
            and today <= bh["ok"]
        print("counter check: sample on the history host = %s after the run, today %s, (bh) got "
              "%d responses of 200: %s" % (args.history_sample, args.history_today, bh["ok"],
                                            "exact" if history_ok else "MISMATCH"))
        if today is not None and today != bh["ok"]:
            print("  today differs from the responses: the run crossed midnight?")

    rss = read_rss(args.work)
    soak = [s for s in rss if s["phase"] == "soak"]
    memory = None
    if rss:
        print("host RSS (KiB) every 2 s: " + " ".join(str(s["rss_kib"]) for s in rss))
    if len(soak) >= 4:
        # Flat: after the first quarter of the soak (allocator warm-up), no growth beyond 1 MiB.
        settled = soak[len(soak) // 4]["rss_kib"]
        last = soak[-1]["rss_kib"]
        growth = last - settled
        memory = {"soak_seconds": runs["soak"]["seconds"], "settled_kib": settled,
                  "last_kib": last, "growth_kib": growth, "flat": growth <= 1024}
        print("soak: RSS %d KiB after warm-up, %d KiB at the end (%+d KiB): %s"
              % (settled, last, growth, "flat" if memory["flat"] else "GROWING"))

    def target(value, met):
        return {"value": round(value, 3) if value is not None else None,
                "met": value is not None and met(value)}

    d = runs["d"]
    targets = {
        "b_cpu_ratio_median_at_most_1.0": target(medians["b_cpu_ratio"], lambda v: v <= 1.0),
        "b_rps_ratio_median_at_least_1.0": target(medians["b_rps_ratio"], lambda v: v >= 1.0),
        "z_rps_median_at_least_0.95_b": target(medians.get("z/b_rps"), lambda v: v >= 0.95),
        "u_rps_median_at_least_0.95_b": target(medians.get("u/b_rps"), lambda v: v >= 0.95),
        "b_p99_at_most_1.5_a": target(ratio(b["p99_us"], a["p99_us"]), lambda v: v <= 1.5),
        "d_rps_at_least_10000": target(d["rps"] if d else None, lambda v: v >= 10000),
        ("counter_within_window" if args.window > 0 else "counter_exact"):
            {"value": sample, "met": counter_ok},
    }
    if br is not None:
        worst = min(redis_per_round) if redis_per_round else 0.0
        targets["br_rps_within_5pct_of_b_each_round"] = {"value": round(worst, 3),
                                                          "met": worst >= 0.95}
        targets["redis_counter_exact"] = {"value": redis_sample, "met": redis_ok}
    if bh is not None:
        targets["bh_rps_median_within_3pct_of_b"] = target(medians.get("bh/b_rps"),
                                                           lambda v: v >= 0.97)
        targets["history_counter_exact"] = {"value": args.history_sample, "met": history_ok}
    targets.update(badge["targets"])
    if memory:
        targets["memory_flat"] = {"value": memory["growth_kib"], "met": memory["flat"]}
    print("targets: " + ", ".join("%s %s" % (k, "met" if v["met"] else "NOT met")
                                  for k, v in targets.items()))

    report = {
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "machine": {"cpus": os.cpu_count(), "kernel": platform.release()},
        "wrk": {"threads": args.wrk_threads, "connections": args.connections,
                "rounds": args.rounds},
        "window_seconds": args.window,
        "scenarios": {name: dict(runs[name], title=title) for name, title in SCENARIOS
                      if runs[name] is not None},
        "ratios": {"b_over_a": round(b["ratio_to_a"], 3),
                   "b_over_a_by_round": [round(r, 3) for r in per_round],
                   "c_over_a": round(runs["c"]["ratio_to_a"], 3) if runs["c"] else None,
                   "by_round": by_round,
                   "medians": medians,
                   "br_over_b_by_round": [round(r, 3) for r in redis_per_round]},
        "image_bytes": image_bytes,
        "badge": {k: v for k, v in badge.items() if k != "targets"},
        "counter": {"sample": sample, "b_ok_responses": b["ok"], "exact": counter_ok,
                    "window": args.window, "redis_sample": redis_sample,
                    "br_ok_responses": br["ok"] if br is not None else None,
                    "redis_exact": redis_ok},
        "memory": {"samples": rss, "soak": memory},
        "targets": targets,
    }
    with open(args.out, "w") as f:
        json.dump(report, f, indent=1)
    print("wrote " + args.out)
    return 0 if counter_ok and redis_ok and history_ok else 1


if __name__ == "__main__":
    sys.exit(main())

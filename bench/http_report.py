#!/usr/bin/env python3
"""Table, JSON and target checks for bench/http, from the wrk outputs it leaves in --work."""
import argparse
import datetime
import json
import os
import platform
import statistics
import sys

SCENARIOS = [
    ("a", "nginx empty_gif"),
    ("b", "counter?p=df=sample,dd=a"),
    ("c", "counter?p=lit=12345678,dd=c,ft=5"),
    ("d", "List page, 1000 counters"),
    ("e", "mixed images and pages"),
    ("soak", "mixed, soak run"),
]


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
    total["rounds"] = rounds
    return total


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
    args = ap.parse_args()

    runs = {name: read_scenario(args.work, name) for name, _ in SCENARIOS}
    a = runs["a"]
    print()
    print("wrk -t%d -c%d, same duration per run; (a), (b), (c) in %d alternating rounds, their"
          % (args.wrk_threads, args.connections, args.rounds))
    print("rates over all rounds and p50/p99 of the median round; rates count 200 responses")
    print("%-4s %-34s %12s %10s %10s %8s %8s" % ("", "scenario", "req/s", "p50 ms", "p99 ms",
                                                "vs (a)", "errors"))
    for name, title in SCENARIOS:
        run = runs[name]
        if run is None:
            continue
        ratio = run["rps"] / a["rps"] if a and a["rps"] else 0.0
        run["ratio_to_a"] = ratio
        print("%-4s %-34s %12.0f %10.3f %10.3f %8.3f %8d" % (
            "(%s)" % name if len(name) == 1 else name, title, run["rps"], run["p50_us"] / 1000,
            run["p99_us"] / 1000, ratio, run["socket_errors"]))

    b = runs["b"]
    per_round = [rb["rps"] / ra["rps"] for ra, rb in zip(a["rounds"], b["rounds"]) if ra["rps"]]
    print()
    print("(b)/(a) by round: " + " ".join("%.3f" % r for r in per_round))
    try:
        sample = int(args.sample)
    except ValueError:
        sample = None
    if args.window > 0:
        # One client: the first hit counts, then one per window that has run out, over the
        # seconds from the start of (b)'s first round to the end of its last.
        most = args.b_span // args.window + 1
        counter_ok = sample is not None and 1 <= sample <= most
        print()
        print("counter check: sample = %s after the run, window=%d s over %d s allows 1 to %d: %s"
              % (args.sample, args.window, args.b_span, most, "ok" if counter_ok else "MISMATCH"))
    else:
        counter_ok = sample is not None and sample == b["ok"]
        print()
        print("counter check: sample = %s after the run, (b) got %d responses of 200: %s"
              % (args.sample, b["ok"], "exact" if counter_ok else "MISMATCH"))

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

    targets = {
        "b_rps_ratio_at_least_0.75": {"value": round(b["ratio_to_a"], 3), "met": b["ratio_to_a"] >= 0.75},
        "b_p99_at_most_twice_a": {"value": round(b["p99_us"] / a["p99_us"], 3) if a["p99_us"] else None,
                                  "met": b["p99_us"] <= 2 * a["p99_us"]},
        ("counter_within_window" if args.window > 0 else "counter_exact"):
            {"value": sample, "met": counter_ok},
    }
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
                   "c_over_a": round(runs["c"]["ratio_to_a"], 3)},
        "counter": {"sample": sample, "b_ok_responses": b["ok"], "exact": counter_ok,
                    "window": args.window},
        "memory": {"samples": rss, "soak": memory},
        "targets": targets,
    }
    with open(args.out, "w") as f:
        json.dump(report, f, indent=1)
    print("wrote " + args.out)
    return 0 if counter_ok else 1


if __name__ == "__main__":
    sys.exit(main())

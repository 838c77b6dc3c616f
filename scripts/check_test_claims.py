#!/usr/bin/env python3
"""Checks that every ctest entry of a build claims its processors and memory and fits the resources ctest is given.

ctest's -j counts processes in `make test`, and what bounds the processors busy and the memory
held is each entry's claim of the resource file's "cpu" (tenths of a processor) and "mem_mb"
(scripts/test_resources.sh): an entry without one would run on no share at all and crowd the
rest, and the memory pool is all of the machine's but a reserve, which has no room for entries
that hold memory unclaimed. One that asks more of a resource than the resource file holds would
be left not run. Each is named, and the status is 1.

usage: scripts/check_test_claims.py BUILD_DIR RESOURCES.json
"""
import json
import subprocess
import sys


def resource_slots(path):
    with open(path) as f:
        local = json.load(f)["local"][0]
    return {kind: max(int(i["slots"]) for i in instances) for kind, instances in local.items()}


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    build, resources = sys.argv[1], sys.argv[2]
    slots = resource_slots(resources)
    listing = json.loads(subprocess.check_output(["ctest", "--test-dir", build, "--show-only=json-v1"]))
    faults = []
    for test in listing["tests"]:
        groups = next((p["value"] for p in test.get("properties", []) if p["name"] == "RESOURCE_GROUPS"), [])
        cpu = mem = 0
        for group in groups:
            for need in group["requirements"]:
                kind, count = need[".type"], int(need["slots"])
                if kind == "cpu":
                    cpu += count
                elif kind == "mem_mb":
                    mem += count
                if kind not in slots:
                    faults.append(f"{test['name']}: claims {kind}, which the resource file does not hold")
                elif count > slots[kind]:
                    faults.append(f"{test['name']}: claims {count} {kind} of the {slots[kind]} the resource file holds")
        if cpu == 0:
            faults.append(f"{test['name']}: claims no cpu (RESOURCE_GROUPS \"cpu:TENTHS\")")
        if mem == 0:
            faults.append(f"{test['name']}: claims no memory (RESOURCE_GROUPS \"cpu:TENTHS,mem_mb:MB\")")
    if not listing["tests"]:
        faults.append(f"no tests in {build}")
    for fault in faults:
        print(f"check_test_claims: {fault}", file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()

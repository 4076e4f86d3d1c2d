"""What the program checks share: failures are gathered, so that one run reports all of them."""
import sys

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def main(checks):
    """Runs the check that argv[2] names, with the program argv[1] and the arguments after the
    name; exits 1 if anything failed."""
    orvel, what, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    if what not in checks:
        sys.exit(f"unknown check {what}")
    checks[what](orvel, *rest)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)

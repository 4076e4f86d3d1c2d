"""The first differences between a golden output and what a program printed, for the checks
that keep outputs byte-identical: where they part (line and byte), then the lines around the
first differing ones as a unified diff, cut after a few hunks."""
import difflib


def first_differences(expected: bytes, actual: bytes, name="output", max_lines=24) -> str:
    if expected == actual:
        return ""
    at = next((i for i, (a, b) in enumerate(zip(expected, actual)) if a != b),
              min(len(expected), len(actual)))
    line = expected[:at].count(b"\n") + 1
    head = (f"{name}: differs from line {line} (byte {at}); expected {len(expected)} bytes, "
            f"got {len(actual)}")
    # A window from just before the first differing line: the diff stays quick on outputs of
    # any size, however much of them differs.
    first = max(line - 3, 0)
    want = expected.decode("utf-8", "replace").splitlines(keepends=True)[first:first + 60]
    got = actual.decode("utf-8", "replace").splitlines(keepends=True)[first:first + 60]
    diff = list(difflib.unified_diff(want, got, f"expected (from line {first + 1})",
                                     f"actual (from line {first + 1})", n=2))
    shown = diff[:max_lines]
    if len(diff) > max_lines:
        shown.append(f"... ({len(diff) - max_lines} more diff lines)\n")
    return head + "\n" + "".join(l if l.endswith("\n") else l + "\n" for l in shown)

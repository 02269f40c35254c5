"""Decodes rowcaster output lines and compares them with expected rows.

usage: check_rows.py MODE EXPECTED_FILE < rowcaster-output
MODE: "cpickle" (Python 2.7, cPickle.loads), "bytes" (Python 3,
pickle.loads(encoding="bytes") through orvane_util.rowlines, which rebuilds
arrays), "plain-bytes" (Python 3, pickle.loads(encoding="bytes") as is) or
"latin1" (Python 3, pickle.loads(encoding="latin1") as is).
EXPECTED_FILE holds one Python expression per row, evaluated with the helpers
below. Prints "<n> rows ok" or the first difference, exiting 1.
"""
import array
import base64
import datetime
import pickle
import sys

from orvane.data_structures.image import Image
from orvane_util.timezone import GMT
from orvane_util import rowlines

PY2 = sys.version_info[0] == 2
MODE = sys.argv[1]
EPOCH = datetime.datetime(1970, 1, 1)

if PY2:
    L = long  # noqa: F821
else:
    L = int


def DT(seconds, half_hours):
    """A nested date-time: the wall clock of its zone, in that zone."""
    local = EPOCH + datetime.timedelta(seconds=seconds + half_hours * 1800)
    return local.replace(tzinfo=GMT(half_hours * 0.5))


def T(seconds, half_hours):
    """A top-level date-time: its text form, ISO basic local time."""
    local = EPOCH + datetime.timedelta(seconds=seconds + half_hours * 1800)
    return local.strftime("%Y%m%dT%H%M%S").encode("ascii")


def decode(line):
    if MODE == "cpickle":
        import cPickle
        return cPickle.loads(base64.b64decode(line))
    if MODE == "bytes":
        return rowlines.loads(line, "bytes")
    if MODE == "plain-bytes":
        return pickle.loads(base64.b64decode(line), encoding="bytes")
    if MODE == "latin1":
        return pickle.loads(base64.b64decode(line), encoding="latin1")
    raise SystemExit("unknown mode " + MODE)


def norm(v, expected):
    """A comparable form that also records the Python types a reader gets."""
    if isinstance(v, dict):
        return ("dict", sorted((norm(k, expected), norm(x, expected)) for k, x in v.items()))
    if isinstance(v, list):
        return ("list", [norm(x, expected) for x in v])
    if isinstance(v, array.array):
        return ("array", str(v.typecode), v.tolist())
    if isinstance(v, datetime.datetime):
        return ("datetime", v.isoformat(), type(v.tzinfo).__name__, v.tzinfo.offset_hours)
    if isinstance(v, Image):
        return ("image",) + v._fields()
    if v is None:
        return ("none",)
    if isinstance(v, float):
        return ("float", repr(v))
    if isinstance(v, bytes):
        # Python 2 str, or Python 3 bytes: what "cpickle" and "bytes" give.
        return ("text" if expected or MODE != "latin1" else "WRONG-bytes", v)
    if not PY2 and isinstance(v, str):
        return ("text" if MODE == "latin1" else "WRONG-str", v.encode("latin-1"))
    if PY2 and isinstance(v, unicode):  # noqa: F821
        return ("WRONG-unicode", v)
    if isinstance(v, bool):
        return ("WRONG-bool", v)
    if PY2 and type(v) is int and not expected:
        return ("WRONG-int", v)
    if isinstance(v, (int, L)):
        return ("int", int(v))
    return ("WRONG-" + type(v).__name__, repr(v))


def main():
    with open(sys.argv[2]) as f:
        expected = [line for line in f.read().split("\n") if line]
    lines = (sys.stdin.buffer if not PY2 else sys.stdin).read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    else:
        print("output does not end with a newline")
        return 1
    if len(lines) != len(expected):
        print("%d lines, %d expected" % (len(lines), len(expected)))
        return 1
    names = {"L": L, "DT": DT, "T": T, "Image": Image, "array": array}
    for i, (line, expr) in enumerate(zip(lines, expected)):
        got = norm(decode(line), False)
        want = norm(eval(expr, names), True)
        if got != want:
            print("row %d differs:\n got  %r\n want %r" % (i, got, want))
            return 1
    print("%d rows ok" % len(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())

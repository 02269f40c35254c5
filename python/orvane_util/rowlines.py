"""Decoding of rowcaster output lines under Python 2.7 and Python 3.

Each line is the base64 text of a protocol-2 pickle of a dict made by
Python 2.7. Python 2.7 reads it with cPickle.loads(base64.b64decode(line)).
Python 3 needs an encoding for the Python 2 byte strings:

- encoding="latin1" loads every value; strings come back as str.
- encoding="bytes" keeps strings as bytes, but the standard unpickler cannot
  rebuild array.array (its type code arrives as bytes) nor bytearray (its
  codec name arrives as bytes). `loads` below adds those two fixes.
"""
import base64
import io
import pickle
import sys

_PY2 = sys.version_info[0] == 2


def _text(value):
    return value.decode("latin-1") if isinstance(value, bytes) else value


def _array_from_py2(typecode, *rest):
    import array
    return array.array(_text(typecode), *rest)


def _bytearray_from_py2(source=None, encoding=None, *rest):
    if encoding is None:
        return bytearray() if source is None else bytearray(source)
    return bytearray(source, _text(encoding), *rest)


if not _PY2:
    class _RowUnpickler(pickle.Unpickler):
        def find_class(self, module, name):
            if module == "array" and name == "array":
                return _array_from_py2
            if module in ("__builtin__", "builtins") and name == "bytearray":
                return _bytearray_from_py2
            return pickle.Unpickler.find_class(self, module, name)


def loads(line, encoding="bytes"):
    """The row dict of one output line (str or bytes, newline allowed)."""
    data = base64.b64decode(line.strip())
    if _PY2:
        import cPickle
        return cPickle.loads(data)
    return _RowUnpickler(io.BytesIO(data), encoding=encoding).load()


def iter_rows(stream, encoding="bytes"):
    """Row dicts of every non-empty line of a stream, in order."""
    for line in stream:
        if line.strip():
            yield loads(line, encoding)


def main(argv=None):
    """Prints the row dicts of rowcaster lines read from standard input."""
    import pprint
    argv = sys.argv[1:] if argv is None else argv
    encoding = argv[0] if argv else "bytes"
    stream = sys.stdin if _PY2 else sys.stdin.buffer
    count = 0
    for row in iter_rows(stream, encoding):
        pprint.pprint(row)
        count += 1
    sys.stdout.write("%d rows\n" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())

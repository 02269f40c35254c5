"""The image record of exported rows.

`Image` is built by the exporter with seven keyword arguments: the raw bytes
and the fields of the stored image record. It works under Python 2.7 and
Python 3 and pickles by its fields, so a pickle made under one version loads
under the other with either encoding="bytes" or encoding="latin1".
"""
import sys

_PY2 = sys.version_info[0] == 2

# Format codes of the stored image record.
FORMAT_JPG = 0
FORMAT_PNG = 1
FORMAT_RAW = 2
FORMAT_UNDEFINED = 3


def _to_bytes(data):
    """Image bytes as the version's byte string type.

    The exporter hands a bytearray; a Python 3 reader using encoding="latin1"
    hands back a text string whose code points are the bytes.
    """
    if data is None:
        return bytes()
    if _PY2:
        if isinstance(data, unicode):  # noqa: F821 (Python 2 only)
            return data.encode("latin-1")
        return bytes(data)
    if isinstance(data, str):
        return data.encode("latin-1")
    return bytes(data)


class Image(object):
    def __init__(self, _image_data=None, _height=0, _width=0, _channels=0,
                 _image_data_size=None, _version=0, _format_enum=FORMAT_UNDEFINED):
        self._image_data = _to_bytes(_image_data)
        self._height = int(_height)
        self._width = int(_width)
        self._channels = int(_channels)
        if _image_data_size is None:
            _image_data_size = len(self._image_data)
        self._image_data_size = int(_image_data_size)
        self._version = int(_version)
        self._format_enum = int(_format_enum)

    @property
    def height(self):
        return self._height

    @property
    def width(self):
        return self._width

    @property
    def channels(self):
        return self._channels

    @property
    def pixel_data(self):
        return self._image_data

    def _fields(self):
        return (self._image_data, self._height, self._width, self._channels,
                self._image_data_size, self._version, self._format_enum)

    # Positional constructor arguments only: a byte string and plain numbers
    # load back under either version, unlike a bytearray or an instance dict.
    def __reduce__(self):
        return (Image, self._fields())

    def __eq__(self, other):
        return isinstance(other, Image) and other._fields() == self._fields()

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        return hash(self._fields())

    def __repr__(self):
        return "Image(height=%d, width=%d, channels=%d, size=%d, version=%d, format=%d)" % (
            self._height, self._width, self._channels, self._image_data_size,
            self._version, self._format_enum)

"""Fixed-offset time zones for the date-times of exported rows.

`GMT(hours)` is a tzinfo whose offset from UTC is a float number of hours
(stored values carry offsets in half hours, so 5.5 or -0.5 occur). It works
under Python 2.7 and Python 3 and pickles by its offset alone, so a pickle
made under one version loads under the other.
"""
import datetime


class GMT(datetime.tzinfo):
    def __init__(self, offset_hours=0.0):
        self._offset_hours = float(offset_hours)
        self._offset = datetime.timedelta(hours=self._offset_hours)

    def utcoffset(self, dt):
        return self._offset

    def dst(self, dt):
        return datetime.timedelta(0)

    def tzname(self, dt):
        return "GMT %+.1f" % self._offset_hours

    @property
    def offset_hours(self):
        return self._offset_hours

    # Only the offset goes into the pickle: no instance dict whose keys a
    # Python 3 reader with encoding="bytes" would see as bytes.
    def __reduce__(self):
        return (GMT, (self._offset_hours,))

    def __eq__(self, other):
        return isinstance(other, GMT) and other._offset_hours == self._offset_hours

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        return hash(self._offset_hours)

    def __repr__(self):
        return "GMT(%r)" % self._offset_hours

"""Python side of the rowcaster export: classes that exported rows refer to."""

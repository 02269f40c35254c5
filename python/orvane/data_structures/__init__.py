"""Data classes that exported rows refer to by module and class name."""

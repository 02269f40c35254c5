"""Small helpers for readers of exported rows."""

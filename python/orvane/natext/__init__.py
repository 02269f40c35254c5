"""Native extension modules built with the project (crashprobe)."""

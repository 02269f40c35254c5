/* Open files: reading, buffered writing, seeking and closing. */
#define _GNU_SOURCE
#include "test_hdfs.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A null record, or one of the other kind, fails both tests, so every call below rejects it. */
static int is_input(hdfsFile file) { return file != NULL && file->kind == TEST_HDFS_INPUT; }
static int is_output(hdfsFile file) { return file != NULL && file->kind == TEST_HDFS_OUTPUT; }

/* Moves the buffered bytes into the local file. */
static int drain(hdfsFile file) {
  size_t done = 0;
  while (done < file->buffered) {
    ssize_t put = write(file->fd, file->buffer + done, file->buffered - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += (size_t)put;
  }
  file->buffered = 0;
  return 0;
}

/* O_APPEND keeps the existing bytes, and any other write open truncates. For an append, position
   starts at the file's end, so hdfsTell reports its length; otherwise calloc leaves it at 0. */
static hdfsFile open_output(const char* local, int flags) {
  /* Like the name node, a new file gets its missing parent directories. */
  char* parent = strdup(local);
  int made = test_hdfs_make_directories(dirname(parent));
  free(parent);
  if (made != 0) return NULL;
  int mode = O_WRONLY | O_CREAT | O_CLOEXEC | ((flags & O_APPEND) ? O_APPEND : O_TRUNC);
  int fd = open(local, mode, 0644);
  if (fd < 0) return NULL;
  hdfsFile file = calloc(1, sizeof *file);
  file->kind = TEST_HDFS_OUTPUT;
  file->fd = fd;
  file->buffer = malloc(TEST_HDFS_WRITE_BUFFER);
  if (flags & O_APPEND) file->position = lseek(fd, 0, SEEK_END);
  return file;
}

/* open succeeds on a directory, so fstat is what rejects one, with EISDIR. */
static hdfsFile open_input(const char* local) {
  int fd = open(local, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return NULL;
  }
  hdfsFile file = calloc(1, sizeof *file);
  file->kind = TEST_HDFS_INPUT;
  file->fd = fd;
  return file;
}

hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int buffer_size,
                      short replication, tSize block_size) {
  (void)buffer_size;
  (void)replication;
  (void)block_size;
  test_hdfs_trace("hdfsOpenFile %s %d", path ? path : "(null)", flags);
  char* local = test_hdfs_local_of(fs, path);
  if (local == NULL) return NULL;
  hdfsFile file = NULL;
  /* buffer_size, replication and block_size are ignored. O_RDWR, or any other access mode, gives
     EINVAL and a null file. */
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      file = open_input(local);
      break;
    case O_WRONLY:
      file = open_output(local, flags);
      break;
    default: /* files are read or written, never both */
      errno = EINVAL;
  }
  free(local);
  return file;
}

int hdfsCloseFile(hdfsFS fs, hdfsFile file) {
  (void)fs;
  test_hdfs_trace("hdfsCloseFile");
  if (file == NULL) {
    errno = EBADF;
    return -1;
  }
  /* A failed close loses what was still buffered; the record is released
   * whatever happens. */
  const int fail = test_hdfs_fault("close");
  int result = fail ? -1 : 0;
  if (!fail && is_output(file) && drain(file) != 0) result = -1;
  if (close(file->fd) != 0) result = -1;
  free(file->buffer);
  free(file);
  if (fail) errno = EIO;
  return result;
}

int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset position) {
  (void)fs;
  test_hdfs_trace("hdfsSeek %lld", (long long)position);
  struct stat st;
  /* Only input files seek, and the position may equal the size. For a 10-byte file, 10 is accepted
     and 11 gives EINVAL. */
  if (!is_input(file) || fstat(file->fd, &st) != 0 || position < 0 || position > st.st_size) {
    errno = EINVAL;
    return -1;
  }
  if (lseek(file->fd, position, SEEK_SET) < 0) return -1;
  file->position = position;
  return 0;
}

tOffset hdfsTell(hdfsFS fs, hdfsFile file) {
  (void)fs;
  test_hdfs_trace("hdfsTell");
  if (file == NULL) {
    errno = EBADF;
    return -1;
  }
  /* For an output file this counts accepted bytes, including those still buffered. */
  return file->position;
}

tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length) {
  (void)fs;
  test_hdfs_trace("hdfsRead %d", (int)length);
  /* The fault is checked before reading, from the current position and the full requested length.
     With TEST_HDFS_READ_FAULT_AFTER=200000, a read of 65536 at 196608 would reach 262144 and fails
     with EIO. A file that is not open for input gets EBADF instead. */
  if (!is_input(file) || length < 0 || test_hdfs_read_fault(file->position, length)) {
    errno = is_input(file) ? EIO : EBADF;
    return -1;
  }
  ssize_t got;
  do {
    got = read(file->fd, buffer, (size_t)length);
  } while (got < 0 && errno == EINTR);
  /* A short count is passed on as is, and 0 means end of file. */
  if (got < 0) return -1;
  file->position += got;
  return (tSize)got;
}

tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length) {
  (void)fs;
  test_hdfs_trace("hdfsPread %lld %d", (long long)position, (int)length);
  /* The fault is checked against the given position. pread leaves `position` untouched. */
  if (!is_input(file) || length < 0 || position < 0 || test_hdfs_read_fault(position, length)) {
    errno = is_input(file) ? EIO : EBADF;
    return -1;
  }
  ssize_t got = pread(file->fd, buffer, (size_t)length, position);
  return got < 0 ? -1 : (tSize)got;
}

tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length) {
  (void)fs;
  test_hdfs_trace("hdfsWrite %d", (int)length);
  if (!is_output(file) || length < 0 || test_hdfs_fault("write")) {
    errno = is_output(file) ? EIO : EBADF;
    return -1;
  }
  const char* bytes = buffer;
  size_t left = (size_t)length;
  /* The bytes are copied in parts, draining whenever the buffer is full. For example, 100000 bytes
     into an empty 65536-byte buffer copies 65536, drains them, then keeps 34464 buffered. A failed
     drain returns -1 after part of the data was taken. */
  while (left > 0) {
    if (file->buffered == TEST_HDFS_WRITE_BUFFER && drain(file) != 0) return -1;
    size_t part = TEST_HDFS_WRITE_BUFFER - file->buffered;
    if (part > left) part = left;
    memcpy(file->buffer + file->buffered, bytes, part);
    file->buffered += part;
    bytes += part;
    left -= part;
  }
  file->position += length;
  return length;
}

int hdfsFlush(hdfsFS fs, hdfsFile file) {
  (void)fs;
  test_hdfs_trace("hdfsFlush");
  /* Flushing a read file, or a null one, does nothing and succeeds. */
  if (!is_output(file)) return 0; /* nothing to flush on a read file */
  if (test_hdfs_fault("flush")) {
    errno = EIO;
    return -1;
  }
  return drain(file);
}

int hdfsAvailable(hdfsFS fs, hdfsFile file) {
  (void)fs;
  test_hdfs_trace("hdfsAvailable");
  struct stat st;
  if (!is_input(file) || fstat(file->fd, &st) != 0) {
    errno = EBADF;
    return -1;
  }
  /* The remaining size is clamped to 0 if the file shrank below the position, and capped at
     INT32_MAX to fit the int result. */
  tOffset left = st.st_size - file->position;
  return left > INT32_MAX ? INT32_MAX : (int)(left < 0 ? 0 : left);
}

/* The test HDFS client library: the public HDFS C interface served from a
 * local directory, for tests and benchmarks of the program's HDFS support.
 *
 * Environment, read when a file system is connected (ROOT, HOST, PORT) or
 * on every call (FAULTS, TRACE):
 *   TEST_HDFS_ROOT    local directory that is the file system's "/"
 *   TEST_HDFS_HOST    the one named name node accepted (default "localhost")
 *   TEST_HDFS_PORT    its port (default 8020)
 *   TEST_HDFS_FAULTS  comma-separated fault switches: "read" and "write"
 *                     return -1, "flush", "close" and "disconnect" return
 *                     non-zero
 *   TEST_HDFS_READ_FAULT_AFTER
 *                     a byte count: reads fail as the "read" switch makes
 *                     them once they would pass that many bytes of a file,
 *                     so a fault can strike in the middle of a file
 *   TEST_HDFS_TRACE   file to which every call appends one line
 *
 * "default" with port 0, or the named host with its port, connects; any
 * other host or port is refused. Names are reported in full, as
 * "hdfs://HOST:PORT/path". Written bytes are held in a buffer of the open
 * file and reach the local file on flush and close. */
#ifndef ORV_TEST_HDFS_H
#define ORV_TEST_HDFS_H

#include <fileio/hdfs_c_api.h>

#include <pthread.h>
#include <stdarg.h>

/* Stream kinds of an open file. */
enum { TEST_HDFS_INPUT = 1, TEST_HDFS_OUTPUT = 2 };

#define TEST_HDFS_BLOCK_SIZE ((tOffset)128 << 20)
#define TEST_HDFS_WRITE_BUFFER (64 << 10)

struct hdfs_filesystem_record {
  char* root;      /* local directory, without a trailing '/' */
  char* authority; /* "host:port" of the names reported */
  char* user;
  pthread_mutex_t lock; /* guards working_directory */
  char* working_directory; /* normalised, starts with '/' */
};

/* Laid out as the client library's own record: a pointer-sized field first,
 * then the 32-bit stream kind. The build with TEST_HDFS_OTHER_LAYOUT lays it
 * out otherwise, as another client library may: a field that is always 0
 * stands where the kind is expected, so a program that read the kind there
 * would take every file for neither input nor output. */
struct hdfs_file_record {
  void* reserved;
#ifdef TEST_HDFS_OTHER_LAYOUT
  int32_t always_zero;
#endif
  int32_t kind;
  int fd;
  tOffset position; /* read position, or bytes accepted for writing */
  size_t buffered;  /* written bytes not yet in the local file */
  char* buffer;
};

/* Appends one line to the trace file when TEST_HDFS_TRACE is set. */
void test_hdfs_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* True when the fault switch `name` is on. */
int test_hdfs_fault(const char* name);
/* True when a read of `length` bytes at `position` is to fail: the "read"
 * switch is on, or the read would pass TEST_HDFS_READ_FAULT_AFTER bytes. */
int test_hdfs_read_fault(tOffset position, tSize length);

/* The normalised absolute path of an HDFS path (relative to the working
 * directory; "hdfs://authority" removed; "." and ".." resolved, never above
 * "/"). Null (errno set) for a null path. The caller frees it. */
char* test_hdfs_absolute(hdfsFS fs, const char* path);
/* The local file of a normalised absolute path. The caller frees it. */
char* test_hdfs_local(hdfsFS fs, const char* absolute);
/* Both steps at once. */
char* test_hdfs_local_of(hdfsFS fs, const char* path);
/* "hdfs://authority" + absolute path. The caller frees it. */
char* test_hdfs_full_name(hdfsFS fs, const char* absolute);
/* malloc'd printf. */
char* test_hdfs_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* Creates the local directory and its missing parents; 0 or -1. */
int test_hdfs_make_directories(const char* local);
/* Removes a local file or a whole local directory tree; 0 or -1. */
int test_hdfs_remove_tree(const char* local);
/* Copies a local file or directory tree; 0 or -1. */
int test_hdfs_copy_tree(const char* from, const char* to);

#endif

/* Switches, tracing, and the mapping of HDFS paths onto the local root. */
#define _GNU_SOURCE
#include "test_hdfs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Returns a heap string from vasprintf, or NULL when formatting or allocation fails. The caller
   frees it. */
char* test_hdfs_format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = NULL;
  if (vasprintf(&text, format, args) < 0) text = NULL;
  va_end(args);
  return text;
}

void test_hdfs_trace(const char* format, ...) {
  /* Tracing is active only while TEST_HDFS_TRACE names a file. The file is reopened in append mode
     on every call. */
  const char* file = getenv("TEST_HDFS_TRACE");
  if (file == NULL || *file == '\0') return;
  va_list args;
  va_start(args, format);
  char* line = NULL;
  int n = vasprintf(&line, format, args);
  va_end(args);
  if (n < 0) return;
  int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    /* One write per line keeps lines of concurrent calls whole. */
    line[n] = '\n';
    ssize_t ignored = write(fd, line, (size_t)n + 1);
    (void)ignored;
    close(fd);
  }
  free(line);
}

/* TEST_HDFS_FAULTS is a comma-separated list matched token by token, by exact length and bytes:
   with "read,write", "read" matches, but "rea" and "reads" do not. */
int test_hdfs_fault(const char* name) {
  const char* faults = getenv("TEST_HDFS_FAULTS");
  if (faults == NULL) return 0;
  size_t length = strlen(name);
  for (const char* p = faults; *p != '\0';) {
    const char* end = strchr(p, ',');
    size_t token = end ? (size_t)(end - p) : strlen(p);
    if (token == length && strncmp(p, name, length) == 0) return 1;
    if (end == NULL) break;
    p = end + 1;
  }
  return 0;
}

int test_hdfs_read_fault(tOffset position, tSize length) {
  if (test_hdfs_fault("read")) return 1;
  const char* after = getenv("TEST_HDFS_READ_FAULT_AFTER");
  if (after == NULL || *after == '\0') return 0;
  /* Fails a read that would reach past the byte limit. With a limit of 100, position 96 and length
     4 end at 100 and pass, while length 5 fails. A limit that strtoll cannot parse reads as 0. */
  return position + length > strtoll(after, NULL, 10);
}

/* Appends the components of `path` to the normalised absolute path `out`
 * (which has room for both). */
static void append_components(char* out, const char* path) {
  size_t used = strlen(out);
  while (*path != '\0') {
    while (*path == '/') ++path;
    const char* end = strchrnul(path, '/');
    size_t length = (size_t)(end - path);
    /* Empty and "." components are dropped. ".." drops the last component and the '/' before it
       but stops at the root: "/a/b" with "../c" becomes "/a" and then "/a/c", and "/" with ".."
       stays "/". */
    if (length == 0 || (length == 1 && path[0] == '.')) {
      /* nothing */
    } else if (length == 2 && path[0] == '.' && path[1] == '.') {
      while (used > 1 && out[used - 1] != '/') --used;
      if (used > 1) --used; /* the '/' before the removed component */
      out[used] = '\0';
    } else {
      /* No separator is added after the bare root, so "/" with "x" becomes "/x", not "//x". */
      if (used > 1) out[used++] = '/';
      memcpy(out + used, path, length);
      used += length;
      out[used] = '\0';
    }
    path = end;
  }
}

char* test_hdfs_absolute(hdfsFS fs, const char* path) {
  if (path == NULL) {
    errno = EINVAL;
    return NULL;
  }
  if (strncmp(path, "hdfs://", 7) == 0) {
    const char* slash = strchr(path + 7, '/');
    path = slash ? slash : "/";
  }
  /* working_directory is read under the file system's lock, because it may be changed by other
     threads. Only relative paths are resolved against it. */
  pthread_mutex_lock(&fs->lock);
  size_t room = strlen(fs->working_directory) + strlen(path) + 2;
  char* out = malloc(room);
  strcpy(out, "/");
  if (path[0] != '/') append_components(out, fs->working_directory);
  pthread_mutex_unlock(&fs->lock);
  append_components(out, path);
  return out;
}

char* test_hdfs_local(hdfsFS fs, const char* absolute) {
  /* The root maps to the local root directory itself. Any other path is appended: "/a" becomes
     root + "/a". */
  return test_hdfs_format("%s%s", fs->root, strcmp(absolute, "/") == 0 ? "" : absolute);
}

char* test_hdfs_local_of(hdfsFS fs, const char* path) {
  char* absolute = test_hdfs_absolute(fs, path);
  if (absolute == NULL) return NULL;
  char* local = test_hdfs_local(fs, absolute);
  free(absolute);
  return local;
}

char* test_hdfs_full_name(hdfsFS fs, const char* absolute) {
  return test_hdfs_format("hdfs://%s%s", fs->authority, absolute);
}

/* Visits each '/'-ended prefix and finally the whole path, starting past index 0 so a leading '/'
   is not an empty prefix. Missing directories are created with mode 0755, and EEXIST from a
   concurrent creator is tolerated. A prefix that exists as a non-directory fails with ENOTDIR. The
   walk stops at the first failure. */
int test_hdfs_make_directories(const char* local) {
  char* copy = strdup(local);
  int result = 0;
  for (char* p = copy + 1;; ++p) {
    if (*p != '/' && *p != '\0') continue;
    char saved = *p;
    *p = '\0';
    struct stat st;
    if (stat(copy, &st) != 0) {
      if (mkdir(copy, 0755) != 0 && errno != EEXIST) result = -1;
    } else if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      result = -1;
    }
    *p = saved;
    if (result != 0 || saved == '\0') break;
  }
  free(copy);
  return result;
}

static int remove_entry(const char* path, const struct stat* st, int flag, struct FTW* ftw) {
  (void)st;
  (void)ftw;
  /* With FTW_DEPTH a directory is reported as FTW_DP after its contents, so rmdir finds it empty.
     Every other entry is unlinked. */
  return flag == FTW_DP ? rmdir(path) : unlink(path);
}

int test_hdfs_remove_tree(const char* local) {
  /* FTW_PHYS removes symbolic links themselves instead of following them. 16 limits the
     descriptors nftw holds open. */
  return nftw(local, remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : -1;
}

static int copy_file(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  /* The target is created or truncated with mode 0644. The loop ends at end of file, where read
     returns 0, or at the first error. A short write counts as failure. */
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int result = out < 0 ? -1 : 0;
  char buffer[1 << 16];
  ssize_t got;
  while (result == 0 && (got = read(in, buffer, sizeof buffer)) != 0) {
    if (got < 0 || write(out, buffer, (size_t)got) != got) result = -1;
  }
  if (out >= 0 && close(out) != 0) result = -1;
  close(in);
  return result;
}

/* Copies recursively, stopping at the first failure and leaving a partial tree. Non-directories,
   including symbolic links seen by lstat, are copied through open and read, which follow the link.
   Directories are created with mode 0755. */
int test_hdfs_copy_tree(const char* from, const char* to) {
  struct stat st;
  if (lstat(from, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) return copy_file(from, to);
  if (mkdir(to, 0755) != 0) return -1;
  DIR* dir = opendir(from);
  if (dir == NULL) return -1;
  int result = 0;
  struct dirent* entry;
  while (result == 0 && (entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    char* source = test_hdfs_format("%s/%s", from, entry->d_name);
    char* target = test_hdfs_format("%s/%s", to, entry->d_name);
    result = test_hdfs_copy_tree(source, target);
    free(source);
    free(target);
  }
  closedir(dir);
  return result;
}

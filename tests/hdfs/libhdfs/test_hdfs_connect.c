/* Connections and the file system's own figures. */
#define _GNU_SOURCE
#include "test_hdfs.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

/* An empty value counts as unset, so TEST_HDFS_HOST="" still yields "localhost". */
static const char* setting(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != NULL && *value != '\0' ? value : fallback;
}

/* The root must be an existing directory, otherwise EINVAL. The host must be "default" with port
   0, or the named host with its exact port, otherwise ECONNREFUSED. The port comes from strtol, so
   a non-numeric TEST_HDFS_PORT becomes 0. */
static hdfsFS connect_as(const char* host, tPort port, const char* user) {
  const char* root = getenv("TEST_HDFS_ROOT");
  const char* named_host = setting("TEST_HDFS_HOST", "localhost");
  const long named_port = strtol(setting("TEST_HDFS_PORT", "8020"), NULL, 10);
  struct stat st;
  if (root == NULL || stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
    errno = EINVAL;
    return NULL;
  }
  const int is_default = host != NULL && strcmp(host, "default") == 0 && port == 0;
  const int is_named = host != NULL && strcmp(host, named_host) == 0 && port == named_port;
  if (!is_default && !is_named) {
    errno = ECONNREFUSED;
    return NULL;
  }
  hdfsFS fs = calloc(1, sizeof *fs);
  fs->root = strdup(root);
  size_t length = strlen(fs->root);
  while (length > 1 && fs->root[length - 1] == '/') fs->root[--length] = '\0';
  fs->authority = test_hdfs_format("%s:%ld", named_host, named_port);
  /* The user is the one given, else $USER, else "hdfs". */
  fs->user = strdup(user != NULL ? user : setting("USER", "hdfs"));
  fs->working_directory = strdup("/");
  pthread_mutex_init(&fs->lock, NULL);
  return fs;
}

hdfsFS hdfsConnectAsUser(const char* host, tPort port, const char* user) {
  test_hdfs_trace("hdfsConnectAsUser %s %u %s", host ? host : "(null)", (unsigned)port,
                  user ? user : "(null)");
  return connect_as(host, port, user);
}

hdfsFS hdfsConnect(const char* host, tPort port) {
  test_hdfs_trace("hdfsConnect %s %u", host ? host : "(null)", (unsigned)port);
  return connect_as(host, port, NULL);
}

/* The record is freed before the fault switch is checked, so a faulted disconnect still releases
   everything and then returns -1 with EIO. */
int hdfsDisconnect(hdfsFS fs) {
  test_hdfs_trace("hdfsDisconnect");
  if (fs == NULL) {
    errno = EINVAL;
    return -1;
  }
  pthread_mutex_destroy(&fs->lock);
  free(fs->root);
  free(fs->authority);
  free(fs->user);
  free(fs->working_directory);
  free(fs);
  if (test_hdfs_fault("disconnect")) {
    errno = EIO;
    return -1;
  }
  return 0;
}

/* The lock keeps hdfsSetWorkingDirectory from freeing the string while it is read. The full name
   plus its NUL must fit in the buffer, otherwise the result is NULL with ERANGE and the buffer is
   left untouched. */
char* hdfsGetWorkingDirectory(hdfsFS fs, char* buffer, size_t buffer_size) {
  test_hdfs_trace("hdfsGetWorkingDirectory");
  pthread_mutex_lock(&fs->lock);
  char* name = test_hdfs_full_name(fs, fs->working_directory);
  pthread_mutex_unlock(&fs->lock);
  char* result = buffer;
  if (strlen(name) + 1 > buffer_size) {
    errno = ERANGE;
    result = NULL;
  } else {
    strcpy(buffer, name);
  }
  free(name);
  return result;
}

/* The path resolves against the current working directory. Nothing here checks that the directory
   exists. */
int hdfsSetWorkingDirectory(hdfsFS fs, const char* path) {
  test_hdfs_trace("hdfsSetWorkingDirectory %s", path ? path : "(null)");
  char* absolute = test_hdfs_absolute(fs, path);
  if (absolute == NULL) return -1;
  pthread_mutex_lock(&fs->lock);
  free(fs->working_directory);
  fs->working_directory = absolute;
  pthread_mutex_unlock(&fs->lock);
  return 0;
}

tOffset hdfsGetDefaultBlockSize(hdfsFS fs) {
  (void)fs;
  test_hdfs_trace("hdfsGetDefaultBlockSize");
  return TEST_HDFS_BLOCK_SIZE;
}

/* `used` counts total minus free blocks, times the fragment size. For example, 1000 blocks with
   400 free at 4096 bytes gives 600 * 4096 = 2457600. The result is -1 when statvfs fails. */
static tOffset volume_figure(hdfsFS fs, int used) {
  struct statvfs st;
  if (statvfs(fs->root, &st) != 0) return -1;
  fsblkcnt_t blocks = used ? st.f_blocks - st.f_bfree : st.f_blocks;
  return (tOffset)blocks * (tOffset)st.f_frsize;
}

tOffset hdfsGetCapacity(hdfsFS fs) {
  test_hdfs_trace("hdfsGetCapacity");
  return volume_figure(fs, 0);
}

tOffset hdfsGetUsed(hdfsFS fs) {
  test_hdfs_trace("hdfsGetUsed");
  return volume_figure(fs, 1);
}

/* The name space: path information, listings, directories, deletion,
 * renaming, copying, ownership, modes and times. */
#define _GNU_SOURCE
#include "test_hdfs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Looks up the user name for `uid` with the reentrant call and a stack buffer. When no entry is
   found, or the lookup fails, it falls back to the decimal id: uid 1234 with no passwd entry gives
   "1234". The caller owns the returned heap string; fill_info stores it in `owner`, and
   hdfsFileInfo's owner must later be freed. */
static char* user_name(uid_t uid) {
  struct passwd pw, *found = NULL;
  char buffer[4096];
  getpwuid_r(uid, &pw, buffer, sizeof buffer, &found);
  return found ? strdup(found->pw_name) : test_hdfs_format("%u", (unsigned)uid);
}

/* Same lookup and fallback as user_name, for groups: an unknown gid 50 becomes "50". The result is
   heap memory owned by the caller. */
static char* group_name(gid_t gid) {
  struct group gr, *found = NULL;
  char buffer[4096];
  getgrgid_r(gid, &gr, buffer, sizeof buffer, &found);
  return found ? strdup(found->gr_name) : test_hdfs_format("%u", (unsigned)gid);
}

/* Fills `info` for the normalised absolute path; 0, or -1 when missing. */
static int fill_info(hdfsFS fs, const char* absolute, hdfsFileInfo* info) {
  /* stat follows symbolic links, so a link reports its target. The mapped local path is freed
     before the early return, so the missing case allocates nothing that needs freeing. */
  char* local = test_hdfs_local(fs, absolute);
  struct stat st;
  int found = stat(local, &st) == 0;
  free(local);
  if (!found) return -1;
  /* Directories report size, replication and block size as 0. Regular files report their byte
     size, replication 1 and the fixed test block size. */
  const int directory = S_ISDIR(st.st_mode);
  info->kind = directory ? HDFS_KIND_DIRECTORY : HDFS_KIND_FILE;
  /* name, owner and group are separate heap strings. Every caller must free all three, directly as
     hdfsChown does or through hdfsFreeFileInfo. */
  info->name = test_hdfs_full_name(fs, absolute);
  info->last_modified = st.st_mtime;
  info->size = directory ? 0 : st.st_size;
  info->replication = directory ? 0 : 1;
  info->block_size = directory ? 0 : TEST_HDFS_BLOCK_SIZE;
  info->owner = user_name(st.st_uid);
  info->group = group_name(st.st_gid);
  /* Only the low twelve mode bits are kept, dropping the file-type bits: st_mode 0100644 becomes
     0644. */
  info->permissions = (short)(st.st_mode & 07777);
  info->last_access = st.st_atime;
  return 0;
}

/* qsort comparator for an array of char*. Each argument points at an element, hence the double
   dereference before strcmp. */
static int by_name(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

/* Returns 0 when the mapped local path can be stat'ed and -1 otherwise. A null path also gives -1,
   because test_hdfs_local_of returns NULL for it. */
int hdfsExists(hdfsFS fs, const char* path) {
  test_hdfs_trace("hdfsExists %s", path ? path : "(null)");
  char* local = test_hdfs_local_of(fs, path);
  if (local == NULL) return -1;
  struct stat st;
  int result = stat(local, &st) == 0 ? 0 : -1;
  free(local);
  return result;
}

hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path) {
  test_hdfs_trace("hdfsGetPathInfo %s", path ? path : "(null)");
  char* absolute = test_hdfs_absolute(fs, path);
  if (absolute == NULL) return NULL;
  hdfsFileInfo* info = calloc(1, sizeof *info);
  /* fill_info allocates its strings only on success, so freeing the bare struct is enough when the
     path is missing. */
  if (fill_info(fs, absolute, info) != 0) {
    free(info);
    info = NULL;
    errno = ENOENT;
  }
  free(absolute);
  return info;
}

/* A directory lists its entries sorted by name; a file lists itself; an
 * empty directory gives a null array with a count of 0 and errno 0. */
hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* count) {
  test_hdfs_trace("hdfsListDirectory %s", path ? path : "(null)");
  *count = 0;
  char* absolute = test_hdfs_absolute(fs, path);
  if (absolute == NULL) return NULL;
  char* local = test_hdfs_local(fs, absolute);
  hdfsFileInfo* infos = NULL;
  struct stat st;
  if (stat(local, &st) != 0) {
    errno = ENOENT;
  } else if (!S_ISDIR(st.st_mode)) {
    /* A non-directory lists as a one-element array. If fill_info fails, count stays 0 and the
       array is released further down. */
    infos = calloc(1, sizeof *infos);
    if (fill_info(fs, absolute, infos) == 0) *count = 1;
  } else {
    DIR* dir = opendir(local);
    char** names = NULL;
    size_t n = 0;
    struct dirent* entry;
    /* If opendir fails, `dir` is NULL and the loop never runs, so the directory lists as empty.
       "." and ".." are never listed. */
    while (dir != NULL && (entry = readdir(dir)) != NULL) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
      names = realloc(names, (n + 1) * sizeof *names);
      names[n++] = strdup(entry->d_name);
    }
    if (dir != NULL) closedir(dir);
    /* readdir order is unspecified, so names are sorted with strcmp to give callers a stable
       byte-wise order. */
    if (n > 1) qsort(names, n, sizeof *names, by_name);
    if (n > 0) infos = calloc(n, sizeof *infos);
    for (size_t i = 0; i < n; ++i) {
      /* The root gets no extra separator: "/" with "a" gives "/a", while "/d" with "a" gives
         "/d/a". */
      char* child = test_hdfs_format("%s%s%s", absolute, strcmp(absolute, "/") ? "/" : "",
                                     names[i]);
      /* An entry that disappears between readdir and stat is skipped. Entries are packed from
         index 0 and only successes are counted, so the array can hold more slots than `count`. */
      if (fill_info(fs, child, &infos[*count]) == 0) ++*count;
      free(child);
      free(names[i]);
    }
    free(names);
    /* errno is cleared so a caller seeing NULL with count 0 can tell an empty directory from a
       missing path, which sets ENOENT. */
    errno = 0;
  }
  /* An array with no filled entry is freed, so callers never receive a non-null array together
     with a count of 0. */
  if (infos != NULL && *count == 0) {
    free(infos);
    infos = NULL;
  }
  free(local);
  free(absolute);
  return infos;
}

/* Frees the three strings of the first `count` entries, then the array itself. `count` must match
   the number of filled entries. */
void hdfsFreeFileInfo(hdfsFileInfo* infos, int count) {
  test_hdfs_trace("hdfsFreeFileInfo %d", count);
  if (infos == NULL) return;
  for (int i = 0; i < count; ++i) {
    free(infos[i].name);
    free(infos[i].owner);
    free(infos[i].group);
  }
  free(infos);
}

int hdfsCreateDirectory(hdfsFS fs, const char* path) {
  test_hdfs_trace("hdfsCreateDirectory %s", path ? path : "(null)");
  char* local = test_hdfs_local_of(fs, path);
  if (local == NULL) return -1;
  /* Missing parent directories are created as well, like mkdir -p. */
  int result = test_hdfs_make_directories(local);
  free(local);
  return result;
}

int hdfsDelete(hdfsFS fs, const char* path, int recursive) {
  test_hdfs_trace("hdfsDelete %s %d", path ? path : "(null)", recursive);
  char* absolute = test_hdfs_absolute(fs, path);
  if (absolute == NULL) return -1;
  char* local = test_hdfs_local(fs, absolute);
  struct stat st;
  int result = -1;
  /* The root is refused with EPERM before anything else is examined. */
  if (strcmp(absolute, "/") == 0) {
    errno = EPERM; /* the root stays */
  } else if (lstat(local, &st) != 0) {
    errno = ENOENT;
  } else if (!S_ISDIR(st.st_mode)) {
    result = unlink(local);
  } else if (recursive) {
    result = test_hdfs_remove_tree(local);
  } else {
    result = rmdir(local); /* fails on a directory that is not empty */
  }
  free(local);
  free(absolute);
  /* Any nonzero result from unlink, rmdir or the tree removal is reported as -1. */
  return result == 0 ? 0 : -1;
}

int hdfsRename(hdfsFS fs, const char* old_path, const char* new_path) {
  test_hdfs_trace("hdfsRename %s %s", old_path ? old_path : "(null)",
                  new_path ? new_path : "(null)");
  char* from = test_hdfs_local_of(fs, old_path);
  char* to = test_hdfs_local_of(fs, new_path);
  struct stat st;
  int result = -1;
  /* A null path on either side, or a missing source, is reported as ENOENT. */
  if (from == NULL || to == NULL || lstat(from, &st) != 0) {
    errno = ENOENT;
  } else if (lstat(to, &st) == 0) {
    errno = EEXIST; /* never replaces */
  } else {
    result = rename(from, to) == 0 ? 0 : -1;
  }
  free(from);
  free(to);
  return result;
}

/* Shared by hdfsCopy and hdfsMove. Each path is resolved against its own file system's root and
   working directory, so the two may live under different local roots. */
static int copy_between(hdfsFS source_fs, const char* source, hdfsFS destination_fs,
                        const char* destination) {
  char* from = test_hdfs_local_of(source_fs, source);
  char* to = test_hdfs_local_of(destination_fs, destination);
  struct stat st;
  int result = -1;
  size_t from_length = from ? strlen(from) : 0;
  if (from == NULL || to == NULL || lstat(from, &st) != 0) {
    errno = ENOENT;
  } else if (lstat(to, &st) == 0) {
    errno = EEXIST;
  } else if (strncmp(to, from, from_length) == 0 && to[from_length] == '/') {
    errno = EINVAL; /* into itself */
  } else {
    result = test_hdfs_copy_tree(from, to);
  }
  free(from);
  free(to);
  return result;
}

int hdfsCopy(hdfsFS source_fs, const char* source, hdfsFS destination_fs,
             const char* destination) {
  test_hdfs_trace("hdfsCopy %s %s", source ? source : "(null)",
                  destination ? destination : "(null)");
  return copy_between(source_fs, source, destination_fs, destination);
}

int hdfsMove(hdfsFS source_fs, const char* source, hdfsFS destination_fs,
             const char* destination) {
  test_hdfs_trace("hdfsMove %s %s", source ? source : "(null)",
                  destination ? destination : "(null)");
  /* A move is a copy followed by recursive removal of the source. If the copy fails, the source is
     untouched. If the removal fails, -1 is returned while the copy remains. */
  if (copy_between(source_fs, source, destination_fs, destination) != 0) return -1;
  char* from = test_hdfs_local_of(source_fs, source);
  int result = test_hdfs_remove_tree(from);
  free(from);
  return result;
}

int hdfsSetReplication(hdfsFS fs, const char* path, int16_t replication) {
  test_hdfs_trace("hdfsSetReplication %s %d", path ? path : "(null)", (int)replication);
  char* local = test_hdfs_local_of(fs, path);
  struct stat st;
  /* Nothing is stored. The call succeeds only for an existing regular file and a positive factor,
     and every refusal, including a missing path, sets EINVAL. */
  int result = local != NULL && stat(local, &st) == 0 && S_ISREG(st.st_mode) && replication > 0
                   ? 0
                   : -1;
  if (result != 0) errno = EINVAL;
  free(local);
  return result;
}

char*** hdfsGetHosts(hdfsFS fs, const char* path, tOffset start, tOffset length) {
  test_hdfs_trace("hdfsGetHosts %s %lld %lld", path ? path : "(null)", (long long)start,
                  (long long)length);
  char* local = test_hdfs_local_of(fs, path);
  struct stat st;
  int found = local != NULL && stat(local, &st) == 0 && S_ISREG(st.st_mode);
  free(local);
  if (!found || start < 0 || length < 0) {
    errno = found ? EINVAL : ENOENT;
    return NULL;
  }
  /* The range is clamped to the file size. With block size B, start 0, length B+1 and a file of at
     least B+1 bytes, end is B+1 and first is 0, so blocks = B/B - 0 + 1 = 2. An empty range, or a
     start at or past the end of the file, gives 0 blocks. */
  tOffset end = start + length < st.st_size ? start + length : st.st_size;
  tOffset first = start / TEST_HDFS_BLOCK_SIZE;
  tOffset blocks = end > start ? (end - 1) / TEST_HDFS_BLOCK_SIZE - first + 1 : 0;
  /* The outer array has one extra slot as its NULL terminator. Each block gets a two-slot array
     holding a single "localhost" and its NULL terminator, which is the layout hdfsFreeHosts walks. */
  char*** hosts = calloc((size_t)blocks + 1, sizeof *hosts);
  for (tOffset b = 0; b < blocks; ++b) {
    hosts[b] = calloc(2, sizeof **hosts);
    hosts[b][0] = strdup("localhost");
  }
  return hosts;
}

void hdfsFreeHosts(char*** hosts) {
  test_hdfs_trace("hdfsFreeHosts");
  if (hosts == NULL) return;
  /* Stops at the outer NULL sentinel. Each inner host list is freed up to its own NULL. */
  for (char*** block = hosts; *block != NULL; ++block) {
    for (char** host = *block; *host != NULL; ++host) free(*host);
    free(*block);
  }
  free(hosts);
}

/* Ownership cannot change here: only a request that keeps the current
 * owner and group succeeds. */
int hdfsChown(hdfsFS fs, const char* path, const char* owner, const char* group) {
  test_hdfs_trace("hdfsChown %s", path ? path : "(null)");
  char* absolute = test_hdfs_absolute(fs, path);
  if (absolute == NULL) return -1;
  hdfsFileInfo info;
  int result = fill_info(fs, absolute, &info);
  if (result != 0) {
    errno = ENOENT;
  } else {
    /* A null owner or group is not compared. Any name other than the current one is refused with
       EPERM. */
    if ((owner && strcmp(owner, info.owner) != 0) || (group && strcmp(group, info.group) != 0)) {
      errno = EPERM;
      result = -1;
    }
    free(info.name);
    free(info.owner);
    free(info.group);
  }
  free(absolute);
  return result;
}

int hdfsChmod(hdfsFS fs, const char* path, short mode) {
  test_hdfs_trace("hdfsChmod %s %o", path ? path : "(null)", (unsigned)mode);
  char* local = test_hdfs_local_of(fs, path);
  if (local == NULL) return -1;
  /* The mode is masked to the permission, setuid, setgid and sticky bits before chmod. */
  int result = chmod(local, (mode_t)mode & 07777) == 0 ? 0 : -1;
  free(local);
  return result;
}

#ifndef TEST_HDFS_NO_UTIME
int hdfsUtime(hdfsFS fs, const char* path, tTime modified, tTime accessed) {
  test_hdfs_trace("hdfsUtime %s %lld %lld", path ? path : "(null)", (long long)modified,
                  (long long)accessed);
  char* local = test_hdfs_local_of(fs, path);
  if (local == NULL) return -1;
  /* utimensat expects the access time first and the modification time second. Seconds only; a
     value of -1 uses UTIME_OMIT to leave that time unchanged. */
  struct timespec times[2] = {{accessed, 0}, {modified, 0}};
  if (accessed == -1) times[0].tv_nsec = UTIME_OMIT;
  if (modified == -1) times[1].tv_nsec = UTIME_OMIT;
  /* Flags 0 means symbolic links are followed. */
  int result = utimensat(AT_FDCWD, local, times, 0) == 0 ? 0 : -1;
  free(local);
  return result;
}
#endif

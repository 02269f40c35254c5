#ifndef ORVANE_FILEIO_HDFS_C_API_H
#define ORVANE_FILEIO_HDFS_C_API_H

/* The public C interface of the HDFS client library, declared here by this
 * project: the program binds the library at run time by these names and
 * never links or includes it. Every function returns 0 for success where it
 * returns an int status, and -1 (or a null pointer) for failure with errno
 * set. Files are opened with the open(2) flags O_RDONLY or O_WRONLY
 * (O_WRONLY | O_APPEND to append). */

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tSize;    /* byte counts of one read or write */
typedef int64_t tOffset;  /* file offsets and sizes */
typedef time_t tTime;     /* seconds since 1970 */
typedef uint16_t tPort;

/* Opaque handles of a connected file system and of an open file. */
typedef struct hdfs_filesystem_record* hdfsFS;
typedef struct hdfs_file_record* hdfsFile;

typedef enum { HDFS_KIND_FILE = 'F', HDFS_KIND_DIRECTORY = 'D' } tObjectKind;

/* One path's information. The library allocates the name, owner and group;
 * hdfsFreeFileInfo frees them with the record array. */
typedef struct {
  tObjectKind kind;
  char* name; /* full name, "hdfs://host:port/path" */
  tTime last_modified;
  tOffset size;
  short replication;
  tOffset block_size;
  char* owner;
  char* group;
  short permissions;
  tTime last_access;
} hdfsFileInfo;

hdfsFS hdfsConnectAsUser(const char* host, tPort port, const char* user);
hdfsFS hdfsConnect(const char* host, tPort port);
int hdfsDisconnect(hdfsFS fs);

hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int buffer_size,
                      short replication, tSize block_size);
int hdfsCloseFile(hdfsFS fs, hdfsFile file);
int hdfsExists(hdfsFS fs, const char* path);
int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset position);
tOffset hdfsTell(hdfsFS fs, hdfsFile file);
tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length);
tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length);
tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length);
int hdfsFlush(hdfsFS fs, hdfsFile file);
int hdfsAvailable(hdfsFS fs, hdfsFile file);

int hdfsCopy(hdfsFS source_fs, const char* source, hdfsFS destination_fs,
             const char* destination);
int hdfsMove(hdfsFS source_fs, const char* source, hdfsFS destination_fs,
             const char* destination);
int hdfsDelete(hdfsFS fs, const char* path, int recursive);
int hdfsRename(hdfsFS fs, const char* old_path, const char* new_path);
char* hdfsGetWorkingDirectory(hdfsFS fs, char* buffer, size_t buffer_size);
int hdfsSetWorkingDirectory(hdfsFS fs, const char* path);
int hdfsCreateDirectory(hdfsFS fs, const char* path);
int hdfsSetReplication(hdfsFS fs, const char* path, int16_t replication);

hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* count);
hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path);
void hdfsFreeFileInfo(hdfsFileInfo* infos, int count);

/* For each block of [start, start + length): a null-terminated list of the
 * hosts holding it; the outer list ends with a null pointer too. */
char*** hdfsGetHosts(hdfsFS fs, const char* path, tOffset start, tOffset length);
void hdfsFreeHosts(char*** hosts);

tOffset hdfsGetDefaultBlockSize(hdfsFS fs);
tOffset hdfsGetCapacity(hdfsFS fs);
tOffset hdfsGetUsed(hdfsFS fs);

int hdfsChown(hdfsFS fs, const char* path, const char* owner, const char* group);
int hdfsChmod(hdfsFS fs, const char* path, short mode);
/* A time of -1 leaves that time unchanged. */
int hdfsUtime(hdfsFS fs, const char* path, tTime modified, tTime accessed);

#ifdef __cplusplus
}
#endif

#endif

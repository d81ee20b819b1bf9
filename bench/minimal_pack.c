/* The least a pack through a compiler program does, as a plain C program:
 * the base of the external route's row in bench/run.sh.
 *
 * usage: minimal_pack WORKSPACE COMPILER JOBS
 *
 * 1. Walks WORKSPACE/source and copies each file whose name ends in ".lua"
 *    and does not contain "default_ini.lua" in any case to the same place
 *    under WORKSPACE/data (folders made as needed), with copy_file_range.
 * 2. Walks WORKSPACE/data and lists each ".lua" file that does not begin
 *    with ESC L u a P (the copies and the files only in data/).
 * 3. Starts `COMPILER -o FILE FILE` for each listed file with posix_spawn,
 *    at most JOBS at once, and waits for them with waitpid.
 * No progress, no checks of the compiler's output, no error messages beyond
 * a count: exits with 1 when anything failed. Not a test. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static int failures;
static char** list;
static size_t listed, capacity;

static int is_script(const char* name) {
  size_t n = strlen(name);
  return n >= 4 && strcmp(name + n - 4, ".lua") == 0;
}

static int is_settings(const char* name) { return strcasestr(name, "default_ini.lua") != NULL; }

static void copy_file(const char* from, const char* to) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) { ++failures; return; }
  int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) { ++failures; close(in); return; }
  for (;;) {
    ssize_t n = copy_file_range(in, NULL, out, NULL, 1 << 30, 0);
    if (n < 0) { ++failures; break; }
    if (n == 0) break;
  }
  close(in);
  close(out);
}

/* mkdir -p */
static int make_folders(const char* path) {
  if (mkdir(path, 0755) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return -1;
  char parent[4096];
  snprintf(parent, sizeof parent, "%s", path);
  char* slash = strrchr(parent, '/');
  if (!slash) return -1;
  *slash = 0;
  if (make_folders(parent) != 0) return -1;
  return mkdir(path, 0755) == 0 || errno == EEXIST ? 0 : -1;
}

/* Mirrors the folder `from` (below source/) into `to` (below data/). */
static void mirror(const char* from, const char* to) {
  DIR* dir = opendir(from);
  if (!dir) { ++failures; return; }
  int made = 0;
  struct dirent* e;
  char source[4096], target[4096];
  while ((e = readdir(dir))) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    snprintf(source, sizeof source, "%s/%s", from, e->d_name);
    snprintf(target, sizeof target, "%s/%s", to, e->d_name);
    int type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (lstat(source, &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      mirror(source, target);
    } else if (type == DT_REG && is_script(e->d_name) && !is_settings(e->d_name)) {
      if (!made) {
        if (make_folders(to) != 0) { ++failures; break; }
        made = 1;
      }
      copy_file(source, target);
    }
  }
  closedir(dir);
}

static void add(const char* path) {
  if (listed == capacity) {
    capacity = capacity ? 2 * capacity : 1024;
    list = realloc(list, capacity * sizeof *list);
    if (!list) abort();
  }
  list[listed++] = strdup(path);
}

/* Lists the scripts of `folder` (below data/) that are not chunks yet. */
static void find_uncompiled(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) { ++failures; return; }
  struct dirent* e;
  char path[4096];
  while ((e = readdir(dir))) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
    int type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (lstat(path, &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      find_uncompiled(path);
    } else if (type == DT_REG && is_script(e->d_name)) {
      char head[5];
      int fd = openat(dirfd(dir), e->d_name, O_RDONLY | O_CLOEXEC);
      if (fd < 0) { ++failures; continue; }
      ssize_t n = read(fd, head, sizeof head);
      close(fd);
      if (n != 5 || memcmp(head, "\x1bLuaP", 5) != 0) add(path);
    }
  }
  closedir(dir);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: minimal_pack WORKSPACE COMPILER JOBS\n");
    return 2;
  }
  if (chdir(argv[1]) != 0) { perror(argv[1]); return 1; }
  char* compiler = argv[2];
  int jobs = atoi(argv[3]);
  if (jobs < 1) jobs = 1;

  mirror("source", "data");
  find_uncompiled("data");

  int running = 0;
  for (size_t i = 0; i < listed || running > 0;) {
    if (i < listed && running < jobs) {
      char* args[] = {compiler, "-o", list[i], list[i], NULL};
      pid_t pid;
      if (posix_spawn(&pid, compiler, NULL, NULL, args, environ) != 0) ++failures;
      else ++running;
      ++i;
      continue;
    }
    int status;
    if (waitpid(-1, &status, 0) < 0) break;
    --running;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  if (failures) fprintf(stderr, "minimal_pack: %d failures\n", failures);
  return failures ? 1 : 0;
}

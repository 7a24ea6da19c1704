/* Wall time of two programs over interleaved runs: A, B, A, B, ... each with
 * standard input from the same file, standard output to /dev/null, in the
 * current directory. Interleaving spreads any drift of the machine over both.
 * Prints the median and mean of each and the ratio of the medians (A / B).
 * Usage: walltime RUNS INPUT A B */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double run_once(const char* program, const char* input) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  char* const args[] = {(char*)program, 0};
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  int status = 0;
  if (posix_spawn(&pid, program, &files, 0, args, environ) != 0 || waitpid(pid, &status, 0) < 0 ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "walltime: %s failed\n", program);
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  posix_spawn_file_actions_destroy(&files);
  return (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
}

static int by_value(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static void summary(const char* name, double* t, int n, double* median) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += t[i];
  qsort(t, (size_t)n, sizeof *t, by_value);
  *median = t[n / 2];
  printf("  %-12s median %7.1f us  mean %7.1f us  (%d runs)\n", name, *median, sum / n, n);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: walltime RUNS INPUT A B\n");
    return 2;
  }
  int runs = atoi(argv[1]);
  if (runs < 1) return 2;
  double* a = malloc(sizeof(double) * (size_t)runs);
  double* b = malloc(sizeof(double) * (size_t)runs);
  if (!a || !b) return 1;
  for (int i = 0; i < 20; ++i) { /* warm the page cache and the binaries */
    run_once(argv[3], argv[2]);
    run_once(argv[4], argv[2]);
  }
  for (int i = 0; i < runs; ++i) {
    a[i] = run_once(argv[3], argv[2]);
    b[i] = run_once(argv[4], argv[2]);
  }
  double ma, mb;
  const char* na = strrchr(argv[3], '/') ? strrchr(argv[3], '/') + 1 : argv[3];
  const char* nb = strrchr(argv[4], '/') ? strrchr(argv[4], '/') + 1 : argv[4];
  summary(na, a, runs, &ma);
  summary(nb, b, runs, &mb);
  printf("  wall-time ratio (median %s / median %s): %.3f\n", na, nb, ma / mb);
  return 0;
}

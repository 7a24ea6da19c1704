/* The floor of dmgratio-batch's I/O: reads a list of paths, one a line, and
 * only opens, reads whole and closes each file. Prints the files read. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* list = fopen(argv[1], "r");
  if (list == NULL) return 2;
  char path[4096];
  char chunk[65536];
  long files = 0;
  long long bytes = 0;
  while (fgets(path, sizeof path, list) != NULL) {
    path[strcspn(path, "\n")] = '\0';
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) bytes += got;
    close(fd);
    ++files;
  }
  printf("%ld files, %lld bytes\n", files, bytes);
  return 0;
}

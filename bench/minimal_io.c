/* The floor a run's process cannot go below: only the I/O of a run, with no
 * reading rules, no arithmetic and no formatting. Reads the quoted name
 * line, reads the whole data file, writes a log of the same line count and
 * lengths as a run over N storeys, and writes the result line. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static char name[4096];
static char data[1 << 16];
static char log_text[32768];

static int add_line(int used, int fields) {
  log_text[used++] = ' ';
  for (int f = 0; f < fields; ++f) {
    memcpy(log_text + used, "  0.1000000E+00", 15);
    used += 15;
  }
  log_text[used++] = '\r';
  log_text[used++] = '\n';
  return used;
}

static int add_group(int used, int values) {
  for (; values > 5; values -= 5) used = add_line(used, 5);
  return add_line(used, values);
}

int main(void) {
  ssize_t got = read(0, name, sizeof name - 1);
  if (got <= 0) return 1;
  name[got] = '\0';
  char* first = strchr(name, '\'');
  char* last = first ? strchr(first + 1, '\'') : 0;
  if (!last) return 1;
  *last = '\0';

  int fd = open(first + 1, O_RDONLY);
  if (fd < 0) return 1;
  ssize_t size = read(fd, data, sizeof data);
  close(fd);
  if (size <= 0) return 1;
  int n = 0;
  for (const char* p = data; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');

  int used = 0;
  for (int k = 0; k < 4; ++k) used = add_group(used, 9);
  used = add_group(used, n);
  used = add_group(used, 9);
  for (int j = 0; j < n; ++j) used = add_group(used, 9);
  int log = open("LOG08", O_RDWR | O_CREAT, 0666);
  if (log < 0 || write(log, log_text, (size_t)used) != used) return 1;
  ftruncate(log, used);
  close(log);

  static const char result[] = "       0.2533333\r\n";
  return write(1, result, sizeof result - 1) == (ssize_t)(sizeof result - 1) ? 0 : 1;
}

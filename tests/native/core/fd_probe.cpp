// Writes the numbers of its open descriptors, one a line, to the file named by
// its first argument (opened only after the scan, so it is not counted).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string found;
  for (int fd = 0; fd < 4096; ++fd)
    if (::fcntl(fd, F_GETFD) != -1) found += std::to_string(fd) + "\n";
  const std::string tmp = std::string(argv[1]) + ".tmp";
  FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) return 1;
  std::fputs(found.c_str(), out);
  std::fclose(out);
  return std::rename(tmp.c_str(), argv[1]) == 0 ? 0 : 1;
}

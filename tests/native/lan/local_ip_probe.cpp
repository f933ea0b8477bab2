// Prints what get_local_ip answers in the network namespace it runs in.
#include <cstdio>

#include "commands/lan_client.h"

int main() {
  auto r = nb::commands::get_local_ip();
  if (r) std::printf("OK %s\n", r->get<std::string>().c_str());
  else std::printf("ERR %s\n", r.error().c_str());
  return 0;
}

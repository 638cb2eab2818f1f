// non_dumpable: makes itself non-dumpable, as a program that guards its memory does (the other
// processes of its user can then no longer read its descriptors), and waits until it is killed.
#include <sys/prctl.h>
#include <unistd.h>

int main() {
  if (::prctl(PR_SET_DUMPABLE, 0) != 0) return 1;
  for (;;) ::pause();
}

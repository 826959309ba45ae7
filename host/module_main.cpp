// The main of every WebAssembly module (the page's, the language server's,
// the debug adapter's), which runs once when the module starts: the folder
// /work of the module's file system, where the hosts keep the source, the
// object file and the input they hand to the compiler and the simulator.
// The file system starts with a umask that would leave a new a.obj
// unreadable.
#include <sys/stat.h>

int main() {
  ::umask(022);
  ::mkdir("/work", 0777);
  return 0;
}

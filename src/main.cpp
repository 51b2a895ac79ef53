// The desktop executable: everything happens in the shell's run.
#include "shell/desktop/shell.hpp"

int main(int argc, char** argv) { return lanternix::shell::desktop::run(argc, argv); }

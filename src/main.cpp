// The desktop executable: everything happens in the shell's run.
#include "platform/desktop/shell.hpp"

int main(int argc, char** argv) { return lanternix::platform::desktop::run(argc, argv); }

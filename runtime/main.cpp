// The process entry: the program's command_main ends the process itself;
// should it return, the process fails with the status "main".
#include "portrt/process.h"

int main(int argc, char **argv)
{
    command_main(argc, argv);
    exit_with_status("main");
}

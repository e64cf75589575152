// Placeholder driver; replaced by the real cursor and driver.
#include "command.h"
#include "portrt/process.h"

ArgCursor arg_cursor;

int command_main(int, char **)
{
    exit_with_status("usage");
}

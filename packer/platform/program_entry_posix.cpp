// The packer's entry on POSIX: the command line is UTF-8 already.
#include <locale.h>

#include "process.h"

int main(int argc, char** argv) {
    // The case rules of file names (upperCaseUnit) need a table of all of Unicode.
    setlocale(LC_CTYPE, "C.UTF-8");
    return packerMain(argc, argv);
}

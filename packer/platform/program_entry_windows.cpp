// The packer's entry on Windows: the wide command line, converted to the
// UTF-8 that the packer works in, so that any file name reaches it intact.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>
#include <vector>

#include "process.h"
#include "windows_text.h"

namespace {

// The console's output code page before the run, given back at its end.
UINT consoleCodePage = 0;

void restoreConsoleCodePage() { SetConsoleOutputCP(consoleCodePage); }

}  // namespace

int wmain(int argc, wchar_t** wideArguments) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) arguments.push_back(utf8Text(wideArguments[i], wcslen(wideArguments[i])));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The packer's messages and listings are UTF-8 with "\n" line ends, the
    // same bytes as on POSIX: no text-mode translation on the way out, and
    // a console shows them as UTF-8 for the run.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    consoleCodePage = GetConsoleOutputCP();
    if (consoleCodePage && SetConsoleOutputCP(CP_UTF8)) atexit(restoreConsoleCodePage);
    return packerMain(argc, argv.data());
}

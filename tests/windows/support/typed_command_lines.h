// Command lines as a user types them after the program, for the tests that
// hand one to an application through a start and compare what it receives
// with a direct start of a program of the same C runtime: empty arguments,
// quotes of every kind (doubled inside quotes, unbalanced to the end),
// backslashes before quotes and at the end, wildcards, blanks and tabs,
// text outside ASCII. A split of the launcher's own or a re-quoting could
// differ from the C runtime's on any of them.
#pragma once

#include <string>

#include "process_run.h"

inline const wchar_t* const typedCommandLines[] = {
    L"alpha \"two words\" \"C:\\my dir\\\\\" C:\\dir\\",
    L"a \"\" b",
    L"\"\" \"\" \"\"",
    L"\"a\"\"b c\" \"say \\\"hi\\\"\" a\\\\\\\"b",
    L"\"a\"\"b c\"",
    L"\"a\"\"\" b",
    L"\"\"\"\" x \"\"\"\"\"\"",
    L"\"a\"b\"c d\"e",
    L"\"unbalanced quote \\ to the end",
    L"mid\"dle open",
    L"C:\\dir\\ \"C:\\my dir\\\\\" trail\\\\ \"odd\\\"",
    L"a\\\"b \\\\\"c d\\\\\" \\\\\\\"e \\\"\\\"",
    L"*.txt \"*.txt\" ?.dat plain",
    L"\"*.txt\" *.txt \"a\"*.dat ?.txt",
    L"caf\u00e9 \"\u4e2d\u6587 \u6587\" \U0001F600",
    L"a  \t  b\t\tc   ",
    L"\"\" a \"\" \"\"",
    L"\"\"",
    L"",
};

// A fresh scratch directory with the files that the lines' wildcards match
// (a.txt, b.txt, c.dat): the current directory of both starts.
inline std::wstring typedLineDirectory(const wchar_t* name) {
    std::wstring directory = freshScratchDirectory(name);
    for (const wchar_t* file : {L"a.txt", L"b.txt", L"c.dat"}) writeWholeFile(directory + L"\\" + file, "x");
    return directory;
}

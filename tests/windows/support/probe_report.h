// The report format of the programs that say what they received (the probe
// application, self-spawned test children): one "key hex" line per value,
// the value's UTF-16 units as four hex digits each, so that every unit,
// blanks, quotes and surrogates included, survives the round trip exactly.
#pragma once

#include <stdio.h>
#include <wchar.h>

#include <string>
#include <vector>

inline std::string hexOfWide(const wchar_t* text) {
    std::string hex;
    char unit[8];
    for (; *text; ++text) {
        snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(static_cast<unsigned short>(*text)));
        hex += unit;
    }
    return hex;
}

// Writes one report line and flushes it, so that a process ended from
// outside has written everything it reported.
inline void reportLine(const char* key, const wchar_t* value) {
    printf("%s %s\n", key, hexOfWide(value).c_str());
    fflush(stdout);
}

inline std::wstring wideOfHex(const std::string& hex) {
    std::wstring text;
    for (size_t i = 0; i + 4 <= hex.size(); i += 4) text += wchar_t(std::stoul(hex.substr(i, 4), nullptr, 16));
    return text;
}

struct ReportLine {
    std::string key;
    std::wstring value;
};

// The lines of output in order, each without its CR LF or LF.
inline std::vector<std::string> linesOf(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Lines of a report in order; lines that are no report lines are skipped.
inline std::vector<ReportLine> parseReport(const std::string& output) {
    std::vector<ReportLine> lines;
    for (const std::string& line : linesOf(output)) {
        size_t blank = line.rfind(' ');
        if (blank != std::string::npos && line.find_first_not_of("0123456789abcdef", blank + 1) == std::string::npos &&
            (line.size() - blank - 1) % 4 == 0) {
            lines.push_back({line.substr(0, blank), wideOfHex(line.substr(blank + 1))});
        }
    }
    return lines;
}

// Every value reported under key, in order.
inline std::vector<std::wstring> valuesOf(const std::vector<ReportLine>& lines, const std::string& key) {
    std::vector<std::wstring> values;
    for (const ReportLine& line : lines)
        if (line.key == key) values.push_back(line.value);
    return values;
}

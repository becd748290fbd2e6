#include "entry_name_rules.h"

namespace {

struct DeviceName {
    const char16_t* units;
    const char* text;
};

// Windows opens these as devices in any folder and with any extension; the
// superscript digits count as digits there.
const DeviceName deviceNames[] = {
    {u"CON", "CON"},       {u"PRN", "PRN"},       {u"AUX", "AUX"},         {u"NUL", "NUL"},
    {u"COM1", "COM1"},     {u"COM2", "COM2"},     {u"COM3", "COM3"},       {u"COM4", "COM4"},
    {u"COM5", "COM5"},     {u"COM6", "COM6"},     {u"COM7", "COM7"},       {u"COM8", "COM8"},
    {u"COM9", "COM9"},     {u"LPT1", "LPT1"},     {u"LPT2", "LPT2"},       {u"LPT3", "LPT3"},
    {u"LPT4", "LPT4"},     {u"LPT5", "LPT5"},     {u"LPT6", "LPT6"},       {u"LPT7", "LPT7"},
    {u"LPT8", "LPT8"},     {u"LPT9", "LPT9"},     {u"COM\u00B9", "COM\u00B9"}, {u"COM\u00B2", "COM\u00B2"},
    {u"COM\u00B3", "COM\u00B3"}, {u"LPT\u00B9", "LPT\u00B9"}, {u"LPT\u00B2", "LPT\u00B2"},
    {u"LPT\u00B3", "LPT\u00B3"}, {u"CONIN$", "CONIN$"}, {u"CONOUT$", "CONOUT$"},
};

const char16_t reservedCharacters[] = u"/:*?\"<>|";

char16_t upperAscii(char16_t unit) {
    return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool isReserved(char16_t unit) {
    for (const char16_t* reserved = reservedCharacters; *reserved; ++reserved) {
        if (unit == *reserved) return true;
    }
    return false;
}

// The stem is what the system compares with the device names: the level up
// to its first dot, without the blanks before that dot ("nul .txt" is NUL).
const char* deviceOf(const char16_t* units, size_t count) {
    size_t stem = 0;
    while (stem < count && units[stem] != u'.') ++stem;
    while (stem > 0 && units[stem - 1] == u' ') --stem;
    for (const DeviceName& device : deviceNames) {
        size_t i = 0;
        while (i < stem && device.units[i] && upperAscii(units[i]) == device.units[i]) ++i;
        if (i == stem && !device.units[i]) return device.text;
    }
    return nullptr;
}

NameCheck fault(NameFault kind, size_t unit, const char* device = nullptr) {
    return NameCheck{kind, unit, device};
}

}  // namespace

NameCheck checkNameComponent(const char16_t* units, size_t count) {
    if (count == 0) return fault(nameFaultEmptyComponent, 0);
    bool dots = count <= 2 && units[0] == u'.' && units[count - 1] == u'.';
    if (dots) return fault(nameFaultDotComponent, 0);
    for (size_t i = 0; i < count; ++i) {
        if (units[i] < 0x20) return fault(nameFaultControlUnit, i);
        if (units[i] == u'\\') return fault(nameFaultBackslash, i);
        if (isReserved(units[i])) return fault(nameFaultReservedCharacter, i);
    }
    if (units[count - 1] == u'.') return fault(nameFaultTrailingDot, count - 1);
    if (units[count - 1] == u' ') return fault(nameFaultTrailingBlank, count - 1);
    if (const char* device = deviceOf(units, count)) return fault(nameFaultDeviceName, 0, device);
    return fault(nameFaultNone, 0);
}

NameCheck checkEntryName(const char16_t* units, size_t count) {
    size_t start = 0;
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && units[i] != u'\\') continue;
        NameCheck check = checkNameComponent(units + start, i - start);
        if (check.fault != nameFaultNone) {
            check.unit += start;
            return check;
        }
        start = i + 1;
    }
    return fault(nameFaultNone, 0);
}

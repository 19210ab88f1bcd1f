/*
 * Formats and parses the COM list's names, and orders device names so that the numbers inside them
 * compare by value.
 */
#include "core/PortNames.h"

#include <cctype>

std::string FormatPortName(int portNumber) {
    return "COM" + std::to_string(portNumber);
}

bool NaturalLess(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ie = i;
            size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            std::string_view na = a.substr(i, ie - i);
            std::string_view nb = b.substr(j, je - j);
            while (na.size() > 1 && na.front() == '0')
                na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0')
                nb.remove_prefix(1);
            // With leading zeros gone, a shorter run of digits is the smaller number, so "9" comes
            // before "10" without any conversion. Runs of equal length compare as text, and "007"
            // against "7" counts as equal, so the scan moves on.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When one string runs out, the one with fewer characters left is less, so "ttyUSB" comes
    // before "ttyUSB0". Equal remainders give false both ways.
    return a.size() - i < b.size() - j;
}

int ComNumber(std::string_view name) {
    if (name.size() <= 3 || (name.substr(0, 3) != "COM" && name.substr(0, 3) != "com")) return 0;
    int number = 0;
    for (char c : name.substr(3)) {
        // The check stops growth before overflow: a run stays at most 999999, and one digit more
        // gives 0. A non-digit such as "COM1x" also gives 0, and so does "COM0".
        if (!std::isdigit(static_cast<unsigned char>(c)) || number > 99999) return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

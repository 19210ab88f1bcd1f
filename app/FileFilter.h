#pragma once

#include <QString>
#include <QStringList>
#include <string_view>

// "CAS Key Files(*.bin)|*.bin|" as a Qt filter. Qt shows a filter's text as it is given and
// reads the patterns from its last parentheses, so a description that already ends with its
// pattern is given alone: "CAS Key Files(*.bin)", not "CAS Key Files(*.bin) (*.bin)".
inline QString QtFileFilter(std::string_view filter) {
    QStringList parts = QString::fromUtf8(filter.data(), static_cast<int>(filter.size()))
                            .split('|', Qt::SkipEmptyParts);
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString patterns = "(" + QString(parts[i + 1]).replace(';', ' ') + ")";
        filters << (parts[i].endsWith(patterns) ? parts[i] : parts[i] + " " + patterns);
    }
    return filters.join(";;");
}

#pragma once

// The logging catalogue: entries separated by ";" or line feeds, each "name,mark,stamp".

#include <QString>
#include <QStringList>

namespace session {

namespace logging_catalogue {

// The entries, trimmed, empty ones dropped.
QStringList Entries(const QString& catalogue);

// An entry's fields, trimmed, empty ones dropped.
QStringList Fields(const QString& entry);

struct Newest {
    bool found = false;
    QString name;
    QString mark;
    QString currentMarkOfPrevious;  // the mark now listed for the file uploaded last time
};

// The entry with the greatest stamp (compared as text, the first of equals wins) among entries
// of three fields or more, and the mark of previousFile in this catalogue.
Newest FindNewest(const QString& catalogue, const QString& previousFile);

}  // namespace logging_catalogue

}  // namespace session

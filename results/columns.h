#pragma once

// The ODBC column catalogue of one table: the standard column listing, one entry per column in
// the catalogue's order.

#include <QString>
#include <QtGlobal>
#include <vector>

namespace results {

class CVellDatabase;

struct ColumnInfo {
    QString tableQualifier;
    QString tableOwner;
    QString tableName;
    QString columnName;
    QString typeName;
    qint16 dataType = 0;
    qint16 scale = 0;
    qint16 radix = 0;
    qint16 nullable = 0;
    qint32 precision = 0;
    qint32 length = 0;
};

class CColumns {
public:
    // Lists the columns of the table of this bare name (compared exactly, case-sensitive).
    static bool Read(CVellDatabase& database, const QString& tableName,
                     std::vector<ColumnInfo>* columns);
};

}  // namespace results

#pragma once

// "[List Of Tables]" on the first connection: the number and bare group name of every
// measurement table the program created.

#include <QString>
#include <optional>
#include <vector>

namespace results {

class CVellDatabase;

struct ListedTable {
    qint32 id = 0;
    QString tableName;
};

class ListOfTablesRecordSet {
public:
    explicit ListOfTablesRecordSet(CVellDatabase& database) : database_(database) {}

    bool ReadAll(std::vector<ListedTable>* rows);
    // The largest "[ID]", empty for an empty table.
    bool LargestId(std::optional<qint32>* id);

private:
    CVellDatabase& database_;
};

}  // namespace results

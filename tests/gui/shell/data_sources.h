#pragma once

// The program finds its results database through the two standard data sources, as at a site.
// The driver manager reads where data sources live once per process, at its first use, so the
// move to a folder of this test program happens before anything can open a database (at static
// initialisation, once per test program); the drivers file is copied from where the driver
// manager says it is.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>

namespace gui_test {

struct DataSources {
    QTemporaryDir dir;
    QString DataFile() const { return dir.filePath(QStringLiteral("VellDatabase.mdb")); }
};

inline DataSources& Sources() {
    static DataSources sources;
    return sources;
}

inline QString SystemDriversFile() {
    QString path;
    FILE* pipe = popen("odbcinst -j", "r");
    if (pipe == nullptr) {
        return path;
    }
    char line[1024];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (text.startsWith(QLatin1String("DRIVERS"))) {
            path = text.mid(text.indexOf(QLatin1Char(':')) + 1).trimmed();
        }
    }
    pclose(pipe);
    return path;
}

inline const bool kDataSourcesMoved = [] {
    DataSources& sources = Sources();
    if (!sources.dir.isValid() ||
        !QFile::copy(SystemDriversFile(), sources.dir.filePath(QStringLiteral("odbcinst.ini")))) {
        return false;
    }
    QFile ini(sources.dir.filePath(QStringLiteral("odbc.ini")));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return false;
    }
    for (const char* name : {"MSDE ODBC", "MSDE ODBC2"}) {
        ini.write(
            QStringLiteral("[%1]\nDriver=SQLite3\nDatabase=%2\nFKSupport=1\nTimeout=60000\n\n")
                .arg(QString::fromLatin1(name), sources.DataFile())
                .toLocal8Bit());
    }
    ini.close();
    qputenv("ODBCSYSINI", sources.dir.path().toLocal8Bit());
    return true;
}();

}  // namespace gui_test

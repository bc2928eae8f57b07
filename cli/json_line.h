#pragma once

// One JSON object per output line, with its keys in the order they were added (readers of the
// tool's output see the step name first).

#include <QByteArray>
#include <QString>

namespace cli {

class JsonLine {
public:
    JsonLine& Add(const char* key, const QString& value);
    JsonLine& Add(const char* key, const char* value) { return Add(key, QString::fromUtf8(value)); }
    JsonLine& Add(const char* key, qint64 value);
    JsonLine& Add(const char* key, int value) { return Add(key, qint64{value}); }
    JsonLine& Add(const char* key, bool value);
    // A value that is already JSON (a nested object).
    JsonLine& AddRaw(const char* key, const QByteArray& json);
    JsonLine& AddNull(const char* key);

    QByteArray Object() const { return '{' + body_ + '}'; }
    // Writes the object and a line feed to standard output at once.
    void Print() const;

    static QByteArray Quote(const QString& text);

private:
    void Key(const char* key);
    QByteArray body_;
};

}  // namespace cli

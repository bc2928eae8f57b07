#pragma once

// One command instance, made for one execution: the catalogue's values plus an argument.

#include <QByteArray>
#include <QString>

namespace scpi {

class CScpiCommand {
public:
    // Copies the catalogue's values for the id; an unknown id gives an empty text and no reply.
    explicit CScpiCommand(int id);

    // Appends the argument after one blank when there is one, then the line feed, and returns
    // the wire text. No quoting: callers quote arguments where the instrument wants quotes.
    QString BuildText();
    // The built wire text as bytes (one byte per character).
    QByteArray WireBytes() const { return text_.toLatin1(); }

    void SetArgument(const QString& argument) { argument_ = argument; }

    const QString& Text() const { return text_; }
    int Id() const { return id_; }
    bool ExpectsResponse() const { return expectsResponse_; }
    int ResponseKind() const { return responseKind_; }
    const QString& Argument() const { return argument_; }

private:
    QString text_;
    int id_;
    bool expectsResponse_ = false;
    int responseKind_ = 0;
    QString argument_;
};

}  // namespace scpi

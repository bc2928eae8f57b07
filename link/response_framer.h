#pragma once

// Decides where one response ends, chunk by chunk, without doing any I/O: in line mode a
// response ends with the chunk whose last byte is a line feed (CR LF or LF dropped); in header
// mode a response that starts with "#" is a definite-length block, complete once its announced
// payload has arrived, and stored with its header.
//
// A header or a CR LF pair split between two chunks frames exactly as it would in one chunk.

#include <QByteArray>

namespace scpi {

class ResponseFramer {
public:
    explicit ResponseFramer(bool headerMode) : headerMode_(headerMode) {}

    // Appends what belongs to the response from this chunk to sink; true once it is complete.
    bool Put(const char* data, qsizetype n, QByteArray& sink);
    // The read ended before the response was complete: hands over what is still held back.
    void Finish(QByteArray& sink);

    bool BlockMode() const { return mode_ == Mode::Block; }
    qint64 Expected() const { return expected_; }
    qint64 PayloadReceived() const { return payload_; }

private:
    enum class Mode { Undecided, Header, Line, Block };

    bool PutLine(const char* data, qsizetype n, QByteArray& sink);
    bool PutHeaderByte(char byte);

    bool headerMode_;
    Mode mode_ = Mode::Undecided;
    QByteArray header_;
    int lengthDigits_ = 0;
    qint64 expected_ = 0;
    qint64 payload_ = 0;
    bool heldCarriageReturn_ = false;
};

}  // namespace scpi

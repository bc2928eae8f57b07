#pragma once

// Decides where one response ends, chunk by chunk, without doing any I/O: in line mode a
// response ends with the chunk whose last byte is a line feed (CR LF or LF dropped); in header
// mode a response that starts with "#" is a block, stored with its header: a definite-length
// block ("#" d, d digits, then that many bytes) is complete once its payload has arrived, and
// the line end after it is the end of the message, not data; an indefinite-length block ("#0")
// ends, like a line, at its line end.
//
// A header or a CR LF pair split between two chunks frames exactly as it would in one chunk.

#include <QByteArray>

namespace scpi {

class ResponseFramer {
public:
    explicit ResponseFramer(bool headerMode) : headerMode_(headerMode) {}

    // Appends what belongs to the response from this chunk to sink; true once it is complete.
    // Bytes after a complete definite-length block are its line end (taken, not stored) or
    // stray bytes (dropped and counted).
    bool Put(const char* data, qsizetype n, QByteArray& sink);
    // The read ended before the response was complete: hands over what is still held back.
    void Finish(QByteArray& sink);

    // A definite or an indefinite-length block.
    bool BlockMode() const { return mode_ == Mode::Block || mode_ == Mode::Indefinite; }
    bool Indefinite() const { return mode_ == Mode::Indefinite; }
    // The announced payload length of a definite-length block; 0 for the others.
    qint64 Expected() const { return expected_; }
    qint64 PayloadReceived() const { return payload_; }
    // A complete definite-length block whose line end has not arrived yet.
    bool TerminatorPending() const { return mode_ == Mode::Block && complete_ && !lineEndSeen_; }
    // Bytes that followed a complete block's line end, or came instead of it.
    qint64 StrayBytes() const { return stray_; }

private:
    enum class Mode { Undecided, Header, Line, Block, Indefinite };

    bool PutLine(const char* data, qsizetype n, QByteArray& sink);
    bool PutHeaderByte(char byte);
    void PutAfterBlock(const char* data, qsizetype n);

    bool headerMode_;
    Mode mode_ = Mode::Undecided;
    QByteArray header_;
    int lengthDigits_ = 0;
    qint64 expected_ = 0;
    qint64 payload_ = 0;
    bool heldCarriageReturn_ = false;
    bool complete_ = false;
    bool lineEndSeen_ = false;
    qint64 stray_ = 0;
};

}  // namespace scpi

#pragma once

// Decides where one response ends, chunk by chunk, without doing any I/O: in line mode a
// response ends with the chunk whose last byte is a line feed (CR LF or LF dropped); in header
// mode a response that starts with "#" is a block, stored with its header: a definite-length
// block ("#" d, d digits, then that many bytes) is complete once its payload has arrived, and
// the line end after it is the end of the message, not data; an indefinite-length block ("#0")
// ends, like a line, at its line end.
//
// A header or a CR LF pair split between two chunks frames exactly as it would in one chunk.
//
// A reply that is not a block ends as its kind says (ReplyEnd): at the chunk whose last byte is
// a line feed when the kind may carry line feeds and tells nothing of its end, at its first line
// feed when the kind is one line, or, for a list led by its count, at the first line feed that
// does not follow a comma while the count still asks for more items. The last two end where the
// bytes say, however they are split, and leave what follows in the chunk to the next reply.

#include <QByteArray>

namespace scpi {

enum class ReplyEnd {
    Chunk,  // ends with a chunk whose last byte is a line feed
    Line,   // ends at its first line feed
    List,   // a count, then items separated by commas, possibly over several lines
};

// How one reply is framed: its end, and for a list how many items each unit of its count has.
struct ReplyFraming {
    ReplyEnd end = ReplyEnd::Chunk;
    int itemsPerCount = 1;
};

class ResponseFramer {
public:
    explicit ResponseFramer(bool headerMode, ReplyFraming framing = {})
        : headerMode_(headerMode), framing_(framing) {}

    // Appends what belongs to the response from this chunk to sink; true once it is complete.
    // Bytes after a complete definite-length block are its line end (taken, not stored) or
    // stray bytes (dropped and counted); bytes after a line or a list that ended inside the
    // chunk are left alone (Consumed says where they start).
    bool Put(const char* data, qsizetype n, QByteArray& sink);
    // How many bytes of the last chunk belong to the response, its line end included.
    qsizetype Consumed() const { return consumed_; }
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
    // A line or a list: stops at the line feed that ends it.
    bool PutUntilEnd(const char* data, qsizetype n, QByteArray& sink);
    // Whether a line feed seen now ends a list.
    bool ListEndsHere() const;
    bool PutHeaderByte(char byte);
    void PutAfterBlock(const char* data, qsizetype n);

    bool headerMode_;
    ReplyFraming framing_;
    Mode mode_ = Mode::Undecided;
    qsizetype consumed_ = 0;
    // Bytes stored for a line or a list (a CR before its final LF is taken back).
    qsizetype stored_ = 0;
    // A list: the quote it is inside of, commas outside quotes, the last byte that was no blank,
    // and its count (-1 until known, -2 when the first item is no whole number).
    char openQuote_ = 0;
    qint64 commas_ = 0;
    char lastNonBlank_ = 0;
    QByteArray countText_;
    qint64 count_ = -1;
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

#include "link/response_framer.h"

#include <cstring>

namespace scpi {

bool ResponseFramer::PutHeaderByte(char byte) {
    header_.append(byte);
    if (header_.size() == 2) {
        if (byte < '0' || byte > '9') {
            return false;
        }
        lengthDigits_ = byte - '0';
        if (lengthDigits_ == 0) {
            mode_ = Mode::Indefinite;
            return true;
        }
    }
    if (header_.size() >= 2 && header_.size() == 2 + lengthDigits_) {
        bool ok = false;
        expected_ = header_.mid(2).toLongLong(&ok);
        if (!ok || expected_ < 0) {
            expected_ = 0;
        }
        mode_ = Mode::Block;
    }
    return true;
}

bool ResponseFramer::Put(const char* data, qsizetype n, QByteArray& sink) {
    consumed_ = n;
    if (n <= 0) {
        return complete_;
    }
    if (complete_ && mode_ == Mode::Line && framing_.end != ReplyEnd::Chunk) {
        consumed_ = 0;  // the next reply's
        return true;
    }
    if (complete_) {
        if (mode_ == Mode::Block) {
            PutAfterBlock(data, n);
        } else {
            stray_ += n;
        }
        return true;
    }
    qsizetype at = 0;
    if (mode_ == Mode::Undecided) {
        mode_ = (headerMode_ && data[0] == '#') ? Mode::Header : Mode::Line;
    }
    while (mode_ == Mode::Header && at < n) {
        if (!PutHeaderByte(data[at])) {
            // Not a block after all ("#" without a digit count): the rest is read as a line.
            mode_ = Mode::Line;
            sink.append(header_.left(header_.size() - 1));
            stored_ += header_.size() - 1;
            header_.clear();
            complete_ = framing_.end == ReplyEnd::Chunk ? PutLine(data + at, n - at, sink)
                                                        : PutUntilEnd(data + at, n - at, sink);
            if (framing_.end != ReplyEnd::Chunk) {
                consumed_ += at;
            }
            return complete_;
        }
        ++at;
    }
    if (mode_ == Mode::Header) {
        return false;  // the header goes on in the next chunk
    }
    if (!header_.isEmpty()) {
        sink.append(header_);
        header_.clear();
    }
    if (mode_ == Mode::Indefinite) {
        const qsizetype before = sink.size();
        complete_ = PutLine(data + at, n - at, sink);
        payload_ += sink.size() - before;
        return complete_;
    }
    if (mode_ == Mode::Block) {
        const qsizetype take = static_cast<qsizetype>(qMin<qint64>(expected_ - payload_, n - at));
        sink.append(data + at, take);
        payload_ += take;
        at += take;
        complete_ = payload_ >= expected_;
        if (complete_ && at < n) {
            PutAfterBlock(data + at, n - at);
        }
        return complete_;
    }
    complete_ = framing_.end == ReplyEnd::Chunk ? PutLine(data + at, n - at, sink)
                                                : PutUntilEnd(data + at, n - at, sink);
    return complete_;
}

bool ResponseFramer::ListEndsHere() const {
    if (framing_.end != ReplyEnd::List || count_ < 0 || lastNonBlank_ != ',') {
        return true;
    }
    // Every comma but the one after the count closes an item.
    return commas_ - 1 >= count_ * framing_.itemsPerCount;
}

bool ResponseFramer::PutUntilEnd(const char* data, qsizetype n, QByteArray& sink) {
    const auto end = [&](qsizetype at) {
        sink.append(data, at);
        stored_ += at;
        if (stored_ > 0 && sink.endsWith('\r')) {
            sink.chop(1);
        }
        consumed_ = at + 1;
        return true;
    };
    if (framing_.end == ReplyEnd::Line) {
        const void* lineFeed = std::memchr(data, '\n', static_cast<size_t>(n));
        if (lineFeed != nullptr) {
            return end(static_cast<const char*>(lineFeed) - data);
        }
    } else {
        for (qsizetype at = 0; at < n; ++at) {
            const char byte = data[at];
            // A quote left open by a garbled value must not hold the reply open: quotes only
            // decide which commas separate items.
            if (byte == '\n' && ListEndsHere()) {
                return end(at);
            }
            if (openQuote_ != 0) {
                openQuote_ = byte == openQuote_ ? 0 : openQuote_;
            } else if (byte == '"' || byte == '\'') {
                openQuote_ = byte;
            } else if (byte == ',') {
                if (commas_++ == 0) {
                    bool ok = false;
                    count_ = countText_.trimmed().toLongLong(&ok);
                    count_ = ok && count_ >= 0 ? count_ : -2;
                }
            } else if (commas_ == 0 && countText_.size() < 32) {
                countText_.append(byte);
            }
            if (byte != ' ' && byte != '\t' && byte != '\r' && byte != '\n') {
                lastNonBlank_ = byte;
            }
        }
    }
    sink.append(data, n);
    stored_ += n;
    consumed_ = n;
    return false;
}

void ResponseFramer::PutAfterBlock(const char* data, qsizetype n) {
    for (qsizetype at = 0; at < n; ++at) {
        const char byte = data[at];
        if (!lineEndSeen_ && byte == '\n') {
            lineEndSeen_ = true;
            heldCarriageReturn_ = false;
        } else if (!lineEndSeen_ && byte == '\r' && !heldCarriageReturn_) {
            heldCarriageReturn_ = true;
        } else {
            ++stray_;
        }
    }
}

void ResponseFramer::Finish(QByteArray& sink) {
    sink.append(header_);
    header_.clear();
    if (heldCarriageReturn_ && !complete_) {
        sink.append('\r');
    }
    heldCarriageReturn_ = false;
}

bool ResponseFramer::PutLine(const char* data, qsizetype n, QByteArray& sink) {
    if (n <= 0) {
        return false;
    }
    if (heldCarriageReturn_) {
        heldCarriageReturn_ = false;
        if (n == 1 && data[0] == '\n') {
            return true;  // CR LF split between chunks: both are dropped
        }
        sink.append('\r');
    }
    if (data[n - 1] == '\n') {
        const qsizetype keep = (n >= 2 && data[n - 2] == '\r') ? n - 2 : n - 1;
        sink.append(data, keep);
        return true;
    }
    if (data[n - 1] == '\r') {
        // Held back until the next chunk shows whether a line feed follows it.
        sink.append(data, n - 1);
        heldCarriageReturn_ = true;
        return false;
    }
    sink.append(data, n);
    return false;
}

}  // namespace scpi

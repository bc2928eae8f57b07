#include "link/response_framer.h"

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
    if (n <= 0) {
        return complete_;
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
            header_.clear();
            complete_ = PutLine(data + at, n - at, sink);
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
    complete_ = PutLine(data + at, n - at, sink);
    return complete_;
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

#include "link/response_framer.h"

namespace scpi {

bool ResponseFramer::PutHeaderByte(char byte) {
    header_.append(byte);
    if (header_.size() == 2) {
        if (byte < '0' || byte > '9') {
            return false;
        }
        lengthDigits_ = byte - '0';
    }
    if (header_.size() >= 2 && header_.size() == 2 + lengthDigits_) {
        bool ok = false;
        expected_ = lengthDigits_ == 0 ? 0 : header_.mid(2).toLongLong(&ok);
        if (lengthDigits_ != 0 && !ok) {
            expected_ = 0;
        }
        mode_ = Mode::Block;
    }
    return true;
}

bool ResponseFramer::Put(const char* data, qsizetype n, QByteArray& sink) {
    if (n <= 0) {
        return false;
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
            return PutLine(data + at, n - at, sink);
        }
        ++at;
    }
    if (mode_ == Mode::Header) {
        return false;  // the header goes on in the next chunk
    }
    if (mode_ == Mode::Block) {
        if (!header_.isEmpty()) {
            sink.append(header_);
            header_.clear();
        }
        sink.append(data + at, n - at);
        payload_ += n - at;
        return payload_ >= expected_;
    }
    return PutLine(data + at, n - at, sink);
}

void ResponseFramer::Finish(QByteArray& sink) {
    sink.append(header_);
    header_.clear();
    if (heldCarriageReturn_) {
        sink.append('\r');
        heldCarriageReturn_ = false;
    }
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

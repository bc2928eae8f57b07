#pragma once

// Non-blocking sockets for thousands of instruments on one thread. Qt's event dispatchers
// poll() every registered descriptor on every loop iteration, which at 1000 instruments (2000
// and more sockets) costs most of a core; here every socket sits in one epoll set, and Qt's
// loop watches only that set's descriptor. Linux only, like the loopback fleet itself.

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace sim {

class Reactor : public QObject {
    Q_OBJECT
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void OnEvents(std::uint32_t events) = 0;
    };

    Reactor();
    ~Reactor() override;

    bool Ok() const { return epoll_ >= 0; }
    // Watches fd for the epoll events; a handler removed while a batch is being dispatched gets
    // none of the batch's remaining events.
    bool Add(int fd, std::uint32_t events, Handler* handler);
    void Modify(int fd, std::uint32_t events);
    void Remove(int fd);

private:
    void Dispatch();

    int epoll_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::uint64_t nextToken_ = 1;
    std::unordered_map<int, std::uint64_t> tokens_;         // fd -> token
    std::unordered_map<std::uint64_t, Handler*> handlers_;  // token -> handler
};

// Socket helpers over plain descriptors.
namespace net {
// A non-blocking listening socket on address:port; -1 and the reason otherwise.
int Listen(quint32 address, quint16 port, QString* error);
// Accepts one pending connection (non-blocking); -1 when none is pending.
int Accept(int listener, QString* peer);
quint16 LocalPort(int fd);
void SetNoDelay(int fd);
// Closes; reset: with a TCP reset instead of an orderly close.
void Close(int fd, bool reset);
}  // namespace net

}  // namespace sim
